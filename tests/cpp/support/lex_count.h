// How many tokens the lexer made while a piece of work ran: what tests read to show a road lexes
// only what it needs.
#pragma once

#include <cstdint>
#include <functional>

#include "token/trace.h"

namespace fixtures {

// The tokens every lex made while `f` ran.
inline uint64_t tokens_lexed_by(const std::function<void()>& f) {
    vesk::trace::clear();
    {
        vesk::trace::Hold hold;
        f();
    }
    const uint64_t n = vesk::trace::LEXED_TOKENS.load();
    vesk::trace::clear();
    return n;
}

}  // namespace fixtures
