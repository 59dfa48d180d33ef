// The extension module `vesk`: multi-phase initialisation and the small module functions.
#include "binding.h"
#include "built.h"
#include "file_windows.h"
#include "py_files.h"
#include "py_infer.h"
#include "match.h"
#include "pattern.h"
#include "py_pattern_set.h"
#include "stream.h"
#include "text_structure.h"

#include <limits>

#include "base/stdmsg.h"
#include "scan/cursor.h"
#include "fields/templates_quote.h"
#include "gpu/cuda/cuda.h"
#include "token/lexer.h"
#include "values/civil.h"
#include "vantrel/notice.h"

namespace vesk_py {

namespace {

// Both `version()` and the module's `__version__` are made from this one constant, so the two
// can't disagree.
constexpr const char* kVersion = "0.2.0";

// The first call loads the driver and sets up the device, with the interpreter lock held.
bool device_present() { return vesk::gpu::cuda::gpu() != nullptr; }

// The scheduler's notices inside the interpreter: silent.
void scheduler_note(std::string_view) {}

// Runs the engine's own lexer over `text` and quotes the bytes of each token it keeps, so the
// pieces fall where a scan's tokens would. A run of whitespace leaves no trace of its length, and
// text holding nothing but whitespace gives the empty string.
PyObject* py_escape(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"escape", {{"text", true}}};
    Args a(sig);
    std::string_view text;
    if (!a.parse(args, nargs, kwnames) || !a.str(0, text)) return nullptr;
    // Each significant token becomes one double-quoted literal; whitespace only separates them.
    std::string out;
    // A first guess at the size, not a bound: 100 bytes of text reserve 150. Quotes and separators
    // cost about three bytes a token, so text made of very short tokens outgrows it and the string
    // reallocates.
    out.reserve(text.size() + text.size() / 2);
    bool wrote = false;
    for (const vesk::token::Token& t : vesk::lexer::lex(text)) {
        if (t.kind.is(vesk::token::KindTag::Whitespace)) continue;
        // The space goes before every literal but the first, so whitespace at either end of `text`
        // adds none to the result.
        if (wrote) out.push_back(' ');
        vesk::templates::append_quoted(out, text.substr(t.start, t.end - t.start));
        wrote = true;
    }
    return str_from(out);
}

// The setting is process-wide: it reaches every pattern, including those already compiled. The
// store comes last, so a call that fails on its argument leaves the earlier setting in place.
PyObject* py_set_now(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"set_now", {{"secs", true}}};
    Args a(sig);
    if (!a.parse(args, nargs, kwnames)) return nullptr;
    int64_t secs = vesk::typed::NOW_UNSET;  // None: read the wall clock again
    // None is tested on the raw object before any conversion to an integer; `secs` then still
    // holds `NOW_UNSET`, and storing that clears an earlier override.
    if (a.raw(0) != Py_None && !a.i64(0, secs)) return nullptr;
    // Atomic because scans can run on other threads with the interpreter lock released. Relaxed
    // order is enough, as no other data is published along with the value.
    vesk::typed::NOW_OVERRIDE.store(secs, std::memory_order_relaxed);
    Py_RETURN_NONE;
}

// Process-wide like `set_now`, but with no None to clear it: 0 sets UTC, 3600 one hour east and
// -18000 five hours west. The only range check is the one for 32 bits.
PyObject* py_set_tz_offset(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"set_tz_offset", {{"secs", true}}};
    Args a(sig);
    int64_t secs = 0;
    if (!a.parse(args, nargs, kwnames) || !a.i64(0, secs)) return nullptr;
    // The argument is read as 64 bits so that the range can be tested before narrowing: 2147483648
    // raises OverflowError here, where the cast below would turn it into another number.
    if (secs > std::numeric_limits<int32_t>::max())
        return raise_error(PyExc_OverflowError, vesk::stdmsg::int_too_large);
    // The lowest 32-bit value, -2147483648, is still accepted; -2147483649 raises.
    if (secs < std::numeric_limits<int32_t>::min())
        return raise_error(PyExc_OverflowError, vesk::stdmsg::int_too_small);
    vesk::typed::TZ_OFFSET.store(static_cast<int32_t>(secs), std::memory_order_relaxed);
    Py_RETURN_NONE;
}

PyObject* py_version(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"version", {}};
    Args a(sig);
    if (!a.parse(args, nargs, kwnames)) return nullptr;
    return PyUnicode_FromString(kVersion);
}

// Importing the module doesn't ask for the device, so the cost of setting it up falls on the first
// caller, and other Python threads wait meanwhile.
PyObject* py_device_available(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"device_available", {}};
    Args a(sig);
    if (!a.parse(args, nargs, kwnames)) return nullptr;
    return PyBool_FromLong(device_present());
}

// Added by the execution step in this order, which is the order a module's namespace lists them.
PyMethodDef k_functions[] = {
    method<py_parse>("parse", "parse($module, source, lib=None)\n--\n\nThe pattern `source`, compiled."),
    method<py_escape>("escape", "escape($module, text)\n--\n\n`text` as a pattern that matches it literally."),
    method<py_set_now>("set_now",
                       "set_now($module, secs)\n--\n\n"
                       "The instant `now` reads in clock clauses such as `\\T{age<24h}`, as\n"
                       "seconds since the epoch; None reads the wall clock at each scan."),
    method<py_set_tz_offset>("set_tz_offset",
                             "set_tz_offset($module, secs)\n--\n\n"
                             "The zone a timestamp written with no zone is read in, as seconds east\n"
                             "of UTC."),
    method<py_templates>("templates", k_templates_doc),
    method<py_head>("head",
                    "head(n, input=None, *, path=None, unit=\"line\")\n--\n\n"
                    "The first `n` lines of `input`, a str or bytes, in its type; or of the\n"
                    "file at `path=`, read no further than its `n`th newline, as a str. `unit`\n"
                    "counts paragraphs or another record unit instead of lines."),
    method<py_tail>("tail",
                    "tail(n, input=None, *, path=None, unit=\"line\")\n--\n\n"
                    "The last `n` lines of `input`, a str or bytes, in its type; or of the\n"
                    "file at `path=`, read backward from its end, as a str. `unit` counts\n"
                    "paragraphs or another record unit instead of lines."),
    method<py_lines>("lines",
                     "lines(range, input=None, *, path=None, unit=\"line\")\n--\n\n"
                     "Lines `range` of `input`, a str or bytes, in its type; or of the file at\n"
                     "`path=`, as a str. `range` is `\"A..B\"`, `\"A..\"`, `\"..B\"` or `\"A\"`,\n"
                     "counted from one with both ends included; `unit` counts paragraphs or\n"
                     "another record unit instead of lines."),
    method<py_files>("files", k_files_doc),
    method<py_texture>("texture", k_texture_doc),
    method<py_read>("read",
                    "read(path)\n--\n\n"
                    "The text of the file at `path` as a scan reads it, decoded from the UTF\n"
                    "encoding its byte order mark names. Text that is not UTF-8 once decoded\n"
                    "raises `ValueError`."),
    method<py_infer>("infer", k_infer_doc),
    method<py_records>("records", k_records_doc),
    method<py_version>("version", "version($module)\n--\n\nThe engine's version."),
    method<py_device_available>("device_available",
                                "device_available($module)\n--\n\n"
                                "Whether a CUDA device is present for the scans that can use one."),
    {nullptr, nullptr, 0, nullptr},
};

// Runs once for each module object the import system creates, so its steps must bear repeating. It
// returns 0, or -1 with a Python error set, and turns C++ exceptions into Python errors because
// they must not unwind into the interpreter's C code.
int exec_module(PyObject* module) {
    try {
        // Stored ahead of the other steps, so a notice sent during them already finds the silent
        // sink.
        vantrel::notice::SINK.store(scheduler_note, std::memory_order_release);
        // Clause evaluation gets its sub-pattern search and texture reader before any pattern runs.
        vesk::cursor::install_clause_readers();
        // The classes first, each under its own name, then the functions.
        const std::pair<const char*, PyTypeObject* (*)()> classes[] = {
            {"Pattern", pattern_type},
            {"Match", match_type},
            {"Matches", matches_type},
            {"PatternSet", pattern_set_type},
            {"StreamScanner", stream_scanner_type},
            {"Built", built_type}};
        for (const auto& [name, type_of] : classes) {
            PyTypeObject* type = type_of();
            // The null test must come first, since a failed type can't be added.
            // `PyModule_AddObjectRef` takes its own reference and steals none, so nothing is
            // released here on either outcome.
            if (!type || PyModule_AddObjectRef(module, name, reinterpret_cast<PyObject*>(type)) < 0) return -1;
        }
        // The function objects keep pointers into `k_functions` instead of copying its entries, so
        // the table needs static storage and its closing null entry.
        if (PyModule_AddFunctions(module, k_functions) < 0) return -1;
        if (PyModule_AddStringConstant(module, "__version__", kVersion) < 0) return -1;
        return 0;
    } catch (const vesk::Panic& p) {
        // The interpreter expects an error to be set whenever this step returns -1, so the message
        // is raised before returning.
        raise_panic(p.message);
        return -1;
    } catch (const std::exception& e) {
        raise_panic(e.what());
        return -1;
    }
}

// The interpreter walks this array until the zero entry, which must stay last.
PyModuleDef_Slot k_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

// The interpreter keeps a pointer to this definition, so it must have static storage. The size of
// 0 asks for no per-module state: what the functions set lives in C++ globals.
PyModuleDef k_module = {
    PyModuleDef_HEAD_INIT,
    "vesk",
    "",  // the module's docstring is the empty string, not absent
    0,
    nullptr,  // no method table: the execution step adds every function
    k_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace vesk_py

// The name must be `PyInit_` followed by the module's name for the import to find it. It returns
// the definition, not a finished module; the import system then creates the module and runs
// `exec_module` on it.
PyMODINIT_FUNC PyInit_vesk(void) { return PyModuleDef_Init(&vesk_py::k_module); }
