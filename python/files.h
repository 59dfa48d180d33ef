// The module function files: which files a scan of some paths reads.
#pragma once

#include "binding.h"

namespace vesk_py {

PyObject* py_files(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

extern const char* const k_files_doc;

}  // namespace vesk_py
