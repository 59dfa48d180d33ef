// The module functions texture, records and templates: the text-structure analyses of a text,
// in Python's terms.
#pragma once

#include "binding.h"

namespace vesk_py {

PyObject* py_texture(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* py_records(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* py_templates(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

extern const char* const k_texture_doc;
extern const char* const k_records_doc;
extern const char* const k_templates_doc;

}  // namespace vesk_py
