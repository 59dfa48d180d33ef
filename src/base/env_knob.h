// Test knobs read from the environment once per process.
#pragma once

#include <cstddef>
#include <cstdlib>

namespace vesk::base {

// The byte count the variable `name` holds, or `otherwise` when it is unset, empty, zero or not a
// number: a knob that lets a test cross many seams over a small input.
inline size_t byte_count_from_env(const char* name, size_t otherwise) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return otherwise;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(v, &end, 10);
    return *end == '\0' && n > 0 ? static_cast<size_t>(n) : otherwise;
}

}  // namespace vesk::base
