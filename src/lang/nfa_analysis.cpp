/*
 * Answers yes-or-no and length questions about a pattern tree without changing it or keeping any
 * state, so the calls need no order. The engine choice and the length bound are recursive visits
 * with one compile-time branch per node type, while the other tree-wide questions hand a small
 * test to the tree's own node walk. The recognition of line looks is shared, so the engine choice
 * and the assertion tests agree on which assertions count as plain `^` or `$`.
 */
#include "lang/nfa_analysis.h"

#include <algorithm>

namespace vesk::nfa {

namespace {

using ast::Atom;
using ast::Pattern;

}  // namespace

// Atoms not named here are let through by the final `return false`, the reverse of the node visit
// below, whose fallback is refusal. A new atom that the single pass can't run must therefore be
// added to this list. For a class the test recurses into its three member lists, so nested classes
// are covered too.
bool atom_needs_set_engine(const Atom& a, bool admit_spectral) {
    if (const auto* k = a.as<Atom::Kind>()) return k->kind == token::TokenKind::Whitespace;
    if (const auto* b = a.as<Atom::Byte>()) return b->cls == ast::ByteClass::Space;
    if (a.is<Atom::RegisterKin>() || a.is<Atom::Since>()) return true;
    if (const auto* m = a.as<Atom::Magnitude>()) return m->pred.is_relative();
    if (const auto* m = a.as<Atom::KindMag>()) return m->pred.is_relative();
    if (a.is<Atom::Spectral>()) return !admit_spectral;
    if (const auto* c = a.as<Atom::Class>()) {
        for (const auto* list : {&c->cls->any, &c->cls->all, &c->cls->none}) {
            for (const Atom& m : *list) {
                if (atom_needs_set_engine(m, admit_spectral)) return true;
            }
        }
    }
    return false;
}

namespace {

bool anchor_runs_single_pass(const ast::AnchorKind& k) {
    using K = ast::AnchorKind;
    return k.is<K::LineStart>() || k.is<K::LineEnd>() || k.is<K::ResetStart>() || k.is<K::Resume>() ||
           k.is<K::InputStart>() || k.is<K::InputEnd>();
}

// None stands for both unbounded and overflowed, and it absorbs: once either side is none, so is
// the sum.
std::optional<size_t> add(std::optional<size_t> a, std::optional<size_t> b) {
    size_t r;
    if (!a || !b || __builtin_add_overflow(*a, *b, &r)) return std::nullopt;
    return r;
}

}  // namespace

bool repeats_a_nullable_body(const Pattern& pattern) {
    // Opt is not tested because it makes at most one pass, and a Repeat with a top is left to
    // counts_a_nullable_body.
    return pattern.any_node([](const Pattern& n) {
        if (const auto* s = n.as<Pattern::Star>()) return s->sub->min_tokens() == 0;
        if (const auto* s = n.as<Pattern::Plus>()) return s->sub->min_tokens() == 0;
        if (const auto* r = n.as<Pattern::Repeat>()) return !r->effective_max() && r->sub->min_tokens() == 0;
        return false;
    });
}

bool counts_a_nullable_body(const Pattern& pattern) {
    return pattern.any_node([](const Pattern& n) {
        const auto* r = n.as<Pattern::Repeat>();
        if (r == nullptr || r->sub->min_tokens() != 0) return false;
        const auto most = r->effective_max();
        // With a least count of 2, a top of 3 gives 3 >= 4 and passes, while a top of 4 gives 4 >=
        // 4 and is reported. A missing top counts as reported.
        return !most || *most >= r->min + 2;
    });
}

const ast::AnchorKind* line_look(const Pattern::Assert& assertion) {
    // Only the forward look qualifies; a backward or within assertion over `$` is not read as the
    // anchor.
    if (!std::holds_alternative<ast::Look::Ahead>(assertion.look.look)) return nullptr;
    const Pattern* sub = &*assertion.sub;
    // A group of one item reads as the item.
    for (;;) {
        const auto* c = sub->as<Pattern::Concat>();
        const auto* alt = sub->as<Pattern::Alt>();
        if (c && c->items.size() == 1)
            sub = &c->items[0];
        else if (alt && alt->items.size() == 1)
            sub = &alt->items[0];
        else
            break;
    }
    // What is left after unwrapping must be the anchor itself. The returned pointer points into
    // the assertion's sub-pattern, so it lasts only as long as that tree.
    const auto* anchor = sub->as<Pattern::Anchor>();
    if (!anchor || !(anchor->kind.is<ast::AnchorKind::LineStart>() || anchor->kind.is<ast::AnchorKind::LineEnd>()))
        return nullptr;
    return &anchor->kind;
}

bool asserts_past_line_looks(const Pattern& pattern) {
    return pattern.any_node([](const Pattern& n) {
        const auto* a = n.as<Pattern::Assert>();
        return a && !std::holds_alternative<ast::Look::Within>(a->look.look) && !line_look(*a);
    });
}

bool reads_only_its_lines(const Pattern& pattern) {
    // These whole-tree questions come first, and the node walk then looks only for what they don't
    // cover: fields, other anchors and real assertions.
    if (pattern.contains_guard() || pattern.has_spectral() || pattern.context_uses().any()) return false;
    return !pattern.any_node([](const Pattern& n) {
        if (n.is<Pattern::Field>()) return true;
        if (const auto* a = n.as<Pattern::Anchor>())
            return !a->kind.is<ast::AnchorKind::LineStart>() && !a->kind.is<ast::AnchorKind::LineEnd>();
        if (const auto* a = n.as<Pattern::Assert>()) return !line_look(*a);
        return false;
    });
}

bool needs_set_engine_unless(const Pattern& pattern, bool admit_spectral, bool admit_line_looks) {
    return std::visit(
        [&](const auto& n) -> bool {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, Pattern::Empty> || std::is_same_v<N, Pattern::Guard>) {
                return false;
            } else if constexpr (std::is_same_v<N, Pattern::Atom>) {
                return atom_needs_set_engine(n.atom, admit_spectral);
            } else if constexpr (std::is_same_v<N, Pattern::Bind> || std::is_same_v<N, Pattern::Star> ||
                                 std::is_same_v<N, Pattern::Plus> || std::is_same_v<N, Pattern::Opt> ||
                                 std::is_same_v<N, Pattern::Repeat>) {
                return needs_set_engine_unless(*n.sub, admit_spectral, admit_line_looks);
            } else if constexpr (std::is_same_v<N, Pattern::Concat> || std::is_same_v<N, Pattern::Alt>) {
                if constexpr (std::is_same_v<N, Pattern::Alt>) {
                    // A mode other than First sends the whole alternation to the set engine,
                    // whatever its branches hold.
                    if (n.mode != ast::AltMode::First) return true;
                }
                return std::any_of(n.items.begin(), n.items.end(), [&](const Pattern& i) {
                    return needs_set_engine_unless(i, admit_spectral, admit_line_looks);
                });
            } else if constexpr (std::is_same_v<N, Pattern::Anchor>) {
                return !anchor_runs_single_pass(n.kind);
            } else if constexpr (std::is_same_v<N, Pattern::Assert>) {
                // With `admit_line_looks` off, every assertion is refused, line looks included.
                return !(admit_line_looks && line_look(n));
            } else {
                // Balanced, Assert, Field, Atomic and edit groups run only on the set engine.
                return true;
            }
        },
        pattern.node);
}

std::optional<size_t> bounded_max_len(const Pattern& pattern) {
    return std::visit(
        [&](const auto& n) -> std::optional<size_t> {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, Pattern::Atom>) {
                return 1;
            } else if constexpr (std::is_same_v<N, Pattern::Empty> || std::is_same_v<N, Pattern::Guard> ||
                                 std::is_same_v<N, Pattern::Assert> || std::is_same_v<N, Pattern::Anchor>) {
                // These nodes take no token themselves. What an assertion's sub-pattern reads is
                // not part of the match, so its length is not asked.
                return 0;
            } else if constexpr (std::is_same_v<N, Pattern::Bind> || std::is_same_v<N, Pattern::Opt> ||
                                 std::is_same_v<N, Pattern::Atomic>) {
                // Taking an optional body once is its longest case, so it shares the body's bound.
                return bounded_max_len(*n.sub);
            } else if constexpr (std::is_same_v<N, Pattern::Concat>) {
                std::optional<size_t> sum = 0;
                for (const Pattern& i : n.items) {
                    sum = add(sum, bounded_max_len(i));
                    if (!sum) return std::nullopt;
                }
                return sum;
            } else if constexpr (std::is_same_v<N, Pattern::Alt>) {
                // The longest branch decides, and one unbounded branch makes the whole alternation
                // unbounded.
                size_t best = 0;
                for (const Pattern& i : n.items) {
                    auto m = bounded_max_len(i);
                    if (!m) return std::nullopt;
                    best = std::max(best, *m);
                }
                return best;
            } else if constexpr (std::is_same_v<N, Pattern::Repeat>) {
                auto top = n.effective_max();
                auto child = bounded_max_len(*n.sub);
                size_t r;
                // A body of at most 3 tokens under a top of 4 gives 12. Without a top the answer
                // is none even when the body's own bound is 0.
                if (!top || !child || __builtin_mul_overflow(*child, static_cast<size_t>(*top), &r)) {
                    return std::nullopt;
                }
                return r;
            } else if constexpr (std::is_same_v<N, Pattern::Within>) {
                // Each edit may add one token beyond the members: 3 members with 2 edits give 5.
                return add(n.members.size(), size_t{n.edits});
            } else {
                // Star, Plus, Balanced and Field are unbounded.
                return std::nullopt;
            }
        },
        pattern.node);
}

}  // namespace vesk::nfa
