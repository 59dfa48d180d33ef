// The record units that cut at what a text-structure field reads: repeating supertoken groups
// (period), seam segments, weak bonds between bytes (bind, with or without a share), the better
// of the two (auto), regions of one texture, and stretches between shape novelties.
#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>

#include "base/interrupt.h"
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

size_t count_after_newline(std::string_view text, std::span<const uint64_t> cuts) {
    size_t n = 0;
    for (uint64_t c : cuts)
        if (c > 0 && text[c - 1] == '\n') ++n;
    return n;
}

std::vector<size_t> as_sizes(std::span<const uint64_t> cuts) { return {cuts.begin(), cuts.end()}; }

}  // namespace

std::vector<uint64_t> bind_cuts(std::string_view text, uint64_t k) {
    const uint64_t n = text.size();
    if (n < 2) return {};
    const gravity::Readings r = gravity::Readings::read(ast::Grain::Byte, text, {});
    // The k weakest bonds, ties to the earlier position: each candidate as its bond's order key
    // over its position in one integer, so a selection (linear) picks them where a stable sort of
    // every position cost n log n. Inputs are under 4 GiB, so a position fits 32 bits.
    std::vector<uint64_t> keyed(n - 1);
    for (uint64_t t = 1; t < n; ++t) {
        const uint32_t order = static_cast<uint32_t>(total_order_key(r.bound[t])) ^ 0x80000000u;
        keyed[t - 1] = (uint64_t{order} << 32) | t;
    }
    const size_t take = static_cast<size_t>(std::min(k, n - 1));
    if (take < keyed.size())
        std::nth_element(keyed.begin(), keyed.begin() + static_cast<std::ptrdiff_t>(take), keyed.end());
    keyed.resize(take);
    interrupt::poll();
    for (uint64_t& c : keyed) c &= 0xFFFFFFFFu;
    std::sort(keyed.begin(), keyed.end());
    return keyed;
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

std::vector<Record> seam_records(std::string_view text) {
    std::vector<Record> out;
    for (const auto& [s, e] : seam::analyze_with(text, seam::SeamParams::standard()).segments()) out.push_back({s, e});
    return out;
}

std::vector<Record> bind_records(std::string_view text, std::optional<double> share) {
    const uint64_t n = text.size();
    if (!share) {
        const uint64_t k = seam::analyze_with(text, seam::SeamParams::standard()).internal_cuts().size();
        return between_cuts(as_sizes(bind_cuts(text, k)), n);
    }
    const gravity::Readings r = gravity::Readings::read(ast::Grain::Byte, text, {});
    std::vector<size_t> cuts;
    if (!r.bound_sorted.empty()) {
        const size_t len = r.bound_sorted.size();
        const double at = std::round(static_cast<double>(len - 1) * *share / 100.0);
        const size_t index = std::min(len - 1, at > 0 ? static_cast<size_t>(at) : size_t{0});
        const float level = r.bound_sorted[index];
        for (uint64_t t = 1; t < n; ++t)
            if (r.bound[t] <= level) cuts.push_back(t);
    }
    return between_cuts(cuts, n);
}

std::vector<Record> auto_records(std::string_view text) {
    const seam::SeamField field = seam::analyze_with(text, seam::SeamParams::standard());
    const std::vector<uint64_t> seams = field.internal_cuts();
    const std::vector<uint64_t> binds = bind_cuts(text, seams.size());
    if (count_after_newline(text, binds) > count_after_newline(text, seams)) return between_cuts(as_sizes(binds), text.size());
    std::vector<Record> out;
    for (const auto& [s, e] : field.segments()) out.push_back({s, e});
    return out;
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
