// The first two phases of a field build: the fields, the lines and the places of every marked and
// given value on them, the groups of lines that share a sequence of token kinds (phase 1), then
// the shapes formed from those groups, with fields carried to lines that lack marks, unmarked
// lines joined to the shapes that fit them, and equal shapes merged (phase 2).
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "infer/build_lines.h"
#include "infer/build_records.h"
#include "infer/build_results.h"
#include "shapes/marks.h"

namespace vesk::infer::build {

// ---- Fields -------------------------------------------------------------------------------------

// The dotted names of a marked line's marks, in mark order: a nested mark's name follows its
// parent's, joined by a dot.
std::vector<std::string> field_names(std::span<const marks::Mark> marks);

// A letter or `_`, then ASCII letters, digits and `_`.
bool is_name(std::string_view text);

// Adds a field, or folds the given into the field of that name already listed: the starred flag
// ORs, and a field still without a hint takes the new hint and type.
void add_field(std::vector<std::string>& names, std::vector<Given>& givens, const std::string& name, const Given& given);

// ---- Repeated records in a marked line ------------------------------------------------------------

// The records a starred mark begins and repeats in one line: the tokens they cover (terminator
// included), one record's body, and the marks (indices into the marked line) they hold.
struct Repetition {
    Range range;
    Body body;
    std::vector<size_t> held;
};

// None when no starred top-level name repeats; the records-differ error (with the starred name
// and `line_index`) when the records do not follow one body with the same words between them.
Result<std::optional<Repetition>, BuildError> repeated(const marks::Marked& marked, size_t line_index, const Line& line,
                                                        std::span<const std::string> dotted,
                                                        std::span<const std::string> names);

// ---- Forming and merging shapes ------------------------------------------------------------------

// Appends an element of variant T built in place (a temporary element trips false warnings of
// uninitialised variant storage).
template <class T, class... A>
void add(std::vector<Elem>& elems, A&&... args) {
    elems.emplace_back().elem.template emplace<T>(T{std::forward<A>(args)...});
}

// A group's repeated records, when it has them.
using Repeat = std::optional<std::pair<Range, Body>>;

// The shape candidate of a group: its elements, the spans of fields holding marks, a copy of the
// element ranges per member line, the reach of each field (`reach` for the placed ones and for
// the fields of the repeated record) and the accessors of fields read from part of a token.
Forming forming(const Group& group, std::span<const std::optional<At>> places, const Repeat& repeat, const Reach& reach,
                std::span<const Given> givens);

// The text each kind element's token holds on every member line alike (exact bytes), else none.
std::vector<std::optional<std::string>> literals(std::span<const Line> lines, const Forming& forming);

// The accessors both maps name for each of a's fields, in a's order; none when a field of a finds
// none in b. Fields only b has are dropped.
std::optional<std::map<size_t, std::vector<std::string>>> meet_parts(const std::map<size_t, std::vector<std::string>>& a,
                                                                     const std::map<size_t, std::vector<std::string>>& b);

// Takes forming `removed` out of the list after `absorbing` took it in, and keeps every carried
// field's recorded forming index pointing at the same shape: the removed index becomes the
// absorbing one, those above it move down by one.
void remove_forming(std::vector<Forming>& formings, size_t removed, size_t absorbing);

// Merges formings with equal elements, spans and compatible parts into the first of them, which
// keeps its place and takes the others' lines in list order.
void merge_equal(std::vector<Forming>& formings);

// ---- Carrying fields and joining unmarked lines ----------------------------------------------------

// Per token position of a group, the text all its lines hold there byte for byte, else none.
std::vector<std::optional<std::string>> group_literals(std::span<const Line> lines, const Group& group);

// How many of the line's tokens 0..k (k included) read as `text`, case-blind.
size_t occurrence(const Line& line, size_t k, std::string_view text);

// The places and reach of each field on a group without marks of its own, anchored by the
// literals around the field in the first forming (in list order) that places it.
struct Carried {
    std::vector<std::optional<At>> places;
    std::vector<Reach> reach;
};
Carried carry(std::span<const Line> lines, const Group& group, std::span<const Forming> formings,
              std::span<const std::vector<std::optional<std::string>>> forming_literals, size_t fields);

// A marked group whose forming stands alone gets the fields its own marks lack, where literals
// anchor them; the forming is then made anew in its place.
void carry_into_marked(std::span<const Line> lines, std::span<const Group> groups,
                       std::span<const std::vector<std::optional<At>>> places, std::span<const Repeat> repeats,
                       std::span<const Given> givens, std::vector<Forming>& formings);

// Joins each listed group (no marks, no records) to the forming whose elements lay best over its
// tokens, appending its lines; passes repeat while one joins. Leaves the unjoined in `unplaced`.
void join(std::span<const Line> lines, std::span<const Group> groups, std::vector<size_t>& unplaced,
          std::vector<Forming>& formings);

// ---- The driver of phases 1 and 2 -------------------------------------------------------------------

// What phases 1 and 2 leave for the near merge and the finish.
struct Formed {
    std::vector<std::string> names;  // per field, dotted
    std::vector<Given> givens;       // per field
    std::vector<Line> lines;         // marked lines first, then new example lines
    std::vector<size_t> examples;    // per example, its line
    std::vector<Group> groups;
    std::vector<Forming> formings;
};

// Phases 1 and 2 of the build, up to and including the second equal merge.
Result<Formed, BuildError> form(const Request& request);

}  // namespace vesk::infer::build
