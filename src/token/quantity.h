// Quantities: a number with a unit.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace vesk::quantity {

// End of a quantity (optional sign, number, optional separator, unit symbol) starting at `p`.
std::optional<size_t> recognize(std::string_view input, size_t p);

}  // namespace vesk::quantity
