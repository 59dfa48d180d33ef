// `Pattern.rewrite`, `rewrite_n` and `rewrite_first`: the window of an input with its matches
// replaced by a template or by what a callable returns for each, and the splice of edits into a
// text that redaction shares.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/panic.h"
#include "binding.h"
#include "engine/result.h"
#include "input.h"
#include "io/edit.h"
#include "match.h"

namespace vesk_py {

PyObject* p_rewrite(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* p_rewrite_n(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* p_rewrite_first(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// One edit per match, its replacement what `repl` returns when handed the match (a str for a str
// input, bytes for bytes). Called in order with the lock held; none with the error set (the first
// error ends the walk, and nothing of it is kept).
std::optional<std::vector<vesk::files::Edit>> called(const SharedParts& shared, PyObject* repl, const Input& input,
                                                     std::vector<vesk::engine::Match> matches);

// Appends to `out` the text from `at` up to each edit and then its replacement, in order, and
// answers where the last edit ends (`at` when there is none); edits ascending, from `at` on.
template <class Out>
size_t splice_into(Out& out, std::string_view text, std::span<const vesk::files::Edit> edits, size_t at) {
    for (const vesk::files::Edit& e : edits) {
        if (e.start < at || e.start > e.end || e.end > text.size())
            vesk::fatal("an edit starts before the previous one ends or lies outside its text");
        out.append(text.substr(at, e.start - at));
        out.append(e.replacement);
        at = e.end;
    }
    return at;
}

// `text` with each edit's byte range replaced by its replacement; edits ascending.
std::string splice(std::string_view text, std::span<const vesk::files::Edit> edits);

}  // namespace vesk_py
