// `_vesk_probe`: a test-only module that reaches the binding layer's pieces (the keyword parser
// and its conversions, input views, offsets, slices, window arguments, the panic exception)
// before the classes that use them exist. Built with the tests, never installed.
#include <algorithm>
#include <csignal>
#include <optional>
#include <string>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "binding.h"
#include "built.h"
#include "infer/build_results.h"
#include "input.h"
#include "lang/parser.h"
#include "scan/set_road.h"
#include "scan/shaping.h"
#include "set_engine/set_knobs.h"
#include "set_engine/set_scan.h"
#include "token/token.h"
#include "values/civil.h"
#include "py_values.h"
#include "slabs.h"
#include "window_args.h"

namespace vesk_py {

namespace {

// view(input, *, head=None, tail=None, lines=None, unit="line") -> (window text in the input's
// type, byte start, byte end, start, end in the input's units, whether offsets are converted).
PyObject* probe_view(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"view", {{"input", true}, {"head", false, true}, {"tail", false, true},
                                        {"lines", false, true}, {"unit", false, true}}};
    Args a(sig);
    WindowArgs w;
    if (!a.parse(args, nargs, kwnames) || !w.read(a, 1)) return nullptr;
    std::optional<Input> input = Input::of(a.raw(0));
    if (!input) return nullptr;
    std::optional<vesk::window::ByteWindow> win = window_range(input->bytes, w);
    if (!win) return nullptr;
    Ref text(input->slice(win->start, win->end));
    if (!text) return nullptr;
    Offsets offsets(*input);
    size_t start = offsets.convert(win->start);
    size_t end = offsets.convert(win->end);
    return Py_BuildValue("(Onnnnb)", text.get(), Py_ssize_t(win->start), Py_ssize_t(win->end), Py_ssize_t(start),
                         Py_ssize_t(end), offsets.converting());
}

// offsets(input, byte_offsets) -> the offsets converted in the order given, by one converter.
PyObject* probe_offsets(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"offsets", {{"input", true}, {"byte_offsets", true}}};
    Args a(sig);
    if (!a.parse(args, nargs, kwnames)) return nullptr;
    std::optional<Input> input = Input::of(a.raw(0));
    if (!input) return nullptr;
    Ref seq(PySequence_Fast(a.raw(1), "byte_offsets must be a sequence of int"));
    if (!seq) return nullptr;
    std::vector<size_t> bytes;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
        size_t b = PyLong_AsSize_t(PySequence_Fast_GET_ITEM(seq.get(), i));
        if (b == static_cast<size_t>(-1) && PyErr_Occurred()) return nullptr;
        bytes.push_back(b);
    }
    Offsets offsets(*input);
    Ref out(PyList_New(0));
    if (!out) return nullptr;
    for (size_t b : bytes) {
        Ref unit(PyLong_FromSize_t(offsets.convert(b)));
        if (!unit || PyList_Append(out.get(), unit.get()) < 0) return nullptr;
    }
    return out.release();
}

// slice(input, start, end) -> the byte range in the input's type.
PyObject* probe_slice(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"slice", {{"input", true}, {"start", true}, {"end", true}}};
    Args a(sig);
    std::optional<uint64_t> start, end;
    if (!a.parse(args, nargs, kwnames) || !a.opt_u64(1, start) || !a.opt_u64(2, end)) return nullptr;
    std::optional<Input> input = Input::of(a.raw(0));
    if (!input) return nullptr;
    return input->slice(*start, *end);
}

// wrap(input, result) -> the bytes `result` as a result in the input's type.
PyObject* probe_wrap(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"wrap", {{"input", true}, {"result", true}}};
    Args a(sig);
    if (!a.parse(args, nargs, kwnames)) return nullptr;
    std::optional<Input> input = Input::of(a.raw(0));
    if (!input) return nullptr;
    if (!PyBytes_Check(a.raw(1))) return a.wrong_type(1, "bytes"), nullptr;
    return input->wrap(std::string_view(PyBytes_AS_STRING(a.raw(1)), size_t(PyBytes_GET_SIZE(a.raw(1)))));
}

// convert(text, count=None, *, signed=0, flag=False) -> (text, count, signed, flag), each read by
// the binding layer's conversion for its kind.
PyObject* probe_convert(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"convert", {{"text", true}, {"count"}, {"signed", false, true}, {"flag", false, true}}};
    Args a(sig);
    std::string_view text;
    std::optional<uint64_t> count;
    int64_t signed_value = 0;
    bool flag = false;
    if (!a.parse(args, nargs, kwnames) || !a.str(0, text) || !a.opt_u64(1, count)) return nullptr;
    if (a.raw(2) && !a.i64(2, signed_value)) return nullptr;
    if (!a.boolean(3, false, flag)) return nullptr;
    Ref t(str_from(text));
    Ref c(count ? PyLong_FromUnsignedLongLong(*count) : Py_NewRef(Py_None));
    if (!t || !c) return nullptr;
    return Py_BuildValue("(OOLO)", t.get(), c.get(), static_cast<long long>(signed_value), flag ? Py_True : Py_False);
}

// panic(message): an invariant failure inside a function, raised as the panic exception.
PyObject* probe_panic(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"panic", {{"message", true}}};
    Args a(sig);
    std::string_view message;
    if (!a.parse(args, nargs, kwnames) || !a.str(0, message)) return nullptr;
    // The failure crosses the lock's release on its way out.
    without_gil([&] { vesk::fatal(std::string(message)); });
    return nullptr;
}

// A cursor over a list of str: a class only the module makes, with a $self method guarded by the
// exclusive borrow, a getter and a repr.
struct Cursor {
    std::vector<std::string> items;
    size_t at = 0;
    BorrowFlag borrow;
};

PyTypeObject* g_cursor_type = nullptr;

// take($self) -> the next item, or None at the end.
PyObject* cursor_take(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"take", {}};
    Args a(sig);
    if (!a.parse(args, nargs, kwnames)) return nullptr;
    Cursor& c = unbox<Cursor>(self);
    std::optional<Borrow> held = Borrow::take(c.borrow, "the cursor");
    if (!held) return nullptr;
    if (c.at == c.items.size()) Py_RETURN_NONE;
    return str_from(c.items[c.at++]);
}

// hold($self, fn) -> fn(), called while the cursor is borrowed.
PyObject* cursor_hold(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"hold", {{"fn", true}}};
    Args a(sig);
    if (!a.parse(args, nargs, kwnames)) return nullptr;
    Cursor& c = unbox<Cursor>(self);
    std::optional<Borrow> held = Borrow::take(c.borrow, "the cursor");
    if (!held) return nullptr;
    return PyObject_CallNoArgs(a.raw(0));
}

PyObject* cursor_left(PyObject* self, void*) {
    const Cursor& c = unbox<Cursor>(self);
    return PyLong_FromSize_t(c.items.size() - c.at);
}

PyObject* cursor_repr(PyObject* self) {
    const Cursor& c = unbox<Cursor>(self);
    return PyUnicode_FromFormat("Cursor(left=%zu)", c.items.size() - c.at);
}

PyMethodDef k_cursor_methods[] = {
    method<cursor_take>("take", "take($self)\n--\n\nThe next item, or None."),
    method<cursor_hold>("hold", "hold($self, fn)\n--\n\nCalls `fn` while the cursor is borrowed."),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef k_cursor_getters[] = {
    attribute("left", cursor_left, "The items not yet taken."),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot k_cursor_slots[] = {
    {Py_tp_doc, const_cast<char*>("A cursor over items.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(boxed_dealloc<Cursor>)},
    {Py_tp_methods, k_cursor_methods},
    {Py_tp_getset, k_cursor_getters},
    {Py_tp_repr, reinterpret_cast<void*>(cursor_repr)},
    {0, nullptr},
};

PyType_Spec k_cursor_spec = class_spec<Cursor>("_vesk_probe.Cursor", k_cursor_slots, Py_TPFLAGS_DISALLOW_INSTANTIATION);

// cursor(items) -> a Cursor over a sequence of str.
PyObject* probe_cursor(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"cursor", {{"items", true}}};
    Args a(sig);
    Cursor c;
    if (!a.parse(args, nargs, kwnames) || !a.str_list(0, c.items)) return nullptr;
    PyTypeObject* type = class_type(k_cursor_spec, g_cursor_type);
    if (!type) return nullptr;
    return box(type, std::move(c));
}

// error_text(fn) -> the text of the error fn() raises, as "{type}: {message}".
PyObject* probe_error_text(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"error_text", {{"fn", true}}};
    Args a(sig);
    if (!a.parse(args, nargs, kwnames)) return nullptr;
    Ref result(PyObject_CallNoArgs(a.raw(0)));
    if (result) Py_RETURN_NONE;
    return str_from(take_error_text());
}

// value(kind, text, unit="ns") -> the typed value of `text` read as a token of the kind named
// (its tag's name, "Duration"), as Match.value converts it.
PyObject* probe_value(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"value", {{"kind", true}, {"text", true}, {"unit"}}};
    Args a(sig);
    std::string_view kind_name, text, unit;
    if (!a.parse(args, nargs, kwnames) || !a.str(0, kind_name) || !a.str(1, text) || !a.str_or(2, "ns", unit))
        return nullptr;
    std::optional<int32_t> shift = unit_shift(unit);
    if (!shift) return nullptr;
    for (unsigned tag = 0; tag < vesk::token::KIND_TAG_COUNT; ++tag) {
        auto t = static_cast<vesk::token::KindTag>(tag);
        if (kind_name == vesk::token::tag_name(t)) return value_object(vesk::token::TokenKind{t, 0}, text, *shift);
    }
    return raise_error(PyExc_ValueError, "no kind named " + std::string(kind_name));
}

// clock(now, tz): sets the clock override and zone offset of this module's copy of the core, as
// the vesk module's set_now and set_tz_offset do for its own.
PyObject* probe_clock(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"clock", {{"now", true}, {"tz", true}}};
    Args a(sig);
    int64_t now = vesk::typed::NOW_UNSET, tz = 0;
    if (!a.parse(args, nargs, kwnames)) return nullptr;
    if (a.raw(0) != Py_None && !a.i64(0, now)) return nullptr;
    if (!a.i64(1, tz)) return nullptr;
    vesk::typed::NOW_OVERRIDE.store(now, std::memory_order_relaxed);
    vesk::typed::TZ_OFFSET.store(static_cast<int32_t>(tz), std::memory_order_relaxed);
    Py_RETURN_NONE;
}

// ---- A build described in Python, for the Built class ----------------------------------------

namespace build = vesk::infer::build;

// Items of a sequence as borrowed references into `hold`; false with the error set.
bool items_of(PyObject* o, Ref& hold, std::vector<PyObject*>& out) {
    hold = Ref(PySequence_Fast(o, "expected a sequence"));
    if (!hold) return false;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(hold.get()); ++i)
        out.push_back(PySequence_Fast_GET_ITEM(hold.get(), i));
    return true;
}

bool text_of(PyObject* o, std::string& out) {
    std::optional<std::string_view> t = utf8_of(o);
    if (t) out.assign(*t);
    return t.has_value();
}

bool opt_text(PyObject* o, std::optional<std::string>& out) {
    if (!o || o == Py_None) return true;
    std::string t;
    if (!text_of(o, t)) return false;
    out = std::move(t);
    return true;
}

bool index_of(PyObject* o, size_t& out) {
    out = PyLong_AsSize_t(o);
    return !(out == static_cast<size_t>(-1) && PyErr_Occurred());
}

bool indexes_of(PyObject* o, std::vector<size_t>& out) {
    Ref hold;
    std::vector<PyObject*> items;
    if (!items_of(o, hold, items)) return false;
    for (PyObject* i : items) {
        size_t n = 0;
        if (!index_of(i, n)) return false;
        out.push_back(n);
    }
    return true;
}

bool texts_of(PyObject* o, std::vector<std::string>& out) {
    Ref hold;
    std::vector<PyObject*> items;
    if (!items_of(o, hold, items)) return false;
    for (PyObject* i : items) {
        std::string t;
        if (!text_of(i, t)) return false;
        out.push_back(std::move(t));
    }
    return true;
}

// None, a str (a text) or a list of str (a list).
bool values_of(PyObject* o, std::vector<std::optional<build::Value>>& out) {
    Ref hold;
    std::vector<PyObject*> items;
    if (!items_of(o, hold, items)) return false;
    for (PyObject* i : items) {
        if (i == Py_None) {
            out.emplace_back();
        } else if (PyUnicode_Check(i)) {
            std::string t;
            if (!text_of(i, t)) return false;
            out.push_back(build::Value{build::Value::Text{std::move(t)}});
        } else {
            std::vector<std::string> texts;
            if (!texts_of(i, texts)) return false;
            out.push_back(build::Value{build::Value::List{std::move(texts)}});
        }
    }
    return true;
}

bool flag(PyObject* d, const char* key) {
    PyObject* v = PyDict_GetItemString(d, key);
    return v && PyObject_IsTrue(v) == 1;
}

// A field: a dict of name, parent (an index), accessor, type, template and the three flags.
bool field_of(PyObject* d, build::Field& f) {
    if (!PyDict_Check(d)) return raise_error(PyExc_TypeError, "a field is a dict"), false;
    PyObject* name = PyDict_GetItemString(d, "name");
    if (!name || !text_of(name, f.name)) return false;
    if (PyObject* p = PyDict_GetItemString(d, "parent"); p && p != Py_None) {
        size_t i = 0;
        if (!index_of(p, i)) return false;
        f.parent = i;
    }
    if (!opt_text(PyDict_GetItemString(d, "accessor"), f.accessor) || !opt_text(PyDict_GetItemString(d, "type"), f.type))
        return false;
    std::optional<std::string> tmpl;
    if (!opt_text(PyDict_GetItemString(d, "template"), tmpl)) return false;
    f.template_ref = tmpl.value_or("${" + f.name + "}");
    f.starts_record = flag(d, "starts_record");
    f.list = flag(d, "list");
    f.repeats = flag(d, "repeats");
    return true;
}

// built(pattern, fields, shapes, rows, records, declarations=[], suggestions=[], against=[],
// unanchored=False) -> a Built. A shape is (pattern, lines, reach) with each reach "marked",
// "missing" or an anchoring shape's index; a row (shape or None, text, values); a record (lines,
// values); a value None, a str or a list of str.
PyObject* probe_built(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"built",
                               {{"pattern", true}, {"fields", true}, {"shapes", true}, {"rows", true}, {"records", true},
                                {"declarations"}, {"suggestions"}, {"against"}, {"unanchored"}}};
    Args a(sig);
    build::Built b;
    std::string_view pattern;
    if (!a.parse(args, nargs, kwnames) || !a.str(0, pattern) || !a.boolean(8, false, b.unanchored)) return nullptr;
    b.pattern = std::string(pattern);
    Ref hold;
    std::vector<PyObject*> items;
    if (!items_of(a.raw(1), hold, items)) return nullptr;
    for (PyObject* d : items) {
        build::Field f;
        if (!field_of(d, f)) return nullptr;
        b.fields.push_back(std::move(f));
    }
    items.clear();
    if (!items_of(a.raw(2), hold, items)) return nullptr;
    for (PyObject* t : items) {
        build::Shape s;
        PyObject *pat, *lines, *reach;
        if (!PyArg_ParseTuple(t, "OOO", &pat, &lines, &reach) || !text_of(pat, s.pattern) || !indexes_of(lines, s.lines))
            return nullptr;
        Ref rh;
        std::vector<PyObject*> rs;
        if (!items_of(reach, rh, rs)) return nullptr;
        for (PyObject* r : rs) {
            if (PyLong_Check(r)) {
                size_t i = 0;
                if (!index_of(r, i)) return nullptr;
                s.reach.push_back(build::Reach{build::Reach::Anchored{i}});
            } else {
                std::string how;
                if (!text_of(r, how)) return nullptr;
                if (how == "marked") s.reach.push_back(build::Reach{build::Reach::Marked{}});
                else s.reach.push_back(build::Reach{build::Reach::Missing{}});
            }
        }
        b.shapes.push_back(std::move(s));
    }
    items.clear();
    if (!items_of(a.raw(3), hold, items)) return nullptr;
    for (PyObject* t : items) {
        build::Row r;
        PyObject *shape, *text, *values;
        if (!PyArg_ParseTuple(t, "OOO", &shape, &text, &values) || !text_of(text, r.text) || !values_of(values, r.values))
            return nullptr;
        if (shape != Py_None) {
            size_t i = 0;
            if (!index_of(shape, i)) return nullptr;
            r.shape = i;
        }
        b.rows.push_back(std::move(r));
    }
    items.clear();
    if (!items_of(a.raw(4), hold, items)) return nullptr;
    for (PyObject* t : items) {
        build::Record r;
        PyObject *lines, *values;
        if (!PyArg_ParseTuple(t, "OO", &lines, &values) || !indexes_of(lines, r.lines) || !values_of(values, r.values))
            return nullptr;
        b.records.push_back(std::move(r));
    }
    if (a.opt(5) && !texts_of(a.raw(5), b.declarations)) return nullptr;
    if (a.opt(6)) {
        items.clear();
        if (!items_of(a.raw(6), hold, items)) return nullptr;
        for (PyObject* t : items) {
            PyObject *field, *classes;
            std::pair<std::string, std::vector<std::string>> s;
            if (!PyArg_ParseTuple(t, "OO", &field, &classes) || !text_of(field, s.first) || !texts_of(classes, s.second))
                return nullptr;
            b.classes.push_back(std::move(s));
        }
    }
    if (a.opt(7) && !texts_of(a.raw(7), b.against)) return nullptr;
    return make_built(std::move(b));
}

// numbers(count, signal_at, *, watch=False) -> [0, 1, ... count - 1], built as results are, with
// SIGINT raised in this thread as item `signal_at` is made; `watch` first puts vesk's handler in
// front of the program's, as a call that releases the lock does.
PyObject* probe_numbers(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"numbers", {{"count", true}, {"signal_at", true}, {"watch", false, true}}};
    Args a(sig);
    std::optional<uint64_t> count, at;
    bool watch = false;
    if (!a.parse(args, nargs, kwnames) || !a.opt_u64(0, count) || !a.opt_u64(1, at) || !a.boolean(2, false, watch))
        return nullptr;
    if (watch) watch_interrupts();
    std::vector<uint64_t> items(*count);
    for (uint64_t i = 0; i < *count; ++i) items[i] = i;
    return list_of(items, [&](uint64_t i) {
        if (i == *at) raise(SIGINT);
        return PyLong_FromUnsignedLongLong(i);
    });
}

// slabs(object_size, per_slab, ops) -> [(live, slabs)] after each op. An op k >= 0 takes a block
// and fills it with k's bytes; an op -k - 1 checks block k's bytes and gives it back. A block
// whose bytes changed while it was held raises ValueError "block {k} changed while held".
PyObject* probe_slabs(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"slabs", {{"object_size", true}, {"per_slab", true}, {"ops", true}}};
    Args a(sig);
    std::optional<uint64_t> size, per_slab;
    if (!a.parse(args, nargs, kwnames) || !a.opt_u64(0, size) || !a.opt_u64(1, per_slab)) return nullptr;
    Ref seq(PySequence_Fast(a.raw(2), "ops must be a sequence of int"));
    if (!seq) return nullptr;
    Slabs slabs(*size, static_cast<uint32_t>(*per_slab));
    std::unordered_map<long long, unsigned char*> held;
    auto fill = [&](unsigned char* b, long long k) {
        for (size_t i = 0; i < *size; ++i) b[i] = static_cast<unsigned char>(k * 31 + static_cast<long long>(i));
    };
    Ref out(PyList_New(0));
    if (!out) return nullptr;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
        const long long op = PyLong_AsLongLong(PySequence_Fast_GET_ITEM(seq.get(), i));
        if (op == -1 && PyErr_Occurred()) return nullptr;
        if (op >= 0) {
            auto* b = static_cast<unsigned char*>(slabs.take());
            if (!b) return PyErr_NoMemory();
            if (reinterpret_cast<uintptr_t>(b) % alignof(void*) != 0)
                return raise_error(PyExc_ValueError, "a block not aligned for a pointer");
            fill(b, op);
            held[op] = b;
        } else {
            const long long k = -op - 1;
            auto it = held.find(k);
            if (it == held.end()) return raise_error(PyExc_ValueError, "a block given back that is not held");
            std::vector<unsigned char> expected(*size);
            fill(expected.data(), k);
            if (std::memcmp(expected.data(), it->second, *size) != 0)
                return raise_error(PyExc_ValueError, "block " + std::to_string(k) + " changed while held");
            slabs.give(it->second);
            held.erase(it);
        }
        const Slabs::Counts c = slabs.counts();
        Ref pair(Py_BuildValue("(nn)", static_cast<Py_ssize_t>(c.live), static_cast<Py_ssize_t>(c.slabs)));
        if (!pair || PyList_Append(out.get(), pair.get()) < 0) return nullptr;
    }
    // The blocks still held go back, so that the probe's slabs are left empty.
    for (auto& [k, b] : held) slabs.give(b);
    return out.release();
}

// ---- The set engine's plain road -------------------------------------------------------------

// The knobs named, each turning one shortcut of the set engine off; none named: every one.
std::optional<vesk::set_engine::TestKnobs> knobs_named(const std::vector<std::string>& names, bool every) {
    vesk::set_engine::TestKnobs k;
    const std::pair<const char*, bool vesk::set_engine::TestKnobs::*> all[] = {
        {"walk_off", &vesk::set_engine::TestKnobs::walk_off},
        {"short_input_ends_off", &vesk::set_engine::TestKnobs::short_input_ends_off},
        {"empty_passes_one_by_one", &vesk::set_engine::TestKnobs::empty_passes_one_by_one},
        {"walk_room_off", &vesk::set_engine::TestKnobs::walk_room_off},
        {"group_ends_off", &vesk::set_engine::TestKnobs::group_ends_off},
        {"followed_passes_off", &vesk::set_engine::TestKnobs::followed_passes_off},
        {"still_positions_off", &vesk::set_engine::TestKnobs::still_positions_off},
        {"outcome_memo_off", &vesk::set_engine::TestKnobs::outcome_memo_off},
        {"entry_merge_off", &vesk::set_engine::TestKnobs::entry_merge_off},
        {"greedy_chain_off", &vesk::set_engine::TestKnobs::greedy_chain_off},
        {"token_runs_off", &vesk::set_engine::TestKnobs::token_runs_off},
        {"preferred_first_off", &vesk::set_engine::TestKnobs::preferred_first_off},
        {"owed_told_apart_off", &vesk::set_engine::TestKnobs::owed_told_apart_off},
        {"no_end_bounds_off", &vesk::set_engine::TestKnobs::no_end_bounds_off},
        {"lazy_settle_off", &vesk::set_engine::TestKnobs::lazy_settle_off},
        {"read_bind_settle_off", &vesk::set_engine::TestKnobs::read_bind_settle_off},
        {"empty_first_off", &vesk::set_engine::TestKnobs::empty_first_off},
        {"count_settle_off", &vesk::set_engine::TestKnobs::count_settle_off},
        {"group_failures_off", &vesk::set_engine::TestKnobs::group_failures_off},
        {"gap_failures_off", &vesk::set_engine::TestKnobs::gap_failures_off},
        {"outcome_ranks_off", &vesk::set_engine::TestKnobs::outcome_ranks_off},
        {"moves_first_off", &vesk::set_engine::TestKnobs::moves_first_off},
        {"no_outcome_told_off", &vesk::set_engine::TestKnobs::no_outcome_told_off},
    };
    for (const auto& [name, field] : all) k.*field = every;
    for (const std::string& name : names) {
        const auto it = std::find_if(std::begin(all), std::end(all), [&](const auto& e) { return name == e.first; });
        if (it == std::end(all)) return std::nullopt;
        k.*(it->second) = true;
    }
    return k;
}

// plain(pattern, data, knobs=None) -> [(start, end, {name: (start, end)})]: the matches of the
// pattern (read with the built-in library) over the bytes, byte offsets, found and captured
// serially by the set engine over the lex the module's scan makes, with every shortcut off (the
// road every other road is held to) or, given a list of knob names, those shortcuts alone.
PyObject* probe_plain(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"plain", {{"pattern", true}, {"data", true}, {"knobs"}}};
    Args a(sig);
    std::string_view source;
    std::vector<std::string> named;
    if (!a.parse(args, nargs, kwnames) || !a.str(0, source)) return nullptr;
    if (a.opt(2) && !a.str_list(2, named)) return nullptr;
    const auto knobs = knobs_named(named, a.opt(2) == nullptr);
    if (!knobs) return raise_error(PyExc_ValueError, "no such knob");
    if (!PyBytes_Check(a.raw(1))) {
        a.wrong_type(1, "bytes");
        return nullptr;
    }
    const std::string_view data(PyBytes_AS_STRING(a.raw(1)), static_cast<size_t>(PyBytes_GET_SIZE(a.raw(1))));
    auto parsed = vesk::parser::parse(source);
    if (!parsed.is_ok()) return raise_error(PyExc_ValueError, parsed.error().display());
    const vesk::ast::Pattern pattern = std::move(parsed).value();
    const std::vector<vesk::engine::Match> found = without_gil([&] {
        const vesk::custom::ShapeSet shapes = vesk::engine::shaping::working_set(pattern, vesk::custom::ShapeSet{});
        const vesk::lexer::TokenList tokens = vesk::engine::shaping::changes_the_lex(shapes)
                                                  ? vesk::engine::shaping::lex_under(data, shapes)
                                                  : vesk::lexer::lex(data);
        const auto spans = vesk::set_engine::scan_set_over(pattern, data, tokens, false, *knobs);
        return vesk::engine::set_road::captures(pattern, data, tokens, spans, false, *knobs);
    });
    Ref out(PyList_New(0));
    if (!out) return nullptr;
    for (const vesk::engine::Match& m : found) {
        Ref regs(PyDict_New());
        if (!regs) return nullptr;
        const auto slots = m.regs.as_slice();
        for (size_t k = 0; m.names && k < m.names->size() && k < slots.size(); ++k) {
            Ref span(Py_BuildValue("(II)", slots[k].start, slots[k].end));
            if (!span || PyDict_SetItemString(regs.get(), (*m.names)[k].c_str(), span.get()) < 0) return nullptr;
        }
        Ref item(Py_BuildValue("(IIO)", static_cast<unsigned>(m.start), static_cast<unsigned>(m.end), regs.get()));
        if (!item || PyList_Append(out.get(), item.get()) < 0) return nullptr;
    }
    return out.release();
}

PyMethodDef k_functions[] = {
    method<probe_plain>("plain", "plain($module, pattern, data, knobs=None)\n--\n\n"),
    method<probe_slabs>("slabs", "slabs($module, object_size, per_slab, ops)\n--\n\n"),
    method<probe_built>("built",
                        "built($module, pattern, fields, shapes, rows, records, declarations=None, suggestions=None, "
                        "against=None, unanchored=False)\n--\n\n"),
    method<probe_value>("value", "value($module, kind, text, unit=\"ns\")\n--\n\n"),
    method<probe_clock>("clock", "clock($module, now, tz)\n--\n\n"),
    method<probe_cursor>("cursor", "cursor($module, items)\n--\n\n"),
    method<probe_error_text>("error_text", "error_text($module, fn)\n--\n\n"),
    method<probe_view>("view", "view($module, input, *, head=None, tail=None, lines=None, unit=\"line\")\n--\n\n"),
    method<probe_offsets>("offsets", "offsets($module, input, byte_offsets)\n--\n\n"),
    method<probe_slice>("slice", "slice($module, input, start, end)\n--\n\n"),
    method<probe_wrap>("wrap", "wrap($module, input, result)\n--\n\n"),
    method<probe_convert>("convert", "convert($module, text, count=None, *, signed=0, flag=False)\n--\n\n"),
    method<probe_panic>("panic", "panic($module, message)\n--\n\n"),
    method<probe_numbers>("numbers", "numbers($module, count, signal_at, *, watch=False)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

int exec_probe(PyObject* module) {
    if (PyModule_AddFunctions(module, k_functions) < 0) return -1;
    PyTypeObject* cursor = class_type(k_cursor_spec, g_cursor_type);
    return cursor ? PyModule_AddType(module, cursor) : -1;
}

PyModuleDef_Slot k_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_probe)},
    {0, nullptr},
};

PyModuleDef k_probe = {PyModuleDef_HEAD_INIT, "_vesk_probe", "", 0, nullptr, k_slots, nullptr, nullptr, nullptr};

}  // namespace

}  // namespace vesk_py

PyMODINIT_FUNC PyInit__vesk_probe(void) { return PyModuleDef_Init(&vesk_py::k_probe); }
