// The ordered walk against the set engine's vectors, the plain road: spans, registers and list
// bindings of every match over generated nests of repetitions (greedy, lazy, counted, over bodies
// that match empty), binds, committed and longest alternations, atomic groups, look-aheads,
// anchors and whitespace atoms; with back-references, against backtracking; then deep nests and
// long inputs, where the vectors would take exponential or quadratic time, against forms known
// equal.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/work.h"
#include "support/backtrack_reference.h"
#include "support/engine_fixtures.h"
#include "support/set_knobs_road.h"
#include "set_engine/set_engine.h"
#include "set_engine/set_memo.h"
#include "set_engine/set_reach.h"
#include "set_engine/set_scan.h"
#include "set_engine/set_walk.h"
#include "lang/parser.h"
#include "scan/set_road.h"
#include "token/lexer.h"

namespace test_set_walk {

namespace {

using namespace vesk;
using engine::Span;
using fixtures::show;

// Spans, then per match its registers and, where `lists`, its list bindings, as one text; with
// `knobs`, on the plain road they name.
std::string answer_keeping(const ast::Pattern& pattern, const std::string& text, bool lists,
                           const set_engine::TestKnobs& knobs = {}) {
    const auto tokens = lexer::lex(text);
    const auto spans = fixtures::set_spans(pattern, text, tokens, knobs);
    std::string out = show(spans);
    for (const engine::Match& m : fixtures::set_captures(pattern, text, tokens, spans, lists, knobs)) {
        out += " |";
        for (const Span& r : m.regs.as_slice()) out += " " + std::to_string(r.start) + "-" + std::to_string(r.end);
        if (m.lists) {
            for (const auto& [id, bound] : *m.lists) out += " #" + std::to_string(id) + show(bound);
        }
    }
    return out;
}

// The same with the lists left out under a count of two or more passes over a body that can match
// empty: the vectors stop making such passes once they stand still, and so record fewer bindings
// of a list than passes made.
std::string answer(const ast::Pattern& pattern, const std::string& text, const set_engine::TestKnobs& knobs = {}) {
    return answer_keeping(pattern, text, !pattern.any_node([](const ast::Pattern& n) {
        const auto* r = n.as<ast::Pattern::Repeat>();
        return r != nullptr && r->min >= 2 && r->sub->min_tokens() == 0;
    }), knobs);
}

// "a" wrapped `depth` times, the wraps taken in turn, each one's "%" standing for what it wraps.
std::string nest_of(std::initializer_list<const char*> wraps, int depth) {
    std::string src = "a";
    for (int d = 0; d < depth; ++d) {
        const std::string w = *(wraps.begin() + d % static_cast<int>(wraps.size()));
        src = w.substr(0, w.find('%')) + src + w.substr(w.find('%') + 1);
    }
    return src;
}

// The spans a scan of the pattern finds, as text.
std::string spans_of(const std::string& src, const std::string& text) {
    return show(set_engine::scan_set_over(fixtures::parsed(src), text, lexer::lex(text), false));
}

std::string on_vectors(const ast::Pattern& pattern, const std::string& text) {
    return answer(pattern, text, fixtures::walk_off());
}

// Whether some match binds a register to some tokens.
bool binds_tokens(const ast::Pattern& pattern, const std::string& text) {
    const auto tokens = lexer::lex(text);
    const auto spans = set_engine::scan_set_over(pattern, text, tokens, false);
    for (const engine::Match& m : engine::set_road::captures(pattern, text, tokens, spans, false)) {
        const auto regs = m.regs.as_slice();
        for (const Span& r : regs) {
            if (r.end > r.start) return true;
        }
    }
    return false;
}

struct NestGen {
    std::mt19937 rng;
    // Back-references among the leaves, and only the forms backtracking runs.
    bool reads = false;
    // With those, line anchors, over which a body may take nothing at some places alone.
    bool anchors = false;
    uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }

    std::string leaf() {
        static const char* leaves[] = {"a", "b", "1", "\\W", "\\N", ".", "\\s", "\\W", "a", "^", "$",
                                       "(a b)~1", "(\\W:x 1)~1", "(a b a)~2"};
        static const char* plain[] = {"a", "b", "1", "\\W", "\\N", ".", "=x", "=y", "(a =x)~1", "(\\W b)~1"};
        if (reads && anchors && pick(6) == 0) return pick(2) ? "^" : "$";
        if (reads) return plain[pick(10)];
        return leaves[pick(14)];
    }
    std::string quant() {
        static const char* q[] = {"*",   "+",   "?",    "*?",   "+?", "??", "{2}", "{0,3}", "{1,2}?", "{1}", "{2,}",
                                  "*", "{0,100000}", "{1,4294967295}?", "{100000}"};
        // Backtracking walks a count in the billions pass by pass: huge counts only against the
        // vectors.
        return q[pick(reads ? 12 : 15)];
    }
    std::string node(int depth) {
        const uint32_t r = depth <= 0 ? 0 : pick(12);
        std::string s;
        switch (r) {
            case 0: case 1: case 2: s = leaf(); break;
            case 3: case 4: s = node(depth - 1) + " " + node(depth - 1); break;
            case 5: s = "(" + node(depth - 1) + " | " + node(depth - 1) + ")"; break;
            case 6: {
                static const char* seps[] = {" | ", " |> ", " || "};
                s = "(" + node(depth - 1) + seps[pick(3)] + node(depth - 1) + ")";
                break;
            }
            case 7: s = "(?>" + node(depth - 1) + ")"; break;
            case 8: s = reads ? "(" + node(depth - 1) + ")" : "~(" + node(depth - 1) + ")"; break;
            default: s = "(" + node(depth - 1) + ")"; break;
        }
        if (pick(2) == 0) s = "(" + s + ")" + quant();
        if (pick(5) == 0) {
            static const char* binds[] = {":x", ":y", "::z"};
            s = "(" + s + ")" + binds[pick(3)];
        }
        return s;
    }
    std::string input(uint32_t most) {
        static const char* words[] = {"a", "b", "1", "22", "a", "b", "a"};
        std::string s;
        const uint32_t n = pick(most + 1);
        for (uint32_t i = 0; i < n; ++i) s += std::string(i ? (pick(4) ? " " : "  ") : "") + words[pick(7)];
        return s;
    }
};

// `check(pattern, source, text)` over `rounds` generated cases (only those the walk answers when
// `walked_only`), inputs of up to `words` words, stopping at the first failure; how many were
// checked.
template <class Check>
size_t generated_nests(NestGen g, int rounds, bool walked_only, uint32_t words, Check check) {
    size_t checked = 0;
    for (int round = 0; round < rounds && !::testing::Test::HasFailure(); ++round) {
        const std::string src = "(" + g.node(4) + ")" + g.quant();
        auto parsed = parser::parse(src);
        if (!parsed.is_ok()) continue;
        const ast::Pattern pattern = std::move(parsed).value();
        if (walked_only && !set_engine::walk_answers(pattern, size_t{2} * words)) continue;
        check(pattern, src, g.input(words));
        ++checked;
    }
    return checked;
}

template <class Check>
size_t generated_walks(NestGen g, Check check) {
    return generated_nests(std::move(g), 6000, true, 10, check);
}

TEST(SetWalk, GeneratedNestsAnswerAsTheVectorsDo) {
    size_t matched = 0, bound = 0;
    const size_t walked =
        generated_walks(NestGen{std::mt19937(5001)}, [&](const ast::Pattern& pattern, const std::string& src,
                                                         const std::string& text) {
            const std::string want = on_vectors(pattern, text);
            EXPECT_EQ(answer(pattern, text), want) << src << " over \"" << text << "\"";
            matched += want.size() > 1 && want[0] == '(';
            bound += binds_tokens(pattern, text);
        });
    // The generator must keep reaching the walk, and patterns that match and bind.
    EXPECT_GT(walked, 3500u);
    EXPECT_GT(matched, 1000u);
    EXPECT_GT(bound, 400u);
}

// Over inputs past a few dozen words, where the ends a longest choice asks for spread over
// more than one word of bits.
TEST(SetWalk, GeneratedNestsOverLongerInputsAnswerAsTheVectorsDo) {
    size_t matched = 0;
    const size_t walked = generated_nests(NestGen{std::mt19937(5004)}, 1500, true, 120,
                                          [&](const ast::Pattern& pattern, const std::string& src,
                                              const std::string& text) {
                                              const std::string want = on_vectors(pattern, text);
                                              EXPECT_EQ(answer(pattern, text), want) << src << " over \"" << text << "\"";
                                              matched += want.size() > 1 && want[0] == '(';
                                          });
    EXPECT_GT(walked, 900u);
    EXPECT_GT(matched, 300u);
}

// Where the walk declines a pattern with a count past its own over a body that can take nothing,
// an attempt first asks where the pattern ends by position, and ends there when no way goes past
// its start. All generated patterns, walked or not, against the vectors alone; then the shape a
// fuzzed case had, whose vectors cost a pass per token left at every start.
TEST(SetWalk, AttemptsSettledByTheirEndsAnswerAsTheVectorsDo) {
    size_t matched = 0;
    generated_nests(NestGen{std::mt19937(5005)}, 3000, false, 10,
                    [&](const ast::Pattern& pattern, const std::string& src, const std::string& text) {
                        const std::string want = on_vectors(pattern, text);
                        EXPECT_EQ(answer(pattern, text), want) << src << " over \"" << text << "\"";
                        matched += want.size() > 1 && want[0] == '(';
                    });
    EXPECT_GT(matched, 1000u);
    // Over 300 words with no token the rest needs, no attempt runs the count's fixpoint.
    std::string words;
    for (int i = 0; i < 300; ++i) words += "a ";
    for (const char* src : {"((\\U || (\\w?? |> \\S |> GET{100000}){4294967295}) (?>(\"w1\")) (?>(a b)~1))?",
                            "(\\w?\?){4294967295} b", "(a (\\w?? |> \\W){100000} b)+"}) {
        EXPECT_EQ(answer(fixtures::parsed(src), words), answer(fixtures::parsed("b"), words)) << src;
    }
}

// Where the walk declines a pattern, an attempt from past the last place a token every way needs
// can be taken (a literal found nowhere ahead, say) is settled before any end is asked for. A
// family of such patterns, with its choice written three ways, five counts, a bind or none and a
// token after the choice found never, sometimes or often: against the vectors over short inputs,
// and against the ends by position, those bounds turned off, just under the length where those
// are asked; past it, where the vectors take seconds a start, an absent token leaves no match and
// the work grows as the input does.
TEST(SetWalk, AttemptsPastTheLastTokenTheirWaysNeedAnswerAsTheVectorsDo) {
    static const char* modes[] = {"||", "|>", "|"};
    static const char* counts[] = {"{4294967295}", "{1000}", "+", "*", "{2,}", "{0,2}"};
    static const char* bodies[] = {"\\w?? |> \\S |> GET{100000}", "(\\w?? |> \\S):x", "\\w?? || \\S", "\\W?"};
    static const char* nexts[] = {"(?>('w1'))", "\\W", "'b'", "\\N", "(?>(b)) $", "'w1'?"};
    static const char* tails[] = {" (?>(a b)~1)", "", " \\W?", " (b)+"};
    static const char* wraps[] = {"(%)?", "%", "(%)*", "(% || \\N)", "(%):y"};
    static const char* words[] = {"a", "b", "1", "w1", "a", "x", "a", "a"};
    std::mt19937 rng(5021);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    auto generated = [&](bool huge) {
        std::string choice = std::string("(\\U ") + modes[pick(3)] + " (" + bodies[pick(4)] + ")" +
                             counts[huge ? pick(2) : pick(6)] + ")";
        std::string src = wraps[pick(5)];
        src.replace(src.find('%'), 1, choice + " " + nexts[pick(6)] + tails[pick(4)]);
        return src;
    };
    // `n` words of filler, with the tokens the rest needs only among the first `mixed`.
    auto text_of = [&](size_t n, size_t mixed) {
        std::string text;
        for (size_t i = 0; i < n; ++i) text += std::string(i ? " " : "") + (i < mixed ? words[pick(8)] : "a");
        return text;
    };
    const set_engine::TestKnobs bounds_off{.no_end_bounds_off = true};
    size_t matched = 0, unmatched = 0;
    for (int round = 0; round < 1500 && !HasFailure(); ++round) {
        const std::string src = generated(false);
        const auto pattern = fixtures::parsed(src);
        const std::string text = text_of(pick(13), 13);
        SCOPED_TRACE(src + " over \"" + text + "\"");
        const std::string want = on_vectors(pattern, text);
        EXPECT_EQ(answer(pattern, text), want);
        EXPECT_EQ(answer(pattern, text, bounds_off), want);
        (want.size() > 2 ? matched : unmatched) += 1;
    }
    EXPECT_GT(matched, 300u);
    EXPECT_GT(unmatched, 300u);
    // Just under the switch, the needed tokens among the first few words: the starts before them
    // run on the vectors either way.
    for (int round = 0; round < 12 && !HasFailure(); ++round) {
        const std::string src = generated(true);
        const auto pattern = fixtures::parsed(src);
        const std::string text = text_of(500 + pick(12), pick(4));
        SCOPED_TRACE(src);
        EXPECT_EQ(answer(pattern, text), answer(pattern, text, bounds_off));
    }
    for (const char* src : {"((\\U || (\\w?? |> \\S |> GET{100000}){4294967295}) (?>('w1')) (?>(a b)~1))?",
                            "((\\U |> ((\\w?? |> \\S):x)+) (?>('w1')) (?>(a b)~1))?", "((\\w?? || \\S){1000} \\N)"}) {
        SCOPED_TRACE(src);
        const auto pattern = fixtures::parsed(src);
        uint64_t work[2] = {0, 0};
        for (const size_t n : {2000u, 20000u}) {
            const std::string text = text_of(n, 0);
            const uint64_t before = work::total();
            EXPECT_EQ(answer(pattern, text), show({}));
            work[n == 20000] = work::total() - before;
        }
        EXPECT_LE(work[1], 11 * work[0]);
    }
}

// With back-references the vectors tell a pass that took nothing but changed a register read
// later from one that changed nothing, and go on; the walk, like backtracking, ends the
// repetition at any pass that took nothing. Against backtracking, then.
TEST(SetWalk, GeneratedNestsWithBackReferencesAnswerAsBacktrackingDoes) {
    size_t matched = 0, reading = 0;
    const size_t walked =
        generated_walks(NestGen{std::mt19937(5002), true}, [&](const ast::Pattern& pattern, const std::string& src,
                                                               const std::string& text) {
            const auto tokens = lexer::lex(text);
            std::vector<Span> want;
            try {
                want = fixtures::reference_scan(pattern, text, tokens, nfa::Stitched::significant_of(tokens), 2'000'000);
            } catch (const fixtures::ReferenceOverrun&) {
                return;  // backtracking is exponential on this nest
            }
            EXPECT_EQ(show(set_engine::scan_set_over(pattern, text, tokens, false)), show(want))
                << src << " over \"" << text << "\"";
            matched += !want.empty();
            reading += pattern.reads_registers() && !want.empty();
        });
    EXPECT_GT(walked, 4000u);
    EXPECT_GT(matched, 1000u);
    EXPECT_GT(reading, 400u);
}

// Which nodes have an outcome from every state: a repetition that may stop and what is built of
// such in sequence; looking into choices, atomic groups and repetitions, a choice with such a
// branch too. Every position asks the shallow question, a walk's compile the deep one.
TEST(SetWalk, NodesThatAlwaysHaveAnOutcome) {
    struct Case {
        const char* src;
        bool shallow, deep;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"a? b*", true, true},
             {"((a{0,3}):x b?)", true, true},
             {"(a? |> b)", false, true},
             {"(a | b*?)", false, true},
             {"(a |> b)", false, false},
             {"(?>a*)", false, true},
             {"(a? b?)+", false, true},
             {"(a? | b){100000}", false, true},
             {"(a? b)", false, false},
             {"(a+)", false, false},
             {"^?", true, true},
             {"(^ |> a?)", false, true},
             {"(^ | a)*", true, true},
             {"(^ | a)+", false, false},
         }) {
        const auto pattern = fixtures::parsed(c.src);
        EXPECT_EQ(set_engine::always_matches(pattern), c.shallow) << c.src;
        EXPECT_EQ(set_engine::always_matches(pattern, true), c.deep) << c.src;
    }
}

// A deep nest of committed choices whose first branches are optional items or other such choices,
// over a read of a register that steers or that nothing binds: such a branch has a way wherever
// the walk meets it, and one that reads no register that steers has its ways known by position,
// so each start walks the nest once down, not once more per choice around each place.
TEST(SetWalk, ADeepNestOfCommittedChoicesIsWalkedOnceDownAStart) {
    auto nest = [](size_t depth, const char* read) {
        std::string src = read;
        for (size_t k = 0; k < depth; ++k) {
            // Every third level optional, the outermost a choice, as a generated nest had them.
            src = k % 3 == 1 && k + 1 < depth ? "(" + src + ")?" : "(" + src + " |> b)";
        }
        return src;
    };
    for (const char* read : {"=a", "(b:a)? =a"}) {
        SCOPED_TRACE(read);
        std::string text;
        for (size_t k = 0; k < 30; ++k) text += "a ";
        uint64_t work[2] = {0, 0};
        for (size_t run = 0; run < 2; ++run) {
            const auto pattern = fixtures::parsed(nest(run == 0 ? 40 : 160, read));
            set_engine::WALK_PLACES_ENTERED = 0;
            const std::string got = answer(pattern, text);
            work[run] = set_engine::WALK_PLACES_ENTERED;
            EXPECT_GT(work[run], 0u);
            EXPECT_EQ(got, on_vectors(pattern, text));
        }
        EXPECT_LE(work[1], 6 * work[0]);
    }
}

// A bind around such a count whose register is read against one token's text: once the binding
// spans more than the input's longest token it fails every read, so where it began no longer
// steers, and the walk meets each place inside once over the whole input, not once per start.
TEST(SetWalk, ABindTooWideForAnyReadIsWalkedOncePerPlace) {
    for (const char* src : {"((=a | a?){100000}:a)+ \\N", "((=a | \\w*){1000}:a)+ b"}) {
        SCOPED_TRACE(src);
        const auto pattern = fixtures::parsed(src);
        uint64_t work[2] = {0, 0};
        for (size_t run = 0; run < 2; ++run) {
            std::string text = "b ";
            for (size_t k = 0; k < (run == 0 ? 40u : 400u); ++k) text += "a ";
            set_engine::WALK_PLACES_ENTERED = 0;
            const std::string got = answer(pattern, text);
            work[run] = set_engine::WALK_PLACES_ENTERED;
            EXPECT_GT(work[run], 0u);
            if (run == 0) {
                EXPECT_EQ(got, on_vectors(pattern, text));
            }
        }
        EXPECT_LE(work[1], 20 * work[0]);
    }
}

// The failure table keeps its keys in a group per position: many keys at one position (looked up
// through a table of their own past a few), keys taken out again where a way reaches its end, and
// the positions the attempts have gone past dropped whole. Where registers steer, the keys hold
// the registers' texts; elsewhere they are packed in a word. Over inputs long enough for all
// three, against the vectors.
TEST(SetWalk, FailuresKeptByPositionAnswerAsTheVectorsDo) {
    std::mt19937 rng(5006);
    static const char* words[] = {"a", "a", "a", "b", "7", "a"};
    // The longer input only where the vectors stay quick on it.
    const std::pair<const char*, size_t> cases[] = {{"((=a | a?){100000}:a)+ \\N", 1500},
                                                    {"((=a | \\w*){1000}:a)+ b", 150},
                                                    {"((. | =a)*:a)+ \\N", 150},
                                                    {"(=b | (.*?):a)*? \\d", 150},
                                                    {"(.*?:d)*? 7", 150},
                                                    {"((a | b)+ (a | 7)?)* 7 b", 2000}};
    for (const auto& [src, longest] : cases) {
        SCOPED_TRACE(src);
        const auto pattern = fixtures::parsed(src);
        for (size_t words_in = 120; words_in <= longest; words_in *= 4) {
            std::string text;
            for (size_t k = 0; k < words_in; ++k) {
                text += words[rng() % 6];
                text += " ";
            }
            set_engine::WALK_PLACES_ENTERED = 0;
            const std::string got = answer(pattern, text);
            EXPECT_GT(set_engine::WALK_PLACES_ENTERED, 0u);
            EXPECT_EQ(got, on_vectors(pattern, text)) << text;
        }
    }
}

// A count over a body that can take nothing and binds nothing, owing more passes than the input
// has tokens, goes on alike whatever it owes: the walk makes its empty passes up to a count within
// the tokens left at once. Registers read inside, where the vectors would run every pass for every
// register's text, and anchors, where a body takes nothing at some places alone: against the same
// count cut to two past the input's tokens with every pass made one by one, and against
// backtracking on that one where it can run.
TEST(SetWalk, HugeCountsOverBodiesThatCanTakeNothingAnswerAsCountsJustPastTheInput) {
    auto with_count = [](std::string src, const std::string& count) {
        for (size_t at = src.find("{2}"); at != std::string::npos; at = src.find("{2}", at + count.size())) {
            src.replace(at, 3, count);
        }
        return src;
    };
    NestGen g{std::mt19937(5006), true, true};
    size_t walked = 0, matched = 0, jumped = 0;
    for (int round = 0; round < 12000 && !HasFailure(); ++round) {
        const std::string src = "(" + g.node(4) + ")" + g.quant();
        if (src.find("{2}") == std::string::npos) continue;
        const std::string huge_src = with_count(src, "{4294967295}");
        auto huge = parser::parse(huge_src);
        if (!huge.is_ok() || !set_engine::walk_answers(huge.value(), 24)) continue;
        const std::string text = g.input(10);
        const auto tokens = lexer::lex(text);
        const std::string cut_src = with_count(src, "{" + std::to_string(tokens.size() + 2) + "}");
        const auto cut = fixtures::parsed(cut_src);
        const std::string want = answer(cut, text, {.empty_passes_one_by_one = true});
        EXPECT_EQ(answer(huge.value(), text), want) << huge_src << " over \"" << text << "\"";
        EXPECT_EQ(answer(cut, text), want) << cut_src << " over \"" << text << "\"";
        // Backtracking knows no anchors.
        if (src.find_first_of("^$") == std::string::npos) try {
            const auto reference =
                fixtures::reference_scan(cut, text, tokens, nfa::Stitched::significant_of(tokens), 2'000'000);
            EXPECT_EQ(show(set_engine::scan_set_over(cut, text, tokens, false)), show(reference))
                << cut_src << " over \"" << text << "\"";
        } catch (const fixtures::ReferenceOverrun&) {
        }
        ++walked;
        matched += want.size() > 1 && want[0] == '(';
        jumped += huge.value().any_node([](const ast::Pattern& n) {
            const auto* r = n.as<ast::Pattern::Repeat>();
            return r != nullptr && r->min > 64 && r->sub->min_tokens() == 0;
        });
    }
    EXPECT_GT(walked, 1500u);
    EXPECT_GT(matched, 220u);
    EXPECT_GT(jumped, 220u);
}

// A huge count whose body adds to a list only on passes that take tokens, where no register is
// read: captures keep the lists, so the walk takes the count there, and must bind as the vectors
// do. Over a run of one word, the capture pass walks the count once per place, not the vectors'
// passes once per binding.
TEST(SetWalk, HugeCountsThatAddToAListOnlyWhereTheyTakeTokensCaptureAsTheVectorsDo) {
    std::mt19937 rng(5011);
    auto pick = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); };
    // The last binds on a pass that takes nothing: that count stays on the vectors.
    static const char* empties[] = {"a??", "\\W?", "b*?", "(a b)?", "(a?)::y"};
    static const char* takers[] = {"(\\s)::y", "(\\W)::y", "(b 1)::y", "(a+)::z", "(\\N):x"};
    static const char* counts[] = {"{100000}", "{4294967295}", "{70,}", "{100000}?"};
    static const char* wraps[] = {"(%)+", "((a | %)+?:x)+", "(%:x b)", "(?>%) \\W", "% 1", "(%)::w"};
    static const char* words[] = {"a", "b", "1", "a", "a", "b"};
    size_t compared = 0, walked = 0, matched = 0;
    for (int round = 0; round < 1500 && !HasFailure(); ++round) {
        std::string body = std::string(empties[pick(5)]) + " | " + takers[pick(5)];
        if (pick(2) == 0) body += std::string(" | ") + takers[pick(5)];
        const std::string count = "(" + body + ")" + counts[pick(4)];
        std::string src = wraps[pick(6)];
        src.replace(src.find('%'), 1, count);
        const auto pattern = fixtures::parsed(src);
        std::string text;
        for (uint32_t n = pick(12), k = 0; k < n; ++k) text += std::string(k ? " " : "") + words[pick(6)];
        // Both roads record a binding per pass that takes tokens, where passes that take nothing
        // bind nothing: every list is compared.
        const std::string got = answer_keeping(pattern, text, true);
        EXPECT_EQ(got, answer_keeping(pattern, text, true, fixtures::walk_off())) << src << " over \"" << text << "\"";
        ++compared;
        walked += set_engine::walk_answers(pattern, std::nullopt, true);
        matched += got.find('|') != std::string::npos;
    }
    EXPECT_GT(compared, 1400u);
    EXPECT_GT(walked, 1000u);
    EXPECT_GT(matched, 700u);
    const auto pattern = fixtures::parsed("((a | (a?? | \\s::a){100000})+?:a)+");
    uint64_t work[2] = {0, 0};
    for (size_t run = 0; run < 2; ++run) {
        std::string text;
        for (size_t k = 0; k < (run == 0 ? 20u : 200u); ++k) text += "a ";
        const auto tokens = lexer::lex(text);
        const auto spans = set_engine::scan_set_over(pattern, text, tokens, false);
        set_engine::UNROLLED = {};
        set_engine::WALK_PLACES_ENTERED = 0;
        EXPECT_EQ(engine::set_road::captures(pattern, text, tokens, spans, true).size(), 1u);
        work[run] = set_engine::UNROLLED.iterations + set_engine::WALK_PLACES_ENTERED;
    }
    EXPECT_LE(work[1], 30 * std::max<uint64_t>(work[0], 1));
}

// Where an atomic group over a greedy star ends is asked by position (longest and committed
// choices the walk takes by their ends): the star's preferred passes, followed one after another
// from position to position, must end where the group run from each position alone does.
TEST(SetWalk, AtomicStarsEndAsTheirRunsDo) {
    NestGen g{std::mt19937(5007)};
    size_t compared = 0, matched = 0;
    for (int round = 0; round < 10000 && !HasFailure(); ++round) {
        const std::string star = "(?>(" + g.node(3) + ")*)";
        static const char* seps[] = {" || ", " |> "};
        const std::string src = "((" + star + seps[g.pick(2)] + g.node(2) + ") " + g.leaf() + ")" + g.quant();
        auto parsed = parser::parse(src);
        if (!parsed.is_ok() || parsed.value().binds_anything()) continue;
        const std::string text = g.input(12);
        const std::string want = on_vectors(parsed.value(), text);
        EXPECT_EQ(answer(parsed.value(), text), want) << src << " over \"" << text << "\"";
        ++compared;
        matched += want.size() > 1 && want[0] == '(';
    }
    EXPECT_GT(compared, 1500u);
    EXPECT_GT(matched, 600u);
}

// The vectors remember what a repetition or an atomic group hands on from a position and
// registers; they must answer as when each runs afresh from all its states at once. Registers,
// lists and all.
TEST(SetWalk, GeneratedNestsAnswerAlikeWithoutTheOutcomeMemo) {
    const set_engine::OutcomeMemoCounters before = set_engine::OUTCOME_MEMO;
    size_t matched = 0;
    generated_nests(NestGen{std::mt19937(5003)}, 4000, false, 12,
                    [&](const ast::Pattern& pattern, const std::string& src, const std::string& text) {
                        const std::string want = answer(pattern, text, {.walk_off = true, .outcome_memo_off = true});
                        EXPECT_EQ(answer(pattern, text, fixtures::walk_off()), want)
                            << src << " over \"" << text << "\"";
                        matched += want.size() > 1 && want[0] == '(';
                    });
    EXPECT_GT(matched, 1000u);
    // The generator must keep reaching the memo.
    EXPECT_GT(set_engine::OUTCOME_MEMO.found - before.found, 4000u);
}

// The memo stops remembering a node once most asks miss, but not before it has missed once at
// every token: a node told apart by position alone misses at each before any is met again.
TEST(SetWalk, TheMemoGivesUpANodeOnlyPastAMissPerToken) {
    auto after = [](uint32_t asks, uint32_t hits, size_t tokens) {
        set_engine::OutcomeMemo::NodeMemo how;
        how.on = true;
        for (uint32_t k = 0; k < asks; ++k) how.tally(k < hits, tokens);
        return how.on;
    };
    EXPECT_TRUE(after(255, 0, 10));    // too few asks to judge
    EXPECT_FALSE(after(256, 0, 10));   // every ask missed
    EXPECT_TRUE(after(256, 64, 10));   // a quarter found
    EXPECT_FALSE(after(256, 63, 10));  // fewer
    EXPECT_TRUE(after(1000, 0, 1000)); // no more misses than tokens yet
    EXPECT_FALSE(after(1001, 0, 1000));
}

// The issue shapes: lazy over lazy with an unread bind, nests of optional groups with whitespace
// atoms, and atomic nests, against the vectors at sizes the vectors still finish.
TEST(SetWalk, NestsTheVectorsFindSlowAnswerAlike) {
    const char* wraps[] = {"(\\s? (\\W %)?)*", "(?>(\\W (%)?))", "(\\W (% | a))*?", "((%)*? \\N?)*", "(% \\s?){0,3}",
                           "(\\s? (\\W (\\W % || a)*)*)"};
    for (const char* wrap : wraps) {
        const std::string src = nest_of({wrap}, 6);
        const auto pattern = fixtures::parsed(src);
        ASSERT_TRUE(set_engine::walk_answers(pattern, 16)) << src;
        for (const std::string text : {"a a a a 1 a", "a  b a 1 1 a a", "1 a", ""}) {
            EXPECT_EQ(answer(pattern, text), on_vectors(pattern, text)) << src << " over \"" << text << "\"";
        }
    }
    const auto lazy = fixtures::parsed("(.*?:d)*? \\I");
    std::string text = "10.0.0.1";
    for (int i = 0; i < 40; ++i) text += " a";
    text += " 10.0.0.1";
    EXPECT_EQ(answer(lazy, text), on_vectors(lazy, text));
}

// Deep nests and long inputs, which the vectors take exponential or quadratic time over, against
// forms that must answer alike: a nest of optional groups 60 deep matches what its unrolled
// equal does, and backtracking gives the same spans where it can run.
TEST(SetWalk, DeepNestsAndLongInputsAnswerAsTheirEquals) {
    std::string nest = "a";
    for (int d = 0; d < 60; ++d) nest = "(\\W (" + nest + ")?)*";
    const auto deep = fixtures::parsed(nest);
    ASSERT_TRUE(set_engine::walk_answers(deep));
    std::string words;
    for (int i = 0; i < 3000; ++i) words += i % 7 == 6 ? "1 " : "a ";
    // Every word run is one match: each level takes a word and hands the rest to the next.
    const auto tokens = lexer::lex(words);
    EXPECT_EQ(show(set_engine::scan_set_over(deep, words, tokens, false)),
              show(set_engine::scan_set_over(fixtures::parsed("\\W+"), words, tokens, false)));
    // Optional whitespace, stars and longest choices wrapped around each other: the vectors' ways
    // multiply from level to level (20 s over 50 words at this depth); the walk takes the
    // longest choices by their ends.
    std::string some_words;
    for (int i = 0; i < 300; ++i) some_words += i % 100 == 99 ? "1 " : "a ";
    EXPECT_EQ(spans_of(nest_of({"(\\s? %)", "(\\W %)*", "(\\W %)*", "(% || a)"}, 60), some_words),
              spans_of("(\\W \\s?)+", some_words));
    // Committed choices around optional groups, 200 deep: each asks whether its first branch has an
    // outcome, by position, not with a walk per choice around it.
    std::string ab_words;
    for (int i = 0; i < 300; ++i) ab_words += i % 5 == 4 ? "b " : "a ";
    EXPECT_EQ(spans_of(nest_of({"(% |> b)", "(%)?", "(%)?"}, 200), ab_words), spans_of("(a |> b)", ab_words));
    // A count that cannot fit in the input fails at once, and no longer keeps the walk off the
    // rest: a register read inside the repetition that binds it, which the vectors run once per
    // binding, over every pass.
    EXPECT_EQ(spans_of("((=a | \\w*){60}:a | (\\N){4294967295})+", ab_words), spans_of("((=a | \\w*){60}:a)+", ab_words));
    const auto lazy = fixtures::parsed("(.*?:d)*? \\I");
    std::string text = "10.0.0.1";
    for (int i = 0; i < 20000; ++i) text += " a";
    text += " 10.0.0.1";
    const auto got = engine::set_road::captures(lazy, text, lexer::lex(text),
                                                set_engine::scan_set_over(lazy, text, lexer::lex(text), false), false);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].start, 9u);
    EXPECT_EQ(got[1].end, text.size());
    // The last pass takes the last word alone.
    ASSERT_EQ(got[1].regs.as_slice().size(), 1u);
    EXPECT_EQ(got[1].regs.as_slice()[0].start, text.size() - 10);
    const auto lazy_tokens = lexer::lex("10.0.0.1 a a b 10.0.0.1");
    EXPECT_EQ(show(set_engine::scan_set_over(lazy, "10.0.0.1 a a b 10.0.0.1", lazy_tokens, false)),
              show(fixtures::reference_scan(lazy, "10.0.0.1 a a b 10.0.0.1", lazy_tokens,
                                            nfa::Stitched::significant_of(lazy_tokens))));
}

// A longest choice over nested repetitions goes on from its furthest end, which its reach over
// places gives whatever the input's length; a way that fails from there and needs a nearer end
// asks for the ends by position, or, on an input too long for them, hands its attempt to the
// vectors. Generated nests of such choices, with tails that often fail from the furthest end, over
// short inputs on the plain road and with the ends by position kept off (the road of a long
// input), and over inputs past a thousand tokens: every road against the vectors.
TEST(SetWalk, LongestChoicesOverNestsAnswerAsTheVectorsDoFromTheirFurthestEnd) {
    std::mt19937 rng(5006);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    static const char* const leaves[] = {"a", "\\W", "\\N", ".", "b", "(a b)", "^", "~(b)", "\\s?"};
    static const char* const wraps[] = {
        "(\\W (% || a))*",  "(\\W (% || a) |> b)*", "(% || \\W \\W)+",      "((% || .) \\N?)*",    "(% || b?)*",
        "(a (% || \\W)?)+", "(\\s? (% || a))*",     "((% | \\N) || . .)*?", "(% || (b |> \\N))+?", "(%)?"};
    static const char* const tails[] = {"", "", " b", " \\N", " a a", " $", " (\\W || b)*", " 1"};
    static const char* const words[] = {"a", "b", "1", "a", "22", "a", "a"};
    const set_engine::TestKnobs far_only{.short_input_ends_off = true};
    set_engine::WALK_REACH_PLACES = 0;
    set_engine::WALK_HANDED_OVER = 0;
    size_t walked = 0, matched = 0;
    for (int round = 0; round < 700 && !::testing::Test::HasFailure(); ++round) {
        std::string src = leaves[pick(std::size(leaves))];
        const size_t depth = 2 + pick(3);
        for (size_t d = 0; d < depth; ++d) {
            const std::string w = wraps[pick(std::size(wraps))];
            src = w.substr(0, w.find('%')) + src + w.substr(w.find('%') + 1);
        }
        src += tails[pick(std::size(tails))];
        const auto pattern = fixtures::parsed(src);
        // Long inputs for a few: past the length the ends by position are asked for.
        const size_t n = round % 20 == 0 ? 520 + pick(200) : pick(13);
        std::string text;
        for (size_t i = 0; i < n; ++i) text += std::string(i ? " " : "") + words[pick(std::size(words))];
        walked += set_engine::walk_answers(pattern, 2 * n);
        const std::string want = on_vectors(pattern, text);
        SCOPED_TRACE(src + " over \"" + text.substr(0, 60) + "\"");
        EXPECT_EQ(answer(pattern, text), want);
        if (n < 20) { EXPECT_EQ(answer(pattern, text, far_only), want); }
        matched += want.size() > 1 && want[0] == '(';
    }
    EXPECT_GT(walked, 600u);
    EXPECT_GT(matched, 400u);
    // Both roads ran: the reach, and attempts handed over.
    EXPECT_GT(set_engine::WALK_REACH_PLACES, 0u);
    EXPECT_GT(set_engine::WALK_HANDED_OVER, 20u);
}

// The scaling shapes: longest and committed choices over stars nested 20 deep, every level taking
// words as long as there are. The walk takes them past a thousand tokens and enters a number of
// places in proportion to the input: ten times the words, at most eleven times the places. Its
// table finds each place in a few slots whatever the length, though the reach fills it one
// position after another, every other one a word with some sixty places: where those stood
// crowded together their runs ran into each other, over thirty slots a lookup at 600 words and
// more at 6000.
TEST(SetWalk, LongestChoicesOverDeepNestsAreReachedInProportionToTheInput) {
    for (const char* wrap : {"(\\W (% || a))*", "(\\W (% || a) |> b)*"}) {
        const std::string src = nest_of({wrap}, 20);
        SCOPED_TRACE(src);
        const auto pattern = fixtures::parsed(src);
        uint64_t places[2] = {0, 0};
        uint64_t slots[2] = {0, 0};
        for (size_t run = 0; run < 2; ++run) {
            const int n = run == 0 ? 600 : 6000;
            ASSERT_TRUE(set_engine::walk_answers(pattern, size_t{2} * n));
            std::string text;
            for (int i = 0; i < n; ++i) text += i ? " a" : "a";
            set_engine::WALK_REACH_PLACES = 0;
            set_engine::WALK_HANDED_OVER = 0;
            set_engine::WALK_REACH_SLOTS = 0;
            EXPECT_EQ(spans_of(src, text), show({Span{0, static_cast<uint32_t>(text.size())}}));
            places[run] = set_engine::WALK_REACH_PLACES;
            slots[run] = set_engine::WALK_REACH_SLOTS;
            EXPECT_GT(places[run], 0u);
            EXPECT_EQ(set_engine::WALK_HANDED_OVER, 0u);
            EXPECT_LE(slots[run], 4 * places[run]);
        }
        EXPECT_LE(places[1], 11 * places[0]);
        EXPECT_LE(slots[1], 11 * slots[0]);
    }
}

// Counts past the ones the walk makes one by one, over bodies whose every pass takes a word or
// whose empty passes hand back their state: the walk takes them, drops a way with fewer words
// ahead than passes owed, and must answer as the vectors do on both sides of where the count
// fits, and as itself without that drop. Met over a run of words, such a count costs the walk a
// pass per word, where the vectors ran every pass over every position a pass may end at.
TEST(SetWalk, CountsPastTheWalksOwnAnswerAsTheVectorsDoAndMeetTheirCountOnce) {
    static const char* bodies[] = {"\\w+ |> @novel", "\\w+ |> b", "\\w+",     "\\w+ \\w?", "\\w+? |> @novel",
                                   "@novel |> \\w",  "\\W? \\N?", "(a | b)+", "\\w{1,3}"};
    static const char* counts[] = {"{70}", "{70,}", "{70}?", "{70,90}", "{100}"};
    static const char* wraps[] = {"(?>%)", "%", "(?>%) \\N", "(%)::x", "\\N (?>%)"};
    static const char* words[] = {"a", "b", "a", "1", "a", "c"};
    std::mt19937 rng(5013);
    auto pick = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); };
    size_t compared = 0, walked = 0, matched = 0;
    for (int round = 0; round < 600 && !HasFailure(); ++round) {
        std::string src = wraps[pick(5)];
        src.replace(src.find('%'), 1, "(" + std::string(bodies[pick(9)]) + ")" + counts[pick(5)]);
        const auto pattern = fixtures::parsed(src);
        std::string text;
        for (uint32_t n = 50 + pick(70), k = 0; k < n; ++k) text += std::string(k ? " " : "") + words[pick(6)];
        const std::string want = on_vectors(pattern, text);
        EXPECT_EQ(answer(pattern, text), want) << src << " over \"" << text << "\"";
        EXPECT_EQ(answer(pattern, text, {.walk_room_off = true}), want) << src << " over \"" << text << "\"";
        ++compared;
        walked += set_engine::walk_answers(pattern);
        matched += want.find('|') != std::string::npos;
    }
    EXPECT_GT(walked, 400u);
    EXPECT_GT(matched, 150u);
    for (const char* src : {"(?>(\\w+ |> @novel){1000})", "(?>(\\w+ |> b){1000})", "(\\w+){1000}"}) {
        const auto pattern = fixtures::parsed(src);
        uint64_t work[2] = {0, 0};
        for (const size_t n : {2000u, 20000u}) {
            std::string text;
            for (size_t k = 0; k < n; ++k) text += "a ";
            const auto tokens = lexer::lex(text);
            const uint64_t before = work::total();
            const auto spans = set_engine::scan_set_over(pattern, text, tokens, false);
            work[n == 20000] = work::total() - before;
            ASSERT_EQ(spans.size(), 1u) << src;
            EXPECT_EQ(spans[0].end, 2 * n - 1) << src;
        }
        EXPECT_LE(work[1], 11 * work[0]) << src << ": " << work[0] << " then " << work[1];
    }
}

// Atomic groups whose end from a place is the same whatever the registers (none is read), over
// counts and runs whose passes hold a choice, met from every start of a scan with items after them
// that may fail: the ends the places of one start's way keep, jumped to by later starts, against
// the walk that walks every place from every start and against the vectors, registers and lists
// included. Where the group binds, a way that jumps has its registers guessed, and an attempt that
// matches so is walked again. Then the work over 2,000 and 20,000 words.
TEST(SetWalk, AtomicGroupEndsKeptByPlaceAnswerAsTheWalkOfEveryStart) {
    static const char* bodies[] = {"\\w+ |> @novel", "\\w+ |> b", "\\w+", "\\w |> \\s", "\\W | \\s", "\\w+ \\w?",
                                   "(a | b)+", "a |> \\W", "\\w{1,3}", "\\W+? |> 1",
                                   // Groups that bind, into plain registers and lists.
                                   "\\w+:x |> @novel", "(\\w+):x |> b", "\\w:x |> \\s", "(\\W:x | \\s)", "(a:x | b:y)+",
                                   "\\w+::l |> b", "(\\w:x){1,3}", "\\W+?:x |> 1:y"};
    static const char* counts[] = {"{70}", "{3}", "+", "*", "{2,}", "{100}", "{5,9}?"};
    static const char* wraps[] = {"(?>%) \\N", "(?>%) b", "(?>%)", "\\W (?>%) \\N", "(?>(?>%) a?) \\N",
                                  "((?>%) |> 1) \\N", "(?>%):c \\N", "(?>%) (?>%) 1",
                                  // Binds after the group, and the group met again on one way.
                                  "(?>%) (\\N:y)", "(?>%) (\\W::l)? \\N", "(?>%) (b:y | \\N)", "((?>%) b)+ \\N",
                                  "((?>%) |> 1)+", "((?>%) 1:y?){2,}", "((?>%) 1?){2} c", "((?>%) (1:y)?){2} c"};
    static const char* words[] = {"a", "b", "a", "1", "a", "c"};
    std::mt19937 rng(6070);
    auto pick = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); };
    size_t compared = 0, walked = 0, matched = 0, binding = 0, bound_matches = 0;
    set_engine::WALK_REGISTERS_WALKED_AGAIN = 0;
    for (int round = 0; round < 1400 && !HasFailure(); ++round) {
        // The first half keeps to groups that bind nothing.
        const bool binds = round >= 700;
        std::string src = wraps[pick(binds ? 16 : 8)];
        const std::string group = "(" + std::string(bodies[binds ? pick(18) : pick(10)]) + ")" + counts[pick(7)];
        for (size_t at; (at = src.find('%')) != std::string::npos;) src.replace(at, 1, group);
        const auto pattern = fixtures::parsed(src);
        std::string text;
        for (uint32_t n = 5 + pick(110), k = 0; k < n; ++k) text += std::string(k ? " " : "") + words[pick(6)];
        const std::string want = on_vectors(pattern, text);
        EXPECT_EQ(answer(pattern, text), want) << src << " over \"" << text << "\"";
        EXPECT_EQ(answer(pattern, text, {.group_ends_off = true}), want) << src << " over \"" << text << "\"";
        ++compared;
        walked += set_engine::walk_answers(pattern);
        matched += want.find('|') != std::string::npos;
        if (pattern.binds_anything()) {
            ++binding;
            bound_matches += binds_tokens(pattern, text);
        }
    }
    EXPECT_GT(walked, 600u);
    EXPECT_GT(matched, 200u);
    EXPECT_GT(bound_matches, 150u) << binding << " that bind";
    // Matches whose way jumped over a group's binds, walked again for their registers.
    EXPECT_GT(set_engine::WALK_REGISTERS_WALKED_AGAIN, 10u);
    for (const char* src :
         {"(?>(\\w+ |> @novel){100}) \\N", "(?>(\\w+ |> b){100}) \\N", "(?>(\\w+){50}) \\N", "(?>(\\w |> \\s)+) \\N",
          "\\W (?>((\\w+ |> b){3})+) \\N", "(?>(\\w+:x |> @novel){100}) \\N", "(?>((\\w+):x |> b){100}) \\N",
          "(?>(\\w+:x){50}) \\N", "(?>(\\w+::l |> b){100}) (\\N:y)"}) {
        const auto pattern = fixtures::parsed(src);
        uint64_t work[2] = {0, 0};
        for (const size_t n : {2000u, 20000u}) {
            std::string text;
            for (size_t k = 0; k < n; ++k) text += "a ";
            const auto tokens = lexer::lex(text);
            const uint64_t before = work::total();
            const auto spans = set_engine::scan_set_over(pattern, text, tokens, false);
            work[n == 20000] = work::total() - before;
            EXPECT_TRUE(spans.empty()) << src;
        }
        EXPECT_LE(work[1], 11 * work[0]) << src << ": " << work[0] << " then " << work[1];
    }
}

}  // namespace

}  // namespace test_set_walk
