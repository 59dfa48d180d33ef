// What the scan entries and the capture pass share about shape sets: the working set a pattern
// is read under, whether it changes the lex at all, and a whole-input lex under it: token shapes
// apply inside the lexer's loop, pattern kinds are fused afterwards by scanning their patterns.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "lang/ast.h"
#include "shapes/custom.h"
#include "token/lexer.h"

namespace vesk::engine::shaping {

// The given set plus each library shape or kind (ids 128 and up) the pattern names.
custom::ShapeSet working_set(const ast::Pattern& pattern, const custom::ShapeSet& shapes);

// Whether lexing under the set differs from a plain lex: it declares a token shape or a pattern kind.
bool changes_the_lex(const custom::ShapeSet& set);

// The whole input lexed under the set, its high-entropy blob runs lexed as one token each.
lexer::TokenList lex_under(std::string_view input, const custom::ShapeSet& set);
// The input lexed under the set's token shapes with the given blob runs, then its pattern kinds fused.
lexer::TokenList lex_under(std::string_view input, lexer::BlobRuns runs, const custom::ShapeSet& set,
                           size_t capacity_hint);

// A span that a pattern kind matched, to be fused into one Custom(id) token.
struct KindSpan {
    uint32_t start;
    uint32_t end;
    uint8_t id;
};

// Replaces the tokens each span covers by one Custom(id) token and pairs the brackets again.
// Spans are ascending, non-overlapping, and each covers whole tokens.
void fuse_spans(lexer::TokenList& tokens, std::span<const KindSpan> spans);

// Gives each pattern kind of the set that the library does not combine its scan made once (its
// program compiled here), so that no lex under the set compiles it again. For the sets a compiled
// pattern or a pattern set holds.
void compile_kind_scans(custom::ShapeSet& set);

// Fuses the shape set's pattern kinds into the token list.
void fuse_pattern_kinds(lexer::TokenList& tokens, std::string_view input, const custom::ShapeSet& shapes);

// Scans a pattern over the current token list: ascending, non-overlapping byte spans of its
// leftmost matches (the single-pass engine, or the set engine where that declines).
using KindScan = std::function<std::vector<std::pair<uint32_t, uint32_t>>(const ast::Pattern&, std::string_view,
                                                                          const lexer::TokenList&)>;
// The fusing steps with the scan and the built-in library's pattern-kind ids given: the library's
// kinds are scanned as one combined pattern and each span goes to the first kind whose unit list
// holds its unit text; then each own kind is scanned in order over the list fused so far.
// `combined`, when given, is combined_library_pattern of the set's library kinds, made earlier.
void fuse_pattern_kinds_with(lexer::TokenList& tokens, std::string_view input, const custom::ShapeSet& shapes,
                             std::span<const uint8_t> library_kind_ids, const KindScan& scan,
                             const ast::Pattern* combined = nullptr);
// The one pattern the library's kinds are scanned as (patterns in the group's order).
ast::Pattern combined_library_pattern(const std::vector<const custom::PatternKind*>& kinds);

// The unit text of a pattern-kind span: what follows its leading number and at most one
// separator (space, U+2009, U+202F or U+00A0). None when the span does not begin with a digit.
std::optional<std::string_view> unit_text(std::string_view span_bytes);

}  // namespace vesk::engine::shaping
