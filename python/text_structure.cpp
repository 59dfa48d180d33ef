/*
 * Turns Python calls into text analyses and their answers back into Python objects. Each entry
 * function parses its arguments against a static signature, borrows the text as an `Input`, runs
 * the analysis with the interpreter lock released, and builds the result once the lock is held
 * again. Bad arguments and refused names return null with a Python error set, while failing to
 * allocate a result object is fatal. References are handed over rather than copied: tuples and
 * lists steal what is stored in them, and `set_item` consumes the value it is given.
 */
#include "text_structure.h"

#include "base/panic.h"
#include "fields/shape.h"
#include "fields/templates.h"
#include "file_windows.h"
#include "input.h"
#include "io/encoding.h"
#include "io/files.h"
#include "io/window.h"
#include "lang/templates_rarity.h"
#include "py_files.h"
#include "scan/records.h"
#include "token/lexer.h"
#include "window_args.h"

namespace vesk_py {

// The head up to `--` follows CPython's docstring convention, which splits it off as the
// function's text signature; changing that layout would leave the head in the visible help.
const char* const k_texture_doc =
    "texture(input=None, *, path=None)\n--\n\n"
    "What the text of `input`, a str or bytes, or of the file at `path=`,\n"
    "reads as mostly: `(\"table\", period)` with the table's period in tokens,\n"
    "or the name of another texture with 0, as `vesk scan --files --texture`\n"
    "names it; None for text holding no region.";

const char* const k_records_doc =
    "records(text, unit)\n--\n\n"
    "The record spans of `text` under `unit`, as `(start, end)` in the input's\n"
    "units.\n\n"
    "`unit` is a record unit's name, as `--record` takes one: `line`,\n"
    "`paragraph`, `file`, `period`, `seam`, `bind`, `bind:Q`, `auto`,\n"
    "`texture`, `shape`, `block`, `unit` or `unit:ROLE`. Any other is a\n"
    "`ValueError` listing the names.";

const char* const k_templates_doc =
    "templates(text, rare_under=None, *, head=None, tail=None, lines=None)\n--\n\n"
    "The line templates `text` holds, most lines first.\n\n"
    "Each is a dict: `count` the lines it covers, `records` their zero-based\n"
    "numbers, `readable` the spelling that reads as the line did, `pattern` the\n"
    "vesk pattern that matches the group, `rare` whether it falls under the\n"
    "cut, and `covered` how many lines had a template at all.\n\n"
    "`rare_under` is the cut, written as `--cut` takes it: a whole count of\n"
    "lines (`\"5\"`), or a share of the lines with a template (`\"1%\"`,\n"
    "`\"0.25%\"`). Left out, a template is rare when it covers fewer lines than\n"
    "the mean template does, which is read from the input rather than chosen.\n\n"
    "A line with no significant token belongs to no template, so the counts\n"
    "need not sum to the lines, and `covered` is what they do sum to.\n\n"
    "`head`, `tail` or `lines` mines that part of the text alone.";

namespace {

// Gives a new reference, or null when the int cannot be made; testing for null is left to the
// callers.
PyObject* u64_object(uint64_t v) { return PyLong_FromUnsignedLongLong(v); }

// A new reference to a tuple (start, end) of two unsigned integers; fatal when out of memory.
PyObject* pair_of(uint64_t a, uint64_t b) {
    PyObject* t = PyTuple_New(2);
    if (!t) vesk::fatal("out of memory building a span");
    PyObject* x = u64_object(a);
    PyObject* y = u64_object(b);
    if (!x || !y) vesk::fatal("out of memory building a span");
    // The tuple takes over both references, so neither int is released here.
    PyTuple_SET_ITEM(t, 0, x);
    PyTuple_SET_ITEM(t, 1, y);
    return t;
}

// The records between consecutive bounds as (start, end) tuples. A record's end is the next one's
// start, so the two tuples share that int: a third less memory for a list that, for the units
// that cut every few bytes, is far larger than the text.
PyObject* consecutive_records(const Input& in, std::span<const uint32_t> bounds) {
    // n bounds make n - 1 records: {0, 4, 9} gives (0, 4) and (4, 9). No bounds at all is tested
    // apart because size() - 1 would wrap around; a single bound gives an empty list.
    const size_t count = bounds.empty() ? 0 : bounds.size() - 1;
    Ref list(PyList_New(static_cast<Py_ssize_t>(count)));
    if (!list) vesk::fatal("out of memory building the records");
    if (count == 0) return list.release();
    Offsets offsets(in);
    Ref start(u64_object(offsets.convert(bounds[0])));
    for (size_t i = 0; i < count; ++i) {
        // Leaving early drops the half-filled list through its Ref; slots not filled yet are null,
        // which a list's deallocation accepts.
        if (interrupted_at(i)) return nullptr;
        Ref end(u64_object(offsets.convert(bounds[i + 1])));
        PyObject* t = PyTuple_New(2);
        if (!start || !end || !t) vesk::fatal("out of memory building a span");
        // The tuple takes the reference `start` held. `end` needs two, one for this tuple and one
        // kept to become the next record's start, hence the extra increment. After the last record
        // the spare one is dropped by the Ref.
        PyTuple_SET_ITEM(t, 0, start.release());
        Py_INCREF(end.get());
        PyTuple_SET_ITEM(t, 1, end.get());
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), t);
        start = std::move(end);
    }
    return list.release();
}

// Consumes `value`: the dict takes a reference of its own, so the caller's is dropped here and a
// freshly made object can be passed straight in. A null value, from a failed allocation in the
// argument, ends in the same fatal error.
void set_item(PyObject* dict, const char* key, PyObject* value) {
    if (!value || PyDict_SetItemString(dict, key, value) < 0) vesk::fatal("out of memory building a template");
    Py_DECREF(value);
}

}  // namespace

PyObject* py_texture(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"texture", {{"input"}, {"path", false, true}}};
    Args a(sig);
    if (!a.parse(args, nargs, kwnames)) return nullptr;
    PyObject* input = a.opt(0);
    // True both when the two are given and when neither is, so exactly one source gets past this
    // test.
    if ((input != nullptr) == (a.opt(1) != nullptr))
        return raise_error(PyExc_TypeError, "give the input, a str or bytes, or path=, a file's path; one of them");
    // Stays empty when the analysis finds no region, which becomes None at the end.
    std::optional<vesk::shape::Dominant> dominant;
    if (input) {
        std::optional<Input> in = Input::of(input);
        if (!in) return nullptr;
        // A str is already text: running the byte decoder over its UTF-8 could take a str holding
        // U+0000 for BOM-less UTF-16 and measure garbage. Bytes are read as a file's would be.
        if (in->kind == Input::Kind::Str) {
            dominant = without_gil([&] { return vesk::shape::dominant_kind(in->bytes); });
        } else {
            // `decode` consumes its argument, so it gets a copy and the caller's bytes object is
            // left as it was.
            std::string bytes(in->bytes);
            dominant = without_gil([&] { return vesk::shape::dominant_kind(vesk::encoding::decode(std::move(bytes))); });
        }
    } else {
        const std::optional<std::string> path = path_arg(a, 1);
        if (!path) return nullptr;
        const std::string& where = *path;
        // Reading, decoding and measuring share one stretch without the lock. The text is moved
        // out of the result on success, so afterwards `raw` serves only to tell success from
        // failure, and its string must not be read.
        vesk::Result<std::string, vesk::files::IoError> raw = without_gil([&] {
            vesk::Result<std::string, vesk::files::IoError> read = vesk::files::read_path(where);
            if (read.is_ok()) dominant = vesk::shape::dominant_kind(vesk::encoding::decode(std::move(*read)));
            return read;
        });
        // Raised out here because setting a Python error needs the interpreter lock.
        if (raw.is_err()) return raise_about(PyExc_OSError, where, ": " + raw.error().display());
    }
    if (!dominant) Py_RETURN_NONE;
    // The enum's value is the index into TEXTURE_NAMES, so the two must keep the same order.
    const auto index = static_cast<unsigned>(dominant->texture);
    // Other textures report 0 whatever `value` holds for them.
    const uint64_t period = dominant->texture == vesk::shape::Texture::Table ? dominant->value : 0;
    return Py_BuildValue("(sK)", vesk::shape::TEXTURE_NAMES[index], static_cast<unsigned long long>(period));
}

PyObject* py_records(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"records", {{"text", true}, {"unit", true}}};
    Args a(sig);
    std::string_view unit_name;
    if (!a.parse(args, nargs, kwnames)) return nullptr;
    // The text is checked before the unit, so a call wrong in both reports the text.
    std::optional<Input> in = Input::of(a.raw(0));
    if (!in) return nullptr;
    if (!a.str(1, unit_name)) return nullptr;
    auto unit = vesk::records::RecordUnit::parse(unit_name);
    if (unit.is_err()) return raise_error(PyExc_ValueError, unit.error());
    // Units that weigh bytes cut anywhere; records of text are whole characters.
    std::optional<vesk::records::Bounds> bounds = without_gil([&] {
        std::optional<vesk::records::Bounds> cut = vesk::records::consecutive_bounds(*unit, in->bytes);
        if (cut) vesk::window::whole_characters(in->bytes, *cut);
        return cut;
    });
    // Touching records take the compact road, where neighbours share an int. An empty optional
    // means this road does not serve the unit, and the general cut below runs instead; an empty
    // set of bounds still counts as an answer.
    if (bounds) return consecutive_records(*in, *bounds);
    // Here each span carries its own start and end, and nothing below relies on one record ending
    // where the next begins.
    const std::vector<vesk::records::Record> spans = without_gil([&] {
        std::vector<vesk::records::Record> cut = vesk::records::records(*unit, in->bytes);
        vesk::window::whole_characters(in->bytes, cut);
        return cut;
    });
    Offsets offsets(*in);
    Ref list(PyList_New(static_cast<Py_ssize_t>(spans.size())));
    if (!list) vesk::fatal("out of memory building the records");
    for (size_t i = 0; i < spans.size(); ++i) {
        if (interrupted_at(i)) return nullptr;
        const uint64_t start = offsets.convert(spans[i].start);
        const uint64_t end = offsets.convert(spans[i].end);
        // `pair_of` cannot return null, so the slot is filled without a test.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pair_of(start, end));
    }
    return list.release();
}

PyObject* py_templates(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"templates",
                               {{"text", true}, {"rare_under"}, {"head", false, true}, {"tail", false, true},
                                {"lines", false, true}}};
    Args a(sig);
    if (!a.parse(args, nargs, kwnames)) return nullptr;
    std::optional<Input> in = Input::of(a.raw(0));
    if (!in) return nullptr;
    std::optional<std::string_view> cut_text;
    if (!a.opt_str(1, cut_text)) return nullptr;
    vesk::templates::Rarity rarity{vesk::templates::Rarity::Mean{}};
    if (cut_text) {
        auto parsed = vesk::templates::Rarity::parse(*cut_text);
        if (parsed.is_err()) return raise_error(PyExc_ValueError, parsed.error());
        rarity = *parsed;
    }
    // The unit is not a parameter here and keeps its default `line`, so head= and tail= count
    // lines and a call naming no part gets the whole text from `window_range`.
    WindowArgs window_args;
    if (!a.opt_u64(2, window_args.head) || !a.opt_u64(3, window_args.tail) || !a.opt_str(4, window_args.lines))
        return nullptr;
    std::optional<vesk::window::ByteWindow> window = window_range(in->bytes, window_args);
    if (!window) return nullptr;
    // The miner sees this slice alone, so `records` counts from the window's first line: with the
    // last 10 lines of 100 selected, the first of them is 0, not 90.
    const std::string_view text = in->bytes.substr(window->start, window->end - window->start);
    const vesk::templates::Mining mining = without_gil([&] {
        const vesk::lexer::TokenList tokens = vesk::lexer::lex(text);
        return vesk::templates::Mining::mine_tokens(tokens, text);
    });
    const uint64_t count_of_templates = mining.templates.size();
    Ref list(PyList_New(static_cast<Py_ssize_t>(mining.templates.size())));
    if (!list) vesk::fatal("out of memory building the templates");
    for (size_t i = 0; i < mining.templates.size(); ++i) {
        const vesk::templates::Template& t = mining.templates[i];
        PyObject* dict = PyDict_New();
        if (!dict) vesk::fatal("out of memory building a template");
        // The list owns the dict from here on; the pointer stays usable for filling it because the
        // list keeps it alive.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), dict);
        set_item(dict, "count", u64_object(t.count()));
        PyObject* lines = PyList_New(static_cast<Py_ssize_t>(t.records.size()));
        if (!lines) vesk::fatal("out of memory building a template");
        for (size_t r = 0; r < t.records.size(); ++r) {
            PyObject* n = u64_object(t.records[r]);
            if (!n) vesk::fatal("out of memory building a template");
            PyList_SET_ITEM(lines, static_cast<Py_ssize_t>(r), n);
        }
        // This gives up the reference to `lines`, which must not be touched afterwards.
        set_item(dict, "records", lines);
        set_item(dict, "readable", str_from(t.readable()));
        set_item(dict, "pattern", str_from(t.pattern()));
        set_item(dict, "rare", PyBool_FromLong(rarity.holds(t.count(), count_of_templates, mining.covered)));
        // A total for the whole mining, repeated in each dict, not a figure for this template.
        set_item(dict, "covered", u64_object(mining.covered));
    }
    return list.release();
}

}  // namespace vesk_py
