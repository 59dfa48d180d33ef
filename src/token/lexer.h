// The lexer: entry points, token sinks, and the small byte readers of the lexing loop.
//
// One loop (lex_counted) turns any byte string into tokens that tile it without gaps, pairing
// brackets as it goes. It writes to one of three sinks: a token list (every token, with partners),
// a Significant part (kind codes and spans, whitespace dropped) or a PairedSignificant part (the
// same plus partner indices). All three run exactly the same rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "token/blob_runs.h"
#include "shapes/custom.h"
#include "token/byte_simd.h"
#include "token/token.h"

namespace vesk::lexer {

// Partner index meaning "none" in PairedSignificant::mates.
inline constexpr uint32_t NO_MATE = 0xFFFFFFFFu;

// The tokens of a lex minus whitespace, as parallel columns. Spans are already shifted by `base`,
// the part's first byte within the whole input.
struct Significant {
    std::vector<uint32_t> codes;
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    size_t base = 0;
};

// A Significant part plus each token's partner index within the part (NO_MATE when none);
// codes, spans and mates always have equal lengths.
struct PairedSignificant {
    Significant sig;
    std::vector<uint32_t> mates;
};

// What a lexed piece leaves open for a join across pieces: sink indices of open brackets that
// found no partner (in order; the loop uses it as its stack, so it must start empty) and of
// closing brackets that met no open bracket at all.
struct Seams {
    std::vector<size_t> opens;
    std::vector<size_t> closes;
};

// A span that a pattern kind matched, to be fused into one Custom(id) token.
struct KindSpan {
    uint32_t start;
    uint32_t end;
    uint8_t id;
};

using TokenList = std::vector<token::Token>;
using BlobRuns = std::span<const spectral::Span>;

// --- Sinks -------------------------------------------------------------------------------------
// emit records a token (or drops it: significant sinks drop Whitespace); count is the number of
// tokens held; pair records two brackets (by sink index) as partners.

void emit(TokenList& sink, token::TokenKind kind, size_t start, size_t end);
inline size_t count(const TokenList& sink) { return sink.size(); }
void pair(TokenList& sink, size_t open, size_t close);

void emit(Significant& sink, token::TokenKind kind, size_t start, size_t end);
inline size_t count(const Significant& sink) { return sink.codes.size(); }
inline void pair(Significant&, size_t, size_t) {}

void emit(PairedSignificant& sink, token::TokenKind kind, size_t start, size_t end);
inline size_t count(const PairedSignificant& sink) { return sink.sig.codes.size(); }
void pair(PairedSignificant& sink, size_t open, size_t close);

// --- Entry points ------------------------------------------------------------------------------

// Blob runs of a whole text with the shared parameters (none below 48 bytes).
std::vector<spectral::Span> blob_runs_of(std::string_view input);

// Every token of the input, whitespace included, with bracket partners.
TokenList lex(std::string_view input);
TokenList lex_with_capacity(std::string_view input, size_t capacity_hint);
// Under a shape set: token shapes apply inside the loop, pattern kinds are fused afterwards.
TokenList lex_with_shapes(std::string_view input, BlobRuns runs, const custom::ShapeSet& shapes,
                          size_t capacity_hint);

// The loop into a caller's sink and seams, counting tokens and time while a trace records.
void lex_inner(std::string_view input, BlobRuns runs, const custom::ShapeSet& shapes, TokenList& sink,
               Seams& seams);
void lex_inner(std::string_view input, BlobRuns runs, const custom::ShapeSet& shapes, Significant& sink,
               Seams& seams);
void lex_inner(std::string_view input, BlobRuns runs, const custom::ShapeSet& shapes,
               PairedSignificant& sink, Seams& seams);

// One piece of a large input into a significant part whose `base` the caller has set. No shapes.
void lex_chunk_significant_into(std::string_view piece, BlobRuns runs, Significant& part);
void lex_chunk_paired_into(std::string_view piece, BlobRuns runs, PairedSignificant& part, Seams& seams);

// Replaces the tokens each span covers by one Custom(id) token and pairs the brackets again.
// Spans are ascending, non-overlapping, and each covers whole tokens.
void fuse_spans(TokenList& tokens, std::span<const KindSpan> spans);

// Fuses the shape set's pattern kinds into the token list.
void fuse_pattern_kinds(TokenList& tokens, std::string_view input, const custom::ShapeSet& shapes);

// Scans a pattern over the current token list: ascending, non-overlapping byte spans of its
// leftmost matches (the single-pass engine, or the set engine where that declines).
using KindScan = std::function<std::vector<std::pair<uint32_t, uint32_t>>(const ast::Pattern&, std::string_view,
                                                                          const TokenList&)>;
// The fusing steps with the scan and the built-in library's pattern-kind ids given: the library's
// kinds are scanned as one combined pattern and each span goes to the first kind whose unit list
// holds its unit text; then each own kind is scanned in order over the list fused so far.
void fuse_pattern_kinds_with(TokenList& tokens, std::string_view input, const custom::ShapeSet& shapes,
                             std::span<const uint8_t> library_kind_ids, const KindScan& scan);
// The one pattern the library's kinds are scanned as (patterns in the group's order).
ast::Pattern combined_library_pattern(const std::vector<const custom::PatternKind*>& kinds);

// The unit text of a pattern-kind span: what follows its leading number and at most one
// separator (space, U+2009, U+202F or U+00A0). None when the span does not begin with a digit.
std::optional<std::string_view> unit_text(std::string_view span_bytes);

// --- The loop and its readers ------------------------------------------------------------------

// The lexing loop. `seams` must be empty. Instantiated for the three sinks.
template <class Sink>
void lex_counted(std::string_view input, BlobRuns runs, const custom::ShapeSet& shapes, Sink& sink,
                 Seams& seams);

// Whether the loop tries the typed-token chain at a typed start `s` with run ends `w` and `d`.
bool tries_typed_chain(std::string_view input, size_t s, size_t w, size_t d);

struct Utf8Char {
    char32_t ch;  // U+FFFD for an invalid or truncated sequence
    size_t len;   // 1..4; 1 for an invalid sequence
};
// The character at `offset` (below the length): overlong forms, surrogates and values above
// U+10FFFF are invalid, as is a sequence running past the input.
Utf8Char utf8_char_at(std::string_view bytes, size_t offset);

// W: end of the word-byte run from S; D: end of the digit run from S (S <= D <= W).
struct RunFacts {
    size_t w;
    size_t d;
    static RunFacts at(std::string_view bytes, size_t s);
};

// End of the number at `s`: digits with at most one "." fraction.
size_t scan_number(std::string_view bytes, size_t s);

// End (one past the closing apostrophe) of a single-quoted string opening at `s`, if any.
std::optional<size_t> single_quoted_end(std::string_view bytes, size_t s);

using QuoteLineCursor = byte_simd::PairPositions<'"', '\n'>;
// End (one past the closing quote) of a double-quoted string opening at `s`, if any, walking the
// caller's cursor over double quotes and line feeds of the same bytes forward.
std::optional<size_t> double_quoted_end_at(std::string_view bytes, size_t s, QuoteLineCursor& cursor);

}  // namespace vesk::lexer
