// Whether a pattern matches anywhere: the first-match question asked with earlier exits. Routes
// that read bytes answer without a lex, the windows around an opening literal stop at the first
// one that holds a match, a prefix of the input answers as soon as it holds any match that more
// input cannot take back, and only then does a walk lex from the start, stopping at the first
// match. Every answer is the one a whole scan gives: true exactly when it returns a span.
#pragma once

#include <optional>
#include <string_view>

#include "nfa/nfa_program.h"
#include "lang/ast.h"
#include "scan/routes.h"
#include "shapes/custom.h"

namespace vesk::engine {

// Compile, then call: for tests and a tree used once; a compiled pattern asks `compiled::any`.
bool is_match(const ast::Pattern& pattern, std::string_view input);

// The same with what a compiled pattern decided once: the library shapes the tree names (null
// when none), its runnable program (null when the single-pass engine refuses it) and its routes.
bool is_match_with(const ast::Pattern& pattern, const custom::ShapeSet* library, const nfa::Program* runnable,
                   std::string_view input, const routes::RoutePlan& plan);

}  // namespace vesk::engine
