// The set engine: vectors of states moved through the syntax tree node by node, and the ordered
// walk (set_walk.h) that answers nested repetitions depth first in preference order. One
// attempt runs from each start token; `advance` is the whole of the vectors, repetitions go
// through the fixpoint `unroll`, one-token leaves through `match_atom` and `atom_test`.
//
// THE INVARIANT EVERY SHORTCUT KEEPS: a shortcut never changes an attempt's answer. The answer is
// the attempt's preferred final state (the smallest path, the furthest of equal ones) with its
// end, registers and list bindings. A shortcut may run fewer ways, remember or merge them, or
// settle an attempt early, only where that state comes out exactly as on the plain road without
// it: every way run on the vectors, or backtracking where the vectors themselves part from it
// (a pass that takes nothing yet rebinds a register read later). Each shortcut has a test knob
// (set_knobs.h) that restores the plain road, and a differential test that holds it to that
// road; docs/architecture.md lists them.
//
// The headers, by concern:
// - set_state.h: a state (position, registers, path, history) and how states are told apart;
// - set_engine.h (this one): the attempt's context `Ctx` and `advance`;
// - set_vectors.h: the steps on the vectors (atoms, binds, alternations, merges, repetitions);
// - set_memo.h: the probe memo over one input, split into its caches;
// - set_end_bits.h, set_reach.h: where a node can end by position, and which always has a way;
// - set_owed.h: the passes a count owes over a body that can take nothing;
// - set_atoms.h: the one-token tests; set_fields.h: what they read of the per-input analyses;
// - set_walk.h: the ordered walk; set_scan.h: the sweep and the entry points; set_knobs.h: the
//   test knobs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "set_engine/set_names.h"
#include "set_engine/set_knobs.h"
#include "set_engine/set_state.h"
#include "lang/ast.h"
#include "token/token.h"

namespace vesk::set_engine {

class ProbeMemo;

// A bind around the node read for its preferred outcome, whose register the items after it read:
// each outcome records it (from the token its one entering state starts at) before those items
// run over it. Innermost first.
struct PendingBind {
    uint16_t id = 0;
    size_t from = 0;
    const PendingBind* outer = nullptr;
};

// The same for every node of one attempt; a balanced group and a look-behind narrow the limit.
struct Ctx {
    std::string_view bytes;
    std::span<const token::Token> tokens;  // the whole lex, whitespace included
    size_t limit = 0;  // no state consumes the token at the limit or beyond
    const std::vector<std::string>* absent = nullptr;  // guard literals that occur nowhere
    std::span<const std::string> names;  // register names in id order
    const AnalysisFields* fields = nullptr;
    ProbeMemo* probes = nullptr;  // none: every probe runs
    TestKnobs knobs{};  // the shortcuts a test turned off; none in production
    // The item an attempt enters once, from its start state: what it hands on from there is never
    // asked for again, so the memo keeps none of it (set_scan.cpp).
    const ast::Pattern* opening = nullptr;
    // The node whose outcomes the caller reads only to keep the preferred one (an attempt's last
    // item, an atomic group's body), or to run `preferred_rest` over and keep the preferred one of
    // those: a lazy repetition there may stop once its preferred way through is settled.
    const ast::Pattern* preferred_only = nullptr;
    std::span<const ast::Pattern> preferred_rest{};
    const PendingBind* preferred_binds = nullptr;  // recorded before `preferred_rest` runs

    // The registers that tell this attempt's states apart.
    Steering steering() const {
        return Steering{fields->registers_steer, fields->read_registers, bytes, fields->longest_token};
    }

    Ctx narrowed(size_t new_limit) const {
        Ctx c = *this;
        c.limit = new_limit;
        return c;
    }
};

inline constexpr const char* BIND_COLLECTED_MSG = "bind register is collected";
inline constexpr const char* WORD_LIST_BRANCHES_MSG = "word list indexes its own alternation";

// The states after the node, each one way of matching it from one of the input states.
void advance(std::vector<State>& out, const ast::Pattern& node, const Ctx& ctx, std::vector<State>&& in);

// The first token at or after `pos` that is not whitespace, searching no further than the limit.
size_t next_significant(const Ctx& ctx, size_t pos);

// The atoms that may consume a whitespace token and so do not skip one.
bool reads_whitespace(const ast::Atom& atom);

// Whether the register keeps every binding (`::name`), not only the last.
bool is_list_register(const Ctx& ctx, uint16_t id);

// The id of a register name, none when the name is not collected.
std::optional<uint16_t> register_id(std::span<const std::string> names, std::string_view name);

}  // namespace vesk::set_engine
