// Supertokens: runs of tokens that read as one statement-like unit (a call head, an assignment,
// a key and its value, a list, a run of numbers, plain text), cut by newlines, semicolons and
// matched brackets. They serve the @super anchors, the role record unit, gravity and explain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "token/token.h"

namespace vesk::supertoken {

enum class Role : uint8_t { Call, Assign, KeyValue, List, Numeric, Plain };
inline constexpr int kRoleCount = 6;

// The role keywords of `@super:ROLE`: exact and case-sensitive ("kv" is KeyValue).
std::optional<Role> parse_role(std::string_view word);
// "call", "assign", "kv", "list", "numeric", "plain".
std::string_view keyword(Role role);
// The debug text: "Call", "Assign", "KeyValue", "List", "Numeric", "Plain".
std::string_view name_of(Role role);

struct Supertoken {
    size_t start = 0;    // where the first member token starts
    size_t end = 0;      // where the last member token ends
    uint32_t depth = 0;  // matched opening brackets open when the group closed
    Role role = Role::Plain;
    bool operator==(const Supertoken&) const = default;
};

// The supertokens of a token list over the bytes it was lexed from, in text order.
std::vector<Supertoken> supertokens_from(const std::vector<token::Token>& tokens, std::string_view bytes);

// The supertokens of one input and, for each token, the supertoken whose span holds it.
struct SuperContext {
    std::vector<Supertoken> supertokens;
    std::vector<std::optional<uint32_t>> holder;  // one per input token

    static SuperContext build(const std::vector<token::Token>& tokens, std::string_view bytes);
};

}  // namespace vesk::supertoken
