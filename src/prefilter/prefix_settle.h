// The first match read from a prefix of the input, for callers that stop at it: a prefix cut at a
// safe line start is lexed and scanned, and its first match is taken only when more input cannot
// change it, that is when it ends before the last k significant tokens of the prefix (k: the
// longest match plus the widest forward look of the pattern's assertions).
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "accel/byte_reader.h"
#include "accel/line_cuts.h"
#include "nfa/nfa_program.h"
#include "engine/result.h"
#include "lang/ast.h"

namespace vesk::prefilter {

// Whether a prefix can settle the pattern's matches at all: its matches are bounded and it reads
// neither a resumed chain, a moved start, the input's ends nor the whole input.
bool prefix_can_settle(const ast::Pattern& pattern);

// The tokens at the end of a prefix within which a match is not yet settled; none when unbounded.
std::optional<size_t> settle_reach(const ast::Pattern& pattern);

// The first prefix tried, in bytes; each next one is twice the last.
inline constexpr size_t FIRST_PREFIX_BYTES = 512;

// The first match when a prefix settles it (declined: none). `program` is the pattern's runnable
// single-pass program, run at the call's `clock`. Prefixes from 512 bytes, doubling up to 64 KiB, are tried; the caller scans the whole input
// when both decline.
struct FirstFromPrefix {
    bool declined = true;
    std::optional<engine::Span> span;
};
FirstFromPrefix settle_first_from_a_prefix(const ast::Pattern& pattern, const nfa::Program& program,
                                           typed::ClockReading clock, std::string_view input);

// Whether the pattern reads nothing a prefix from the input's start reads otherwise than the
// whole input: of the anchors only line anchors and the input's start, no guard, field, blob run,
// assertion or context reading, and no resumed chain.
bool reads_a_prefix_as_the_whole(const ast::Pattern& pattern);

// The first match of a pattern whose only anchors are the input's start and line anchors, read
// from a growing prefix as `settle_first_from_a_prefix` reads it: a prefix starts where the input
// does and its tokens carry the input's offsets, so those anchors read it as they read the whole
// input. A pattern that can match only from the input's first token is settled with no match once
// a prefix holds more tokens than that one attempt reads. Declined for any other pattern, an
// unbounded one, or when no prefix up to 64 KiB settles it.
FirstFromPrefix first_of_a_line_anchored_prefix(const ast::Pattern& pattern, const nfa::Program& program,
                                                typed::ClockReading clock, std::string_view input);

// The first match of the first prefix (the same growing prefixes) that holds a match more input
// cannot take back; none says only that no prefix told.
std::optional<engine::Span> a_prefix_holds_a_match(const ast::Pattern& pattern, const nfa::Program& runnable,
                                                   typed::ClockReading clock, std::string_view input);

// Whether the match test's own prefix answers for an input whose first match is `first`: over an
// input longer than 64 KiB, the prefix up to the first safe line start from 64 KiB on settles its
// first match when that ends before the last k significant tokens of the prefix (k: the longest
// match, or 1 when unbounded, plus the widest forward look). Any other input is the walk's. A
// faster way that found the first match tells the rung it answers under with this.
bool the_match_tests_prefix_settles(const ast::Pattern& pattern, const nfa::Program& runnable,
                                    typed::ClockReading clock, std::string_view input, engine::Span first);

// The matches of the first `prefix` bytes (cut where the caller says) that more input cannot
// change, and whether the prefix was the whole input; none when the pattern is refused.
struct SettledPrefix {
    std::vector<engine::Span> spans;
    bool whole = false;
};
// `runnable` is the pattern's single-pass program compiled once (null when the engine refuses it:
// then none), run at the call's `clock`.
std::optional<SettledPrefix> settled_prefix_matches(const ast::Pattern& pattern, const nfa::Program* runnable,
                                                    typed::ClockReading clock, std::string_view input, size_t prefix);
// Compile, then call: the same for a tree used once (tests).
std::optional<SettledPrefix> settled_prefix_matches(const ast::Pattern& pattern, std::string_view input, size_t prefix);

// A window around one known match [s, e), cut at safe line starts, whose tokens are the whole
// lex's and which holds 2n significant tokens on each side of the match (or reaches the input's
// end on that side), n being the pattern's longest match in tokens: an attempt from s cannot read
// past it. The cuts test strings with `quoted` when given, else with the strings `reader` has
// found (scanning them lazily up to the window). None when no such window lies within reach, or
// the reader cannot tell strings from bytes.
struct SettledWindow {
    lexer::TokenList tokens;  // offsets into the whole input
    size_t start = 0;
    size_t end = 0;
};
std::optional<SettledWindow> settle_window(std::string_view input, const Quoted* quoted, ByteReader* reader, size_t s,
                                           size_t e, size_t n);

// Whether a settled window around a match shows an attempt from its start all the attempt reads:
// the pattern's matches are bounded, a prefix can settle them, they read nothing past their lines
// and the program holds no guard.
bool settled_windows_read(const ast::Pattern& pattern, const nfa::Program& program);

// The registers of known matches (spans a scan of `pattern` returned over the same input), each
// read from a settled window around its own span instead of a lex of the whole input. `program`
// is the call's runnable single-pass program, run at the call's `clock`. None when the pattern's matches are unbounded or
// read beyond their lines, a window cannot be settled, several windows would lex more than a
// quarter of the input, or a window's match is not the span: the caller then captures another way.
std::optional<std::vector<engine::Match>> captures_by_settled_windows(const ast::Pattern& pattern,
                                                                      const nfa::Program& program,
                                                                      typed::ClockReading clock, std::string_view input,
                                                                      std::span<const engine::Span> spans);

}  // namespace vesk::prefilter
