/*
 * Links each token to the others that share its text, or its canonical form under the chosen
 * group, and writes the result into one frame per token. A first pass counts key hashes in a small
 * sketch; a second gives each token a group number, skipping the hash map where the sketch shows
 * the key is unique. The groups are then laid out as runs of token indices in text order, and each
 * run is read back to fill in counts, gaps and period.
 */
#include "fields/echo.h"

#include <cmath>
#include <string>
#include <unordered_map>

#include "base/panic.h"
#include "token/fxhash.h"
#include "token/trace.h"

namespace vesk::echo {

namespace {

// Both passes of analyze_with must apply this same test, or a token could be grouped without
// having been counted in the sketch.
bool takes_part(const token::Token& t, uint64_t min_len) {
    using token::KindTag;
    switch (t.kind.tag) {
        case KindTag::Whitespace:
        case KindTag::Punct:
        case KindTag::Open:
        case KindTag::Close:
        case KindTag::Other: return false;
        default: return uint64_t{t.end} - t.start >= min_len;
    }
}

// A two-bit counter per slot: 0, 1, or 2 for "two or more".
class Sketch {
public:
    // The slot count is a power of two so that a mask can pick the slot. Four counters share a
    // byte: 100 tokens give 256 slots in 64 bytes.
    explicit Sketch(size_t tokens) {
        size_t s = 64;
        while (s < 2 * tokens) s *= 2;
        mask_ = s - 1;
        bits_.assign(s / 4, 0);
    }
    // Stops at 2, as counting on would in the end carry into the neighbouring slot's bits.
    void raise(uint32_t h) {
        const size_t slot = h & mask_;
        const unsigned shift = (slot & 3) * 2;
        const uint8_t v = (bits_[slot >> 2] >> shift) & 3;
        if (v < 2) bits_[slot >> 2] = static_cast<uint8_t>(bits_[slot >> 2] + (1u << shift));
    }
    uint8_t read(uint32_t h) const {
        const size_t slot = h & mask_;
        return (bits_[slot >> 2] >> ((slot & 3) * 2)) & 3;
    }

private:
    std::vector<uint8_t> bits_;
    size_t mask_;
};

}  // namespace

EchoField analyze_with(std::span<const token::Token> tokens, std::string_view text, const EchoParams& params) {
    EchoField field;
    const size_t n = tokens.size();
    {
        auto phase = trace::Phase::begin("echo: a frame a token");
        field.frames.resize(n);
        for (size_t i = 0; i < n; ++i) {
            field.frames[i].start = tokens[i].start;
            field.frames[i].end = tokens[i].end;
        }
    }
    const bool identity = params.group.tag == orbit::OrbitGroup::Tag::Identity;
    auto text_of = [&](const token::Token& t) { return text.substr(t.start, t.end - t.start); };
    const fxhash::FxFinalBuild hasher;

    std::vector<uint32_t> group_of(n, UINT32_MAX);
    std::vector<uint32_t> sizes;
    {
        auto phase = trace::Phase::begin("echo: keying the tokens");
        Sketch sketch(n);
        std::vector<uint32_t> low(n, 0);
        std::vector<std::string> owned;  // keys under a non-identity group, computed once here
        {
            auto step = trace::Phase::begin("echo: keying, counting the keys");
            uint64_t keyed = 0;
            for (size_t i = 0; i < n; ++i) {
                if (!takes_part(tokens[i], params.min_len)) continue;
                ++keyed;
                // Two different keys may meet in one slot of the sketch. That costs a map lookup
                // but cannot merge them, because the map compares whole keys.
                const uint32_t h = static_cast<uint32_t>(
                    identity ? hasher(text_of(tokens[i])) : hasher(orbit::canonical(text_of(tokens[i]), params.group)));
                low[i] = h;
                sketch.raise(h);
            }
            trace::counted("echo: tokens keyed", keyed);
        }
        auto step = trace::Phase::begin("echo: keying, grouping what repeats");
        uint64_t walked = 0, lookups = 0, entered = 0;
        std::unordered_map<std::string_view, uint32_t, fxhash::FxFinalBuild> by_text;
        std::unordered_map<std::string, uint32_t, fxhash::FxFinalBuild> by_key;
        auto new_group = [&]() {
            // UINT32_MAX marks a token without a group in group_of, so it must not be given out as
            // a group number.
            if (sizes.size() >= UINT32_MAX) fatal("a group index within the stored width");
            sizes.push_back(0);
            return static_cast<uint32_t>(sizes.size() - 1);
        };
        for (size_t i = 0; i < n; ++i) {
            ++walked;
            if (!takes_part(tokens[i], params.min_len)) continue;
            field.frames[i].keyed = true;
            uint32_t g;
            // A count of 1 means no other token hit this slot, so the key needs no map entry. This
            // holds only once the counting pass has seen all tokens.
            if (sketch.read(low[i]) == 1) {
                g = new_group();
            } else {
                ++lookups;
                if (identity) {
                    auto [it, fresh] = by_text.try_emplace(text_of(tokens[i]), 0);
                    if (fresh) it->second = new_group(), ++entered;
                    g = it->second;
                } else {
                    auto [it, fresh] = by_key.try_emplace(orbit::canonical(text_of(tokens[i]), params.group), 0);
                    if (fresh) it->second = new_group(), ++entered;
                    g = it->second;
                }
            }
            group_of[i] = g;
            ++sizes[g];
        }
        trace::counted("echo: tokens the grouping loop walks", walked);
        trace::counted("echo: tokens that reach the map", lookups);
        trace::counted("echo: map probes that write an entry", entered);
        trace::counted("echo: map probes that find one", lookups - entered);
        trace::counted(identity ? "echo: keys as borrowed byte slices" : "echo: keys as owned byte lists", lookups);
    }
    field.groups = sizes.size();

    std::vector<uint32_t> offsets(sizes.size() + 1, 0), members;
    {
        auto phase = trace::Phase::begin("echo: laying out the occurrences");
        // Prefix sums give each group its first place in members: sizes 2, 1, 3 become offsets 0,
        // 2, 3, 6.
        for (size_t g = 0; g < sizes.size(); ++g) offsets[g + 1] = offsets[g] + sizes[g];
        members.resize(offsets.back());
        // Holds the next free place of each group. Walking the tokens in order keeps each group's
        // members in text order, which the gaps below rely on.
        std::vector<uint32_t> fill(offsets.begin(), offsets.end() - 1);
        for (size_t i = 0; i < n; ++i)
            if (group_of[i] != UINT32_MAX) members[fill[group_of[i]]++] = static_cast<uint32_t>(i);
    }
    auto phase = trace::Phase::begin("echo: reading the runs back onto the frames");
    std::vector<uint32_t> gaps;
    for (size_t g = 0; g < sizes.size(); ++g) {
        const std::span<const uint32_t> occ(members.data() + offsets[g], sizes[g]);
        const size_t k = occ.size();
        gaps.clear();
        for (size_t j = 0; j + 1 < k; ++j) {
            const uint32_t a = tokens[occ[j]].start, b = tokens[occ[j + 1]].start;
            if (a == b) fatal("two occurrences of a key begin at different bytes");
            gaps.push_back(b - a);
        }
        float period = 0;
        // A period needs at least three occurrences. Gaps 10 and 12 have mean 11 and deviation 1,
        // a ratio of 0.09, so at tolerance 0.3 the period is 11; gaps 4 and 8 give 2 / 6 = 0.33
        // and leave it 0.
        if (gaps.size() >= 2) {
            float sum = 0;
            for (uint32_t d : gaps) sum += static_cast<float>(d);
            const float m = sum / static_cast<float>(gaps.size());
            float var = 0;
            for (uint32_t d : gaps) var += (static_cast<float>(d) - m) * (static_cast<float>(d) - m);
            const float cv = std::sqrt(var / static_cast<float>(gaps.size())) / m;
            if (m > 0 && params.tolerance >= cv) period = m;
        }
        // Gap j lies between occurrences j and j + 1, so the first has none before it and the last
        // none after.
        for (size_t j = 0; j < k; ++j) {
            EchoFrame& fr = field.frames[occ[j]];
            fr.count = static_cast<uint32_t>(k);
            fr.gap_before = j == 0 ? 0 : gaps[j - 1];
            fr.gap_after = j + 1 < k ? gaps[j] : 0;
            fr.period = period;
            fr.nth = static_cast<uint32_t>(j + 1);
            ++field.occurrences;
            if (k >= 2) ++field.repeated;
        }
        ++field.groups_read;
    }
    return field;
}

}  // namespace vesk::echo
