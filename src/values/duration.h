// Durations (in nanoseconds) and byte sizes (in bytes) read exactly from text.
#pragma once

#include <optional>
#include <string_view>

#include "values/decimal.h"

namespace vesk::typed {

// Pairs of number and unit glued together ("1h30m", "1.5s"); units ns us ms s m h d w y.
std::optional<Decimal> parse_duration(std::string_view text);
// A number and an optional unit: b, kb..eb (powers of 1000), kib..eib (powers of 1024), any case.
std::optional<Decimal> parse_bytes(std::string_view text);

}  // namespace vesk::typed
