/*
 * Hashes byte strings for the engines' maps and makes the key those hashes start from. The key
 * comes from one SipHash call over a fixed seed under random keys, computed on the first request
 * and then kept. The string hash feeds its input through the hasher's word step, so its result
 * depends on the order of the words as well as their values.
 */
#include "token/fxhash.h"

#include <sys/random.h>

#include <chrono>
#include <cstring>

namespace vesk::fxhash {

void FxHasher::write(std::string_view bytes) {
    // The length keeps apart inputs whose words agree: "a" alone and "a" followed by seven zero
    // bytes both feed the word 0x61.
    write_u64(bytes.size());
    const char* p = bytes.data();
    size_t n = bytes.size();
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);  // x86-64 is little-endian
        write_u64(w);
    }
    // The cast to uint8_t stops a byte such as 0xE9 from being sign-extended into a different
    // word.
    for (; n > 0; ++p, --n) write_u64(static_cast<uint8_t>(*p));
}

namespace {

inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
    uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
};

// 128 bits from the operating system's random source; a clock reading and an address stand in
// only if that source fails.
void random_keys(uint64_t& k0, uint64_t& k1) {
    uint64_t keys[2] = {0, 0};
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked, so the loop continues from where the last call
    // ended.
    while (got < sizeof keys) {
        ssize_t r = getrandom(reinterpret_cast<char*>(keys) + got, sizeof keys - got, 0);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    if (got < sizeof keys) {
        // XOR keeps whatever random bytes did arrive before the failure.
        keys[0] ^= static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        keys[1] ^= reinterpret_cast<uintptr_t>(&got);
    }
    k0 = keys[0];
    k1 = keys[1];
}

}  // namespace

uint64_t siphash(int c_rounds, int d_rounds, uint64_t k0, uint64_t k1, std::string_view bytes) {
    SipState s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
               k1 ^ 0x7465646279746573ull};
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t n = bytes.size();
    size_t whole = n / 8 * 8;
    for (size_t i = 0; i < whole; i += 8) {
        uint64_t m;
        std::memcpy(&m, p + i, 8);
        s.v3 ^= m;
        for (int r = 0; r < c_rounds; ++r) s.round();
        s.v0 ^= m;
    }
    // The top byte holds the length modulo 256 and the tail fills at most the seven bytes below,
    // so they cannot overlap: for 10 bytes the top is 0x0A and bytes 8 and 9 sit lowest.
    uint64_t last = static_cast<uint64_t>(n & 0xff) << 56;
    for (size_t i = 0; i < n - whole; ++i) last |= static_cast<uint64_t>(p[whole + i]) << (8 * i);
    s.v3 ^= last;
    for (int r = 0; r < c_rounds; ++r) s.round();
    s.v0 ^= last;
    s.v2 ^= 0xff;
    for (int r = 0; r < d_rounds; ++r) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

uint64_t process_key() {
    static const uint64_t KEY = [] {
        uint64_t k0 = 0, k1 = 0;
        random_keys(k0, k1);
        char seed[8];
        for (int i = 0; i < 8; ++i) seed[i] = static_cast<char>(SEED >> (8 * i));
        return siphash(1, 3, k0, k1, std::string_view(seed, 8));
    }();
    return KEY;
}

}  // namespace vesk::fxhash
