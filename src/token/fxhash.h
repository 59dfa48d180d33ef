// The engines' hash: a fast multiply-rotate hash seeded with a key that is random per process,
// so that inputs cannot be prepared to collide in the engines' maps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace vesk::fxhash {

inline constexpr uint64_t SEED = 0x517cc1b727220a95ull;

// The process key: SipHash-1-3 under fresh random keys of the eight little-endian bytes of
// SEED. Made on first use; the same for the life of the process.
uint64_t process_key();

// Keyed SipHash with c compression and d finalisation rounds (1-3 for the key).
uint64_t siphash(int c_rounds, int d_rounds, uint64_t k0, uint64_t k1, std::string_view bytes);

struct FxHasher {
    uint64_t h;

    explicit FxHasher(uint64_t key) : h(key ^ 0xcbf29ce484222325ull) {}

    void write_u64(uint64_t w) { h = (((h << 5) | (h >> 59)) ^ w) * SEED; }

    // Any integer, widened to 64 bits with zeros.
    template <class I>
        requires std::is_integral_v<I>
    void write(I value) {
        write_u64(static_cast<uint64_t>(static_cast<std::make_unsigned_t<I>>(value)));
    }

    // Its length, then each whole 8-byte chunk as a little-endian word, then each remaining
    // byte as a word of its own.
    void write(std::string_view bytes);

    uint64_t finish() const { return h; }
};

// The final avalanche for byte-string keys, whose low bits otherwise spread poorly.
inline uint64_t avalanche(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

// A hasher builder holding the process key; usable as the hash of an unordered map.
struct FxBuild {
    uint64_t key = process_key();

    FxHasher build_hasher() const { return FxHasher(key); }

    template <class I>
        requires std::is_integral_v<I>
    size_t operator()(I value) const {
        FxHasher h(key);
        h.write(value);
        return h.finish();
    }
    size_t operator()(std::string_view bytes) const {
        FxHasher h(key);
        h.write(bytes);
        return h.finish();
    }
};

// The same with the avalanche step; for maps keyed by byte strings.
struct FxFinalBuild {
    uint64_t key = process_key();

    FxHasher build_hasher() const { return FxHasher(key); }
    static uint64_t finish(const FxHasher& h) { return avalanche(h.finish()); }

    template <class I>
        requires std::is_integral_v<I>
    size_t operator()(I value) const {
        FxHasher h(key);
        h.write(value);
        return finish(h);
    }
    size_t operator()(std::string_view bytes) const {
        FxHasher h(key);
        h.write(bytes);
        return finish(h);
    }
    size_t operator()(const std::string& bytes) const { return (*this)(std::string_view(bytes)); }
};

}  // namespace vesk::fxhash
