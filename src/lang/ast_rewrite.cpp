/*
 * Edits pattern trees by visiting each node's variant and recursing into the children it holds.
 * The orbit and rename walks change the tree in place through references, while normalisation
 * takes a tree by value, moves its parts and hands it back. Normalisation works bottom up: a
 * repetition's body is finished first, and a directly nested pair can merge only if their
 * greediness agrees and the capture test finds nothing in the innermost body. Node kinds that a
 * walk's type tests don't name keep their content, so a new kind must be added to each walk that
 * should handle it.
 */
#include "lang/ast_rewrite.h"

#include <algorithm>

#include "base/stack.h"

namespace vesk::ast {

Atom literal(std::string text) { return Atom(Atom::Literal{std::move(text), orbit::OrbitGroup{}}); }

void set_orbit(Atom& atom, const orbit::OrbitGroup& group) {
    std::visit(
        [&](auto& n) {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, Atom::Literal> || std::is_same_v<T, Atom::LiteralWithin> ||
                          std::is_same_v<T, Atom::RegisterWithin>) {
                n.group = group;
            } else if constexpr (std::is_same_v<T, Atom::Class>) {
                for (Atom& m : n.cls->any) set_orbit(m, group);
                for (Atom& m : n.cls->all) set_orbit(m, group);
                for (Atom& m : n.cls->none) set_orbit(m, group);
            }
        },
        atom.node);
}

namespace {

bool listed(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The whole name must match: with "b" listed and outer "a", "b" becomes "a.b" while "bc" stays. A
// second call with the same list leaves "a.b" alone unless that full name is listed as well.
void qualify(std::string& name, const std::vector<std::string>& names, std::string_view outer) {
    if (listed(names, name)) name = std::string(outer) + "." + name;
}

void qualify_mag(MagPred& pred, const std::vector<std::string>& names, std::string_view outer) {
    // Returns a pointer into the predicate, so qualify edits the stored key itself; null means the
    // scope is not a Key and has no name to change.
    auto key_of = [](auto& rel) -> std::string* {
        auto* key = std::get_if<Scope::Key>(&rel.scope.scope);
        return key ? &key->name : nullptr;
    };
    std::string* key = nullptr;
    if (auto* a = std::get_if<MagPred::Above>(&pred.pred)) key = key_of(*a);
    if (auto* b = std::get_if<MagPred::Below>(&pred.pred)) key = key_of(*b);
    if (key) qualify(*key, names, outer);
}

}  // namespace

void rename_registers(Atom& atom, const std::vector<std::string>& names, std::string_view outer) {
    std::visit(
        [&](auto& n) {
            using T = std::decay_t<decltype(n)>;
            // Since is renamed here although reads_register leaves it out, so the two type lists
            // are not interchangeable.
            if constexpr (std::is_same_v<T, Atom::RegisterEq> || std::is_same_v<T, Atom::RegisterRelated> ||
                          std::is_same_v<T, Atom::RegisterWithin> || std::is_same_v<T, Atom::RegisterKin> ||
                          std::is_same_v<T, Atom::Since>) {
                qualify(n.name, names, outer);
            } else if constexpr (std::is_same_v<T, Atom::Magnitude> || std::is_same_v<T, Atom::KindMag>) {
                qualify_mag(n.pred, names, outer);
            } else if constexpr (std::is_same_v<T, Atom::Class>) {
                for (Atom& m : n.cls->any) rename_registers(m, names, outer);
                for (Atom& m : n.cls->all) rename_registers(m, names, outer);
                for (Atom& m : n.cls->none) rename_registers(m, names, outer);
            }
        },
        atom.node);
}

void rename_registers(Pattern& pattern, const std::vector<std::string>& names, std::string_view outer) {
    std::visit(
        [&](auto& n) {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, Pattern::Bind>) {
                // The bind and the references below it take the same prefix, which keeps them
                // paired: binding "b" and reading "b" under outer "a" both turn into "a.b".
                qualify(n.name, names, outer);
                rename_registers(*n.sub, names, outer);
            } else if constexpr (std::is_same_v<T, Pattern::Atom>) {
                rename_registers(n.atom, names, outer);
            } else if constexpr (std::is_same_v<T, Pattern::Within>) {
                for (EditAtom& m : n.members) {
                    rename_registers(m.atom, names, outer);
                    if (m.bind) qualify(m.bind->first, names, outer);
                }
            } else if constexpr (std::is_same_v<T, Pattern::Concat> || std::is_same_v<T, Pattern::Alt>) {
                for (Pattern& item : n.items) rename_registers(item, names, outer);
            } else if constexpr (std::is_same_v<T, Pattern::Assert> || std::is_same_v<T, Pattern::Balanced> ||
                                 std::is_same_v<T, Pattern::Field> || std::is_same_v<T, Pattern::Star> ||
                                 std::is_same_v<T, Pattern::Plus> || std::is_same_v<T, Pattern::Opt> ||
                                 std::is_same_v<T, Pattern::Repeat> || std::is_same_v<T, Pattern::Atomic>) {
                rename_registers(*n.sub, names, outer);
            }
        },
        pattern.node);
}

namespace {

bool reads_register(const Atom& a) {
    return a.is<Atom::RegisterEq>() || a.is<Atom::RegisterRelated>() || a.is<Atom::RegisterWithin>() ||
           a.is<Atom::RegisterKin>();
}

}  // namespace

bool has_capture(const Pattern& pattern) {
    return std::visit(
        [&](const auto& n) -> bool {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, Pattern::Bind> || std::is_same_v<T, Pattern::Guard> ||
                          std::is_same_v<T, Pattern::Assert>) {
                return true;
            } else if constexpr (std::is_same_v<T, Pattern::Atom>) {
                return reads_register(n.atom);
            } else if constexpr (std::is_same_v<T, Pattern::Within>) {
                return std::any_of(n.members.begin(), n.members.end(),
                                   [](const EditAtom& m) { return m.bind.has_value() || reads_register(m.atom); });
            } else if constexpr (std::is_same_v<T, Pattern::Concat> || std::is_same_v<T, Pattern::Alt>) {
                return std::any_of(n.items.begin(), n.items.end(), [](const Pattern& p) { return has_capture(p); });
            } else if constexpr (std::is_same_v<T, Pattern::Balanced> || std::is_same_v<T, Pattern::Field> ||
                                 std::is_same_v<T, Pattern::Star> || std::is_same_v<T, Pattern::Plus> ||
                                 std::is_same_v<T, Pattern::Opt> || std::is_same_v<T, Pattern::Repeat> ||
                                 std::is_same_v<T, Pattern::Atomic>) {
                return has_capture(*n.sub);
            } else {
                return false;  // Empty, Anchor
            }
        },
        pattern.node);
}

namespace {

// Repeat has no value here, so rep_of reports None for a counted repetition and collapse never
// merges one.
enum class Rep { None, Star, Plus, Opt };

Rep rep_of(const Pattern& p) {
    if (p.is<Pattern::Star>()) return Rep::Star;
    if (p.is<Pattern::Plus>()) return Rep::Plus;
    if (p.is<Pattern::Opt>()) return Rep::Opt;
    return Rep::None;
}

// Call only when rep_of(p) is not None: the last line dereferences the Opt without a test, and
// body_of relies on the same condition.
Greediness greed_of(const Pattern& p) {
    if (auto* s = p.as<Pattern::Star>()) return s->greed;
    if (auto* s = p.as<Pattern::Plus>()) return s->greed;
    return p.as<Pattern::Opt>()->greed;
}

// Returns a reference into the node, so a caller can move the body out and later assign it back
// while the node keeps its greediness.
Pattern& body_of(Pattern& p) {
    if (auto* s = p.as<Pattern::Star>()) return *s->sub;
    if (auto* s = p.as<Pattern::Plus>()) return *s->sub;
    return *p.as<Pattern::Opt>()->sub;
}

// `outer` over an already normalised `child`; collapses one level when the table allows.
Pattern collapse(Rep outer, Greediness greed, Pattern child) {
    auto rebuild = [&](Pattern c) -> Pattern {
        switch (outer) {
            case Rep::Star: return Pattern::Star{std::move(c), greed};
            case Rep::Plus: return Pattern::Plus{std::move(c), greed};
            default: return Pattern::Opt{std::move(c), greed};
        }
    };
    const Rep inner = rep_of(child);
    // The order of the tests matters: greed_of may run only once inner is known to be a
    // repetition.
    if (inner == Rep::None || greed_of(child) != greed) return rebuild(std::move(child));
    // From here the child is hollow: each path must either use x in the result or put it back
    // before the child is reused.
    Pattern x = std::move(body_of(child));
    if (has_capture(x)) {
        // The inner node is put back whole: only its body was moved out.
        body_of(child) = std::move(x);
        return rebuild(std::move(child));
    }
    // Star over Opt, Plus over Opt and Opt over Plus merge only when both are greedy; the other
    // pairs merge at any greediness they share.
    const bool greedy = greed == Greediness::Greedy;
    // Moves x away, so it can run only once; each call below returns at once.
    auto star = [&](Greediness g) -> Pattern { return Pattern::Star{std::move(x), g}; };
    switch (outer) {
        case Rep::Star:
            if (inner == Rep::Star || inner == Rep::Plus) return star(greed);
            if (greedy) return star(Greediness::Greedy);
            break;
        case Rep::Plus:
            if (inner == Rep::Star) return star(greed);
            if (inner == Rep::Plus) return Pattern::Plus{std::move(x), greed};
            // (x?)+ becomes x*: its one required round may be empty, so zero x is accepted.
            if (greedy) return star(Greediness::Greedy);
            break;
        case Rep::Opt:
            if (inner == Rep::Star) return star(greed);
            if (inner == Rep::Opt) return Pattern::Opt{std::move(x), greed};
            // (x+)? becomes x*: absent gives zero x, present gives one or more.
            if (greedy) return star(Greediness::Greedy);
            break;
        case Rep::None: break;
    }
    // Reached by the mixed pairs that are not greedy: x goes back so that both levels survive.
    body_of(child) = std::move(x);
    return rebuild(std::move(child));
}

}  // namespace

namespace {
Pattern normalize_here(Pattern pattern);
}  // namespace

Pattern normalize(Pattern pattern) {
    // One frame per nesting level: hop to a fresh stack when the caller's runs low.
    const size_t reserve = walk_reserve(pattern);
    // The lambda empties pattern, so the reserve has to be measured before it runs. Nested levels
    // come back through normalize, so each of them gets this check.
    return stack::deep([&]() -> Pattern { return normalize_here(std::move(pattern)); }, reserve);
}

namespace {

Pattern normalize_here(Pattern pattern) {
    return std::visit(
        [&](auto& n) -> Pattern {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, Pattern::Star> || std::is_same_v<T, Pattern::Plus> ||
                          std::is_same_v<T, Pattern::Opt>) {
                const Rep outer = std::is_same_v<T, Pattern::Star> ? Rep::Star
                                  : std::is_same_v<T, Pattern::Plus> ? Rep::Plus
                                                                     : Rep::Opt;
                // The child is normalised before the merge: for a greedy ((x+)+)?, the inner pair
                // becomes x+, then Opt over that Plus becomes x*.
                return collapse(outer, n.greed, normalize(std::move(*n.sub)));
            } else if constexpr (std::is_same_v<T, Pattern::Concat> || std::is_same_v<T, Pattern::Alt>) {
                // Each result goes back into its own slot, so item count and order hold; a Concat
                // inside a Concat is not flattened.
                stack::each_child(n.items.size(), [&](size_t i) {
                    n.items[i] = normalize(std::move(n.items[i]));
                    return false;
                });
                // pattern is captured by reference, so without std::move this would ask for a copy
                // of the tree. n refers into pattern and must not be used afterwards.
                return std::move(pattern);
            } else if constexpr (std::is_same_v<T, Pattern::Bind> || std::is_same_v<T, Pattern::Balanced> ||
                                 std::is_same_v<T, Pattern::Assert> || std::is_same_v<T, Pattern::Field> ||
                                 std::is_same_v<T, Pattern::Repeat> || std::is_same_v<T, Pattern::Atomic>) {
                *n.sub = normalize(std::move(*n.sub));
                return std::move(pattern);
            } else {
                return std::move(pattern);
            }
        },
        pattern.node);
}

}  // namespace

}  // namespace vesk::ast
