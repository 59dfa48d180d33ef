// Syntax-tree equality and the small helpers of the node types. Copying is the Boxes' deep copy.
#include "lang/ast.h"

#include <cstring>

namespace vesk::ast {

// Copying the bytes instead of converting the number keeps the sign of zero and a NaN's payload,
// so value() gives back the same pattern.
Real Real::of(double v) {
    Real r;
    std::memcpy(&r.bits, &v, sizeof v);
    return r;
}

double Real::value() const {
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// The pointer leads into this predicate and lasts only as long as it does. The alternatives tested
// here must stay the ones is_relative() picks by index.
const Scope* MagPred::relative_scope() const {
    if (const auto* a = std::get_if<Above>(&pred)) return &a->scope;
    if (const auto* b = std::get_if<Below>(&pred)) return &b->scope;
    return nullptr;
}

bool Atom::Class::operator==(const Class& o) const { return *cls == *o.cls; }

bool operator==(const Atom& a, const Atom& b) { return a.node == b.node; }

// Members are compared in order, so two classes listing the same atoms in a different order are
// unequal.
bool operator==(const TokenClass& a, const TokenClass& b) {
    return a.negated == b.negated && a.any == b.any && a.all == b.all && a.none == b.none;
}

namespace {

// Calls back into magnitude_pred for each member, which is how nested classes are searched.
const MagPred* first_mag_in(const std::vector<Atom>& list) {
    for (const Atom& m : list) {
        if (const MagPred* p = Atom::magnitude_pred(m)) return p;
    }
    return nullptr;
}

}  // namespace

const MagPred* Atom::magnitude_pred(const Atom& atom) {
    if (const auto* m = atom.as<Magnitude>()) return &m->pred;
    if (const auto* k = atom.as<KindMag>()) return &k->pred;
    if (const auto* c = atom.as<Class>()) {
        // The order decides the answer: with one predicate in `any` and another in `none`, the one
        // in `any` is returned. `negated` plays no part.
        if (const MagPred* p = first_mag_in(c->cls->any)) return p;
        if (const MagPred* p = first_mag_in(c->cls->all)) return p;
        return first_mag_in(c->cls->none);
    }
    return nullptr;
}

bool operator==(const OtherInput& a, const OtherInput& b) {
    return a.name == b.name && a.bytes == b.bytes && a.tokens == b.tokens;
}

// Two null inputs are equal, and a null one never equals a set one. Contents are compared only
// when both pointers are set and differ.
bool AnchorKind::Joined::operator==(const Joined& o) const {
    if (recurs != o.recurs) return false;
    // Copies of one parse share the input: equal without reading its contents.
    bool same = other == o.other || (other && o.other && *other == *o.other);
    return same && group == o.group;
}

bool Pattern::Bind::operator==(const Bind& o) const { return list == o.list && name == o.name && sub == o.sub; }
bool Pattern::Balanced::operator==(const Balanced& o) const { return bracket == o.bracket && sub == o.sub; }
bool Pattern::Assert::operator==(const Assert& o) const {
    return negated == o.negated && look == o.look && sub == o.sub;
}
bool Pattern::Field::operator==(const Field& o) const { return number == o.number && sub == o.sub; }
bool Pattern::Concat::operator==(const Concat& o) const { return items == o.items; }
// The `words` cache is left out, so whether a lookup has been built cannot make equal alternations
// differ.
bool Pattern::Alt::operator==(const Alt& o) const { return mode == o.mode && items == o.items; }
bool Pattern::Star::operator==(const Star& o) const { return greed == o.greed && sub == o.sub; }
bool Pattern::Plus::operator==(const Plus& o) const { return greed == o.greed && sub == o.sub; }
bool Pattern::Opt::operator==(const Opt& o) const { return greed == o.greed && sub == o.sub; }
// Compares the maximum as written, not effective_max(): `a{5,3}` and `a{5,5}` are unequal although
// both are read as five.
bool Pattern::Repeat::operator==(const Repeat& o) const {
    return min == o.min && max == o.max && greed == o.greed && sub == o.sub;
}
bool Pattern::Atomic::operator==(const Atomic& o) const { return sub == o.sub; }

// The variant compares which alternative is held before its contents, so nodes of different kinds
// are unequal at once.
bool operator==(const Pattern& a, const Pattern& b) { return a.node == b.node; }

}  // namespace vesk::ast
