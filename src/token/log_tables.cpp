/*
 * Rounds c·log2(c) to fixed point and serves it from two tables, the values and their successive
 * differences, which are filled on first use and shared by reference.
 */
#include "token/log_tables.h"

#include <cmath>

#include "base/narrow.h"

namespace vesk::spectral {

int64_t fixlog(uint64_t c) {
    if (c < 2) return 0;
    double x = static_cast<double>(c);
    return saturate_cast<int64_t>(std::round(std::log2(x) * x * 4294967296.0));
}

const std::array<int64_t, FIXED_LOG_ENTRIES>& fixed_log_table() {
    static const std::array<int64_t, FIXED_LOG_ENTRIES> table = [] {
        std::array<int64_t, FIXED_LOG_ENTRIES> t{};
        for (size_t c = 0; c < t.size(); ++c) t[c] = fixlog(c);
        return t;
    }();
    return table;
}

const std::array<int64_t, FIXED_LOG_ENTRIES>& fixed_log_delta_table() {
    static const std::array<int64_t, FIXED_LOG_ENTRIES> table = [] {
        std::array<int64_t, FIXED_LOG_ENTRIES> t{};
        int64_t here = fixlog(0);
        for (size_t c = 0; c < t.size(); ++c) {
            // Carrying next over into here costs one fixlog call per entry; the last entry, 4095,
            // needs fixlog(4096), one past the value table.
            const int64_t next = fixlog(c + 1);
            t[c] = next - here;
            here = next;
        }
        return t;
    }();
    return table;
}

}  // namespace vesk::spectral
