#include "file_windows.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include "base/utf8.h"
#include "input.h"
#include "io/encoding.h"
#include "io/file_window.h"
#include "io/files.h"
#include "py_files.h"
#include "window_args.h"

namespace vesk_py {

namespace {

using vesk::files::IoError;
using vesk::window::Select;

PyObject* raise_file_error(const std::string& path, const IoError& error) {
    return raise_about(PyExc_OSError, path, ": " + error.display());
}

// head(n, ...) and tail(n, ...): the count, then the three shared arguments.
const Signature k_head_sig{"head", {{"n", true}, {"input"}, {"path", false, true}, {"unit", false, true}}};
const Signature k_tail_sig{"tail", {{"n", true}, {"input"}, {"path", false, true}, {"unit", false, true}}};
const Signature k_lines_sig{"lines", {{"range", true}, {"input"}, {"path", false, true}, {"unit", false, true}}};

PyObject* counted(const Signature& sig, bool from_end, PyObject* const* args, Py_ssize_t nargs,
                  PyObject* kwnames) {
    Args a(sig);
    std::optional<uint64_t> n;
    std::string_view unit;
    if (!a.parse(args, nargs, kwnames)) return nullptr;
    if (a.raw(0) == Py_None) return a.wrong_type(0, "a non-negative int"), nullptr;
    if (!a.opt_u64(0, n) || !a.str_or(3, "line", unit)) return nullptr;
    const Select select = from_end ? Select{vesk::window::Tail{*n}} : Select{vesk::window::Head{*n}};
    return listed(select, a, 1, 2, unit);
}

}  // namespace

namespace {

// The file's bytes as read, with the interpreter lock released; none with OSError set.
std::optional<std::string> file_bytes(const std::string& path) {
    vesk::Result<std::string, IoError> raw = without_gil([&] { return vesk::files::read_path(path); });
    if (raw.is_err()) {
        raise_file_error(path, raw.error());
        return std::nullopt;
    }
    return std::move(*raw);
}

// The text a scan reads of a file's bytes, or none with ValueError set when it is not UTF-8.
std::optional<std::string> decoded_text(const std::string& path, std::string bytes) {
    std::string text = vesk::encoding::decode(std::move(bytes));
    if (std::optional<vesk::utf8::Utf8Error> bad = vesk::utf8::validate(text)) {
        raise_about(PyExc_ValueError, path, ": its text is not UTF-8: " + bad->display());
        return std::nullopt;
    }
    return text;
}

}  // namespace

std::optional<FileText> file_text(const std::string& path) {
    std::optional<std::string> raw = file_bytes(path);
    if (!raw) return std::nullopt;
    std::optional<std::string> text = decoded_text(path, *raw);
    if (!text) return std::nullopt;
    return FileText{std::move(*raw), std::move(*text)};
}

PyObject* listed(const Select& select, const Args& a, size_t input_at, size_t path_at, std::string_view unit_name) {
    std::optional<vesk::records::RecordUnit> unit = unit_of(unit_name);
    if (!unit) return nullptr;
    PyObject* input = a.opt(input_at);
    PyObject* path = a.opt(path_at);
    if ((input != nullptr) == (path != nullptr))
        return raise_error(PyExc_TypeError, "give the input, a str or bytes, or path=, a file's path; one of them");
    const vesk::window::UnitCut cut = unit_cut(std::move(*unit));
    if (input) {
        std::optional<Input> in = Input::of(input);
        if (!in) return nullptr;
        const vesk::window::ByteWindow w = vesk::window::range_of(in->bytes, select, cut);
        return in->slice(w.start, w.end);
    }
    const std::optional<std::string> named = path_arg(a, path_at);
    if (!named) return nullptr;
    const std::string& where = *named;
    vesk::Result<std::string, IoError> window = without_gil([&]() -> vesk::Result<std::string, IoError> {
        vesk::Result<vesk::files::OpenFile, IoError> file = vesk::files::OpenFile::open(where);
        if (file.is_err()) return vesk::err(file.error());
        return vesk::window::read_window(file->file(), select, cut);
    });
    if (window.is_err()) return raise_file_error(where, window.error());
    if (std::optional<vesk::utf8::Utf8Error> bad = vesk::utf8::validate(*window))
        return raise_about(PyExc_ValueError, where, ": what was read is not UTF-8: " + bad->display());
    return PyUnicode_DecodeUTF8(window->data(), static_cast<Py_ssize_t>(window->size()), nullptr);
}

PyObject* py_head(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return counted(k_head_sig, false, args, nargs, kwnames);
}

PyObject* py_tail(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return counted(k_tail_sig, true, args, nargs, kwnames);
}

PyObject* py_lines(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args a(k_lines_sig);
    std::string_view range, unit;
    if (!a.parse(args, nargs, kwnames) || !a.str(0, range) || !a.str_or(3, "line", unit)) return nullptr;
    vesk::Result<Select, std::string> select = Select::parse_range(range);
    if (select.is_err()) return raise_error(PyExc_ValueError, "lines " + select.error());
    return listed(*select, a, 1, 2, unit);
}

namespace {

// `read` gives the text a whole-input call reads, and those count offsets in 32 bits: a file of
// 4 GiB or more (or whose text grows to that size once decoded) is refused, naming the calls that
// read it. True when `bytes` fits; otherwise false with ValueError set.
bool readable_whole(const std::string& path, std::string_view what, uint64_t bytes) {
    if (bytes < WHOLE_INPUT_LIMIT) return true;
    raise_about(PyExc_ValueError, path,
                fmt::format(": {} is {} bytes; read gives the text of a whole-input call, which takes under 4 GiB "
                            "({} bytes): head, tail and lines with path= read any size, and a StreamScanner "
                            "takes it in chunks",
                            what, bytes, WHOLE_INPUT_LIMIT));
    return false;
}

}  // namespace

PyObject* py_read(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"read", {{"path", true}}};
    Args a(sig);
    if (!a.parse(args, nargs, kwnames)) return nullptr;
    const std::optional<std::string> path = path_arg(a, 0);
    if (!path) return nullptr;
    // The raw bytes are not kept: the text is decoded from them in place, or is them. The
    // interpreter checks the UTF-8 as it makes the str; only a refusal is read again for the
    // reason.
    const std::string& where = *path;
    // Refused before it is read, as rewrite_file refuses it.
    struct stat st;
    if (::stat(where.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        !readable_whole(where, "the file", static_cast<uint64_t>(st.st_size)))
        return nullptr;
    std::optional<std::string> raw = file_bytes(where);
    if (!raw) return nullptr;
    const std::string text = vesk::encoding::decode(std::move(*raw));
    if (!readable_whole(where, "its text", text.size())) return nullptr;
    PyObject* out = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
    if (out || !PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) return out;
    PyErr_Clear();
    std::optional<vesk::utf8::Utf8Error> bad = vesk::utf8::validate(text);
    if (!bad) vesk::fatal("text the interpreter refuses as UTF-8 is not valid UTF-8");
    return raise_about(PyExc_ValueError, where, ": its text is not UTF-8: " + bad->display());
}

}  // namespace vesk_py
