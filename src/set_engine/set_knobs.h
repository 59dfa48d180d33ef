// The set engine's test knobs: each turns one shortcut off, so a test can run the plain road that
// shortcut is checked against. One value rides in every attempt's context (`Ctx::knobs`) and in
// the sweep that makes the attempts, so parallel leaves see the same knobs as the caller; nothing
// outside the engine's own entry points reads them. Production callers pass none and get every
// shortcut.
#pragma once

namespace vesk::set_engine {

struct TestKnobs {
    // Attempts run on the vectors even where the ordered walk answers (set_walk.cpp).
    bool walk_off = false;
    // The walk never asks where a longest alternation over nested repetitions can end, as on an
    // input too long for those ends by position: it takes the furthest end from its reach over
    // places, and hands an attempt that needs a nearer end to the vectors (set_walk.cpp).
    bool short_input_ends_off = false;
    // The walk makes every empty pass a count owes one by one, as where its body binds something,
    // instead of jumping over them (set_walk.cpp).
    bool empty_passes_one_by_one = false;
    // The walk follows a count whose every pass takes a token past the tokens its passes still
    // need, and fails there only when the tokens run out (set_walk.cpp).
    bool walk_room_off = false;
    // The walk of an atomic group that keeps its end alone walks every place from every start,
    // instead of jumping to the end an earlier walk of the group reached from the same place
    // (set_walk.cpp).
    bool group_ends_off = false;
    // An opening repetition's fixpoint runs even where its preferred passes could be followed one
    // by one (set_scan.cpp).
    bool followed_passes_off = false;
    // Counts judge their room by tokens alone, not by the positions where their body may take
    // nothing (set_advance.cpp).
    bool still_positions_off = false;
    // Repetitions and atomic groups run afresh every time, from all their states at once, instead
    // of taking their outcomes from the memo (set_advance.cpp).
    bool outcome_memo_off = false;
    // Nodes take their entering states as they come, told apart by every register read even where
    // the node binds it afresh, instead of merging them on entry (set_advance.cpp).
    bool entry_merge_off = false;
    // An atomic group over a greedy repetition of a body with no choice runs the repetition's
    // fixpoint, which keeps an exit a pass, instead of following its passes one by one; so does one
    // over a greedy star or plus whose body has a choice or may take nothing, instead of following
    // each pass's preferred outcome (set_advance.cpp).
    bool greedy_chain_off = false;
    // A count over one atom makes the passes its minimum owes one at a time over every state,
    // instead of walking each run of tokens the atom accepts once for all the states on it
    // (set_advance.cpp).
    bool token_runs_off = false;
    // An attempt runs the rest of its sequence from every state an opening item hands on at once,
    // never first from the preferred one alone (set_scan.cpp).
    bool preferred_first_off = false;
    // A count with no pass beyond its least merges the states its passes set aside once more, as
    // it merges states of any other origin, instead of handing them on as told apart already
    // (set_advance.cpp).
    bool owed_told_apart_off = false;
    // Where the walk does not answer, an attempt is not settled by where the pattern surely has no
    // end past its start (set_walk.cpp): it asks for its ends by position or runs on the vectors.
    bool no_end_bounds_off = false;
    // A lazy repetition whose caller reads only its preferred way runs its passes to the end
    // instead of stopping once no way still going on can beat the best one found (set_unroll.cpp).
    bool lazy_settle_off = false;
    // A lazy repetition under a bind whose register the items after it read, or in a sequence read
    // for its preferred outcome below an attempt's own, runs its passes to the end instead of
    // settling: the bind is not recorded on each way before those items run over it, nor the
    // sequence's items told the items after them (set_advance.cpp).
    bool read_bind_settle_off = false;
    // A count whose passes hand every state back first runs its owed passes one by one (or sets
    // states aside) instead of reaching each state once at its fewest moves (set_owed.cpp).
    bool empty_first_off = false;
    // A count whose passes go empty first runs them to the input's end even where its caller reads
    // only the preferred way through the items after it, instead of stopping at the fewest moves
    // from which those items have a way; and an attempt's optional whole runs as one node, not as
    // its body read for its preferred way alone (set_owed.cpp, set_scan.cpp).
    bool count_settle_off = false;
    // An atomic group that opens with a repetition runs it from every start afresh, instead of
    // skipping the places an earlier start already found the group's way fails from
    // (set_advance.cpp).
    bool group_failures_off = false;
    // A sequence's unbounded repetition past its first item, entered by one state, runs on from
    // every start that reaches it, instead of skipping the places an earlier start already found
    // the items from it on fail from (set_advance.cpp, set_scan.cpp).
    bool gap_failures_off = false;
    // An unbounded repetition entered by one state hands on its outcomes with every byte its
    // passes put in their paths, instead of their rank among them (set_unroll.cpp).
    bool outcome_ranks_off = false;
    // A count owing more passes than there are tokens, entered by one state whose passes prefer
    // every way on to standing still, runs them one by one instead of passing each identity once
    // at the most moves that reach it (set_owed.cpp).
    bool moves_first_off = false;
    // A followed repetition, count or atomic group whose first owed pass has no outcome does not
    // say it has none, and each node around it runs its body again to learn it; a followed atomic
    // group weighs the room for its pass by the tokens its body needs first (set_scan.cpp).
    bool no_outcome_told_off = false;

    bool operator==(const TestKnobs&) const = default;
};

}  // namespace vesk::set_engine
