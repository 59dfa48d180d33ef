// `vesk.Pattern`: a pattern compiled once and asked about many inputs, and the module function
// `parse`, which builds one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binding.h"
#include "match.h"
#include "output/rewrite.h"
#include "io/files.h"
#include "shapes/custom.h"

namespace vesk_py {

PyTypeObject* pattern_type();

// A replacement template read against the pattern's register names (${N} numbered in the order
// the pattern binds them); none with ValueError "template error at byte {}: {}" set.
std::optional<vesk::rewrite::Template> template_of(PyObject* pattern, std::string_view text);

// What every call with the pattern `self` shares: its compilation, register names and kinds.
const SharedParts& shared_of(PyObject* self);

// Whether the object is a Pattern (or a subclass); false without an error.
bool is_pattern(PyObject* object);
const std::string& source_of(PyObject* self);

// One lib= file as a Pattern read it: its path as given and its decoded text.
struct LibFile {
    std::string path;
    std::string text;
    bool operator==(const LibFile&) const = default;
};
const std::vector<LibFile>& libs_of(PyObject* self);

// A pattern file (a lib= file, or one PatternSet.from_file reads) that cannot be read raises
// ValueError "cannot read the pattern file: {path}: {reason}"; the path says which of several
// files failed. Returns null for the caller to pass on.
PyObject* raise_unreadable_pattern_file(const std::string& path, const vesk::files::IoError& error);

// Declares a pattern file's text into `set` as a lib= file at `path` is declared: relative file
// names join its folder, its tests and rules record the path; with `members`, its lets and bare
// pattern lines are listed as a pattern set's members. False with ValueError "{path}: {message}"
// set when a line fails.
bool declare_text(vesk::custom::ShapeSet& set, const std::string& path, std::string_view text,
                  std::vector<vesk::custom::Member>* members = nullptr);

// The shape set of the lib= argument (parameter i): none given (or None, or an empty list) is the
// empty set; one path or a sequence of them declare into one set in order, ids running on across
// files, each file read appended to `libs`. None with the error set.
std::optional<vesk::custom::ShapeSet> shapes_of(const Args& a, size_t i, std::vector<LibFile>& libs);

// parse(source, lib=None): exactly what Pattern(source, lib) gives.
PyObject* py_parse(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace vesk_py
