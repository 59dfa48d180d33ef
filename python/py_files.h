// The module function files: which files a scan of some paths reads.
#pragma once

#include <optional>
#include <string>

#include "binding.h"

namespace vesk_py {

// A str path's file-system bytes, encoded as Python's os functions encode one (undecodable bytes
// kept as surrogates come back as those bytes); none with the error set.
std::optional<std::string> fs_bytes(PyObject* str);

// File-system bytes as the str os.fsdecode gives, so the name opens the same file again.
PyObject* fs_name(const std::string& path);

// Argument `i`, a file's path as os functions take one: a str (undecodable bytes kept as
// surrogates are written back as those bytes) or bytes as they stand. Its file-system bytes, or
// none with the error set.
std::optional<std::string> path_arg(const Args& a, size_t i);

// Raises `type` with a message that begins with the path as the caller spelled it (os.fsdecode of
// its bytes) and goes on with `rest`; returns nullptr. The second form puts `before` ahead of it.
PyObject* raise_about(PyObject* type, const std::string& path, std::string_view rest);
PyObject* raise_about(PyObject* type, std::string_view before, const std::string& path, std::string_view rest);

PyObject* py_files(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

extern const char* const k_files_doc;

}  // namespace vesk_py
