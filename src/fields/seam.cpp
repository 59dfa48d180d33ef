/*
 * Turns bytes or small symbols into ascending cut positions. Models counts contexts in both
 * directions over the whole input before an entropy is read, and optional merging has to fall
 * between the two. analyze_with stores all readings in a SeamField and passes the strengths to
 * derive_cuts; cuts_by_blocks reads strengths on demand through ByteReadings and lets BlockDeriver
 * apply the same test block by block. Those two paths share rounding order, peak test and token
 * masking, so a change to one must be matched in the other. analyze_symbols reuses Models with its
 * own strength rule, and the token and supertoken functions map its cuts back to text offsets.
 */
#include "fields/seam.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <optional>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "base/interrupt.h"
#include "base/stdmsg.h"
#include "fields/seam_model.h"
#include "fields/byte_frames.h"
#include "token/lexer.h"
#include "token/trace.h"

namespace vesk::seam {

namespace {

// Shifting a 64-bit value by 64 is undefined, so a full-width context (order 8 over bytes) takes
// the all-ones branch. Three bytes give 24 bits: 0xFFFFFF.
uint64_t low_bits(unsigned bits) { return bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1; }

// What a counting sweep tallies for the trace: bumps by the pairs they compared.
struct BumpTally {
    uint64_t direct = 0, mapped = 0, walked = 0;
    std::array<uint64_t, 6> by_walk{};  // 1, 2, 3, 4, 5 to 8, 9 or more

    void add(bool direct_model, uint32_t compared) {
        (direct_model ? direct : mapped) += 1;
        walked += compared;
        // A bump that compared nothing is filed with those that compared one pair; without the
        // floor, w - 1 would wrap below zero.
        const uint32_t w = std::max<uint32_t>(compared, 1);
        // Walks of 1 to 4 take slots 0 to 3, so 3 lands in slot 2, 7 in slot 4 and 12 in slot 5.
        by_walk[w <= 4 ? w - 1 : w <= 8 ? 4 : 5] += 1;
    }
};

// The forward and backward models of orders 1..K over one symbol sequence.
template <class Sym>
struct Models {
    unsigned width;
    unsigned k;
    std::vector<ContextModel> fwd, bwd;

    // Order h sits at index h - 1 in both vectors. A context is packed into one 64-bit code, so
    // width × order must not pass 64; the callers cap the order to keep this.
    Models(unsigned w, unsigned order) : width(w), k(order) {
        for (unsigned h = 1; h <= k; ++h) {
            fwd.emplace_back(w, h);
            bwd.emplace_back(w, h);
        }
    }

    // Forward set first, then backward; each in text order, orders ascending.
    void count(std::span<const Sym> s, BumpTally* tally) {
        const size_t n = s.size();
        uint64_t r = 0;
        for (size_t p = 1; p < n; ++p) {
            if ((p & 0xFFFF) == 0) interrupt::poll();
            // The newest symbol enters at the low end, so the low width × h bits are the last h
            // symbols and one register serves all the orders. With the bytes "abc" at p = 2, order
            // 1 sees "b", order 2 sees "ab", and both count "c" as the follower. A symbol must fit
            // in width bits or it would spill into its neighbour.
            r = (r << width) | s[p - 1];
            for (unsigned h = 1; h <= k && h <= p; ++h) {
                const uint32_t c = fwd[h - 1].bump(r & low_bits(width * h), s[p]);
                if (tally) tally->add(fwd[h - 1].direct(), c);
            }
        }
        for (size_t q = 0; q + 1 < n; ++q) {
            if ((q & 0xFFFF) == 0) interrupt::poll();
            uint64_t c = 0;
            // The backward context of q is the h symbols after it, in text order with the nearest
            // one highest. Lengthening it appends at the low end, so the code grows with h and
            // needs no mask. The bound n - 1 - q keeps s[q + h] inside the sequence.
            for (unsigned h = 1; h <= k && h <= n - 1 - q; ++h) {
                c = (c << width) | s[q + h];
                const uint32_t walked = bwd[h - 1].bump(c, s[q]);
                if (tally) tally->add(bwd[h - 1].direct(), walked);
            }
        }
    }

    struct ReadTally {
        uint64_t lookups = 0, read = 0, pairs = 0;
    };

    // Forward and backward entropies at every position, longest context first.
    void read(std::span<const Sym> s, uint32_t min_count, std::vector<float>& forward, std::vector<float>& backward,
              ReadTally& tally) {
        // Both sweeps must pack contexts exactly as count did, or the look-ups would miss. A
        // position where no order has enough followers is left as it was, which is 0 after
        // allotted.
        const size_t n = s.size();
        auto reading = [&](ContextModel& m, uint64_t ctx) -> Followers* {
            ++tally.lookups;
            Followers* f = m.find(ctx);
            // The test for a zero total still matters when min_count is 0: a context without
            // followers has no entropy to give, and the caller then falls back to a shorter one.
            if (!f || f->total < min_count || f->total == 0) return nullptr;
            ++tally.read;
            tally.pairs += f->pairs.size();
            return f;
        };
        uint64_t r = 0;
        for (size_t p = 0; p < n; ++p) {
            if ((p & 0xFFFF) == 0) interrupt::poll();
            // The symbol at p belongs to its own forward context, since forward[p] tells how
            // uncertain the symbol after p is. Here p starts at 0, while in count the context
            // stops one short of the symbol being counted.
            r = (r << width) | s[p];
            for (unsigned h = static_cast<unsigned>(std::min<size_t>(k, p + 1)); h >= 1; --h) {
                if (Followers* f = reading(fwd[h - 1], r & low_bits(width * h))) {
                    forward[p] = f->entropy();
                    break;
                }
            }
        }
        std::vector<uint64_t> ctx(k + 1);
        for (size_t p = 0; p < n; ++p) {
            if ((p & 0xFFFF) == 0) interrupt::poll();
            const unsigned top = static_cast<unsigned>(std::min<size_t>(k, n - p));
            uint64_t c = 0;
            // The codes grow from short to long but are tried from long to short, so they are all
            // built first. With k = 3 at "xyz", ctx holds "x", "xy" and "xyz", and "xyz" is tried
            // first.
            for (unsigned h = 1; h <= top; ++h) ctx[h] = c = (c << width) | s[p + h - 1];
            for (unsigned h = top; h >= 1; --h) {
                if (Followers* f = reading(bwd[h - 1], ctx[h])) {
                    backward[p] = f->entropy();
                    break;
                }
            }
        }
    }

    // The counters of the models once counted.
    void record_holdings(const BumpTally& t) {
        // This has to run before any merging, because the counters describe the contexts and pairs
        // as counting left them.
        uint64_t held = 0, pairs = 0, best = 0;
        std::array<uint64_t, 6> by_len{};
        auto tally = [&](std::vector<ContextModel>& set) {
            for (ContextModel& m : set) {
                best += m.ordered_walk();
                m.for_each_present([&](Followers& f) {
                    ++held;
                    pairs += f.pairs.size();
                    const size_t l = std::max<size_t>(f.pairs.size(), 1);
                    by_len[l <= 4 ? l - 1 : l <= 8 ? 4 : 5] += 1;
                });
            }
        };
        tally(fwd);
        tally(bwd);
        const uint64_t bumps = t.direct + t.mapped;
        trace::counted("the seam field: bumps into a direct table", t.direct);
        trace::counted("the seam field: bumps into a map", t.mapped);
        static constexpr const char* WALKS[6] = {
            "the seam field: bumps walking 1 pair", "the seam field: bumps walking 2",
            "the seam field: bumps walking 3",      "the seam field: bumps walking 4",
            "the seam field: bumps walking 5 to 8", "the seam field: bumps walking 9 or more"};
        for (size_t i = 0; i < 6; ++i) trace::counted(WALKS[i], t.by_walk[i]);
        trace::counted("the seam field: contexts held", held);
        static constexpr const char* HOLDS[6] = {
            "the seam field: contexts holding 1 follower", "the seam field: contexts holding 2",
            "the seam field: contexts holding 3",          "the seam field: contexts holding 4",
            "the seam field: contexts holding 5 to 8",     "the seam field: contexts holding 9 or more"};
        for (size_t i = 0; i < 6; ++i) trace::counted(HOLDS[i], by_len[i]);
        trace::counted("the seam field: follower pairs held", pairs);
        // A bump either finds its symbol among the pairs or adds a new pair, so the bumps that
        // added one equal the pairs held and the rest found theirs. 100 bumps leaving 30 pairs
        // means 70 hits.
        trace::counted("the seam field: bumps that found their symbol", bumps - pairs);
        trace::counted("the seam field: follower pairs a best order would walk", best);
        trace::counted("the seam field: bumps taken", bumps);
        trace::counted("the seam field: follower pairs a bump walks", t.walked);
    }
};

// The shortest decimal that reads back as the same float, without an exponent.
std::string plain_float(float v) {
    // A float in fixed notation stays under 60 characters even for the smallest and largest
    // values, so to_chars cannot run out of room here. It writes no terminating zero, hence the
    // string is built from the end pointer.
    char buf[128];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

// Index 0 is skipped because no cut strength exists before the first position, and callers pass
// the size less one as divisor. Strengths 0, 1, 3, 2 with divisor 3 give 2. The single-precision
// sum in index order is part of the result: cuts_by_blocks repeats it to reach the same threshold.
float mean_of(std::span<const float> s, float divisor) {
    float sum = 0;
    for (size_t i = 1; i < s.size(); ++i) sum += s[i];
    return sum / divisor;
}

// Strengths 0, 1, 3, 2 around a mean of 2 give (1 + 1 + 0) / 3, about 0.67. Index 0 is left out
// here too, and the order of summing matters as it does for the mean.
float variance_of(std::span<const float> s, float mean, float divisor) {
    float sum = 0;
    for (size_t i = 1; i < s.size(); ++i) sum += (s[i] - mean) * (s[i] - mean);
    return sum / divisor;
}

// Cuts 0, 4, 9 with len 12 give (0, 4), (4, 9) and (9, 12). A last cut equal to len adds no empty
// span, and no cuts give no spans at all.
std::vector<std::pair<uint64_t, uint64_t>> segments_of(std::span<const uint64_t> cuts, uint64_t len) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (size_t i = 0; i + 1 < cuts.size(); ++i) out.emplace_back(cuts[i], cuts[i + 1]);
    if (!cuts.empty() && cuts.back() < len) out.emplace_back(cuts.back(), len);
    return out;
}

// A field of n positions with its readings at 0; a field of one position is one segment.
SeamField allotted(uint64_t n, const char* phase_label) {
    SeamField field;
    field.len = n;
    auto phase = trace::Phase::begin(phase_label);
    interrupt::assign_polled(field.forward, n, 0.0f);
    interrupt::assign_polled(field.backward, n, 0.0f);
    interrupt::assign_polled(field.strength, n, 0.0f);
    // For n = 0 the cuts stay empty. The callers return the field as it is when n < 2, which also
    // keeps a divisor of n - 1 from being 0.
    if (n == 1) field.cuts = {0};
    return field;
}

// Rewrites the counted models in place, both directions, so it must run after counting and before
// the first entropy is read.
void merge_contexts(Models<uint8_t>& models, float vigilance) {
    uint64_t visited = 0, kept = 0;
    for (auto* set : {&models.fwd, &models.bwd}) {
        for (ContextModel& m : *set) {
            auto [v, c] = m.clusters(vigilance);
            visited += v;
            kept += c;
        }
    }
    // The presence of the variable switches the report on; its value is not looked at.
    if (std::getenv("VESK_SEAM_CLUSTER_REPORT") != nullptr) {
        std::fprintf(stderr, "seam cluster: vigilance %s kept %llu classes of %llu contexts\n",
                     plain_float(vigilance).c_str(), static_cast<unsigned long long>(kept),
                     static_cast<unsigned long long>(visited));
    }
}

// The models are built inside the caller's optional so that the caller can drop them as soon as
// the readings are taken. The tally is passed only while tracing, which spares the bookkeeping on
// each bump otherwise.
void count_byte_models(std::optional<Models<uint8_t>>& models, std::span<const uint8_t> bytes, unsigned k) {
    {
        auto phase = trace::Phase::begin("the seam field: building the models");
        models.emplace(8, k);
    }
    auto phase = trace::Phase::begin("the seam field: counting the contexts");
    BumpTally tally;
    const bool recording = trace::recording();
    models->count(bytes, recording ? &tally : nullptr);
    if (recording) models->record_holdings(tally);
}

// The byte models' readings at single positions, as Models::read gives them over the whole
// text. Away from the text's ends a reading depends only on the k bytes before the position
// (forward) or from it (backward), so each such context is read off the models once and kept in
// a small open table (the models' own maps cost a division and a chain walk a look-up); the
// positions within k of an end read the models directly. The tables stop growing at a slot
// per 16 bytes of text: a text with more contexts than that reads the rest off the models.
class ByteReadings {
public:
    // The models must be counted and merged by now, because entropies are remembered and a later
    // change would not reach them. The table limit is a power of two, as the probing mask
    // requires: a text of 1,048,576 bytes gives 65,536 slots, and a short one gets the floor of
    // 4,096.
    ByteReadings(Models<uint8_t>& models, std::span<const uint8_t> s, uint32_t min_count)
        : models_(models),
          s_(s),
          n_(s.size()),
          k_(models.k),
          min_count_(min_count),
          limit_(std::max<size_t>(size_t{1} << 12, std::bit_floor(s.size() / 16 + 1))) {}

    // The cut's strength between p − 1 and p (1 ≤ p < n): the forward reading before it plus
    // the backward reading after it.
    float strength(uint64_t p) { return forward(p - 1) + backward(p); }

private:
    // Emptiness is marked in the values, not the keys, because a context of zero bytes packs to
    // key 0 and must remain storable. This relies on an entropy not being NaN.
    struct Memo {
        std::vector<uint64_t> keys;
        std::vector<float> values;  // NaN: an empty slot
        size_t held = 0;
    };

    float forward(uint64_t p) {
        // Near the start fewer than k bytes are available; with k = 3 that is p = 0 and p = 1.
        // Such a short context must not enter the table: a key carries no length, so "a" alone
        // would look like two zero bytes followed by "a".
        if (p + 1 < k_) return forward_read(p);
        uint64_t key = 0;
        for (uint64_t j = p + 1 - k_; j <= p; ++j) key = (key << 8) | s_[j];
        return remembered(forward_memo_, key, [&] { return forward_read(p); });
    }

    float backward(uint64_t p) {
        // The mirror case at the end of the text: with fewer than k bytes left from p, the key
        // would be ambiguous, so the models are read directly.
        if (n_ - p < k_) return backward_read(p);
        uint64_t key = 0;
        for (uint64_t j = p; j < p + k_; ++j) key = (key << 8) | s_[j];
        return remembered(backward_memo_, key, [&] { return backward_read(p); });
    }

    // Longest context first, as Models::read.
    float forward_read(uint64_t p) {
        const unsigned top = static_cast<unsigned>(std::min<uint64_t>(k_, p + 1));
        uint64_t r = 0;
        for (uint64_t j = p + 1 - top; j <= p; ++j) r = (r << 8) | s_[j];
        for (unsigned h = top; h >= 1; --h)
            if (Followers* f = readable(models_.fwd[h - 1], r & low_bits(8 * h))) return f->entropy();
        // The same value that Models::read leaves at a position without a usable context, so both
        // paths agree there.
        return 0.0f;
    }

    float backward_read(uint64_t p) {
        const unsigned top = static_cast<unsigned>(std::min<uint64_t>(k_, n_ - p));
        // Indexed by order, with slot 0 unused, so nine entries cover orders 1 to 8. A larger k
        // would write past the end; cuts_by_blocks caps it at 8.
        std::array<uint64_t, 9> ctx{};
        uint64_t c = 0;
        for (unsigned h = 1; h <= top; ++h) ctx[h] = c = (c << 8) | s_[p + h - 1];
        for (unsigned h = top; h >= 1; --h)
            if (Followers* f = readable(models_.bwd[h - 1], ctx[h])) return f->entropy();
        return 0.0f;
    }

    // Must accept exactly the contexts that the reading lambda in Models::read accepts, or the
    // block path would find other strengths than the whole field.
    Followers* readable(ContextModel& m, uint64_t ctx) const {
        Followers* f = m.find(ctx);
        if (!f || f->total < min_count_ || f->total == 0) return nullptr;
        return f;
    }

    // Open addressing with linear probing over a power-of-two table kept at most half full, so a
    // probe for a missing key reaches an empty slot and stops.
    template <class Read>
    float remembered(Memo& memo, uint64_t key, Read&& read) {
        if (memo.keys.empty()) grow(memo, 4096);
        const size_t mask = memo.keys.size() - 1;
        size_t i = slot_of(key, mask);
        while (!std::isnan(memo.values[i])) {
            if (memo.keys[i] == key) return memo.values[i];
            i = (i + 1) & mask;
        }
        const float v = read();
        // With 4,096 slots, the entry that would be number 2,049 triggers growth. At the limit the
        // value is returned without being stored, while the entries already held go on serving
        // look-ups.
        if (2 * (memo.held + 1) > memo.keys.size()) {
            if (memo.keys.size() >= limit_) return v;
            grow(memo, 2 * memo.keys.size());
            // Growing changes the mask and moves the entries, so the slot found before it no
            // longer applies and the probe starts over.
            i = slot_of(key, memo.keys.size() - 1);
            while (!std::isnan(memo.values[i])) i = (i + 1) & (memo.keys.size() - 1);
        }
        memo.keys[i] = key;
        memo.values[i] = v;
        ++memo.held;
        return v;
    }

    // The low bits of a product depend only on the low bits of the key, so contexts sharing their
    // last bytes would crowd together. Folding higher bits down lets the earlier bytes affect the
    // slot.
    static size_t slot_of(uint64_t key, size_t mask) {
        const uint64_t f = key * 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(f ^ (f >> 29)) & mask;
    }

    // Entries are placed anew because their slot depends on the table size. The slot count must be
    // a power of two with room to spare; an empty memo simply gets its first allocation.
    static void grow(Memo& memo, size_t slots) {
        Memo wider{std::vector<uint64_t>(slots, 0), std::vector<float>(slots, std::nanf("")), memo.held};
        for (size_t i = 0; i < memo.keys.size(); ++i) {
            if (std::isnan(memo.values[i])) continue;
            size_t j = slot_of(memo.keys[i], slots - 1);
            while (!std::isnan(wider.values[j])) j = (j + 1) & (slots - 1);
            wider.keys[j] = memo.keys[i];
            wider.values[j] = memo.values[i];
        }
        memo = std::move(wider);
    }

    Models<uint8_t>& models_;
    std::span<const uint8_t> s_;
    uint64_t n_;
    unsigned k_;
    uint32_t min_count_;
    size_t limit_;
    Memo forward_memo_, backward_memo_;
};

// The last sweep of cuts_by_blocks: derive_cuts over the strengths as they are read, with the
// lexer's boundaries (forced cuts) and short tokens' insides (masked) marked a block at a time.
// The lexer hands its tokens in text order, so once a token ending at e has arrived every
// position before e is marked for good, and the blocks below e are derived and let go.
class BlockDeriver {
public:
    // Separate bits, because a position may carry both marks; a forced one is then still cut, as
    // in derive_cuts.
    static constexpr uint8_t FORCED = 1, MASKED = 2;
    // A short token marks at most 12 positions past its start, which lies in the current block.
    static constexpr uint64_t SPILL = 16;

    // Needs n of at least 2, since strength(1) is read at once, and a block of at least 1, or
    // derive_below would not advance. The readings and the callback are held by reference and must
    // outlive this object.
    BlockDeriver(ByteReadings& readings, uint64_t n, uint64_t block, float threshold, uint64_t min_gap,
                 const std::function<void(uint64_t)>& take)
        : readings_(readings),
          take_(take),
          n_(n),
          block_(block),
          threshold_(threshold),
          min_gap_(min_gap),
          flags_(block + SPILL, 0),
          end_(std::min(n, block)),
          next_(readings.strength(1)) {}

    // The lexer's reader.
    static void token_of(void* self, size_t start, size_t end) { static_cast<BlockDeriver*>(self)->token(start, end); }

    void token(uint64_t start, uint64_t end) {
        // Brings the block holding `start` to the front before marking, so that start - begin_ is
        // a valid index. With blocks of 65,536, a token starting at 65,540 first has block 0
        // derived and then marks index 4.
        derive_below(start);
        if (start > 0) flags_[start - begin_] |= FORCED;
        // Tokens of up to 12 bytes hide their insides from the peak test. A token from 100 to 105
        // masks 101 to 104; its two edges stay open to a cut.
        if (end < start + 13) {
            for (uint64_t j = start + 1; j < std::min(end, n_); ++j) flags_[j - begin_] |= MASKED;
        }
        derive_below(end);
    }

    // Derives every block whose positions lie below `e`; derive_below(n) finishes the text.
    void derive_below(uint64_t e) {
        while (begin_ < n_ && end_ <= e) derive_block();
    }

private:
    void derive_block() {
        interrupt::poll();
        // Position 0 is passed over because cuts_by_blocks has already handed it out.
        for (uint64_t i = std::max<uint64_t>(begin_, 1); i < end_; ++i) {
            const float previous = current_;
            current_ = next_;
            // Looking one position ahead may cross the block's edge, which is fine since strengths
            // come from the models and not from the flags. At the last position next_ goes stale,
            // and the peak test does not consult it there.
            if (i + 1 < n_) next_ = readings_.strength(i + 1);
            const uint8_t f = flags_[i - begin_];
            const bool peak = current_ >= previous && current_ >= threshold_ && current_ > 0 &&
                              (i + 1 >= n_ || current_ >= next_) && (f & MASKED) == 0;
            // The gap is measured from the last cut taken, starting at 0, and binds forced
            // positions too. With min_gap 3 and flagged positions 5, 6 and 9, the cuts are 5 and
            // 9.
            if ((peak || (f & FORCED) != 0) && i - last_ >= min_gap_) {
                take_(i);
                last_ = i;
            }
        }
        const uint64_t shift = end_ - begin_;
        // Marks that a short token left beyond the block move to the front, where they become the
        // next block's first flags. The tail is then cleared, or old marks would reappear at later
        // positions.
        std::copy(flags_.begin() + static_cast<std::ptrdiff_t>(shift), flags_.end(), flags_.begin());
        std::fill(flags_.end() - static_cast<std::ptrdiff_t>(shift), flags_.end(), uint8_t{0});
        begin_ = end_;
        end_ = std::min(n_, begin_ + block_);
    }

    ByteReadings& readings_;
    const std::function<void(uint64_t)>& take_;
    uint64_t n_, block_;
    float threshold_;
    uint64_t min_gap_;
    std::vector<uint8_t> flags_;  // positions begin_ .. begin_ + flags_.size()
    uint64_t begin_ = 0, end_;
    uint64_t last_ = 0;
    // The strengths at the position being derived and the one after; strength[0] is 0.
    float current_ = 0.0f, next_;
};

}  // namespace

std::vector<uint64_t> derive_cuts(std::span<const float> s, std::span<const uint64_t> forced,
                                  std::span<const uint8_t> mask, float sigma, uint64_t min_gap, uint64_t n) {
    // Requires n of at least 2; the callers here return earlier for shorter texts.
    const float divisor = static_cast<float>(n - 1);
    const float mu = mean_of(s, divisor);
    const float v = variance_of(s, mu, divisor);
    // Strengths 0, 1, 3, 2 have mean 2 and deviation about 0.82, so sigma 0.6 puts the threshold
    // near 2.49 and just position 2 reaches it.
    const float t = mu + sigma * std::sqrt(v);
    std::vector<uint8_t> flags(n, 0);
    for (uint64_t i = 1; i < n; ++i) {
        // Equality on both sides lets a whole plateau through, and min_gap thins it afterwards.
        // The test for a positive strength keeps a field of zeros, whose threshold is 0, from
        // being cut everywhere. Positions beyond a short mask count as unmasked.
        flags[i] = s[i] >= s[i - 1] && s[i] >= t && s[i] > 0 && (i + 1 >= n || s[i] >= s[i + 1]) &&
                   (i >= mask.size() || mask[i] == 0);
    }
    // Set after the peaks, so a forced position is flagged even where the mask or the threshold
    // had turned it down.
    for (uint64_t f : forced)
        if (f < n) flags[f] = 1;
    std::vector<uint64_t> cuts = {0};
    uint64_t last = 0;
    for (uint64_t p = 1; p < n; ++p) {
        if (flags[p] && p - last >= min_gap) {
            cuts.push_back(p);
            last = p;
        }
    }
    return cuts;
}

SeamField analyze_with(std::string_view text, const SeamParams& params) {
    const uint64_t n = text.size();
    SeamField field = allotted(n, "the seam field: allotting the readings");
    if (n < 2) return field;
    // Eight bytes fill the 64-bit context code, hence the upper bound.
    const unsigned k = static_cast<unsigned>(params.order == 0 ? 1 : std::min<uint64_t>(params.order, 8));
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), n);
    std::optional<Models<uint8_t>> models;
    count_byte_models(models, bytes, k);
    {
        auto phase = trace::Phase::begin("the seam field: merging the contexts");
        if (params.cluster) merge_contexts(*models, params.vigilance);
    }
    {
        auto phase = trace::Phase::begin("the seam field: an entropy a position");
        typename Models<uint8_t>::ReadTally tally;
        models->read(bytes, params.min_count, field.forward, field.backward, tally);
        trace::counted("the seam field: contexts looked up for an entropy", tally.lookups);
        trace::counted("the seam field: entropies read", tally.read);
        trace::counted("the seam field: follower pairs the readings span", tally.pairs);
    }
    // The entropies are now in the field, so the models are freed before the spectral, lexing and
    // deriving steps allocate their own storage.
    models.reset();
    interrupt::poll();
    // Both terms look across the same boundary: what follows p - 1 is the symbol at p, and what
    // precedes p is the symbol at p - 1.
    for (uint64_t p = 1; p < n; ++p) field.strength[p] = field.forward[p - 1] + field.backward[p];
    {
        auto phase = trace::Phase::begin("the seam field: the spectral prior");
        if (params.spectral_prior) {
            const spectral::SpectralField sf = spectral::analyze(text, spectral::SpectralNeeds::all());
            for (uint64_t c : sf.onsets) {
                // An onset at 10 raises positions 9, 10 and 11. Taking the maximum with 2 before
                // subtracting avoids unsigned wrap, so an onset at 0 raises position 1 alone.
                // Neighbouring onsets add up where they overlap.
                for (uint64_t j = std::max<uint64_t>(c, 2) - 1; j <= std::min(c + 1, n - 1); ++j) field.strength[j] += 1.5f;
            }
        }
    }
    interrupt::poll();
    std::vector<uint8_t> mask;
    interrupt::assign_polled(mask, n, uint8_t{0});
    std::vector<uint64_t> forced;
    {
        auto phase = trace::Phase::begin("the seam field: the lexer's boundaries");
        if (params.lexer_boundaries) {
            for (const token::Token& t : lexer::lex_with_capacity(text, n / 2)) {
                if (t.start > 0 && t.start < n) forced.push_back(t.start);
                if (t.end < t.start + 13u) {
                    for (uint64_t j = uint64_t{t.start} + 1; j < std::min<uint64_t>(t.end, n); ++j) mask[j] = 1;
                }
            }
        }
    }
    {
        auto phase = trace::Phase::begin("the seam field: deriving the cuts");
        // Later passes start from this copy, so the bonuses of one pass do not pile up on those of
        // the one before.
        const std::vector<float> base = field.strength;
        field.cuts = derive_cuts(field.strength, forced, mask, params.sigma, params.min_gap, n);
        for (uint64_t pass = 1; pass < params.passes; ++pass) {
            std::vector<float> raised = base;
            const auto segs = segments_of(field.cuts, n);
            std::map<std::string_view, uint32_t> seen;
            for (const auto& [s, e] : segs) ++seen[text.substr(s, e - s)];
            for (const auto& [s, e] : segs) {
                // Only segments whose text occurs at least twice raise their edges. In "ab,ab" cut
                // around the comma, positions 2 and 3 gain 2.0 each, while the text's own ends
                // gain nothing. An edge between two repeated segments gains 4.0.
                if (seen[text.substr(s, e - s)] < 2) continue;
                if (s > 0 && s < n) raised[s] += 2.0f;
                if (e > 0 && e < n) raised[e] += 2.0f;
            }
            field.cuts = derive_cuts(raised, forced, mask, params.sigma, params.min_gap, n);
            // The field keeps the raised strengths of the last pass, so strong_cuts judges by
            // these.
            field.strength = std::move(raised);
        }
    }
    return field;
}

void cuts_by_blocks(std::string_view text, const SeamParams& params, const std::function<void(uint64_t)>& take,
                    uint64_t block) {
    const uint64_t n = text.size();
    if (params.spectral_prior || params.passes > 1) {
        for (uint64_t c : analyze_with(text, params).cuts) take(c);
        return;
    }
    if (n == 0) return;
    // BlockDeriver starts at position 1, so the leading cut is handed out here.
    take(0);
    if (n == 1) return;
    const unsigned k = static_cast<unsigned>(params.order == 0 ? 1 : std::min<uint64_t>(params.order, 8));
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), n);
    std::optional<Models<uint8_t>> models;
    count_byte_models(models, bytes, k);
    if (params.cluster) {
        auto phase = trace::Phase::begin("the seam field: merging the contexts");
        merge_contexts(*models, params.vigilance);
    }
    ByteReadings readings(*models, bytes, params.min_count);
    // The mean and the deviation as derive_cuts sums them: in position order, in single precision.
    const float divisor = static_cast<float>(n - 1);
    float mu = 0, v = 0;
    {
        auto phase = trace::Phase::begin("the seam field: the strengths' mean and deviation");
        // Single precision and position order are needed for the same rounding as mean_of; a wider
        // or reordered sum could shift the threshold and with it a cut.
        float sum = 0;
        for (uint64_t i = 1; i < n; ++i) {
            if ((i & 0xFFFF) == 0) interrupt::poll();
            sum += readings.strength(i);
        }
        mu = sum / divisor;
        sum = 0;
        for (uint64_t i = 1; i < n; ++i) {
            if ((i & 0xFFFF) == 0) interrupt::poll();
            const float s = readings.strength(i);
            sum += (s - mu) * (s - mu);
        }
        v = sum / divisor;
    }
    auto phase = trace::Phase::begin("the seam field: deriving the cuts a block at a time");
    const float threshold = mu + params.sigma * std::sqrt(v);
    BlockDeriver deriver(readings, n, std::max<uint64_t>(block, 1), threshold, params.min_gap, take);
    if (params.lexer_boundaries) {
        lexer::SpanReader reader{&BlockDeriver::token_of, &deriver};
        lexer::lex_spans(text, reader);
    }
    // Derives whatever the lexer's tokens did not reach. With lexer boundaries off it does the
    // entire sweep, on peaks alone.
    deriver.derive_below(n);
}

SeamField analyze_symbols(std::span<const uint32_t> symbols, uint64_t order, uint32_t min_count) {
    const uint64_t n = symbols.size();
    SeamField field = allotted(n, "the seam field, by symbol: allotting the readings");
    if (n < 2) return field;
    const uint32_t largest = *std::max_element(symbols.begin(), symbols.end());
    // Each symbol gets just the bits the largest one needs: a largest symbol of 37 takes 6 bits
    // and allows orders up to 10. A sequence of zeros would give width 0 and a division by zero
    // below, hence the 1.
    const unsigned width = largest == 0 ? 1 : static_cast<unsigned>(std::bit_width(largest));
    const unsigned k = order == 0 ? 1 : static_cast<unsigned>(std::min<uint64_t>(order, 64 / width));
    Models<uint32_t> models(width, k);
    {
        auto phase = trace::Phase::begin("the seam field, by symbol: counting the contexts");
        BumpTally tally;
        models.count(symbols, &tally);
        trace::counted("the seam field, by symbol: follower pairs walked", tally.walked);
        if (trace::recording()) {
            uint64_t held = 0;
            for (auto* set : {&models.fwd, &models.bwd})
                for (ContextModel& m : *set) m.for_each_present([&](Followers&) { ++held; });
            uint64_t bumps = 0;
            // Order h is bumped n - h times in each direction: n = 10 and k = 2 give 2 × (9 + 8) =
            // 34.
            for (uint64_t h = 1; h <= k; ++h)
                if (n > h) bumps += 2 * (n - h);
            trace::counted("the seam field, by symbol: contexts held", held);
            trace::counted("the seam field, by symbol: bumps taken", bumps);
        }
    }
    {
        auto phase = trace::Phase::begin("the seam field, by symbol: an entropy a position");
        typename Models<uint32_t>::ReadTally tally;
        models.read(symbols, std::max<uint32_t>(min_count, 1), field.forward, field.backward, tally);
        trace::counted("the seam field, by symbol: contexts looked up", tally.lookups);
        trace::counted("the seam field, by symbol: entropies read", tally.read);
        trace::counted("the seam field, by symbol: follower pairs the readings span", tally.pairs);
    }
    auto phase = trace::Phase::begin("the seam field, by symbol: deriving the cuts");
    const auto& f = field.forward;
    const auto& b = field.backward;
    // Unlike the byte field, this measures change rather than level: the fall in forward entropy
    // across w plus the rise in backward entropy. Forward 2.0 to 0.5 and backward 0.2 to 1.2 give
    // 1.5 + 1.0 = 2.5; movement the other way counts as 0.
    for (uint64_t w = 1; w < n; ++w)
        field.strength[w] = std::max(f[w - 1] - f[w], 0.0f) + std::max(b[w] - b[w - 1], 0.0f);
    const auto& s = field.strength;
    field.cuts = {0};
    for (uint64_t w = 1; w < n; ++w) {
        // A positive local maximum is enough here, with no threshold, mask or minimum gap, so
        // equal neighbours on a plateau are both cut.
        if (s[w] > 0 && s[w] >= s[w - 1] && (w == n - 1 || s[w] >= s[w + 1])) field.cuts.push_back(w);
    }
    return field;
}

std::vector<uint64_t> analyze_tokens(std::span<const token::Token> tokens, uint64_t order, uint32_t min_count) {
    std::vector<uint32_t> symbols;
    std::vector<uint64_t> starts;
    {
        auto phase = trace::Phase::begin("the seam field, by symbol: the symbols it reads");
        for (const token::Token& t : tokens) {
            if (t.kind.is(token::KindTag::Whitespace)) continue;
            symbols.push_back(t.kind.code());
            // Kept in step with symbols, so a cut's index finds its token although whitespace was
            // dropped. The first result is therefore the first significant token's start, which
            // need not be 0.
            starts.push_back(t.start);
        }
    }
    std::vector<uint64_t> out;
    if (symbols.empty()) return out;
    for (uint64_t c : analyze_symbols(symbols, order, min_count).cuts) out.push_back(starts[c]);
    return out;
}

std::vector<uint64_t> analyze_supertokens(std::span<const supertoken::Supertoken> supers, uint64_t order,
                                          uint32_t min_count) {
    std::vector<uint32_t> symbols;
    for (const supertoken::Supertoken& s : supers) symbols.push_back(static_cast<uint32_t>(s.role) + 1);
    std::vector<uint64_t> out;
    // Nothing was filtered out, so a cut indexes the supertokens directly. An empty input yields
    // no cuts and the loop does not run.
    for (uint64_t c : analyze_symbols(symbols, order, min_count).cuts) out.push_back(supers[c].start);
    return out;
}

std::vector<uint64_t> SeamField::strong_cuts() const {
    const size_t m = strength.size();
    std::vector<uint64_t> out;
    if (m < 2) return out;
    auto phase = trace::Phase::begin("the seam field: the strong cuts");
    const float divisor = static_cast<float>(m - 1);
    const float mu = mean_of(strength, divisor);
    const float sigma = std::sqrt(variance_of(strength, mu, divisor));
    // The threshold is one full deviation whatever sigma derived the cuts, so forced cuts of low
    // strength drop out, as does the cut at 0.
    for (uint64_t c : cuts)
        if (c > 0 && c < m && strength[c] > 0 && strength[c] >= mu + sigma) out.push_back(c);
    return out;
}

std::vector<std::pair<uint64_t, uint64_t>> SeamField::segments() const { return segments_of(cuts, len); }

std::vector<uint64_t> SeamField::internal_cuts() const {
    std::vector<uint64_t> out;
    for (uint64_t c : cuts)
        if (c != 0 && c != len) out.push_back(c);
    return out;
}

}  // namespace vesk::seam
