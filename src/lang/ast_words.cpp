// The keywords of the tree's small values: grains, time orders and magnitude scopes.
#include "lang/ast.h"

namespace vesk::ast {

// Matching is exact and case-sensitive: any other word, "Byte" included, gives nullopt.
std::optional<Grain> parse_grain(std::string_view word) {
    if (word == "byte") return Grain::Byte;
    if (word == "token") return Grain::Token;
    if (word == "super") return Grain::Super;
    return std::nullopt;
}

std::optional<TimeOrder> parse_time_order(std::string_view word) {
    if (word == "asc") return TimeOrder::Asc;
    if (word == "desc") return TimeOrder::Desc;
    return std::nullopt;
}

// Never reports an unknown word: whatever is not a fixed scope becomes a Key with that text, so a
// misspelt "windw" turns into a key name.
Scope Scope::parse(std::string_view word) {
    if (word == "window") return Scope{Window{}};
    if (word == "phase") return Scope{Phase{}};
    if (word == "regime") return Scope{Regime{}};
    if (word == "echo") return Scope{Echo{}};
    if (word == "enclosing") return Scope{Enclosing{}};
    return Scope{Key{std::string(word)}};
}

}  // namespace vesk::ast
