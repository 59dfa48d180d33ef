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

// Every end of one pass of `body` from each position of `from`, merged.
Ends pass(const ast::Pattern& body, const Ends& from, const Ctx& ctx) {
    Ends out;
    for (size_t p : from) add_sorted(out, ends_from(body, p, ctx));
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

const std::vector<size_t>& ends_from(const ast::Pattern& node, size_t pos, const Ctx& ctx) {
    if (ctx.probes == nullptr || ctx.steering().any) fatal("a reach memo where no register steers");
    if (const std::vector<size_t>* known = ctx.probes->find_ends(&node, pos, ctx.limit)) return *known;
    Ends got = stack::deep([&] { return ends_here(node, pos, ctx); }, ast::walk_reserve(node));
    return ctx.probes->insert_ends(&node, pos, ctx.limit, std::move(got));
}

}  // namespace vesk::engine
