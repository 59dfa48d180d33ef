#include "prefilter/opening_windows.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>

#include "accel/line_cuts.h"
#include "base/interrupt.h"
#include "base/narrow.h"
#include "base/threads.h"
#include "lang/nfa_analysis.h"
#include "nfa/nfa_sim.h"
#include "prefilter/prefix_settle.h"
#include "token/blob_runs.h"
#include "token/lexer.h"
#include "token/trace.h"
#include "typed/orbit_fold.h"
#include "vantrel/par_iter.h"
#include "vantrel/plan.h"

namespace vesk::prefilter {

namespace {

// How far a window's blob region may reach past the window, and how long a window may grow:
// past either, the rung declines rather than lex a long stretch for one occurrence.
constexpr size_t REGION_REACH = 65536;
constexpr size_t LONGEST_WINDOW = size_t{1} << 20;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool word_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool word_byte(char c) { return word_start(c) || (c >= '0' && c <= '9'); }

bool whole_word(std::string_view s) {
    if (s.empty() || !word_start(s[0])) return false;
    return std::all_of(s.begin(), s.end(), word_byte);
}

size_t doubled(size_t n) { return n > LONGEST_WINDOW ? LONGEST_WINDOW + 1 : n * 2; }

// While an explanation records the all-match rung, the nanoseconds a worker spends finding blob
// runs around its windows: they stand in for a blob table of the whole input, which the rung never
// builds. Null otherwise.
thread_local std::atomic<uint64_t>* BLOB_NANOS = nullptr;

// Adds the time from its making to its end to BLOB_NANOS when that is set.
class BlobTimer {
public:
    BlobTimer() : into_(BLOB_NANOS) {
        if (into_) start_ = std::chrono::steady_clock::now();
    }
    ~BlobTimer() {
        if (!into_) return;
        const auto spent = std::chrono::steady_clock::now() - start_;
        into_->fetch_add(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count()),
                         std::memory_order_relaxed);
    }
    BlobTimer(const BlobTimer&) = delete;
    BlobTimer& operator=(const BlobTimer&) = delete;

private:
    std::atomic<uint64_t>* into_;
    std::chrono::steady_clock::time_point start_;
};

// The last window lexed, kept for the occurrences after its own that it holds: a window runs to
// a clean line end, so on a long line every occurrence's window would be the rest of that line,
// lexed again per occurrence. Offsets of `tokens` are relative to `start`.
struct LexedLine {
    lexer::TokenList tokens;
    size_t start = 0;
    size_t end = 0;
    bool held = false;
};

// A window's lex and the buffers behind it, reused from one occurrence to the next.
struct WindowBuffers {
    lexer::TokenList tokens;  // the current window, offsets relative to its start
    lexer::TokenList longer;  // a window twice as long, for the settle check
    std::vector<spectral::Span> runs;
    std::vector<spectral::Span> inside;
    lexer::LooseBrackets loose;
    LexedLine line;
    lexer::StoppingSignificant stopping;  // a window lexed only as far as its attempt reads
    spectral::RunsAlikeAhead runs_alike;  // the look for blob candidates ahead of the last occurrence
    // The last clean line end found: every offset in [from, end] has `end` as its line end, so the
    // later occurrences of one long line read it off here, not by searching to its end again.
    struct {
        const char* data = nullptr;
        size_t size = 0;
        size_t from = 0;
        size_t end = 0;
    } line_end;
    // The input from the stretch-opening offset `from` to its end, lexed whole by a stopped window,
    // holds `tokens` significant tokens. A later stretch-opening occurrence holds fewer after it
    // (its lex is the whole lex's from there on), so where a match needs more, its attempt would
    // lex to the end again for nothing: a count of a hundred thousand tokens over a shorter input
    // lexed the rest of the input at every occurrence.
    struct {
        const char* data = nullptr;
        size_t size = 0;
        size_t from = 0;
        size_t tokens = 0;
    } tail;
};

// The blob runs of the whitespace-delimited stretch that holds [s, end), found exactly as a lex
// of the whole input finds them (the stretch starts and ends at blanks, so no run is clipped);
// false when the stretch reaches too far.
bool blob_runs_around(std::string_view input, size_t s, size_t end, std::vector<spectral::Span>& runs) {
    const BlobTimer timed;
    size_t a = s;
    while (a > 0 && !blank(input[a - 1])) {
        if (s - --a > REGION_REACH) return false;
    }
    size_t b = end;
    while (b < input.size() && !blank(input[b])) {
        if (++b - end > REGION_REACH) return false;
    }
    runs.clear();
    if (b - a < spectral::BLOB_MIN_SPAN) return true;
    const std::vector<spectral::Span> spans = spectral::long_spans(input, a, b, spectral::BLOB_MIN_SPAN);
    if (!spans.empty())
        runs = spectral::runs_over_spans(input, spans, spectral::BLOB_THRESHOLD, spectral::BLOB_MIN_RUN);
    return true;
}

// Whether the stretch between blanks that holds s is shorter than a blob run can be: no run lies
// in it, whether it is read whole or from s on.
bool in_a_stretch_too_short_for_a_run(std::string_view input, size_t s) {
    size_t a = s;
    while (a > 0 && !blank(input[a - 1])) {
        if (s - --a >= spectral::BLOB_MIN_SPAN) return false;
    }
    size_t b = s;
    while (b < input.size() && !blank(input[b])) {
        if (++b - a >= spectral::BLOB_MIN_SPAN) return false;
    }
    return b - a < spectral::BLOB_MIN_SPAN;
}

// The end of the run that `at` falls strictly inside, if any.
std::optional<size_t> run_cut_at(const std::vector<spectral::Span>& runs, size_t at) {
    for (const auto& [rs, re] : runs)
        if (rs < at && at < re) return re;
    return std::nullopt;
}

bool starts_in_a_run(const std::vector<spectral::Span>& runs, size_t s) {
    return std::any_of(runs.begin(), runs.end(), [s](const spectral::Span& r) { return r.first <= s && s < r.second; });
}

// Lexes input[s, end) into `into`, offsets relative to s, with the blob runs lying inside it.
void lex_window_into(std::string_view input, size_t s, size_t end, WindowBuffers& buf, lexer::TokenList& into) {
    buf.inside.clear();
    for (const auto& [rs, re] : buf.runs)
        if (rs >= s && re <= end) buf.inside.emplace_back(rs - s, re - s);
    into.clear();
    // Room for the lex at once, as a whole lex makes it: a window running to the end of a long
    // line would otherwise copy its tokens at every doubling of the array.
    into.reserve((end - s) / 2);
    buf.loose.opens.clear();
    buf.loose.closes.clear();
    lexer::lex_inner(input.substr(s, end - s), buf.inside, lexer::ShapeView{}, into, buf.loose);
}

size_t significant_count(const lexer::TokenList& tokens) {
    return static_cast<size_t>(std::count_if(
        tokens.begin(), tokens.end(), [](const token::Token& t) { return t.kind.tag != token::KindTag::Whitespace; }));
}

enum class Grown { Window, NoWindow, Decline };

// The end of a window from s that reaches at least `length` bytes: the next clean line end, so
// that no string or token the window opens runs past it (a string longer than the window would
// otherwise be read as a quote and words).
// Past LONGEST_WINDOW every caller declines the window: a line end further on reads as that far.
// The line end found is kept in `buf`, so the occurrences of one long line search it once.
size_t window_end(std::string_view input, size_t s, size_t length, WindowBuffers& buf) {
    const size_t from = length >= input.size() - s ? input.size() : s + length;
    auto& seen = buf.line_end;
    if (seen.data != input.data() || seen.size != input.size() || from < seen.from || from > seen.end) {
        seen = {input.data(), input.size(), from, clean_line_end(input, from)};
    }
    return std::min(seen.end, s + LONGEST_WINDOW + 1);
}

// Grows a window from s, doubling `guess` (which the caller keeps for its later occurrences),
// until it holds `target` significant tokens or reaches the input's end; never ends it inside a
// blob run, a string or a token. Its lex is left in buf.tokens and its end in `end`.
Grown window_tokens(std::string_view input, size_t s, size_t target, size_t& guess, WindowBuffers& buf, size_t& end) {
    const size_t n = input.size();
    for (;;) {
        if (guess > LONGEST_WINDOW) return Grown::Decline;
        end = window_end(input, s, guess, buf);
        if (end - s > LONGEST_WINDOW) return Grown::Decline;
        if (!blob_runs_around(input, s, end, buf.runs)) return Grown::Decline;
        if (starts_in_a_run(buf.runs, s)) return Grown::NoWindow;
        if (end < n && run_cut_at(buf.runs, end)) {
            guess = doubled(guess);
            continue;
        }
        lex_window_into(input, s, end, buf, buf.tokens);
        if (end == n || significant_count(buf.tokens) >= target) return Grown::Window;
        guess = doubled(guess);
    }
}

// Whether the window's front is lexed as the whole input lexes it without a longer look: the
// (atoms + 2)-th significant token ends before the window does, so the lexer decided every token
// a match reads with more text behind it.
bool front_settled(const lexer::TokenList& tokens, size_t atoms, size_t length) {
    size_t seen = 0;
    for (const token::Token& t : tokens) {
        if (t.kind.tag == token::KindTag::Whitespace) continue;
        if (++seen == atoms + 2) return t.end < length;
    }
    return false;
}

// Whether two lexes from the same start agree on every token that ends within `length`.
bool same_front(const lexer::TokenList& a, const lexer::TokenList& b, size_t length) {
    size_t i = 0;
    for (; i < a.size() && a[i].end <= length; ++i) {
        if (i >= b.size() || b[i].end > length) return false;
        if (!(a[i].kind == b[i].kind) || a[i].start != b[i].start || a[i].end != b[i].end) return false;
    }
    return i >= b.size() || b[i].end > length;
}

// The match the matcher finds in the window from s once its front is known to be the whole
// lex's, widening the window (doubling) while a longer lex could still change that front. The
// window ends at a clean line end already; the check guards what a lexer could read past one.
template <class Result>
struct Attempted {
    Grown grown = Grown::NoWindow;
    std::optional<Result> found;
    size_t length = 0;  // the window's length when it outgrew what the rung lexes
    size_t end = 0;  // where the window's lex, left in the buffers' tokens, ends
};

template <class Result, class Matcher>
Attempted<Result> attempt_window(std::string_view input, size_t s, size_t atoms, size_t& guess, WindowBuffers& buf,
                                 Matcher&& matcher) {
    interrupt::poll();
    size_t end = 0;
    const Grown grown = window_tokens(input, s, atoms + 1, guess, buf, end);
    if (grown == Grown::Decline) return {grown, std::nullopt, end > s ? end - s : guess};
    if (grown != Grown::Window) return {grown, std::nullopt};
    std::optional<Result> found = matcher(input.substr(s, end - s), buf.tokens);
    if (!found || end == input.size()) return {Grown::Window, std::move(found), 0, end};
    bool replaced = false;
    while (end < input.size() && !front_settled(buf.tokens, atoms, end - s)) {
        size_t longer_end = window_end(input, s, doubled(end - s), buf);
        if (longer_end - s > LONGEST_WINDOW || !blob_runs_around(input, s, longer_end, buf.runs))
            return {Grown::Decline, std::nullopt, longer_end - s};
        // A run the doubled window would cut is taken whole.
        if (const std::optional<size_t> re = run_cut_at(buf.runs, longer_end)) longer_end = *re;
        lex_window_into(input, s, longer_end, buf, buf.longer);
        if (same_front(buf.tokens, buf.longer, end - s)) break;
        std::swap(buf.tokens, buf.longer);
        end = longer_end;
        replaced = true;
    }
    if (!replaced) return {Grown::Window, std::move(found), 0, end};
    guess = std::max(guess, end - s);
    return {Grown::Window, matcher(input.substr(s, end - s), buf.tokens), 0, end};
}

// The window of an occurrence at s read off the held lex of an earlier window that holds s,
// where that lex shows what the occurrence's own window would: a token starts at s and its
// (atoms + 2)-th significant token ends before the held lex does, or the held lex runs to the
// input's end. The tokens from s on are copied (moved to offsets from s) only that far, so the
// attempt costs the tokens it reads, not the rest of the line. None: the occurrence takes a
// window of its own.
template <class Result, class Matcher>
std::optional<Attempted<Result>> attempt_in_held_line(std::string_view input, size_t s, size_t atoms,
                                                      WindowBuffers& buf, Matcher&& matcher) {
    const LexedLine& line = buf.line;
    if (!line.held || s < line.start || s >= line.end) return std::nullopt;
    const size_t at = s - line.start;
    const auto first = std::lower_bound(line.tokens.begin(), line.tokens.end(), at,
                                        [](const token::Token& t, size_t x) { return t.start < x; });
    if (first == line.tokens.end() || first->start != at) return std::nullopt;
    auto last = first;
    size_t seen = 0;
    for (; last != line.tokens.end(); ++last) {
        if (last->kind.tag == token::KindTag::Whitespace) continue;
        if (++seen == atoms + 2) break;
    }
    if (last == line.tokens.end()) {
        if (line.end != input.size()) return std::nullopt;
    } else {
        if (last->end >= line.end - line.start) return std::nullopt;
        ++last;
    }
    interrupt::poll();
    buf.tokens.clear();
    for (auto it = first; it != last; ++it) {
        token::Token t = *it;
        t.start -= static_cast<uint32_t>(at);
        t.end -= static_cast<uint32_t>(at);
        t.mate_plus_one = 0;  // partners may lie outside the copy; no attempt reads them
        buf.tokens.push_back(t);
    }
    return Attempted<Result>{Grown::Window, matcher(input.substr(s, line.end - s), buf.tokens), 0, line.end};
}

// How far past an occurrence a stopped window may run before its clean line end: a few lines, so
// that an attempt whose last tokens end a line (`"error" $`) reads the next line's first tokens
// without a second lex.
constexpr size_t STOPPED_REACH = 256;

// The window of an occurrence at s lexed only as far as an attempt reads: the loop stops once it
// has made the (atoms + 2)-th significant token, which ends before the window does, so every token
// a match reads was decided with more text behind it (what `front_settled` asks of a whole window),
// and the rest of the line is never lexed. The loop finds its blob runs from s on, a stretch
// between blanks at a time, which are the whole lex's where s opens a stretch (a blank or the
// input's start before it) or where the stretch that holds s is too short to hold a run (`[error]`,
// `level=error`): the part the loop reads of it holds none either; and where no stretch long
// enough to hold a run begins within a blob window of s, since a run's test reads the bytes before
// it. None where it cannot tell: the occurrence takes a whole window.
template <class Result, class Matcher>
std::optional<Attempted<Result>> attempt_stopped(std::string_view input, size_t s, size_t atoms, size_t fewest,
                                                 WindowBuffers& buf, Matcher&& matcher) {
    const bool opens_stretch = s == 0 || blank(input[s - 1]);
    if (!opens_stretch && !in_a_stretch_too_short_for_a_run(input, s)) return std::nullopt;
    // A blob run is found from the bytes before each of its positions: the loop, which starts at
    // s, sees the whole lex's runs only where none may begin within that reach of s.
    if (!spectral::runs_read_alike_from(buf.runs_alike, input, s)) return std::nullopt;
    // The tail's lex is the whole input's from any place that opens a stretch.
    if (opens_stretch && buf.tail.data == input.data() && buf.tail.size == input.size() && s >= buf.tail.from &&
        buf.tail.tokens < fewest)
        return Attempted<Result>{Grown::Window, std::nullopt, 0, s};
    const size_t end = window_end(input, s, STOPPED_REACH, buf);
    if (end - s > LONGEST_WINDOW) return std::nullopt;
    interrupt::poll();
    const std::string_view window = input.substr(s, end - s);
    lexer::StoppingSignificant& sink = buf.stopping;
    sink.sig.codes.clear();
    sink.sig.spans.clear();
    sink.sig.base = 0;
    sink.next_look = atoms + 2;
    sink.look = [](void*, const lexer::Significant&) -> size_t { return 0; };
    sink.context = nullptr;
    sink.stopped = false;
    // A loop that ran to the window's end decided its last tokens without text behind them, unless
    // the window ends the input.
    if (lexer::lex_significant_until(window, sink)) {
        if (end != input.size()) return std::nullopt;
        buf.tail = {input.data(), input.size(), s, sink.sig.codes.size()};
    }
    if (sink.stopped && sink.sig.spans.back().second >= window.size()) return std::nullopt;
    buf.tokens.clear();
    for (size_t i = 0; i < sink.sig.codes.size(); ++i)
        buf.tokens.push_back(token::Token::make(token::TokenKind::from_code(sink.sig.codes[i]), sink.sig.spans[i].first,
                                                sink.sig.spans[i].second));
    return Attempted<Result>{Grown::Window, matcher(window, buf.tokens), 0, end};
}

// The fewest significant tokens a match of the program takes.
size_t fewest_tokens(const nfa::Program& program) {
    return program.to_match.empty() || program.to_match[0] == nfa::NO_MATCH_AHEAD ? 0 : program.to_match[0];
}

// The window of the occurrence at s, occurrences taken in ascending order: read off the held
// lex when that shows it, else lexed only as far as its attempt reads, else lexed on its own and
// then held for the occurrences after it, so a line is lexed once however many occurrences it
// holds.
template <class Result, class Matcher>
Attempted<Result> attempt_sharing(std::string_view input, size_t s, size_t atoms, size_t fewest, size_t& guess,
                                  WindowBuffers& buf, Matcher&& matcher) {
    if (std::optional<Attempted<Result>> held = attempt_in_held_line<Result>(input, s, atoms, buf, matcher))
        return std::move(*held);
    if (std::optional<Attempted<Result>> stopped = attempt_stopped<Result>(input, s, atoms, fewest, buf, matcher))
        return std::move(*stopped);
    Attempted<Result> r = attempt_window<Result>(input, s, atoms, guess, buf, matcher);
    if (r.grown == Grown::Window) {
        std::swap(buf.line.tokens, buf.tokens);
        buf.line.start = s;
        buf.line.end = r.end;
        buf.line.held = true;
    }
    return r;
}

// A plan that is not plain serves inside another rung, which records its own label.
void report(const OpeningWindowPlan& plan, std::string_view route, std::string_view message, size_t bytes) {
    if (plan.plain) trace::rung(route, message, bytes);
}

// The clock a window's program is handed. The atoms of a flat sequence read their own token alone
// and hold no clause, so the program never reads it, and no call's reading is needed here.
constexpr typed::ClockReading UNREAD_CLOCK{};

// The per-window span matcher: the flat test when the program has a flat shape, else the
// anchored attempt of the single pass. Made once per worker.
struct SpanMatcher {
    const OpeningWindowPlan& plan;
    std::vector<size_t> sig;
    std::optional<nfa::AttemptScratch> scratch;
    nfa::AbsentLiterals absent;  // a flat sequence holds no guard

    std::optional<engine::Span> operator()(std::string_view bytes, const lexer::TokenList& tokens) {
        if (plan.flat)
            return nfa::flat_match_at_first_token(plan.program, *plan.flat, UNREAD_CLOCK, bytes, tokens, sig);
        if (plan.checked)
            return nfa::checked_flat_match_at_first_token(plan.program, *plan.checked, UNREAD_CLOCK, bytes, tokens,
                                                          sig);
        if (!scratch) scratch.emplace(nfa::AttemptScratch::for_program(plan.program, UNREAD_CLOCK));
        return nfa::match_at_first_token(plan.program, bytes, tokens, *scratch, absent);
    }
};

size_t first_guess(size_t atoms) { return 4 * atoms + 12; }

// The plan of a pass over `units` window units. A pool of one worker would run them one after
// another while the calling thread spins on the join: the caller runs them in place, which is the
// same work without the hand-over or the spin.
vantrel::sched::plan::JobPlan units_plan(size_t units) {
    vantrel::sched::plan::JobPlan plan =
        vantrel::sched::plan::JobPlan::make(to_u32(units, "a candidate count within the stored width"));
    if (threads::pool_width() < 2) plan.width_cap = 1;
    return plan;
}

// The one-match rung's window buffers, kept by the thread between calls so that a call over a
// short line allocates none once they have grown; a call made while another holds them (a
// clause searching a sub-pattern) takes fresh ones. Buffers a long window grew are let go.
struct FirstBuffers {
    WindowBuffers buf;
    std::vector<size_t> sig;
};
thread_local std::optional<FirstBuffers> HELD_FIRST_BUFFERS;
constexpr size_t KEPT_TOKENS = 4096;

class HeldFirstBuffers {
public:
    HeldFirstBuffers() {
        if (HELD_FIRST_BUFFERS) held_ = std::move(*HELD_FIRST_BUFFERS);
        HELD_FIRST_BUFFERS.reset();
        // What a stopped window learnt of an input's tail holds for that call's input alone.
        held_.buf.tail = {};
    }
    ~HeldFirstBuffers() {
        if (held_.buf.tokens.capacity() <= KEPT_TOKENS && held_.buf.longer.capacity() <= KEPT_TOKENS &&
            held_.buf.line.tokens.capacity() <= KEPT_TOKENS)
            HELD_FIRST_BUFFERS = std::move(held_);
    }
    HeldFirstBuffers(const HeldFirstBuffers&) = delete;
    HeldFirstBuffers& operator=(const HeldFirstBuffers&) = delete;
    WindowBuffers& buf() { return held_.buf; }
    std::vector<size_t>& sig() { return held_.sig; }

private:
    FirstBuffers held_;
};

// The anchor kind a zero-width line item tests (`^`, `$`, or a look at one), and whether it
// holds when that anchor does; none for any other item.
std::optional<std::pair<ast::AnchorKind, bool>> line_check(const ast::Pattern& item) {
    if (const auto* a = item.as<ast::Pattern::Anchor>()) {
        if (a->kind.is<ast::AnchorKind::LineStart>() || a->kind.is<ast::AnchorKind::LineEnd>())
            return std::pair{a->kind, true};
        return std::nullopt;
    }
    if (const auto* a = item.as<ast::Pattern::Assert>())
        if (const ast::AnchorKind* kind = nfa::line_look(*a)) return std::pair{*kind, !a->negated};
    return std::nullopt;
}

// The pattern without its leading line-start checks, and what each wants of the candidate's
// line; none when it opens with none.
std::optional<std::pair<ast::Pattern, std::vector<bool>>> without_leading_line_starts(const ast::Pattern& pattern) {
    const auto* c = pattern.as<ast::Pattern::Concat>();
    if (c == nullptr) return std::nullopt;
    ast::Pattern::Concat rest;
    std::vector<bool> wants;
    size_t k = 0;
    for (; k < c->items.size(); ++k) {
        const auto check = line_check(c->items[k]);
        if (!check) break;
        if (check->first.is<ast::AnchorKind::LineStart>())
            wants.push_back(check->second);
        else
            rest.items.push_back(c->items[k]);
    }
    if (wants.empty()) return std::nullopt;
    rest.items.insert(rest.items.end(), c->items.begin() + static_cast<ptrdiff_t>(k), c->items.end());
    return std::pair{ast::Pattern(std::move(rest)), std::move(wants)};
}

// Whether the candidate's line is as the leading line-start checks want it.
bool line_starts_hold(const OpeningWindowPlan& plan, std::string_view input, size_t candidate) {
    if (plan.line_starts.empty()) return true;
    const bool starts = nfa::line_start_before(input, static_cast<uint32_t>(candidate));
    return std::all_of(plan.line_starts.begin(), plan.line_starts.end(), [&](bool want) { return want == starts; });
}

// The atom a pattern item is, seen through plain bindings; null when it is none.
const ast::Atom* atom_through_bindings(const ast::Pattern* p) {
    while (const auto* b = p->as<ast::Pattern::Bind>()) {
        if (b->list) return nullptr;
        p = &*b->sub;
    }
    const auto* a = p->as<ast::Pattern::Atom>();
    return a ? &a->atom : nullptr;
}

// A typed comparison of a field its token's own text holds (its value, length, port, version
// parts, unit...) with a fixed value reads its own token alone, and the window's program checks
// it on the candidate token as the whole lex's would. One that reads the clock (an age, a time
// of day under the zone, the clock's own reading), a set or a sub-pattern is left to the engines:
// a window's program runs at no call's clock.
bool compares_its_token_alone(const ast::Atom& atom) {
    const auto* k = atom.as<ast::Atom::KindPred>();
    if (k == nullptr) return false;
    using F = typed::Field;
    using V = typed::Value;
    // `in` and `contains` test the token against fixed values (a block, a list, a range) too.
    static constexpr F kOwnText[] = {F::Value, F::Len,    F::Port,   F::Major,  F::Minor, F::Patch,
                                     F::Unit,  F::Family, F::Host,   F::Scheme, F::Path,  F::Query,
                                     F::User,  F::Domain, F::Prefix, F::Bits,   F::In,    F::Contains};
    for (const typed::Clause& c : k->pred.clauses) {
        if (std::find(std::begin(kOwnText), std::end(kOwnText), c.field) == std::end(kOwnText)) return false;
        if (std::holds_alternative<V::Now>(c.value.node) || std::holds_alternative<V::Instant>(c.value.node) ||
            std::holds_alternative<V::Set>(c.value.node) || std::holds_alternative<V::Sub>(c.value.node))
            return false;
    }
    return true;
}

// A node a window lexed from a match's start shows as the whole lex does: groups, choices and
// repeats over atoms that read their own token alone. Guards, anchors, assertions, fields and
// list bindings read past what a window holds, or what the window's own start is.
bool window_sees_it(const ast::Pattern& p) {
    using P = ast::Pattern;
    if (const auto* a = p.as<P::Atom>())
        return decides_from_its_own_token(a->atom) || compares_its_token_alone(a->atom);
    if (const auto* b = p.as<P::Bind>()) return !b->list;
    // `^`, `$` and the looks at them read the bytes around a token of the window; the window
    // always holds the token after a match, and a leading look at the line start is tested on
    // the input (see `line_starts`).
    if (const auto* a = p.as<P::Anchor>())
        return a->kind.is<ast::AnchorKind::LineStart>() || a->kind.is<ast::AnchorKind::LineEnd>();
    if (const auto* a = p.as<P::Assert>()) return nfa::line_look(*a) != nullptr;
    return p.is<P::Concat>() || p.is<P::Alt>() || p.is<P::Opt>() || p.is<P::Repeat>() || p.is<P::Star>() ||
           p.is<P::Plus>() || p.is<P::Atomic>() || p.is<P::Empty>();
}

// The most significant tokens an attempt reads when every node reads its own tokens alone and a
// match is bounded (a flat sequence: its length); none otherwise. An optional group or a bounded
// gap keeps a window as short as its longest way.
std::optional<size_t> window_reach(const ast::Pattern& pattern) {
    if (const auto atoms = flat_atom_sequence(pattern)) return atoms->size();
    if (pattern.any_node([](const ast::Pattern& p) { return !window_sees_it(p); })) return std::nullopt;
    const std::optional<size_t> longest = nfa::bounded_max_len(pattern);
    if (!longest || *longest == 0) return std::nullopt;
    return longest;
}

// The opening atom of a sequence the windows can read, and the tokens an attempt reads from it;
// none when the pattern is no such sequence.
struct OpeningSequence {
    const ast::Atom* first = nullptr;
    size_t reach = 0;
    bool flat = false;
};
std::optional<OpeningSequence> opening_sequence(const ast::Pattern& pattern) {
    if (const auto atoms = flat_atom_sequence(pattern))
        return OpeningSequence{atoms->empty() ? nullptr : (*atoms)[0], atoms->size(), true};
    // Every match starts at the first item's token only when that item is one atom, past the
    // line looks that test that token's line.
    const auto* c = pattern.as<ast::Pattern::Concat>();
    if (c == nullptr || c->items.empty()) return std::nullopt;
    size_t lead = 0;
    while (lead + 1 < c->items.size() && line_check(c->items[lead])) ++lead;
    const ast::Atom* first = atom_through_bindings(&c->items[lead]);
    if (first == nullptr) return std::nullopt;
    const std::optional<size_t> reach = window_reach(pattern);
    if (!reach) return std::nullopt;
    return OpeningSequence{first, *reach, false};
}

// Whether an atom reads its token's exact text alone: a folded literal (also inside a class)
// reads more than that, though a window shows it as well.
bool exact_atom(const ast::Atom& atom) {
    if (const auto* lit = atom.as<ast::Atom::Literal>()) return lit->group.tag == orbit::OrbitGroup::Tag::Identity;
    if (const auto* c = atom.as<ast::Atom::Class>()) {
        for (const auto* list : {&c->cls->any, &c->cls->all, &c->cls->none})
            if (!std::all_of(list->begin(), list->end(), exact_atom)) return false;
        return true;
    }
    return decides_from_its_own_token(atom);
}

// Whether a flat sequence's every atom is exact.
bool reads_exact_text_alone(const ast::Pattern& pattern) {
    const auto atoms = flat_atom_sequence(pattern);
    return atoms && std::all_of(atoms->begin(), atoms->end(), [](const ast::Atom* a) { return exact_atom(*a); });
}

// Consecutive candidates (ascending) that the first one's window would hold, handed to one worker
// together: its lex of a long line then serves every occurrence on the line, where workers each
// meeting the line would each lex it again. [first, last) index the candidates.
struct WindowUnit {
    size_t first = 0;
    size_t last = 0;
    bool declined = false;
};
std::vector<WindowUnit> window_units(std::string_view input, std::span<const uint32_t> candidates, size_t guess) {
    std::vector<WindowUnit> units;
    for (size_t k = 0; k < candidates.size();) {
        // Where the first window would end at the least; candidates below the end share its lex.
        // Read to the line's end whatever its length: the next unit starts past it.
        const size_t s = candidates[k];
        const size_t end = clean_line_end(input, guess >= input.size() - s ? input.size() : s + guess);
        size_t last = k + 1;
        while (last < candidates.size() && candidates[last] < end) ++last;
        units.push_back(WindowUnit{k, last, false});
        k = last;
    }
    return units;
}

}  // namespace

OpeningWindowChoice choose_opening_windows(const ast::Pattern& whole) {
    auto declined = [](const char* all, const char* first) {
        return OpeningWindowChoice{std::nullopt, OpeningWindowDecline{all, first}};
    };
    // A window from the candidate reads the bytes around its tokens on their lines; `^`, `$`
    // and the looks at them read no more.
    if (nfa::chained(whole) || whole.mentions_reset_start() || whole.mentions_stream_end_anchor() ||
        !nfa::reads_only_its_lines(whole))
        return declined("no: a prefix cannot settle this pattern", "no: a prefix cannot settle it");
    std::optional<std::pair<ast::Pattern, std::vector<bool>>> split = without_leading_line_starts(whole);
    const ast::Pattern& pattern = split ? split->first : whole;
    constexpr const char* NOT_FLAT = "no: not a flat sequence of plain atoms";
    const std::optional<OpeningSequence> sequence = opening_sequence(pattern);
    if (!sequence) return declined(NOT_FLAT, NOT_FLAT);
    // Flat as the rungs read it: every atom reads its token's exact text. A sequence that is not
    // (an optional group, a choice, a bounded gap, a folded literal, a comparison) keeps windows
    // only where they answer; any other way out is the decline of a sequence not flat.
    const bool flat = sequence->flat && reads_exact_text_alone(pattern);
    auto or_not_flat = [&](const char* all, const char* first) {
        return flat ? declined(all, first) : declined(NOT_FLAT, NOT_FLAT);
    };
    const auto* lit = sequence->first == nullptr ? nullptr : sequence->first->as<ast::Atom::Literal>();
    std::optional<std::string> needle;
    if (lit != nullptr && lit->group.tag == orbit::OrbitGroup::Tag::Identity)
        needle = lit->text;
    else if (lit != nullptr && lit->group.tag == orbit::OrbitGroup::Tag::Case)
        needle = orbit::case_search_needle_unless_kelvin(lit->text);
    if (!needle) return or_not_flat("no: it does not open with a plain literal", "no: it opens with no plain literal");
    if (!whole_word(lit->text)) return or_not_flat(nullptr, "no: the literal is not a word token");
    // The atoms the windows take read their own token alone, and none of their clauses reads the
    // clock, so one program compiled here serves every call.
    std::optional<nfa::Program> program = nfa::compile_unless(pattern, false);
    if (!program || !program->runnable()) return or_not_flat(nullptr, "no: the engine declines it");
    // A window shows a guard only its own bytes; a flat sequence has none, and a program that
    // somehow did is left to the engines.
    for (const nfa::Inst& inst : program->insts)
        if (std::holds_alternative<nfa::Inst::Guard>(inst.v)) return or_not_flat(nullptr, "no: the engine declines it");
    OpeningWindowPlan plan;
    if (split) plan.line_starts = std::move(split->second);
    plan.literal = std::move(*needle);
    plan.folded = lit->group.tag == orbit::OrbitGroup::Tag::Case;
    plan.atoms = sequence->reach;
    plan.flat = nfa::flat_shape(*program);
    if (!plan.flat) plan.checked = nfa::checked_flat_shape(*program);
    plan.program = std::move(*program);
    plan.literal_alone = plan.line_starts.empty() && sequence->flat && sequence->reach == 1 &&
                         (plan.folded ? byte_routable_folded_literals(pattern).has_value()
                                      : byte_routable_literals(pattern).has_value());
    plan.plain = flat;
    if (!plan.plain) return OpeningWindowChoice{std::move(plan), {NOT_FLAT, NOT_FLAT}};
    return OpeningWindowChoice{std::move(plan), {}};
}

std::optional<OpeningWindowPlan> opening_window_plan(const ast::Pattern& pattern) {
    return choose_opening_windows(pattern).plan;
}

namespace {

// The matches the windows found, ascending by occurrence, leftmost first and never overlapping: a
// match that starts inside a kept one is dropped.
std::vector<engine::Span> leftmost_of(std::span<const engine::Span> found, size_t from) {
    std::vector<engine::Span> out;
    size_t cursor = from;
    for (const engine::Span& m : found) {
        if (m.start < cursor) continue;
        out.push_back(m);
        cursor = m.end;
    }
    return out;
}

// What the windows of one piece of the input found: whether its occurrences were read from its
// bytes, whether a window outgrew what the rung lexes, and the matches of its windows.
struct PieceWindows {
    bool read = false;
    bool declined = false;
    std::vector<engine::Span> found;
};

// Every match over an input cut at safe line starts, as the plain literal's route cuts it: each
// piece finds its own occurrences and attempts their windows in the same worker, so the call is
// one pass across the cores, where a search of the whole input for the occurrences and then a
// pass over their windows cost two, and the workers' hand-over between them cost more than
// either over a few thousand occurrences. The windows read the whole input, so a window from an
// occurrence near a piece's end lexes past it as it would uncut. None where a piece's occurrences
// cannot be read from its bytes: the caller searches the whole input instead.
std::optional<std::optional<std::vector<engine::Span>>> windows_cut_across_cores(const OpeningWindowPlan& plan,
                                                                                 std::string_view input, size_t from) {
    const std::vector<size_t> bounds = line_start_pieces(input);
    std::vector<PieceWindows> pieces(bounds.size() - 1);
    const nfa::AbsentLiterals absent;
    vantrel::sched::par_iter::fill_indexed(
        vantrel::sched::plan::JobPlan::make(to_u32(pieces.size(), "a piece count of at most four a core, and one")),
        std::span<PieceWindows>(pieces), 1, [&](uint64_t first, std::span<PieceWindows> slots) {
            WindowBuffers buf;
            SpanMatcher matcher{plan, {}, std::nullopt, absent};
            size_t guess = first_guess(plan.atoms);
            for (size_t k = 0; k < slots.size(); ++k) {
                const size_t i = static_cast<size_t>(first) + k;
                PieceWindows& out = slots[k];
                ByteReader reader(input.substr(bounds[i], bounds[i + 1] - bounds[i]));
                const RouteResult hits = route_word_literal(reader, plan.literal, plan.folded);
                if (!hits || reader.gave_up()) continue;
                out.read = true;
                for (const ByteSpan& h : *hits) {
                    const size_t c = bounds[i] + h.start;
                    if (c < from || !line_starts_hold(plan, input, c)) continue;
                    const Attempted<engine::Span> r = attempt_sharing<engine::Span>(
                        input, c, plan.atoms, fewest_tokens(plan.program), guess, buf, matcher);
                    if (r.grown == Grown::Decline) {
                        out.declined = true;
                        break;
                    }
                    if (r.found)
                        out.found.push_back(
                            engine::Span{to_u32(c + r.found->start, "an offset within the span's width"),
                                         to_u32(c + r.found->end, "an offset within the span's width")});
                }
            }
        });
    if (std::any_of(pieces.begin(), pieces.end(), [](const PieceWindows& p) { return !p.read; })) return std::nullopt;
    if (std::any_of(pieces.begin(), pieces.end(), [](const PieceWindows& p) { return p.declined; }))
        return std::optional<std::vector<engine::Span>>();
    std::vector<engine::Span> found;
    for (const PieceWindows& p : pieces) found.insert(found.end(), p.found.begin(), p.found.end());
    return std::optional<std::vector<engine::Span>>(leftmost_of(found, from));
}

// The fewest tokens a match takes from which the rung first tries its first occurrence alone: a
// window of fewer costs little to attempt twice, and the occurrences it may spare are those in the
// last few hundred tokens.
constexpr size_t TAIL_PROBED_FROM = 1024;

// Whether no occurrence from `from` on can match because too few tokens follow the first: a match
// takes at least `fewest` significant tokens from its occurrence, and the first one's stopped lex
// runs to the input's end when fewer follow it (a count of a hundred thousand tokens over a
// shorter input). Every later occurrence has fewer still after it, so the rest need not be found
// nor settled, which over a literal at every word cost several times that one lex.
bool too_few_tokens_after_the_first(const OpeningWindowPlan& plan, std::string_view input, size_t from,
                                    ByteReader& reader) {
    const size_t fewest = fewest_tokens(plan.program);
    if (reader.gave_up()) return false;
    size_t pos = from;
    for (;;) {
        const FirstMatch hit = first_word_literal(reader, plan.literal, pos, plan.folded);
        if (hit.tag != FirstMatch::Tag::Found) return false;
        const size_t c = hit.span.start;
        if (!line_starts_hold(plan, input, c)) {
            pos = c + 1;
            continue;
        }
        WindowBuffers buf;
        SpanMatcher matcher{plan, {}, std::nullopt, {}};
        size_t guess = first_guess(plan.atoms);
        const Attempted<engine::Span> r =
            attempt_sharing<engine::Span>(input, c, plan.atoms, fewest, guess, buf, matcher);
        return r.grown == Grown::Window && !r.found && buf.tail.data == input.data() && buf.tail.size == input.size() &&
               buf.tail.from <= c && buf.tail.tokens < fewest;
    }
}

}  // namespace

std::optional<std::vector<engine::Span>> scan_by_literal_windows_at(const OpeningWindowPlan& plan,
                                                                    std::string_view input, size_t from) {
    auto phase = trace::Phase::begin("the literal route: its anchors");
    if (plan.literal_alone) {
        report(plan, "windows", "no: the byte literal route answers it whole", input.size());
        return std::nullopt;
    }
    std::optional<ByteReader> own;
    ByteReader* reader = nullptr;
    auto read = [&]() -> ByteReader& {
        if (!reader) reader = shared_reader(input);
        if (!reader) reader = &own.emplace(input);
        return *reader;
    };
    if (fewest_tokens(plan.program) >= TAIL_PROBED_FROM && too_few_tokens_after_the_first(plan, input, from, read()))
        return std::vector<engine::Span>{};
    // A recorded explanation times the search and the windows apart, which the cut pass runs
    // together: it takes the road below.
    if (input.size() >= CUT_ACROSS_CORES_FROM && threads::pool_width() >= 2 && !trace::recording()) {
        if (auto cut = windows_cut_across_cores(plan, input, from)) return std::move(*cut);
    }
    const RouteResult hits = route_word_literal(read(), plan.literal, plan.folded);
    if (!hits || reader->gave_up()) return std::nullopt;
    std::vector<uint32_t> candidates;
    for (const ByteSpan& h : *hits)
        if (h.start >= from && line_starts_hold(plan, input, h.start)) candidates.push_back(h.start);
    std::vector<engine::Span> out;
    if (candidates.empty()) return out;

    struct Slot {
        engine::Span span;
        bool present = false;
    };
    std::vector<Slot> slots(candidates.size());
    std::vector<WindowUnit> units = window_units(input, candidates, first_guess(plan.atoms));
    // The rung builds no blob table of the whole input: each window finds the runs of the stretch
    // around it, and the time they take is recorded under the table's name, before the absent
    // guards and the windows, in the order the phases run in a rung that builds one.
    const bool timing = trace::recording();
    using Clock = std::chrono::steady_clock;
    std::atomic<uint64_t> blob_nanos{0};
    const Clock::time_point guards_from = timing ? Clock::now() : Clock::time_point{};
    // The guards the input lacks: none, as the plan refused every program that holds a guard, so
    // the set each window's attempt reads is made empty, once for the call.
    const nfa::AbsentLiterals absent;
    const Clock::time_point windows_from = timing ? Clock::now() : Clock::time_point{};
    {
        // One item per unit; a unit fills the slots of its own candidates alone.
        vantrel::sched::par_iter::fill_indexed(
            units_plan(units.size()), std::span<WindowUnit>(units), threads::leaf_items(units.size(), 64),
            [&](uint64_t, std::span<WindowUnit> leaf) {
                std::atomic<uint64_t>* const before = BLOB_NANOS;
                BLOB_NANOS = timing ? &blob_nanos : nullptr;
                struct Restore {
                    std::atomic<uint64_t>* was;
                    ~Restore() { BLOB_NANOS = was; }
                } restore{before};
                WindowBuffers buf;
                SpanMatcher matcher{plan, {}, std::nullopt, absent};
                size_t guess = first_guess(plan.atoms);
                for (WindowUnit& unit : leaf) {
                    for (size_t k = unit.first; k < unit.last; ++k) {
                        const Attempted<engine::Span> r = attempt_sharing<engine::Span>(
                            input, candidates[k], plan.atoms, fewest_tokens(plan.program), guess, buf, matcher);
                        if (r.grown == Grown::Decline) {
                            unit.declined = true;
                            return;
                        }
                        if (r.found) slots[k] = Slot{engine::Span{r.found->start, r.found->end}, true};
                    }
                }
            });
    }
    if (timing) {
        const Clock::time_point windows_to = Clock::now();
        trace::timed("the literal route: the blob table",
                     std::chrono::nanoseconds(blob_nanos.load(std::memory_order_relaxed)));
        trace::timed("the literal route: the absent guards", windows_from - guards_from);
        trace::timed("the literal route: the windows", windows_to - windows_from);
    }
    if (std::any_of(units.begin(), units.end(), [](const WindowUnit& u) { return u.declined; })) return std::nullopt;
    std::vector<engine::Span> found;
    for (size_t k = 0; k < slots.size(); ++k) {
        if (!slots[k].present) continue;
        const size_t c = candidates[k];
        found.push_back(engine::Span{to_u32(c + slots[k].span.start, "an offset within the span's width"),
                                     to_u32(c + slots[k].span.end, "an offset within the span's width")});
    }
    return leftmost_of(found, from);
}

FirstMatch first_by_literal_windows_at(const OpeningWindowPlan& plan, std::string_view input, size_t from,
                                       std::optional<ByteReader>& kept) {
    ByteReader* reader = kept ? nullptr : shared_reader(input);
    if (!reader) {
        if (!kept) kept.emplace(input);
        reader = &*kept;
    }
    if (reader->gave_up()) {
        report(plan, "first windows", "no: the strings cannot be read from bytes", input.size());
        return FirstMatch::declined();
    }
    HeldFirstBuffers held;
    WindowBuffers& buf = held.buf();
    buf.line.held = false;  // a lex of another call's input
    buf.line_end = {};
    SpanMatcher matcher{plan, std::move(held.sig()), std::nullopt, {}};
    // The significant indices go back to the held buffers on every way out.
    struct GiveBack {
        std::vector<size_t>& from;
        std::vector<size_t>& to;
        ~GiveBack() { to = std::move(from); }
    } give_back{matcher.sig, held.sig()};
    size_t guess = first_guess(plan.atoms);
    size_t pos = std::min(from, input.size());
    size_t tried = 0;
    for (;;) {
        const FirstMatch hit = first_word_literal(*reader, plan.literal, pos, plan.folded);
        if (hit.tag == FirstMatch::Tag::Declined) {
            report(plan, "first windows", "no: an occurrence the bytes cannot settle", hit.span.start);
            return hit;
        }
        if (hit.tag == FirstMatch::Tag::NoMatch) {
            report(plan, "first windows", "yes: no match anywhere", tried);
            return hit;
        }
        const size_t c = hit.span.start;
        if (!line_starts_hold(plan, input, c)) {
            pos = c + 1;
            continue;
        }
        ++tried;
        const Attempted<engine::Span> r =
            attempt_sharing<engine::Span>(input, c, plan.atoms, fewest_tokens(plan.program), guess, buf, matcher);
        if (r.grown == Grown::Decline) {
            report(plan, "first windows", "no: a window outgrew its blob region", r.length);
            return FirstMatch::declined();
        }
        if (r.found) {
            report(plan, "first windows", "yes: found it", tried);
            return FirstMatch::found(c + r.found->start, c + r.found->end);
        }
        pos = c + 1;
    }
}

std::optional<std::vector<std::optional<engine::Match>>> windows_capturing(
    std::string_view input, std::span<const uint32_t> candidates, const nfa::Program& program,
    const std::optional<nfa::FlatShape>& flat, const nfa::AbsentLiterals& absent, size_t atoms) {
    std::vector<std::optional<engine::Match>> out(candidates.size());
    std::vector<WindowUnit> units = window_units(input, candidates, first_guess(atoms));
    if (!candidates.empty()) {
        // One item per unit; a unit fills the slots of its own candidates alone.
        vantrel::sched::par_iter::fill_indexed(
            units_plan(units.size()), std::span<WindowUnit>(units), threads::leaf_items(units.size(), 64),
            [&](uint64_t, std::span<WindowUnit> leaf) {
                WindowBuffers buf;
                std::vector<size_t> sig;
                std::optional<nfa::AttemptScratch> scratch;
                auto matcher = [&](std::string_view bytes,
                                   const lexer::TokenList& tokens) -> std::optional<engine::Match> {
                    if (flat)
                        return nfa::flat_captures_at_first_token(program, *flat, UNREAD_CLOCK, bytes, tokens, sig);
                    if (!scratch) scratch.emplace(nfa::AttemptScratch::for_program(program, UNREAD_CLOCK));
                    return nfa::captures_at_first_token(program, bytes, tokens, *scratch, absent);
                };
                size_t guess = first_guess(atoms);
                for (WindowUnit& unit : leaf) {
                    for (size_t k = unit.first; k < unit.last; ++k) {
                        Attempted<engine::Match> r = attempt_sharing<engine::Match>(
                            input, candidates[k], atoms, fewest_tokens(program), guess, buf, matcher);
                        if (r.grown == Grown::Decline) {
                            unit.declined = true;
                            return;
                        }
                        out[k] = std::move(r.found);
                    }
                }
            });
    }
    if (std::any_of(units.begin(), units.end(), [](const WindowUnit& u) { return u.declined; })) return std::nullopt;
    return out;
}

engine::Match placed_at(engine::Match m, size_t by) {
    // A register the match left unset reads (0, 0) wherever the match lies; a set one spans at
    // least one token, so it never ends at the window's first byte.
    uint32_t unset = 0;
    const std::span<const engine::Span> regs = m.regs.as_slice();
    for (size_t i = 0; i < regs.size() && i < 32; ++i)
        if (regs[i].end == 0) unset |= uint32_t{1} << i;
    m = std::move(m).shifted(by);
    if (unset != 0) {
        const std::span<engine::Span> moved = m.regs.as_mut_slice();
        for (size_t i = 0; i < moved.size() && i < 32; ++i)
            if (unset & (uint32_t{1} << i)) moved[i] = engine::Span{0, 0};
    }
    return m;
}

std::optional<std::vector<engine::Match>> captures_by_windows(const ast::Pattern& pattern, const nfa::Program& program,
                                                              std::string_view input,
                                                              std::span<const engine::Span> spans) {
    if (spans.empty() || !program.runnable() || !prefix_can_settle(pattern)) return std::nullopt;
    const std::optional<size_t> reach = window_reach(pattern);
    if (!reach || *reach == 0) return std::nullopt;
    // A window shows a guard only its own bytes; a sequence the windows read compiles to none,
    // and a program that somehow did is left to the whole lex.
    for (const nfa::Inst& inst : program.insts)
        if (std::holds_alternative<nfa::Inst::Guard>(inst.v) || std::holds_alternative<nfa::Inst::Assert>(inst.v))
            return std::nullopt;
    std::vector<uint32_t> candidates(spans.size());
    for (size_t i = 0; i < spans.size(); ++i) candidates[i] = spans[i].start;
    const nfa::AbsentLiterals absent;
    std::optional<std::vector<std::optional<engine::Match>>> found =
        windows_capturing(input, candidates, program, nfa::flat_shape(program), absent, *reach);
    if (!found) return std::nullopt;
    std::vector<engine::Match> out;
    out.reserve(spans.size());
    for (size_t i = 0; i < spans.size(); ++i) {
        std::optional<engine::Match>& m = (*found)[i];
        // The window's match must be the scan's: the same start and the same end.
        if (!m || m->start != 0 || m->end != size_t{spans[i].end} - spans[i].start) return std::nullopt;
        out.push_back(placed_at(std::move(*m), spans[i].start));
    }
    return out;
}

std::optional<std::vector<engine::Span>> scan_by_literal_windows_at(const ast::Pattern& pattern, std::string_view input,
                                                                    size_t from) {
    const OpeningWindowChoice choice = choose_opening_windows(pattern);
    if (!choice.plan || !choice.plan->plain) {
        if (choice.decline.all != nullptr) trace::rung("windows", choice.decline.all, input.size());
        return std::nullopt;
    }
    return scan_by_literal_windows_at(*choice.plan, input, from);
}

FirstMatch first_by_literal_windows_at(const ast::Pattern& pattern, std::string_view input, size_t from) {
    const OpeningWindowChoice choice = choose_opening_windows(pattern);
    if (!choice.plan || !choice.plan->plain) {
        if (choice.decline.first != nullptr) trace::rung("first windows", choice.decline.first, input.size());
        return FirstMatch::declined();
    }
    const std::optional<OpeningWindowPlan>& plan = choice.plan;
    std::optional<ByteReader> reader;
    return first_by_literal_windows_at(*plan, input, from, reader);
}

}  // namespace vesk::prefilter
