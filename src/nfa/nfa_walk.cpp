// The resumable serial walk and its batches.
#include "nfa/nfa_walk.h"

#include <limits>

#include "accel/prefilter.h"
#include "lang/nfa_analysis.h"
#include "nfa/nfa_anchor.h"
#include "nfa/nfa_scan.h"

namespace vesk::nfa {

namespace {

// Longest match, in tokens, that batches accept: a pattern bounded at 64 may use them, while one
// bounded at 65 or with no bound is walked serially.
constexpr size_t BATCH_MAX_BOUND = 64;

// Needs either a non-null `borrowed` or an `owned` that holds a program, since it dereferences one
// of them. It returns a value on every path, so the callers dereference the result without a test.
template <class Stream>
std::optional<SerialWalk<Stream>> make_walk(const ast::Pattern& pattern, typed::ClockReading clock,
                                            std::string_view bytes, Stream&& stream, std::optional<Program>&& owned,
                                            const Program* borrowed = nullptr) {
    // May point into `owned`, so every use of it must come before `owned` is moved into the walk
    // below. The walk keeps no such pointer: program() picks the source anew on each call, which
    // lets the walk itself be moved.
    const Program* program = borrowed ? borrowed : &*owned;
    const AbsentLiterals guards = prefilter::absent_guard_literals(pattern, bytes);
    const bool is_chained = chained(pattern);
    const auto bound = bounded_max_len(pattern);
    const bool eligible =
        !is_chained && !pattern.mentions_reset_start() && bound && *bound >= 1 && *bound <= BATCH_MAX_BOUND;
    auto a = ThreadList::make(program->insts.size(), program->reads_registers, clock);
    auto b = ThreadList::make(program->insts.size(), program->reads_registers, clock);
    // The values are matched to the fields by position, so their order must follow the struct's
    // declaration. The two flags at the end are both bool and would swap without a compile error.
    return SerialWalk<Stream>{borrowed ? std::nullopt : std::move(owned),
                              borrowed,
                              std::forward<Stream>(stream),
                              std::move(a),
                              std::move(b),
                              {},
                              0,
                              guards,
                              0,
                              WALK_FIRST_BATCH,
                              0,
                              is_chained,
                              eligible};
}

std::optional<Program> runnable_program(const ast::Pattern& pattern) {
    auto program = compile_unless(pattern, false);
    if (!program || !program->runnable()) return std::nullopt;
    return program;
}

}  // namespace

template <class Stream>
std::unique_ptr<SerialWalk<Stream>> SerialWalk<Stream>::over(
    const ast::Pattern& pattern, std::string_view bytes) requires std::same_as<Stream, OwnedStream> {
    return over(pattern, bytes, parallel_lex::Cutting::of_process());
}

template <class Stream>
std::unique_ptr<SerialWalk<Stream>> SerialWalk<Stream>::over(
    const ast::Pattern& pattern, std::string_view bytes,
    const parallel_lex::Cutting& cutting) requires std::same_as<Stream, OwnedStream> {
    // Compiled before the lex is made, so a refused pattern costs no lexing.
    auto program = runnable_program(pattern);
    if (!program) return nullptr;
    auto walk = make_walk(pattern, typed::read_clock(), bytes, OwnedStream::over(bytes, cutting), std::move(program));
    return std::make_unique<SerialWalk>(std::move(*walk));
}

template <class Stream>
std::unique_ptr<SerialWalk<Stream>> SerialWalk<Stream>::over_program(
    const ast::Pattern& pattern, const Program& program, typed::ClockReading clock,
    std::string_view bytes) requires std::same_as<Stream, OwnedStream> {
    auto walk = make_walk(pattern, clock, bytes, OwnedStream::over(bytes, parallel_lex::Cutting::of_process()),
                          std::optional<Program>(), &program);
    return std::make_unique<SerialWalk>(std::move(*walk));
}

template <class Stream>
std::optional<SerialWalk<Stream>> SerialWalk<Stream>::over_stream(
    const ast::Pattern& pattern, std::string_view bytes,
    const Stitched& stream) requires std::same_as<Stream, Stitched> {
    auto program = runnable_program(pattern);
    if (!program) return std::nullopt;
    return make_walk(pattern, typed::read_clock(), bytes, Stitched(stream), std::move(program));
}

template <class Stream>
SerialWalk<Stream> SerialWalk<Stream>::over_stream_program(
    const ast::Pattern& pattern, const Program& program, typed::ClockReading clock, std::string_view bytes,
    const Stitched& stream) requires std::same_as<Stream, Stitched> {
    return std::move(*make_walk(pattern, clock, bytes, Stitched(stream), std::optional<Program>(), &program));
}

// Spans come from three sources in turn: the queue of the last batch, a new batch, then the serial
// sweep. All of them advance the same `position`.
template <class Stream>
std::optional<engine::Span> SerialWalk<Stream>::next_span(std::string_view bytes) {
    const size_t n = stream.len();
    auto give = [&](size_t s, size_t e) {
        ++returned;
        return std::optional<engine::Span>(span_between(stream, s, e));
    };
    if constexpr (std::same_as<Stream, OwnedStream>) {
        // The first span always comes from a serial search, so a caller that asks once never
        // pays for a batch.
        while (returned > 0) {
            // The queue is drained before `position` is looked at, so leaving this loop for the
            // serial sweep never drops a span already found.
            if (queue_read < queue.size()) {
                const auto [s, e] = queue[queue_read++];
                return give(s, e);
            }
            // With fewer than 8192 tokens left, the serial sweep below finishes from `position`.
            if (!eligible || position >= n || n - position < WALK_FIRST_BATCH) break;
            // A batch of 16384 with 10000 tokens left covers 10000 anchors. If it finds nothing,
            // the loop goes round to the next batch.
            const size_t count = std::min(n - position, batch);
            queue.clear();
            queue_read = 0;
            position =
                leftmost_across(program(), a.clock, bytes, stream.view(), guards, position, position + count, queue);
            // Doubling stops at the maximum, because a wrap to 0 would give batches without
            // anchors.
            batch = batch > std::numeric_limits<size_t>::max() / 2 ? std::numeric_limits<size_t>::max() : batch * 2;
        }
    }
    // Position n is still searched, so exhaustion is marked by n + 1, which keeps later calls out
    // of both loops.
    while (position <= n) {
        const auto found = sweep_find(program(), bytes, stream, position, guards, chained, a, b);
        if (!found) {
            // Nothing further, or a chain broken at its first gap.
            position = n + 1;
            return std::nullopt;
        }
        const size_t s = found->match.regs[0];
        const size_t e = found->match.regs[1];
        // Set before the emptiness test, so a match with s == e is skipped and the search resumes
        // after it.
        position = found->next;
        if (s < e) return give(s, e);
    }
    return std::nullopt;
}

// The header declares these two instantiations extern, so another stream type needs a line in both
// places.
template struct SerialWalk<OwnedStream>;
template struct SerialWalk<Stitched>;

}  // namespace vesk::nfa
