// A looser copy of a pattern the single pass refuses, which matches wherever the pattern can and
// perhaps elsewhere too: where the copy finds no match in an input, neither does the pattern. The
// set engine's walk of choices that commit, prefer or bind can try every start over the input's
// rest; the copy's one pass tells first, in time linear in the input, that no start can match.
#pragma once

#include <optional>

#include "lang/ast.h"
#include "nfa/nfa_program.h"

namespace vesk::nfa {

struct Relaxed {
    ast::Pattern tree;
    Program program;
};

// The copy and its runnable program: choices that prefer or commit become ordered ones, atomic
// groups their bodies, looks and anchors the single pass cannot run nothing, bindings their
// bodies, and counts too long to unroll open repetitions. None when the pattern reads a register
// or holds a group the copy cannot loosen (balanced, field, edit), or when the copy is still
// refused.
std::optional<Relaxed> relaxed(const ast::Pattern& pattern);

}  // namespace vesk::nfa
