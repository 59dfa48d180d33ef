// The single-pass scan cut into steps: each call of next_span returns the next match span, the
// same spans in the same order as the serial sweep, so that a caller who needs only the first
// match, or the matches one by one, stops paying when it stops asking. Over an owned parallel lex
// the walk answers from batches found across the cores once it has returned a first span.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "nfa/nfa_program.h"
#include "nfa/nfa_sim.h"
#include "engine/result.h"
#include "nfa/sig_parts.h"
#include "nfa/sig_stream.h"
#include "lang/ast.h"

namespace vesk::nfa {

inline constexpr size_t WALK_FIRST_BATCH = 8192;

template <class Stream>
struct SerialWalk {
    std::optional<Program> owned;  // the walk's own program, when it compiled one
    const Program* borrowed = nullptr;  // else the caller's, which outlives the walk
    Stream stream;  // an owned parallel lex, or a view of the caller's lex
    ThreadList a;  // each holds the clock of the call the walk answers
    ThreadList b;
    std::vector<std::pair<size_t, size_t>> queue;  // spans of the last batch not yet returned
    size_t queue_read = 0;
    AbsentLiterals guards;
    size_t position = 0;  // where the next serial search starts, or the next batch's first anchor
    size_t batch = WALK_FIRST_BATCH;
    size_t returned = 0;
    bool chained = false;
    bool eligible = false;  // batches allowed: not chained, no \K, a fixed bound of 1..64 tokens

    // Lexes the input (in parallel parts when it is large); none when the compiler refuses the
    // pattern or its program needs more than eight slots. Held through a pointer: it is large.
    // Compile-then-walk helpers at the clock's current reading.
    static std::unique_ptr<SerialWalk> over(const ast::Pattern& pattern,
                                            std::string_view bytes) requires std::same_as<Stream, OwnedStream>;
    static std::unique_ptr<SerialWalk> over(
        const ast::Pattern& pattern, std::string_view bytes,
        const parallel_lex::Cutting& cutting) requires std::same_as<Stream, OwnedStream>;
    // The same with the pattern's runnable program compiled already, borrowed: it must outlive
    // the walk (a call's program does; a copy per call is an allocation on the short-input road).
    static std::unique_ptr<SerialWalk> over_program(const ast::Pattern& pattern, const Program& program,
                                                    typed::ClockReading clock,
                                                    std::string_view bytes) requires std::same_as<Stream, OwnedStream>;
    // Over the caller's lex, which must outlive the walk; always serial.
    static std::optional<SerialWalk> over_stream(const ast::Pattern& pattern, std::string_view bytes,
                                                 const Stitched& stream) requires std::same_as<Stream, Stitched>;
    // The same with the pattern's runnable program compiled already, borrowed as above.
    static SerialWalk over_stream_program(const ast::Pattern& pattern, const Program& program,
                                          typed::ClockReading clock, std::string_view bytes,
                                          const Stitched& stream) requires std::same_as<Stream, Stitched>;

    const Program& program() const { return borrowed ? *borrowed : *owned; }

    // The next span, or none once the walk is exhausted (and on every later call). `bytes` is the
    // input the walk was made over.
    std::optional<engine::Span> next_span(std::string_view bytes);
};

extern template struct SerialWalk<OwnedStream>;
extern template struct SerialWalk<Stitched>;

}  // namespace vesk::nfa
