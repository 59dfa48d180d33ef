// The anchors that read a per-input analysis, tested on the upcoming token q. An analysis the
// record does not hold fails the anchor; so does any index the analysis does not cover.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/analyses.h"

namespace vesk::engine {

namespace {

// Both sides share one type T, so callers with mixed widths name it explicitly (`uint64_t`,
// `int64_t`) and avoid a signed/unsigned comparison.
template <class T>
bool compares(ast::Cmp cmp, T value, T n) {
    switch (cmp) {
        case ast::Cmp::Lt: return value < n;
        case ast::Cmp::Le: return value <= n;
        case ast::Cmp::Gt: return value > n;
        case ast::Cmp::Ge: return value >= n;
        case ast::Cmp::Eq: return value == n;
        case ast::Cmp::Ne: return value != n;
    }
    // Reached only by a value outside the enumerators, which fails the comparison.
    return false;
}

// Comparison in the total order of doubles (a NaN above every number, -0 below 0).
bool compares_total(ast::Cmp cmp, double a, double b) {
    // Maps the bit pattern to a signed integer that sorts like the double. A negative number has
    // all bits but the sign flipped, so a larger magnitude sorts lower; -0.0 becomes -1 and +0.0
    // becomes 0, hence Eq tells the two zeros apart.
    auto key = [](double d) {
        int64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        return bits ^ static_cast<int64_t>(static_cast<uint64_t>(bits >> 63) >> 1);
    };
    return compares(cmp, key(a), key(b));
}

// Null when the analysis of that grain was not built. The caller binary-searches the list for a
// token's start, so at each grain it must hold ascending byte offsets.
const std::vector<uint32_t>* cuts_of(const AnchorFields& f, ast::Grain g) {
    switch (g) {
        case ast::Grain::Byte: return f.seam_bytes;
        case ast::Grain::Token: return f.seam_tokens;
        case ast::Grain::Super: return f.seam_supers;
    }
    return nullptr;
}

const std::vector<uint32_t>* contested_of(const AnchorFields& f, ast::Grain g) {
    switch (g) {
        case ast::Grain::Byte: return f.contested_points;
        case ast::Grain::Token: return f.contested_tokens;
        case ast::Grain::Super: return f.contested_supers;
    }
    return nullptr;
}

// The first recurrence under an equal group decides. Null stands alike for no such recurrence, a
// token past the frames and a frame not present, so callers need one test. The pointer borrows
// from the record.
const EchoFrame* frame_of(const AnchorFields& f, const orbit::OrbitGroup& group, size_t q) {
    for (const Recurrence& r : f.recurrence) {
        if (!(r.group == group)) continue;
        if (q >= r.field.frames.size() || !r.field.frames[q].present) return nullptr;
        return &r.field.frames[q];
    }
    return nullptr;
}

bool echo_holds(const ast::EchoPred& pred, const EchoFrame& fr) {
    using E = ast::EchoPred;
    if (const auto* c = std::get_if<E::Count>(&pred.pred)) return compares<uint64_t>(c->cmp, fr.count, c->count);
    if (const auto* n = std::get_if<E::Nth>(&pred.pred)) {
        if (n->occurrence >= 0) return compares<uint64_t>(n->cmp, fr.nth, uint64_t(n->occurrence));
        // A negative occurrence counts from the end, -1 being the last. With 5 occurrences, -2
        // gives back = 2 and the target 5 - 2 + 1 = 4. Widening before the negation keeps the
        // lowest value of a narrower type from overflowing.
        const uint64_t back = uint64_t(-int64_t(n->occurrence));
        // Without this the unsigned subtraction below could wrap. Too few occurrences fail under
        // every comparison, Ne included.
        if (fr.count < back) return false;
        return compares<uint64_t>(n->cmp, fr.nth, fr.count - back + 1);
    }
    if (std::holds_alternative<E::Period>(pred.pred)) return fr.period > 0;
    const auto& at = std::get<E::PeriodAt>(pred.pred);
    // Written as a negation so that a NaN period fails too.
    if (!(fr.period > 0)) return false;
    // Compared as whole numbers, halves rounding up: a period of 7.5 equals 8.
    return compares<int64_t>(at.cmp, static_cast<int64_t>(std::round(double(fr.period))), int64_t(at.period));
}

bool rare(const templates::Rarity& r, const Mined& m, uint32_t count) {
    return r.holds(count, m.lines.size(), m.covered);
}

// Finds the unit at the offset, turns the level into a threshold and compares the unit's reading
// with it. The strain reading accepts an offset inside a supertoken, while the bound reading at
// the token and super grains needs a unit that starts exactly there.
bool gravity_holds(const ast::AnchorKind::Gravity& g, const Readings& rd, uint32_t offset) {
    const bool strain = g.reading == ast::GravityReading::Strain;
    std::optional<size_t> unit;
    if (strain) {
        unit = rd.unit_at(offset);
    } else if (g.grain == ast::Grain::Byte) {
        // `starts` is empty at the byte grain, so the offset itself is the index.
        if (offset < rd.units()) unit = offset;
    } else {
        auto it = std::lower_bound(rd.starts.begin(), rd.starts.end(), offset);
        if (it != rd.starts.end() && *it == offset) unit = size_t(it - rd.starts.begin());
    }
    const std::vector<float>& values = strain ? rd.strain : rd.bound;
    // The chosen array is checked on its own, since `units()` measures only `strain`.
    if (!unit || *unit >= values.size()) return false;
    double threshold;
    if (const auto* bits = std::get_if<ast::Level::Bits>(&g.level.level)) {
        threshold = bits->value.value();
    } else {
        const std::vector<float>& sorted = strain ? rd.strain_sorted : rd.bound_sorted;
        // An empty list has no percentile, and n - 1 below would wrap.
        if (sorted.empty()) return false;
        double p = std::get<ast::Level::Percentile>(g.level.level).value.value();
        // A NaN would pass through the clamp and make the conversion to an index undefined, so it
        // counts as 0.
        p = std::clamp(std::isnan(p) ? 0.0 : p, 0.0, 100.0) / 100.0;
        const size_t n = sorted.size();
        // Nearest rank in the ascending list: with n = 5, the 50th percentile takes index 2 and
        // the 90th rounds 3.6 to index 4, the largest.
        const size_t r = static_cast<size_t>(std::round(double(n - 1) * p));
        threshold = sorted[std::min(r, n - 1)];
    }
    return compares_total(g.cmp, double(values[*unit]), threshold);
}

// Holds when the unit at the offset has the example's type or shares its family. The example is
// looked up by grain and text together, and one without a type fails.
bool kin_holds(const ast::AnchorKind::Kin& k, const AnchorFields& f, uint32_t offset) {
    const Readings* rd = f.pairs[static_cast<size_t>(k.grain)];
    if (!rd) return false;
    const KinExample* ex = nullptr;
    for (const KinExample& e : f.kin) {
        if (e.grain == k.grain && e.text == k.example) {
            ex = &e;
            break;
        }
    }
    if (!ex || !ex->type) return false;
    auto unit = rd->unit_at(offset);
    if (!unit || *unit >= rd->cls.size()) return false;
    const uint32_t cls = rd->cls[*unit], want = *ex->type;
    // Tested before the families, so a type without a family still matches itself.
    if (cls == want) return true;
    const size_t classes = rd->family.size();
    if (cls >= classes || want >= classes) return false;
    // The test against 16 keeps two types that both lack a family from counting as kin.
    return rd->family[cls] != 16 && rd->family[cls] == rd->family[want];
}

}  // namespace

bool anchor_on_fields(const ast::AnchorKind& kind, const AnchorFields* fp, std::span<const token::Token> tokens,
                      size_t q) {
    // At the end of the input there is no upcoming token, so every anchor here fails, negative
    // forms included.
    if (!fp || q >= tokens.size()) return false;
    const AnchorFields& f = *fp;
    const token::Token& t = tokens[q];
    using K = ast::AnchorKind;
    return std::visit(
        [&](const auto& a) -> bool {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, K::Seam>) {
                const auto* cuts = cuts_of(f, a.grain);
                return cuts && std::binary_search(cuts->begin(), cuts->end(), t.start);
            } else if constexpr (std::is_same_v<A, K::Ambiguous>) {
                const auto* pts = contested_of(f, a.grain);
                if (!pts) return false;
                // The first point at or after the token's start must lie before its end: for a
                // token over 10 to 14, a point at 13 holds and one at 14 does not.
                auto it = std::lower_bound(pts->begin(), pts->end(), t.start);
                return it != pts->end() && *it < t.end;
            } else if constexpr (std::is_same_v<A, K::Nested>) {
                return f.depths && q < f.depths->size() && (*f.depths)[q] >= a.least;
            } else if constexpr (std::is_same_v<A, K::Order>) {
                if (!f.order || q >= f.order->size()) return false;
                const uint8_t mark = (*f.order)[q];
                // Mark 2 is ruled out first, otherwise a token without a timestamp would satisfy
                // the descending order's comparison only by accident of its value.
                return mark != 2 && mark == (a.order == ast::TimeOrder::Asc ? 1 : 0);
            } else if constexpr (std::is_same_v<A, K::Rare>) {
                if (!f.mined || q >= f.mined->template_of.size()) return false;
                const uint32_t tpl = f.mined->template_of[q];
                // Template numbers are 1-based, so 0 fails and the count sits at tpl - 1.
                if (tpl == 0 || tpl > f.mined->lines.size()) return false;
                return rare(a.rarity, *f.mined, f.mined->lines[tpl - 1]);
            } else if constexpr (std::is_same_v<A, K::SuperStart>) {
                if (!f.supers || q >= f.supers->holder.size()) return false;
                const auto& h = f.supers->holder;
                if (!h[q]) return false;
                // A supertoken starts where the previous token has no holder or a different one.
                return q == 0 || !h[q - 1] || *h[q - 1] != *h[q];
            } else if constexpr (std::is_same_v<A, K::SuperRole>) {
                if (!f.supers || q >= f.supers->holder.size() || !f.supers->holder[q]) return false;
                const uint32_t s = *f.supers->holder[q];
                return s < f.supers->supertokens.size() && f.supers->supertokens[s].role == a.role;
            } else if constexpr (std::is_same_v<A, K::Novel>) {
                const EchoFrame* fr = frame_of(f, orbit::OrbitGroup::of(orbit::OrbitGroup::Tag::Identity), q);
                return fr && fr->earlier == 0;
            } else if constexpr (std::is_same_v<A, K::Echoed>) {
                const EchoFrame* fr = frame_of(f, orbit::OrbitGroup::of(orbit::OrbitGroup::Tag::Identity), q);
                // The count spans the whole input, so the first of several occurrences holds as
                // well.
                return fr && fr->count > 1;
            } else if constexpr (std::is_same_v<A, K::Echo>) {
                const EchoFrame* fr = frame_of(f, a.group, q);
                return fr && echo_holds(a.pred, *fr);
            } else if constexpr (std::is_same_v<A, K::Joined>) {
                for (const JoinMarks& j : f.joins) {
                    // Pointer identity settles the common case; distinct objects with equal
                    // contents match too.
                    const bool same = j.input == a.other || (j.input && a.other && *j.input == *a.other);
                    if (!same || !(j.group == a.group)) continue;
                    // A token that is not content fails both the recurring and the non-recurring
                    // form.
                    if (q >= j.marks.size() || j.marks[q] == 2) return false;
                    return j.marks[q] == (a.recurs ? 1 : 0);
                }
                return false;
            } else if constexpr (std::is_same_v<A, K::Kin>) {
                return kin_holds(a, f, t.start);
            } else if constexpr (std::is_same_v<A, K::Gravity>) {
                const Readings* rd = f.pairs[static_cast<size_t>(a.grain)];
                return rd && gravity_holds(a, *rd, t.start);
            } else if constexpr (std::is_same_v<A, K::Phase>) {
                if (!f.relation || q >= f.relation->phase_column.size()) return false;
                return f.relation->phase_column[q] == a.column;
            } else if constexpr (std::is_same_v<A, K::PhaseIn>) {
                if (!f.live) return false;
                const auto& periods = f.live->periods;
                uint32_t len = 0;
                if (const auto* l = std::get_if<ast::PeriodRef::Length>(&a.period.ref)) {
                    // An explicit length counts only if it is among this input's live periods.
                    if (std::find(periods.begin(), periods.end(), uint32_t(l->tokens)) == periods.end()) return false;
                    len = l->tokens;
                } else {
                    const uint16_t r = std::get<ast::PeriodRef::Rank>(a.period.ref).rank;
                    // Ranks are 1-based in the order of the list.
                    if (r < 1 || r > periods.size()) return false;
                    len = periods[r - 1];
                }
                if (len == 0 || q >= f.live->significant_index.size()) return false;
                const uint32_t idx = f.live->significant_index[q];
                // Whitespace has no index and must not reach the modulo. Columns count from 0:
                // index 10 under a period of 4 is column 2.
                return idx != UINT32_MAX && idx % len == a.column;
            } else {
                // Line, input, reset and resume anchors read no analysis; the engine tests them.
                return false;
            }
        },
        kind.node);
}

}  // namespace vesk::engine
