// Parallel lexing: a large input is cut into pieces at places where no token, quoted string or
// blob run can straddle, the pieces are lexed at once on the scheduler, and their tokens are
// joined (a token array with bracket partners) or kept as separate significant parts that the
// single-pass streams address as one sequence. Every result equals one serial lex of the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "token/blob_runs.h"
#include "token/lexer.h"
#include "token/token.h"

namespace vesk::parallel_lex {

// ---- When and where to cut ----------------------------------------------------------------------

inline constexpr size_t DEFAULT_THRESHOLD = 65536;
inline constexpr const char* THRESHOLD_VAR = "VESK_PARALLEL_LEX_THRESHOLD";

// Inputs of at least this many bytes are lexed in pieces. Read from VESK_PARALLEL_LEX_THRESHOLD
// on first use and kept for the life of the process; a value that is not a byte count is fatal
// on every use until it is.
size_t parallel_lex_threshold();
// The threshold a raw environment value (absent: unset) stands for; fatal when it is not a byte
// count.
size_t threshold_from(const char* value);

// How a call cuts: the hardware threads it may use and the size from which it cuts at all.
struct Cutting {
    size_t workers = 1;
    size_t threshold = DEFAULT_THRESHOLD;
    // Pieces at most about this long when set (more pieces than the workers alone ask for): a lex
    // in slabs wants many pieces a slab so that its workers end a slab together.
    size_t piece_bytes = 0;
    // The threads the process's pool runs side by side, and the threshold.
    static Cutting of_process();
};

// Labels timing the boundary search and the blob table (null: not timed).
struct Labels {
    const char* boundaries = nullptr;
    const char* blobs = nullptr;
};

using Bounds = std::vector<size_t>;  // 0, the cuts, the length; fewer than three: one piece
using Runs = std::vector<spectral::Span>;
using Range = std::pair<size_t, size_t>;

struct BoundsAndBlobs {
    Bounds bounds;  // empty when the input is not cut
    Runs blobs;     // of the whole input
};

// The pieces an input is lexed in and the blob runs of the whole input. No boundaries when the
// input is below the threshold or there is one worker.
BoundsAndBlobs bounds_and_blobs(std::string_view bytes, const Cutting& cutting, Labels labels = {});
// The pieces alone, for blob runs the caller already holds.
Bounds pieces_over(std::string_view bytes, const Cutting& cutting, std::span<const spectral::Span> runs,
                   const char* label = nullptr);

// At most `wanted` pieces, cut only where a lex of each piece equals the whole lex over it.
// `runs` are the input's blob runs (computed when not given).
Bounds safe_boundaries(std::string_view bytes, size_t wanted);
Bounds safe_boundaries(std::string_view bytes, size_t wanted, std::span<const spectral::Span> runs);

// A quoted string's opening and closing quote offsets, both inclusive.
struct QuotedSpan {
    size_t open;
    size_t close;
    bool operator==(const QuotedSpan&) const = default;
};

struct QuoteRead {
    std::vector<QuotedSpan> spans;
    size_t resume = 0;  // where the next quote search starts; may lie past the stripe
};

// Quotes are read as the lexer reads them: a quote inside a blob run (`runs`, the input's blob
// runs, computed when not given) opens nothing.
// The quoted strings of the whole input, ascending.
std::vector<QuotedSpan> quoted_spans(std::string_view bytes);
std::vector<QuotedSpan> quoted_spans(std::string_view bytes, std::span<const spectral::Span> runs);
// The quoted strings opening in [from, to), read against the whole input.
QuoteRead quote_scan(std::string_view bytes, size_t from, size_t to);
QuoteRead quote_scan(std::string_view bytes, size_t from, size_t to, std::span<const spectral::Span> runs);
// quoted_spans computed in line-aligned stripes on the scheduler.
std::vector<QuotedSpan> quoted_spans_in_pieces(std::string_view bytes, std::span<const spectral::Span> runs);
// The same with an explicit stripe count (at least 1), for tests of the stripe joins.
std::vector<QuotedSpan> quoted_spans_in_stripes(std::string_view bytes, size_t stripes,
                                                std::span<const spectral::Span> runs);

// What no cut may enter: every string or character literal that could open at any quote byte
// outside a blob run, merged into disjoint ascending spans. The lexer opens a string only at a
// token's start, which a byte scan cannot know (a URL may swallow an apostrophe), so cuts keep
// out of every reading rather than of one guessed reading.
std::vector<QuotedSpan> quote_reach(std::string_view bytes, std::span<const spectral::Span> runs);
// The same for the quotes opening in [from, to) alone (their strings may end past `to`), with no
// blob run taken out: a quote inside a run only removes cuts, so a prefix can be cut without
// reading the rest of the input.
std::vector<QuotedSpan> quote_reach_opening_in(std::string_view bytes, size_t from, size_t to);

// The runs wholly inside [start, end], shifted down by start.
Runs chunk_blobs(std::span<const spectral::Span> runs, size_t start, size_t end);

// Piece indices, longest first; equal lengths in index order.
std::vector<size_t> longest_first(std::span<const Range> ranges);

// The ranges between consecutive boundaries.
std::vector<Range> ranges_of(const Bounds& bounds);

// ---- One token array ---------------------------------------------------------------------------

// The most a thread's held workspace keeps between calls, in bytes of buffer capacity: enough for
// the arrays of inputs of several MB, which calls in a loop reuse without fresh pages.
inline constexpr size_t HELD_BYTES_LIMIT = size_t{64} << 20;

struct TokenPart {
    lexer::TokenList tokens;  // offsets relative to the piece, partners to its first token
    lexer::LooseBrackets loose;
};

// Reusable arrays of the lex into one token array: the pieces' parts only grow; `tokens` is the
// result of the last call.
struct TokenWorkspace {
    std::vector<TokenPart> parts;
    lexer::TokenList tokens;
};

// Every token of the input (whitespace included, partners paired) into ws.tokens, equal to the
// serial lex without custom shapes.
void lex_parallel_into(std::string_view bytes, TokenWorkspace& ws);
void lex_parallel_into(std::string_view bytes, TokenWorkspace& ws, const Cutting& cutting);
// The same with the input's blob runs given: a caller lexing the tail of a longer text finds them
// with the bytes before the tail in view, as a lex of the whole text does.
void lex_parallel_into(std::string_view bytes, std::span<const spectral::Span> runs, TokenWorkspace& ws,
                       const Cutting& cutting);

// The calling thread's held workspace: taking leaves an empty one in the slot; putting back
// frees whatever the slot holds then, and keeps the one put back only up to HELD_BYTES_LIMIT of
// buffers (a thread that once lexed a large input does not hold its arrays for good).
TokenWorkspace take_held_tokens();
void put_held_tokens(TokenWorkspace&& ws);

// Lexes the input and returns f(tokens): serially below the threshold, else in pieces into the
// thread's held workspace.
template <class F>
auto lex_parallel_held(std::string_view bytes, F&& f) {
    if (bytes.size() < parallel_lex_threshold()) {
        const lexer::TokenList tokens = lexer::lex(bytes);
        return f(std::span<const token::Token>(tokens));
    }
    TokenWorkspace ws = take_held_tokens();
    lex_parallel_into(bytes, ws);
    auto r = f(std::span<const token::Token>(ws.tokens));
    put_held_tokens(std::move(ws));
    return r;
}

// ---- Pieces lexed ahead of one reader -----------------------------------------------------------

// A piece of an input lexed as a lex of the whole input lexes it (it is cut where no token, quoted
// string or blob run straddles): tokens relative to `start`, partners paired within the piece.
struct LexedPiece {
    size_t start = 0;
    size_t end = 0;
    lexer::TokenList tokens;
};

// The pieces of a long input lexed on the scheduler a round ahead of one reader that takes them
// in order on its own thread: a thread of its own hands each round of a few pieces a worker to the
// pool and waits while a round lies ready, so the tokens held at once are a few rounds', never the
// whole input's.
class LexAhead {
public:
    // None when the input is not cut (one worker, or shorter than the cutting's threshold).
    // `piece_bytes` is about the length of a piece.
    static std::unique_ptr<LexAhead> start(std::string_view bytes, Cutting cutting, size_t piece_bytes);
    ~LexAhead();
    LexAhead(const LexAhead&) = delete;
    LexAhead& operator=(const LexAhead&) = delete;
    // The next piece in input order, once lexed; none past the last. What a piece's lex threw is
    // thrown here.
    std::optional<LexedPiece> next();
    // A piece read no more: its room is lexed into again.
    void give_back(LexedPiece&& piece);

    struct State;

private:
    explicit LexAhead(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// ---- Significant parts -------------------------------------------------------------------------

// Significant parts of an input (`parts` only grows; a call uses the first n), and the flat
// columns of the device copy.
struct SignificantWorkspace {
    std::vector<lexer::Significant> parts;
    std::vector<uint32_t> flat_codes;
    std::vector<std::pair<uint32_t, uint32_t>> flat_spans;
};

// Fills the first n parts with the input's significant tokens in order and returns n (at least 1).
size_t fill_significant_parts(std::string_view bytes, std::vector<lexer::Significant>& parts);
size_t fill_significant_parts(std::string_view bytes, std::vector<lexer::Significant>& parts,
                              const Cutting& cutting);

// Lexes every range on the scheduler into the part of the same index.
void lex_significant_leaves(std::string_view bytes, std::span<const Range> ranges,
                            std::span<const spectral::Span> runs, std::vector<lexer::Significant>& parts);

// Every significant token of the input, in order, into the workspace's parts and flat columns.
void lex_significant_chunks_into(std::string_view bytes, SignificantWorkspace& ws);
void lex_significant_chunks_into(std::string_view bytes, SignificantWorkspace& ws, const Cutting& cutting);

SignificantWorkspace take_held_significant();
void put_held_significant(SignificantWorkspace&& ws);

// The thread's held workspace lent in place to a call that keeps none of its tokens past its end;
// while it is lent, a nested call (a clause searching a sub-pattern) takes a fresh one and its
// hand-back is dropped. Lent, not moved out and back: a short line's call is short enough for
// those moves to show.
class LentSignificant {
public:
    LentSignificant();
    ~LentSignificant();
    LentSignificant(const LentSignificant&) = delete;
    LentSignificant& operator=(const LentSignificant&) = delete;
    SignificantWorkspace& workspace() { return *ws_; }

private:
    SignificantWorkspace* ws_ = nullptr;
    std::optional<SignificantWorkspace> fresh_;
};

// ---- Slabs --------------------------------------------------------------------------------------

// The input's significant tokens a slab of pieces at a time, for a scan that reads them once, in
// order. `take(parts, last)` gets parts[0], the caller's own lead part (empty at first, kept from
// slab to slab and never written here: tokens a scan could not decide at a slab's end), then the
// slab's pieces in input order; `last` marks the slab that ends the input. Each slab is lexed in
// parallel into the buffers of the one before, so the tokens held at once are a slab's (about
// `slab_bytes` of input, and at least two pieces a worker) rather than the whole input's.
using SlabTake = std::function<void(std::vector<lexer::Significant>& parts, bool last)>;
inline constexpr size_t SLAB_BYTES = size_t{8} << 20;
void lex_significant_slabs(std::string_view bytes, const Cutting& cutting, const SlabTake& take,
                           size_t slab_bytes = SLAB_BYTES);

inline constexpr const char* WORKSPACE_TAKEN_MSG = "the workspace is taken only as this is dropped";

// The significant parts of one input held by a stream: taken from the thread's slot when made,
// handed back to the slot of the thread that drops it.
class OwnedParts {
public:
    explicit OwnedParts(SignificantWorkspace&& ws) : ws_(std::move(ws)) {}
    OwnedParts(OwnedParts&& other) noexcept : ws_(std::exchange(other.ws_, std::nullopt)) {}
    OwnedParts& operator=(OwnedParts&&) = delete;
    OwnedParts(const OwnedParts&) = delete;
    OwnedParts& operator=(const OwnedParts&) = delete;
    ~OwnedParts();

    SignificantWorkspace& workspace();
    const SignificantWorkspace& workspace() const;

private:
    std::optional<SignificantWorkspace> ws_;
};

// A paired part with the brackets its piece left open (opens) or found unmatched (closes).
struct PairedPart {
    lexer::PairedSignificant part;
    lexer::LooseBrackets loose;
};

struct PairedWorkspace {
    std::vector<PairedPart> parts;
};

// Fills the first n paired parts, mates global over all parts, and returns n (at least 1).
size_t fill_paired_parts(std::string_view bytes, std::vector<PairedPart>& parts);
size_t fill_paired_parts(std::string_view bytes, std::vector<PairedPart>& parts, const Cutting& cutting);

PairedWorkspace take_held_paired();
void put_held_paired(PairedWorkspace&& ws);

}  // namespace vesk::parallel_lex
