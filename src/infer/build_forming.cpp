// Shape candidates formed from groups of like lines, their literal words, and the merging of
// candidates that turn out to be one shape.
#include <algorithm>

#include "base/interrupt.h"
#include "base/panic.h"
#include "infer/build_form.h"

namespace vesk::infer::build {

// Walks the group's tokens from left to right, pushing one element and one token range per step,
// so `elems` and `ranges` stay parallel. A repeated record is tried first, then a field starting
// at the token, and otherwise the token becomes a plain kind element. Fields that hold other
// placed fields are kept out of the walk and recorded afterwards as spans over elements.
Forming forming(const Group& group, std::span<const std::optional<At>> places, const Repeat& repeat, const Reach& reach,
                std::span<const Given> givens) {
    const size_t fields = places.size();
    // A placed field with a placed child must not become an element, or it would swallow the
    // child's tokens. With field 0 on tokens 2 to 5 and its child on token 3, only the child
    // becomes an element.
    std::vector<bool> holds_marks(fields, false);
    for (size_t g = 0; g < givens.size() && g < fields; ++g)
        if (places[g] && givens[g].parent && *givens[g].parent < fields && places[*givens[g].parent])
            holds_marks[*givens[g].parent] = true;

    Forming out;
    std::vector<Range> ranges;
    const size_t n = group.kinds.size();
    for (size_t p = 0; p < n;) {
        if (repeat && repeat->first.first == p) {
            add<Elem::Repeat>(out.elems, repeat->second);
            ranges.push_back(repeat->first);
            // The `p + 1` floor keeps the walk moving even if the record's range is empty.
            p = std::max(repeat->first.end, p + 1);
            continue;
        }
        std::optional<size_t> field;
        // When several eligible fields start at the same token, the lowest index wins.
        for (size_t f = 0; f < fields && !field; ++f)
            if (places[f] && !holds_marks[f] && places[f]->range().first == p) field = f;
        if (!field) {
            add<Elem::Kind>(out.elems, group.kinds[p]);
            ranges.push_back(Range{p, p + 1});
            ++p;
            continue;
        }
        const At& at = *places[*field];
        if (const auto* t = std::get_if<At::Tokens>(&at.place)) {
            add<Elem::Field>(out.elems, *field);
            ranges.push_back(t->range);
            p = t->range.end;
        } else if (const auto* part = std::get_if<At::Part>(&at.place)) {
            // The element covers the whole token although the field reads only part of it; the
            // accessors that pick out the part go into `parts`.
            add<Elem::FieldKind>(out.elems, *field, group.kinds.at(part->token));
            ranges.push_back(Range{part->token, part->token + 1});
            out.parts[*field] = part->accessors;
            p = part->token + 1;
        } else {
            const auto& list = std::get<At::List>(at.place);
            add<Elem::List>(out.elems, list.separators, *field);
            ranges.push_back(list.range);
            p = list.range.end;
        }
        if (ranges.back().end > n) fatal("a place lies within its group's tokens");
    }

    // Translates token ranges into half-open element ranges. With element ranges 0-1, 1-2 and 2-5,
    // a field over tokens 1 to 5 becomes elements 1 to 3. A boundary inside an element is fatal.
    for (size_t f = 0; f < fields; ++f) {
        if (!holds_marks[f]) continue;
        const Range r = places[f]->range();
        std::optional<size_t> first, end;
        for (size_t e = 0; e < ranges.size() && !first; ++e)
            if (ranges[e].first == r.first) first = e;
        for (size_t e = ranges.size(); e > 0 && !end; --e)
            if (ranges[e - 1].end == r.end) end = e;
        if (!first) fatal("a spanning field starts at an element");
        if (!end) fatal("a spanning field ends at an element");
        out.spans.push_back(Forming::Span{f, *first, *end});
    }
    // Outer spans come before the inner ones that start at the same element; identical extents
    // stay in field order.
    std::stable_sort(out.spans.begin(), out.spans.end(), [](const Forming::Span& a, const Forming::Span& b) {
        if (a.first != b.first) return a.first < b.first;
        return a.end - a.first > b.end - b.first;
    });

    // Fields of the repeated record may have no place of their own, yet the record reaches them,
    // so they must not be marked missing.
    std::vector<bool> in_record(fields, false);
    if (repeat)
        for (size_t f : Body::fields(repeat->second.elems))
            if (f < fields) in_record[f] = true;
    out.reach.reserve(fields);
    for (size_t f = 0; f < fields; ++f)
        out.reach.push_back(places[f] || in_record[f] ? reach : Reach{Reach::Missing{}});

    // Every line gets its own copy of the ranges because a merge later appends lines from other
    // groups, whose token ranges can differ for equal elements.
    out.lines.reserve(group.lines.size());
    for (size_t l : group.lines) {
        interrupt::poll();
        out.lines.emplace_back(l, ranges);
    }
    return out;
}

std::vector<std::optional<std::string>> literals(std::span<const Line> lines, const Forming& forming) {
    std::vector<std::optional<std::string>> out(forming.elems.size());
    for (size_t e = 0; e < forming.elems.size(); ++e) {
        if (!std::holds_alternative<Elem::Kind>(forming.elems[e].elem)) continue;
        std::optional<std::string_view> common;
        bool same = true;
        for (const auto& [l, ranges] : forming.lines) {
            interrupt::poll();
            const Range r = ranges.at(e);
            // An empty range has no token to compare, so it neither supplies nor spoils the common
            // text.
            if (r.first >= r.end) continue;
            const std::string_view text = tok_text(lines[l], r.first);
            if (!common) common = text;
            else if (*common != text) same = false;
            if (!same) break;
        }
        if (common && same) out[e] = std::string(*common);
    }
    return out;
}

// An empty `a` yields an empty map, which counts as success and differs from none. For one field,
// [x, y] met with [y, z] gives [y].
std::optional<std::map<size_t, std::vector<std::string>>> meet_parts(const std::map<size_t, std::vector<std::string>>& a,
                                                                     const std::map<size_t, std::vector<std::string>>& b) {
    std::map<size_t, std::vector<std::string>> out;
    for (const auto& [field, names] : a) {
        const auto other = b.find(field);
        if (names.empty() || other == b.end()) return std::nullopt;
        std::vector<std::string> common;
        for (const std::string& n : names)
            if (std::find(other->second.begin(), other->second.end(), n) != other->second.end()) common.push_back(n);
        if (common.empty()) return std::nullopt;
        out.emplace(field, std::move(common));
    }
    return out;
}

void remove_forming(std::vector<Forming>& formings, size_t removed, size_t absorbing) {
    formings.erase(formings.begin() + static_cast<std::ptrdiff_t>(removed));
    // Erasing shifts the absorbing forming down when it stood later: removing 1 into 3 leaves it
    // at 2.
    const size_t kept = absorbing > removed ? absorbing - 1 : absorbing;
    for (Forming& f : formings)
        for (Reach& r : f.reach)
            if (auto* a = std::get_if<Reach::Anchored>(&r.reach)) {
                // Both tests use the index from before the erase. Removing 3 into 1 turns 3 into 1
                // and 4 into 3, and leaves 2 alone.
                if (a->forming == removed) a->forming = kept;
                else if (a->forming > removed) --a->forming;
            }
}

void merge_equal(std::vector<Forming>& formings) {
    for (size_t i = 0; i < formings.size(); ++i) {
        for (size_t j = i + 1; j < formings.size();) {
            Forming& a = formings[i];
            const Forming& b = formings[j];
            std::optional<std::map<size_t, std::vector<std::string>>> parts;
            // `a.parts` may already be narrowed by earlier merges, so a later forming must share
            // an accessor with what is left: after [x, y] meets [y], one offering only [x] stays
            // separate.
            if (a.elems == b.elems && a.spans == b.spans) parts = meet_parts(a.parts, b.parts);
            if (!parts) {
                ++j;
                continue;
            }
            a.parts = std::move(*parts);
            a.lines.insert(a.lines.end(), b.lines.begin(), b.lines.end());
            // The reach is merged before the removal, so that indices taken over from `b` are
            // renumbered too, and because `b` refers to the entry about to be erased.
            a.reach = merge_reach(a.reach, b.reach);
            // `j` stays put, since the next forming has moved into its slot.
            remove_forming(formings, j, i);
        }
    }
}

}  // namespace vesk::infer::build
