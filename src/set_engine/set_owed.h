// The passes a count owes over a body that can take nothing: the room a state needs for them
// (by tokens, and by the positions where the body may take nothing), the states that keep
// themselves from pass to pass set aside, and the cycles such passes go round
// (set_owed.cpp, set_advance.cpp).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "set_engine/set_engine.h"
#include "set_engine/set_state.h"
#include "lang/ast.h"

namespace vesk::set_engine {

// The most passes a count owes that the walk makes one by one (set_walk.cpp). Where the road keeps
// lists and the body binds, each pass adds its bindings, a pass that takes nothing too (bound to
// nothing): up to this many owed, the vectors make every pass as well, and do not stop where the
// states stand still (which would leave the lists as long as the input ahead allowed, not one
// binding per pass). Past it the walk leaves a count whose empty passes bind to the vectors, which
// stop there.
constexpr uint64_t MOST_PASSES_ONE_BY_ONE = 64;

// The fewest tokens one pass of a repetition's body takes, and the fewest once past the input's
// first token: there an input-start anchor never holds, so a body whose only empty ways pass one
// takes tokens on every pass, and `(\A | a b){4294967295}` fails at once away from the start.
struct PassTokens {
    size_t at_start = 0;
    size_t past_start = 0;
    size_t first_token = 0;  // the input's first token that is not whitespace, where they differ
    bool moves_take_significant = false;  // see `passes_take_significant`
};
PassTokens pass_tokens(const ast::Pattern& body, const Ctx& ctx);

// Whether every pass of `body` that takes something takes a token that is not whitespace: it reads
// no whitespace and no `within` (a register read is an atom on one word). The passes that can move
// from a position are then at most the words left, not the tokens.
bool passes_take_significant(const ast::Pattern& body);

// The most passes from `pos` that can take something: the tokens left, or the words left where
// every pass that takes something takes one.
size_t moving_room(const PassTokens& per, const Ctx& ctx, size_t pos);

// Whether a state at `pos` has tokens enough before the limit for `owed` more passes.
bool room_for_passes(const Ctx& ctx, const PassTokens& per, size_t pos, uint64_t owed);

// `room_for_passes`, and for a body that can take nothing somewhere: a pass that takes no token
// starts where the body may take nothing, and every other pass takes one. Where no position from
// `pos` to the limit lets the body take nothing, the state needs a token for every pass owed,
// so `(?>(\w+ |> @novel){1000})` fails at once at every start but the few where `@novel` holds.
bool room_for_owed(const ast::Pattern& body, const Ctx& ctx, const PassTokens& per, size_t pos, uint64_t owed);

// The `passes` of a counted repeat over a body that can match empty, on `states`, the states that
// keep themselves from pass to pass set aside. False when that is not sound for these states
// (`states` is then left unspecified): the caller runs the passes one by one.
// `settle`: the count is read for its preferred way through the items given alone (`rest`, run
// under `rest_ctx` with the binds around the count that they read recorded first, `binds`; none:
// the count's own preferred outcome), from one entering state, and makes no pass past the ones it
// owes. Every way of fewer moves is then preferred to every way of more, so the passes stop at the
// fewest moves from which the items have a way, and the states of more moves are left out
// (`COUNTS_SETTLED`).
struct Settle {
    std::span<const ast::Pattern> rest;
    Ctx rest_ctx;
    const PendingBind* binds = nullptr;
};
bool owed_passes(std::vector<State>& states, const ast::Pattern& body, uint64_t passes, const Ctx& ctx,
                 const Settle* settle = nullptr);

// Whether the node is a count `owed_passes` may settle: as many passes at most as it owes, past
// one, over a body that can take nothing.
bool settles_by_moves(const ast::Pattern& node);

// Whether the node is such a count, or an ordered or committed alternation with such a count for
// a branch, which hands it the items after it.
bool settles_count(const ast::Pattern& node);

// Times a count left out the states of more moves than its settled way (`Settle`): what it handed
// on then holds only what its caller reads, not every outcome, and the outcome memo must not keep
// it. Counted for the whole process, as `LISTS_CUT` is, since the run may hop onto a thread of its
// own.
extern std::atomic<uint64_t> COUNTS_SETTLED;

// Whether the node records bindings in the states' histories (a list bind, or an edit group's).
bool binds_lists(const ast::Pattern& node);

// Whether the node holds a count that owes empty passes and records bindings in the histories:
// the outcome memo never keeps what such a node hands on, so every run of it costs in full.
bool holds_unremembered_count(const ast::Pattern& node, const Ctx& ctx);

// What `owed_passes` did on this thread: times it ran, times it gave up, states it set aside;
// times a count's passes were found going round a cycle (`CycleWatch`); and the tokens a count
// over one atom tested along the runs its states share (set_advance.cpp).
struct OwedCounters {
    uint64_t runs = 0, given_up = 0, set_aside = 0, cycles = 0;
    uint64_t run_tokens = 0;
    uint64_t empty_first = 0;  // states handed on by `empty_first_passes`
    uint64_t moves_first = 0;  // states handed on by `moves_first_passes`
    uint64_t settled = 0;  // counts whose passes stopped at a settled way (`Settle`)
};

// Times a count stopped its passes (standing still, round a cycle, or setting states aside) while
// a later pass could still have changed a state's bindings list: the states a count hands on then
// depend on which states it met together, not on each state alone. Counted for the whole process,
// not per thread: an attempt reads it around a run that may hop onto a thread of its own (a deep
// pattern under the thread checker), and a count on another thread only makes the attempt take
// the road it would take without asking.
extern std::atomic<uint64_t> LISTS_CUT;
inline void note_lists_cut() { LISTS_CUT.fetch_add(1, std::memory_order_relaxed); }

// Whether a pass that handed back the states it was given, listed in the same order by `now_order`
// and `before_order`, left every state's bindings list as it was: then every later pass does too.
bool lists_stand_still(const std::vector<State>& now, const std::vector<size_t>& now_order,
                       const std::vector<State>& before, const std::vector<size_t>& before_order);

// Whether some state holds a bindings list.
bool any_list(const std::vector<State>& states);

// The states a count's recent passes ended in, each listed in the order of its paths, while
// their paths stay apart. Once the states come back the same from pass to pass, their order may
// still go round a cycle (two orders taking turns, say) and never stand still. With the paths
// apart, what a pass hands on, states and order, depends only on the states and the order it was
// given (a merge is decided by the paths the ways came with), so when an earlier pass ended in
// the same states in the same order, the passes repeat from there. Only the last few passes are
// kept: the cycles met are short, and a long one still runs pass by pass.
struct CycleWatch {
    static constexpr size_t KEPT = 16;
    std::vector<std::vector<State>> seen;  // oldest first; position and registers only

    void forget() { seen.clear(); }

    // The cycle's length once the pass that ended in `states` (listed by path in `order`) repeats
    // an earlier one. Every pass must be watched, or forgotten between.
    std::optional<uint64_t> watch(const std::vector<State>& states, const std::vector<size_t>& order);
    std::optional<uint64_t> watch(const std::vector<State>& states);
};
extern constinit thread_local OwedCounters OWED;

}  // namespace vesk::set_engine
