// Byte kernels: runs of a byte class from an offset, and a forward cursor over the positions of
// two fixed bytes. Plain scalar loops for now; the vector forms chosen by CPU tier replace these
// bodies and must give exactly the same answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk::byte_simd {

// Length of the run at the start of `bytes` of: whitespace (9, 10, 12, 13, 32), non-whitespace,
// word bytes (A-Z a-z 0-9 _), ASCII digits. The whole length when every byte is in the class.
size_t space_run(std::string_view bytes);
size_t nonspace_run(std::string_view bytes);
size_t word_run(std::string_view bytes);
size_t digit_run(std::string_view bytes);

// Mask of one block of up to 64 bytes: bit i set when byte i is `a` or `b`.
uint64_t pair_mask(const uint8_t* block, size_t len, uint8_t a, uint8_t b);

// A forward cursor over the positions holding byte A or byte B, one 64-byte block mask at a time.
template <uint8_t A, uint8_t B>
struct PairPositions {
    const uint8_t* text;
    size_t len;
    size_t block_start;
    uint64_t block_mask;

    static PairPositions make(std::string_view t) {
        PairPositions c{reinterpret_cast<const uint8_t*>(t.data()), t.size(), 0, 0};
        c.load(0);
        return c;
    }

    void load(size_t start) {
        block_start = start;
        block_mask = start < len ? pair_mask(text + start, len - start < 64 ? len - start : 64, A, B) : 0;
    }

    // First position at or after `pos` holding A or B; moves the cursor forward.
    std::optional<size_t> next_at_or_after(size_t pos) {
        if (pos >= len) return std::nullopt;
        if (pos < block_start || pos >= block_start + 64) load(pos & ~size_t{63});
        uint64_t m = block_mask & (~uint64_t{0} << (pos - block_start));
        while (m == 0) {
            if (block_start + 64 >= len) {
                load(len);
                return std::nullopt;
            }
            load(block_start + 64);
            m = block_mask;
        }
        return block_start + static_cast<size_t>(__builtin_ctzll(m));
    }
};

}  // namespace vesk::byte_simd
