// Small builders for hand-made syntax trees in tests (the parser is tested on its own).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lang/ast.h"

namespace astb {

using namespace vesk;
using ast::Atom;
using ast::Pattern;
using token::TokenKind;

// The group that lit and reg_eq attach to their atoms; a test that needs another group has to
// build the atom itself and pass it to atom.
inline orbit::OrbitGroup identity() { return orbit::OrbitGroup::of(orbit::OrbitGroup::Tag::Identity); }

inline Pattern atom(Atom a) { return Pattern(Pattern::Atom{std::move(a)}); }
inline Pattern any() { return atom(Atom::Any{}); }
inline Pattern kind(TokenKind k) { return atom(Atom::Kind{k}); }
inline Pattern lit(std::string s) { return atom(Atom::Literal{std::move(s), identity()}); }
inline Pattern reg_eq(std::string name) { return atom(Atom::RegisterEq{std::move(name), identity()}); }
// The list flag comes last here so that it can be left out, while the node stores it between name
// and pattern.
inline Pattern bind(std::string name, Pattern p, bool list = false) {
    return Pattern(Pattern::Bind{std::move(name), list, std::move(p)});
}
inline Pattern seq(std::vector<Pattern> items) { return Pattern(Pattern::Concat{std::move(items)}); }
inline Pattern alt(std::vector<Pattern> items, ast::AltMode m = ast::AltMode::First) {
    return Pattern(Pattern::Alt{std::move(items), m});
}
inline Pattern star(Pattern p, ast::Greediness g = ast::Greediness::Greedy) {
    return Pattern(Pattern::Star{std::move(p), g});
}
inline Pattern plus(Pattern p, ast::Greediness g = ast::Greediness::Greedy) {
    return Pattern(Pattern::Plus{std::move(p), g});
}
inline Pattern opt(Pattern p, ast::Greediness g = ast::Greediness::Greedy) {
    return Pattern(Pattern::Opt{std::move(p), g});
}
// Unlike the greediness, max has no default: the caller writes a number or std::nullopt.
inline Pattern repeat(Pattern p, uint64_t min, std::optional<uint64_t> max,
                      ast::Greediness g = ast::Greediness::Greedy) {
    return Pattern(Pattern::Repeat{std::move(p), min, max, g});
}
inline Pattern atomic(Pattern p) { return Pattern(Pattern::Atomic{std::move(p)}); }
inline Pattern field(uint64_t n, Pattern p) { return Pattern(Pattern::Field{n, std::move(p)}); }
// The node holds the bracket kind first; here it follows the pattern so that it can be omitted,
// which stores std::nullopt.
inline Pattern balanced(Pattern p, std::optional<token::BracketKind> b = std::nullopt) {
    return Pattern(Pattern::Balanced{b, std::move(p)});
}
inline Pattern guard(std::string lit, bool negated = false) { return Pattern(Pattern::Guard{std::move(lit), negated}); }
inline Pattern anchor(ast::AnchorKind k) { return Pattern(Pattern::Anchor{std::move(k)}); }
// The shared base of ahead, behind and forward. Those three leave negated at false, so a negated
// assertion is made by calling look directly.
inline Pattern look(Pattern p, ast::Look l, bool negated = false) {
    return Pattern(Pattern::Assert{std::move(p), negated, std::move(l)});
}
inline Pattern ahead(Pattern p) { return look(std::move(p), ast::Look{ast::Look::Ahead{}}); }
inline Pattern behind(Pattern p) { return look(std::move(p), ast::Look{ast::Look::Behind{}}); }
inline Pattern forward(Pattern p, uint64_t window) {
    return look(std::move(p), ast::Look{ast::Look::Within{window, 1, std::nullopt}});
}
// The list flag is stored only together with a name: member(a, "x", true) sets bind to the pair
// ("x", true), while without a name bind stays empty and list is ignored.
inline ast::EditAtom member(Atom a, std::optional<std::string> bind = std::nullopt, bool list = false) {
    ast::EditAtom e{std::move(a), std::nullopt};
    if (bind) e.bind = std::make_pair(*bind, list);
    return e;
}
// Takes the atoms that member makes. This is the pattern node Within, distinct from the
// ast::Look::Within that forward uses.
inline Pattern within(std::vector<ast::EditAtom> members, uint8_t edits) {
    return Pattern(Pattern::Within{std::move(members), edits});
}
// Returns an Atom, not a Pattern, so that it can be nested in another class or handed to member;
// wrap it with atom to use it as a pattern. Inside the body the parameter any hides the builder of
// that name.
inline Atom cls(std::vector<Atom> any, std::vector<Atom> all = {}, std::vector<Atom> none = {}, bool negated = false) {
    return Atom(Atom::Class{ast::TokenClass{std::move(any), std::move(all), std::move(none), negated}});
}
// The distance is fixed at Orders{1} for both directions; above only selects the Above or the
// Below alternative.
inline ast::MagPred relative(ast::Scope s, bool above = true) {
    ast::Delta d{ast::Delta::Orders{1}};
    if (above) return ast::MagPred{ast::MagPred::Above{std::move(s), d}};
    return ast::MagPred{ast::MagPred::Below{std::move(s), d}};
}

}  // namespace astb
