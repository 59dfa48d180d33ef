/*
 * Finds the spans a compiled pattern matches over a lexed input, and replays the attempts at such
 * spans to fill in their registers. Every scan but the resumed one goes through scan_core, which
 * picks one serial sweep or attempts across the cores from the stream's length, the pattern and a
 * bound on match length. A contiguous lex and a lex in parts differ only in the reader and the
 * callback they hand to the shared cores. Captures rely on spans that came from the same pattern
 * over the same bytes, and end in `fatal` when one cannot be reproduced. Inside, positions are
 * indices of significant tokens; the spans handed out are byte offsets.
 */
#include "nfa/nfa_scan.h"

#include <algorithm>

#include "accel/prefilter.h"
#include "nfa/nfa_anchor.h"
#include "base/threads.h"
#include "token/trace.h"
#include "values/civil.h"
#include "vantrel/par_iter.h"

namespace vesk::nfa {

using ast::Pattern;

namespace {

// The parallel path pays off only on long streams of short matches.
constexpr size_t PARALLEL_MIN_TOKENS = 8192;
// Counted in tokens. bound_over also uses it as a budget and gives up once a run exceeds it, so a
// change here moves both the choice of path and how far that reading goes.
constexpr size_t PARALLEL_MAX_BOUND = 64;

// The serial sweep from significant index `from`, handing every match's slot values to `on_match`.
template <class S, class OnMatch>
void sweep(const Program& prog, typed::ClockReading clock, std::string_view bytes, S& stream,
           const AbsentLiterals& absent, bool is_chained, OnMatch&& on_match, size_t from = 0) {
    // Made once per sweep and lent to every sweep_find call, so a stream of many short matches
    // does not pay for new lists at each one.
    auto a = ThreadList::make(prog.insts.size(), prog.reads_registers, clock);
    auto b = ThreadList::make(prog.insts.size(), prog.reads_registers, clock);
    auto dead = DeadRuns::make(prog.insts.size());
    const size_t n = stream.len();
    size_t p = from;
    // Position n, just past the last token, is searched too: an empty stream still gets one
    // attempt. The loop ends on the first failed find or once `next` passes n, so it depends on
    // `next` moving forward.
    while (p <= n) {
        const auto found = sweep_find(prog, bytes, stream, p, absent, is_chained, a, b, &dead);
        if (!found) return;
        // An empty match is dropped, yet its `next` still moves the sweep on. The test also drops
        // a match whose start slot lies past its end.
        if (found->match.regs[0] < found->match.regs[1]) on_match(found->match);
        p = found->next;
    }
}

}  // namespace

bool chained(const Pattern& pattern) { return pattern.leads_with_resume(); }

namespace {

// Takes a bound from the pattern alone when there is one. Otherwise it needs a single open
// repetition of one token kind, and measures that kind's longest run in this very input, so the
// result holds for this stream and no other.
template <class S>
std::optional<size_t> bound_over(const Pattern& pattern, S& stream) {
    // Returned as it is, even above PARALLEL_MAX_BOUND; parallel_for makes that comparison.
    if (auto bounded = bounded_max_len(pattern)) return bounded;
    const auto open = open_repeat_kind(pattern);
    if (!open || open->second > PARALLEL_MAX_BOUND) return std::nullopt;
    // Cannot wrap, since a larger `second` has just returned. With 3 tokens besides the repetition
    // the limit is 61: a longest run of 10 gives a bound of 13, while a run of 62 gives none.
    const size_t limit = PARALLEL_MAX_BOUND - open->second;
    size_t run = 0;
    size_t longest = 0;
    for (size_t i = 0; i < stream.len(); ++i) {
        run = stream.kind(i) == open->first ? run + 1 : 0;
        longest = std::max(longest, run);
        // Leaves at the first run over the limit, so an early long run spares reading the rest of
        // the stream.
        if (longest > limit) return std::nullopt;
    }
    return longest + open->second;
}

// One flag per thread: a caller that prefers the serial sweep does not change the path of scans
// started on other threads.
thread_local bool SERIAL_SWEEP_PREFERRED = false;

// A chained pattern is refused because each of its matches must start where the one before ended,
// which attempts made independently cannot know. A missing bound refuses as well, and so does a
// bound of 0.
bool parallel_for(const Pattern& pattern, size_t n, bool is_chained, std::optional<size_t> bound) {
    return !SERIAL_SWEEP_PREFERRED && !is_chained && n >= PARALLEL_MIN_TOKENS && !pattern.mentions_reset_start() &&
           bound && *bound >= 1 && *bound <= PARALLEL_MAX_BOUND;
}

// The choice of path and the two paths, over a contiguous lex or over parts. `reader` is the
// serial road's stream; `leftmost` runs the parallel road.
template <class Reader, class Leftmost>
std::vector<engine::Span> scan_core(const Program& prog, typed::ClockReading clock, const Pattern& pattern,
                                    std::string_view bytes, Reader reader, Leftmost&& leftmost) {
    // Worked out once over the whole of `bytes` and shared by both paths, so a guard whose literal
    // is known to be absent need not search the input at each attempt.
    AbsentLiterals absent;
    {
        auto phase = trace::Phase::begin("the single pass: the absent guards");
        absent = prefilter::absent_guard_literals(pattern, bytes);
    }
    const bool is_chained = chained(pattern);
    const size_t n = reader.len();
    // Stays empty when length, chaining, \K or the thread's preference already rules the cores
    // out. The first parallel_for call passes 1, a bound that meets its own test, to ask about
    // those conditions alone; the second call asks again with the real bound, and refuses an empty
    // one.
    std::optional<size_t> bound;
    // The bound reads every token of an open repetition's runs: only an input the attempts
    // across the cores may take needs it.
    if (parallel_for(pattern, n, is_chained, size_t{1})) {
        auto phase = trace::Phase::begin("the single pass: the bound on a match");
        bound = bound_over(pattern, reader);
    }
    std::vector<engine::Span> out;
    if (!parallel_for(pattern, n, is_chained, bound)) {
        trace::rung("scan", "one serial sweep of the stream", bytes.size());
        auto phase = trace::Phase::begin("the single pass: one serial sweep");
        sweep(prog, clock, bytes, reader, absent, is_chained,
              [&](const SlotValues& r) { out.push_back(span_between(reader, r.regs[0], r.regs[1])); });
        return out;
    }
    trace::rung("scan", "the sweep across the cores", bytes.size());
    // Pairs of significant-token indices, not bytes. The callback fills them, and they are
    // converted through `reader` on this thread once it has returned.
    std::vector<std::pair<size_t, size_t>> spans;
    {
        auto phase = trace::Phase::begin("the single pass: the sweep across the cores");
        leftmost(absent, spans);
    }
    out.reserve(spans.size());
    for (const auto& [s, e] : spans) out.push_back(span_between(reader, s, e));
    return out;
}

}  // namespace

// Keeping the former value lets these nest: the inner one puts back true, the outer one false.
// Both ends touch the flag of the current thread, so one must be destroyed on the thread that made
// it.
PreferSerialSweep::PreferSerialSweep() : was(SERIAL_SWEEP_PREFERRED) { SERIAL_SWEEP_PREFERRED = true; }
PreferSerialSweep::~PreferSerialSweep() { SERIAL_SWEEP_PREFERRED = was; }

std::optional<size_t> match_bound(const Pattern& pattern, const Stitched& stream) {
    // bound_over takes its stream by non-const reference, so the const argument is copied first.
    Stitched s = stream;
    return bound_over(pattern, s);
}

// Answers for the calling thread: while a PreferSerialSweep lives there, the result is false
// whatever the input.
bool takes_parallel_path(const Pattern& pattern, const Stitched& stream, bool is_chained, std::optional<size_t> bound) {
    return parallel_for(pattern, stream.len(), is_chained, bound);
}

// `from` counts significant tokens, so an index into the whole token array has to be converted
// first, as scan_serial_from does. At stream.len() one attempt at the end remains; beyond it
// nothing runs.
void walk_serial(const Program& prog, typed::ClockReading clock, std::string_view bytes, const Stitched& stream,
                 const AbsentLiterals& absent, bool is_chained, std::vector<engine::Span>& out, size_t from) {
    sweep(
        prog, clock, bytes, stream, absent, is_chained,
        [&](const SlotValues& r) { out.push_back(span_between(stream, r.regs[0], r.regs[1])); }, from);
}

std::vector<engine::Span> scan_stream(const Program& prog, typed::ClockReading clock, const Pattern& pattern,
                                      std::string_view bytes, const Stitched& stream) {
    return scan_core(prog, clock, pattern, bytes, stream,
                     [&](const AbsentLiterals& absent, std::vector<std::pair<size_t, size_t>>& spans) {
                         leftmost_stitched(prog, clock, bytes, stream, absent, 0, stream.len(), spans);
                     });
}

std::vector<engine::Span> scan_parts(const Program& prog, typed::ClockReading clock, const Pattern& pattern,
                                     std::string_view bytes, const Parts& parts) {
    // This cursor serves the serial road and the final conversion to bytes. The parallel road is
    // given the parts themselves, so its workers do not share the cursor.
    return scan_core(prog, clock, pattern, bytes, PartsCursor{&parts},
                     [&](const AbsentLiterals& absent, std::vector<std::pair<size_t, size_t>>& spans) {
                         leftmost_across(prog, clock, bytes, parts, absent, 0, parts.len(), spans);
                     });
}

std::optional<std::vector<engine::Span>> scan_nfa_over(const Pattern& pattern, std::string_view bytes,
                                                       std::span<const token::Token> tokens) {
    auto prog = compile_unless(pattern, false);
    if (!prog || !prog->runnable()) return std::nullopt;
    const std::vector<size_t> sig = Stitched::significant_of(tokens);
    // The clock is read once for the whole scan, so typed clauses judge every token against the
    // same moment.
    return scan_stream(*prog, typed::read_clock(), pattern, bytes, Stitched{tokens, sig});
}

// `prog` must be compiled from `pattern`: the choice of path and the absent literals come from the
// pattern, the matching from the program.
std::vector<engine::Span> scan_nfa_over_compiled(const Program& prog, typed::ClockReading clock, const Pattern& pattern,
                                                 std::string_view bytes, std::span<const token::Token> tokens) {
    const std::vector<size_t> sig = Stitched::significant_of(tokens);
    return scan_stream(prog, clock, pattern, bytes, Stitched{tokens, sig});
}

std::optional<std::vector<engine::Span>> scan_nfa_over_serial_from(const Pattern& pattern, std::string_view bytes,
                                                                   std::span<const token::Token> tokens, size_t from) {
    std::optional<Program> prog;
    {
        auto phase = trace::Phase::begin("the resumed walk: compiling the program");
        prog = compile_unless(pattern, false);
    }
    if (!prog || !prog->runnable()) return std::nullopt;
    return scan_serial_from(*prog, typed::read_clock(), pattern, bytes, tokens, from);
}

std::vector<engine::Span> scan_serial_from(const Program& prog, typed::ClockReading clock, const Pattern& pattern,
                                           std::string_view bytes, std::span<const token::Token> tokens, size_t from) {
    // The stream is the whole lex, the walk starting inside it: anchors on the input's start and
    // looks back read the tokens before `from` as a scan of the whole input does.
    std::vector<size_t> sig;
    size_t from_sig = 0;
    {
        auto phase = trace::Phase::begin("the resumed walk: its significant indices");
        sig = Stitched::significant_of(tokens);
        // Turns a token index into a significant one, moving on to the next significant token when
        // `from` names a skipped one. With `sig` holding 0, 2, 3, 5, a `from` of 4 gives 3, the
        // place of token 5, and a `from` of 6 gives 4, the end of the stream.
        from_sig = static_cast<size_t>(std::lower_bound(sig.begin(), sig.end(), from) - sig.begin());
    }
    AbsentLiterals absent;
    {
        auto phase = trace::Phase::begin("the resumed walk: its absent guards");
        // Searches all of `bytes`, not only the part after `from`, because a guard may be met by
        // text before the starting point.
        absent = prefilter::absent_guard_literals(pattern, bytes);
    }
    std::vector<engine::Span> out;
    {
        auto phase = trace::Phase::begin("the resumed walk: the simulation");
        walk_serial(prog, clock, bytes, Stitched{tokens, sig}, absent, chained(pattern), out, from_sig);
    }
    return out;
}

namespace {

// The per-span step over any stream form: the attempt at each span's first token must reproduce
// the span; its registers are resolved into the match.
template <class Reader, class FirstAt>
void capture_leaf(const Program& prog, typed::ClockReading clock, std::string_view bytes, Reader& stream,
                  FirstAt&& first_at, std::span<const engine::Span> spans, const AbsentLiterals& absent, size_t first,
                  std::span<engine::Match> out) {
    // Local to the call, so stretches filled at the same time share no thread state, and reused
    // from span to span within one stretch.
    auto a = ThreadList::make(prog.insts.size(), prog.reads_registers, clock);
    auto b = ThreadList::make(prog.insts.size(), prog.reads_registers, clock);
    const size_t n = stream.len();
    // `out` is one stretch of the whole result and `first` its offset in `spans`: with `first` at
    // 32 and 16 slots, spans 32 to 47 are replayed.
    for (size_t k = 0; k < out.size(); ++k) {
        const engine::Span want = spans[first + k];
        const size_t anchor = first_at(want.start);
        std::optional<SlotValues> r;
        // With no significant token at or after the span's start, `r` stays empty and the check
        // below ends in `fatal`.
        if (anchor < n)
            r = find_leftmost_ending(prog, bytes, stream, anchor, absent, anchor + 1, a, b, nullptr, want.end);
        // The order matters: only an end known to be set and past the anchor can be stepped back
        // by one. With the anchor at 4 and an end of 7, token 6 is the last one taken, and its end
        // byte must be the span's.
        if (!r || r->regs[1] == UNSET || r->regs[1] <= anchor || stream.span(r->regs[1] - 1).second != want.end) {
            fatal(SPAN_REPRODUCED_MSG);
        }
        engine::Match& m = out[k];
        m.regs = resolve_captures(prog, r->regs.data(), r->count, stream);
        m.start = want.start;
        m.end = want.end;
        if (!prog.names->empty()) m.names = prog.names;
    }
}

// The capture pass over any stream form: `reader` serves the serial re-sweep, `leaf` fills a
// stretch of the output on the scheduler.
template <class Reader, class Leaf>
std::vector<engine::Match> captures_core(const Program& prog, typed::ClockReading clock, const Pattern& pattern,
                                         std::string_view bytes, Reader reader, std::span<const engine::Span> spans,
                                         Leaf&& leaf) {
    const AbsentLiterals absent = prefilter::absent_guard_literals(pattern, bytes);

    std::vector<engine::Match> out;
    if (pattern.mentions_reset_start()) {
        // \K moves a match's start away from where its attempt starts: re-run the sweep and keep
        // the matches that are the given spans.
        out.reserve(spans.size());
        sweep(prog, clock, bytes, reader, absent, chained(pattern), [&](const SlotValues& r) {
            // The callback cannot stop the sweep, so matches after the last wanted span are
            // ignored here.
            if (out.size() >= spans.size()) return;
            const engine::Span got = span_between(reader, r.regs[0], r.regs[1]);
            // out.size() doubles as the place in `spans`, so the spans must come in the sweep's
            // order, though some may be left out. If the sweep finds A, B, C, then the spans A, C
            // skip B and succeed, while C, A never reach A and fail the count below.
            if (!(got == spans[out.size()])) return;
            engine::Match m;
            m.regs = resolve_captures(prog, r.regs.data(), r.count, reader);
            m.start = got.start;
            m.end = got.end;
            if (!prog.names->empty()) m.names = prog.names;
            out.push_back(std::move(m));
        });
        if (out.size() != spans.size()) fatal(EVERY_SPAN_MSG);
        return out;
    }

    // Sized before the leaves start, so each writes into its own slice and nothing is reallocated
    // under them. Results keep the order of `spans` whichever leaf finishes first.
    out.resize(spans.size());
    for (size_t i = 0; i < spans.size(); ++i) {
        out[i].start = spans[i].start;
        out[i].end = spans[i].end;
    }
    // A leaf call sets up two thread lists before its first span, a cost that very short stretches
    // would pay over and over.
    const size_t min_leaf = threads::leaf_items(spans.size(), 16);
    vantrel::sched::par_iter::fill_indexed(
        vantrel::sched::plan::JobPlan::make(static_cast<uint32_t>(spans.size())), std::span<engine::Match>(out),
        min_leaf,
        [&](uint64_t first, std::span<engine::Match> slice) { leaf(prog, absent, static_cast<size_t>(first), slice); });
    return out;
}

}  // namespace

void captures_over_stream(const Program& prog, typed::ClockReading clock, std::string_view bytes,
                          const Stitched& stream, std::span<const engine::Span> spans, const AbsentLiterals& absent,
                          size_t first, std::span<engine::Match> out) {
    Stitched reader = stream;
    capture_leaf(
        prog, clock, bytes, reader,
        [&](uint32_t offset) {
            // A binary search, which needs the significant tokens in ascending order of start. For
            // starts 0, 4, 9, offset 4 gives index 1, offset 5 gives 2, and offset 10 gives 3,
            // which capture_leaf sees as past the end.
            const auto it = std::partition_point(stream.significant.begin(), stream.significant.end(),
                                                 [&](size_t t) { return stream.tokens[t].start < offset; });
            return static_cast<size_t>(it - stream.significant.begin());
        },
        spans, absent, first, out);
}

void captures_over_stream(const Program& prog, typed::ClockReading clock, std::string_view bytes, const Parts& parts,
                          std::span<const engine::Span> spans, const AbsentLiterals& absent, size_t first,
                          std::span<engine::Match> out) {
    PartsCursor reader{&parts};
    // The index found for an offset must count significant tokens across all the parts, since
    // `reader` is addressed by that same numbering.
    capture_leaf(
        prog, clock, bytes, reader, [&](uint32_t offset) { return first_at_or_after_over_parts(parts, offset); }, spans,
        absent, first, out);
}

std::optional<std::vector<engine::Match>> captures_over(const Pattern& pattern, std::string_view bytes,
                                                        std::span<const token::Token> tokens,
                                                        std::span<const engine::Span> spans) {
    auto compiled = compile_unless(pattern, false);
    // A refused pattern gives none even for an empty list of spans, which keeps it apart from an
    // empty list of matches.
    if (!compiled || !compiled->runnable()) return std::nullopt;
    return captures_over_compiled(*compiled, typed::read_clock(), pattern, bytes, tokens, spans);
}

// `clock` should be the reading the scan of these spans used: a typed clause judged at another
// moment may end the attempt elsewhere, which capture_leaf treats as fatal.
std::vector<engine::Match> captures_over_compiled(const Program& program, typed::ClockReading clock,
                                                  const Pattern& pattern, std::string_view bytes,
                                                  std::span<const token::Token> tokens,
                                                  std::span<const engine::Span> spans) {
    const std::vector<size_t> sig = Stitched::significant_of(tokens);
    const Stitched stream{tokens, sig};
    return captures_core(
        program, clock, pattern, bytes, stream, spans,
        [&](const Program& prog, const AbsentLiterals& absent, size_t first, std::span<engine::Match> slice) {
            captures_over_stream(prog, clock, bytes, stream, spans, absent, first, slice);
        });
}

std::optional<std::vector<engine::Match>> captures_over_parts(const Pattern& pattern, std::string_view bytes,
                                                              const Parts& parts, std::span<const engine::Span> spans) {
    auto compiled = compile_unless(pattern, false);
    if (!compiled || !compiled->runnable()) return std::nullopt;
    return captures_over_parts(*compiled, typed::read_clock(), pattern, bytes, parts, spans);
}

std::vector<engine::Match> captures_over_parts(const Program& program, typed::ClockReading clock,
                                               const Pattern& pattern, std::string_view bytes, const Parts& parts,
                                               std::span<const engine::Span> spans) {
    // The cursor passed here is used only by the \K re-sweep; each leaf call builds its own over
    // the same parts.
    return captures_core(
        program, clock, pattern, bytes, PartsCursor{&parts}, spans,
        [&](const Program& prog, const AbsentLiterals& absent, size_t first, std::span<engine::Match> slice) {
            captures_over_stream(prog, clock, bytes, parts, spans, absent, first, slice);
        });
}

}  // namespace vesk::nfa
