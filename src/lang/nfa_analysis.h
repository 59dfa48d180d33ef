// What the single-pass engine can run, and how long a match can be, asked of a syntax tree by
// the parser (the \K rule, backward assertions) and by the tree analyses (forward windows).
#pragma once

#include <cstddef>
#include <optional>

#include "lang/ast.h"

namespace vesk::nfa {

// True when the single-pass compiler refuses the pattern, so the set engine must run it.
// `admit_spectral` lets spectral atoms through.
bool needs_set_engine_unless(const ast::Pattern& pattern, bool admit_spectral);

// The same test for one atom (a class is refused when any member of any of its lists is).
bool atom_needs_set_engine(const ast::Atom& atom, bool admit_spectral);

// True when a Star, a Plus or an open-ended Repeat holds a body that can match without taking
// a token. The single-pass program of such a loop loses the exit an empty pass takes (its
// instructions are marked taken for the step before the pass comes back to them), so it is not
// run: the set engine answers, on every road.
bool repeats_a_nullable_body(const ast::Pattern& pattern);

// True when a counted Repeat may take two or more passes past its least count over a body that
// can match without taking a token. An empty pass ends a repetition, and the unrolled passes of
// the single-pass program would go on past it, so the set engine answers these too.
bool counts_a_nullable_body(const ast::Pattern& pattern);

// The most tokens a match can take; none when unbounded (or when the count overflows).
std::optional<size_t> bounded_max_len(const ast::Pattern& pattern);

}  // namespace vesk::nfa
