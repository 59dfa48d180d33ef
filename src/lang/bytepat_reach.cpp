// Matching of byte patterns: the ends a pattern reaches over a window from a set of starts, as
// sorted offset lists (any window) and as 128-bit masks (windows shorter than 128 bytes, with no
// allocation), and the whole-token test built on them.
#include <algorithm>

#include "base/panic.h"
#include "base/work.h"
#include "lang/bytepat.h"
#include "lang/bytepat_decode.h"

namespace vesk::bytepat {

// Sorting first is required because std::unique drops only adjacent equals: {3, 1, 3} becomes {1,
// 3, 3} and then {1, 3}. The list is taken by value so that callers can move a temporary in.
std::vector<uint32_t> dedup(std::vector<uint32_t> offsets) {
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    return offsets;
}

namespace {

using List = std::vector<uint32_t>;

// Whether the character at s lies in the class (a position that does not decode is in neither
// the class nor its negation).
std::optional<uint32_t> class_step(const BytePat::Class& c, std::string_view w, size_t s) {
    // The bounds are compared with the decoded code point, not with bytes, so a range may cover
    // multi-byte characters, and the step then takes the whole character's length.
    auto d = decode_char(w, s);
    if (!d) return std::nullopt;
    bool in = false;
    for (const auto& r : c.ranges)
        if (d->cp >= r.first && d->cp <= r.second) {
            in = true;
            break;
        }
    // Refuses both failing cases at once: inside a negated class and outside a plain one. A class
    // with no ranges therefore matches nothing, and its negation matches every character that
    // decodes.
    if (in == c.negated) return std::nullopt;
    return d->len;
}

std::optional<uint32_t> property_step(const BytePat::Property& p, std::string_view w, size_t s) {
    auto d = decode_char(w, s);
    // The decode check has to come first, because d->cp exists only for a decoded character. As in
    // class_step, an undecodable position fails even when the property is negated.
    if (!d || holds(p.cls, d->cp) == p.negated) return std::nullopt;
    return d->len;
}

// std::set_union needs both inputs sorted, and keeps the result free of duplicates only because
// neither input has any.
List merged(const List& a, const List& b) {
    List out;
    std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

List reach_list(const BytePat& pat, std::string_view w, const List& starts);

// The offsets reached from `starts` by up to `most` passes of the item (every pass when none),
// the starts included. Offsets already reached are marked in a table over the window rather than
// merged into a sorted list at every pass, so a long run costs one step per offset, not one
// merge of everything reached so far.
List passes_list(const BytePat& item, std::string_view w, const List& starts, std::optional<size_t> most) {
    // One entry more than the window has bytes, since the offset just past the last byte is a
    // valid end. Every start must already be at most w.size(), or the marking below would write
    // outside the table.
    std::vector<uint8_t> seen(w.size() + 1, 0);
    List all = starts;
    for (uint32_t x : starts) seen[x] = 1;
    List frontier = starts;
    // Only offsets new in the last pass are expanded again. An offset met a second time had at
    // least as many passes left at its first visit, so skipping it loses no end. With item a,
    // window "aaa", starts {0} and most 2, the passes add 1 and then 2, giving {0, 1, 2}.
    for (size_t pass = 0; !most || pass < *most; ++pass) {
        List r = reach_list(item, w, frontier);
        frontier.clear();
        // r is sorted and unique, so the frontier filtered from it is too, as reach_list expects
        // of its starts.
        for (uint32_t x : r) {
            if (seen[x]) continue;
            seen[x] = 1;
            frontier.push_back(x);
            all.push_back(x);
        }
        // This also ends the unbounded case: every pass that continues has marked at least one new
        // offset, and there are only w.size() + 1 of them. An item that matches the empty string
        // adds nothing new and stops here.
        if (frontier.empty()) break;
    }
    // Offsets were appended in order of discovery, so starts {0, 5} may give 0, 5, 1, 6. The table
    // already kept duplicates out, so sorting alone restores the rule for results.
    std::sort(all.begin(), all.end());
    return all;
}

// Starts are sorted and unique throughout; every result is too.
List closure_list(const BytePat& item, std::string_view w, const List& starts) {
    return passes_list(item, w, starts, std::nullopt);
}

// Shared by all the leaf patterns: step gives the length matched at s, or none.
template <class Step>
List consume(std::string_view w, const List& starts, Step step) {
    List out;
    for (uint32_t s : starts) {
        // A leaf needs at least one byte, so a start at the window's end yields nothing. The check
        // also lets the steps read w[s] without a bounds test of their own.
        if (s >= w.size()) continue;
        if (auto len = step(s)) out.push_back(s + *len);
    }
    // Keeps the result sorted and unique whatever lengths step returns.
    return dedup(std::move(out));
}

List reach_list(const BytePat& pat, std::string_view w, const List& starts) {
    // The added 1 makes a call with no starts count as work too.
    work::add(starts.size() + 1);
    using P = BytePat;
    return std::visit(
        [&](const auto& n) -> List {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, P::Empty>) {
                return starts;
            } else if constexpr (std::is_same_v<T, P::Byte>) {
                return consume(w, starts, [&](size_t s) -> std::optional<uint32_t> {
                    return static_cast<uint8_t>(w[s]) == n.byte ? std::optional<uint32_t>(1) : std::nullopt;
                });
            } else if constexpr (std::is_same_v<T, P::Builtin>) {
                return consume(w, starts, [&](size_t s) -> std::optional<uint32_t> {
                    return byte_in_class(n.kind, static_cast<uint8_t>(w[s])) ? std::optional<uint32_t>(1) : std::nullopt;
                });
            } else if constexpr (std::is_same_v<T, P::Any>) {
                return consume(w, starts, [&](size_t s) -> std::optional<uint32_t> {
                    // A start in the middle of a multi-byte character sits on a continuation byte,
                    // which does not decode, so no match begins there.
                    auto d = decode_char(w, s);
                    return d ? std::optional<uint32_t>(d->len) : std::nullopt;
                });
            } else if constexpr (std::is_same_v<T, P::Class>) {
                return consume(w, starts, [&](size_t s) { return class_step(n, w, s); });
            } else if constexpr (std::is_same_v<T, P::Property>) {
                return consume(w, starts, [&](size_t s) { return property_step(n, w, s); });
            } else if constexpr (std::is_same_v<T, P::Concat>) {
                // The ends of one item are the starts of the next: ab over "ab" goes from {0} to
                // {1} to {2}. With no items the starts come back unchanged, as for Empty.
                List cur = starts;
                for (const auto& item : n.items) {
                    if (cur.empty()) break;
                    cur = reach_list(item, w, cur);
                }
                return cur;
            } else if constexpr (std::is_same_v<T, P::Alt>) {
                List out;
                // Every branch runs from the same starts and all their ends are kept, so the order
                // of branches does not affect the result. No branches means no ends.
                for (const auto& item : n.items) out = merged(out, reach_list(item, w, starts));
                return out;
            } else if constexpr (std::is_same_v<T, P::Star>) {
                return closure_list(*n.item, w, starts);
            } else if constexpr (std::is_same_v<T, P::Plus>) {
                // The first pass is mandatory. The closure includes its own starts, which here are
                // the ends of that pass, so the original starts appear only if the item can match
                // the empty string.
                return closure_list(*n.item, w, reach_list(*n.item, w, starts));
            } else if constexpr (std::is_same_v<T, P::Opt>) {
                return merged(starts, reach_list(*n.item, w, starts));
            } else {
                static_assert(std::is_same_v<T, P::Repeat>);
                List cur = starts;
                // Once a pass gives back its own input every later pass would too: stopping there
                // gives the same set in bounded time, even for a huge count over a nullable body.
                for (size_t i = 0; i < n.min; ++i) {
                    // Each pass replaces the set instead of adding to it, because ends reached
                    // with fewer than min repetitions are not matches.
                    List next = reach_list(*n.item, w, cur);
                    if (next.empty()) return next;
                    // Comparing the vectors compares the sets, since both are sorted and unique.
                    const bool fixpoint = next == cur;
                    cur = std::move(next);
                    if (fixpoint) break;
                }
                if (!n.max) return closure_list(*n.item, w, cur);
                if (*n.max <= n.min) return cur;
                // The ends after min passes count as matches and up to max - min more passes
                // extend them: a{2,4} over "aaaaa" from {0} has {2} after the loop above and
                // returns {2, 3, 4}.
                return passes_list(*n.item, w, cur, *n.max - n.min);
            }
        },
        pat.node);
}

// ---- Mask form -----------------------------------------------------------------------------

inline int lowest_bit(Mask128 m) {
    // m must not be zero, as __builtin_ctzll is undefined for zero. For bit 70 the low half is
    // empty, and the high half gives 6, so 64 + 6.
    const uint64_t lo = static_cast<uint64_t>(m);
    if (lo) return __builtin_ctzll(lo);
    return 64 + __builtin_ctzll(static_cast<uint64_t>(m >> 64));
}

// i must be below 128. Windows shorter than 128 bytes ensure it, as their largest end is 127.
inline Mask128 bit(uint32_t i) { return Mask128{1} << i; }

// Walks the set bits of `starts` below the window's end and sets s + step(s).
template <class Step>
Mask128 consume_bits(std::string_view w, Mask128 starts, Step step) {
    Mask128 out = 0;
    const uint32_t n = static_cast<uint32_t>(w.size());
    while (starts) {
        const int s = lowest_bit(starts);
        // Clears the lowest set bit, so offsets are visited in ascending order.
        starts &= starts - 1;
        // Stopping is enough here because the offsets still to come are larger and so past the
        // last byte as well.
        if (static_cast<uint32_t>(s) >= n) break;
        if (auto len = step(static_cast<size_t>(s))) out |= bit(static_cast<uint32_t>(s) + *len);
    }
    return out;
}

Mask128 reach_mask(const BytePat& pat, std::string_view w, Mask128 starts);

// The mask counterpart of an unbounded passes_list: seen serves as both the table and the result,
// and only fresh offsets are expanded. It ends because seen gains a bit in every round that
// continues.
Mask128 closure_mask(const BytePat& item, std::string_view w, Mask128 starts) {
    Mask128 seen = starts;
    Mask128 frontier = starts;
    for (;;) {
        const Mask128 r = reach_mask(item, w, frontier);
        if (!r) break;
        const Mask128 fresh = r & ~seen;
        if (!fresh) break;
        seen |= fresh;
        frontier = fresh;
    }
    return seen;
}

// Must give the same ends as reach_list for every kind of node, since matches_whole picks one or
// the other by the token's length alone. Unlike the list form, it makes no work::add call.
Mask128 reach_mask(const BytePat& pat, std::string_view w, Mask128 starts) {
    using P = BytePat;
    if (!starts) return 0;
    return std::visit(
        [&](const auto& n) -> Mask128 {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, P::Empty>) {
                return starts;
            } else if constexpr (std::is_same_v<T, P::Byte>) {
                return consume_bits(w, starts, [&](size_t s) -> std::optional<uint32_t> {
                    return static_cast<uint8_t>(w[s]) == n.byte ? std::optional<uint32_t>(1) : std::nullopt;
                });
            } else if constexpr (std::is_same_v<T, P::Builtin>) {
                return consume_bits(w, starts, [&](size_t s) -> std::optional<uint32_t> {
                    return byte_in_class(n.kind, static_cast<uint8_t>(w[s])) ? std::optional<uint32_t>(1) : std::nullopt;
                });
            } else if constexpr (std::is_same_v<T, P::Any>) {
                return consume_bits(w, starts, [&](size_t s) -> std::optional<uint32_t> {
                    auto d = decode_char(w, s);
                    return d ? std::optional<uint32_t>(d->len) : std::nullopt;
                });
            } else if constexpr (std::is_same_v<T, P::Class>) {
                return consume_bits(w, starts, [&](size_t s) { return class_step(n, w, s); });
            } else if constexpr (std::is_same_v<T, P::Property>) {
                return consume_bits(w, starts, [&](size_t s) { return property_step(n, w, s); });
            } else if constexpr (std::is_same_v<T, P::Concat>) {
                Mask128 cur = starts;
                for (const auto& item : n.items) {
                    if (!cur) break;
                    cur = reach_mask(item, w, cur);
                }
                return cur;
            } else if constexpr (std::is_same_v<T, P::Alt>) {
                Mask128 out = 0;
                for (const auto& item : n.items) out |= reach_mask(item, w, starts);
                return out;
            } else if constexpr (std::is_same_v<T, P::Star>) {
                return closure_mask(*n.item, w, starts);
            } else if constexpr (std::is_same_v<T, P::Plus>) {
                return closure_mask(*n.item, w, reach_mask(*n.item, w, starts));
            } else if constexpr (std::is_same_v<T, P::Opt>) {
                return starts | reach_mask(*n.item, w, starts);
            } else {
                static_assert(std::is_same_v<T, P::Repeat>);
                Mask128 cur = starts;
                for (size_t i = 0; i < n.min; ++i) {
                    const Mask128 next = reach_mask(*n.item, w, cur);
                    if (!next) return 0;
                    // The same early stop as in the list form: equal input and output mean that
                    // the remaining passes change nothing, so a huge min over a nullable item
                    // still ends quickly.
                    const bool fixpoint = next == cur;
                    cur = next;
                    if (fixpoint) break;
                }
                if (!n.max) return closure_mask(*n.item, w, cur);
                if (*n.max <= n.min) return cur;
                Mask128 acc = cur;
                Mask128 frontier = cur;
                // Up to max - min optional passes, each from the fresh offsets only. For a{1,3}
                // over "aaaa" from offset 0, cur has bit 1, and two passes add bits 2 and 3.
                for (size_t i = 0; i < *n.max - n.min; ++i) {
                    const Mask128 r = reach_mask(*n.item, w, frontier);
                    if (!r) break;
                    const Mask128 fresh = r & ~acc;
                    if (!fresh) break;
                    acc |= fresh;
                    frontier = fresh;
                }
                return acc;
            }
        },
        pat.node);
}

}  // namespace

std::vector<uint32_t> reach(const BytePat& pat, std::string_view window, const std::vector<uint32_t>& starts) {
    List s;
    s.reserve(starts.size());
    // Starts past the end must go before matching: Empty would return them as ends, and
    // passes_list would index its table with them. A start equal to the window's size stays, since
    // an empty match can end there.
    for (uint32_t x : starts)
        if (x <= window.size()) s.push_back(x);
    return reach_list(pat, window, dedup(std::move(s)));
}

// Applies the same filtering and sorting as reach, because closure_list relies on both.
std::vector<uint32_t> closure(const BytePat& item, std::string_view window, const std::vector<uint32_t>& starts) {
    List s;
    for (uint32_t x : starts)
        if (x <= window.size()) s.push_back(x);
    return closure_list(item, window, dedup(std::move(s)));
}

// The limit below the window's end keeps bits 0 to size: for size 3 it is 16 - 1, the four lowest
// bits. At size 127 the separate shift by one pushes the bit out, and 0 - 1 gives all ones,
// whereas a single shift by 128 would be undefined.
Mask128 reach_bits(const BytePat& pat, std::string_view window, Mask128 starts) {
    if (window.size() >= 128) fatal("a byte-pattern mask window shorter than 128 bytes");
    // Offsets past the window's end can never start a match.
    starts &= (bit(static_cast<uint32_t>(window.size())) << 1) - 1;
    return reach_mask(pat, window, starts);
}

// Matches from offset 0 and asks whether the token's length is among the ends. Shorter ends do not
// matter: a* over "aab" reaches 0, 1 and 2 but not 3, so the answer is false.
bool BytePat::matches_whole(std::string_view token) const {
    const size_t n = token.size();
    if (n < 128) return (reach_bits(*this, token, Mask128{1}) >> n) & 1;
    // List{0} is a list holding the single offset 0, not an empty one. It is already sorted and
    // inside the window, so the filtering in reach is not needed.
    const List ends = reach_list(*this, token, List{0});
    return std::binary_search(ends.begin(), ends.end(), static_cast<uint32_t>(n));
}

}  // namespace vesk::bytepat
