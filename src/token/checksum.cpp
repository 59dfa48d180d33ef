/*
 * Computes a SHA-256 digest, the Bech32 polymod value and the Luhn check over data held in memory.
 * The digest runs each 64-byte block through one compression function that updates eight state
 * words in place, then pads the remainder in a local buffer. Both polymod forms feed 5-bit values
 * through the same step function and return the raw value, leaving the comparison to the caller.
 * The functions share only constant tables, so calls do not depend on each other.
 */
#include "token/checksum.h"

#include <cstring>

namespace vesk::checksum {

namespace {

constexpr uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must lie in 1 to 31: with 0 the left shift would be by 32, which is undefined.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Reads exactly 64 bytes and folds them into state, so blocks must be passed in input order.
void compress(uint32_t state[8], const uint8_t* block) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
        // Words are big-endian whatever the host order. Each byte is widened to uint32_t first,
        // since a promoted int shifted by 24 could reach the sign bit.
        w[i] = (uint32_t{block[4 * i]} << 24) | (uint32_t{block[4 * i + 1]} << 16) |
               (uint32_t{block[4 * i + 2]} << 8) | uint32_t{block[4 * i + 3]};
    }
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        // Each new word depends on earlier ones only: w[16] uses w[0], w[1], w[9] and w[14].
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
        uint32_t ch = (e & f) ^ (~e & g);
        uint32_t t1 = h + s1 + ch + K[i] + w[i];
        uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
        uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
        uint32_t t2 = s0 + maj;
        // The order matters: each variable is copied onward before it is overwritten, and e needs
        // the old d.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Adding to the old state, rather than replacing it, chains this block to those before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

}  // namespace

std::array<uint8_t, 32> sha256(std::string_view bytes) {
    uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t n = bytes.size();
    size_t whole = n / 64 * 64;
    for (size_t off = 0; off < whole; off += 64) compress(state, p + off);

    // The tail, the 0x80 marker and the bit length go through a scratch block of our own.
    uint8_t tail[128] = {};
    size_t rest = n - whole;
    // An empty view may hold a null pointer, which memcpy must not get even for zero bytes.
    if (rest) std::memcpy(tail, p + whole, rest);
    tail[rest] = 0x80;
    // The marker and the 8-byte length must fit after the rest: 55 bytes still fill one block
    // exactly, 56 need a second.
    size_t tail_len = rest + 1 + 8 <= 64 ? 64 : 128;
    uint64_t bits = static_cast<uint64_t>(n) * 8;
    // Written big-endian, ending at the last byte: a 3-byte input has 24 bits, so tail[63] is 24
    // and the other seven are 0.
    for (int i = 0; i < 8; ++i) tail[tail_len - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
    for (size_t off = 0; off < tail_len; off += 64) compress(state, tail + off);

    std::array<uint8_t, 32> digest{};
    for (int i = 0; i < 8; ++i) {
        digest[4 * i] = static_cast<uint8_t>(state[i] >> 24);
        digest[4 * i + 1] = static_cast<uint8_t>(state[i] >> 16);
        digest[4 * i + 2] = static_cast<uint8_t>(state[i] >> 8);
        digest[4 * i + 3] = static_cast<uint8_t>(state[i]);
    }
    return digest;
}

namespace {

constexpr uint32_t GEN[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};

// chk stays within 30 bits: the top five are taken out, the rest move up by five, and each bit
// taken out selects one GEN word to XOR in.
inline uint32_t polymod_step(uint32_t chk, uint8_t value) {
    uint32_t top = chk >> 25;
    chk = ((chk & 0x1ffffff) << 5) ^ (value & 31u);
    for (int i = 0; i < 5; ++i) {
        if ((top >> i) & 1) chk ^= GEN[i];
    }
    return chk;
}

}  // namespace

uint32_t bech32_polymod(std::span<const uint8_t> values) {
    // Starting from 1 makes leading zero values count; from 0 they would leave chk unchanged. An
    // empty input returns 1.
    uint32_t chk = 1;
    for (uint8_t v : values) chk = polymod_step(chk, v);
    return chk;
}

uint32_t bech32_polymod(std::string_view hrp, std::span<const uint8_t> data) {
    uint32_t chk = 1;
    // The prefix goes in as its high bits, a zero separator, then its low five bits: 'b' (0x62)
    // gives 3 and later 2. Case changes the value, since 'B' gives 2 and 2.
    for (char c : hrp) chk = polymod_step(chk, static_cast<uint8_t>(static_cast<uint8_t>(c) >> 5));
    chk = polymod_step(chk, 0);
    for (char c : hrp) chk = polymod_step(chk, static_cast<uint8_t>(static_cast<uint8_t>(c) & 31));
    for (uint8_t v : data) chk = polymod_step(chk, v);
    return chk;
}

bool luhn_valid(std::string_view digits) {
    if (digits.empty()) return false;
    unsigned sum = 0;
    bool doubled = false;
    // Runs from the right because doubling starts at the second digit from the end, whatever the
    // length. "18" gives 8 + 2 = 10 and passes.
    for (size_t i = digits.size(); i-- > 0;) {
        unsigned char c = static_cast<unsigned char>(digits[i]);
        if (c < '0' || c > '9') return false;
        unsigned d = c - '0';
        if (doubled) {
            d *= 2;
            // Subtracting 9 equals adding the two decimal digits: 7 doubles to 14 and becomes 5.
            if (d > 9) d -= 9;
        }
        sum += d;
        doubled = !doubled;
    }
    return sum % 10 == 0;
}

}  // namespace vesk::checksum
