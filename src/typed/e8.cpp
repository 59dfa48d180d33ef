/*
 * Reduces a byte string to a short text key. canonical counts character classes into an
 * eight-coordinate point, snap_coset moves it to a nearby point of the E8 lattice, and dominant
 * reflects that point until no simple root has a negative product with it. Coordinates are doubled
 * to keep halves as integers: a lattice point has all even or all odd coordinates and a sum
 * divisible by 4. Different inputs can share a key.
 */
#include "typed/e8.h"

#include <algorithm>
#include <functional>

#include "base/panic.h"

namespace vesk::e8 {

namespace {

// The simple roots in doubled coordinates, in the order they are tried.
constexpr std::array<Point, 8> kRoots = {{
    {1, -1, -1, -1, -1, -1, -1, 1},
    {2, 2, 0, 0, 0, 0, 0, 0},
    {-2, 2, 0, 0, 0, 0, 0, 0},
    {0, -2, 2, 0, 0, 0, 0, 0},
    {0, 0, -2, 2, 0, 0, 0, 0},
    {0, 0, 0, -2, 2, 0, 0, 0},
    {0, 0, 0, 0, -2, 2, 0, 0},
    {0, 0, 0, 0, 0, -2, 2, 0},
}};

constexpr int kMaxPasses = 480;

int64_t dot(const Point& a, const Point& b) {
    int64_t s = 0;
    for (size_t i = 0; i < 8; ++i) s += a[i] * b[i];
    return s;
}

int64_t squared_distance(const Point& a, const Point& b) {
    int64_t s = 0;
    for (size_t i = 0; i < 8; ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
    return s;
}

std::string point_text(const Point& p) {
    std::string out = "[";
    for (size_t i = 0; i < 8; ++i) {
        if (i) out += ',';
        out += std::to_string(p[i]);
    }
    out += ']';
    return out;
}

// The remainder of a negative number can be -1 in C++; adding 2 first makes -3 count as odd.
bool parity_matches(int64_t v, int coset) { return ((v % 2) + 2) % 2 == coset; }

}  // namespace

Point snap_coset(const Point& p, int coset) {
    Point q = p;
    std::array<bool, 8> raised{};
    int64_t sum = 0;
    for (size_t i = 0; i < 8; ++i) {
        if (!parity_matches(q[i], coset)) {
            q[i] += 1;
            raised[i] = true;
        }
        sum += q[i];
    }
    // Eight coordinates of equal parity have an even sum, so the remainder is 0 or 2 and moving
    // one coordinate by 2 repairs it without changing its parity.
    if (((sum % 4) + 4) % 4 != 0) {
        size_t pick = 0;
        int64_t best = -1;
        for (size_t i = 0; i < 8; ++i) {
            const int64_t d = q[i] > p[i] ? q[i] - p[i] : p[i] - q[i];
            if (d > best) {
                best = d;
                pick = i;
            }
        }
        // A raised coordinate goes from one above its start to one below, at no extra distance.
        // For {2,0,0,0,0,0,0,0} and coset 1, raising gives a sum of 10; the first coordinate drops
        // from 3 to 1 and the sum is 8.
        q[pick] += raised[pick] ? -2 : 2;
    }
    return q;
}

Point dominant(Point p) {
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        bool changed = false;
        for (const Point& r : kRoots) {
            const int64_t d = dot(p, r);
            if (d < 0) {
                // Reflection in the root r: each root has squared length 8, so 2d/8 is d/4. The
                // division is exact only for lattice points, which p must be. With
                // {2,2,0,0,0,0,0,0} and the root {0,-2,2,0,0,0,0,0}, d is -4, k is 1 and p becomes
                // {2,0,2,0,0,0,0,0}.
                const int64_t k = -d / 4;
                for (size_t i = 0; i < 8; ++i) p[i] += k * r[i];
                changed = true;
            }
        }
        if (!changed) return p;
    }
    fatal("E8 canonicalize did not reach the dominant chamber in " + std::to_string(kMaxPasses) + " steps for " +
          point_text(p));
}

std::string canonical(std::string_view bytes) {
    std::array<int64_t, 8> counts{};
    enum { Vowel, Consonant, Digit, Blank, Punct, Upper, Other, LogLen };
    for (unsigned char c : bytes) {
        const bool upper = c >= 'A' && c <= 'Z';
        const bool letter = upper || (c >= 'a' && c <= 'z');
        if (letter) {
            const char l = static_cast<char>(c | 0x20);
            const bool vowel = l == 'a' || l == 'e' || l == 'i' || l == 'o' || l == 'u';
            ++counts[vowel ? Vowel : Consonant];
            // A capital counts twice, once as vowel or consonant and once here.
            if (upper) ++counts[Upper];
        } else if (c >= '0' && c <= '9') {
            ++counts[Digit];
        } else if (c == '\t' || c == '\n' || c == ' ') {
            ++counts[Blank];
        } else if ((c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~')) {
            ++counts[Punct];
        } else {
            ++counts[Other];
        }
    }
    // The whole part of log2 of the length, plus one: the bit width of the length.
    for (size_t n = bytes.size(); n != 0; n >>= 1) ++counts[LogLen];

    Point p{};
    // The cap of 12 keeps each coordinate at 24 or less, however long the input.
    for (size_t i = 0; i < 8; ++i) p[i] = std::min<int64_t>(counts[i], 12) * 2;
    // Sorting drops which class gave which count, so only the set of sizes matters from here on.
    std::sort(p.begin(), p.end(), std::greater<int64_t>());

    const Point even = snap_coset(p, 0);
    const Point odd = snap_coset(p, 1);
    // The even point wins a tie.
    const Point snapped = squared_distance(odd, p) < squared_distance(even, p) ? odd : even;
    return "E8" + point_text(dominant(snapped));
}

}  // namespace vesk::e8
