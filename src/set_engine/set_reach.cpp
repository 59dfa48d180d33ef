// Where a sub-pattern can end from a position, by positions alone: the question a look-ahead and
// a committed alternation ask of a branch when no register steers. Preference plays no part in
// which positions are reached (merging keeps one state per position, it never drops one), so the
// ends are found without paths and kept in the probe memo per (node, position, limit); nested
// branches then answer each position once, however many states and levels ask.
#include <algorithm>

#include "base/panic.h"
#include "base/stack.h"
#include "base/work.h"
#include "set_engine/set_end_bits.h"
#include "set_engine/set_engine.h"
#include "set_engine/set_memo.h"
#include "set_engine/set_reach.h"
#include "set_engine/set_vectors.h"

namespace vesk::set_engine {

bool EndBits::has(size_t pos) const {
    const size_t w = pos / 64;
    return w >= first_word && w - first_word < words.size() && ((words[w - first_word] >> (pos % 64)) & 1) != 0;
}

bool EndBits::any_past(size_t pos) const {
    if (words.empty()) return false;
    const size_t w = (pos + 1) / 64;
    const size_t last = first_word + words.size() - 1;
    // The last word holds a position, and every word before pos + 1's lies wholly past it.
    if (w < first_word || w < last) return true;
    return w == last && (words.back() >> ((pos + 1) % 64)) != 0;
}

void EndBits::cover(size_t first, size_t last) {
    if (words.empty()) {
        first_word = first;
        words.assign(last - first + 1, 0);
        return;
    }
    if (first < first_word) {
        words.insert(words.begin(), first_word - first, 0);
        first_word = first;
    }
    if (last >= first_word + words.size()) words.resize(last - first_word + 1, 0);
}

void EndBits::add(size_t pos) {
    cover(pos / 64, pos / 64);
    words[pos / 64 - first_word] |= uint64_t{1} << (pos % 64);
}

void EndBits::add_all(const EndBits& more) {
    if (more.empty()) return;
    cover(more.first_word, more.first_word + more.words.size() - 1);
    uint64_t* to = words.data() + (more.first_word - first_word);
    for (size_t i = 0; i < more.words.size(); ++i) to[i] |= more.words[i];
}

EndBits EndBits::without(const EndBits& other) const {
    EndBits out = *this;
    for (size_t i = 0; i < out.words.size(); ++i) {
        const size_t w = out.first_word + i;
        if (w >= other.first_word && w - other.first_word < other.words.size())
            out.words[i] &= ~other.words[w - other.first_word];
    }
    size_t lead = 0;
    while (lead < out.words.size() && out.words[lead] == 0) ++lead;
    out.words.erase(out.words.begin(), out.words.begin() + static_cast<ptrdiff_t>(lead));
    out.first_word += lead;
    while (!out.words.empty() && out.words.back() == 0) out.words.pop_back();
    return out;
}

bool stands_still_anywhere(const ast::Pattern& node) {
    using P = ast::Pattern;
    if (node.is<P::Empty>() || node.is<P::Star>() || node.is<P::Opt>()) return true;
    if (const auto* r = node.as<P::Repeat>()) return r->min == 0 || stands_still_anywhere(*r->sub);
    if (const auto* b = node.as<P::Bind>()) return stands_still_anywhere(*b->sub);
    if (const auto* c = node.as<P::Concat>()) {
        return std::all_of(c->items.begin(), c->items.end(), [](const P& item) { return stands_still_anywhere(item); });
    }
    if (const auto* a = node.as<P::Alt>()) {
        if (a->items.empty()) return false;
        if (a->mode == ast::AltMode::Committed) return stands_still_anywhere(a->items.front());
        return std::any_of(a->items.begin(), a->items.end(), [](const P& item) { return stands_still_anywhere(item); });
    }
    return false;
}

namespace {

EndBits one_end(size_t pos) {
    EndBits out;
    out.add(pos);
    return out;
}

// Every end of one pass of `body` from each position of `from`, merged. An atom is stepped in
// place: its ends are one position each, not worth a memo entry per position.
EndBits pass(const ast::Pattern& body, const EndBits& from, const Ctx& ctx) {
    EndBits out;
    if (const auto* a = body.as<ast::Pattern::Atom>()) {
        from.each([&](size_t p) {
            if (auto next = match_atom(a->atom, ctx, State{empty_env::EMPTY(), p, Rank(), nullptr})) out.add(next->pos);
        });
        return out;
    }
    from.each([&](size_t p) { out.add_all(end_bits(body, p, ctx)); });
    return out;
}

// The positions reached by at most `limit` further passes from `from`, `from` included: breadth
// first, going on only from positions not met before, so each position costs one pass however
// many ways reach it, and a position's first layer is its fewest passes.
EndBits closure(const ast::Pattern& body, EndBits from, uint64_t limit, const Ctx& ctx) {
    EndBits all = from;
    for (uint64_t passes = 0; !from.empty() && passes < limit; ++passes) {
        EndBits fresh = pass(body, from, ctx).without(all);
        all.add_all(fresh);
        from = std::move(fresh);
    }
    return all;
}

// The ends found by running the node itself, for the kinds whose ends depend on preference (an
// atomic group keeps only its preferred outcome) or on more than a position.
EndBits by_advance(const ast::Pattern& node, size_t pos, const Ctx& ctx) {
    std::vector<State> one;
    one.push_back(State{empty_env::EMPTY(), pos, Rank(), nullptr});
    std::vector<State> got;
    advance(got, node, ctx, std::move(one));
    EndBits out;
    for (const State& s : got) out.add(s.pos);
    return out;
}

// The end of an atomic group over a greedy star: the group keeps the star's preferred outcome,
// which is the body's preferred pass and then the star's own preferred outcome from where that
// pass ended (a pass that took nothing, or none at all, ends it there). Where the body's outcomes
// lie apart, so that the preferred pass decides whatever follows it, that chain is followed, and
// every position on it ends where its last does: run from each position alone, the star would
// walk to the input's end from every one of them. Elsewhere the group runs as it is.
EndBits atomic_star_end(const ast::Pattern& node, const ast::Pattern& body, size_t pos, const Ctx& ctx) {
    std::vector<size_t> chain;
    size_t at = pos;
    EndBits end;
    std::vector<State> got;
    // Only the pass's preferred outcome is read: a lazy repetition in the body stops once it is
    // settled, instead of handing on a state a token to the input's end at every pass.
    Ctx only_best = ctx;
    only_best.preferred_only = &body;
    only_best.preferred_rest = {};
    only_best.preferred_binds = nullptr;
    for (;;) {
        if (at != pos) {
            if (const EndsMemo::Ends* known = ctx.probes->ends.find(&node, at, ctx.limit)) {
                end = known->bits;
                break;
            }
        }
        std::vector<State> one;
        one.push_back(State{empty_env::EMPTY(), at, Rank(), nullptr});
        advance(got, body, only_best, std::move(one));
        if (got.empty()) {
            end = one_end(at);
            break;
        }
        if (!paths_apart(got, false)) {
            end = by_advance(node, at, ctx);
            break;
        }
        const size_t best = preferred_of(got);
        if (got[best].pos <= at) {
            end = one_end(at);
            break;
        }
        chain.push_back(at);
        at = got[best].pos;
    }
    // The start's own entry is made by the caller.
    for (size_t k = 1; k < chain.size(); ++k) ctx.probes->ends.insert(&node, chain[k], ctx.limit, end);
    return end;
}

EndBits ends_here(const ast::Pattern& node, size_t pos, const Ctx& ctx) {
    using P = ast::Pattern;
    if (node.is<P::Empty>()) return one_end(pos);
    if (const auto* g = node.as<P::Atomic>()) {
        const auto* star = g->sub->as<P::Star>();
        if (star != nullptr && star->greed == ast::Greediness::Greedy)
            return atomic_star_end(node, *star->sub, pos, ctx);
    }
    if (node.is<P::Atom>()) return pass(node, one_end(pos), ctx);
    if (const auto* c = node.as<P::Concat>()) {
        EndBits cur = one_end(pos);
        for (const P& item : c->items) {
            if (cur.empty()) break;
            cur = pass(item, cur, ctx);
        }
        return cur;
    }
    if (const auto* a = node.as<P::Alt>()) {
        EndBits out;
        for (const P& item : a->items) {
            const EndBits& got = end_bits(item, pos, ctx);
            // A committed alternation takes the first branch with an outcome.
            if (a->mode == ast::AltMode::Committed && !got.empty()) return got;
            out.add_all(got);
        }
        return out;
    }
    if (const auto* b = node.as<P::Bind>()) return end_bits(*b->sub, pos, ctx);
    if (const auto* s = node.as<P::Star>()) return closure(*s->sub, one_end(pos), UINT64_MAX, ctx);
    if (const auto* s = node.as<P::Plus>()) return closure(*s->sub, end_bits(*s->sub, pos, ctx), UINT64_MAX, ctx);
    if (const auto* s = node.as<P::Opt>()) return closure(*s->sub, one_end(pos), 1, ctx);
    if (const auto* r = node.as<P::Repeat>()) {
        // A body with a way that takes nothing from every position pads any number of passes up
        // to the most: the ends are those at most that many passes reach, each position passed
        // from once, however large the least count.
        if (stands_still_anywhere(*r->sub) && (!r->max || *r->max >= r->min)) {
            return closure(*r->sub, one_end(pos), r->max ? *r->max : UINT64_MAX, ctx);
        }
        // Every pass takes a token, so a least count past the tokens left to the limit has no
        // end: walked pass by pass, a count in the billions asked at every position would cost
        // a pass per token left at each of them.
        if (r->sub->min_tokens() > 0 && r->min > 0 && (pos >= ctx.limit || r->min > ctx.limit - pos)) return {};
        EndBits cur = one_end(pos);
        uint64_t passes = 0;
        for (uint64_t i = 0; i < r->min && !cur.empty(); ++i) {
            EndBits next = pass(*r->sub, cur, ctx);
            ++passes;
            // Once a pass gives back what it was given, every later one does too.
            if (next == cur) break;
            cur = std::move(next);
        }
        work::add(passes);
        if (cur.empty()) return cur;
        const uint64_t limit = !r->max ? UINT64_MAX : *r->max > r->min ? *r->max - r->min : 0;
        return closure(*r->sub, std::move(cur), limit, ctx);
    }
    // Guards, look-arounds and anchors, the last kinds taken apart here: they hold or not where the
    // state stands.
    if (!ends_by_running(node)) {
        std::vector<State> one;
        one.push_back(State{empty_env::EMPTY(), pos, Rank(), nullptr});
        std::vector<State> kept;
        zero_width(kept, node, ctx, std::move(one));
        return kept.empty() ? EndBits{} : one_end(pos);
    }
    return by_advance(node, pos, ctx);
}

}  // namespace

bool ends_by_running(const ast::Pattern& node) {
    using P = ast::Pattern;
    return !(node.is<P::Empty>() || node.is<P::Atom>() || node.is<P::Concat>() || node.is<P::Alt>() ||
             node.is<P::Bind>() || node.is<P::Star>() || node.is<P::Plus>() || node.is<P::Opt>() ||
             node.is<P::Repeat>() || node.is<P::Guard>() || node.is<P::Assert>() || node.is<P::Anchor>());
}

bool always_matches(const ast::Pattern& node, bool through_choices) {
    if (!looks_into(node, through_choices)) return always_at_once(node);
    return stack::deep([&] {
        return always_by_parts(node, [&](const ast::Pattern& part) { return always_matches(part, through_choices); });
    });
}

namespace {

bool has_end_by_parts(const ast::Pattern& node, size_t pos, const Ctx& ctx) {
    using P = ast::Pattern;
    if (const auto* a = node.as<P::Alt>()) {
        return std::any_of(a->items.begin(), a->items.end(),
                           [&](const P& item) { return has_end_from(item, pos, ctx); });
    }
    // Only the items before a tail that always matches are walked, and the last of them is asked
    // whether it has an end, not where its ends are.
    const auto& items = node.as<P::Concat>()->items;
    size_t walked = items.size();
    auto always = [&](const P& item) {
        return ctx.probes != nullptr ? ctx.probes->always.of(item) : always_matches(item);
    };
    while (walked > 0 && always(items[walked - 1])) --walked;
    if (walked == 0) return true;
    EndBits cur = one_end(pos);
    for (size_t k = 0; k + 1 < walked && !cur.empty(); ++k) cur = pass(items[k], cur, ctx);
    bool found = false;
    cur.each([&](size_t p) { found = found || has_end_from(items[walked - 1], p, ctx); });
    return found;
}

}  // namespace

bool has_end_from(const ast::Pattern& node, size_t pos, const Ctx& ctx) {
    using P = ast::Pattern;
    if (ctx.probes != nullptr ? ctx.probes->always.of(node) : always_matches(node)) return true;
    if (const auto* b = node.as<P::Bind>()) return has_end_from(*b->sub, pos, ctx);
    // One pass that ends is a way through: asking that spares the ends of every pass after it,
    // which for `\w+` asked at every position would cost the square of the input.
    if (const auto* r = node.as<P::Plus>()) return has_end_from(*r->sub, pos, ctx);
    if (const auto* g = node.as<P::Atomic>()) return has_end_from(*g->sub, pos, ctx);
    if (!node.is<P::Alt>() && !node.is<P::Concat>()) return !end_bits(node, pos, ctx).empty();
    // A choice or a sequence is asked once a position: nested in one another's branches, each
    // level around it asks again.
    if (ctx.probes == nullptr) return has_end_by_parts(node, pos, ctx);
    if (const std::optional<bool> known = ctx.probes->ends.has_end(&node, pos, ctx.limit)) return *known;
    work::add(1);
    const bool has = stack::deep([&] { return has_end_by_parts(node, pos, ctx); }, ast::walk_reserve(node));
    ctx.probes->ends.set_has_end(&node, pos, ctx.limit, has);
    return has;
}

namespace {

EndsMemo::Ends& ends_entry(const ast::Pattern& node, size_t pos, const Ctx& ctx) {
    if (ctx.probes == nullptr || ctx.steering().any) fatal("a reach memo where no register steers");
    if (EndsMemo::Ends* known = ctx.probes->ends.find(&node, pos, ctx.limit)) return *known;
    work::add(1);
    EndBits got = stack::deep([&] { return ends_here(node, pos, ctx); }, ast::walk_reserve(node));
    return ctx.probes->ends.insert(&node, pos, ctx.limit, std::move(got));
}

}  // namespace

const EndBits& end_bits(const ast::Pattern& node, size_t pos, const Ctx& ctx) {
    return ends_entry(node, pos, ctx).bits;
}

const std::vector<size_t>& ends_from(const ast::Pattern& node, size_t pos, const Ctx& ctx) {
    EndsMemo::Ends& ends = ends_entry(node, pos, ctx);
    if (!ends.list) {
        std::vector<size_t>& list = ends.list.emplace();
        ends.bits.each([&](size_t p) { list.push_back(p); });
    }
    return *ends.list;
}

}  // namespace vesk::set_engine
