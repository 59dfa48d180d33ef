// Stub: the unit table is not built yet, so no quantity is recognised.
#include "token/quantity.h"

namespace vesk::quantity {

std::optional<size_t> recognize(std::string_view, size_t) { return std::nullopt; }

}  // namespace vesk::quantity
