// Significant-token streams: the tokens of a lex minus whitespace, addressed by a dense index.
// The single-pass core is written once against the `SigStream` concept and instantiated per
// stream form, so reading a token costs no dynamic dispatch.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "base/panic.h"
#include "token/token.h"

namespace vesk::nfa {

// Position i lies before significant token i; position len() is the end of the stream.
template <class S>
concept SigStream = requires(S& s, size_t i) {
    { s.kind(i) } -> std::same_as<token::TokenKind>;
    { s.span(i) } -> std::same_as<std::pair<uint32_t, uint32_t>>;
    { s.len() } -> std::convertible_to<size_t>;
};

inline constexpr const char* STREAM_INDEX_MSG = "index out of bounds: a significant index past the stream";

// A view over one contiguous lex and the indices of its significant tokens. It owns nothing and
// must not outlive the tokens it views; a copy is as good as a reference.
struct Stitched {
    std::span<const token::Token> tokens;  // whitespace included
    std::span<const size_t> significant;  // ascending indices into `tokens`

    // The indices of the tokens that are not whitespace, ascending.
    static std::vector<size_t> significant_of(std::span<const token::Token> tokens, size_t from = 0);

    const token::Token& token(size_t i) const {
        if (i >= significant.size()) fatal(STREAM_INDEX_MSG);
        return tokens[significant[i]];
    }
    token::TokenKind kind(size_t i) const { return token(i).kind; }
    std::pair<uint32_t, uint32_t> span(size_t i) const {
        const token::Token& t = token(i);
        return {t.start, t.end};
    }
    size_t len() const { return significant.size(); }
};
static_assert(SigStream<Stitched>);
static_assert(SigStream<const Stitched>);

inline std::vector<size_t> Stitched::significant_of(std::span<const token::Token> tokens, size_t from) {
    std::vector<size_t> out;
    out.reserve(tokens.size() > from ? (tokens.size() - from) / 2 + 1 : 0);
    for (size_t i = from; i < tokens.size(); ++i) {
        if (tokens[i].kind.tag != token::KindTag::Whitespace) out.push_back(i);
    }
    return out;
}

}  // namespace vesk::nfa
