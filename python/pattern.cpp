#include "pattern.h"

#include <fmt/format.h>

#include <filesystem>

#include "base/stdmsg.h"
#include "built.h"
#include "file_edits.h"
#include "infer/build_read.h"
#include "base/utf8.h"
#include "io/encoding.h"
#include "io/files.h"
#include "input.h"
#include "gpu/backend.h"
#include "lang/parser.h"
#include "output/shape_file_checks.h"
#include "scan/compiled.h"
#include "shapes/custom.h"
#include "match.h"
#include "output/rewrite.h"
#include "py_files.h"
#include "py_redact.h"
#include "py_rewrite.h"
#include "window_args.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

namespace vesk_py {

namespace {

using vesk::engine::Match;

struct PatternValue {
    std::string source;
    // Built once here and shared, read-only, by every call (lock released) and every match.
    SharedParts shared;
    // The lib= files as they were read, in order: a pattern set declares them again to serve
    // this pattern beside members read under other files.
    std::vector<LibFile> libs;
    const vesk::compiled::CompiledPattern& compiled() const { return *shared->compiled; }
};

// The pattern's one compilation and what every match of it shares.
SharedParts shared_for(vesk::ast::Pattern tree, vesk::custom::ShapeSet declared) {
    auto compiled = vesk::compiled::compile(std::move(tree), std::move(declared));
    return std::make_shared<const CallShared>(CallShared{compiled->capture_names, compiled->capture_kinds, compiled});
}

PatternValue& self_of(PyObject* self) { return unbox<PatternValue>(self); }

PyTypeObject* g_pattern = nullptr;

}  // namespace

PyObject* raise_unreadable_pattern_file(const std::string& path, const vesk::files::IoError& error) {
    return raise_about(PyExc_ValueError, "cannot read the pattern file: ", path, ": " + error.display());
}

namespace {

// A list or tuple of str paths into `paths`, as file-system bytes (a name that is not UTF-8 comes
// from os functions as a str with surrogates); false when `o` is no such sequence (with an error
// set only when a str cannot be encoded), so the caller reports the type.
bool paths_in(PyObject* o, std::vector<std::string>& paths) {
    if (!PyList_Check(o) && !PyTuple_Check(o)) return false;
    Ref items(PySequence_Fast(o, "lib="));
    if (!items) return false;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
    for (Py_ssize_t k = 0; k < n; ++k)
        if (!PyUnicode_Check(PySequence_Fast_GET_ITEM(items.get(), k))) return false;
    for (Py_ssize_t k = 0; k < n; ++k) {
        std::optional<std::string> path = fs_bytes(PySequence_Fast_GET_ITEM(items.get(), k));
        if (!path) return false;
        paths.push_back(std::move(*path));
    }
    return true;
}

// One lib= file declared into `set`: read whole (lock released), decoded by its mark and made valid
// UTF-8, read line by line with the file's folder as the base of the file names its patterns give.
// False with ValueError set when it cannot be read or a line fails.
bool declare_file(vesk::custom::ShapeSet& set, const std::string& path, std::vector<LibFile>& libs) {
    vesk::Result<std::string, vesk::files::IoError> bytes = without_gil([&] { return vesk::files::read_path(path); });
    if (bytes.is_err()) {
        raise_unreadable_pattern_file(path, bytes.error());
        return false;
    }
    std::string text = vesk::encoding::decode(std::move(*bytes));
    if (!vesk::utf8::is_valid(text)) text = vesk::utf8::decode_lossy(text);
    if (!declare_text(set, path, text)) return false;
    libs.push_back(LibFile{path, std::move(text)});
    return true;
}

}  // namespace

bool declare_text(vesk::custom::ShapeSet& set, const std::string& path, std::string_view text,
                  std::vector<vesk::custom::Member>* members) {
    const std::filesystem::path file(path);
    std::optional<std::filesystem::path> base;
    if (file.has_relative_path()) base = file.parent_path();  // empty for a bare name; none for "/"
    const size_t tests_before = set.tests.size(), rules_before = set.rules.size();
    std::optional<std::filesystem::path> outer = std::exchange(set.base_dir, std::move(base));
    vesk::Result<vesk::Unit, vesk::custom::ShapeError> read =
        set.declare_lines(text, members, vesk::rewrite::shape_file_checks());
    set.base_dir = std::move(outer);
    for (size_t i = tests_before; i < set.tests.size(); ++i) set.tests[i].source_file = path;
    for (size_t i = rules_before; i < set.rules.size(); ++i) set.rules[i].source_file = path;
    if (read.is_err()) {
        raise_about(PyExc_ValueError, path, ": " + read.error().message);
        return false;
    }
    return true;
}

std::optional<vesk::custom::ShapeSet> shapes_of(const Args& a, size_t i, std::vector<LibFile>& libs) {
    vesk::custom::ShapeSet set;
    PyObject* lib = a.opt(i);
    if (!lib) return set;
    std::vector<std::string> paths;
    if (PyUnicode_Check(lib)) {
        std::optional<std::string> path = fs_bytes(lib);
        if (!path) return std::nullopt;
        paths.push_back(std::move(*path));
    } else if (!paths_in(lib, paths)) {
        if (PyErr_Occurred()) return std::nullopt;
        paths.clear();
        if (!a.str_list(i, paths)) {
            raise_error(PyExc_TypeError, "lib= takes a pattern file's path, or a list of them: " + take_error_text());
            return std::nullopt;
        }
    }
    for (const std::string& path : paths)
        if (!declare_file(set, path, libs)) return std::nullopt;
    return set;
}

namespace {

// Builds a pattern from the arguments of Pattern(...) or parse(...); nullptr with the error set.
PyObject* build(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, const char* function) {
    static const Signature pattern_sig{"Pattern", {{"source", true}, {"lib"}}};
    static const Signature parse_sig{"parse", {{"source", true}, {"lib"}}};
    Args a(function[0] == 'P' ? pattern_sig : parse_sig);
    std::string_view source;
    if (!a.parse(args, nargs, kwnames) || !a.str(0, source)) return nullptr;
    std::vector<LibFile> libs;
    std::optional<vesk::custom::ShapeSet> shapes = shapes_of(a, 1, libs);
    if (!shapes) return nullptr;
    // Names the files declare resolve before the library's; without any, the plain parse. A
    // pattern may name files (a second input, value sets): they are read with the lock released.
    const bool declares = !shapes->shapes.empty() || !shapes->kinds.empty() || !shapes->lets.empty();
    auto parsed = without_gil(
        [&] { return declares ? vesk::parser::parse_full(source, *shapes) : vesk::parser::parse(source); });
    if (parsed.is_err())
        return raise_error(PyExc_ValueError,
                           fmt::format("pattern error at byte {}: {}", parsed.error().pos, parsed.error().msg));
    PyTypeObject* type = pattern_type();
    if (!type) return nullptr;
    return box(type, PatternValue{std::string(source), shared_for(std::move(*parsed), std::move(*shapes)),
                                  std::move(libs)});
}

PyObject* p_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    return as_fastcall(args, kwargs, [](PyObject* const* flat, Py_ssize_t nargs, PyObject* kwnames) {
        return build(flat, nargs, kwnames, "Pattern");
    });
}

// ---- Scanning ----------------------------------------------------------------------------------

// The arguments every scanning method takes, read and checked in order: every argument first,
// then the input's view, then the window.
struct ScanCall {
    Input input;
    vesk::window::ByteWindow window;
    std::string_view bytes() const { return input.bytes.substr(window.start, window.end - window.start); }
};

std::optional<ScanCall> scan_call(const char* function, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames, const Signature& sig) {
    (void)function;
    // The common call, the input alone: no keyword to parse and the window is the whole input.
    if (nargs == 1 && (kwnames == nullptr || PyTuple_GET_SIZE(kwnames) == 0)) {
        auto input = Input::of(args[0]);
        if (!input) return std::nullopt;
        return ScanCall{*input, vesk::window::ByteWindow{0, input->bytes.size()}};
    }
    Args a(sig);
    WindowArgs w;
    if (!a.parse(args, nargs, kwnames) || !w.read(a, 1)) return std::nullopt;
    auto input = Input::of(a.raw(0));
    if (!input) return std::nullopt;
    auto window = window_range(input->bytes, w);
    if (!window) return std::nullopt;
    return ScanCall{*input, *window};
}

#define SCAN_SIGNATURE(NAME)                                                                               \
    static const Signature sig {                                                                         \
        NAME, { {"input", true}, {"head", false, true}, {"tail", false, true}, {"lines", false, true},   \
                {"unit", false, true} }                                                                  \
    }

// Every match of the window, each handed to `take` with what makes it a Match (so a scan with
// many matches holds no second array of them); false with the error set. A long window's matches
// come a slab at a time, each slab's handed over with the lock taken back while the next is still
// to be found: the C++ matches of one slab are held at a time, not the whole window's.
template <class Take>
bool each_scan_match(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, const Signature& sig,
                     Take&& take) {
    const PatternValue& p = self_of(self);
    auto call = scan_call(sig.function, args, nargs, kwnames, sig);
    if (!call) return false;
    MatchCall matches(call->input);
    // Matches found over a window lie at window offsets; results are reported at the input's own.
    const size_t by = call->window.start;
    size_t i = 0;
    bool ok = true;
    without_gil([&] {
        vesk::gpu::all_in_parts(p.compiled(), call->bytes(), [&](vesk::compiled::AllMatches part) {
            return with_gil_taken_back([&] {
                ok = std::move(part).each(
                    [&](Match&& m) { return take(i++, matches, by > 0 ? std::move(m).shifted(by) : std::move(m)); });
                return ok;
            });
        });
    });
    return ok;
}

// The same, each handed over as a Match value.
template <class Take>
bool each_scan_value(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, const Signature& sig,
                     Take&& take) {
    const SharedParts& shared = self_of(self).shared;
    return each_scan_match(self, args, nargs, kwnames, sig, [&](size_t i, MatchCall& call, Match&& m) {
        auto v = MatchValue::of(call, std::move(m), shared);
        return v && take(i, std::move(*v));
    });
}

// Every match of the window as Match values; none with the error set.
std::optional<std::vector<MatchValue>> scan_values(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                                   PyObject* kwnames, const Signature& sig) {
    std::vector<MatchValue> out;
    const bool ok = each_scan_value(self, args, nargs, kwnames, sig, [&](size_t, MatchValue&& v) {
        out.push_back(std::move(v));
        return true;
    });
    if (!ok) return std::nullopt;
    return out;
}

PyObject* p_scan(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    SCAN_SIGNATURE("scan");
    // Each Match object is made in place, straight onto the list.
    const SharedParts& shared = self_of(self).shared;
    Ref list(PyList_New(0));
    if (!list) return nullptr;
    const bool ok = each_scan_match(self, args, nargs, kwnames, sig, [&](size_t i, MatchCall& call, Match&& found) {
        if (interrupted_at(i)) return false;
        Ref m(make_match_of(call, std::move(found), shared));
        return m && PyList_Append(list.get(), m.get()) == 0;
    });
    if (!ok) return nullptr;
    return list.release();
}

// The first piece a lazy iterator scans: VESK_ITER_FIRST_PIECE (a byte count) when set, which
// lets a test cross many piece edges over a small input.
size_t first_piece() {
    const char* v = std::getenv("VESK_ITER_FIRST_PIECE");
    if (!v || !*v) return vesk::compiled::MatchBatches::FIRST_PIECE;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(v, &end, 10);
    return *end == '\0' && n > 0 ? static_cast<size_t>(n) : vesk::compiled::MatchBatches::FIRST_PIECE;
}

// The matches of `scan` as an iterator: drawn a settled piece of the input at a time when the
// pattern's matches settle from a piece (taking the first few costs a few pieces, not the whole
// input), else all made before the iterator is returned.
PyObject* iter_of(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, const Signature& sig) {
    const PatternValue& p = self_of(self);
    if (!vesk::compiled::MatchBatches::settles(p.compiled())) {
        auto values = scan_values(self, args, nargs, kwnames, sig);
        if (!values) return nullptr;
        return make_matches(std::move(*values));
    }
    auto call = scan_call(sig.function, args, nargs, kwnames, sig);
    if (!call) return nullptr;
    PendingMatches pending;
    pending.input = Ref::borrow(call->input.object);
    pending.shared = p.shared;
    pending.by = call->window.start;
    pending.call = std::make_unique<MatchCall>(call->input);
    pending.batches = std::make_unique<vesk::compiled::MatchBatches>(
        p.compiled(), call->bytes(),
        [](const vesk::compiled::CompiledPattern& c, std::string_view piece) { return vesk::gpu::all_held(c, piece); },
        first_piece());
    return make_pending_matches(std::move(pending));
}

PyObject* p_find_iter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    SCAN_SIGNATURE("find_iter");
    return iter_of(self, args, nargs, kwnames, sig);
}

PyObject* p_captures_iter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    SCAN_SIGNATURE("captures_iter");
    return iter_of(self, args, nargs, kwnames, sig);
}

// Whether a one-match call keeps the interpreter lock: a short input under the single pass, with
// no declared shapes (whose pattern kinds may fuse through the set engine).
bool keeps_gil(const PatternValue& p, std::string_view bytes) {
    const vesk::compiled::CompiledPattern& c = p.compiled();
    return bytes.size() < KEEP_GIL_BELOW && c.program.has_value() && !c.lexes_under_declared;
}

PyObject* first_of(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, const Signature& sig) {
    const PatternValue& p = self_of(self);
    auto call = scan_call(sig.function, args, nargs, kwnames, sig);
    if (!call) return nullptr;
    const vesk::compiled::CompiledPattern& compiled = p.compiled();
    const vesk::typed::ClockReading clock = vesk::compiled::clock_for(compiled);
    // A match near the start is settled by a lex of a few KiB at most, which costs less than
    // letting the lock go and taking it back; only a longer search lets it go.
    std::optional<std::optional<Match>> near;
    if (!keeps_gil(p, call->bytes())) near = vesk::compiled::first_near_start(compiled, clock, call->bytes());
    std::optional<Match> found = near ? std::move(*near) : without_gil_unless(keeps_gil(p, call->bytes()), [&] {
        return vesk::compiled::first_past_start(compiled, clock, call->bytes());
    });
    if (found && call->window.start > 0) found = std::move(*found).shifted(call->window.start);
    if (!found) Py_RETURN_NONE;
    const SharedParts& shared = p.shared;
    MatchCall matches(call->input);
    auto v = MatchValue::of(matches, std::move(*found), shared);
    if (!v) return nullptr;
    return make_match(std::move(*v));
}

PyObject* p_find(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    SCAN_SIGNATURE("find");
    return first_of(self, args, nargs, kwnames, sig);
}

PyObject* p_captures(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    SCAN_SIGNATURE("captures");
    return first_of(self, args, nargs, kwnames, sig);
}

PyObject* p_is_match(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    SCAN_SIGNATURE("is_match");
    const PatternValue& p = self_of(self);
    auto call = scan_call(sig.function, args, nargs, kwnames, sig);
    if (!call) return nullptr;
    const vesk::compiled::CompiledPattern& compiled = p.compiled();
    const vesk::typed::ClockReading clock = vesk::compiled::clock_for(compiled);
    // As for find: the lock is let go only past the near-start lex.
    std::optional<bool> near;
    if (!keeps_gil(p, call->bytes())) near = vesk::compiled::any_near_start(compiled, clock, call->bytes());
    const bool found = near ? *near : without_gil_unless(keeps_gil(p, call->bytes()), [&] {
        return vesk::compiled::any_past_start(compiled, clock, call->bytes());
    });
    return PyBool_FromLong(found);
}

// ---- Splitting ---------------------------------------------------------------------------------

// The pieces of `input` between its matches, at most `limit` of them (none: every piece), each a
// slice of the input in its own type.
PyObject* split_upto(const PatternValue& p, PyObject* input_object, std::optional<uint64_t> limit) {
    auto input = Input::of(input_object);
    if (!input) return nullptr;
    if (!limit) {
        // Every piece: made straight from the separators, each piece the bytes between two.
        const std::vector<vesk::engine::Span> seps =
            without_gil([&] { return vesk::compiled::separators(p.compiled(), input->bytes); });
        Ref list(PyList_New(static_cast<Py_ssize_t>(seps.size() + 1)));
        if (!list) return nullptr;
        size_t from = 0;
        for (size_t i = 0; i <= seps.size(); ++i) {
            if (interrupted_at(i)) return nullptr;
            const size_t to = i < seps.size() ? size_t{seps[i].start} : input->bytes.size();
            PyObject* piece = input->slice(from, to);
            if (!piece) return nullptr;
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), piece);
            if (i < seps.size()) from = seps[i].end;
        }
        return list.release();
    }
    const std::vector<vesk::cursor::Piece> pieces =
        without_gil([&] { return vesk::compiled::split(p.compiled(), input->bytes, limit); });
    return list_of(pieces, [&](const vesk::cursor::Piece& piece) { return input->slice(piece.start, piece.end); });
}

PyObject* p_split(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"split", {{"input", true}}};
    Args a(sig);
    if (!a.parse(args, nargs, kwnames)) return nullptr;
    return split_upto(self_of(self), a.raw(0), std::nullopt);
}

PyObject* p_splitn(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"splitn", {{"input", true}, {"limit", true}}};
    Args a(sig);
    std::optional<uint64_t> limit;
    if (!a.parse(args, nargs, kwnames) || !a.opt_u64(1, limit)) return nullptr;
    if (!limit) {
        a.wrong_type(1, "a non-negative int");
        return nullptr;
    }
    return split_upto(self_of(self), a.raw(0), limit);
}

PyObject* p_capture_names(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"capture_names", {}};
    Args a(sig);
    if (!a.parse(args, nargs, kwnames)) return nullptr;
    return str_list(*self_of(self).shared->names);
}

// ---- Counting by a key -------------------------------------------------------------------------

using Row = std::pair<std::string, uint64_t>;

// Every match's key rendered over the window and counted, sorted by `by_count` (count descending,
// then key) or by key alone; keys compare byte-wise, a text before every longer one it begins.
std::vector<Row> count_keys(const vesk::compiled::CompiledPattern& p, const vesk::rewrite::Template& key,
                            std::string_view window, size_t window_start, bool by_count) {
    std::unordered_map<std::string, uint64_t> counts;
    std::string rendered;  // one buffer for every key; a map entry copies it only when new
    auto count = [&](Match&& m) {
        rendered.clear();
        const vesk::rewrite::ReportAt at{window_start + m.start, window_start + m.end};
        vesk::rewrite::render_report(key, m, window, at, rendered);
        auto found = counts.find(rendered);
        if (found != counts.end())
            ++found->second;
        else
            counts.emplace(rendered, 1);
        return true;
    };
    // A long window's matches are counted a slab at a time, so that they are never all held.
    const bool slabbed = vesk::compiled::all_in_slabs(
        p, window, [&](vesk::compiled::AllMatches part) { return std::move(part).each(count); });
    if (!slabbed) vesk::compiled::all_held(p, window).each(count);
    std::vector<Row> rows(std::make_move_iterator(counts.begin()), std::make_move_iterator(counts.end()));
    if (by_count)
        std::sort(rows.begin(), rows.end(),
                  [](const Row& a, const Row& b) { return a.second != b.second ? a.second > b.second : a.first < b.first; });
    else
        std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.first < b.first; });
    return rows;
}

PyObject* p_count_by(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"count_by",
                               {{"key", true},
                                {"input", true},
                                {"order"},
                                {"head", false, true},
                                {"tail", false, true},
                                {"lines", false, true},
                                {"unit", false, true}}};
    const PatternValue& p = self_of(self);
    Args a(sig);
    std::string_view key_text, order;
    WindowArgs w;
    if (!a.parse(args, nargs, kwnames) || !a.str(0, key_text) || !a.str_or(2, "key", order) || !w.read(a, 3))
        return nullptr;
    auto input = Input::of(a.raw(1));
    if (!input) return nullptr;
    auto window = window_range(input->bytes, w);
    if (!window) return nullptr;
    if (order != "key" && order != "count")
        return raise_error(PyExc_ValueError, "order takes 'key' or 'count', not " + vesk::stdmsg::debug_quote(order));
    auto key = vesk::rewrite::Template::parse_full(key_text, *p.shared->names, true);
    if (key.is_err())
        return raise_error(PyExc_ValueError,
                           fmt::format("key error at byte {}: {}", key.error().offset, key.error().message));
    const bool by_count = order == "count";
    std::vector<Row> rows = without_gil([&] {
        const std::string_view bytes = input->bytes.substr(window->start, window->end - window->start);
        return count_keys(p.compiled(), *key, bytes, window->start, by_count);
    });
    Ref list(PyList_New(static_cast<Py_ssize_t>(rows.size())));
    if (!list) return nullptr;
    for (size_t i = 0; i < rows.size(); ++i) {
        Ref text(str_from(rows[i].first));
        if (!text) return nullptr;
        PyObject* row = Py_BuildValue("(OK)", text.get(), static_cast<unsigned long long>(rows[i].second));
        if (!row) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), row);
    }
    return list.release();
}

PyObject* get_source(PyObject* self, void*) { return str_from(self_of(self).source); }

PyObject* get_fields(PyObject* self, void*) {
    const PatternValue& p = self_of(self);
    return field_dicts(vesk::infer::build::fields_for(p.source, p.compiled().tree, p.compiled().declared));
}

// ---- Records ----------------------------------------------------------------------------------

PyObject* p_records(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"records", {{"input", true}}};
    const PatternValue& p = self_of(self);
    Args a(sig);
    if (!a.parse(args, nargs, kwnames)) return nullptr;
    auto input = Input::of(a.raw(0));
    if (!input) return nullptr;
    // Bytes that are not UTF-8 are read with replacement characters; a str's UTF-8 is read as is.
    std::string lossy;
    std::string_view text = input->bytes;
    if (input->kind == Input::Kind::Bytes && !vesk::utf8::is_valid(text)) {
        lossy = vesk::utf8::decode_lossy(text);
        text = lossy;
    }
    const std::vector<vesk::infer::build::Field> fields =
        vesk::infer::build::fields_for(p.source, p.compiled().tree, p.compiled().declared);
    auto records = without_gil([&] {
        vesk::compiled::CallInput call(text);
        const std::vector<vesk::engine::Span> spans = vesk::compiled::spans(p.compiled(), call);
        const std::vector<Match> matches = vesk::compiled::captures(p.compiled(), call, spans, true);
        return vesk::infer::build::records_of(fields, matches, text);
    });
    if (records.is_err()) return raise_error(PyExc_ValueError, records.error());
    return list_of(*records, [&](const vesk::infer::build::Record& r) { return record_dict(r, fields); });
}

PyObject* p_repr(PyObject* self) {
    return str_from("Pattern(" + vesk::stdmsg::debug_quote(self_of(self).source) + ")");
}

#define WINDOW_SIG "input, *, head=None, tail=None, lines=None, unit=\"line\")\n--\n\n"

PyMethodDef k_methods[] = {
    method<p_is_match>("is_match",
                       "is_match($self, " WINDOW_SIG
                       "Whether the pattern matches anywhere in `input`, or in the part `head`,\n"
                       "`tail` or `lines` names."),
    method<p_find>("find",
                   "find($self, " WINDOW_SIG
                   "The first match, or None; within the part `head`, `tail` or `lines`\n"
                   "names where one does, at the input's own offsets."),
    method<p_captures>("captures", "captures($self, " WINDOW_SIG "The first match with its registers, or None."),
    method<p_scan>("scan",
                   "scan($self, " WINDOW_SIG
                   "Every leftmost, non-overlapping match, as a list.\n"
                   "\n"
                   "head=N scans the first N lines alone, tail=N the last N, and\n"
                   "lines=\"A..B\" lines A through B, counted from one; `unit` counts\n"
                   "paragraphs or another record unit instead of lines. A match counts\n"
                   "only where it lies wholly inside that part, and every match is\n"
                   "reported at the input's own offsets."),
    method<p_find_iter>("find_iter", "find_iter($self, " WINDOW_SIG "The matches of `scan`, one at a time."),
    method<p_captures_iter>("captures_iter",
                            "captures_iter($self, " WINDOW_SIG "Every match with its registers, one at a time."),
    method<p_count_by>("count_by",
                       "count_by($self, key, input, order=\"key\", *, head=None, tail=None, lines=None, unit=\"line\")\n--\n\n"
                       "The matches of `input` grouped by `key`, as `(key, count)` rows.\n"
                       "\n"
                       "`key` is a template rendered at every match: `${0}` is the match,\n"
                       "`${name}` or `${1}` a register, with accessors such as `${ip:octet1-3}`\n"
                       "or `${ts:hour}`; `${start}` and `${end}` are the match's byte offsets in\n"
                       "the whole input. order=\"key\" sorts the rows by key, order=\"count\"\n"
                       "by count, highest first, then by key. head=, tail=, lines= and unit=\n"
                       "choose the part of `input` counted, as for `scan`."),
    method<p_rewrite>("rewrite",
                      "rewrite($self, repl, " WINDOW_SIG
                      "`input` with every match replaced by `repl`: a template rendered at\n"
                      "each match, or a callable handed each match and returning its\n"
                      "replacement in the input's type.\n"
                      "\n"
                      "Under `head`, `tail` or `lines`, that part of the input alone is\n"
                      "rewritten and given back, as the command line prints a rewritten\n"
                      "window alone."),
    method<p_rewrite_n>("rewrite_n",
                        "rewrite_n($self, repl, input, n, *, head=None, tail=None, lines=None, unit=\"line\")\n--\n\n"
                        "`input` with its first `n` matches replaced; under `head`, `tail` or\n"
                        "`lines`, the first `n` of that part, given back alone."),
    method<p_rewrite_first>("rewrite_first",
                            "rewrite_first($self, repl, " WINDOW_SIG
                            "`input` with its first match replaced; under `head`, `tail` or\n"
                            "`lines`, the first of that part, given back alone."),
    method<p_split>("split", "split($self, input)\n--\n\nThe pieces of `input` between its matches."),
    method<p_splitn>("splitn",
                     "splitn($self, input, limit)\n--\n\nAt most `limit` pieces, the last being the unsplit remainder."),
    method<p_redact>("redact",
                     "redact($self, input, *, keep=None, mask=\"*\", head=None, tail=None, lines=None, unit=\"line\")\n--\n\n"
                     "`input` with every match masked, as `vesk redact` masks one: each\n"
                     "character of a match by `mask`, a character, or a token per masked run\n"
                     "as the command line's `--mask` takes one; the fields `keep` names\n"
                     "`\"card:last4, ip:octet1-2\"` left where they stand. Under `head`,\n"
                     "`tail` or `lines`, that part of the input alone is redacted and given\n"
                     "back, so nothing outside it comes back unmasked."),
    method<p_diff>("diff", k_diff_doc),
    method<p_rewrite_file>("rewrite_file", k_rewrite_file_doc),
    method<p_records>("records",
                      "records($self, input)\n--\n\n"
                      "The records of `input`, each as a dict as `Built.records` gives it:\n"
                      "the `lines` its matches stand on, counted from zero, and `values`,\n"
                      "each field of `fields` by its key, read through its accessor, `None`\n"
                      "where absent. A match holding a field written `{name*}` begins a\n"
                      "record and the matches after it join it; with no such field, each\n"
                      "match is one, and a line repeating its record gives one per repeat."),
    method<p_capture_names>("capture_names", "capture_names($self)\n--\n\nThe register names the pattern binds."),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef k_getset[] = {
    attribute("source", get_source, "The pattern's source text."),
    attribute("fields", guarded_get<get_fields>,
              "The fields `records` reads, each as a dict as `Built.fields` gives it.\n"
              "For `\\{name}` read under a file whose `fields` line gives `name` its\n"
              "fields, as a pattern file `infer` writes does, they are the fields the\n"
              "build read; for any other pattern, one per register."),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot k_slots[] = {
    {Py_tp_doc, const_cast<char*>("Pattern(source, lib=None)\n--\n\nA compiled pattern.")},
    {Py_tp_new, reinterpret_cast<void*>(p_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(boxed_dealloc<PatternValue>)},
    {Py_tp_repr, reinterpret_cast<void*>(p_repr)},
    {Py_tp_methods, k_methods},
    {Py_tp_getset, k_getset},
    {0, nullptr},
};

PyType_Spec k_spec = class_spec<PatternValue>("vesk.Pattern", k_slots);

}  // namespace

PyTypeObject* pattern_type() { return class_type(k_spec, g_pattern); }

const SharedParts& shared_of(PyObject* self) { return self_of(self).shared; }

bool is_pattern(PyObject* object) {
    PyTypeObject* type = pattern_type();
    return type && PyObject_TypeCheck(object, type);
}

const std::string& source_of(PyObject* self) { return self_of(self).source; }

const std::vector<LibFile>& libs_of(PyObject* self) { return self_of(self).libs; }

std::optional<vesk::rewrite::Template> template_of(PyObject* pattern, std::string_view text) {
    auto parsed = vesk::rewrite::Template::parse_full(text, *self_of(pattern).shared->names, false);
    if (parsed.is_ok()) return std::move(*parsed);
    raise_error(PyExc_ValueError,
                fmt::format("template error at byte {}: {}", parsed.error().offset, parsed.error().message));
    return std::nullopt;
}

PyObject* py_parse(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return build(args, nargs, kwnames, "parse");
}

}  // namespace vesk_py
