// Lines of a field build and the places of values on them: a line lexed once into significant
// tokens, a byte span of a line as a place (whole tokens, or a part of one token an accessor
// reads), the cutting of a token range at separator words, and the one best alignment of an
// element sequence on a run of tokens. Pure computation on one line; nothing here fails: what is
// not found is none, and the caller words the message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "infer/build_records.h"
#include "shapes/custom.h"
#include "token/token.h"

namespace vesk::infer::build {

// A place of variant T built in place (a temporary place trips false warnings of uninitialised
// variant storage).
template <class T>
At at_as(T place) {
    std::optional<At> at(std::in_place);
    at->place.template emplace<T>(std::move(place));
    return std::move(*at);
}

// The significant tokens of a text, lexed under the shape set when it changes the lex.
std::vector<Tok> tokens_of(std::string_view text, const custom::ShapeSet& shapes);

// A line holding a copy of the text, its tokens, `fields` empty wants and no repeat.
Line lines_of(const custom::ShapeSet& shapes, size_t fields, std::string_view text);

// The place of the byte span start..end of the line's text, after trimming ASCII blanks (not
// byte 11): whole tokens when it starts and ends on token edges, else the accessors that read
// exactly that part of the one token holding it ("firstN" / "lastN" for a leading or trailing
// piece). None when no token holds it or nothing reads it.
std::optional<At> at_of(const Line& line, size_t start, size_t end);

// The text tokens first..end cover; none for an empty range.
std::optional<std::string_view> run_text(const Line& line, size_t first, size_t end);

// The text of one token.
std::string_view tok_text(const Line& line, size_t token);

// The runs of tokens first..end between occurrences of the separator words. A separator that
// would close an empty run is not taken and falls into the next run; with no separator words
// every token is a run of its own.
std::vector<Range> list_runs(const Line& line, size_t first, size_t end, std::span<const std::string> separators);

// How well an alignment fits: literals matched (more is better), then elements left empty
// (fewer is better).
struct Score {
    uint32_t matched = 0;
    uint32_t empty = 0;
    bool operator==(const Score&) const = default;
};
// Whether a is strictly better than b.
bool better(Score a, Score b);

// The one best alignment of elements (with their literal texts) on a run of tokens given by kind
// and optional text: one range per element, relative to the run. None when the elements cannot
// be laid over the run or two best alignments tie.
std::optional<std::pair<std::vector<Range>, Score>> place(std::span<const Elem> elems,
                                                          std::span<const std::optional<std::string>> literals,
                                                          std::span<const token::TokenKind> kinds,
                                                          std::span<const std::optional<std::string>> texts);

// The body laid over every run of first..end cut at its separators: per run, one range per
// element in the line's token indices. None when a run does not align or the range is empty.
std::optional<std::vector<std::vector<Range>>> pieces(const Line& line, size_t first, size_t end, const Body& body);

}  // namespace vesk::infer::build
