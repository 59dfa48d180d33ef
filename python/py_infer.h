// The module function `infer`: a pattern inferred from example texts.
#pragma once

#include "binding.h"

namespace vesk_py {

PyObject* py_infer(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// The method-table docstring of `infer`, text signature first.
extern const char* const k_infer_doc;

}  // namespace vesk_py
