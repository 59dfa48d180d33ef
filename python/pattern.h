// `vesk.Pattern`: a pattern compiled once and asked about many inputs, and the module function
// `parse`, which builds one.
#pragma once

#include "binding.h"

namespace vesk_py {

PyTypeObject* pattern_type();

// parse(source, lib=None): exactly what Pattern(source, lib) gives.
PyObject* py_parse(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace vesk_py
