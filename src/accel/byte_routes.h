// Byte routes: patterns of a few fixed shapes answered from an input's raw bytes, without a lex.
// Each shape has an eligibility test that reads only the tree (a route is chosen once per
// compiled pattern) and a route that reads the input through a byte reader. A route answers with
// exactly the spans the engines would give, ascending and non-overlapping, or declines (none) as
// soon as one candidate cannot be settled; the scan ladder then goes on to its next rung.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accel/byte_reader.h"
#include "lang/ast.h"
#include "lang/bytepat.h"

namespace vesk::prefilter {

// A match's bytes, end exclusive.
struct ByteSpan {
    uint32_t start = 0;
    uint32_t end = 0;
    bool operator==(const ByteSpan&) const = default;
    auto operator<=>(const ByteSpan&) const = default;
};
using ByteSpans = std::vector<ByteSpan>;
// Absent: the route declines.
using RouteResult = std::optional<ByteSpans>;

// The three answers of a first-match route.
struct FirstMatch {
    enum class Tag : uint8_t { NoMatch, Found, Declined };
    Tag tag = Tag::Declined;
    ByteSpan span;
    static FirstMatch none() { return {Tag::NoMatch, {}}; }
    static FirstMatch found(size_t s, size_t e);
    static FirstMatch declined() { return {Tag::Declined, {}}; }
};

// Inputs from this size on are cut at safe line starts into pieces routed in parallel.
inline constexpr size_t CUT_ACROSS_CORES_FROM = 163840;

// The bytes a word-then-punctuation or literal-word-punctuation route may end on.
bool routable_punct(uint8_t b);

// ---- Eligibility ----------------------------------------------------------------------------------

// Whether an atom is decided by its own token alone (no register, field or neighbour).
bool decides_from_its_own_token(const ast::Atom& atom);
// The atoms of a flat sequence seen through plain bindings; none when the pattern is not one.
std::optional<std::vector<const ast::Atom*>> flat_atom_sequence(const ast::Pattern& pattern);
// The text of an exact literal atom that is one whole ASCII word not opening with a digit.
std::optional<std::string> byte_routable_literal(const ast::Pattern& node);
// One such literal, or an alternation of them (first appearances, no repeats).
std::optional<std::vector<std::string>> byte_routable_literals(const ast::Pattern& pattern);
// The same under the Case group: the literals' lower-case forms, which the routes find with ASCII
// letters folded (`folded` below), when every token the literal matches is an ASCII case variant
// of it (`orbit::case_search_needle`).
std::optional<std::string> byte_routable_folded_literal(const ast::Pattern& node);
std::optional<std::vector<std::string>> byte_routable_folded_literals(const ast::Pattern& pattern);
// A line-start anchor followed by one such literal.
std::optional<std::string> byte_routable_line_anchored_literal(const ast::Pattern& pattern);
// A Word kind atom followed by an exact one-byte literal of a routable punctuation byte.
std::optional<uint8_t> byte_routable_word_then_punct(const ast::Pattern& pattern);
// A literal, a Word kind atom and an exact routable punctuation byte.
struct LiteralWordPunct {
    std::string literal;
    uint8_t punct = 0;
};
std::optional<LiteralWordPunct> byte_routable_literal_word_punct(const ast::Pattern& pattern);

// A byte-pattern atom with a literal opening that begins with a letter or '_', and the position
// automaton that tests a token's bytes when the pattern has one.
struct ByteAutomaton {
    uint64_t masks[256] = {};
    std::vector<uint64_t> follow;
    uint64_t first = 0;
    uint64_t last = 0;
    bool nullable = false;
    bool matches(std::string_view token) const;
};
struct BytePatternRoute {
    bytepat::BytePat pattern;
    std::string prefix;
    std::optional<ByteAutomaton> automaton;
    bool matches(std::string_view token) const;
};
std::optional<BytePatternRoute> byte_routable_byte_pattern(const ast::Pattern& pattern);

// ---- All-match routes -------------------------------------------------------------------------

// Every settled whole-word occurrence of the literal; `folded`, of the lower-case literal in any
// ASCII case.
RouteResult route_word_literal(ByteReader& reader, std::string_view literal, bool folded = false);
// The first settled whole-word occurrence at or after the offset.
FirstMatch first_word_literal(ByteReader& reader, std::string_view literal, size_t from, bool folded = false);

// ---- Word literal lists -------------------------------------------------------------------------

// A list of word literals searched together. A whole-word occurrence of a word literal is the
// tail of a run of word bytes that opens on a letter or '_' not preceded by one, so each such
// opening of the input names one candidate, looked up in a hash table: one pass over the input
// however long the list is. Short lists keep one vector search per literal, which reads faster.
struct WordLiterals {
    // First-seen order, no repeats; in lower case when `folded`.
    std::vector<std::string> list;
    bool folded = false;
    // Folded, with a 'k' in some literal: the search misses tokens spelled with the Kelvin sign,
    // and declines over a text that holds one.
    bool folded_k = false;
    // Open addressing over `list`: index + 1, 0 for an empty slot; a power-of-two count.
    std::vector<uint32_t> slots;
    uint64_t key = 0;
    // Which lengths occur, up to the longest literal: most candidates stop at this test.
    std::vector<bool> has_length;

    static WordLiterals of(std::vector<std::string> list, bool folded = false);
    // Whether the bytes, folded first when `folded`, are one of the literals; `scratch` holds the
    // folded copy.
    bool holds(std::string_view word, std::string& scratch) const;
};

// Lists up to this length take one search per literal.
inline constexpr size_t WORD_LITERALS_SEARCHED_ONE_BY_ONE = 4;

// Every settled whole-word occurrence of any of the literals, ascending.
RouteResult byte_route_word_literals_one_pass(const WordLiterals& literals, std::string_view input);
// The same by one search per literal, and by the hash table, whatever the list's length.
RouteResult byte_route_word_literals_each(const std::vector<std::string>& literals, std::string_view input,
                                          bool folded = false);
RouteResult byte_route_word_literals_hashed(const WordLiterals& literals, std::string_view input);
// The earliest settled whole-word occurrence of any of the literals at or after `from`.
FirstMatch first_word_literals(const WordLiterals& literals, ByteReader& reader, size_t from);
FirstMatch first_word_literals_each(const std::vector<std::string>& literals, ByteReader& reader, size_t from,
                                    bool folded = false);
FirstMatch first_word_literals_hashed(const WordLiterals& literals, ByteReader& reader, size_t from);

RouteResult byte_route_line_anchored_literal_one_pass(std::string_view literal, std::string_view input);
RouteResult byte_route_byte_pattern_one_pass(const BytePatternRoute& route, std::string_view input);
// Every Word then the punctuation byte (blanks between them allowed), over the whole input.
RouteResult byte_route_word_then_punct(uint8_t punct, std::string_view input);
// The literal, a Word and the punctuation byte; matches must start before `limit` and may end
// past it. Cut across the cores from CUT_ACROSS_CORES_FROM bytes on by itself.
RouteResult byte_route_literal_word_punct_owning(std::string_view literal, uint8_t punct, std::string_view text,
                                                 size_t limit);
RouteResult byte_route_literal_word_punct(std::string_view literal, uint8_t punct, std::string_view input);

// A one-pass route over the whole input below CUT_ACROSS_CORES_FROM bytes, else over pieces cut
// at safe line starts and routed in parallel. `label` names the route in the trace
// ("word literals" gives "word literals, one pass" / "..., cut across the cores").
using OnePass = std::function<RouteResult(std::string_view)>;
RouteResult cut_across_cores(std::string_view label, const OnePass& route, std::string_view input);
// The pieces such a route is cut into, as offsets from 0 to the input's length: about four a core,
// each starting at a line start that no token, string or blob run crosses, so that each reads alone.
std::vector<size_t> line_start_pieces(std::string_view input);

// ---- First-match routes -----------------------------------------------------------------------

FirstMatch byte_route_first_line_anchored_literal(std::string_view literal, std::string_view input);
FirstMatch byte_route_first_word_then_punct(uint8_t punct, std::string_view input);
FirstMatch byte_route_first_word_then_punct_reading(uint8_t punct, ByteReader& reader, size_t from);
FirstMatch byte_route_first_byte_pattern(const BytePatternRoute& route, std::string_view input);
FirstMatch byte_route_first_byte_pattern_reading(const BytePatternRoute& route, ByteReader& reader, size_t from);
FirstMatch byte_route_first_word_reading(ByteReader& reader, size_t from);
// A bare Quoted, Word or Number kind atom, or two or more Word kinds in a row; the reader is
// made over the input on first use and kept by the caller.
struct KindReading {
    enum class Shape : uint8_t { Word, Quoted, Number, Words };
    Shape shape = Shape::Word;
    size_t words = 1;
    static std::optional<KindReading> of(const ast::Pattern& pattern);
};
FirstMatch byte_route_kind_reading(const ast::Pattern& pattern, std::string_view input,
                                   std::optional<ByteReader>& kept, size_t from);
FirstMatch byte_route_kind_reading(const KindReading& reading, std::string_view input,
                                   std::optional<ByteReader>& kept, size_t from);
// Whether any of the literals occurs as a settled whole word; declined is Declined.
FirstMatch byte_route_any_word_literal(const std::vector<std::string>& literals, std::string_view input);
FirstMatch byte_route_any_word_literal(const WordLiterals& literals, std::string_view input);

}  // namespace vesk::prefilter
