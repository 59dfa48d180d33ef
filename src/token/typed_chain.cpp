// Stubs: the typed recognisers are not built yet, so every answer is "none".
#include "token/typed_chain.h"

namespace vesk::lexer {

std::optional<std::pair<token::TokenKind, size_t>> try_typed_token_chain(std::string_view, size_t, size_t,
                                                                         size_t) {
    return std::nullopt;
}

bool syslog_head(std::string_view, size_t) { return false; }

std::optional<size_t> try_base64(std::string_view, size_t) { return std::nullopt; }

}  // namespace vesk::lexer
