// The third phase of a field build and the build itself: byte shapes minted for word fields,
// library shapes and classes recognised among a field's values, every shape spelled element by
// element, the branches ordered, narrowed against counter-examples, parsed and read back line by
// line, near shapes merged where a trial finish still succeeds, and the rows cut into records.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "infer/build_form.h"
#include "infer/build_read.h"
#include "infer/build_records.h"
#include "infer/build_results.h"
#include "lang/ast.h"
#include "lang/bytepat.h"
#include "shapes/custom.h"

namespace vesk::infer::build {

// ---- Minting byte shapes -----------------------------------------------------------------------

// The byte shape every text fits, segment by segment (capitals, small letters, digits, single
// punctuation bytes), keeping the letter parts all texts share: KB[0-9]{7} for KB1234567 and
// KB7654321. None when the texts are cut differently, hold a byte outside those classes, have no
// digit, or share no letters.
std::optional<std::string> minted(std::span<const std::string_view> texts);

// What the mint step hands to spelling: per field the body a minted word field takes (none when
// the field is not minted), and the `shape` lines it declared, in field order.
struct Mints {
    std::vector<std::optional<std::string>> given;
    std::vector<std::string> declarations;
};

// Mints the one-word fields whose values differ but share a byte shape. In the declared mode the
// shape is declared into `copy` under the field's name (or NAME_shape) when free.
Result<Mints, BuildError> mint_fields(std::span<const Line> lines, std::span<const std::string> names,
                                      std::span<const Forming> formings, Request::Mint mode, custom::ShapeSet& copy);

// ---- Library shapes and classes ------------------------------------------------------------------

namespace evidenced {
// Whether the byte pattern holds a literal ASCII letter or digit anywhere.
bool literal(const bytepat::BytePat& pattern);
}  // namespace evidenced

// One value of a field on one line: the line and the tokens it covers.
struct Run {
    size_t line = 0;
    Range range;
};

// The first library token shape that tells the values apart from other text (a literal letter
// or digit in its byte pattern, or a check a one-character change of the first value fails),
// matches every value whole, and leaves the rest of each value's line lexed as before.
std::optional<std::string> library_kind(std::span<const Line> lines, std::span<const Run> runs,
                                        const custom::ShapeSet& shapes);

// The library lets and word lists that match every text whole, in library order.
std::vector<std::string> classes_of(std::span<const std::string> texts);

// ---- Spelling shape elements -------------------------------------------------------------------

// One element of a shape as pattern text, with the alternatives finishing may choose instead.
struct Spelled {
    std::string text;
    std::vector<std::pair<std::string, std::string>> classes;  // (library class, its text)
    std::optional<std::string> narrowed;                       // the text with a value range
    bool pinned = false;                                        // the token's text is fixed
    bool open_tail = false;                                     // ends in ".*? $ ."
};

// A field's values on the lines that hold it: the kinds and texts of each value's tokens.
struct FieldValue {
    std::vector<token::TokenKind> kinds;
    std::vector<std::string> texts;
};

struct FieldBody {
    std::string text;
    std::optional<std::string> ranged;
    bool open_tail = false;
};

// The pattern atom of one token kind under the shape set; "." for a kind without one.
std::string atom(token::TokenKind kind, const custom::ShapeSet& shapes);

// A field's body from its values: a library shape, the common kinds (with a range, a minted
// shape per word position, or the given body), the values aligned, or the open tail when `last`.
FieldBody field_body(std::span<const FieldValue> values, const std::optional<std::string>& library,
                     bool last, const custom::ShapeSet& shapes, Request::Mint mode,
                     const std::optional<std::string>& given);

// One Spelled per element of the forming; `top` for a whole line's shape, false for the body of a
// repeated record.
std::vector<Spelled> spell_elements(std::span<const Line> lines, const Forming& forming,
                                    std::span<const std::string> keys, const custom::ShapeSet& shapes,
                                    Request::Mint mode, std::span<const std::optional<std::string>> given,
                                    bool top);

// ---- Fields, read-back and records ------------------------------------------------------------------

// The fields as the parsed pattern reads them; a field read from part of a token in one shape and
// whole tokens in another (or sharing no accessor) is the places-otherwise error.
Result<std::vector<Field>, BuildError> fields_built(std::span<const std::string> names, std::span<const Given> givens,
                                                    std::span<const Forming> formings, const ast::Pattern& pattern);

// The value a shape's structure gives field `field` on one member line (its element ranges).
std::optional<Value> value_of(const Forming& forming, std::span<const Line> lines, size_t line,
                              std::span<const Range> ranges, size_t field, std::span<const Field> fields);

// The records of the build's rows over the lines given in order, from each line's record parts.
std::vector<Record> records_of(std::span<const Field> fields, std::span<const Row> rows,
                               std::span<const size_t> line_indexes, std::span<const std::vector<Values>> parts);

// ---- Finishing -------------------------------------------------------------------------------------

struct Finished {
    Built built;
    std::vector<std::vector<Values>> parts;  // per line of the build, its record parts
};

Result<Finished, BuildError> finish(const Request& request, std::span<const Line> lines,
                                    std::span<const std::string> names, std::span<const Given> givens,
                                    std::span<const Forming> formings);

// ---- Merging near shapes --------------------------------------------------------------------------

// Per element of the longer forming, in order, its partner in the shorter one or none (skipped,
// which only a kind element with a literal may be). None when the longer is not strictly longer
// or no alignment exists; matching is preferred to skipping.
using Alignment = std::vector<std::pair<std::optional<size_t>, std::optional<size_t>>>;
std::optional<Alignment> aligned_skipping(const Forming& longer, std::span<const std::optional<std::string>> longer_literals,
                                          const Forming& shorter,
                                          std::span<const std::optional<std::string>> shorter_literals);

// Merges pairs of shapes that differ only in literal tokens one of them lacks, each merge kept
// only when a trial finish over the merged list succeeds.
std::vector<Forming> merge_near(const Request& request, std::span<const Line> lines, std::span<const std::string> names,
                                std::span<const Given> givens, std::vector<Forming> formings);

// ---- The build --------------------------------------------------------------------------------------

// Every phase: the fields, lines, groups and shapes, the near merge, the finish, and the records
// of the marked lines followed by those of the examples.
Result<Built, BuildError> build(const Request& request);

}  // namespace vesk::infer::build
