// The type keys of gravity units: what makes two bytes, tokens or supertokens the same type.
// The kin anchor's parser uses `example_key` to refuse an example that names no type.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lang/ast.h"
#include "lang/supertoken.h"
#include "token/token.h"

namespace vesk::gravity {

// The kind's debug name; for Punct and Other also a space and the first three characters of the
// text (lossily decoded), so punctuation differs by its text.
std::string token_key(token::TokenKind kind, std::string_view text);

// The role keyword, a colon, and the debug names of at most the first six kinds joined by ",".
std::string unit_key(supertoken::Role role, const std::vector<token::TokenKind>& kinds);

// The key of the example's first unit at the grain; none when the example holds no such unit
// (at the byte grain: unless it is exactly one byte).
std::optional<std::string> example_key(ast::Grain grain, std::string_view example);

}  // namespace vesk::gravity
