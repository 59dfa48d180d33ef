// Cutting an input at safe line starts, so that a piece lexed alone yields exactly the tokens a
// lex of the whole input gives inside it: right after a line feed, at a line that opens with a
// non-blank byte (no token or run of whitespace crosses it), outside every quoted string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "accel/parallel_lex.h"
#include "token/lexer.h"

namespace vesk::prefilter {

using Quoted = std::span<const parallel_lex::QuotedSpan>;

// Whether p (0 < p < length) is a safe line start; `quoted` (ascending, disjoint) may be null,
// which skips the quoted-string test.
bool safe_line_start(std::string_view input, const Quoted* quoted, size_t p);

// Whether a quoted string may run over a line end: the lexer ends every string at an unescaped
// line feed, so only a backslash before one (directly or before "\r\n") lets a string cross a
// line start. Without one, no line start lies inside a string and the cuts need no strings.
bool strings_may_cross_lines(std::string_view input);

// While one lives on the calling thread, strings_may_cross_lines reads its input (these very
// bytes, borrowed and unchanged for the scope's life) once and answers every later question
// about it from that reading: a request that asks many patterns about one input pays one pass.
class CrossingScope {
public:
    explicit CrossingScope(std::string_view input);
    ~CrossingScope();
    CrossingScope(const CrossingScope&) = delete;
    CrossingScope& operator=(const CrossingScope&) = delete;

private:
    std::string_view outer_input_;
    int8_t outer_answer_;
};

// Whether no string or token runs on across the line feed at `nl`: only an escaped line feed (a
// backslash before it, or before its carriage return) or a character literal holding it (an
// apostrophe before it) lets one continue past it.
bool line_feed_ends_everything(std::string_view input, size_t nl);

// The first offset at or after min(from, length) that no token or string of a lex from before
// it crosses: right after a line feed that is neither escaped (a backslash before it or before
// its carriage return) nor held by a character literal (an apostrophe before it), else the length.
// A lex that stops there gives every token before it as a lex of the whole input would.
size_t clean_line_end(std::string_view input, size_t from);

// The first safe line start at or after min(from, length), or the length when none; absent when
// that offset exceeds `limit`.
std::optional<size_t> cut_forward(std::string_view input, const Quoted* quoted, size_t from, size_t limit);

// The last safe line start p with floor < p <= min(at, length); absent when none.
std::optional<size_t> cut_back(std::string_view input, const Quoted* quoted, size_t at, size_t floor);

// The tokens of input[start, end) lexed alone, with offsets into the whole input.
lexer::TokenList lex_window(std::string_view input, size_t start, size_t end);

// The start of the k-th significant token counted back from the last (k >= 1): a match ending at
// or before it cannot change when more tokens follow; none when there are fewer.
std::optional<size_t> start_of_kth_from_end(const lexer::TokenList& tokens, size_t k);

// The significant tokens of a window (in order) that end at or before `offset`, and those that
// start at or after it: the context a match has on either side.
size_t significant_ending_by(const lexer::TokenList& tokens, size_t offset);
size_t significant_starting_from(const lexer::TokenList& tokens, size_t offset);

// Appends `more` (lexed after `into`'s last token) keeping bracket partners pointing at the
// right entries.
void append_tokens(lexer::TokenList& into, const lexer::TokenList& more);

}  // namespace vesk::prefilter
