// Pattern sets over the 100 MB log corpus (VESK_BENCH_CORPUS names its folder, else
// ~/.cache/vesk-bench): sets of 10, 100 and 1,000 members, literal-led ("word" \W) and typed
// (\N "word"), asked which members match and for every match, beside vectorscan's multi-pattern
// scan of the closest regular expressions when its library is installed. The words are the
// corpus's own, in the order they first appear, so some are frequent and most are rare.
//
// `bench_pattern_set --members [file]` prints instead, from one run over the file (default the
// 10 MB corpus), each whole-input set question beside the same question asked of every member's
// own compiled pattern: the set's time, the sum of the members' times, the slowest member's, and
// vectorscan's block mode on one thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench_corpus.h"
#include "lang/parser.h"
#include "scan/compiled.h"
#include "scan/pattern_set.h"

#ifdef VESK_HAVE_HS
#include <hs/hs.h>
#endif

namespace {

using namespace vesk;

const std::string& corpus() { return bench_corpus(); }

// Distinct all-letter words of 4 to 12 letters, in the order they first appear.
std::vector<std::string> vocabulary(size_t n) {
    const std::string& text = corpus();
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    size_t i = 0;
    while (out.size() < n && i < text.size()) {
        while (i < text.size() && !std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
        const size_t start = i;
        while (i < text.size() && std::isalnum(static_cast<unsigned char>(text[i]))) ++i;
        const std::string word = text.substr(start, i - start);
        const bool letters = std::all_of(word.begin(), word.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
        if (letters && word.size() >= 4 && word.size() <= 12 && seen.insert(word).second) out.push_back(word);
    }
    return out;
}

enum class Shape { LiteralLed, Typed };

std::string member_source(Shape shape, const std::string& w) {
    return shape == Shape::LiteralLed ? "\"" + w + "\" \\W" : "\\N \"" + w + "\"";
}

std::string member_regex(Shape shape, const std::string& w) {
    return shape == Shape::LiteralLed ? "\\b" + w + "\\s+[A-Za-z_][A-Za-z0-9_]*" : "\\b[0-9]+(\\.[0-9]+)?\\s+" + w + "\\b";
}

pattern_set::PatternSet make_set(Shape shape, size_t n) {
    std::vector<pattern_set::Member> members;
    for (const std::string& w : vocabulary(n))
        members.push_back(compiled::compile(parser::parse(member_source(shape, w)).value(), {}));
    return pattern_set::make(std::move(members), {}, {});
}

// Times `ask` over the corpus for a set of `range(0)` members, reporting how many answers it gave.
template <class Ask>
void time_set(benchmark::State& state, Shape shape, const char* counter, Ask ask) {
    const std::string& text = corpus();
    if (text.empty()) return state.SkipWithError("no corpus: build it with make_corpus.py");
    const pattern_set::PatternSet set = make_set(shape, static_cast<size_t>(state.range(0)));
    size_t found = 0;
    for (auto _ : state) {
        auto answers = ask(set, text);
        found = answers.size();
        benchmark::DoNotOptimize(answers);
    }
    state.counters[counter] = static_cast<double>(found);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void set_matches(benchmark::State& state, Shape shape) {
    time_set(state, shape, "members_matching",
             [](const pattern_set::PatternSet& set, const std::string& text) { return pattern_set::matching(set, text); });
}

void set_scan(benchmark::State& state, Shape shape) {
    time_set(state, shape, "matches", [](const pattern_set::PatternSet& set, const std::string& text) {
        return pattern_set::resolved_spans(set, text);
    });
}

// The corpus's first lines (without their line ends), each asked on its own: the cost of a call
// on a short input, where the per-call work that does not depend on the input shows.
const std::vector<std::string_view>& lines() {
    static const std::vector<std::string_view> out = [] {
        constexpr size_t LINES = 20000;
        std::vector<std::string_view> v;
        const std::string_view text = corpus();
        size_t at = 0;
        while (v.size() < LINES && at < text.size()) {
            const size_t end = std::min(text.find('\n', at), text.size());
            v.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return v;
    }();
    return out;
}

// Times `ask` over each line alone, reporting the time per line in microseconds.
template <class Ask>
void time_per_line(benchmark::State& state, Shape shape, const char* counter, Ask ask) {
    if (corpus().empty()) return state.SkipWithError("no corpus: build it with make_corpus.py");
    const pattern_set::PatternSet set = make_set(shape, static_cast<size_t>(state.range(0)));
    size_t found = 0, bytes = 0;
    for (auto _ : state) {
        found = 0;
        for (std::string_view line : lines()) {
            auto answers = ask(set, line);
            found += answers.size();
            benchmark::DoNotOptimize(answers);
        }
    }
    for (std::string_view line : lines()) bytes += line.size();
    state.counters[counter] = static_cast<double>(found);
    state.counters["us_per_line"] = benchmark::Counter(static_cast<double>(state.iterations() * lines().size()) / 1e6,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void line_matches(benchmark::State& state, Shape shape) {
    time_per_line(state, shape, "members_matching", [](const pattern_set::PatternSet& set, std::string_view line) {
        return pattern_set::matching(set, line);
    });
}

void line_scan(benchmark::State& state, Shape shape) {
    time_per_line(state, shape, "matches", [](const pattern_set::PatternSet& set, std::string_view line) {
        return pattern_set::resolved_spans(set, line);
    });
}

// One member's own pattern asked the same way, beside the one-member set.
void line_pattern(benchmark::State& state, Shape shape, bool every) {
    if (corpus().empty()) return state.SkipWithError("no corpus: build it with make_corpus.py");
    const compiled::CompiledPattern p =
        *compiled::compile(parser::parse(member_source(shape, vocabulary(1).front())).value(), {});
    size_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (std::string_view line : lines()) {
            if (every) {
                auto spans = compiled::spans(p, line);
                found += spans.size();
                benchmark::DoNotOptimize(spans);
            } else {
                found += compiled::any(p, line) ? 1 : 0;
            }
        }
    }
    state.counters[every ? "matches" : "lines_matching"] = static_cast<double>(found);
    state.counters["us_per_line"] = benchmark::Counter(static_cast<double>(state.iterations() * lines().size()) / 1e6,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The member counts a set is measured at, in milliseconds of real time.
void one_to_a_thousand_members(benchmark::internal::Benchmark* b) {
    b->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
}
void ten_to_a_thousand_members(benchmark::internal::Benchmark* b) {
    b->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_CAPTURE(line_matches, literal_led, Shape::LiteralLed)->Apply(one_to_a_thousand_members);
BENCHMARK_CAPTURE(line_scan, literal_led, Shape::LiteralLed)->Apply(one_to_a_thousand_members);
BENCHMARK_CAPTURE(line_pattern, any_literal_led, Shape::LiteralLed, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(line_pattern, scan_literal_led, Shape::LiteralLed, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_CAPTURE(set_matches, literal_led, Shape::LiteralLed)->Apply(ten_to_a_thousand_members);
BENCHMARK_CAPTURE(set_matches, typed, Shape::Typed)->Apply(ten_to_a_thousand_members);
BENCHMARK_CAPTURE(set_scan, literal_led, Shape::LiteralLed)->Apply(ten_to_a_thousand_members);
BENCHMARK_CAPTURE(set_scan, typed, Shape::Typed)->Apply(ten_to_a_thousand_members);

// ---- Each set question beside its members' own calls -------------------------------------------

// The best of a few rounds, in milliseconds: wall time and the process's CPU time (every thread).
struct Took {
    double wall = 1e300, cpu = 1e300;
};

double process_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

template <class F>
Took best_of(int rounds, F&& f) {
    Took t;
    for (int r = 0; r < rounds; ++r) {
        const double cpu0 = process_cpu_ms();
        const auto wall0 = std::chrono::steady_clock::now();
        auto answer = f();
        benchmark::DoNotOptimize(answer);
        const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count();
        t.wall = std::min(t.wall, wall);
        t.cpu = std::min(t.cpu, process_cpu_ms() - cpu0);
    }
    return t;
}

// A set question, the same question of one member's own compiled pattern, and its size.
struct Question {
    const char* name;
    size_t (*set)(const pattern_set::PatternSet&, std::string_view);
    size_t (*member)(const compiled::CompiledPattern&, std::string_view);
};

const Question QUESTIONS[] = {
    {"matches", [](const pattern_set::PatternSet& s, std::string_view t) { return pattern_set::matching(s, t).size(); },
     [](const compiled::CompiledPattern& p, std::string_view t) { return size_t{compiled::any(p, t)}; }},
    {"is_match", [](const pattern_set::PatternSet& s, std::string_view t) { return size_t{pattern_set::any(s, t)}; },
     [](const compiled::CompiledPattern& p, std::string_view t) { return size_t{compiled::any(p, t)}; }},
    {"scan", [](const pattern_set::PatternSet& s, std::string_view t) { return pattern_set::resolved(s, t).size(); },
     [](const compiled::CompiledPattern& p, std::string_view t) { return compiled::all_held(p, t).size(); }},
    {"matches_with_spans",
     [](const pattern_set::PatternSet& s, std::string_view t) { return pattern_set::first_matches(s, t).size(); },
     [](const compiled::CompiledPattern& p, std::string_view t) { return size_t{compiled::first(p, t).has_value()}; }},
};

#ifdef VESK_HAVE_HS
double hs_time(Shape shape, const std::vector<std::string>& words, const char* question, std::string_view text,
               int rounds);
#endif

int members_table(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.empty()) {
        std::fprintf(stderr, "no corpus at %s: build it with make_corpus.py\n", path.c_str());
        return 1;
    }
    constexpr int ROUNDS = 3;
    std::printf("%.1f MB, ms, best of %d; set wall/cpu, members' own: sum wall/cpu and the slowest, vectorscan\n",
                static_cast<double>(text.size()) / 1e6, ROUNDS);
    std::printf("%-12s %4s %-19s %9s %9s %9s %9s %9s %9s %7s %7s %8s\n", "shape", "n", "question", "set", "set cpu",
                "sum", "sum cpu", "slowest", "vscan", "/slow", "/sum", "answers");
    for (const Shape shape : {Shape::LiteralLed, Shape::Typed}) {
        for (const size_t n : {size_t{1}, size_t{10}, size_t{100}}) {
            const std::vector<std::string> words = vocabulary(n);
            std::vector<pattern_set::Member> members;
            for (const std::string& w : words)
                members.push_back(compiled::compile(parser::parse(member_source(shape, w)).value(), {}));
            const pattern_set::PatternSet set = pattern_set::make(members, {}, {});
            for (const Question& q : QUESTIONS) {
                size_t answers = 0;
                const Took s = best_of(ROUNDS, [&] { return answers = q.set(set, text); });
                double sum = 0, sum_cpu = 0, slowest = 0;
                for (const pattern_set::Member& m : members) {
                    const Took t = best_of(ROUNDS, [&] { return q.member(*m, text); });
                    sum += t.wall;
                    sum_cpu += t.cpu;
                    slowest = std::max(slowest, t.wall);
                }
                double hs = 0;
#ifdef VESK_HAVE_HS
                hs = hs_time(shape, words, q.name, text, ROUNDS);
#endif
                std::printf("%-12s %4zu %-19s %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %7.2f %7.2f %8zu\n",
                            shape == Shape::LiteralLed ? "literal-led" : "typed", n, q.name, s.wall, s.cpu, sum,
                            sum_cpu, slowest, hs, s.wall / slowest, s.wall / sum, answers);
                std::fflush(stdout);
            }
        }
    }
    return 0;
}

#ifdef VESK_HAVE_HS
// Vectorscan on one thread: with start-of-match reporting for every match, without it for which
// members match (a member is counted once, and the scan stops once every member has matched).
struct HsSet {
    hs_database_t* db = nullptr;
    hs_scratch_t* scratch = nullptr;
    ~HsSet() {
        hs_free_scratch(scratch);
        hs_free_database(db);
    }
};

// The block-mode database of the members' closest regular expressions, id = member: leftmost
// starts of every match, or one report per member. Empty with the library's message when
// vectorscan refuses the set.
std::string hs_compile(HsSet& hs, Shape shape, const std::vector<std::string>& words, bool leftmost) {
    std::vector<std::string> regexes;
    for (const std::string& w : words) regexes.push_back(member_regex(shape, w));
    std::vector<const char*> exprs;
    std::vector<unsigned> flags, ids;
    for (size_t i = 0; i < regexes.size(); ++i) {
        exprs.push_back(regexes[i].c_str());
        flags.push_back(leftmost ? HS_FLAG_SOM_LEFTMOST : HS_FLAG_SINGLEMATCH);
        ids.push_back(static_cast<unsigned>(i));
    }
    hs_compile_error_t* err = nullptr;
    if (hs_compile_multi(exprs.data(), flags.data(), ids.data(), static_cast<unsigned>(exprs.size()), HS_MODE_BLOCK,
                         nullptr, &hs.db, &err) != HS_SUCCESS) {
        std::string message = err ? err->message : "vectorscan refused the set";
        hs_free_compile_error(err);
        return message;
    }
    if (hs_alloc_scratch(hs.db, &hs.scratch) != HS_SUCCESS) return "vectorscan allocated no scratch";
    return {};
}

bool hs_build(HsSet& hs, Shape shape, size_t n, bool leftmost, benchmark::State& state) {
    const std::string refused = hs_compile(hs, shape, vocabulary(n), leftmost);
    if (refused.empty()) return true;
    state.SkipWithError(refused.c_str());
    return false;
}

struct HsCount {
    std::vector<bool> hit;
    size_t members = 0;
    size_t matches = 0;
};

int on_match(unsigned id, unsigned long long, unsigned long long, unsigned, void* ctx) {
    auto* c = static_cast<HsCount*>(ctx);
    ++c->matches;
    if (!c->hit[id]) {
        c->hit[id] = true;
        ++c->members;
    }
    return 0;
}

void vectorscan(benchmark::State& state, Shape shape, bool leftmost) {
    const std::string& text = corpus();
    if (text.empty()) return state.SkipWithError("no corpus: build it with make_corpus.py");
    HsSet hs;
    if (!hs_build(hs, shape, static_cast<size_t>(state.range(0)), leftmost, state)) return;
    HsCount count;
    for (auto _ : state) {
        count = HsCount{std::vector<bool>(static_cast<size_t>(state.range(0)), false), 0, 0};
        hs_scan(hs.db, text.data(), static_cast<unsigned>(text.size()), 0, hs.scratch, on_match, &count);
    }
    state.counters[leftmost ? "matches" : "members_matching"] =
        static_cast<double>(leftmost ? count.matches : count.members);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The same vectorscan databases over each line alone.
void vectorscan_lines(benchmark::State& state, Shape shape, bool leftmost) {
    if (corpus().empty()) return state.SkipWithError("no corpus: build it with make_corpus.py");
    HsSet hs;
    if (!hs_build(hs, shape, static_cast<size_t>(state.range(0)), leftmost, state)) return;
    HsCount count;
    size_t members = 0, matches = 0;
    for (auto _ : state) {
        members = matches = 0;
        for (std::string_view line : lines()) {
            count = HsCount{std::vector<bool>(static_cast<size_t>(state.range(0)), false), 0, 0};
            hs_scan(hs.db, line.data(), static_cast<unsigned>(line.size()), 0, hs.scratch, on_match, &count);
            members += count.members;
            matches += count.matches;
        }
    }
    state.counters[leftmost ? "matches" : "members_matching"] = static_cast<double>(leftmost ? matches : members);
    state.counters["us_per_line"] = benchmark::Counter(static_cast<double>(state.iterations() * lines().size()) / 1e6,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

struct FirstPerId {
    std::vector<bool> seen;
    size_t members = 0;
};

// The members' first matches: vectorscan reports in order of end, so the first report per id
// stands in for the leftmost match.
int on_first(unsigned id, unsigned long long, unsigned long long, unsigned, void* ctx) {
    auto* c = static_cast<FirstPerId*>(ctx);
    if (!c->seen[id]) {
        c->seen[id] = true;
        ++c->members;
    }
    return 0;
}

int on_any(unsigned, unsigned long long, unsigned long long, unsigned, void* ctx) {
    *static_cast<bool*>(ctx) = true;
    return 1;  // stop at the first match
}

// Vectorscan's block mode asked the question: which members match (single-match flags), whether
// any does (stopping at the first), every match and each member's first (leftmost starts).
double hs_time(Shape shape, const std::vector<std::string>& words, const char* question, std::string_view text,
               int rounds) {
    const std::string q = question;
    const bool leftmost = q == "scan" || q == "matches_with_spans";
    HsSet hs;
    if (!hs_compile(hs, shape, words, leftmost).empty()) return -1;
    const auto size = static_cast<unsigned>(text.size());
    return best_of(rounds,
                   [&] {
                       if (q == "is_match") {
                           bool any = false;
                           hs_scan(hs.db, text.data(), size, 0, hs.scratch, on_any, &any);
                           return size_t{any};
                       }
                       if (q == "matches_with_spans") {
                           FirstPerId c{std::vector<bool>(words.size(), false), 0};
                           hs_scan(hs.db, text.data(), size, 0, hs.scratch, on_first, &c);
                           return c.members;
                       }
                       HsCount c{std::vector<bool>(words.size(), false), 0, 0};
                       hs_scan(hs.db, text.data(), size, 0, hs.scratch, on_match, &c);
                       return leftmost ? c.matches : c.members;
                   })
        .wall;
}

BENCHMARK_CAPTURE(vectorscan_lines, matches_literal_led, Shape::LiteralLed, false)->Apply(one_to_a_thousand_members);
BENCHMARK_CAPTURE(vectorscan_lines, scan_literal_led, Shape::LiteralLed, true)->Apply(one_to_a_thousand_members);

BENCHMARK_CAPTURE(vectorscan, matches_literal_led, Shape::LiteralLed, false)->Apply(ten_to_a_thousand_members);
BENCHMARK_CAPTURE(vectorscan, matches_typed, Shape::Typed, false)->Apply(ten_to_a_thousand_members);
BENCHMARK_CAPTURE(vectorscan, scan_literal_led, Shape::LiteralLed, true)->Apply(ten_to_a_thousand_members);
BENCHMARK_CAPTURE(vectorscan, scan_typed, Shape::Typed, true)->Apply(ten_to_a_thousand_members);
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--members") {
        const char* home = std::getenv("HOME");
        return members_table(argc > 2 ? argv[2] : std::string(home ? home : ".") + "/.cache/vesk-bench/logs-10M.log");
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
