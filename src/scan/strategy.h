// Where each question's answer comes from: the rungs a pattern climbs for every match, the first
// match and whether any match exists, chosen once from what the pattern holds (its shapes, its
// single-pass program, its routes and windows) and climbed in order at each call. A rung answers
// or declines by handing the call on; what a rung needs of the input alone (its size, whether the
// lex runs in parts) is decided inside the rung, what it needs of the pattern decides whether it
// is on the list at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "nfa/nfa_program.h"
#include "engine/result.h"
#include "lang/ast.h"
#include "scan/call_lex.h"
#include "scan/cursor.h"
#include "scan/routes.h"
#include "shapes/custom.h"

namespace vesk::engine {
struct AnalysisNeeds;
}

namespace vesk::strategy {

enum class Rung : uint8_t {
    DeclaredLex,       // the engines over a lex under the shapes the caller declared
    LibraryLex,        // the engines over a lex under the library shapes the tree names
    Routes,            // every match by a whole-input route (kind routes read the call's lex)
    EarlyRoutes,       // the byte routes that stop at the first match they read
    UnboundRoutes,     // the same of the copy without bindings
    PositionalRoutes,  // every match by a route that never lexes, the first kept
    OpeningWindows,    // the windows an opening literal opens, up to the first match
    StoppingLex,       // a lex that stops once a match settles (below the parallel-lex threshold)
    SettledPrefix,     // a prefix of the input whose lex settles a match
    LiteralWindows,    // the windows a contained literal opens
    HeldWalk,          // the single pass walked from the start, stopping at the first match
    SinglePass,        // the single-pass engine over a whole lex
    SetEngine,         // the set engine over a whole lex
};

// The name of a rung, for tests and the architecture notes.
const char* name_of(Rung rung);

// What the rungs read of a pattern.
struct Subject {
    const ast::Pattern& tree;
    // The declared shapes when they change a lex; null otherwise.
    const custom::ShapeSet* declared = nullptr;
    // The library shapes the tree names; null when it names none.
    const custom::ShapeSet* library = nullptr;
    // The set a shaped rung lexes under, read off the pattern once; null: read at each call.
    const custom::ShapeSet* working = nullptr;
    // The pattern's single-pass program, shared by every call; null when the engine refuses it.
    const nfa::Program* runnable = nullptr;
    const engine::routes::RoutePlan& routes;
    // The clock reading the call started at, which every typed clause of the call reads.
    typed::ClockReading clock;
    // What the set engine asks of each input's analyses, read off the tree once; null: read at
    // each call.
    const engine::AnalysisNeeds* set_needs = nullptr;
};

// One ordered list of rungs per question.
struct Strategy {
    std::vector<Rung> all;
    std::vector<Rung> first;
    std::vector<Rung> any;
};

// The rungs that can answer for this pattern, decided from the pattern alone. `has_program` says
// whether the pattern has a runnable single-pass program.
Strategy choose(const ast::Pattern& tree, bool declared, bool library, bool has_program,
                const engine::routes::RoutePlan& routes);

// Every match, in order, as bare spans.
std::vector<engine::Span> all(const Subject& s, const std::vector<Rung>& rungs, engine::call_lex::CallInput& input);

// The leftmost match, with the lex or walk that found it for the capture pass to read.
cursor::Found first(const Subject& s, const std::vector<Rung>& rungs, std::string_view input);

// Whether any match exists.
bool any(const Subject& s, const std::vector<Rung>& rungs, std::string_view input);

// The same two questions climbing only the rungs that answer without lexing the whole input
// (routes, windows, prefixes); none when every such rung declined. A caller asking many patterns
// of one input answers the rest from one lex it shares between them.
std::optional<cursor::Found> first_short_of_a_whole_lex(const Subject& s, const std::vector<Rung>& rungs,
                                                        std::string_view input);
std::optional<bool> any_short_of_a_whole_lex(const Subject& s, const std::vector<Rung>& rungs, std::string_view input);

}  // namespace vesk::strategy
