// The check-digit guards of the library's token shapes. Each tests everything it relies on by
// itself (the byte patterns already narrow the alphabet and length) and works on the token's
// bytes in place or in one short stack copy.
#include <algorithm>
#include <cstring>

#include "shapes/library.h"
#include "token/checksum.h"

namespace vesk::library {

namespace {

// Plain range tests keep the classes to ASCII whatever the locale. A byte of 0x80 or above falls
// outside the ranges whether char is signed or not.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

// Copies the token without the given separator bytes into `out` (capacity N); false when the
// compact text does not fit, which every guard using it rejects anyway.
template <size_t N>
bool compact(std::string_view token, std::string_view drop, std::array<char, N>& out, size_t& len) {
    // The length restarts here, so a caller's old value doesn't matter. On failure the buffer
    // holds a partial copy that must not be used.
    len = 0;
    for (char c : token) {
        if (drop.find(c) != std::string_view::npos) continue;
        // The capacity test comes before the write, so exactly N kept bytes still fit and the next
        // one fails. With the ISBN buffer of 13, the fourteenth kept character ends the copy.
        if (len == N) return false;
        out[len++] = c;
    }
    return true;
}

// The code takes two letters plus the terminating zero of its literal. The length counts the
// compact text including country code and check digits, so DE with 22 leaves 18 characters for the
// account part.
struct IbanCountry {
    char code[3];
    uint8_t length;
};

// Lengths run from 15 (NO) to 33 (RU), which must stay within the 40-byte buffer of iban_guard.
// The lookup is a linear search, so the alphabetical order is a convenience for readers.
constexpr IbanCountry kIbanCountries[] = {
    {"AD", 24}, {"AE", 23}, {"AL", 28}, {"AT", 20}, {"AZ", 28}, {"BA", 20}, {"BE", 16}, {"BG", 22},
    {"BH", 22}, {"BI", 27}, {"BR", 29}, {"BY", 28}, {"CH", 21}, {"CR", 22}, {"CY", 28}, {"CZ", 24},
    {"DE", 22}, {"DJ", 27}, {"DK", 18}, {"DO", 28}, {"EE", 20}, {"EG", 29}, {"ES", 24}, {"FI", 18},
    {"FK", 18}, {"FO", 18}, {"FR", 27}, {"GB", 22}, {"GE", 22}, {"GI", 23}, {"GL", 18}, {"GR", 27},
    {"GT", 28}, {"HR", 21}, {"HU", 28}, {"IE", 22}, {"IL", 23}, {"IQ", 23}, {"IS", 26}, {"IT", 27},
    {"JO", 30}, {"KW", 30}, {"KZ", 20}, {"LB", 28}, {"LC", 32}, {"LI", 21}, {"LT", 20}, {"LU", 20},
    {"LV", 21}, {"LY", 25}, {"MC", 27}, {"MD", 24}, {"ME", 22}, {"MK", 19}, {"MN", 20}, {"MR", 27},
    {"MT", 31}, {"MU", 30}, {"NI", 28}, {"NL", 18}, {"NO", 15}, {"OM", 23}, {"PK", 24}, {"PL", 28},
    {"PS", 29}, {"PT", 25}, {"QA", 29}, {"RO", 24}, {"RS", 22}, {"RU", 33}, {"SA", 24}, {"SC", 31},
    {"SD", 18}, {"SE", 24}, {"SI", 19}, {"SK", 24}, {"SM", 27}, {"SO", 23}, {"ST", 25}, {"SV", 28},
    {"TL", 23}, {"TN", 24}, {"TR", 26}, {"UA", 29}, {"VA", 22}, {"VG", 24}, {"XK", 20}, {"YE", 30},
};
static_assert(std::size(kIbanCountries) == 88);

// ---- Keccak-f[1600] ----------------------------------------------------------------------------

constexpr uint64_t kRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};
// Entry i is (i + 1)(i + 2) / 2 modulo 64: entry 10 is 66 - 64 = 2. None is zero, which rotl
// depends on.
constexpr int kRotations[24] = {1, 3, 6, 10, 15, 21, 28, 36, 45, 55, 2, 14, 27, 41, 56, 8, 25, 43, 62, 18, 39, 61, 20, 44};
// The order in which the lanes are visited when they move. It names lanes 1 to 24 once each and
// ends at 1, where the walk starts; lane 0 stays in place and isn't rotated.
constexpr int kLanes[24] = {10, 7, 11, 17, 18, 3, 5, 16, 8, 21, 24, 4, 15, 23, 19, 13, 12, 2, 20, 14, 22, 9, 6, 1};

// n must lie in 1..63, since n = 0 would shift a 64-bit value by 64, which is undefined. The calls
// pass 1 or an entry of kRotations.
uint64_t rotl(uint64_t x, int n) { return (x << n) | (x >> (64 - n)); }

// Runs the 24 rounds in place, one per round constant. The lane at column x and row y sits at a[5
// * y + x], which is why the loops over y step by five.
void keccak_f(uint64_t a[25]) {
    for (uint64_t rc : kRoundConstants) {
        uint64_t c[5];
        // All five column parities are taken before any lane changes; folding them in while still
        // summing would feed altered lanes into later columns.
        for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
        for (int x = 0; x < 5; ++x) {
            const uint64_t d = c[(x + 4) % 5] ^ rotl(c[(x + 1) % 5], 1);
            for (int y = 0; y < 25; y += 5) a[y + x] ^= d;
        }
        // Rotation and move share one walk: the displaced lane is saved in next before the write
        // and becomes the value for the following stop, so no second state array is needed.
        uint64_t cur = a[1];
        for (int i = 0; i < 24; ++i) {
            const int j = kLanes[i];
            const uint64_t next = a[j];
            a[j] = rotl(cur, kRotations[i]);
            cur = next;
        }
        for (int y = 0; y < 25; y += 5) {
            uint64_t row[5];
            // The row is copied first because each new lane needs the old values of its two
            // right-hand neighbours, and those wrap round to lanes already rewritten.
            for (int x = 0; x < 5; ++x) row[x] = a[y + x];
            for (int x = 0; x < 5; ++x) a[y + x] = row[x] ^ (~row[(x + 1) % 5] & row[(x + 2) % 5]);
        }
        a[0] ^= rc;
    }
}

// XORs one block into the first rate / 8 lanes and permutes. The rate is in bytes and must be a
// multiple of eight; at 136 it fills 17 lanes and leaves the other 8 untouched by input.
void absorb_block(uint64_t state[25], const uint8_t* block, size_t rate) {
    for (size_t i = 0; i < rate / 8; ++i) {
        uint64_t lane = 0;
        // Starting at byte 7 makes byte 0 the lowest of the lane, the little-endian order Keccak
        // needs, whatever the byte order of the host.
        for (int b = 7; b >= 0; --b) lane = (lane << 8) | block[i * 8 + static_cast<size_t>(b)];
        state[i] ^= lane;
    }
    keccak_f(state);
}

// ---- CRC-32 ------------------------------------------------------------------------------------

constexpr std::array<uint32_t, 256> make_crc_table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        // Bits are consumed lowest first, hence the reflected polynomial and right shifts. For n =
        // 128, seven shifts bring the set bit down to 1 and the eighth step yields 0xEDB88320.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[n] = c;
    }
    return t;
}
constexpr std::array<uint32_t, 256> kCrcTable = make_crc_table();

// Digits come first, then capitals, then small letters: '0' is 0, 'A' is 10, 'a' is 36 and 'z' is
// 61. Another order would change the number read from a token's tail.
int base62_value(char c) {
    if (is_digit(c)) return c - '0';
    if (is_upper(c)) return c - 'A' + 10;
    if (is_lower(c)) return c - 'a' + 36;
    return -1;
}

// ---- Bitcoin -------------------------------------------------------------------------------

constexpr std::string_view kBase58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
// A character's position is its 5-bit value, so q is 0 and l is 31. Reordering the string would
// break the checksum.
constexpr std::string_view kBech32 = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

bool bech32_valid(std::string_view token) {
    // The limit is part of bech32 and also bounds the two 90-byte arrays below, so it has to come
    // before they are filled.
    if (token.size() > 90) return false;
    bool upper = false, lower = false;
    for (char c : token) {
        const auto u = static_cast<uint8_t>(c);
        if (u < 33 || u > 126) return false;
        upper = upper || is_upper(c);
        lower = lower || is_lower(c);
    }
    if (upper && lower) return false;
    std::array<char, 90> folded{};
    // Folding lets an all-capitals address use the lowercase alphabet and gives the checksum the
    // lowercase prefix it is defined over.
    for (size_t i = 0; i < token.size(); ++i) folded[i] = is_upper(token[i]) ? static_cast<char>(token[i] | 0x20) : token[i];
    const std::string_view text(folded.data(), token.size());
    // The last 1 is the separator: the prefix may contain a 1, while the data alphabet has none.
    // At least six symbols must follow it, the length of the checksum.
    const size_t sep = text.rfind('1');
    if (sep == std::string_view::npos || sep == 0 || text.size() - sep - 1 < 6) return false;
    std::array<uint8_t, 90> data{};
    size_t n = 0;
    for (char c : text.substr(sep + 1)) {
        const size_t v = kBech32.find(c);
        if (v == std::string_view::npos) return false;
        data[n++] = static_cast<uint8_t>(v);
    }
    const uint32_t r = checksum::bech32_polymod(text.substr(0, sep), std::span<const uint8_t>(data.data(), n));
    return r == checksum::BECH32_CONST || r == checksum::BECH32M_CONST;
}

bool base58check_valid(std::string_view token) {
    // Big-endian bytes of the value; one more than the 25 accepted so that a longer value shows.
    constexpr size_t kCap = 26;
    // The decoded number lies right-aligned, most significant byte first, so it can grow to the
    // left as digits arrive without moving what is there.
    std::array<uint8_t, kCap> num{};
    size_t used = 0;  // significant bytes, kept at the end of `num`
    size_t ones = 0;
    bool leading = true;
    for (char c : token) {
        const size_t digit = kBase58.find(c);
        if (digit == std::string_view::npos) return false;
        // Each 1 before the first other character stands for a zero byte, which the number itself
        // can't show. Later ones are ordinary digits of value 0.
        if (leading && c == '1') {
            ++ones;
            continue;
        }
        leading = false;
        // Multiplies the number by 58 and adds the digit, lowest byte first. For the text 21 the
        // digits are 1 and 0, giving 1 * 58 + 0 = 58.
        uint32_t carry = static_cast<uint32_t>(digit);
        for (size_t i = 0; i < used; ++i) {
            uint8_t& b = num[kCap - 1 - i];
            carry += static_cast<uint32_t>(b) * 58;
            b = static_cast<uint8_t>(carry & 0xFF);
            carry >>= 8;
        }
        while (carry) {
            if (used == kCap) return false;  // already longer than any 25-byte payload
            num[kCap - 1 - used++] = static_cast<uint8_t>(carry & 0xFF);
            carry >>= 8;
        }
    }
    // The payload is one version byte, 20 hash bytes and 4 checksum bytes. With one leading 1 the
    // number must therefore fill 24 bytes. This test also keeps the copy below within its array.
    if (ones + used != 25) return false;
    std::array<uint8_t, 25> bytes{};
    std::copy(num.end() - static_cast<ptrdiff_t>(used), num.end(), bytes.begin() + static_cast<ptrdiff_t>(ones));
    const std::string_view payload(reinterpret_cast<const char*>(bytes.data()), 21);
    const auto once = checksum::sha256(payload);
    const auto twice = checksum::sha256(std::string_view(reinterpret_cast<const char*>(once.data()), once.size()));
    // The checksum is the first four bytes of SHA-256 applied twice to the 21 bytes before it.
    return std::equal(twice.begin(), twice.begin() + 4, bytes.begin() + 21);
}

}  // namespace

std::array<uint8_t, 32> keccak256(std::string_view bytes) {
    constexpr size_t kRate = 136;
    uint64_t state[25] = {};
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t left = bytes.size();
    // Full blocks go in here, so fewer than 136 bytes remain and last[left] is in range. An input
    // of exactly 136 bytes leaves an empty tail that still gets a padding block.
    while (left >= kRate) {
        absorb_block(state, p, kRate);
        p += kRate;
        left -= kRate;
    }
    uint8_t last[kRate] = {};
    if (left) std::memcpy(last, p, left);
    // Both padding marks are XORed because they may share a byte: with 135 bytes left, the final
    // byte becomes 0x81.
    last[left] ^= 0x01;
    last[kRate - 1] ^= 0x80;
    absorb_block(state, last, kRate);
    std::array<uint8_t, 32> out{};
    for (size_t i = 0; i < 32; ++i) out[i] = static_cast<uint8_t>(state[i / 8] >> (8 * (i % 8)));
    return out;
}

// Starting from all ones makes leading zero bytes count, and the final inversion gives 0 for empty
// input. The text 123456789 yields 0xCBF43926.
uint32_t crc32(std::string_view bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (char ch : bytes) c = kCrcTable[(c ^ static_cast<uint8_t>(ch)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

bool iban_guard(std::string_view token) {
    std::array<char, 40> buf{};
    size_t n = 0;
    if (!compact(token, " ", buf, n) || n < 5) return false;
    const auto* country = std::find_if(std::begin(kIbanCountries), std::end(kIbanCountries), [&](const IbanCountry& c) {
        return c.code[0] == buf[0] && c.code[1] == buf[1];
    });
    if (country == std::end(kIbanCountries) || country->length != n) return false;
    if (!is_digit(buf[2]) || !is_digit(buf[3])) return false;
    uint32_t r = 0;
    for (size_t k = 0; k < n; ++k) {
        // Reads the text as if its first four characters stood at the end: k = 0 takes buf[4] and
        // k = n - 4 takes buf[0].
        const char c = buf[(k + 4) % n];
        if (is_digit(c)) {
            r = (r * 10 + static_cast<uint32_t>(c - '0')) % 97;
        } else if (is_upper(c) || is_lower(c)) {
            // A letter stands for two decimal digits, A for 10 and W for 32, hence the factor 100.
            // Reducing at each step keeps r below 97, so nothing overflows.
            r = (r * 100 + static_cast<uint32_t>((c | 0x20) - 'a' + 10)) % 97;
        } else {
            return false;
        }
    }
    return r == 1;
}

bool isbn_guard(std::string_view token) {
    std::array<char, 13> buf{};
    size_t n = 0;
    if (!compact(token, "- ", buf, n) || n == 0) return false;
    if (n == 13) {
        if (buf[0] != '9' || buf[1] != '7' || (buf[2] != '8' && buf[2] != '9')) return false;
        uint32_t sum = 0;
        for (size_t i = 0; i < 13; ++i) {
            if (!is_digit(buf[i])) return false;
            // Weights alternate 1 and 3 from the left, leaving the check digit with 1. For
            // 9780306406157 the sum is 100, which passes.
            sum += static_cast<uint32_t>(buf[i] - '0') * (i % 2 ? 3 : 1);
        }
        return sum % 10 == 0;
    }
    if (n == 10) {
        uint32_t sum = 0;
        for (size_t i = 0; i < 10; ++i) {
            uint32_t v;
            if (is_digit(buf[i])) {
                v = static_cast<uint32_t>(buf[i] - '0');
            } else if (i == 9 && (buf[i] == 'X' || buf[i] == 'x')) {
                v = 10;
            } else {
                return false;
            }
            // Weights fall from 10 to 1. For 0306406152 the sum is 132 = 12 * 11, which passes; X
            // counts as ten in the last place alone.
            sum += v * static_cast<uint32_t>(10 - i);
        }
        return sum % 11 == 0;
    }
    return false;
}

bool vin_guard(std::string_view token) {
    if (token.size() != 17) return false;
    // A..Z under the VIN transliteration; 0 marks I, O and Q, which never occur.
    static constexpr uint8_t kLetter[26] = {1, 2, 3, 4, 5, 6, 7, 8, 0, 1, 2, 3, 4, 5, 0, 7, 0, 9, 2, 3, 4, 5, 6, 7, 8, 9};
    // The ninth place has weight 0 because it holds the check character, which can't take part in
    // its own sum.
    static constexpr uint8_t kWeight[17] = {8, 7, 6, 5, 4, 3, 2, 10, 0, 9, 8, 7, 6, 5, 4, 3, 2};
    uint32_t sum = 0;
    for (size_t i = 0; i < 17; ++i) {
        const char c = token[i];
        uint32_t v;
        if (is_digit(c)) {
            v = static_cast<uint32_t>(c - '0');
        } else if (is_upper(c) && kLetter[c - 'A'] != 0) {
            v = kLetter[c - 'A'];
        } else {
            return false;
        }
        sum += v * kWeight[i];
    }
    const uint32_t r = sum % 11;
    // Remainder 10 is written X. Seventeen ones give a sum of 89, remainder 1, and the ninth
    // character is indeed 1.
    return token[8] == (r == 10 ? 'X' : static_cast<char>('0' + r));
}

bool isin_guard(std::string_view token) {
    if (token.size() != 12) return false;
    // Twelve letters at two digits apiece is the worst case, hence 24. Expansion must precede the
    // Luhn check because it shifts the places: U becomes 30, S becomes 28.
    std::array<char, 24> digits{};
    size_t n = 0;
    for (char c : token) {
        if (is_digit(c)) {
            digits[n++] = c;
        } else if (is_upper(c)) {
            const int v = c - 'A' + 10;
            digits[n++] = static_cast<char>('0' + v / 10);
            digits[n++] = static_cast<char>('0' + v % 10);
        } else {
            return false;
        }
    }
    return checksum::luhn_valid(std::string_view(digits.data(), n));
}

bool gs1_guard(std::string_view token) {
    if (token.empty()) return false;
    uint32_t sum = 0;
    for (size_t i = 0; i < token.size(); ++i) {
        // Counting from the right gives the check digit weight 1 at any length, so one guard
        // serves 8, 12 and 13 digits. For 73513537 the sum is 70.
        const char c = token[token.size() - 1 - i];
        if (!is_digit(c)) return false;
        sum += static_cast<uint32_t>(c - '0') * (i % 2 ? 3 : 1);
    }
    return sum % 10 == 0;
}

bool imei_guard(std::string_view token) {
    std::array<char, 15> buf{};
    size_t n = 0;
    if (!compact(token, "-", buf, n) || n != 15) return false;
    // Fifteen digits: the 2nd, 4th ... 14th from the left are the odd places from the right.
    return checksum::luhn_valid(std::string_view(buf.data(), n));
}

bool ethereum_guard(std::string_view token) {
    if (token.size() != 42) return false;
    const std::string_view hex = token.substr(2);
    bool upper = false, lower = false;
    for (char c : hex) {
        if (is_digit(c)) continue;
        if (c >= 'a' && c <= 'f') {
            lower = true;
        } else if (c >= 'A' && c <= 'F') {
            upper = true;
        } else {
            return false;
        }
    }
    // A token of digits alone also leaves here, as it has no letters whose case could carry the
    // checksum.
    if (!upper || !lower) return true;  // one case throughout carries no checksum
    std::array<char, 40> folded{};
    for (size_t i = 0; i < 40; ++i) folded[i] = is_upper(hex[i]) ? static_cast<char>(hex[i] | 0x20) : hex[i];
    // The hash covers the forty lowercase characters as text, not the twenty bytes they encode.
    const auto digest = keccak256(std::string_view(folded.data(), folded.size()));
    for (size_t j = 0; j < 40; ++j) {
        if (is_digit(hex[j])) continue;
        // Character j pairs with hex digit j of the hash, high half first. A letter must be a
        // capital exactly when that digit is 8 or more.
        const uint8_t nibble = j % 2 == 0 ? digest[j / 2] >> 4 : digest[j / 2] & 0x0F;
        if (is_upper(hex[j]) != (nibble >= 8)) return false;
    }
    return true;
}

bool bitcoin_guard(std::string_view token) {
    // Either case of the prefix is routed to bech32_valid, which then rejects a token that mixes
    // cases.
    if (token.size() >= 3 && (token[0] | 0x20) == 'b' && (token[1] | 0x20) == 'c' && token[2] == '1')
        return bech32_valid(token);
    return base58check_valid(token);
}

bool github_token_guard(std::string_view token) {
    static constexpr std::string_view kShortPrefixes[] = {"ghp_", "gho_", "ghu_", "ghs_", "ghr_"};
    if (token.size() <= 3) return true;
    const std::string_view head = token.substr(0, 4);
    // Other heads, such as that of github_pat_, pass unchecked, since the checksum rule covers
    // just the five short prefixes.
    if (std::find(std::begin(kShortPrefixes), std::end(kShortPrefixes), head) == std::end(kShortPrefixes)) return true;
    if (token.size() != 40) return false;
    uint64_t v = 0;
    for (char c : token.substr(34)) {
        const int d = base62_value(c);
        if (d < 0) return false;
        // Six base-62 digits reach about 56.8 billion, beyond 32 bits, so v is 64 bits wide and an
        // oversized tail can't wrap round to a match.
        v = v * 62 + static_cast<uint64_t>(d);
    }
    // A token is 4 prefix characters, 30 body characters and 6 checksum characters; the CRC covers
    // the body without the prefix.
    return v == crc32(token.substr(4, 30));
}

// The pattern of k8s_name limits segments, not the whole: ten segments of 63 with nine dashes come
// to 639 characters. This guard brings the total down to 63.
bool dns_label_guard(std::string_view token) { return token.size() < 64; }

}  // namespace vesk::library
