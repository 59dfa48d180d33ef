// The token kinds a match can begin with: the set-engine sweep skips start tokens whose kind no
// match could open with.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "lang/ast.h"
#include "token/token.h"

namespace vesk::kind_route {

// Bit c stands for the kind whose code is c (codes 0..62); bit 63 marks a set derived from an
// exact literal, which also admits Custom tokens (they may re-lex a literal's text).
struct OpeningKinds {
    static constexpr uint64_t FROM_LITERAL = uint64_t{1} << 63;
    uint64_t bits = 0;

    // The set of one kind; none for Custom kinds and brackets whose code passes 63.
    static std::optional<OpeningKinds> just(token::TokenKind kind);
    // Whether a start token of this kind may open a match.
    bool admits(token::TokenKind kind) const;
    bool operator==(const OpeningKinds&) const = default;
};

// The kind a literal's text lexes to when it is one token spanning the whole text.
std::optional<token::TokenKind> literal_kind(std::string_view text);

// The kinds a consuming match can open with; none when the pattern's shape does not say.
std::optional<OpeningKinds> kinds_when_consuming(const ast::Pattern& pattern);

}  // namespace vesk::kind_route
