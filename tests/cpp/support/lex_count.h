// What the trace recorded while a piece of work ran: the tokens the lexer made (what tests read to
// show a road lexes only what it needs) and the rungs it climbed.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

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

// The rungs `f` recorded under the operations `ops`, as "operation: label", in order.
inline std::vector<std::string> rungs_recorded_by(const std::set<std::string>& ops, const std::function<void()>& f) {
    vesk::trace::clear();
    {
        vesk::trace::Hold hold;
        f();
    }
    std::vector<std::string> out;
    for (const vesk::trace::Rung& r : vesk::trace::drain_recorded())
        if (ops.count(r.route)) out.push_back(r.route + ": " + r.detail);
    vesk::trace::clear();
    return out;
}

}  // namespace fixtures
