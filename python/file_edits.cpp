#include "file_edits.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "file_windows.h"
#include "py_files.h"
#include "base/utf8.h"
#include "gpu/backend.h"
#include "input.h"
#include "io/file_edit.h"
#include "output/rewrite.h"
#include "pattern.h"
#include "py_rewrite.h"
#include "scan/compiled.h"

namespace vesk_py {

const char* const k_diff_doc =
    "diff($self, repl, path, *, context=3)\n--\n\n"
    "The unified diff a rewrite of the file at `path` by `repl` would make,\n"
    "as `vesk rewrite --dry-run` prints it, with `context` lines around each\n"
    "change; empty where nothing matches. `repl` is a template, or a\n"
    "callable taking a `Match` and returning a str. A binary file raises\n"
    "`ValueError`.";

const char* const k_rewrite_file_doc =
    "rewrite_file($self, repl, path)\n--\n\n"
    "Rewrite the file at `path` in place by `repl`, as `vesk rewrite\n"
    "--in-place` writes one: each replacement in the encoding the file is\n"
    "read in, behind its own byte order mark, every byte outside a match\n"
    "as it was. Returns how many replacements were made; a file with none\n"
    "is not written. A binary file raises `ValueError`.";

namespace {

using vesk::files::Edit;

// A NUL byte marks a file as binary unless a UTF-16 or UTF-32 mark says the zeros are text.
bool is_binary(std::string_view raw) {
    if (raw.empty()) return false;
    const auto starts = [&](std::string_view mark) { return raw.substr(0, mark.size()) == mark; };
    if (starts("\xFF\xFE") || starts("\xFE\xFF") || starts(std::string_view("\0\0\xFE\xFF", 4))) return false;
    return std::memchr(raw.data(), 0, raw.size()) != nullptr;
}

// The file as read and its text, or none with the error set: unreadable, not UTF-8, or binary.
std::optional<FileText> rewritable(const std::string& path) {
    // The edits' offsets are 32-bit: a file of 4 GiB or more is refused before it is read, and
    // one whose decoded text grows past the limit once read; neither is written.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !fits_whole_input(static_cast<uint64_t>(st.st_size)))
        return std::nullopt;
    std::optional<FileText> file = file_text(path);
    if (!file) return std::nullopt;
    if (!fits_whole_input(file->text.size())) return std::nullopt;
    if (is_binary(file->raw)) {
        raise_about(PyExc_ValueError, path, " holds a NUL byte and is binary");
        return std::nullopt;
    }
    return file;
}

// One edit per match of `text`, by a template or a callable; none with the error set.
std::optional<std::vector<Edit>> file_edits(PyObject* self, PyObject* repl, const std::string& text) {
    const SharedParts& shared = shared_of(self);
    const vesk::compiled::CompiledPattern& p = *shared->compiled;
    if (PyUnicode_Check(repl)) {
        std::optional<std::string_view> source = utf8_of(repl);
        if (!source) return std::nullopt;
        std::optional<vesk::rewrite::Template> t = template_of(self, *source);
        if (!t) return std::nullopt;
        return without_gil([&] { return vesk::rewrite::edits(p, *t, text); });
    }
    if (!PyCallable_Check(repl)) {
        raise_error(PyExc_TypeError, "the replacement is a template str or a callable taking a Match");
        return std::nullopt;
    }
    // The callable is handed matches of a str, as it would be for the text in memory.
    Ref str(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
    if (!str) return std::nullopt;
    std::optional<Input> input = Input::of(str.get());
    if (!input) return std::nullopt;
    std::vector<vesk::engine::Match> matches = without_gil([&] { return vesk::gpu::all(p, input->bytes); });
    return called(shared, repl, *input, std::move(matches));
}

}  // namespace

PyObject* p_diff(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"diff", {{"repl", true}, {"path", true}, {"context", false, true}}};
    Args a(sig);
    std::optional<uint64_t> context = 3;
    if (!a.parse(args, nargs, kwnames)) return nullptr;
    const std::optional<std::string> path = path_arg(a, 1);
    if (!path) return nullptr;
    if (a.raw(2) && (a.raw(2) == Py_None || !a.opt_u64(2, context))) {
        if (a.raw(2) == Py_None) a.wrong_type(2, "a non-negative int");
        return nullptr;
    }
    const std::string& where = *path;
    std::optional<FileText> file = rewritable(where);
    if (!file) return nullptr;
    std::optional<std::vector<Edit>> edits = file_edits(self, a.raw(0), file->text);
    if (!edits) return nullptr;
    // A UTF-8 file's byte-order mark is read as no text, but patch compares the file's first line
    // with its mark: the diff shows the line as the file holds it.
    std::string_view text = file->text;
    std::string marked;
    if (std::string_view(file->raw).starts_with("\xEF\xBB\xBF")) {
        marked = "\xEF\xBB\xBF" + file->text;
        text = marked;
        for (Edit& e : *edits) e.start += 3, e.end += 3;
    }
    const std::string out = vesk::files::unified_diff(where, text, *edits, static_cast<size_t>(*context));
    if (out.empty() || vesk::utf8::is_valid(where)) return str_from(out);
    // A name with undecodable bytes heads the diff as the caller spelled it, so the header names
    // the file again; the body is the file's text.
    Ref name(fs_name(where));
    if (!name) return nullptr;
    Ref header(PyUnicode_FromFormat("--- %U\n+++ %U\n", name.get(), name.get()));
    Ref body(str_from(std::string_view(out).substr(2 * where.size() + 10)));
    if (!header || !body) return nullptr;
    return PyUnicode_Concat(header.get(), body.get());
}

PyObject* p_rewrite_file(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"rewrite_file", {{"repl", true}, {"path", true}}};
    Args a(sig);
    if (!a.parse(args, nargs, kwnames)) return nullptr;
    const std::optional<std::string> path = path_arg(a, 1);
    if (!path) return nullptr;
    const std::string& where = *path;
    std::optional<FileText> file = rewritable(where);
    if (!file) return nullptr;
    std::optional<std::vector<Edit>> edits = file_edits(self, a.raw(0), file->text);
    if (!edits) return nullptr;
    if (edits->empty()) return PyLong_FromSize_t(0);
    vesk::Result<vesk::Unit, std::string> written = without_gil([&] {
        return vesk::files::replace_file(where, vesk::files::encoded_edits(file->raw, *edits));
    });
    if (written.is_err()) return raise_about(PyExc_OSError, where, ": cannot write it: " + written.error());
    return PyLong_FromSize_t(edits->size());
}

}  // namespace vesk_py
