#include "token/byte_simd.h"

namespace vesk::byte_simd {

namespace {
inline bool is_space(uint8_t b) { return b == 9 || b == 10 || b == 12 || b == 13 || b == 32; }
inline bool is_word(uint8_t b) {
    return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_';
}
template <class In>
size_t run_of(std::string_view bytes, In in) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t i = 0;
    while (i < bytes.size() && in(p[i])) ++i;
    return i;
}
}  // namespace

size_t space_run(std::string_view bytes) { return run_of(bytes, is_space); }
size_t nonspace_run(std::string_view bytes) { return run_of(bytes, [](uint8_t b) { return !is_space(b); }); }
size_t word_run(std::string_view bytes) { return run_of(bytes, is_word); }
size_t digit_run(std::string_view bytes) { return run_of(bytes, [](uint8_t b) { return b >= '0' && b <= '9'; }); }

uint64_t pair_mask(const uint8_t* block, size_t len, uint8_t a, uint8_t b) {
    uint64_t m = 0;
    for (size_t i = 0; i < len && i < 64; ++i) {
        if (block[i] == a || block[i] == b) m |= uint64_t{1} << i;
    }
    return m;
}

}  // namespace vesk::byte_simd
