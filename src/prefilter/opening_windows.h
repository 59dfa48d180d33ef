// The windows an opening literal opens: a pattern that is a sequence of atoms reading their own
// token alone (optional groups, choices and bounded repeats among them, every match bounded) and
// opens with a plain whole-word literal can only match where the lexer makes that word a token.
// Its settled occurrences are found from the bytes (the byte reader), and at each a short window
// is lexed from the occurrence and the pattern attempted anchored at the window's first token;
// no lex of the whole input is made. A window grows until its front tokens are the ones a lex of
// the whole input gives there. Every answer is the engines' own; a rung that cannot tell declines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accel/byte_reader.h"
#include "accel/byte_routes.h"
#include "nfa/nfa_first_token.h"
#include "nfa/nfa_flat.h"
#include "nfa/nfa_program.h"
#include "engine/result.h"
#include "lang/ast.h"

namespace vesk::prefilter {

// What the rungs need of a pattern, decided once; none when the pattern is not such a sequence
// opening with a plain whole-word literal, reads what a window cannot show (a resumed chain, a
// moved start, the input's ends, the whole input), or its program is refused.
struct OpeningWindowPlan {
    // The opening literal's text; under the Case group its lower-case form, found `folded`, in
    // any ASCII case (only where every token it matches is such a variant).
    std::string literal;
    bool folded = false;
    // The most significant tokens a match takes: a flat sequence's length.
    size_t atoms = 0;
    nfa::Program program;
    std::optional<nfa::FlatShape> flat;
    // Where the program is a flat shape but for line checks among its atoms (`"error" $`,
    // `"port" !~($) \N`): the atoms' test and the checks on their tokens, without thread lists.
    std::optional<nfa::CheckedFlatShape> checked;
    // One literal alone, which the byte literal route answers whole: the all-match rung leaves
    // it to that route.
    bool literal_alone = false;
    // The rungs' own patterns: a flat sequence of atoms that read their token's exact text (no
    // folded literal, no typed comparison) opening with an exact literal. The windows of any
    // other plan (a bounded sequence that is not flat, a folded literal, a comparison) are a
    // faster way that the rungs of a call take inside their own, and they report nothing.
    bool plain = false;
    // What the pattern's leading `^` and looks at the line start want of the candidate's line
    // (true: the candidate opens its line; false: it does not). They read the bytes before the
    // candidate, which its window does not hold, so the rungs test them on the input and the
    // program goes without them.
    std::vector<bool> line_starts;
};
std::optional<OpeningWindowPlan> opening_window_plan(const ast::Pattern& pattern);

// Why a pattern has no windows, in the words each rung reports when a call reaches it: `all` for
// the all-match rung, `first` for the first-match rung; a null text declines without a word.
struct OpeningWindowDecline {
    const char* all = nullptr;
    const char* first = nullptr;
};
// The plan, or why there is none; a plan that is not plain comes with the rungs' words for
// declining it.
struct OpeningWindowChoice {
    std::optional<OpeningWindowPlan> plan;
    OpeningWindowDecline decline;
};
OpeningWindowChoice choose_opening_windows(const ast::Pattern& pattern);

// Every match starting at or after `from`, the windows attempted in parallel; none: declined.
// These two report their rung only for a plain plan.
std::optional<std::vector<engine::Span>> scan_by_literal_windows_at(const OpeningWindowPlan& plan,
                                                                    std::string_view input, size_t from);

// The first match starting at or after `from`, windows tried one after the other. `reader` is the
// caller's byte reader over the same input, built here on first use and reused across calls; while
// it is unbuilt, a SharedReaderScope's reader over the input serves instead.
FirstMatch first_by_literal_windows_at(const OpeningWindowPlan& plan, std::string_view input, size_t from,
                                       std::optional<ByteReader>& reader);

// One optional match with registers per candidate (a byte offset where a window starts), relative
// to its window's start and left unmerged: shifting each by its candidate and keeping the ones
// that do not overlap is the caller's work. `atoms` is the flat sequence's length; `flat` the
// program's straight-line form when it has one, else the anchored attempt of the single pass runs
// (with `absent`, the guards absent from the input). None when a window outgrows what the rung
// lexes for one candidate.
std::optional<std::vector<std::optional<engine::Match>>> windows_capturing(
    std::string_view input, std::span<const uint32_t> candidates, const nfa::Program& program,
    const std::optional<nfa::FlatShape>& flat, const nfa::AbsentLiterals& absent, size_t atoms);

// A match found relative to a window moved to where the window starts; its unset registers stay
// (0, 0).
engine::Match placed_at(engine::Match m, size_t by);

// The registers of known matches (spans a scan of `pattern` returned over the same input), one
// window lexed from each span's start and the program attempted anchored there; for a bounded
// sequence of atoms that read their own token (bindings allowed, nested ones too, and optional
// groups, choices and bounded repeats). None when the pattern does not
// qualify or any window cannot tell, or finds another match: the caller then captures another way.
std::optional<std::vector<engine::Match>> captures_by_windows(const ast::Pattern& pattern, const nfa::Program& program,
                                                              std::string_view input,
                                                              std::span<const engine::Span> spans);

// The same from the tree, planned here: the rungs themselves, which decline a plan that is not
// plain with the words `choose_opening_windows` gives.
std::optional<std::vector<engine::Span>> scan_by_literal_windows_at(const ast::Pattern& pattern, std::string_view input,
                                                                    size_t from);
FirstMatch first_by_literal_windows_at(const ast::Pattern& pattern, std::string_view input, size_t from);

}  // namespace vesk::prefilter
