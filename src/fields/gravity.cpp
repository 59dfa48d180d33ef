/*
 * Measures how strongly the units of a text (bytes, tokens or supertokens) hang together, by
 * comparing how often two types stand a given distance apart with how often chance would put them
 * there. lag_tables counts and scores the pairs. Readings::read turns units into types, renumbers
 * those that occur compactly, and sums the scores into a strain and a bound for each unit.
 * ByteBonds gets the bound for a stretch of bytes from tables of fewer lags, built once in its
 * constructor and looked up by each read.
 */
#include "fields/gravity.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <unordered_map>

#include "base/interrupt.h"
#include "base/panic.h"
#include "lang/gravity_key.h"
#include "lang/supertoken.h"

namespace vesk::gravity {

namespace {

// Floats in their total order: the sign-adjusted bit patterns.
int32_t total_order_key(float f) {
    // Negative floats grow in magnitude as their bits grow, so their lower 31 bits are flipped to
    // reverse them. This puts -0.0 just before 0.0 and gives NaNs a fixed place, which a plain <
    // would not, and sorting needs a consistent order.
    const int32_t bits = std::bit_cast<int32_t>(f);
    return bits < 0 ? bits ^ INT32_MAX : bits;
}

std::vector<float> sorted_copy(const std::vector<float>& v) {
    std::vector<float> out = v;
    std::stable_sort(out.begin(), out.end(), [](float a, float b) { return total_order_key(a) < total_order_key(b); });
    return out;
}

// The lag tables of lags 1 .. min(n − 1, lags_counted) over compact types (type_at(c) for the
// units c < n), with the surprise of every pair; each lag is counted alone.
template <class TypeAt>
Field lag_tables(TypeAt&& type_at, uint64_t n, uint64_t type_count, uint64_t span, uint64_t lags_counted) {
    Field f;
    f.type_count = type_count;
    f.span = span;
    // The test on n keeps n - 1 from wrapping around for an empty text. Tables grow with the
    // square of the type count, which is why callers pass compact types.
    f.lags = n >= 2 ? std::min(n - 1, lags_counted) : 0;
    const uint64_t t = type_count;
    f.counts.assign(f.lags * t * t, 0);
    f.before.assign(f.lags * t, 0);
    f.after.assign(f.lags * t, 0);
    f.pairs.assign(f.lags, 0);
    f.surprise.assign(f.lags * t * t, 0.0f);
    for (uint64_t d = 1; d <= f.lags; ++d) {
        for (uint64_t c = 0; c + d < n; ++c) {
            if ((c & 0xFFFFF) == 0) interrupt::poll();
            const uint32_t a = type_at(c), b = type_at(c + d);
            if (a >= t || b >= t) fatal("a unit's type is below the type count");
            ++f.counts[f.at(d, a, b)];
            ++f.before[(d - 1) * t + a];
            ++f.after[(d - 1) * t + b];
        }
        f.pairs[d - 1] = n - d;
    }
    // The readings only ever look up pairs the text holds, so only those get their logarithm;
    // the others keep 0 and are never read.
    for (uint64_t d = 1; d <= f.lags; ++d) {
        const double pairs = static_cast<double>(f.pairs[d - 1]);
        for (uint64_t a = 0; a < t; ++a) {
            const double before = f.before[(d - 1) * t + a];
            for (uint64_t b = 0; b < t; ++b) {
                const uint32_t c = f.counts[f.at(d, a, b)];
                if (c == 0) continue;
                // The count expected if the two types were independent. In "abab" at lag 1, "ab"
                // occurs 2 times in 3 pairs and e = 2 * 2 / 3 = 1.33, so the surprise is -log2(3 /
                // 2.33), about -0.36. Pairs more frequent than chance come out negative; adding 1
                // to both sides damps rare ones.
                const double e = pairs == 0 ? 0.0 : before * static_cast<double>(f.after[(d - 1) * t + b]) / pairs;
                f.surprise[f.at(d, a, b)] = static_cast<float>(-std::log2((static_cast<double>(c) + 1.0) / (e + 1.0)));
            }
        }
    }
    return f;
}

}  // namespace

uint64_t lag_span(ast::Grain grain) {
    switch (grain) {
        case ast::Grain::Byte: return 64;
        case ast::Grain::Token: return 32;
        default: return 16;
    }
}

DenseTypes dense_types(std::span<const std::string> keys) {
    std::unordered_map<std::string_view, uint64_t> counts;
    for (const std::string& k : keys) ++counts[k];
    std::vector<std::pair<std::string_view, uint64_t>> distinct(counts.begin(), counts.end());
    // Ties are broken by the key itself, so the ids do not depend on the hash map's iteration
    // order.
    std::sort(distinct.begin(), distinct.end(), [](const auto& x, const auto& y) {
        return x.second != y.second ? x.second > y.second : x.first < y.first;
    });
    DenseTypes out;
    // The 255 most frequent keys get ids of their own and the rest share the next one. With 300
    // distinct keys, 45 share id 255 and the type count is 256. No keys at all still give a type
    // count of 1.
    const size_t kept = std::min<size_t>(distinct.size(), 255);
    std::unordered_map<std::string_view, uint32_t> id_of;
    for (size_t i = 0; i < kept; ++i) {
        id_of.emplace(distinct[i].first, static_cast<uint32_t>(i));
        out.map.emplace(std::string(distinct[i].first), static_cast<uint32_t>(i));
    }
    out.ids.reserve(keys.size());
    for (const std::string& k : keys) {
        auto it = id_of.find(k);
        out.ids.push_back(it == id_of.end() ? static_cast<uint32_t>(kept) : it->second);
    }
    out.type_count = (distinct.size() > 255 || distinct.empty()) ? kept + 1 : kept;
    return out;
}

Readings Readings::read(ast::Grain grain, std::string_view text, std::span<const token::Token> tokens) {
    Readings r;
    r.grain = grain;
    uint64_t type_count = 0;
    if (grain == ast::Grain::Byte) {
        static const char* HEX = "0123456789abcdef";
        for (uint32_t b = 0; b < 256; ++b) r.type_ids.emplace(std::string{HEX[b >> 4], HEX[b & 15]}, b);
        r.types.reserve(text.size());
        for (unsigned char c : text) r.types.push_back(c);
        type_count = 256;
    } else {
        std::vector<std::string> keys;
        if (grain == ast::Grain::Token) {
            for (const token::Token& t : tokens) {
                if (t.kind.is(token::KindTag::Whitespace)) continue;
                keys.push_back(token_key(t.kind, text.substr(t.start, t.end - t.start)));
                r.spans.emplace_back(t.start, t.end);
            }
        } else {
            const std::vector<token::Token> all(tokens.begin(), tokens.end());
            size_t k = 0;
            for (const supertoken::Supertoken& s : supertoken::supertokens_from(all, text)) {
                std::vector<token::TokenKind> kinds;
                while (k < all.size() && all[k].start < s.start) ++k;
                // Starts from k without moving it; k advances only past tokens that begin before
                // the supertoken, so supertokens must come in ascending order.
                for (size_t j = k; j < all.size() && all[j].start < s.end; ++j)
                    if (!all[j].kind.is(token::KindTag::Whitespace)) kinds.push_back(all[j].kind);
                keys.push_back(unit_key(s.role, kinds));
                r.spans.emplace_back(s.start, s.end);
            }
        }
        DenseTypes dense = dense_types(keys);
        r.types = std::move(dense.ids);
        r.type_ids = std::move(dense.map);
        type_count = dense.type_count;
    }
    const uint64_t n = r.types.size();

    // Only the types that occur take part in pairs; the tables are kept over those alone, so
    // that a short text does not pay for 256 × 256 entries a lag.
    std::vector<uint32_t> compact_of(type_count, UINT32_MAX), type_of;
    for (uint32_t t : r.types) {
        if (t >= type_count) fatal("a unit's type is below the type count");
        // Marks the type as present; the loop below replaces the mark with its compact number, in
        // ascending order of type.
        compact_of[t] = 0;
    }
    for (uint64_t t = 0; t < type_count; ++t) {
        if (compact_of[t] == 0) {
            compact_of[t] = static_cast<uint32_t>(type_of.size());
            type_of.push_back(static_cast<uint32_t>(t));
        }
    }
    std::vector<uint32_t> compact(n);
    for (uint64_t u = 0; u < n; ++u) compact[u] = compact_of[r.types[u]];
    const uint64_t span = lag_span(grain);
    const Field f = lag_tables([&](uint64_t c) { return compact[c]; }, n, type_of.size(), span, span);

    interrupt::assign_polled(r.strain, n, 0.0f);
    interrupt::assign_polled(r.bound, n, 0.0f);
    for (uint64_t u = 1; u < n; ++u) {
        if ((u & 0xFFFF) == 0) interrupt::poll();
        const uint64_t m = std::min(span, u);
        float sum = 0;
        // The mean surprise of this unit against up to span units before it. Since d never exceeds
        // u, the lag is always within the tables; unit 0 has nothing before it and keeps 0.
        for (uint64_t d = 1; d <= m; ++d) sum += f.surprise[f.at(d, compact[u - d], compact[u])];
        r.strain[u] = sum / static_cast<float>(m);
        float bound = 0;
        // Adds up the pairs that straddle the boundary just before u, with one unit on each side.
        // For u = 3 and d = 2 these are (1, 3) and (2, 4). The sign is turned, so pairs more
        // frequent than chance raise the bound.
        for (uint64_t d = 1; d <= std::min<uint64_t>(span, 8); ++d) {
            for (uint64_t i = u >= d ? u - d : 0; i < u; ++i) {
                if (i + d >= n) continue;
                bound += -f.surprise[f.at(d, compact[i], compact[i + d])];
            }
        }
        r.bound[u] = bound;
    }

    const std::vector<uint16_t> compact_classes = type_classes(f);
    r.classes.assign(type_count, NO_CLASS);
    for (size_t c = 0; c < type_of.size(); ++c) r.classes[type_of[c]] = compact_classes[c];
    interrupt::poll();
    r.strain_sorted = sorted_copy(r.strain);
    interrupt::poll();
    r.bound_sorted = sorted_copy(r.bound);
    return r;
}

namespace {

// The lags a byte's bound reads.
constexpr uint64_t BOUND_LAGS = 8;

}  // namespace

// Numbers the bytes in ascending order, as Readings::read does. Each lag is counted alone, so
// stopping at 8 lags leaves those tables the same as in a full count.
ByteBonds::ByteBonds(std::string_view text) : text_(text), compact_of_(256, UINT32_MAX) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const uint64_t n = text.size();
    std::array<bool, 256> present{};
    for (uint64_t i = 0; i < n; ++i) present[bytes[i]] = true;
    uint32_t types = 0;
    for (size_t b = 0; b < 256; ++b)
        if (present[b]) compact_of_[b] = types++;
    field_ = lag_tables([&](uint64_t c) { return compact_of_[bytes[c]]; }, n, types, lag_span(ast::Grain::Byte),
                        std::min(lag_span(ast::Grain::Byte), BOUND_LAGS));
}

void ByteBonds::read(uint64_t from, uint64_t to, std::vector<float>& out) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
    const uint64_t n = text_.size();
    const uint64_t lags = std::min(lag_span(ast::Grain::Byte), BOUND_LAGS);
    // The first position looks back up to 8 bytes, so the terms start that much earlier: for 100
    // to 110 they cover 92 to 109. Each term is computed once here and reused by the neighbouring
    // positions.
    const uint64_t first = from >= lags ? from - lags : 0;
    const uint64_t width = to > first ? to - first : 0;
    terms_.assign(lags * width, 0.0f);
    for (uint64_t d = 1; d <= lags; ++d) {
        float* row = terms_.data() + (d - 1) * width;
        for (uint64_t i = first; i < to && i + d < n; ++i)
            row[i - first] = -field_.surprise[field_.at(d, compact_of_[bytes[i]], compact_of_[bytes[i + d]])];
    }
    out.assign(to > from ? to - from : 0, 0.0f);
    // Byte 0 has no boundary before it and keeps 0, and so do positions at or past the end of the
    // text. Terms are added in the same order as in Readings::read, as float sums depend on it.
    for (uint64_t u = std::max<uint64_t>(from, 1); u < to; ++u) {
        float bound = 0;
        for (uint64_t d = 1; d <= lags; ++d) {
            const float* row = terms_.data() + (d - 1) * width;
            for (uint64_t i = u >= d ? u - d : 0; i < u; ++i) {
                if (i + d >= n) continue;
                bound += row[i - first];
            }
        }
        out[u - from] = bound;
    }
}

// Byte positions are their own unit, a token must start exactly at the position, and a supertoken
// need only contain it. With spans (0, 3) and (4, 9), position 5 finds no token but supertoken 1,
// and position 3 finds neither. Both searches need spans in ascending order.
std::optional<size_t> Readings::unit_at(uint64_t position) const {
    if (grain == ast::Grain::Byte) {
        if (position < types.size()) return static_cast<size_t>(position);
        return std::nullopt;
    }
    if (grain == ast::Grain::Token) {
        auto it = std::lower_bound(spans.begin(), spans.end(), position,
                                   [](const auto& s, uint64_t p) { return s.first < p; });
        if (it != spans.end() && it->first == position) return static_cast<size_t>(it - spans.begin());
        return std::nullopt;
    }
    auto it = std::upper_bound(spans.begin(), spans.end(), position,
                               [](uint64_t p, const auto& s) { return p < s.first; });
    if (it == spans.begin()) return std::nullopt;
    --it;
    if (position < it->second) return static_cast<size_t>(it - spans.begin());
    return std::nullopt;
}

}  // namespace vesk::gravity
