// Fields carried to lines that lack marks for them, anchored by the literal words around each
// field in a shape that has it, and unmarked lines joined to the shapes whose elements fit them.
#include <algorithm>

#include "base/interrupt.h"
#include "base/panic.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "infer/build_form.h"
#include "output/rewrite.h"

namespace vesk::infer::build {

// Token text is compared position by position across the group's lines, and a position keeps its
// text only when all of them agree exactly. With lines "set x" and "set y" of two tokens each,
// slot 0 holds "set" and slot 1 stays empty. A group of one line keeps the text at each position;
// a group without lines keeps none.
std::vector<std::optional<std::string>> group_literals(std::span<const Line> lines, const Group& group) {
    std::vector<std::optional<std::string>> out(group.kinds.size());
    if (group.lines.empty()) return out;
    const Line& first = lines[group.lines.front()];
    for (size_t p = 0; p < group.kinds.size(); ++p) {
        const std::string_view text = tok_text(first, p);
        const bool same = std::all_of(group.lines.begin() + 1, group.lines.end(),
                                      [&](size_t l) { return tok_text(lines[l], p) == text; });
        if (same) out[p] = std::string(text);
    }
    return out;
}

// Counts the tokens from the line's start through k, k included, whose text matches under fold_eq.
// For tokens b a b, k = 2 and text b the result is 2, so the first match counts as 1. Token k
// itself need not match; a k outside the line is fatal.
size_t occurrence(const Line& line, size_t k, std::string_view text) {
    if (k >= line.toks.size()) fatal("an occurrence is counted within the line's tokens");
    size_t n = 0;
    for (size_t t = 0; t <= k; ++t)
        if (fold_eq(tok_text(line, t), text)) ++n;
    return n;
}

namespace {

// Steps by the decoded length, so a character of several bytes is tested whole. Empty text has
// none. carry uses this to keep bare punctuation from tying a group to a forming.
bool has_alphanumeric(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const utf8::Decoded d = utf8::decode_one_lossy(text, i);
        if (unicode::is_alphanumeric(d.cp)) return true;
        i += d.len;
    }
    return false;
}

// Ranges are half-open, so neighbours that only touch do not overlap: [2,4) and [4,5) fail the
// second test because 4 < 4 is false.
bool overlaps(Range a, Range b) { return a.first < b.end && b.first < a.end; }

// What the element beside a field says about where the field begins or ends.
struct NoNeighbour {};
// There is an element beside the field, but it gives no fixed position. This is kept apart from
// NoNeighbour, where the edge of the line itself serves as the anchor.
struct Unusable {};
// A word to look for, and which of its appearances in the line counts, numbered from 1 as
// occurrence counts them.
struct Literal {
    std::string text;
    size_t occurrence = 0;
};
using Neighbour = std::variant<NoNeighbour, Unusable, Literal>;

// Reduces element e of the forming to an anchor. The literal must stand at the same occurrence on
// each member line that has the element; otherwise the word alone could not tell which appearance
// borders the field.
Neighbour neighbour(std::span<const Line> lines, const Forming& forming, std::span<const std::optional<std::string>> lits,
                    std::optional<size_t> e) {
    // The caller passes nullopt for the left side of the first element, and an index past the end
    // for the right side of the last one.
    if (!e || *e >= forming.elems.size()) return NoNeighbour{};
    // Literals taken before a forming was made anew may be fewer than its elements: past their
    // end there is no literal.
    if (!std::holds_alternative<Elem::Kind>(forming.elems[*e].elem) || *e >= lits.size() || !lits[*e])
        return Unusable{};
    std::optional<size_t> occ;
    for (const auto& [l, ranges] : forming.lines) {
        interrupt::poll();
        const Range r = ranges.at(*e);
        // An empty range means the line lacks this element, so it has no say in the occurrence.
        if (r.first >= r.end) continue;
        const size_t here = occurrence(lines[l], r.first, *lits[*e]);
        if (occ && *occ != here) return Unusable{};
        occ = here;
    }
    // No member line has the element, so there is no occurrence to search for.
    if (!occ) return Unusable{};
    return Literal{*lits[*e], *occ};
}

// The positions of the group where the neighbour's literal stands in the same occurrence on every
// line, shifted by `shift`; `edge` when there is no neighbour; none when the neighbour is unusable.
std::optional<std::vector<size_t>> candidates(std::span<const Line> lines, const Group& group,
                                              std::span<const std::optional<std::string>> glits, const Neighbour& n,
                                              size_t edge, size_t shift) {
    // Without a neighbour the field reaches the line's edge, which is 0 on the left and the token
    // count on the right.
    if (std::holds_alternative<NoNeighbour>(n)) return std::vector<size_t>{edge};
    const auto* lit = std::get_if<Literal>(&n);
    if (!lit) return std::nullopt;
    std::vector<size_t> out;
    for (size_t i = 0; i < glits.size(); ++i) {
        if (!glits[i] || !fold_eq(*glits[i], lit->text)) continue;
        // Matching text is not enough: for a literal recorded with occurrence 2, a position
        // holding the word's first appearance counts 1 and is refused.
        const bool same = std::all_of(group.lines.begin(), group.lines.end(),
                                      [&](size_t l) { return occurrence(lines[l], i, lit->text) == lit->occurrence; });
        if (same) out.push_back(i + shift);
    }
    return out;
}

// Finds the element that carries the field directly. A field found only inside a Repeat's body is
// not looked for, so it gives nullopt and carry moves on to the next forming.
std::optional<size_t> element_of(const Forming& forming, size_t field) {
    for (size_t e = 0; e < forming.elems.size(); ++e) {
        const auto& v = forming.elems[e].elem;
        if (const auto* f = std::get_if<Elem::Field>(&v); f && f->field == field) return e;
        if (const auto* f = std::get_if<Elem::FieldKind>(&v); f && f->field == field) return e;
        if (const auto* f = std::get_if<Elem::List>(&v); f && f->field == field) return e;
    }
    return std::nullopt;
}

// The kinds the field's element covers on every member line that has it, when they agree.
std::optional<std::vector<token::TokenKind>> kinds_of(std::span<const Line> lines, const Forming& forming, size_t e) {
    // Stays empty until a line with a non-empty range supplies the first sequence, so a returned
    // sequence has at least one kind. Later lines must match it in both length and order.
    std::optional<std::vector<token::TokenKind>> seq;
    for (const auto& [l, ranges] : forming.lines) {
        interrupt::poll();
        const Range r = ranges.at(e);
        if (r.first >= r.end) continue;
        std::vector<token::TokenKind> here;
        for (size_t t = r.first; t < r.end; ++t) here.push_back(lines[l].toks.at(t).kind);
        if (seq && *seq != here) return std::nullopt;
        seq = std::move(here);
    }
    return seq;
}

// One side must have a single candidate, and the other side then supplies the nearest position
// that leaves a non-empty range. Left {3} and right {5} give [3,5); left {3} and right {3} give
// none, as the field would cover no token.
std::optional<Range> from_anchors(const std::optional<std::vector<size_t>>& left,
                                  const std::optional<std::vector<size_t>>& right) {
    if (!left || !right) return std::nullopt;
    if (left->size() == 1) {
        const size_t s = left->front();
        for (size_t e : *right)
            if (e > s) return Range{s, e};
        return std::nullopt;
    }
    if (right->size() == 1) {
        const size_t e = right->front();
        // Walks the starts from the back, so the last start before the end wins and the range is
        // the shortest one.
        for (size_t i = left->size(); i > 0; --i)
            if ((*left)[i - 1] < e) return Range{(*left)[i - 1], e};
    }
    return std::nullopt;
}

// The placement the field's element makes over `range` of the group, or none.
std::optional<At> placement(std::span<const Line> lines, const Group& group, const Forming& forming, size_t e,
                            size_t field, Range range) {
    const auto& v = forming.elems[e].elem;
    if (std::holds_alternative<Elem::Field>(v)) return at_as(At::Tokens{range});
    // The separators come from the forming's element, so the carried list is split the way the
    // marked one was.
    if (const auto* list = std::get_if<Elem::List>(&v)) return at_as(At::List{list->separators, range});
    const auto& fk = std::get<Elem::FieldKind>(v);
    // A field read from part of a token fits only a single token of the same kind; a wider range
    // or another kind gives no placement.
    if (range.end != range.first + 1 || !(group.kinds[range.first] == fk.kind)) return std::nullopt;
    const auto names = forming.parts.find(field);
    if (names == forming.parts.end()) fatal("a field read from part of a token has its accessors");
    std::vector<std::string> kept;
    for (const std::string& name : names->second) {
        const auto chain = rewrite::parse_accessors(name, 0);
        if (!chain) continue;
        // An accessor is kept only if it yields some text on every line of the group. One that
        // comes back empty on a single line is dropped, and with none left the field is not
        // placed.
        const bool reads = std::all_of(group.lines.begin(), group.lines.end(), [&](size_t l) {
            return !rewrite::apply_located(*chain, tok_text(lines[l], range.first)).empty();
        });
        if (reads) kept.push_back(name);
    }
    if (kept.empty()) return std::nullopt;
    return at_as(At::Part{std::move(kept), range.first});
}

}  // namespace

// Fields are taken in index order and formings in theirs; the first forming that yields a
// placement settles the field, and reach records its index. A field that no forming can place
// keeps an empty place and Reach::Missing. forming_literals must run parallel to formings, as both
// are indexed by x.
Carried carry(std::span<const Line> lines, const Group& group, std::span<const Forming> formings,
              std::span<const std::vector<std::optional<std::string>>> forming_literals, size_t fields) {
    const std::vector<std::optional<std::string>> glits = group_literals(lines, group);
    Carried out{std::vector<std::optional<At>>(fields), std::vector<Reach>(fields, Reach{Reach::Missing{}})};
    const size_t n = group.kinds.size();

    for (size_t f = 0; f < fields; ++f) {
        for (size_t x = 0; x < formings.size(); ++x) {
            const Forming& forming = formings[x];
            const auto& lits = forming_literals[x];
            // The group must share at least one literal containing a letter or digit with the
            // forming. A shared comma or bracket says too little about whether the lines are
            // alike.
            const bool anchored = std::any_of(lits.begin(), lits.end(), [&](const std::optional<std::string>& lit) {
                return lit && has_alphanumeric(*lit) &&
                       std::any_of(glits.begin(), glits.end(), [&](const auto& g) { return g && fold_eq(*lit, *g); });
            });
            if (!anchored) continue;
            const std::optional<size_t> m = element_of(forming, f);
            if (!m) continue;

            // The first element is tested before subtracting, since *m - 1 on an unsigned 0 would
            // wrap to a huge index.
            const Neighbour left = neighbour(lines, forming, lits, *m == 0 ? std::nullopt : std::optional<size_t>(*m - 1));
            const Neighbour right = neighbour(lines, forming, lits, *m + 1);
            // The shift of 1 turns the literal's position into the field's start, while on the
            // right the literal's own position is already the exclusive end. Literals at 2 and 5
            // thus enclose [3,5).
            const auto lefts = candidates(lines, group, glits, left, 0, 1);
            const auto rights = candidates(lines, group, glits, right, n, 0);

            std::optional<Range> range = from_anchors(lefts, rights);
            if (!range) {
                // When the two anchors do not settle a range, one anchor will do if the field's
                // kinds are the same wherever it appears: their number gives the length.
                const auto seq = kinds_of(lines, forming, *m);
                if (!seq) continue;
                const size_t len = seq->size();
                auto kinds_at = [&](size_t s) {
                    // The length test comes first, as std::equal would otherwise read past the
                    // group's kinds.
                    return s + len <= n && std::equal(seq->begin(), seq->end(), group.kinds.begin() + static_cast<std::ptrdiff_t>(s));
                };
                // A single start of 3 with a sequence of two kinds gives [3,5), provided the group
                // has those kinds there. The left anchor is tried before the right.
                if (lefts && lefts->size() == 1 && kinds_at(lefts->front())) range = Range{lefts->front(), lefts->front() + len};
                else if (rights && rights->size() == 1 && rights->front() >= len && kinds_at(rights->front() - len))
                    range = Range{rights->front() - len, rights->front()};
                else continue;
            }
            // Only fields before f can have a place by now, so the lower index keeps contested
            // tokens. The later field still gets a try with the next forming.
            const bool clash = std::any_of(out.places.begin(), out.places.begin() + static_cast<std::ptrdiff_t>(f),
                                           [&](const std::optional<At>& p) { return p && overlaps(p->range(), *range); });
            if (clash) continue;
            std::optional<At> at = placement(lines, group, forming, *m, f, *range);
            if (!at) continue;
            out.places[f] = std::move(at);
            out.reach[f] = Reach{Reach::Anchored{x}};
            break;
        }
    }
    return out;
}

// Fills gaps in formings that already carry marks: fields marked elsewhere are carried in, and the
// forming is made anew from its group with the enlarged set of places. Marks already present take
// precedence over anything carried.
void carry_into_marked(std::span<const Line> lines, std::span<const Group> groups,
                       std::span<const std::vector<std::optional<At>>> places, std::span<const Repeat> repeats,
                       std::span<const Given> givens, std::vector<Forming>& formings) {
    std::vector<std::vector<std::optional<std::string>>> lits;
    lits.reserve(formings.size());
    for (const Forming& f : formings) lits.push_back(literals(lines, f));

    const size_t fields = givens.size();
    for (size_t x = 0; x < formings.size(); ++x) {
        std::vector<size_t> members;
        for (const auto& [l, ranges] : formings[x].lines) members.push_back(l);
        // Sorted because the containment test below uses binary_search.
        std::sort(members.begin(), members.end());
        std::optional<size_t> only;
        size_t count = 0;
        for (size_t g = 0; g < groups.size(); ++g) {
            const bool inside = std::all_of(groups[g].lines.begin(), groups[g].lines.end(),
                                            [&](size_t l) { return std::binary_search(members.begin(), members.end(), l); });
            if (inside) {
                only = g;
                ++count;
            }
        }
        // Places are token positions within one group, so only a forming made up of exactly one
        // group can be rebuilt from them. A forming that spans two groups, or has lines beyond its
        // group, is left as it is.
        if (count != 1 || groups[*only].lines.size() != formings[x].lines.size()) continue;
        const size_t g = *only;

        const Carried carried = carry(lines, groups[g], formings, lits, fields);
        std::vector<std::optional<At>> now = places[g];
        std::vector<Reach> reach(fields, Reach{Reach::Missing{}});
        std::vector<bool> in_record(fields, false);
        if (repeats[g])
            for (size_t f : Body::fields(repeats[g]->second.elems)) in_record[f] = true;
        for (size_t f = 0; f < fields; ++f)
            if (places[g][f] || in_record[f]) reach[f] = Reach{Reach::Marked{}};

        bool took = false;
        for (size_t f = 0; f < fields; ++f) {
            if (!carried.places[f] || places[g][f] || in_record[f]) continue;
            const Range r = carried.places[f]->range();
            // carry knows nothing of this group's own marks, so each carried range is checked here
            // against the repeated stretch and the marked places. Carried ranges were already kept
            // apart from one another.
            bool clash = repeats[g] && overlaps(r, repeats[g]->first);
            for (size_t o = 0; o < fields && !clash; ++o)
                clash = places[g][o] && overlaps(r, places[g][o]->range());
            if (clash) continue;
            now[f] = carried.places[f];
            reach[f] = carried.reach[f];
            took = true;
        }
        // An unmarked field whose parent has no place is withdrawn. The test reads `now`, so a
        // parent that was itself carried in counts as present.
        for (size_t f = 0; f < fields; ++f) {
            if (places[g][f] || !givens[f].parent || now[*givens[f].parent]) continue;
            now[f].reset();
            reach[f] = Reach{Reach::Missing{}};
        }
        if (!took) continue;
        Forming again = forming(groups[g], now, repeats[g], Reach{Reach::Marked{}}, givens);
        // The reach worked out per field replaces the one made by forming, so carried fields keep
        // the index of the forming they came from.
        again.reach = std::move(reach);
        formings[x] = std::move(again);
    }
}

void join(std::span<const Line> lines, std::span<const Group> groups, std::vector<size_t>& unplaced,
          std::vector<Forming>& formings) {
    // A forming's literals change only when a group joins it, so they are kept and taken again
    // for that forming alone.
    std::vector<std::vector<std::optional<std::string>>> lits;
    lits.reserve(formings.size());
    for (const Forming& f : formings) lits.push_back(literals(lines, f));
    // A group that fits nothing in one pass may fit after another has joined and changed a
    // forming's literals, so passes repeat until one joins nothing. Each repeated pass starts with
    // fewer unplaced groups, which ends the loop.
    for (bool joined = true; joined;) {
        joined = false;
        std::vector<size_t> left;
        for (size_t g : unplaced) {
            const Group& group = groups[g];
            const auto glits = group_literals(lines, group);
            std::optional<std::pair<size_t, std::pair<std::vector<Range>, Score>>> best;
            for (size_t x = 0; x < formings.size(); ++x) {
                auto placed = place(formings[x].elems, lits[x], group.kinds, glits);
                if (!placed) continue;
                // Fitting by kinds and literals does not prove that a repeated stretch divides
                // into records, so each line of the group must split into pieces of the Repeat's
                // body over that range.
                bool counts = true;
                for (size_t e = 0; e < formings[x].elems.size() && counts; ++e) {
                    const auto* rep = std::get_if<Elem::Repeat>(&formings[x].elems[e].elem);
                    if (!rep) continue;
                    const Range r = placed->first[e];
                    counts = std::all_of(group.lines.begin(), group.lines.end(),
                                         [&](size_t l) { return pieces(lines[l], r.first, r.end, *rep->body).has_value(); });
                }
                if (!counts) continue;
                // The first forming that fits stands until a later one scores better.
                if (!best || better(placed->second, best->second.second)) best.emplace(x, std::move(*placed));
            }
            if (!best) {
                left.push_back(g);
                continue;
            }
            // The group's lines share token positions, so one set of ranges serves them all.
            for (size_t l : group.lines) formings[best->first].lines.emplace_back(l, best->second.first);
            // Taken again at once, so the groups still to come in this pass are matched against
            // the updated literals.
            lits[best->first] = literals(lines, formings[best->first]);
            joined = true;
        }
        unplaced = std::move(left);
    }
}

}  // namespace vesk::infer::build
