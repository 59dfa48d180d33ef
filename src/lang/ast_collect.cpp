// Lists drawn from a tree (bound names, capture kinds, registers under repetition, custom kinds)
// and the copy of a tree with its bindings removed.
#include <algorithm>

#include "lang/ast.h"

namespace vesk::ast {

namespace {

// Recursive walks over a pattern tree gather the names it binds, the single token kind behind a
// name where there is one, the names bound under a repetition, and the custom kind ids its atoms
// mention. A last method returns a copy of the tree without bindings. The collectors append to a
// vector owned by the caller and do not clear it, so several trees can feed one list; names and
// ids already present are skipped, which keeps first-seen order. The walks differ in which nodes
// they enter, above all for Assert, so a new node type has to be considered in each one.
void add_name(std::vector<std::string>& names, const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

// A Star, a Plus, or a Repeat whose top is absent or not exactly 1 keeps one binding per pass.
bool is_repetition(const Pattern& p) {
    if (p.is<Pattern::Star>() || p.is<Pattern::Plus>()) return true;
    const auto* r = p.as<Pattern::Repeat>();
    if (!r) return false;
    // Only the effective top matters here, not the minimum. No top gives true, and so do 3 and 0,
    // while 1 gives false because there is a single pass at most to bind in.
    auto top = r->effective_max();
    return !top || *top != 1;
}

// The visit of the name collectors: assertions are not entered.
template <class OnBind, class OnMember>
void visit_binds(const Pattern& p, OnBind& on_bind, OnMember& on_member) {
    // Node types with no branch do nothing, and the compiler does not complain about them. A new
    // wrapper node left out of the chain would lose every name bound below it.
    std::visit(
        [&](const auto& n) {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, Pattern::Bind>) {
                // The callback runs before the descent, so an outer name comes before an inner
                // one: Bind a around Bind b yields a, then b.
                on_bind(n);
                visit_binds(*n.sub, on_bind, on_member);
            } else if constexpr (std::is_same_v<N, Pattern::Within>) {
                for (const EditAtom& m : n.members) {
                    // The callbacks read m.bind->first without a test of their own and rely on
                    // this check.
                    if (m.bind) on_member(m);
                }
            } else if constexpr (std::is_same_v<N, Pattern::Balanced> || std::is_same_v<N, Pattern::Field> ||
                                 std::is_same_v<N, Pattern::Star> || std::is_same_v<N, Pattern::Plus> ||
                                 std::is_same_v<N, Pattern::Opt> || std::is_same_v<N, Pattern::Repeat> ||
                                 std::is_same_v<N, Pattern::Atomic>) {
                visit_binds(*n.sub, on_bind, on_member);
            } else if constexpr (std::is_same_v<N, Pattern::Concat> || std::is_same_v<N, Pattern::Alt>) {
                for (const Pattern& i : n.items) visit_binds(i, on_bind, on_member);
            }
        },
        p.node);
}

// KindMag and KindPred put a further condition on the token but still fix its kind, so they count
// like a plain Kind. Other atoms, such as a literal or a class, yield nullopt.
std::optional<token::TokenKind> kind_of_atom(const Atom& a) {
    if (const auto* k = a.as<Atom::Kind>()) return k->kind;
    if (const auto* k = a.as<Atom::KindMag>()) return k->kind;
    if (const auto* k = a.as<Atom::KindPred>()) return k->kind;
    return std::nullopt;
}

// The flag is passed by value: once a repetition turns it on, it holds for the whole subtree but
// does not leak to siblings. Concat of Bind a and Star over Bind b lists only b. Assertions are
// entered here, unlike in visit_binds.
void list_registers(const Pattern& p, bool inside, std::vector<std::string>& names) {
    if (is_repetition(p)) inside = true;
    std::visit(
        [&](const auto& n) {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, Pattern::Bind>) {
                if (inside) add_name(names, n.name);
                list_registers(*n.sub, inside, names);
            } else if constexpr (std::is_same_v<N, Pattern::Within>) {
                // Members hold atoms and not patterns, so outside a repetition there is nothing
                // deeper to look for.
                if (!inside) return;
                for (const EditAtom& m : n.members) {
                    if (m.bind) add_name(names, m.bind->first);
                }
            } else if constexpr (std::is_same_v<N, Pattern::Concat> || std::is_same_v<N, Pattern::Alt>) {
                for (const Pattern& i : n.items) list_registers(i, inside, names);
            } else if constexpr (std::is_same_v<N, Pattern::Balanced> || std::is_same_v<N, Pattern::Field> ||
                                 std::is_same_v<N, Pattern::Opt> || std::is_same_v<N, Pattern::Atomic> ||
                                 std::is_same_v<N, Pattern::Assert> || std::is_same_v<N, Pattern::Star> ||
                                 std::is_same_v<N, Pattern::Plus> || std::is_same_v<N, Pattern::Repeat>) {
                list_registers(*n.sub, inside, names);
            }
        },
        p.node);
}

// Adds one list per repetition, the outer before the inner, and an inner name appears in both.
// Star over Concat of Bind a and Plus over Bind b gives [a, b], then [b].
void repetition_registers(const Pattern& p, std::vector<std::vector<std::string>>& lists) {
    std::visit(
        [&](const auto& n) {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, Pattern::Star> || std::is_same_v<N, Pattern::Plus> ||
                          std::is_same_v<N, Pattern::Repeat>) {
                if (is_repetition(p)) {
                    std::vector<std::string> names;
                    // This collector skips assertions, so a name bound in one is missing from the
                    // list of a repetition around it. A repetition that binds nothing still adds
                    // an empty list.
                    n.sub->collect_capture_names(names);
                    lists.push_back(std::move(names));
                }
                // The descent also happens for a Repeat with top 1, which adds no list itself but
                // may contain repetitions that do.
                repetition_registers(*n.sub, lists);
            } else if constexpr (std::is_same_v<N, Pattern::Bind> || std::is_same_v<N, Pattern::Balanced> ||
                                 std::is_same_v<N, Pattern::Field> || std::is_same_v<N, Pattern::Opt> ||
                                 std::is_same_v<N, Pattern::Atomic> || std::is_same_v<N, Pattern::Assert>) {
                repetition_registers(*n.sub, lists);
            } else if constexpr (std::is_same_v<N, Pattern::Concat> || std::is_same_v<N, Pattern::Alt>) {
                for (const Pattern& i : n.items) repetition_registers(i, lists);
            }
        },
        p.node);
}

void custom_ids_of_atom(const Atom& a, std::vector<uint8_t>& ids) {
    if (auto k = kind_of_atom(a)) {
        if (k->is(token::KindTag::Custom)) {
            // The id is read only once the tag is known to be Custom.
            uint8_t id = k->custom_id();
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
        }
        return;
    }
    if (const auto* c = a.as<Atom::Class>()) {
        // Ids are gathered because they are mentioned, not because they can match, so the excluded
        // members in none count as well. The recursion handles a class inside a class.
        for (const auto* list : {&c->cls->any, &c->cls->all, &c->cls->none}) {
            for (const Atom& m : *list) custom_ids_of_atom(m, ids);
        }
    }
}

void custom_ids(const Pattern& p, std::vector<uint8_t>& ids) {
    std::visit(
        [&](const auto& n) {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, Pattern::Atom>) {
                custom_ids_of_atom(n.atom, ids);
            } else if constexpr (std::is_same_v<N, Pattern::Within>) {
                for (const EditAtom& m : n.members) custom_ids_of_atom(m.atom, ids);
            } else if constexpr (std::is_same_v<N, Pattern::Concat> || std::is_same_v<N, Pattern::Alt>) {
                for (const Pattern& i : n.items) custom_ids(i, ids);
            } else if constexpr (std::is_same_v<N, Pattern::Empty> || std::is_same_v<N, Pattern::Guard> ||
                                 std::is_same_v<N, Pattern::Anchor>) {
                // name no kind
            } else {
                // Takes every node with a sub, Assert included. A new node type without one must
                // join the branch above, or this line will not compile for it.
                custom_ids(*n.sub, ids);
            }
        },
        p.node);
}

}  // namespace

void Pattern::collect_capture_names(std::vector<std::string>& names) const {
    auto on_bind = [&](const Bind& b) { add_name(names, b.name); };
    auto on_member = [&](const EditAtom& m) { add_name(names, m.bind->first); };
    visit_binds(*this, on_bind, on_member);
}

void Pattern::collect_capture_kinds(
    std::vector<std::pair<std::string, std::optional<token::TokenKind>>>& kinds) const {
    // The first binding of a name decides its kind. The kind is passed as a callable so that it is
    // worked out only for a name not yet held: with a bound first to kind X and later to kind Y,
    // the entry stays X.
    auto add = [&](const std::string& name, auto&& kind_of) {
        bool held = std::any_of(kinds.begin(), kinds.end(), [&](const auto& e) { return e.first == name; });
        if (!held) kinds.emplace_back(name, kind_of());
    };
    auto on_bind = [&](const Bind& b) { add(b.name, [&] { return b.sub->one_kind(); }); };
    auto on_member = [&](const EditAtom& m) { add(m.bind->first, [&] { return kind_of_atom(m.atom); }); };
    visit_binds(*this, on_bind, on_member);
}

// Looks through Atomic and through a Concat or Alt of exactly one item. Two items, a quantifier or
// a nested Bind give nullopt. Within this member, Atom means the node Pattern::Atom, whose atom
// field is what kind_of_atom takes.
std::optional<token::TokenKind> Pattern::one_kind() const {
    if (const auto* a = as<Atom>()) return kind_of_atom(a->atom);
    if (const auto* c = as<Concat>()) return c->items.size() == 1 ? c->items[0].one_kind() : std::nullopt;
    if (const auto* c = as<Alt>()) return c->items.size() == 1 ? c->items[0].one_kind() : std::nullopt;
    if (const auto* a = as<Atomic>()) return a->sub->one_kind();
    return std::nullopt;
}

// Starts outside any repetition, so calling it on the child of a Star does not take that Star into
// account.
void Pattern::collect_list_registers(std::vector<std::string>& names) const { list_registers(*this, false, names); }

void Pattern::collect_repetition_registers(std::vector<std::vector<std::string>>& lists) const {
    repetition_registers(*this, lists);
}

void Pattern::custom_kinds(std::vector<uint8_t>& ids) const { custom_ids(*this, ids); }

// Builds a new tree and leaves this one untouched. A Bind is replaced by its stripped child, so
// Star over Bind a over an atom becomes Star over that atom.
Pattern Pattern::without_bindings() const {
    return std::visit(
        [&](const auto& n) -> Pattern {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, Bind>) {
                return n.sub->without_bindings();
            } else if constexpr (std::is_same_v<N, Within>) {
                Within w = n;
                for (EditAtom& m : w.members) m.bind.reset();
                return Pattern(std::move(w));
            } else if constexpr (std::is_same_v<N, Concat> || std::is_same_v<N, Alt>) {
                N out;
                // The node is built from scratch, so each field besides items must be copied by
                // hand, as mode is here.
                if constexpr (std::is_same_v<N, Alt>) out.mode = n.mode;
                out.items.reserve(n.items.size());
                for (const Pattern& i : n.items) out.items.push_back(i.without_bindings());
                return Pattern(std::move(out));
            } else if constexpr (std::is_same_v<N, Empty> || std::is_same_v<N, Atom> || std::is_same_v<N, Guard> ||
                                 std::is_same_v<N, Anchor>) {
                // Atoms are copied whole, so a RegisterEq keeps its register name even though the
                // Bind is gone.
                return Pattern(n);
            } else {
                // Rebuilt around the stripped child; every other field is kept.
                Box<Pattern> sub(n.sub->without_bindings());
                if constexpr (std::is_same_v<N, Balanced>) {
                    return Pattern(Balanced{n.bracket, std::move(sub)});
                } else if constexpr (std::is_same_v<N, Assert>) {
                    return Pattern(Assert{std::move(sub), n.negated, n.look});
                } else if constexpr (std::is_same_v<N, Field>) {
                    return Pattern(Field{n.number, std::move(sub)});
                } else if constexpr (std::is_same_v<N, Repeat>) {
                    return Pattern(Repeat{std::move(sub), n.min, n.max, n.greed});
                } else if constexpr (std::is_same_v<N, Atomic>) {
                    return Pattern(Atomic{std::move(sub)});
                } else {
                    // Reached by Star, Plus and Opt, which share the layout of child, then greed.
                    return Pattern(N{std::move(sub), n.greed});
                }
            }
        },
        node);
}

}  // namespace vesk::ast
