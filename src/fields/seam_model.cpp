/*
 * Learns which symbols follow each context and derives figures from those counts. bump adds one
 * observation to a context's follower list and marks its entropy stale, and entropy recomputes it
 * on demand. The constructor settles whether the lists live in the table or the map, and the other
 * methods choose by direct(). clusters rewrites the lists in place from shared class prototypes,
 * so entropy and ordered_walk called after it see the smoothed counts, not the ones bump recorded.
 */
#include "fields/seam_model.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "token/log_tables.h"

namespace vesk::seam {

namespace {

// Entry 0 keeps its initial 0: the loop starts at 1, so log2(0), minus infinity, never enters the
// table.
const std::array<float, 4096>& log2_table() {
    static const std::array<float, 4096> table = [] {
        std::array<float, 4096> t{};
        for (uint32_t i = 1; i < t.size(); ++i) t[i] = std::log2(static_cast<float>(i));
        return t;
    }();
    return table;
}

int64_t fixlog_of(uint32_t c) {
    return c < spectral::FIXED_LOG_ENTRIES ? spectral::fixed_log_table()[c] : spectral::fixlog(c);
}

// Float to unsigned 32-bit, saturating; below 0 (and NaN) gives 0.
uint32_t saturate_u32(float v) {
    // The negated comparison catches NaN too, for which v > 0 is false.
    if (!(v > 0.0f)) return 0;
    // 4294967040 is the largest float below 2^32; converting anything above it to uint32_t would
    // be undefined.
    if (v > 4294967040.0f) return UINT32_MAX;
    return static_cast<uint32_t>(v);
}

using Dist = std::vector<std::pair<uint32_t, float>>;

// Sums the smaller share of each symbol both lists hold, in one merge pass that needs both sorted
// by symbol. {1: 0.5, 2: 0.5} against {2: 0.75, 3: 0.25} gives 0.5.
float overlap(const Dist& a, const Dist& b) {
    float sum = 0;
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].first < b[j].first) {
            ++i;
        } else if (b[j].first < a[i].first) {
            ++j;
        } else {
            sum += std::min(a[i].second, b[j].second);
            ++i, ++j;
        }
    }
    return sum;
}

}  // namespace

float log2_count(uint32_t n) { return n < 4096 ? log2_table()[n] : std::log2(static_cast<float>(n)); }

float Followers::entropy() {
    if (total == 0) return 0;
    if (!std::isnan(cached)) return cached;
    // One follower is certain. The general formula would leave the rounding difference between
    // the single-precision log and the fixed-point sum (about 1e-8 bits), which is enough to
    // make spurious local maxima, and so cuts, in a constant sequence.
    if (pairs.size() == 1) return cached = 0.0f;
    uint64_t s = 0;  // wrapping
    for (const auto& [symbol, count] : pairs) s += static_cast<uint64_t>(fixlog_of(count));
    // log2(total) minus the sum of count × log2(count) divided by total, with the sum in fixed
    // point of 32 fraction bits. Counts 2 and 2 give 2 - (2 + 2) / 4 = 1 bit. Rounding can leave a
    // tiny negative value, hence the clamp below.
    const double h = static_cast<double>(log2_count(total)) -
                     static_cast<double>(static_cast<int64_t>(s)) / (static_cast<double>(total) * 4294967296.0);
    cached = h > 0 ? static_cast<float>(h) : 0.0f;
    return cached;
}

ContextModel::ContextModel(unsigned width, unsigned order) {
    // Width 8 at order 2 gives 65,536 entries; at order 3 the table stays empty, which is what
    // direct() tests.
    if (width * order <= 16) table_.resize(size_t{1} << (width * order));
}

uint32_t ContextModel::bump(uint64_t context, uint32_t symbol) {
    Followers& f = direct() ? table_[context] : map_[context];
    f.cached = std::numeric_limits<float>::quiet_NaN();
    ++f.total;
    for (size_t i = 0; i < f.pairs.size(); ++i) {
        if (f.pairs[i].first == symbol) {
            ++f.pairs[i].second;
            return static_cast<uint32_t>(i + 1);
        }
    }
    f.pairs.emplace_back(symbol, 1);
    // The pair just appended was not compared, so a miss reports the former length: 0 for a
    // context's first symbol.
    return static_cast<uint32_t>(f.pairs.size() - 1);
}

Followers* ContextModel::find(uint64_t context) {
    if (direct()) {
        Followers& f = table_[context];
        // The table has an entry for every context, counted or not, so total tells whether it was
        // seen.
        return f.total > 0 ? &f : nullptr;
    }
    auto it = map_.find(context);
    return it == map_.end() ? nullptr : &it->second;
}

uint64_t ContextModel::ordered_walk() const {
    uint64_t total = 0;
    std::vector<uint32_t> counts;
    auto walk = [&](const Followers& f) {
        if (f.pairs.empty()) return;
        counts.clear();
        for (const auto& p : f.pairs) counts.push_back(p.second);
        std::sort(counts.begin(), counts.end(), std::greater<>());
        // The symbol at index i costs i + 1 comparisons per occurrence: counts 5, 2, 1 give 5 + 4
        // + 3 = 12.
        for (size_t i = 0; i < counts.size(); ++i) total += (i + 1) * uint64_t{counts[i]};
    };
    if (direct()) {
        for (const Followers& f : table_)
            if (f.total > 0) walk(f);
    } else {
        for (const auto& [key, f] : map_) walk(f);
    }
    return total;
}

std::pair<uint32_t, uint32_t> ContextModel::clusters(float vigilance) {
    struct Class {
        Dist prototype;
        float size;
    };
    std::vector<Class> classes;
    uint32_t visited = 0;
    for_each_present([&](Followers& f) {
        ++visited;
        Dist dist;
        for (const auto& [symbol, count] : f.pairs)
            dist.emplace_back(symbol, static_cast<float>(count) / static_cast<float>(f.total));
        std::sort(dist.begin(), dist.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        Class* joined = nullptr;
        for (Class& c : classes) {
            // The first class that overlaps enough wins, not the best one, so the classes depend
            // on the visiting order.
            if (overlap(c.prototype, dist) >= vigilance) {
                joined = &c;
                break;
            }
        }
        if (joined) {
            // Running mean: a class of 3 keeps weight 0.75 and the newcomer gets 0.25. Symbols
            // held by one side only are scaled as well, so the shares still sum to about 1.
            const float a = 1.0f / (joined->size + 1.0f), b = 1.0f - a;
            Dist merged;
            size_t i = 0, j = 0;
            const Dist& p = joined->prototype;
            while (i < p.size() || j < dist.size()) {
                if (j == dist.size() || (i < p.size() && p[i].first < dist[j].first)) {
                    merged.emplace_back(p[i].first, p[i].second * b);
                    ++i;
                } else if (i == p.size() || dist[j].first < p[i].first) {
                    merged.emplace_back(dist[j].first, dist[j].second * a);
                    ++j;
                } else {
                    merged.emplace_back(p[i].first, p[i].second * b + dist[j].second * a);
                    ++i, ++j;
                }
            }
            joined->prototype = std::move(merged);
            joined->size += 1.0f;
        } else {
            classes.push_back({dist, 1.0f});
            joined = &classes.back();
        }
        // The followers re-derived from the class: rounded shares of the total, the last
        // entry taking what the others left.
        const uint32_t t = f.total;
        f.pairs.clear();
        f.cached = std::numeric_limits<float>::quiet_NaN();
        uint32_t sum = 0;
        const Dist& proto = joined->prototype;
        for (size_t k = 0; k < proto.size(); ++k) {
            uint32_t count;
            if (k + 1 < proto.size()) {
                count = saturate_u32(std::round(proto[k].second * static_cast<float>(t)));
            } else {
                count = sum > t ? 0 : t - sum;
            }
            // Dropped zeros keep absent symbols out of the list. The pairs now stand in symbol
            // order, no longer first-seen order.
            if (count == 0) continue;
            f.pairs.emplace_back(proto[k].first, count);
            sum = sum > UINT32_MAX - count ? UINT32_MAX : sum + count;
        }
    });
    return {visited, static_cast<uint32_t>(classes.size())};
}

}  // namespace vesk::seam
