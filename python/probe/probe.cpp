// `_vesk_probe`: a test-only module that reaches the binding layer's pieces (the keyword parser
// and its conversions, input views, offsets, slices, window arguments, the panic exception)
// before the classes that use them exist. Built with the tests, never installed.
#include <vector>

#include "binding.h"
#include "input.h"
#include "token/token.h"
#include "values/civil.h"
#include "values.h"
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
    ReleaseGil unlocked;  // the failure crosses the lock's release on its way out
    vesk::fatal(std::string(message));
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

PyMethodDef k_functions[] = {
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
