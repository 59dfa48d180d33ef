// The parallel lex into one token array: pieces lexed at once, stitched by a parallel copy, and
// brackets paired across the cuts by the lexer's own rule.
#include <algorithm>
#include <limits>
#include <vantrel/par_iter.h>

#include "accel/parallel_lex.h"
#include "accel/parallel_lex_shared.h"
#include "base/narrow.h"
#include "base/panic.h"
#include "token/trace.h"

namespace vesk::parallel_lex {

using token::KindTag;
using token::Token;

namespace {

thread_local TokenWorkspace HELD;

// Pairs brackets across pieces: the brackets each piece left open or found unmatched, walked in
// input order with one stack. A close pairs only with a same-type open on top, and a mismatched
// close leaves the stack alone, exactly as the lexer does inside a piece.
void join_brackets(std::span<const TokenPart> parts, std::span<const size_t> offsets, lexer::TokenList& out) {
    std::vector<size_t> stack;
    for (size_t i = 0; i < parts.size(); ++i) {
        const lexer::LooseBrackets& loose = parts[i].loose;
        size_t o = 0, c = 0;
        while (o < loose.opens.size() || c < loose.closes.size()) {
            const bool take_open =
                c >= loose.closes.size() || (o < loose.opens.size() && loose.opens[o] < loose.closes[c]);
            if (take_open) {
                stack.push_back(offsets[i] + loose.opens[o++]);
                continue;
            }
            const size_t idx = offsets[i] + loose.closes[c++];
            Token& close = out[idx];
            if (close.kind.tag != KindTag::Close || stack.empty()) continue;
            Token& open = out[stack.back()];
            if (open.kind.tag != KindTag::Open || open.kind.bracket() != close.kind.bracket()) continue;
            open.mate_plus_one = token::mate_value(idx);
            close.mate_plus_one = token::mate_value(stack.back());
            stack.pop_back();
        }
    }
}

}  // namespace

void lex_parallel_into(std::string_view bytes, TokenWorkspace& ws) { lex_parallel_into(bytes, ws, Cutting::of_process()); }

namespace {

// The lex over the pieces the bounds cut (one piece when fewer than three bounds).
void lex_pieces_into(std::string_view bytes, const BoundsAndBlobs& bb, TokenWorkspace& ws, const Cutting& cutting) {
    if (bb.bounds.size() < 3) {
        ws.tokens.clear();
        ws.tokens.reserve(bytes.size() / 2);
        lexer::LooseBrackets scratch;
        lexer::lex_inner(bytes, bb.blobs, pieces::no_shapes(), ws.tokens, scratch);
        return;
    }
    const std::vector<Range> ranges = ranges_of(bb.bounds);
    const size_t n = ranges.size();
    if (ws.parts.size() < n) ws.parts.resize(n);
    for (size_t i = 0; i < n; ++i) {
        TokenPart& part = ws.parts[i];
        part.tokens.clear();
        part.tokens.reserve((ranges[i].second - ranges[i].first) / 2);
        part.loose.opens.clear();
        part.loose.closes.clear();
    }
    {
        auto phase = trace::Phase::begin("the lex: a chunk a leaf");
        pieces::for_each_piece(bytes, ranges, [&](size_t b, std::string_view piece, const Runs& runs) {
            TokenPart& part = ws.parts[b];
            lexer::lex_inner(piece, runs, pieces::no_shapes(), part.tokens, part.loose);
        }, bb.blobs);
    }

    auto phase = trace::Phase::begin("the stitch into one array");
    std::vector<size_t> offsets(n + 1, 0);
    for (size_t i = 0; i < n; ++i) offsets[i + 1] = offsets[i] + ws.parts[i].tokens.size();
    const size_t total = offsets[n];
    // Partners are stored as index + 1 in 32 bits.
    if (total >= std::numeric_limits<uint32_t>::max()) fatal("a token index within the stored width");
    // Every slot is written below; shrinking a reused array first spares zeroing what it held.
    ws.tokens.resize(std::min(ws.tokens.size(), total));
    ws.tokens.resize(total);
    if (total == 0) return;
    Token* out = ws.tokens.data();
    pieces::for_each_part(n, cutting.workers, [&](size_t i) {
        const auto base = static_cast<uint32_t>(ranges[i].first);
        const auto shift = static_cast<uint32_t>(offsets[i]);
        Token* dst = out + offsets[i];
        for (const Token& t : ws.parts[i].tokens) {
            *dst++ = Token{t.kind, t.start + base, t.end + base, t.mate_plus_one == 0 ? 0u : t.mate_plus_one + shift};
        }
    });
    join_brackets(std::span<const TokenPart>(ws.parts.data(), n), offsets, ws.tokens);
}

}  // namespace

void lex_parallel_into(std::string_view bytes, TokenWorkspace& ws, const Cutting& cutting) {
    if (bytes.size() > std::numeric_limits<uint32_t>::max()) fatal(token::OFFSET_WIDTH_MSG);
    lex_pieces_into(bytes, bounds_and_blobs(bytes, cutting, {"the lex: the boundaries", "the lex: the blob table"}),
                    ws, cutting);
}

void lex_parallel_into(std::string_view bytes, std::span<const spectral::Span> runs, TokenWorkspace& ws,
                       const Cutting& cutting) {
    if (bytes.size() > std::numeric_limits<uint32_t>::max()) fatal(token::OFFSET_WIDTH_MSG);
    BoundsAndBlobs bb;
    bb.blobs.assign(runs.begin(), runs.end());
    bb.bounds = pieces_over(bytes, cutting, runs, "the lex: the boundaries");
    lex_pieces_into(bytes, bb, ws, cutting);
}

TokenWorkspace take_held_tokens() { return std::exchange(HELD, TokenWorkspace{}); }
void put_held_tokens(TokenWorkspace&& ws) {
    size_t held = ws.tokens.capacity() * sizeof(Token);
    for (const TokenPart& p : ws.parts)
        held += p.tokens.capacity() * sizeof(Token) + (p.loose.opens.capacity() + p.loose.closes.capacity()) * sizeof(size_t);
    HELD = held <= HELD_BYTES_LIMIT ? std::move(ws) : TokenWorkspace{};
}

}  // namespace vesk::parallel_lex
