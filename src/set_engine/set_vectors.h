// The steps of the set engine's vectors below `advance` (set_engine.h): a state through one atom,
// binds recorded, alternations, merges of duplicate states, the repetition fixpoint, zero-width
// filters and edit groups (set_advance.cpp, set_unroll.cpp, set_zero.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "set_engine/set_engine.h"
#include "set_engine/set_state.h"
#include "lang/ast.h"

namespace vesk::set_engine {

// Records the bind's register as bound to no tokens, as a bind whose body took none does.
void bind_empty(State& s, const ast::Pattern::Bind& b, const Ctx& ctx);

// The position after the atom's token, or none when the state fails.
std::optional<size_t> atom_step(const ast::Atom& atom, const Ctx& ctx, const State& s);

// Sets the register, and adds the binding to the state's history for a list register.
void record_binding(State& s, uint16_t id, size_t start, size_t end, bool list);

// Records the binding of the tokens from token `from` up to where `s` stands (bound to nothing
// when it took none), as a bind does once its body is through.
void bind_taken(State& s, uint16_t id, size_t from, const Ctx& ctx, bool list);

// Records on `s` the binds around a node read for its preferred way that the items after it read
// (`Ctx::preferred_binds`), as each will once its body is through: those items, tried early over
// the node's ways, then read what the way binds, not what was bound before.
void bind_pending(State& s, const PendingBind* binds, const Ctx& ctx);

// One state through a one-token atom; none when it fails.
std::optional<State> match_atom(const ast::Atom& atom, const Ctx& ctx, const State& state);

// `words`, when given, indexes the branches (all literals): only the branches it names for a
// state's next token are run with that state.
void alt(std::vector<State>& out, std::span<const ast::Pattern> branches, ast::AltMode mode, const Ctx& ctx,
         std::vector<State>&& in, const ast::WordList* words = nullptr);

// Merges duplicates: first appearance order, the smallest path kept (the first of equal ones).
// Duplicates by `same_identity`.
void dedup(std::vector<State>& out, std::vector<State>&& states, const Steering& steering);

// The states' indices in the order of their paths, the earlier of equal ones first.
void order_by_path(const std::vector<State>& states, std::vector<size_t>& order);

// No state's path is a proper prefix of another's, nor equal to another's unless `equal_ones`.
// Two paths that differ before either ends keep their order whatever is put after each, so
// states that enter a node with such paths can be merged inside it by their paths as they stand.
bool paths_apart(const std::vector<State>& states, bool equal_ones);

// The ids of registers bound with the scoped form inside the subtree, once each.
void collect_scoped_ids(const ast::Pattern& node, std::span<const std::string> names, std::vector<uint16_t>& ids);

// The repetition fixpoint over a body; `limit` caps the further passes. `distinct`: no two of the
// states share an identity, so where no pass is left to make none need merging. `preferred_only`:
// the caller reads the preferred outcome alone, so a lazy repetition stops its passes once no way
// still going on can beat the best exit found (the other outcomes may be left out).
void unroll(std::vector<State>& out, const ast::Pattern& body, bool lazy, std::optional<uint64_t> limit, const Ctx& ctx,
            std::vector<State>&& in, bool distinct = false, bool preferred_only = false);

// Guard, Assert and Anchor nodes: filters that keep or drop states without moving them.
// The outcomes of a node entered by one state of path `entry`, with the bytes past it replaced by
// their rank among them, where that keeps their order and none's bytes are a prefix of another's.
void rank_outcomes(std::vector<State>& outcomes, const Rank& entry);

void zero_width(std::vector<State>& out, const ast::Pattern& node, const Ctx& ctx, std::vector<State>&& in);

// A star, plus or count that prefers fewer passes.
bool is_lazy_repetition(const ast::Pattern& node);

// The context for item `i` of a sequence read for its preferred outcome alone: a lazy repetition
// there, bound or not, is told the items after it, through which only the preferred way is read;
// with `counts_too`, so is a count that settles by its moves (`settles_count`).
Ctx settling(const Ctx& ctx, std::span<const ast::Pattern> items, size_t i, bool counts_too = true);

// A node whose outcomes may differ in their paths: a choice, a longest alternation, which puts
// each outcome's end into its path, or an edit group, which puts its edits and its end there.
bool orders_outcomes(const ast::Pattern& node);

// The outcomes of an edit group from one state, each with the group's two path bytes (edits
// made, then candidate tokens left after its end) appended: fewer edits first, then the longer.
void edit_outcomes(std::vector<State>& out, const ast::Pattern::Within& w, const Ctx& ctx, const State& s);

// The index of the state with the smallest path, the first of equal ones; the states are not empty.
size_t preferred_of(const std::vector<State>& states);

// Where an atomic group whose body is a greedy run of one atom that reads its token alone (or of
// atoms in sequence, or of a body with choices whose passes depend on their position alone: see
// `preferred_run_end`) ends from the state, read off the runs the input's memo keeps (inner none:
// no outcome). Outer none where the body is not such a run or the memo keeps no runs for this
// context. For groups whose outcome is their end alone. Without `choices`, not the runs of bodies
// with choices over a run of their own: such a pass makes all its outcomes, one a token of the run,
// to keep the preferred one, and where the passes are too few for the count, the next start makes
// them all again.
std::optional<std::optional<size_t>> atomic_run_end(const ast::Pattern& body, const Ctx& ctx, const State& s,
                                                    bool choices = true);

// The preferred outcome of a greedy repetition whose body has no choice and takes a token at every
// pass, from the state, as an atomic group over it would keep (inner none: no outcome); a run of
// one atom reads its end off the input's memo. Outer none where the node is not such a repetition.
// The fixpoint's outcomes of such a node differ only in their count bytes, so they lie apart and
// this one is the preferred among them. Binds around such a repetition bind what it took.
std::optional<std::optional<State>> greedy_run_outcome(const ast::Pattern& node, const Ctx& ctx, const State& s);

// Whether a sequence opening with a repetition whose passes each take a token surely has no
// outcome from the state, where it reads no register: every place the repetition reaches with its
// count met fails the rest of the sequence, as found now or by an earlier state of the input's
// memo. Those places are kept, so the starts of a scan that each run such a sequence (an atomic
// group's body, say) to the input's end and fail walk every place once between them. False where
// some place has a way, or the node is not of that shape (the caller runs it as usual).
bool surely_no_outcome(const ast::Pattern& node, const Ctx& ctx, const State& s);

// The same for the items of a sequence from `i` on, where item `i` is such a repetition, unbounded,
// and none of those items reads a register: a gap before something the input lacks (`.+ \{kind}`
// in the middle of a pattern) is walked once over the input, not once per start that reaches it.
// The places are kept under the repetition (it belongs to one sequence, which fixes the items
// after it); only where those items are cheap to run from each place (`rest_cheap_per_place`).
bool gap_surely_fails(std::span<const ast::Pattern> items, size_t i, const Ctx& ctx, const State& s);

// Passes a repetition in the rest of such a sequence may vary over and still be run from each
// place of the opening run alone.
inline constexpr uint64_t RUN_FREE_PASSES = 64;

// Whether the items after a sequence's first are cheap to run from each place of an opening run
// on their own: no repetition in them runs on to the input's end (a star, a plus, or a count whose
// passes may vary by more than `RUN_FREE_PASSES`); a count of a fixed number of passes is dropped
// at once where too few tokens are left. Run together, the places' states share such a run.
bool rest_cheap_per_place(const ast::Pattern& node);

// Where the preferred way through a greedy repetition ends from the state, for a body with choices
// whose passes depend on their position alone, read off the passes the input's memo keeps: each
// pass's preferred outcome in turn. Its path is not made: only for callers that keep the state's
// own. None where the body is not such a one, the outcomes of a pass do not lie apart, or the
// chain makes fewer passes than the repetition owes.
std::optional<size_t> preferred_run_end(const ast::Pattern& node, const Ctx& ctx, const State& s);

}  // namespace vesk::set_engine
