// The typed-token chain and the small recognisers the lexing loop calls directly.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "token/token.h"

namespace vesk::lexer {

// The first typed kind that recognises a token starting at `s`, with the token's end. `w` and `d`
// are the ends of the word-byte and digit runs from `s` (s <= d <= w); s is below the length.
std::optional<std::pair<token::TokenKind, size_t>> try_typed_token_chain(std::string_view input, size_t s,
                                                                         size_t w, size_t d);

// Whether a three-letter month abbreviation, a space and a day digit start at `s`.
bool syslog_head(std::string_view input, size_t s);

// End of a base64 token starting at `s`, if one does.
std::optional<size_t> try_base64(std::string_view input, size_t s);

}  // namespace vesk::lexer
