// Where a sub-pattern can end from a position, by positions alone: the question a look-ahead and
// a committed alternation ask of a branch when no register steers. Preference plays no part in
// which positions are reached (merging keeps one state per position, it never drops one), so the
// ends are found without paths and kept in the probe memo per (node, position, limit); nested
// branches then answer each position once, however many states and levels ask.
#include <algorithm>

#include "base/panic.h"
#include "base/stack.h"
#include "engine/set_engine.h"

namespace vesk::engine {

namespace {

using Ends = std::vector<size_t>;

void add_sorted(Ends& into, const Ends& more) {
    Ends merged;
    merged.reserve(into.size() + more.size());
    std::set_union(into.begin(), into.end(), more.begin(), more.end(), std::back_inserter(merged));
    into = std::move(merged);
}

// Every end of one pass of `body` from each position of `from`, merged: gathered, then sorted
// once, as merging list by list costs the merged length again for every position.
Ends pass(const ast::Pattern& body, const Ends& from, const Ctx& ctx) {
    if (from.size() == 1) return ends_from(body, from.front(), ctx);
    Ends out;
    for (size_t p : from) {
        const Ends& got = ends_from(body, p, ctx);
        out.insert(out.end(), got.begin(), got.end());
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// The positions reached by at most `limit` further passes (any number when none) from `from`,
// `from` included: a breadth-first walk that goes on only from positions not met before.
Ends closure(const ast::Pattern& body, Ends from, std::optional<uint64_t> limit, const Ctx& ctx) {
    Ends all = from;
    for (uint64_t passes = 0; !from.empty() && (!limit || passes < *limit); ++passes) {
        Ends next = pass(body, from, ctx);
        Ends fresh;
        std::set_difference(next.begin(), next.end(), all.begin(), all.end(), std::back_inserter(fresh));
        add_sorted(all, fresh);
        from = std::move(fresh);
    }
    return all;
}

// The ends found by running the node itself, for the kinds whose ends depend on preference (an
// atomic group keeps only its preferred outcome) or on more than a position.
Ends by_advance(const ast::Pattern& node, size_t pos, const Ctx& ctx) {
    std::vector<State> one;
    one.push_back(State{empty_env::EMPTY(), pos, Rank(), nullptr});
    std::vector<State> got;
    advance(got, node, ctx, std::move(one));
    Ends out;
    for (const State& s : got) out.push_back(s.pos);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

Ends ends_here(const ast::Pattern& node, size_t pos, const Ctx& ctx) {
    using P = ast::Pattern;
    if (node.is<P::Empty>()) return {pos};
    if (const auto* a = node.as<P::Atom>()) {
        if (auto next = match_atom(a->atom, ctx, State{empty_env::EMPTY(), pos, Rank(), nullptr})) return {next->pos};
        return {};
    }
    if (const auto* c = node.as<P::Concat>()) {
        Ends cur{pos};
        for (const P& item : c->items) {
            if (cur.empty()) break;
            cur = pass(item, cur, ctx);
        }
        return cur;
    }
    if (const auto* a = node.as<P::Alt>()) {
        Ends out;
        for (const P& item : a->items) {
            const Ends& got = ends_from(item, pos, ctx);
            // A committed alternation takes the first branch with an outcome.
            if (a->mode == ast::AltMode::Committed && !got.empty()) return got;
            add_sorted(out, got);
        }
        return out;
    }
    if (const auto* b = node.as<P::Bind>()) return ends_from(*b->sub, pos, ctx);
    if (const auto* s = node.as<P::Star>()) return closure(*s->sub, {pos}, std::nullopt, ctx);
    if (const auto* s = node.as<P::Plus>()) return closure(*s->sub, ends_from(*s->sub, pos, ctx), std::nullopt, ctx);
    if (const auto* s = node.as<P::Opt>()) return closure(*s->sub, {pos}, 1, ctx);
    if (const auto* r = node.as<P::Repeat>()) {
        Ends cur{pos};
        for (uint64_t i = 0; i < r->min && !cur.empty(); ++i) {
            Ends next = pass(*r->sub, cur, ctx);
            // Once a pass gives back what it was given, every later one does too.
            if (next == cur) break;
            cur = std::move(next);
        }
        if (cur.empty()) return cur;
        std::optional<uint64_t> limit;
        if (r->max) limit = *r->max > r->min ? *r->max - r->min : 0;
        return closure(*r->sub, std::move(cur), limit, ctx);
    }
    if (node.is<P::Guard>() || node.is<P::Assert>() || node.is<P::Anchor>()) {
        std::vector<State> one;
        one.push_back(State{empty_env::EMPTY(), pos, Rank(), nullptr});
        std::vector<State> kept;
        zero_width(kept, node, ctx, std::move(one));
        return kept.empty() ? Ends{} : Ends{pos};
    }
    return by_advance(node, pos, ctx);
}

}  // namespace

bool always_matches(const ast::Pattern& node) {
    using P = ast::Pattern;
    if (node.is<P::Empty>() || node.is<P::Star>() || node.is<P::Opt>()) return true;
    if (const auto* r = node.as<P::Repeat>()) return r->min == 0;
    if (const auto* b = node.as<P::Bind>()) return always_matches(*b->sub);
    if (const auto* c = node.as<P::Concat>()) {
        return std::all_of(c->items.begin(), c->items.end(), [](const P& item) { return always_matches(item); });
    }
    return false;
}

bool has_end_from(const ast::Pattern& node, size_t pos, const Ctx& ctx) {
    using P = ast::Pattern;
    if (always_matches(node)) return true;
    if (const auto* b = node.as<P::Bind>()) return has_end_from(*b->sub, pos, ctx);
    if (const auto* a = node.as<P::Alt>()) {
        return std::any_of(a->items.begin(), a->items.end(),
                           [&](const P& item) { return has_end_from(item, pos, ctx); });
    }
    if (const auto* c = node.as<P::Concat>()) {
        // Only the items before a tail that always matches are walked, and the last of them is
        // asked whether it has an end, not where its ends are.
        size_t walked = c->items.size();
        while (walked > 0 && always_matches(c->items[walked - 1])) --walked;
        if (walked == 0) return true;
        Ends cur{pos};
        for (size_t k = 0; k + 1 < walked && !cur.empty(); ++k) cur = pass(c->items[k], cur, ctx);
        return std::any_of(cur.begin(), cur.end(), [&](size_t p) { return has_end_from(c->items[walked - 1], p, ctx); });
    }
    return !ends_from(node, pos, ctx).empty();
}

const std::vector<size_t>& ends_from(const ast::Pattern& node, size_t pos, const Ctx& ctx) {
    if (ctx.probes == nullptr || ctx.steering().any) fatal("a reach memo where no register steers");
    if (const std::vector<size_t>* known = ctx.probes->find_ends(&node, pos, ctx.limit)) return *known;
    Ends got = stack::deep([&] { return ends_here(node, pos, ctx); }, ast::walk_reserve(node));
    return ctx.probes->insert_ends(&node, pos, ctx.limit, std::move(got));
}

}  // namespace vesk::engine
