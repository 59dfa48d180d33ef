/*
 * Implements the operations on the build's plain records that need more than a defaulted member.
 * Places on a line are compared by the tokens they cover and then narrowed by their accessors,
 * repeated bodies are copied and compared by content, and the reaches of two shape candidates are
 * merged field by field. The functions share no state and depend only on their arguments.
 */
#include "infer/build_records.h"

#include <algorithm>

#include "base/unicode.h"

namespace vesk::infer::build {

Range At::range() const {
    return std::visit(
        [](const auto& p) -> Range {
            using P = std::decay_t<decltype(p)>;
            // A part stores only its token, so token 4 becomes the range 4 to 5.
            if constexpr (std::is_same_v<P, Part>) return Range{p.token, p.token + 1};
            else return p.range;
        },
        place);
}

bool At::operator==(const At& other) const {
    // A part of token 4 and the whole token 4 are different places. The check also makes the
    // `std::get` calls below valid.
    if (place.index() != other.place.index()) return false;
    if (const auto* t = std::get_if<Tokens>(&place)) return t->range == std::get<Tokens>(other.place).range;
    if (const auto* p = std::get_if<Part>(&place)) return p->token == std::get<Part>(other.place).token;
    const List& a = std::get<List>(place);
    const List& b = std::get<List>(other.place);
    return a.range == b.range && a.separators == b.separators;
}

std::optional<At> At::meet(const At& a, const At& b) {
    if (!(a == b)) return std::nullopt;
    const auto* pa = std::get_if<Part>(&a.place);
    if (!pa) return a;
    const Part& pb = std::get<Part>(b.place);
    Part both{{}, pa->token};
    // Equality ignores accessors, so they are intersected here: {a, b} with {b, c} leaves {b}.
    // With nothing in common there is no shared place.
    for (const std::string& acc : pa->accessors)
        if (std::find(pb.accessors.begin(), pb.accessors.end(), acc) != pb.accessors.end()) both.accessors.push_back(acc);
    if (both.accessors.empty()) return std::nullopt;
    return At{std::move(both)};
}

Elem::Repeat::Repeat(Body b) : body(std::make_unique<Body>(std::move(b))) {}
Elem::Repeat::Repeat(const Repeat& o) : body(o.body ? std::make_unique<Body>(*o.body) : nullptr) {}
Elem::Repeat& Elem::Repeat::operator=(const Repeat& o) {
    if (this != &o) body = o.body ? std::make_unique<Body>(*o.body) : nullptr;
    return *this;
}
// Defined here because the header declares Repeat before Body is complete, and destroying the
// owned body needs the complete type.
Elem::Repeat::~Repeat() = default;
bool Elem::Repeat::operator==(const Repeat& o) const {
    if (!body || !o.body) return !body && !o.body;
    return *body == *o.body;
}

std::vector<size_t> Body::fields(const std::vector<Elem>& elems) {
    std::vector<size_t> out;
    for (const Elem& e : elems) {
        // Fixed kinds and nested repeats add nothing, and a field that occurs twice is listed
        // twice.
        if (const auto* f = std::get_if<Elem::Field>(&e.elem)) out.push_back(f->field);
        else if (const auto* fk = std::get_if<Elem::FieldKind>(&e.elem)) out.push_back(fk->field);
        else if (const auto* l = std::get_if<Elem::List>(&e.elem)) out.push_back(l->field);
    }
    return out;
}

std::vector<Reach> merge_reach(const std::vector<Reach>& kept, const std::vector<Reach>& absorbed) {
    std::vector<Reach> out;
    out.reserve(kept.size());
    // Position f is the same field in both lists; entries past the shorter list are dropped.
    for (size_t f = 0; f < kept.size() && f < absorbed.size(); ++f) {
        const Reach& x = kept[f];
        const Reach& y = absorbed[f];
        if (std::holds_alternative<Reach::Marked>(x.reach) || std::holds_alternative<Reach::Marked>(y.reach))
            out.push_back(Reach{Reach::Marked{}});
        else if (std::holds_alternative<Reach::Anchored>(x.reach))
            out.push_back(x);
        else if (std::holds_alternative<Reach::Anchored>(y.reach))
            out.push_back(y);
        else
            out.push_back(Reach{Reach::Missing{}});
    }
    return out;
}

bool fold_eq(std::string_view a, std::string_view b) {
    if (a == b) return true;
    return unicode::to_lower_full(a) == unicode::to_lower_full(b);
}

}  // namespace vesk::infer::build
