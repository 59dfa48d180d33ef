// Reading named fields out of the matches of a pattern: the field list of a pattern (the fields a
// `fields` line declares for a let, or one per register), one field's value in one match, the
// records one match holds, and the merging of a match into the record it continues. The `fields`
// getter and the `records` method of `Pattern` and a build's read-back all read through here.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/result.h"
#include "infer/build_results.h"
#include "lang/ast.h"
#include "shapes/custom.h"
#include "shapes/marks.h"

namespace vesk::infer::build {

// One optional value per field, in the order of the field list.
using Values = std::vector<std::optional<Value>>;

// The fields a pattern reads. A source written `\{NAME}` under a set holding both a `fields` line
// and a let for NAME reads the line's fields over the let's tree; any other pattern reads one
// field per register, in tree order, each written by its plain name.
std::vector<Field> fields_for(std::string_view source, const ast::Pattern& tree, const custom::ShapeSet& shapes);

// The fields of a `fields` line over the tree of the let it names: parents from dotted names,
// list and repeating flags from where the tree binds each name, a template for each.
std::vector<Field> fields_from_marks(std::span<const marks::FieldMark> field_marks, const ast::Pattern& tree);

// The reference writing a field in a report template: ${name}, ${name[*]} for a list-like field,
// ${name:accessor} with an accessor. A name that is also a report field word (`line`, `path`...)
// and one of the pattern's registers is referenced by its register number instead, so the
// template reads the register rather than the report's own field.
std::string template_for(std::string_view name, std::span<const std::string> capture_names, bool list_like,
                         const std::optional<std::string>& accessor);

// The records one match holds, each one optional value per field. Without a field that both begins
// records and repeats inside the match, the match is one record; otherwise each binding of that
// field begins one, with whatever stands before the first kept as a leading record when it reads
// anything. The error is "field {}: {}" with the field's name.
Result<std::vector<Values>, std::string> record_parts(std::span<const Field> fields, const engine::Match& match,
                                                      std::string_view input);

// Merges a match's values into the open record: a missing value is filled; the text of a field
// that encloses a record-beginning field grows by a line; anything else keeps its first value.
void join_record(std::span<const Field> fields, Values& open, const Values& values);

// The records the matches of a scan of `input` form, in order: every row of every match (from
// `record_parts`) carries the zero-based line its match starts on. With no field beginning a
// record each row is a record; otherwise a row holding a record-beginning field opens one, a row
// holding none joins the open record, and rows before the first opening row are dropped. The first
// field error ends the walk.
Result<std::vector<Record>, std::string> records_of(std::span<const Field> fields,
                                                    std::span<const engine::Match> matches, std::string_view input);

}  // namespace vesk::infer::build
