// Questions the engines, routes and module ask of a tree before it runs: token counts, anchors
// and assertions held, per-input readings needed, reach outside the match. Pure functions of the
// tree; the yes/no ones stop at the first hit.
#include <algorithm>
#include <limits>

#include "base/narrow.h"
#include "lang/nfa_analysis.h"
#include "lang/ast.h"

namespace vesk::ast {

namespace {

// Serves both as the ceiling for window sizes and, in least_tokens, as the mark for a pattern that
// has no way through at all.
constexpr size_t kMax = std::numeric_limits<size_t>::max();

// An empty optional means "no usable bound", either because an operand had none or because the sum
// does not fit in size_t, so once empty a running total stays empty.
std::optional<size_t> checked_add(std::optional<size_t> a, std::optional<size_t> b) {
    size_t r;
    if (!a || !b || __builtin_add_overflow(*a, *b, &r)) return std::nullopt;
    return r;
}

// The count arrives as 64 bits and size_t may be narrower, so it is compared with kMax before the
// cast; casting first could drop high bits and yield a small, wrong product. An unbounded operand
// stays unbounded even when multiplied by 0.
std::optional<size_t> checked_mul(std::optional<size_t> a, uint64_t b) {
    size_t r;
    if (!a || b > kMax || __builtin_mul_overflow(*a, static_cast<size_t>(b), &r)) return std::nullopt;
    return r;
}

// The pointer returned points into the tree, so it holds only as long as the pattern does. Null
// covers both a node that is no anchor and an anchor of another kind.
template <class T>
const AnchorKind* anchor_of(const Pattern& p) {
    const auto* a = p.as<Pattern::Anchor>();
    return a && a->kind.is<T>() ? &a->kind : nullptr;
}

template <class T>
bool has_anchor(const Pattern& p) {
    return p.any_node([](const Pattern& n) { return anchor_of<T>(n) != nullptr; });
}

// Since counts as a register read along with the four Register atoms, so both register queries
// below answer yes for it.
bool reads_register_atom(const Atom& a) {
    return a.is<Atom::RegisterEq>() || a.is<Atom::RegisterRelated>() || a.is<Atom::RegisterWithin>() ||
           a.is<Atom::RegisterKin>() || a.is<Atom::Since>();
}

// The atom walk over every member of every edit group the standard walk reaches.
template <class F>
bool any_edit_member_atom(const Pattern& p, F test) {
    // Callers that must also see edit-group members pair this with any_atom. A query that calls
    // any_atom alone does not ask this walk.
    return p.any_node([&](const Pattern& n) {
        const auto* w = n.as<Pattern::Within>();
        if (!w) return false;
        for (const EditAtom& m : w->members) {
            if (detail::any_atom_in(m.atom, test)) return true;
        }
        return false;
    });
}

// Visits every node of the standard walk (a walk that never stops early).
template <class F>
void each_node(const Pattern& p, F visit) {
    p.any_node([&](const Pattern& n) {
        visit(n);
        return false;
    });
}

template <class F>
void each_atom(const Pattern& p, F visit) {
    p.any_atom([&](const Atom& a) {
        visit(a);
        return false;
    });
}

template <class F>
void each_edit_member_atom(const Pattern& p, F visit) {
    any_edit_member_atom(p, [&](const Atom& a) {
        visit(a);
        return false;
    });
}

// The case numbers are the positions of the alternatives in the scope variant, so reordering them
// there means reordering them here. An alternative added at the end would fall into the default
// and count as key.
void set_scope_flag(ContextUses& uses, const Scope& s) {
    switch (s.scope.index()) {
        case 0: uses.window = true; break;
        case 1: uses.phase = true; break;
        case 2: uses.regime = true; break;
        case 3: uses.echo = true; break;
        case 4: uses.enclosing = true; break;
        default: uses.key = true; break;
    }
}

}  // namespace

// ---- Token counts ------------------------------------------------------------------------------

bool Pattern::takes_no_tokens() const {
    // Yes means the pattern can be passed without taking a token, not that it must be: Star and
    // Opt answer yes whatever they hold. This is not interchangeable with min_tokens() == 0, since
    // Balanced is no here but has a minimum of 0, and an edit group whose edits cover its members
    // is yes here but has a minimum of 1.
    return std::visit(
        [&](const auto& n) -> bool {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, Empty> || std::is_same_v<N, Guard> || std::is_same_v<N, Anchor> ||
                          std::is_same_v<N, Assert> || std::is_same_v<N, Star> || std::is_same_v<N, Opt>) {
                return true;
            } else if constexpr (std::is_same_v<N, Atom> || std::is_same_v<N, Balanced>) {
                return false;
            } else if constexpr (std::is_same_v<N, Bind> || std::is_same_v<N, Field> ||
                                 std::is_same_v<N, Atomic> || std::is_same_v<N, Plus>) {
                // Plus must go through its body at least once, so unlike Star it depends on
                // whether the body can be passed empty.
                return n.sub->takes_no_tokens();
            } else if constexpr (std::is_same_v<N, Repeat>) {
                // A repeat with min 0 can be skipped outright. With min 2 over an atom the answer
                // is no, but min 2 over an Opt is yes, as each pass can be empty.
                return n.min == 0 || n.sub->takes_no_tokens();
            } else if constexpr (std::is_same_v<N, Concat>) {
                // A concatenation without items answers yes, because all_of holds on an empty
                // range.
                return std::all_of(n.items.begin(), n.items.end(), [](const Pattern& i) { return i.takes_no_tokens(); });
            } else if constexpr (std::is_same_v<N, Alt>) {
                // One branch that can be passed empty is enough; an alternation without branches
                // answers no.
                return std::any_of(n.items.begin(), n.items.end(), [](const Pattern& i) { return i.takes_no_tokens(); });
            } else {
                // Stops the build if a new node type reaches this branch, so that it must be given
                // an answer of its own above.
                static_assert(std::is_same_v<N, Within>);
                return n.edits >= n.members.size();
            }
        },
        node);
}

// The most tokens a match can take. An empty result means unbounded or too large for size_t, and
// callers have to treat both as having no limit.
std::optional<size_t> Pattern::max_tokens() const {
    return std::visit(
        [&](const auto& n) -> std::optional<size_t> {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, Empty> || std::is_same_v<N, Guard> || std::is_same_v<N, Anchor> ||
                          std::is_same_v<N, Assert>) {
                return 0;
            } else if constexpr (std::is_same_v<N, Atom>) {
                return 1;
            } else if constexpr (std::is_same_v<N, Balanced> || std::is_same_v<N, Star> || std::is_same_v<N, Plus>) {
                // Reported as unbounded without looking at the body, so even a Star over an anchor
                // has no maximum. That errs on the high side, which suits an upper bound.
                return std::nullopt;
            } else if constexpr (std::is_same_v<N, Bind> || std::is_same_v<N, Field> || std::is_same_v<N, Atomic> ||
                                 std::is_same_v<N, Opt>) {
                // Opt may take nothing, but that only lowers the minimum; its maximum is that of
                // its body.
                return n.sub->max_tokens();
            } else if constexpr (std::is_same_v<N, Repeat>) {
                auto top = n.effective_max();
                if (!top) return std::nullopt;
                // At most 4 passes over a concatenation of 3 atoms gives 12.
                return checked_mul(n.sub->max_tokens(), *top);
            } else if constexpr (std::is_same_v<N, Concat>) {
                std::optional<size_t> sum = 0;
                for (const Pattern& i : n.items) {
                    sum = checked_add(sum, i.max_tokens());
                    if (!sum) return std::nullopt;
                }
                return sum;
            } else if constexpr (std::is_same_v<N, Alt>) {
                // An alternation without branches keeps this 0 as its maximum.
                size_t best = 0;
                for (const Pattern& i : n.items) {
                    auto m = i.max_tokens();
                    // The largest branch decides, so a single unbounded one makes the whole
                    // alternation unbounded.
                    if (!m) return std::nullopt;
                    best = std::max(best, *m);
                }
                return best;
            } else {
                // Every edit is allowed to add one token on top of the members: 5 members with 2
                // edits give at most 7.
                return checked_add(n.members.size(), size_t{n.edits});
            }
        },
        node);
}

namespace {

// The least tokens one way through `p` takes. `past_start`: the way starts past the input's first
// token, where an input-start anchor never holds, so ways through one take no part (a look-around
// may look back at the start, so its contents count as ever).
size_t least_tokens(const Pattern& p, bool past_start) {
    return std::visit(
        [&](const auto& n) -> size_t {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, Pattern::Anchor>) {
                // kMax means this way is closed. Sums saturate, so a concatenation holding the
                // anchor stays at kMax, and an alternation then picks another branch: the anchor
                // plus an atom against three atoms gives 3 past the start.
                return past_start && n.kind.template is<AnchorKind::InputStart>() ? kMax : 0;
            } else if constexpr (std::is_same_v<N, Pattern::Empty> || std::is_same_v<N, Pattern::Guard> ||
                                 std::is_same_v<N, Pattern::Assert> || std::is_same_v<N, Pattern::Balanced> ||
                                 std::is_same_v<N, Pattern::Star> || std::is_same_v<N, Pattern::Opt>) {
                // Balanced gets 0 here as a plain lower bound, although takes_no_tokens treats it
                // as taking something. Assert is not entered, since its contents take no tokens of
                // the match.
                return 0;
            } else if constexpr (std::is_same_v<N, Pattern::Atom>) {
                return 1;
            } else if constexpr (std::is_same_v<N, Pattern::Bind> || std::is_same_v<N, Pattern::Field> ||
                                 std::is_same_v<N, Pattern::Atomic> || std::is_same_v<N, Pattern::Plus>) {
                return least_tokens(*n.sub, past_start);
            } else if constexpr (std::is_same_v<N, Pattern::Repeat>) {
                // With min 0 the body is skipped, so an input-start anchor inside it cannot close
                // the way. With min 2 over three atoms the result is 6.
                return n.min == 0 ? 0 : sat_mul(least_tokens(*n.sub, past_start), n.min);
            } else if constexpr (std::is_same_v<N, Pattern::Concat>) {
                size_t sum = 0;
                // past_start goes unchanged to each item. An input-start anchor that follows an
                // atom therefore still counts as 0 when the caller passes false; the position
                // within the concatenation is not tracked.
                for (const Pattern& i : n.items) sum = sat_add(sum, least_tokens(i, past_start));
                return sum;
            } else if constexpr (std::is_same_v<N, Pattern::Alt>) {
                // Without this case the loop would not run and kMax would come back, which reads
                // as "no way through".
                if (n.items.empty()) return 0;
                size_t least = kMax;
                for (const Pattern& i : n.items) least = std::min(least, least_tokens(i, past_start));
                return least;
            } else {
                // An edit group always takes at least one token, even when its edits cover all atoms.
                size_t atoms = n.members.size();
                // The comparison comes first because the sizes are unsigned and a plain
                // subtraction could wrap. 5 members with 2 edits need 3 tokens; 2 members with 2
                // edits need 1.
                return atoms > n.edits ? std::max<size_t>(atoms - n.edits, 1) : 1;
            }
        },
        p.node);
}

}  // namespace

size_t Pattern::min_tokens() const { return least_tokens(*this, false); }
// A result of kMax tells the caller that the pattern cannot match past the start, unless the count
// itself saturated.
size_t Pattern::min_tokens_past_start() const { return least_tokens(*this, true); }

// ---- Anchor and node queries -------------------------------------------------------------------

bool Pattern::mentions_reset_start() const { return has_anchor<AnchorKind::ResetStart>(*this); }
bool Pattern::mentions_resume() const { return has_anchor<AnchorKind::Resume>(*this); }

// Follows only the leading edge, through Bind and the first item of a Concat. Any other node ends
// the walk, so a resume anchor inside an Alt, a Field or an Atomic does not count, nor does one
// that comes after a leading guard.
bool Pattern::leads_with_resume() const {
    const Pattern* p = this;
    for (;;) {
        if (const auto* b = p->as<Bind>()) {
            p = &*b->sub;
        } else if (const auto* c = p->as<Concat>(); c && !c->items.empty()) {
            // An empty Concat fails the test above and falls to the last branch, where it is no
            // anchor and the answer is no.
            p = &c->items.front();
        } else {
            const auto* a = p->as<Anchor>();
            return a && a->kind.is<AnchorKind::Resume>();
        }
    }
}

// Despite the name, the start of the input counts as well as its end.
bool Pattern::mentions_stream_end_anchor() const {
    return any_node([](const Pattern& n) {
        return anchor_of<AnchorKind::InputStart>(n) || anchor_of<AnchorKind::InputEnd>(n);
    });
}

// The grain has to be equal; a seam at any other grain does not count, whether coarser or finer.
bool Pattern::has_seam_at(Grain grain) const {
    return any_node([&](const Pattern& n) {
        const AnchorKind* a = anchor_of<AnchorKind::Seam>(n);
        return a && a->as<AnchorKind::Seam>()->grain == grain;
    });
}

// Looks for Nested anchors, which is what the rest of the tree code calls this kind.
bool Pattern::has_stress() const { return has_anchor<AnchorKind::Nested>(*this); }

// Looks for Ambiguous anchors whose grain equals the one asked for.
bool Pattern::has_observation_at(Grain grain) const {
    return any_node([&](const Pattern& n) {
        const AnchorKind* a = anchor_of<AnchorKind::Ambiguous>(n);
        return a && a->as<AnchorKind::Ambiguous>()->grain == grain;
    });
}

bool Pattern::has_super() const {
    return any_node([](const Pattern& n) {
        return anchor_of<AnchorKind::SuperStart>(n) || anchor_of<AnchorKind::SuperRole>(n);
    });
}

bool Pattern::has_order() const { return has_anchor<AnchorKind::Order>(*this); }
bool Pattern::has_rare() const { return has_anchor<AnchorKind::Rare>(*this); }
bool Pattern::has_phase_in() const { return has_anchor<AnchorKind::PhaseIn>(*this); }

// Counts Field nodes alone. contains_field is the wider question and also says yes to anchors.
bool Pattern::has_field_anchor() const {
    return any_node([](const Pattern& n) { return n.is<Field>(); });
}

bool Pattern::contains_guard() const {
    return any_node([](const Pattern& n) { return n.is<Guard>(); });
}

// Any Anchor counts here, line starts and line ends included, and depends_on_whole_input inherits
// that.
bool Pattern::contains_field() const {
    return any_node([](const Pattern& n) { return n.is<Field>() || n.is<Anchor>(); });
}

bool Pattern::has_assert() const {
    return any_node([](const Pattern& n) {
        const auto* a = n.as<Assert>();
        // A Look::Within assertion is passed over and the walk goes on, so the answer is yes only
        // if some other kind of look is present. widest_forward_window is the query that handles
        // Look::Within.
        return a && !std::holds_alternative<Look::Within>(a->look.look);
    });
}

bool Pattern::has_choice() const {
    return any_node([](const Pattern& n) {
        // A Repeat counts even when its minimum and maximum are equal, as the bounds are not
        // looked at.
        if (n.is<Star>() || n.is<Plus>() || n.is<Opt>() || n.is<Repeat>()) return true;
        const auto* alt = n.as<Alt>();
        // Alternations count only in First mode; under another mode the walk carries on into the
        // rest of the tree.
        return alt && alt->mode == AltMode::First;
    });
}

// ---- Atom queries ------------------------------------------------------------------------------

bool Pattern::has_spectral() const {
    // The ast:: prefix is needed: inside a Pattern member, plain Atom names the node type
    // Pattern::Atom, not the atom it carries.
    auto spectral = [](const ast::Atom& a) { return a.is<ast::Atom::Spectral>(); };
    return any_atom(spectral) || any_edit_member_atom(*this, spectral);
}

// Asks the standard atom walk only. reads_a_register also asks the members of edit groups, so the
// two can differ for a pattern with such a group.
bool Pattern::reads_registers() const { return any_atom(reads_register_atom); }

bool Pattern::reads_a_register() const {
    return any_atom(reads_register_atom) || any_edit_member_atom(*this, reads_register_atom);
}

bool Pattern::reads_whitespace() const {
    return any_atom([](const ast::Atom& a) {
        // A Kind atom is settled here by its token kind; only other atoms go on to the byte-class
        // test.
        if (const auto* k = a.as<ast::Atom::Kind>()) return k->kind == token::TokenKind::Whitespace;
        const auto* b = a.as<ast::Atom::Byte>();
        return b && b->cls == ByteClass::Space;
    });
}

bool Pattern::binds_anything() const {
    return any_node([](const Pattern& n) {
        if (n.is<Bind>()) return true;
        const auto* w = n.as<Within>();
        // Members of an edit group carry their own optional bind instead of being wrapped in a
        // Bind node, so looking for Bind nodes alone would miss them.
        return w && std::any_of(w->members.begin(), w->members.end(), [](const EditAtom& m) { return m.bind.has_value(); });
    });
}

ContextUses Pattern::context_uses() const {
    ContextUses uses;
    each_atom(*this, [&](const ast::Atom& a) {
        // Class members are visited one by one by the atom walk, so every relative member counts.
        const MagPred* p = nullptr;
        if (const auto* m = a.as<ast::Atom::Magnitude>()) p = &m->pred;
        if (const auto* k = a.as<ast::Atom::KindMag>()) p = &k->pred;
        // Magnitude predicates without a relative scope need no context reading and leave the
        // flags alone. Flags are only ever set, so several atoms add up to the union of their
        // scopes.
        if (p && p->relative_scope()) set_scope_flag(uses, *p->relative_scope());
    });
    // The phase anchor is a node, not an atom, so it takes a walk of its own and has a flag apart
    // from the phase scope.
    uses.phase_anchor = has_anchor<AnchorKind::Phase>(*this);
    return uses;
}

// Only switches needs on and never clears any, so one SpectralNeeds can be passed through several
// patterns to collect what they need together.
void Pattern::spectral_needs(SpectralNeeds& needs) const {
    auto note = [&](const ast::Atom& a) {
        const auto* s = a.as<ast::Atom::Spectral>();
        if (!s) return;
        // Cases go by position in the predicate variant, so its order matters here too. Position 4
        // needs entropy and texture; anything later needs onset as well, but not period.
        switch (s->pred.pred.index()) {
            case 0:
            case 1: needs.entropy = true; break;
            case 2:
            case 3: needs.period = true; break;
            case 4:
                needs.entropy = true;
                needs.texture = true;
                break;
            default:
                needs.entropy = true;
                needs.texture = true;
                needs.onset = true;
                break;
        }
    };
    each_atom(*this, note);
    each_edit_member_atom(*this, note);
}

// Three places can hold a yes: Kin and Gravity anchors, RegisterKin atoms, and RegisterKin atoms
// that are members of edit groups. They are asked in that order and the first hit ends the search.
bool Pattern::has_gravity_at(Grain grain) const {
    bool anchors = any_node([&](const Pattern& n) {
        const auto* a = n.as<Anchor>();
        if (!a) return false;
        if (const auto* k = a->kind.as<AnchorKind::Kin>()) return k->grain == grain;
        if (const auto* g = a->kind.as<AnchorKind::Gravity>()) return g->grain == grain;
        return false;
    });
    if (anchors) return true;
    auto kin = [&](const ast::Atom& a) {
        const auto* k = a.as<ast::Atom::RegisterKin>();
        return k && k->grain == grain;
    };
    if (any_atom(kin)) return true;
    // Edit-group members are tested as they stand, without looking into classes.
    return any_node([&](const Pattern& n) {
        const auto* w = n.as<Within>();
        return w && std::any_of(w->members.begin(), w->members.end(), [&](const EditAtom& m) { return kin(m.atom); });
    });
}

// ---- List gatherers ----------------------------------------------------------------------------

void Pattern::echo_orbits(std::vector<orbit::OrbitGroup>& groups) const {
    // The search covers what the caller already had in the list, so calling this for several
    // patterns still gives each group once, in the order first met.
    auto add = [&](const orbit::OrbitGroup& g) {
        if (std::find(groups.begin(), groups.end(), g) == groups.end()) groups.push_back(g);
    };
    each_node(*this, [&](const Pattern& n) {
        const auto* a = n.as<Anchor>();
        if (!a) return;
        if (const auto* e = a->kind.as<AnchorKind::Echo>()) add(e->group);
        // These two anchors add the identity group, so a pattern holding both Novel and Echoed
        // adds just one entry.
        if (a->kind.is<AnchorKind::Novel>() || a->kind.is<AnchorKind::Echoed>()) {
            add(orbit::OrbitGroup::of(orbit::OrbitGroup::Tag::Identity));
        }
    });
}

void Pattern::joins(std::vector<std::pair<SharedInput, orbit::OrbitGroup>>& list) const {
    each_node(*this, [&](const Pattern& n) {
        const auto* a = n.as<Anchor>();
        const auto* j = a ? a->kind.as<AnchorKind::Joined>() : nullptr;
        if (!j) return;
        // The same input object under an equal group is one join; equal contents are not merged.
        bool held = std::any_of(list.begin(), list.end(), [&](const auto& e) {
            return e.first.get() == j->other.get() && e.second == j->group;
        });
        if (!held) list.emplace_back(j->other, j->group);
    });
}

void Pattern::kin_examples(std::vector<std::pair<Grain, std::string>>& list) const {
    each_node(*this, [&](const Pattern& n) {
        const auto* a = n.as<Anchor>();
        const auto* k = a ? a->kind.as<AnchorKind::Kin>() : nullptr;
        if (!k) return;
        // The grain is part of the comparison, so the same example at two grains gives two
        // entries.
        std::pair<Grain, std::string> entry{k->grain, k->example};
        if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(std::move(entry));
    });
}

// ---- Reach outside the match -------------------------------------------------------------------

void Pattern::widest_forward_window(size_t& max) const {
    // max is only raised, never lowered, so the caller chooses the starting value and can run
    // several patterns into the same variable.
    each_node(*this, [&](const Pattern& n) {
        const auto* a = n.as<Assert>();
        const auto* w = a ? std::get_if<Look::Within>(&a->look.look) : nullptr;
        if (!w) return;
        // The stored window can be wider than size_t, so it is clamped before the cast instead of
        // being cut down to its low bits.
        size_t window = w->window > kMax ? kMax : static_cast<size_t>(w->window);
        size_t reach = window;
        // A look may begin at the far edge of the window and still run on for its own length:
        // window 10 with a longest body of 3 reaches 13. When the body has no bounded length, only
        // the window is counted.
        if (auto len = nfa::bounded_max_len(*a->sub)) reach = sat_add(window, *len);
        max = std::max(max, reach);
    });
}

// Tells whether a look-behind may read tokens from before the match. The argument is the least
// number of tokens the match is sure to have taken by this point.
bool Pattern::looks_behind_from(size_t before) const {
    return std::visit(
        [&](const auto& n) -> bool {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, Empty> || std::is_same_v<N, Atom> || std::is_same_v<N, Guard> ||
                          std::is_same_v<N, Anchor> || std::is_same_v<N, Within>) {
                return false;
            } else if constexpr (std::is_same_v<N, Concat>) {
                for (const Pattern& i : n.items) {
                    if (i.looks_behind_from(before)) return true;
                    // Added after the item is tested, because an item may count only on what
                    // stands before it. The minimum is used since a longer match cannot be relied
                    // on.
                    before = sat_add(before, i.min_tokens());
                }
                return false;
            } else if constexpr (std::is_same_v<N, Alt>) {
                return std::any_of(n.items.begin(), n.items.end(),
                                   [&](const Pattern& i) { return i.looks_behind_from(before); });
            } else if constexpr (std::is_same_v<N, Assert>) {
                if (std::holds_alternative<Look::Behind>(n.look.look)) {
                    auto len = n.sub->max_tokens();
                    // After two atoms, a look-behind of up to 3 tokens may leave the match (2 <
                    // 3), while after three atoms it stays inside. A body without a bound always
                    // counts as leaving it.
                    if (!len || before < *len) return true;
                }
                // Inside the assertion's body no earlier tokens are taken for granted, so a nested
                // look-behind that can take even one token counts.
                return n.sub->looks_behind_from(0);
            } else {
                // For Repeat, Star and Plus the first pass has the fewest tokens before it, so
                // testing with that count covers the later passes too.
                return n.sub->looks_behind_from(before);
            }
        },
        node);
}

// Coarser than depends_on_more_than_its_lines: here a lone line anchor is already enough for a
// yes, through contains_field.
bool Pattern::depends_on_whole_input() const {
    return contains_guard() || contains_field() || has_spectral() || has_assert() || context_uses().any();
}

bool Pattern::depends_on_more_than_its_lines() const {
    if (contains_guard()) return true;
    bool reaches = any_node([](const Pattern& n) {
        if (n.is<Field>()) return true;
        if (const auto* a = n.as<Anchor>()) {
            // Line starts and line ends can be judged from the lines themselves, so they are the
            // only anchors let through.
            return !a->kind.is<AnchorKind::LineStart>() && !a->kind.is<AnchorKind::LineEnd>();
        }
        if (const auto* s = n.as<Assert>()) {
            // Look-behinds are not decided here, since they matter only when they can pass the
            // start of the match; looks_behind_from settles that below.
            return std::holds_alternative<Look::Ahead>(s->look.look) ||
                   std::holds_alternative<Look::InGroup>(s->look.look);
        }
        return false;
    });
    if (reaches) return true;
    // Starts from 0 because nothing has been matched yet at the root.
    if (looks_behind_from(0)) return true;
    if (has_spectral()) return true;
    return context_uses().any();
}

}  // namespace vesk::ast
