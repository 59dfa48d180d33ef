// `vesk.Built`: a pattern `infer` built for named fields with the report on it, and the two
// conversions it shares with `Pattern.fields` and `Pattern.records`: fields as dicts, and one
// row's or record's values as a dict keyed by field keys with children nested under parents.
#pragma once

#include <optional>
#include <span>

#include "binding.h"
#include "infer/build_results.h"

namespace vesk_py {

PyTypeObject* built_type();

// A new Built holding the build; nullptr with the error set.
PyObject* make_built(vesk::infer::build::Built built);

// One dict per field: name, accessor, type, starts_record, list, repeats, parent (by name),
// template. Nullptr with the error set.
PyObject* field_dicts(std::span<const vesk::infer::build::Field> fields);

// The values of one row or record (one per field) as a dict of the top-level fields' keys; a field
// with children and a value becomes a dict of "text" and its children's entries. Nullptr with the
// error set.
PyObject* values_dict(std::span<const vesk::infer::build::Field> fields,
                      std::span<const std::optional<vesk::infer::build::Value>> values);

// One record as a dict: "lines", then "values" as `values_dict` gives them. Nullptr with the error set.
PyObject* record_dict(const vesk::infer::build::Record& r, std::span<const vesk::infer::build::Field> fields);

}  // namespace vesk_py
