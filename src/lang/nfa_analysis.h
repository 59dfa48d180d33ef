// What the single-pass engine can run, and how long a match can be, asked of a syntax tree by
// the parser (the \K rule, backward assertions) and by the tree analyses (forward windows).
#pragma once

#include <cstddef>
#include <optional>

#include "lang/ast.h"

namespace vesk::nfa {

// True when the single-pass compiler refuses the pattern, so the set engine must run it.
// `admit_spectral` lets spectral atoms through; `admit_line_looks` the line looks below, which
// the compiler runs and the parser's rule on \K still counts as sub-pattern assertions.
bool needs_set_engine_unless(const ast::Pattern& pattern, bool admit_spectral, bool admit_line_looks = false);

// The anchor a forward assertion tests when its sub-pattern is `^` or `$` alone (`!~($)`, the
// guard that keeps a token off its line's end): it reads the upcoming token's line as the anchor
// does, so the single pass runs it as that anchor, negated or not. Null for any other assertion.
const ast::AnchorKind* line_look(const ast::Pattern::Assert& assertion);

// Whether the tree holds an assertion other than a line look (one counted by `has_assert`).
bool asserts_past_line_looks(const ast::Pattern& pattern);

// Whether everything the pattern reads besides its tokens is the bytes around them on their
// lines: no guard, field, spectral or context reading, no anchor but `^` and `$`, no assertion
// but a line look. A window of whole lines walked over the input's own bytes then reads what the
// whole input shows, once it holds a token past each match it keeps.
bool reads_only_its_lines(const ast::Pattern& pattern);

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
