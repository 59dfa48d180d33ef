// The module functions head, tail, lines and read: windows of a text in memory, or of a file read
// no further than the window needs; and the whole text of a file as a scan reads it.
#pragma once

#include "binding.h"
#include "io/window.h"

namespace vesk_py {

// The bytes of the file at `path` as read and its text as a scan reads it (decoded from the UTF
// encoding its mark names, or from recognised BOM-less UTF-16). Reads with the interpreter lock
// released. OSError "{path}: {why}" when it cannot be read, ValueError "{path}: its text is not
// UTF-8: {why}" when the text is not UTF-8; none then.
struct FileText {
    std::string raw;
    std::string text;
};
std::optional<FileText> file_text(const std::string& path);

// The shared body of head, tail and lines: the window `select` names, counted in `unit`, of the
// argument at `input_at` (a str or bytes, answered in its type) or of the file whose path is the
// argument at `path_at` (a str or bytes path).
PyObject* listed(const vesk::window::Select& select, const Args& a, size_t input_at, size_t path_at,
                 std::string_view unit);

PyObject* py_head(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* py_tail(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* py_lines(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* py_read(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace vesk_py
