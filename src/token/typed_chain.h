// The typed-token chain: at a token start that may begin a typed token, the typed kinds are
// tried one after another in a fixed order, each behind a cheap gate on the bytes at S, W and D,
// and the first that recognises a token there wins. The order is the tie-break between kinds
// that could claim the same text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "token/phone.h"
#include "token/recognisers.h"
#include "token/run_memo.h"
#include "token/timestamp_recog.h"
#include "token/token.h"

namespace vesk::lexer {

// The kind and end (exclusive, past `start`) of a typed token.
using TypedToken = std::pair<token::TokenKind, size_t>;

// `start` is S (below the input length), `word_end` is W (end of the word-byte run from S) and
// `digit_end` is D (end of the digit run from S); S <= D <= W.
std::optional<TypedToken> try_typed_token_chain(std::string_view bytes, size_t start, size_t word_end,
                                                size_t digit_end);

}  // namespace vesk::lexer
