// The record units that cut at what a text-structure field reads: repeating supertoken groups
// (period), seam segments, weak bonds between bytes (bind, with or without a share), the better
// of the two (auto), regions of one texture, and stretches between shape novelties.
#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <optional>

#include "base/interrupt.h"
#include "base/narrow.h"
#include "fields/gravity.h"
#include "fields/periods.h"
#include "fields/seam.h"
#include "fields/shape.h"
#include "fields/byte_frames.h"
#include "scan/records.h"
#include "typed/eval.h"

namespace vesk::records {

namespace {

int32_t total_order_key(float f) {
    const int32_t bits = std::bit_cast<int32_t>(f);
    return bits < 0 ? bits ^ INT32_MAX : bits;
}

std::vector<Record> whole(std::string_view text) {
    if (text.empty()) return {};
    return {Record{0, text.size()}};
}

std::vector<size_t> as_sizes(std::span<const uint64_t> cuts) { return {cuts.begin(), cuts.end()}; }

}  // namespace

namespace {

uint32_t order_of(float f) { return static_cast<uint32_t>(total_order_key(f)) ^ 0x80000000u; }

float float_of(uint32_t order) {
    const int32_t key = static_cast<int32_t>(order ^ 0x80000000u);
    return std::bit_cast<float>(key < 0 ? key ^ INT32_MAX : key);
}

// Calls visit(u, bound) for the positions [from, n) in order, reading the bounds a block at a time.
template <class Visit>
void each_bound(gravity::ByteBonds& bonds, uint64_t from, uint64_t n, uint64_t block, Visit&& visit) {
    std::vector<float> bounds;
    for (uint64_t b = from; b < n; b += block) {
        interrupt::poll();
        const uint64_t e = std::min(n, b + block);
        bonds.read(b, e, bounds);
        for (uint64_t u = b; u < e; ++u) visit(u, bounds[u - b]);
    }
}

// The rank-th smallest (from 1) bound order key among the positions [from, n), and how many of
// those positions hold a smaller key: counted by the key's high half, then by its low half
// among the positions of the high half found. Needs 1 ≤ rank ≤ n − from.
struct Ranked {
    uint32_t key = 0;
    uint64_t below = 0;
    uint64_t at_or_below = 0;
};

Ranked ranked_bound(gravity::ByteBonds& bonds, uint64_t from, uint64_t n, uint64_t rank, uint64_t block) {
    std::vector<uint64_t> counts(uint64_t{1} << 16, 0);
    each_bound(bonds, from, n, block, [&](uint64_t, float f) { ++counts[order_of(f) >> 16]; });
    Ranked r;
    uint32_t high = 0;
    while (r.below + counts[high] < rank) r.below += counts[high++];
    std::fill(counts.begin(), counts.end(), 0);
    each_bound(bonds, from, n, block, [&](uint64_t, float f) {
        const uint32_t key = order_of(f);
        if (key >> 16 == high) ++counts[key & 0xFFFF];
    });
    uint32_t low = 0;
    while (r.below + counts[low] < rank) r.below += counts[low++];
    r.key = high << 16 | low;
    r.at_or_below = r.below + counts[low];
    return r;
}

// The k weakest bonds of a text, found once and handed out as often as asked.
class WeakestBonds {
public:
    WeakestBonds(std::string_view text, uint64_t k, uint64_t block)
        : n_(text.size()), block_(std::max<uint64_t>(block, 1)), take_(n_ < 2 ? 0 : std::min(k, n_ - 1)) {
        if (take_ == 0 || take_ == n_ - 1) return;
        bonds_.emplace(text);
        level_ = ranked_bound(*bonds_, 1, n_, take_, block_);
    }

    // The cuts in position order: every key below the level, then at the level the earliest.
    void each(const std::function<void(uint64_t)>& take) {
        if (take_ == 0) return;
        if (take_ == n_ - 1) {
            for (uint64_t u = 1; u < n_; ++u) {
                if ((u & 0xFFFF) == 0) interrupt::poll();
                take(u);
            }
            return;
        }
        uint64_t at_level = take_ - level_.below;
        each_bound(*bonds_, 1, n_, block_, [&](uint64_t u, float f) {
            const uint32_t key = order_of(f);
            if (key < level_.key || (key == level_.key && at_level > 0)) {
                if (key == level_.key) --at_level;
                take(u);
            }
        });
    }

private:
    uint64_t n_, block_, take_;
    std::optional<gravity::ByteBonds> bonds_;
    Ranked level_;
};

// Cuts gathered into bounds: a cut at or before the last bound, or at or past the end, is left out.
struct BoundsWriter {
    Bounds at;
    uint64_t n;

    // Room for the cuts expected (else a cut per two bytes) is asked for at once: only the pages
    // written become resident, and the list never moves (a doubling would hold its old and new
    // copies at once).
    explicit BoundsWriter(uint64_t size, std::optional<uint64_t> cuts = std::nullopt) : n(size) {
        if (n == 0) return;
        at.reserve(std::min(n, cuts.value_or(n / 2)) + 2);
        at.push_back(0);
    }
    void cut(uint64_t c) {
        if (c < n && c > at.back()) at.push_back(to_u32(c));
    }
    Bounds finish() && {
        if (n > 0 && n > at.back()) at.push_back(to_u32(n));
        return std::move(at);
    }
};

}  // namespace

void bind_cuts(std::string_view text, uint64_t k, const std::function<void(uint64_t)>& take, uint64_t block) {
    WeakestBonds(text, k, block).each(take);
}

std::vector<uint64_t> bind_cuts(std::string_view text, uint64_t k) {
    std::vector<uint64_t> out;
    bind_cuts(text, k, [&](uint64_t c) { out.push_back(c); });
    return out;
}

std::vector<Record> records_between(std::span<const uint32_t> bounds) {
    std::vector<Record> out;
    for (size_t i = 0; i + 1 < bounds.size(); ++i) out.push_back({bounds[i], bounds[i + 1]});
    return out;
}

std::optional<Bounds> consecutive_bounds(const RecordUnit& unit, std::string_view text, uint64_t block) {
    if (std::holds_alternative<RecordUnit::Seam>(unit.kind)) return seam_bounds(text, block);
    if (const auto* bind = std::get_if<RecordUnit::Bind>(&unit.kind)) return bind_bounds(text, bind->share, block);
    if (std::holds_alternative<RecordUnit::Auto>(unit.kind)) return auto_bounds(text, block);
    return std::nullopt;
}

std::vector<Record> period_records(std::string_view text) {
    if (text.empty()) return {};
    const auto tokens = lex_whole(text);
    const std::vector<supertoken::Supertoken> supers = supertoken::supertokens_from(tokens, text);
    std::vector<uint32_t> symbols;
    symbols.reserve(supers.size());
    for (const supertoken::Supertoken& s : supers) {
        const uint64_t len = std::max<uint64_t>(s.end - s.start, 1);
        const uint32_t size_class = std::min<uint32_t>(static_cast<uint32_t>(std::bit_width(len) - 1), 7);
        symbols.push_back(8 + size_class + 8 * static_cast<uint32_t>(s.role));
    }
    uint64_t period = 0;
    if (symbols.size() >= 2 && std::all_of(symbols.begin(), symbols.end(), [&](uint32_t s) { return s == symbols[0]; })) {
        period = 1;
    } else if (const context::RecordPeriod p = context::best_period(symbols); p.accepted) {
        period = p.lag;
    }
    if (period == 0) return whole(text);
    std::vector<Record> out;
    for (size_t i = 0; i < supers.size(); i += period) {
        const size_t last = std::min(supers.size(), i + period) - 1;
        out.push_back({supers[i].start, supers[last].end});
    }
    return out;
}

Bounds seam_bounds(std::string_view text, uint64_t block) {
    BoundsWriter out(text.size());
    seam::cuts_by_blocks(
        text, seam::SeamParams::standard(), [&](uint64_t c) { out.cut(c); }, block);
    return std::move(out).finish();
}

Bounds bind_bounds(std::string_view text, std::optional<double> share, uint64_t block) {
    const uint64_t n = text.size();
    if (!share) {
        uint64_t k = 0;
        seam::cuts_by_blocks(
            text, seam::SeamParams::standard(), [&](uint64_t c) { k += c != 0 && c != n; }, block);
        BoundsWriter out(n, k);
        bind_cuts(
            text, k, [&](uint64_t c) { out.cut(c); }, block);
        return std::move(out).finish();
    }
    // The level is the bound at the share's place among every position's bound (position 0's
    // included) in ascending order; the cuts are the positions bound no tighter.
    if (n == 0) return {};
    block = std::max<uint64_t>(block, 1);
    gravity::ByteBonds bonds(text);
    const double at = std::round(static_cast<double>(n - 1) * *share / 100.0);
    const uint64_t index = std::min(n - 1, at > 0 ? static_cast<uint64_t>(at) : uint64_t{0});
    const Ranked ranked = ranked_bound(bonds, 0, n, index + 1, block);
    const float level = float_of(ranked.key);
    BoundsWriter out(n, ranked.at_or_below);
    each_bound(bonds, 1, n, block, [&](uint64_t u, float f) {
        if (f <= level) out.cut(u);
    });
    return std::move(out).finish();
}

Bounds auto_bounds(std::string_view text, uint64_t block) {
    // The seams are kept as the likely answer; the binds are counted, and cut again only when
    // more of them than of the seams fall after a line feed.
    const uint64_t n = text.size();
    BoundsWriter seams(n);
    uint64_t k = 0, seams_after_newline = 0;
    seam::cuts_by_blocks(
        text, seam::SeamParams::standard(),
        [&](uint64_t c) {
            if (c != 0 && c != n) {
                ++k;
                seams_after_newline += text[c - 1] == '\n';
            }
            seams.cut(c);
        },
        block);
    WeakestBonds binds(text, k, block);
    uint64_t binds_after_newline = 0;
    binds.each([&](uint64_t c) { binds_after_newline += text[c - 1] == '\n'; });
    if (binds_after_newline <= seams_after_newline) return std::move(seams).finish();
    seams.at.clear();
    seams.at.shrink_to_fit();
    BoundsWriter out(n, k);
    binds.each([&](uint64_t c) { out.cut(c); });
    return std::move(out).finish();
}

std::vector<Record> texture_records(std::string_view text) {
    const uint64_t n = text.size();
    if (n == 0) return {};
    const spectral::SpectralField field = spectral::analyze(text, spectral::SpectralNeeds::all());
    std::vector<uint64_t> points = {0};
    for (uint64_t o : field.onsets)
        if (o != points.back()) points.push_back(o);
    if (points.back() != n) points.push_back(n);
    std::vector<Record> out;
    std::string_view previous;
    for (size_t k = 0; k + 1 < points.size(); ++k) {
        const uint64_t s = points[k], e = points[k + 1];
        if (s >= e) continue;
        const spectral::SpectralFrame sig = field.signature(s, e);
        const typed::TextureReadings readings{sig.texture[10], sig.texture[11], sig.texture[12],
                                              sig.texture[13], sig.texture[14], sig.entropy};
        const std::string_view cls = typed::texture_name(readings);
        if (!out.empty() && cls == previous) {
            out.back().end = e;
        } else {
            out.push_back({s, e});
            previous = cls;
        }
    }
    return out;
}

std::vector<Record> shape_records(std::string_view text) {
    const std::vector<token::Token> tokens = shape::significant_tokens(text);
    const shape::ShapeField field = shape::analyze_with(tokens, text, shape::ShapeParams::standard());
    return between_cuts(as_sizes(field.novel), text.size());
}

}  // namespace vesk::records
