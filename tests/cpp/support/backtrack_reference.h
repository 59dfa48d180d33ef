// A plain backtracking matcher over significant token texts, the reference the engines' scans are
// checked against. Binds record the tokens their body took; a back-reference `=name` takes a token
// whose text equals the register's (the input's bytes over its tokens, spaces included); a
// register unbound or bound to nothing fails it. A look-ahead holds when its body has an end.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "nfa/nfa_scan.h"
#include "engine/result.h"
#include "lang/ast.h"
#include "token/token.h"

namespace fixtures {

// Thrown when a scan with a step budget runs past it: backtracking is exponential on some nests,
// and a caller that generates patterns skips those.
struct ReferenceOverrun {};

// Leftmost-first by backtracking over the tree: alternatives in order, greedy repetitions try
// one more first, lazy ones one fewer. A pass of a repetition's body that matches empty once the
// minimum is met ends the repetition there, as in backtracking matchers. An atomic group keeps
// its first outcome only; a longest alternation tries its outcomes furthest end first (in
// preference order among equal ends); a committed one takes the first branch that has an
// outcome of its own. An edit group tries its runs with fewer edits first, then longer ones.
struct Reference {
    using Pattern = vesk::ast::Pattern;
    using Atom = vesk::ast::Atom;
    const std::vector<std::string>& toks;  // significant token texts
    std::vector<vesk::token::TokenKind> kinds;
    std::string_view text;                             // the input, for register texts
    std::vector<std::pair<size_t, size_t>> spans;      // byte span of each significant token
    mutable std::map<std::string, std::pair<size_t, size_t>> regs;  // name: tokens [first, past)
    size_t budget = 0;  // steps allowed, 0 for no bound
    mutable size_t steps = 0;
    // Where the first step's frame stood: with a budget, a nest that recurses deeper than
    // STACK_BYTES below it overruns as the budget does (every pass of a count is frames deeper,
    // and the sanitizers' frames are several times the plain build's).
    mutable const char* stack_base = nullptr;
    static constexpr size_t STACK_BYTES = 2u << 20;

    using K = std::function<bool(size_t)>;

    std::optional<std::string_view> register_text(const std::string& name) const {
        auto it = regs.find(name);
        if (it == regs.end() || it->second.first >= it->second.second) return std::nullopt;
        const size_t from = spans[it->second.first].first, to = spans[it->second.second - 1].second;
        return text.substr(from, to - from);
    }

    bool atom(const Atom& a, size_t p) const {
        if (p >= toks.size()) return false;
        if (a.is<Atom::Any>()) return true;
        if (const auto* r = a.as<Atom::RegisterEq>()) {
            if (r->group != vesk::orbit::OrbitGroup{}) ADD_FAILURE() << "back-reference under an orbit";
            const auto reg = register_text(r->name);
            return reg && *reg == toks[p];
        }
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
        if (budget != 0) {
            if (++steps > budget) throw ReferenceOverrun{};
            const char* here = static_cast<const char*>(__builtin_frame_address(0));
            if (stack_base == nullptr || here > stack_base) stack_base = here;
            if (static_cast<size_t>(stack_base - here) > STACK_BYTES) throw ReferenceOverrun{};
        }
        if (pat.is<Pattern::Empty>()) return k(p);
        if (const auto* a = pat.as<Pattern::Atom>()) return atom(a->atom, p) && k(p + 1);
        if (const auto* b = pat.as<Pattern::Bind>()) {
            // Set when the body ends, so that the body reads the earlier value; undone on
            // backtracking.
            return run(*b->sub, p, [&](size_t e) {
                const auto before = regs;
                regs[b->name] = {p, e};
                if (k(e)) return true;
                regs = before;
                return false;
            });
        }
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
                // Each end again through the branches, so that their binds are in place.
                for (size_t e : all) {
                    for (const Pattern& item : a->items) {
                        if (run(item, p, [&](size_t x) { return x == e && k(e); })) return true;
                    }
                }
                return false;
            }
            for (const Pattern& item : a->items) {
                if (run(item, p, k)) return true;
            }
            return false;
        }
        if (const auto* l = pat.as<Pattern::Assert>()) {
            if (!std::holds_alternative<vesk::ast::Look::Ahead>(l->look.look)) ADD_FAILURE() << "unexpected look";
            const auto kept = regs;
            const bool holds = !ends(*l->sub, p).empty();
            regs = kept;
            return holds != l->negated && k(p);
        }
        if (const auto* g = pat.as<Pattern::Atomic>()) {
            // The first outcome alone, with the binds it made. The walk stops there whatever
            // follows, so the binds it leaves are undone here when what follows fails.
            const auto before = regs;
            bool went_on = false;
            run(*g->sub, p, [&](size_t e) {
                went_on = k(e);
                return true;
            });
            if (!went_on) regs = before;
            return went_on;
        }
        if (const auto* w = pat.as<Pattern::Within>()) {
            // Each run of 1 to members + edits tokens within the edits of the members (the
            // edit distance, atom by atom), fewer edits first, then the longer run.
            if (std::any_of(w->members.begin(), w->members.end(), [](const auto& m) { return m.bind.has_value(); })) {
                ADD_FAILURE() << "a bind inside an edit group";
            }
            const size_t n = w->members.size();
            std::vector<std::pair<size_t, size_t>> outcomes;  // (edits, tokens taken)
            for (size_t j = 1; j <= n + w->edits && p + j <= toks.size(); ++j) {
                std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(j + 1, 0));
                for (size_t i = 0; i <= n; ++i) d[i][0] = i;
                for (size_t c = 0; c <= j; ++c) d[0][c] = c;
                for (size_t i = 1; i <= n; ++i) {
                    for (size_t c = 1; c <= j; ++c) {
                        const size_t swap = d[i - 1][c - 1] + (atom(w->members[i - 1].atom, p + c - 1) ? 0 : 1);
                        d[i][c] = std::min({swap, d[i - 1][c] + 1, d[i][c - 1] + 1});
                    }
                }
                if (d[n][j] <= w->edits) outcomes.emplace_back(d[n][j], j);
            }
            std::stable_sort(outcomes.begin(), outcomes.end(), [](const auto& x, const auto& y) {
                return x.first != y.first ? x.first < y.first : x.second > y.second;
            });
            for (const auto& [edits, taken] : outcomes) {
                if (k(p + taken)) return true;
            }
            return false;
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
// With a budget, throws ReferenceOverrun once the attempts have taken that many steps.
inline std::vector<vesk::engine::Span> reference_scan(const vesk::ast::Pattern& pattern, const std::string& text,
                                                      const std::vector<vesk::token::Token>& tokens,
                                                      const std::vector<size_t>& sig, size_t budget = 0) {
    std::vector<std::string> toks;
    Reference ref{toks, {}, text, {}, {}};
    ref.budget = budget;
    for (size_t i : sig) {
        toks.push_back(text.substr(tokens[i].start, tokens[i].end - tokens[i].start));
        ref.kinds.push_back(tokens[i].kind);
        ref.spans.emplace_back(tokens[i].start, tokens[i].end);
    }
    std::vector<vesk::engine::Span> want;
    for (size_t p = 0; p < toks.size();) {
        ref.regs.clear();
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
