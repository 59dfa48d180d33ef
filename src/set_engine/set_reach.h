// Where a node can end by position alone, and which nodes have a way from every state or may take
// nothing at a position: the questions look-aheads, committed and longest alternations and the
// ordered walk ask without running states (set_reach.cpp, set_zero.cpp). The answers by position
// hold only where no register steers; they are kept in the probe memo (set_memo.h).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "base/stack.h"
#include "set_engine/set_end_bits.h"
#include "set_engine/set_engine.h"
#include "set_engine/set_state.h"
#include "lang/ast.h"

namespace vesk::set_engine {

// Whether `node` may have a way from a state at `pos` that ends there, taking no token: false only
// where it surely has none. Anchors and guards are tested at the position (they read no
// register); a look-around, which may read one, is taken to hold.
bool may_take_nothing_at(const ast::Pattern& node, const Ctx& ctx, size_t pos);

// Whether the sub-pattern has some outcome from `at` with these registers (any end, any path);
// answered from where it can end when no register steers and the attempt has a probe memo.
bool matches_from(const ast::Pattern& sub, size_t at, const Registers& registers, const Ctx& ctx);

// A node that has an outcome from every state, some way through it taking no token and testing
// nothing: the empty pattern, a repetition that may stop at once, and sequences and binds of
// these. `through_choices` also looks into choices, atomic groups and repetitions, at the cost of
// their whole nest: asked once per node (compiling a walk, or `ProbeMemo::always`), not at every
// position.
bool always_matches(const ast::Pattern& node, bool through_choices = false);

// Whether `always_matches` answers the node only by what its parts answer.
inline bool looks_into(const ast::Pattern& node, bool through_choices) {
    using P = ast::Pattern;
    if (node.is<P::Bind>() || node.is<P::Concat>()) return true;
    if (!through_choices) return false;
    const auto* r = node.as<P::Repeat>();
    return (r != nullptr && r->min > 0) || node.is<P::Plus>() || node.is<P::Atomic>() || node.is<P::Alt>();
}

// Its answer for a node it does not look into.
inline bool always_at_once(const ast::Pattern& node) {
    using P = ast::Pattern;
    if (node.is<P::Empty>() || node.is<P::Star>() || node.is<P::Opt>()) return true;
    const auto* r = node.as<P::Repeat>();
    return r != nullptr && r->min == 0;
}

// Its answer for a node it looks into, with `part` answering for each part.
template <class Part>
bool always_by_parts(const ast::Pattern& node, Part&& part) {
    using P = ast::Pattern;
    if (const auto* b = node.as<P::Bind>()) return part(*b->sub);
    if (const auto* r = node.as<P::Repeat>()) return part(*r->sub);
    if (const auto* p = node.as<P::Plus>()) return part(*p->sub);
    if (const auto* g = node.as<P::Atomic>()) return part(*g->sub);
    bool every = true, some = false;
    std::span<const P> items;
    if (const auto* c = node.as<P::Concat>()) items = c->items;
    const auto* a = node.as<P::Alt>();
    // A list of literals takes a token on every branch; else some branch is taken, whatever the
    // mode, where one always has a way.
    if (a != nullptr && a->word_list() == nullptr) items = a->items;
    stack::each_child(items.size(), [&](size_t i) {
        const bool got = part(items[i]);
        every = every && got;
        some = some || got;
        return a != nullptr ? some : !every;
    });
    return a != nullptr ? some : (node.is<P::Concat>() && every);
}

// Whether the node has a way that takes nothing from every position and registers: a committed
// alternation only through its first branch (that one is then always taken), an atomic group never
// (its one outcome may take tokens).
bool stands_still_anywhere(const ast::Pattern& node);

// Whether the node has some end from `pos`, by positions alone: where it surely has one, or has
// one once a few items are passed, its ends further on are not looked for. Only where no
// register steers and the attempt has a memo.
bool has_end_from(const ast::Pattern& node, size_t pos, const Ctx& ctx);

// Whether the node's ends by position come from running it on the vectors (an atomic group keeps
// only its preferred outcome, an edit group its alignments): every kind the reach does not take
// apart itself.
bool ends_by_running(const ast::Pattern& node);

// Where the node can end from `pos`, by positions alone; kept in the attempt's probe memo. Only
// where no register steers and the attempt has a memo.
const EndBits& end_bits(const ast::Pattern& node, size_t pos, const Ctx& ctx);
// The same as an ascending list.
const std::vector<size_t>& ends_from(const ast::Pattern& node, size_t pos, const Ctx& ctx);

}  // namespace vesk::set_engine
