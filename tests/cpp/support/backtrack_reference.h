// A plain backtracking matcher over significant token texts, the reference the engines' scans are
// checked against. Positions only: binds are transparent and no atom reads a register.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/nfa_scan.h"
#include "engine/result.h"
#include "lang/ast.h"
#include "token/token.h"

namespace fixtures {

// Leftmost-first by backtracking over the tree: alternatives in order, greedy repetitions try
// one more first, lazy ones one fewer. A pass of a repetition's body that matches empty once the
// minimum is met ends the repetition there, as in backtracking matchers. An atomic group keeps
// its first outcome only; a longest alternation tries its outcomes furthest end first (in
// preference order among equal ends); a committed one takes the first branch that has an
// outcome of its own.
struct Reference {
    using Pattern = vesk::ast::Pattern;
    using Atom = vesk::ast::Atom;
    const std::vector<std::string>& toks;  // significant token texts
    std::vector<vesk::token::TokenKind> kinds;

    using K = std::function<bool(size_t)>;

    bool atom(const Atom& a, size_t p) const {
        if (p >= toks.size()) return false;
        if (a.is<Atom::Any>()) return true;
        if (const auto* l = a.as<Atom::Literal>()) return l->text == toks[p];
        if (const auto* k = a.as<Atom::Kind>()) return k->kind == kinds[p];
        ADD_FAILURE() << "unexpected atom";
        return false;
    }

    bool rep(const Pattern& sub, size_t p, uint64_t done, uint64_t min, std::optional<uint64_t> max, bool lazy,
             const K& k) const {
        const bool may_stop = done >= min;
        const bool may_go = !max || done < *max;
        auto go = [&] {
            return may_go && run(sub, p, [&](size_t e) {
                if (e == p && done >= min) return k(e);
                return rep(sub, e, done + 1, min, max, lazy, k);
            });
        };
        if (lazy) return (may_stop && k(p)) || go();
        return go() || (may_stop && k(p));
    }

    bool seq(const std::vector<Pattern>& items, size_t i, size_t p, const K& k) const {
        if (i == items.size()) return k(p);
        return run(items[i], p, [&](size_t e) { return seq(items, i + 1, e, k); });
    }

    // Every end of the node from p, in preference order, repeats included.
    std::vector<size_t> ends(const Pattern& pat, size_t p) const {
        std::vector<size_t> out;
        run(pat, p, [&](size_t e) {
            out.push_back(e);
            return false;
        });
        return out;
    }

    bool run(const Pattern& pat, size_t p, const K& k) const {
        using vesk::ast::AltMode;
        if (pat.is<Pattern::Empty>()) return k(p);
        if (const auto* a = pat.as<Pattern::Atom>()) return atom(a->atom, p) && k(p + 1);
        if (const auto* b = pat.as<Pattern::Bind>()) return run(*b->sub, p, k);
        if (const auto* c = pat.as<Pattern::Concat>()) return seq(c->items, 0, p, k);
        if (const auto* a = pat.as<Pattern::Alt>()) {
            if (a->mode == AltMode::Committed) {
                for (const Pattern& item : a->items) {
                    if (!ends(item, p).empty()) return run(item, p, k);
                }
                return false;
            }
            if (a->mode == AltMode::Longest) {
                std::vector<size_t> all;
                for (const Pattern& item : a->items) {
                    for (size_t e : ends(item, p)) all.push_back(e);
                }
                std::stable_sort(all.begin(), all.end(), [](size_t x, size_t y) { return x > y; });
                all.erase(std::unique(all.begin(), all.end()), all.end());
                return std::any_of(all.begin(), all.end(), [&](size_t e) { return k(e); });
            }
            for (const Pattern& item : a->items) {
                if (run(item, p, k)) return true;
            }
            return false;
        }
        if (const auto* g = pat.as<Pattern::Atomic>()) {
            const auto first = at(*g->sub, p);
            return first && k(*first);
        }
        const auto lazy = [](vesk::ast::Greediness g) { return g == vesk::ast::Greediness::Lazy; };
        if (const auto* s = pat.as<Pattern::Star>()) return rep(*s->sub, p, 0, 0, std::nullopt, lazy(s->greed), k);
        if (const auto* s = pat.as<Pattern::Plus>()) return rep(*s->sub, p, 0, 1, std::nullopt, lazy(s->greed), k);
        if (const auto* s = pat.as<Pattern::Opt>()) return rep(*s->sub, p, 0, 0, 1, lazy(s->greed), k);
        if (const auto* r = pat.as<Pattern::Repeat>()) {
            return rep(*r->sub, p, 0, r->min, r->effective_max(), lazy(r->greed), k);
        }
        ADD_FAILURE() << "unexpected node";
        return false;
    }

    // The preferred match's end from start p, if any.
    std::optional<size_t> at(const Pattern& pat, size_t p) const {
        std::optional<size_t> end;
        run(pat, p, [&](size_t e) {
            end = e;
            return true;
        });
        return end;
    }
};

// The reference's scan: every start, one attempt each, then the leftmost non-overlapping selection.
inline std::vector<vesk::engine::Span> reference_scan(const vesk::ast::Pattern& pattern, const std::string& text,
                                                      const std::vector<vesk::token::Token>& tokens,
                                                      const std::vector<size_t>& sig) {
    std::vector<std::string> toks;
    Reference ref{toks, {}};
    for (size_t i : sig) {
        toks.push_back(text.substr(tokens[i].start, tokens[i].end - tokens[i].start));
        ref.kinds.push_back(tokens[i].kind);
    }
    std::vector<vesk::engine::Span> want;
    for (size_t p = 0; p < toks.size();) {
        const auto e = ref.at(pattern, p);
        if (e && *e > p) {
            want.push_back(vesk::engine::Span{tokens[sig[p]].start, tokens[sig[*e - 1]].end});
            p = *e;
        } else {
            ++p;
        }
    }
    return want;
}

}  // namespace fixtures
