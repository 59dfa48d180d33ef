// The lexer: entry points, token sinks, and the small byte readers of the lexing loop.
//
// One loop (lex_counted) turns any byte string into tokens that tile it without gaps, pairing
// brackets as it goes. It writes to one of three sinks: a token list (every token, with partners),
// a Significant part (kind codes and spans, whitespace dropped) or a PairedSignificant part (the
// same plus partner indices). All three run exactly the same rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "token/blob_runs.h"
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
struct LooseBrackets {
    std::vector<size_t> opens;
    std::vector<size_t> closes;
};

using TokenList = std::vector<token::Token>;
using BlobRuns = std::span<const spectral::Span>;

// A token shape's id and the absolute end of the token it matches.
using ShapeHit = std::pair<uint8_t, size_t>;

// The user shapes the loop tries at each token start, seen through the two things it asks: whether
// there are any, and the longest token the shapes of one phase (tried `after` the built-in rules,
// or before them) match at an offset. A shape set converts to one; the default view has none.
struct ShapeView {
    const void* context = nullptr;
    bool any = false;
    std::optional<ShapeHit> (*longest_at)(const void* context, std::string_view input, size_t offset,
                                          bool after) = nullptr;
};

// A Significant part that a reader looks at while the loop fills it, and that stops the loop once
// the reader has seen enough: a first match settles after a handful of tokens, and the rest of
// the input need not be lexed for it. The tokens it holds are always the first tokens of the
// whole lex, as the loop runs the same rules up to the stop. `look` is called each time the count
// reaches `next_look` and returns the count at which to call it again, or 0 to stop the loop.
struct StoppingSignificant {
    Significant sig;
    // The input's blob runs up to `runs_to` (a whitespace byte or the input's end), found a stretch
    // at a time as the loop gets there, so that a stopped lex reads no more of the input than it
    // lexed. Filled by the loop.
    std::vector<spectral::Span> runs;
    size_t runs_to = 0;
    size_t next_look = 0;
    size_t (*look)(void* context, const Significant& sig) = nullptr;
    void* context = nullptr;
    bool stopped = false;
};

// Every token's span (whitespace included) handed to a reader as the loop makes it, in text order;
// nothing is kept, so a reader that needs only where tokens lie holds no token list. Brackets
// are not paired (no partners are kept to pair).
struct SpanReader {
    void (*take)(void* context, size_t start, size_t end) = nullptr;
    void* context = nullptr;
    size_t taken = 0;
};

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

void emit(StoppingSignificant& sink, token::TokenKind kind, size_t start, size_t end);
inline size_t count(const StoppingSignificant& sink) { return sink.sig.codes.size(); }
inline void pair(StoppingSignificant&, size_t, size_t) {}

void emit(SpanReader& sink, token::TokenKind kind, size_t start, size_t end);
inline size_t count(const SpanReader& sink) { return sink.taken; }
inline void pair(SpanReader&, size_t, size_t) {}

// --- Entry points ------------------------------------------------------------------------------

// Blob runs of a whole text with the shared parameters (none below 48 bytes).
std::vector<spectral::Span> blob_runs_of(std::string_view input);

// Every token of the input, whitespace included, with bracket partners.
TokenList lex(std::string_view input);
TokenList lex_with_capacity(std::string_view input, size_t capacity_hint);
// Under user token shapes, which apply inside the loop. A shape set's pattern kinds are fused
// afterwards, above the lexer (`shaping::lex_under`).
TokenList lex_with_shapes(std::string_view input, BlobRuns runs, const ShapeView& shapes, size_t capacity_hint);

// The loop into a caller's sink and loose brackets, counting tokens and time while a trace records.
void lex_inner(std::string_view input, BlobRuns runs, const ShapeView& shapes, TokenList& sink,
               LooseBrackets& loose);
void lex_inner(std::string_view input, BlobRuns runs, const ShapeView& shapes, Significant& sink,
               LooseBrackets& loose);
void lex_inner(std::string_view input, BlobRuns runs, const ShapeView& shapes,
               PairedSignificant& sink, LooseBrackets& loose);

// The spans of the tokens lex(input) makes, handed to `reader` one by one.
void lex_spans(std::string_view input, SpanReader& reader);

// One piece of a large input into a significant part whose `base` the caller has set. No shapes.
void lex_chunk_significant_into(std::string_view piece, BlobRuns runs, Significant& part);
// The whole input into `sink.sig` (whose `base` the caller has set) until its reader stops the
// loop; true unless the reader stopped it. No shapes; the blob runs are found as the loop goes.
bool lex_significant_until(std::string_view input, StoppingSignificant& sink);
void lex_chunk_paired_into(std::string_view piece, BlobRuns runs, PairedSignificant& part, LooseBrackets& loose);

// --- The loop and its readers ------------------------------------------------------------------

// The lexing loop. `loose` must be empty. Instantiated for every sink above.
template <class Sink>
void lex_counted(std::string_view input, BlobRuns runs, const ShapeView& shapes, Sink& sink,
                 LooseBrackets& loose);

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
