// Single-pass scans: every leftmost, non-overlapping, non-empty match span of a pattern over one
// lexed input, and the capture pass that turns a scan's spans into matches with registers.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "nfa/nfa_program.h"
#include "nfa/nfa_sim.h"
#include "engine/result.h"
#include "nfa/sig_parts.h"
#include "nfa/sig_stream.h"
#include "lang/ast.h"
#include "token/token.h"

namespace vesk::nfa {

// Whether the pattern's leading element (through Binds and first items of sequences) is \G:
// then every match must start where the previous one ended, the first at the stream's start.
bool chained(const ast::Pattern& pattern);

// The most significant tokens a match can take over this input, for the parallel decision;
// none when unbounded (or when an open repetition's runs make it exceed 64).
std::optional<size_t> match_bound(const ast::Pattern& pattern, const Stitched& stream);

// Whether an input takes the parallel path: not chained, at least 8,192 significant
// tokens, no \K, and a bound between 1 and 64 tokens.
// While one lives on a thread, the scans it runs take the serial sweep where they would make an
// attempt at every anchor across the cores: a caller that scans many pieces one after another
// (a stream) pays the attempts' CPU on each piece, which the sweep does not.
struct PreferSerialSweep {
    PreferSerialSweep();
    ~PreferSerialSweep();
    PreferSerialSweep(const PreferSerialSweep&) = delete;
    PreferSerialSweep& operator=(const PreferSerialSweep&) = delete;
    bool was;
};

bool takes_parallel_path(const ast::Pattern& pattern, const Stitched& stream, bool chained,
                         std::optional<size_t> bound);

// Compiles and scans a token array at the clock's current reading; none when the pattern is refused
// or needs more than eight slots (the caller then runs the set engine). A compile-then-call helper:
// a call over a pattern compiled once runs its program with `scan_stream`.
std::optional<std::vector<engine::Span>> scan_nfa_over(const ast::Pattern& pattern, std::string_view bytes,
                                                       std::span<const token::Token> tokens);

// Scans with a program compiled earlier (at most eight slots); its typed clauses read `clock`,
// the reading of the call.
std::vector<engine::Span> scan_nfa_over_compiled(const Program& program, typed::ClockReading clock,
                                                 const ast::Pattern& pattern, std::string_view bytes,
                                                 std::span<const token::Token> tokens);

// The serial sweep over the significant tokens from token index `from` on; none when the pattern
// is refused. A compile-then-call helper: a pattern compiled once runs `scan_serial_from`.
std::optional<std::vector<engine::Span>> scan_nfa_over_serial_from(const ast::Pattern& pattern, std::string_view bytes,
                                                                   std::span<const token::Token> tokens, size_t from);
// The same with the runnable program compiled from this pattern earlier, at the call's `clock`.
std::vector<engine::Span> scan_serial_from(const Program& program, typed::ClockReading clock,
                                           const ast::Pattern& pattern, std::string_view bytes,
                                           std::span<const token::Token> tokens, size_t from);

// The shared core: the choice of path, then the sweep. Every attempt reads the call's `clock`.
std::vector<engine::Span> scan_stream(const Program& program, typed::ClockReading clock, const ast::Pattern& pattern,
                                      std::string_view bytes, const Stitched& stream);

// The same choice and paths over the parts of a parallel lex (the whole-input scan of a large
// input).
std::vector<engine::Span> scan_parts(const Program& program, typed::ClockReading clock, const ast::Pattern& pattern,
                                     std::string_view bytes, const Parts& parts);

// Appends every span of the serial sweep from significant index `from`.
void walk_serial(const Program& program, typed::ClockReading clock, std::string_view bytes, const Stitched& stream,
                 const AbsentLiterals& absent, bool chained, std::vector<engine::Span>& out, size_t from = 0);

inline constexpr const char* SPAN_REPRODUCED_MSG =
    "a span a scan of this pattern returned is reproduced by the attempt at its start";
inline constexpr const char* EVERY_SPAN_MSG = "every span is a match of this pattern over this input";

// One match per span (spans a single-pass scan of this pattern over these bytes returned), with
// its registers resolved; none when the pattern is refused or needs more than eight slots. A
// compile-then-call helper: a call over a pattern compiled once runs `captures_over_compiled`.
std::optional<std::vector<engine::Match>> captures_over(const ast::Pattern& pattern, std::string_view bytes,
                                                        std::span<const token::Token> tokens,
                                                        std::span<const engine::Span> spans);
// The same with the runnable program compiled from this pattern earlier, at the call's `clock`.
std::vector<engine::Match> captures_over_compiled(const Program& program, typed::ClockReading clock,
                                                  const ast::Pattern& pattern, std::string_view bytes,
                                                  std::span<const token::Token> tokens,
                                                  std::span<const engine::Span> spans);

// The same over the significant parts of a parallel lex of the input.
std::optional<std::vector<engine::Match>> captures_over_parts(const ast::Pattern& pattern, std::string_view bytes,
                                                              const Parts& parts, std::span<const engine::Span> spans);
// The same with the runnable program the scan of these spans ran (compiled from this pattern).
std::vector<engine::Match> captures_over_parts(const Program& program, typed::ClockReading clock,
                                               const ast::Pattern& pattern, std::string_view bytes, const Parts& parts,
                                               std::span<const engine::Span> spans);

// The per-span step: fills out[i] for spans[first + i]. Over parts every call reads through its
// own cursor.
void captures_over_stream(const Program& program, typed::ClockReading clock, std::string_view bytes,
                          const Stitched& stream, std::span<const engine::Span> spans, const AbsentLiterals& absent,
                          size_t first, std::span<engine::Match> out);
void captures_over_stream(const Program& program, typed::ClockReading clock, std::string_view bytes, const Parts& parts,
                          std::span<const engine::Span> spans, const AbsentLiterals& absent, size_t first,
                          std::span<engine::Match> out);

}  // namespace vesk::nfa
