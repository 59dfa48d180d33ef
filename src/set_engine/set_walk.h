// The ordered walk: one attempt of the set engine run depth first, in preference order, with a
// table of the (place, position) pairs already walked. The set engine moves whole vectors of
// states through the tree and runs a fixpoint per repetition; where repetitions nest, an outer
// pass hands its new states to the inner one, which walks again every position an earlier pass
// walked, and the cost multiplies with every level (and a lazy repetition over a lazy one
// improves every later position on every pass). Taken in preference order instead, the first way
// that reaches the end is the preferred outcome, and a place once walked from a position without
// reaching the end never reaches it later, so each (place, position) is walked once: time linear
// in the input for a given pattern (where registers are read back, once per place, position and
// value of the registers read). It answers patterns built from the node kinds it knows; every
// other pattern runs on the vectors.
#pragma once

#include <optional>

#include "set_engine/set_engine.h"

namespace vesk::set_engine {

struct WalkCache;

// The outcome of one attempt from `start` when the walk answers the pattern (the preferred final
// state, or none when nothing matches); none when the pattern is not one it answers. `ctx` must
// carry a probe memo: the walk keeps its program and table there for the memo's other attempts.
std::optional<std::optional<State>> walk_attempt(const ast::Pattern& pattern, const Ctx& ctx, size_t start);

// The furthest position the walks kept in `cache` entered a place at (0 with no cache or no walk).
size_t furthest_walked(const WalkCache* cache);

// Whether the walk answers the pattern (the kinds it knows, and a repetition or committed
// alternation nested in another's body, where the vectors cost more than the input), over any
// input or over one of `tokens` tokens: a short one lets it take longest alternations over nested
// repetitions of any kind too (any length takes those whose furthest end its reach over places
// gives), and counts that cannot fit in the input. `lists`: the road keeps list bindings.
bool walk_answers(const ast::Pattern& pattern, std::optional<size_t> tokens = std::nullopt, bool lists = false);

// Whether no attempt of the pattern, nor of any part of it, can take the walk, over any input: at
// most one repetition or committed alternation in the whole tree, look-arounds' bodies included,
// and no count past the ones the walk makes one by one over a body that can take nothing. Read
// once per pattern (`AnalysisFields::walk_never`), it spares each call building the walk's table
// only to find it does not answer.
bool walk_never_answers(const ast::Pattern& pattern);

// The places this thread's walks entered in their failure tables: each is one (place, position and
// what steers there) walked, so the count measures a walk's work.
extern constinit thread_local uint64_t WALK_PLACES_ENTERED;

// The places this thread's reaches over longest alternations entered (each a node entered or left
// at a position), and the attempts its walks handed to the vectors for want of a longest
// alternation's nearer ends on an input too long to ask for them.
extern constinit thread_local uint64_t WALK_REACH_PLACES;
extern constinit thread_local uint64_t WALK_HANDED_OVER;

// The attempts this thread's walks walked again for their registers: a match whose way jumped to
// the end a group that binds reached from a place before, which leaves the group's bindings out.
extern constinit thread_local uint64_t WALK_REGISTERS_WALKED_AGAIN;

// The slots the tables of those reaches looked at to find or enter places: a few per place while
// the places of each position find room beside one another, whatever the input's length.
extern constinit thread_local uint64_t WALK_REACH_SLOTS;

}  // namespace vesk::set_engine
