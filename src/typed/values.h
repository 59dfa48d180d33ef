// Clause values: the value text of a typed clause read by the field's value kind into a
// `typed::Value`, or a message. A value may name a set file (`@file`, `GROUP:@file`), loaded once
// here at parse time into shared immutable data, or a declared sub-pattern.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "typed/names.h"
#include "typed/orbit.h"
#include "token/token.h"
#include "typed/pred.h"
#include "typed/set_data.h"

namespace vesk::typed {

// Reads one clause value. `names` gives the sub-patterns a `match` clause may name (the set's
// lets, then the library's) and the base folder for relative set file names.
Result<Value, std::string> parse_value(const token::TokenKind& kind, ValueKind value_kind, Field field, Op op,
                                       std::string_view text, const Names& names);

// The comparison form of a text in a text set: the group's canonical form when there is a group,
// else the ASCII letters lower-cased when `fold` is set, else the text itself.
std::string fold_member(std::string_view text, const std::optional<orbit::OrbitGroup>& group, bool fold);

// Text sets of these fields compare without regard to ASCII case: scheme, host, domain, issuer,
// oui, algo.
bool folds_text(Field field);

// A network number: the address as a big-endian integer, masked to its top `prefix` bits.
u128 network_number(const IpAddr& addr, unsigned prefix);

// Set files above this size are refused as too large rather than read.
inline constexpr size_t SET_FILE_MAX_BYTES = size_t{1} << 30;

}  // namespace vesk::typed
