// `vesk.Pattern`: a pattern compiled once and asked about many inputs, and the module function
// `parse`, which builds one.
#pragma once

#include <optional>
#include <string_view>

#include "binding.h"
#include "match.h"
#include "output/rewrite.h"

namespace vesk_py {

PyTypeObject* pattern_type();

// A replacement template read against the pattern's register names (${N} numbered in the order
// the pattern binds them); none with ValueError "template error at byte {}: {}" set.
std::optional<vesk::rewrite::Template> template_of(PyObject* pattern, std::string_view text);

// What every call with the pattern `self` shares: its compilation, register names and kinds.
const SharedParts& shared_of(PyObject* self);

// parse(source, lib=None): exactly what Pattern(source, lib) gives.
PyObject* py_parse(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace vesk_py
