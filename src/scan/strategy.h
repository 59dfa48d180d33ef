// Where each question's answer comes from: the rungs a pattern climbs for every match, the first
// match, whether any match exists, the registers of spans and a limited split, chosen once from
// what the pattern holds (its shapes, its single-pass program, its routes and windows) and climbed
// in order at each call. A rung answers or declines by handing the call on; what a rung needs of
// the input alone (its size, whether the lex runs in parts) is decided inside the rung, what it
// needs of the pattern decides whether it is on the list at all.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "nfa/nfa_flat.h"
#include "nfa/nfa_program.h"
#include "nfa/nfa_relaxed.h"
#include "engine/result.h"
#include "lang/ast.h"
#include "scan/call_lex.h"
#include "scan/cursor.h"
#include "scan/routes.h"
#include "shapes/custom.h"
#include "token/lexer.h"
#include "token/token.h"

namespace vesk::engine {
struct AnalysisNeeds;
}

namespace vesk::strategy {

enum class Rung : uint8_t {
    DeclaredLex,  // the engines over a lex under the shapes the caller declared
    LibraryLex,  // the engines over a lex under the library shapes the tree names
    Routes,  // every match by a whole-input route (kind routes read the call's lex)
    EarlyRoutes,  // the byte routes that stop at the first match they read
    UnboundRoutes,  // the same of the copy without bindings
    PositionalRoutes,  // every match by a route that never lexes, the first kept
    OpeningWindows,  // the windows an opening literal opens, up to the first match
    LiteralWindows,  // the windows a contained literal opens
    SettledPrefix,  // a prefix of the input whose lex settles a match (short inputs: all of it)
    HeldWalk,  // the single pass walked from the start, stopping at the first match
    SinglePass,  // the single-pass engine over a whole lex
    SetEngine,  // the set engine over a whole lex
};

// The capture pass's rungs: the registers of the spans a scan returned.
enum class CaptureRung : uint8_t {
    ShapedLex,  // the engines over a lex under a working set that changes the lex
    KeptLists,  // the set engine over a whole lex, keeping every binding under a repetition
    NothingBound,  // the spans back, as nothing is bound
    OneSpanRegion,  // a single span over its own region
    OffTheBytes,  // the straight-line form's registers read off each span's own bytes
    WindowAtEachSpan,  // a window at each span of a flat sequence of atoms
    SinglePassParts,  // an attempt a span, over the lexer's parts
    SetEngineWholeLex,  // the set engine over a whole stitched lex
};

// The rungs of a split with a limit: where the separators come from.
enum class SplitRung : uint8_t {
    EveryMatch,  // a cursor over every match (under declared shapes, the only way)
    LibraryLex,  // a cursor over a lex under the library's shapes
    AbsentLiteral,  // a literal every separator needs is absent: the whole input is one piece
    OneAtATime,  // a byte route or the opening windows seek each separator from the last
    WideningPrefix,  // a prefix whose lex settles its matches, widened only when it runs out
    Walk,  // a walk that stops at the last separator the limit needs
};

// The name of a rung, for tests and the architecture notes.
const char* name_of(Rung rung);
const char* name_of(CaptureRung rung);
const char* name_of(SplitRung rung);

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
    // The caller found every required literal of the routes' plan in this input already (a set's
    // literal index): the early routes skip searching for them again.
    bool literals_found = false;
    // The pattern's looser copy, for one the set engine answers; null when it has none.
    const nfa::Relaxed* relaxed = nullptr;
};

// What the capture rungs read of a pattern.
struct CaptureSubject {
    const ast::Pattern& tree;
    // The pattern's single-pass program; null when the engine refuses it.
    const nfa::Program* runnable = nullptr;
    // The program's straight-line form; null when it has none.
    const nfa::FlatShape* flat = nullptr;
    // The set the shaped rung lexes under; null when the pattern is read under no shapes.
    const custom::ShapeSet* working = nullptr;
};

// One ordered list of rungs per question.
struct Strategy {
    std::vector<Rung> all;
    std::vector<Rung> first;
    std::vector<Rung> any;
    std::vector<CaptureRung> captures;
    // The capture rungs under a working set a caller holds (a set's shapes): the shaped rung first.
    std::vector<CaptureRung> captures_shaped;
    // A split with a limit; one without splits at every match.
    std::vector<SplitRung> split;
};

// The rungs that can answer for this pattern, decided from the pattern alone. `has_program` says
// whether the pattern has a runnable single-pass program.
Strategy choose(const ast::Pattern& tree, bool declared, bool library, bool has_program,
                const engine::routes::RoutePlan& routes);

// Whether the pattern binds a register inside a repetition, whose every binding a list keeps.
bool has_list_registers(const ast::Pattern& tree);

// One match per span with no registers: the answer when nothing is bound.
std::vector<engine::Match> bare_matches(std::span<const engine::Span> spans);

// The capture rungs, decided from the pattern alone: `shaped` when its registers are read under its
// working set (the rung declines at a call where that set leaves the lex as it is), `flat` when
// its program has a straight-line form.
std::vector<CaptureRung> choose_captures(const ast::Pattern& tree, bool shaped, bool has_program, bool flat);

// The split rungs, decided from the pattern alone.
std::vector<SplitRung> choose_split(bool declared, bool library);

// Every match, in order, as bare spans.
std::vector<engine::Span> all(const Subject& s, const std::vector<Rung>& rungs, engine::call_lex::CallInput& input);

// The leftmost match, with the lex or walk that found it for the capture pass to read.
cursor::Found first(const Subject& s, const std::vector<Rung>& rungs, std::string_view input);

// Whether any match exists.
bool any(const Subject& s, const std::vector<Rung>& rungs, std::string_view input);

// Below this length a window (at least the line around a literal) or a prefix is most of the
// input: climbed short of a whole lex, the windows and prefix rungs decline, as the lex a caller
// shares between many patterns costs less than either.
inline constexpr size_t WINDOWS_FROM = 4096;

// The same questions climbing only the rungs that answer without lexing the whole input (routes,
// windows, prefixes); none when every such rung declined. A caller asking many patterns of one
// input (a pattern set) answers the rest from one lex it shares between them.
std::optional<cursor::Found> first_short_of_a_whole_lex(const Subject& s, const std::vector<Rung>& rungs,
                                                        std::string_view input);
std::optional<bool> any_short_of_a_whole_lex(const Subject& s, const std::vector<Rung>& rungs, std::string_view input);
// Every match from the routes alone (kind routes read the call's lex, which the caller shares).
std::optional<std::vector<engine::Span>> all_short_of_a_whole_lex(const Subject& s, const std::vector<Rung>& rungs,
                                                                  engine::call_lex::CallInput& input);

// Room a caller scanning one kept lex after another keeps for what the rungs read of it: the
// significant tokens from the scan's first token on, as indices into the lex (the single pass) and
// as one part of kinds and spans (the kind routes). Each is made on first ask for a first token
// and read again by every pattern resuming there; `forget` before the lex changes.
struct KeptScratch {
    std::vector<size_t> significant;
    std::optional<size_t> significant_from;
    lexer::Significant part;
    std::array<size_t, 2> bases{};
    std::optional<size_t> part_from;
    void forget() {
        significant_from.reset();
        part_from.reset();
    }
};

// A lex a caller keeps of its whole input (a stream's retained buffer) and the token its scan
// starts at: the tokens and bytes before it are context alone (what a look behind or a line start
// reads), as in a scan of the whole input resumed there, never where a match begins.
struct KeptLex {
    std::string_view bytes;
    // The whole lex, whitespace included, and the first of its tokens at or after `from`.
    std::span<const token::Token> tokens;
    size_t first = 0;
    uint32_t from = 0;
    // Whether `tokens` is the lex the pattern's shaped rung reads (the caller lexed under those
    // shapes, or under none where they leave the lex as it is); when not, that rung lexes the
    // input under the subject's working set itself.
    bool shaped = true;
    KeptScratch* scratch = nullptr;
};

// Every match from the kept lex's first token on, as bare spans, climbing the rungs of `all` that
// can read a lex the caller keeps: the shaped rung (over the kept lex, or a lex of its own), the
// routes that read a lex alone (runs of token kinds; over a kept lex under the shapes too), the
// single pass, the set engine. A route that reads bytes would read them from the input's start,
// so it is not asked.
std::vector<engine::Span> all_over_kept_lex(const Subject& s, const std::vector<Rung>& rungs, const KeptLex& kept);

// One match per span, in order, with the registers the pattern bound there; `keep_lists` also
// lists every binding of each register bound inside a repetition.
std::vector<engine::Match> captures(const CaptureSubject& s, const std::vector<CaptureRung>& rungs,
                                    engine::call_lex::CallInput& input, std::span<const engine::Span> spans,
                                    bool keep_lists);

}  // namespace vesk::strategy
