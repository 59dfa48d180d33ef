// The first match of a pattern, for callers that need no more than that (the sub-pattern clause
// asks only whether one exists).
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "engine/nfa_program.h"
#include "engine/nfa_walk.h"
#include "engine/result.h"
#include "lang/ast.h"
#include "scan/routes.h"
#include "shapes/custom.h"

namespace vesk::cursor {

// The span of the leftmost match, or none when there is no match.
std::optional<engine::Span> find(const ast::Pattern& pattern, std::string_view input);

// The same with what a compiled pattern decided once: the library shapes the tree names (null
// when none) and its runnable program (null when the single-pass engine refuses it).
// `plan`, when given, is the pattern's route plan made once (null: planned here).
std::optional<engine::Span> find_with(const ast::Pattern& pattern, const custom::ShapeSet* library,
                                      const nfa::Program* runnable, std::string_view input,
                                      const engine::routes::RoutePlan* plan = nullptr);

// The first match and the walk that found it, whose lex the capture pass of the same call reads
// instead of lexing again; no walk when a route or the library rung answered, or the single-pass
// engine refuses the pattern.
struct Found {
    std::optional<engine::Span> span;
    std::unique_ptr<nfa::SerialWalk<nfa::OwnedStream>> walk;
};
Found find_keeping_lex(const ast::Pattern& pattern, const custom::ShapeSet* library, const nfa::Program* runnable,
                       std::string_view input, const engine::routes::RoutePlan* plan = nullptr);

// Whether a `match` clause's sub-pattern matches somewhere in decoded bytes: false when a literal
// it needs is absent; otherwise the first-match search decides. Installed for clause evaluation
// when this floor is loaded.
bool sub_pattern_found(const ast::Pattern& pattern, std::string_view bytes);

}  // namespace vesk::cursor
