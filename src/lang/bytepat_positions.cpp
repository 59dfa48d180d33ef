// The position automaton of a byte pattern: one position per byte test, with the first, last
// and follow sets the byte routes turn into a bit-parallel automaton. Patterns that need whole
// characters (a dot, a property, a negated class, bytes of 0x80 and above) or more than 64
// positions are refused.
#include "lang/bytepat.h"

#include <algorithm>

namespace vesk::bytepat {

bool ByteTest::accepts(uint8_t b) const {
    if (const auto* x = std::get_if<Byte>(&test)) return b == x->byte;
    if (const auto* k = std::get_if<Builtin>(&test)) return byte_in_class(k->kind, b);
    for (const auto& r : std::get<Ranges>(test).ranges)
        if (b >= r.first && b <= r.second) return true;
    return false;
}

std::optional<Triple> Positions::leaf(ByteTest test) {
    if (tests.size() >= kMaxPositions) return std::nullopt;
    const uint64_t me = uint64_t{1} << tests.size();
    tests.push_back(std::move(test));
    follow.push_back(0);
    return Triple{me, false, me};
}

namespace {

void link(Positions& ps, uint64_t from, uint64_t to) {
    while (from) {
        const int p = __builtin_ctzll(from);
        from &= from - 1;
        ps.follow[static_cast<size_t>(p)] |= to;
    }
}

// One step of a sequence: `acc` followed by `r`.
void then(Triple& acc, Positions& ps, const Triple& r) {
    link(ps, acc.last, r.first);
    if (acc.nullable) acc.first |= r.first;
    acc.last = r.nullable ? (acc.last | r.last) : r.last;
    acc.nullable = acc.nullable && r.nullable;
}

// The item's triple, starred (follow loops from its last to its first positions added).
std::optional<Triple> star_of(const BytePat& item, Positions& ps) {
    auto r = positions_of(item, ps);
    if (!r) return std::nullopt;
    link(ps, r->last, r->first);
    return Triple{r->first, true, r->last};
}

// The optional copies of a counted repeat nest, x(x(x)?)?, so that a later copy can only follow
// the one before it: a{2,4} has follow[1] = {2}, not {2, 3}. Each copy gets positions of its own;
// at most 64 copies, so the recursion stays shallow.
std::optional<Triple> optional_chain(const BytePat& item, size_t copies, Positions& ps) {
    auto r = positions_of(item, ps);
    if (!r) return std::nullopt;
    Triple acc = *r;
    if (copies > 1) {
        auto rest = optional_chain(item, copies - 1, ps);
        if (!rest) return std::nullopt;
        then(acc, ps, *rest);
    }
    return Triple{acc.first, true, acc.last};
}

// The number of positions the pattern's expansion holds, saturating above 64. Linear in the
// tree, so that nested counted repeats are sized without being expanded.
size_t count_positions(const BytePat& pat) {
    constexpr size_t cap = Positions::kMaxPositions + 1;
    using P = BytePat;
    return std::visit(
        [&](const auto& n) -> size_t {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, P::Empty>) {
                return 0;
            } else if constexpr (std::is_same_v<T, P::Concat> || std::is_same_v<T, P::Alt>) {
                size_t sum = 0;
                for (const auto& item : n.items) sum = std::min(cap, sum + count_positions(item));
                return sum;
            } else if constexpr (std::is_same_v<T, P::Star> || std::is_same_v<T, P::Plus> || std::is_same_v<T, P::Opt>) {
                return count_positions(*n.item);
            } else if constexpr (std::is_same_v<T, P::Repeat>) {
                const size_t k = count_positions(*n.item);
                if (k == 0) return 0;
                const size_t extra = n.max ? (*n.max > n.min ? *n.max - n.min : 0) : 1;
                size_t copies = 0;
                if (__builtin_add_overflow(n.min, extra, &copies) || copies > cap) return cap;
                return std::min(cap, copies * k);
            } else {
                return 1;  // every leaf, including those that are refused later
            }
        },
        pat.node);
}

// A counted repeat as the sequence of copies it expands to: min plain copies, then max - min
// nested optional copies (or one starred copy when unbounded).
std::optional<Triple> repeat_of(const BytePat::Repeat& rep, Positions& ps) {
    const size_t plain = rep.min;
    const size_t optional = rep.max ? (*rep.max > rep.min ? *rep.max - rep.min : 0) : 0;
    const bool star = !rep.max;
    const size_t k = count_positions(*rep.item);
    if (k == 0) {
        // Without positions every copy has the same triple and adds no follow edge: one copy of
        // each kind gives the answer of the whole expansion.
        auto r = positions_of(*rep.item, ps);
        if (!r) return std::nullopt;
        Triple acc{0, true, 0};
        if (plain > 0) then(acc, ps, *r);
        if (optional > 0 || star) then(acc, ps, Triple{r->first, true, r->last});
        return acc;
    }
    // Refuse before copying once more than 64 positions are certain.
    const size_t room = Positions::kMaxPositions - ps.tests.size();
    const size_t copies_room = room / k;
    if (plain > copies_room || optional > copies_room - plain || (star && plain + optional >= copies_room))
        return std::nullopt;
    Triple acc{0, true, 0};
    for (size_t i = 0; i < plain; ++i) {
        auto r = positions_of(*rep.item, ps);
        if (!r) return std::nullopt;
        then(acc, ps, *r);
    }
    if (optional > 0) {
        auto r = optional_chain(*rep.item, optional, ps);
        if (!r) return std::nullopt;
        then(acc, ps, *r);
    }
    if (star) {
        auto r = star_of(*rep.item, ps);
        if (!r) return std::nullopt;
        then(acc, ps, *r);
    }
    return acc;
}

}  // namespace

std::optional<Triple> positions_of(const BytePat& pat, Positions& ps) {
    using P = BytePat;
    return std::visit(
        [&](const auto& n) -> std::optional<Triple> {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, P::Empty>) {
                return Triple{0, true, 0};
            } else if constexpr (std::is_same_v<T, P::Byte>) {
                if (n.byte >= 0x80) return std::nullopt;
                return ps.leaf(ByteTest{ByteTest::Byte{n.byte}});
            } else if constexpr (std::is_same_v<T, P::Builtin>) {
                return ps.leaf(ByteTest{ByteTest::Builtin{n.kind}});
            } else if constexpr (std::is_same_v<T, P::Class>) {
                if (n.negated) return std::nullopt;
                ByteTest::Ranges ranges;
                for (const auto& r : n.ranges) {
                    if (r.first > 0x7F || r.second > 0x7F) return std::nullopt;
                    ranges.ranges.emplace_back(static_cast<uint8_t>(r.first), static_cast<uint8_t>(r.second));
                }
                return ps.leaf(ByteTest{std::move(ranges)});
            } else if constexpr (std::is_same_v<T, P::Any> || std::is_same_v<T, P::Property>) {
                return std::nullopt;
            } else if constexpr (std::is_same_v<T, P::Concat>) {
                Triple acc{0, true, 0};
                for (const auto& item : n.items) {
                    auto r = positions_of(item, ps);
                    if (!r) return std::nullopt;
                    then(acc, ps, *r);
                }
                return acc;
            } else if constexpr (std::is_same_v<T, P::Alt>) {
                Triple acc{0, false, 0};
                for (const auto& item : n.items) {
                    auto r = positions_of(item, ps);
                    if (!r) return std::nullopt;
                    acc.first |= r->first;
                    acc.last |= r->last;
                    acc.nullable = acc.nullable || r->nullable;
                }
                return acc;
            } else if constexpr (std::is_same_v<T, P::Star>) {
                return star_of(*n.item, ps);
            } else if constexpr (std::is_same_v<T, P::Plus>) {
                auto r = positions_of(*n.item, ps);
                if (!r) return std::nullopt;
                link(ps, r->last, r->first);
                return r;
            } else if constexpr (std::is_same_v<T, P::Opt>) {
                auto r = positions_of(*n.item, ps);
                if (!r) return std::nullopt;
                return Triple{r->first, true, r->last};
            } else {
                static_assert(std::is_same_v<T, P::Repeat>);
                return repeat_of(n, ps);
            }
        },
        pat.node);
}

}  // namespace vesk::bytepat
