// `Pattern.rewrite`, `rewrite_n` and `rewrite_first`: the window of an input with its matches
// replaced by a template or by what a callable returns for each, and the splice of edits into a
// text that redaction shares.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "binding.h"
#include "io/edit.h"

namespace vesk_py {

PyObject* p_rewrite(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* p_rewrite_n(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* p_rewrite_first(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// `text` with each edit's byte range replaced by its replacement; edits ascending.
std::string splice(std::string_view text, std::span<const vesk::files::Edit> edits);

}  // namespace vesk_py
