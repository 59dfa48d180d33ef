// `Pattern.diff` and `Pattern.rewrite_file`: a replacement applied to a file rather than to a text
// in memory, as the unified diff it would make or as the file rewritten in its own encoding.
#pragma once

#include "binding.h"

namespace vesk_py {

PyObject* p_diff(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* p_rewrite_file(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

extern const char* const k_diff_doc;
extern const char* const k_rewrite_file_doc;

}  // namespace vesk_py
