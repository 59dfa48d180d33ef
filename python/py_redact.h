// `Pattern.redact`: the window of an input with every match masked but for the parts its keep
// fields name.
#pragma once

#include "binding.h"

namespace vesk_py {

PyObject* p_redact(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace vesk_py
