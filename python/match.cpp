#include "match.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/stdmsg.h"
#include "base/utf8.h"
#include "values.h"

namespace vesk_py {

using vesk::engine::Span;

PyObject* no_register(std::string_view name) {
    return raise_error(PyExc_KeyError, "no register named " + vesk::stdmsg::debug_quote(name));
}

std::optional<MatchValue> MatchValue::of(const Input& input, Offsets& offsets, vesk::engine::Match m,
                                         const CallShared& shared) {
    MatchValue v;
    v.byte_start = m.start;
    v.byte_end = m.end;
    v.start = offsets.convert(m.start);
    v.end = offsets.convert(m.end);
    v.captures = Ref(PyDict_New());
    if (!v.captures) return std::nullopt;

    std::span<const Span> spans = m.regs.as_slice();
    const std::vector<std::string>* names = m.names ? m.names.get() : nullptr;
    const size_t k = names ? std::min(names->size(), spans.size()) : 0;
    v.registers.reserve(k);
    for (size_t i = 0; i < k; ++i) {
        const Span s = spans[i];
        const std::string& name = (*names)[i];
        RegisterRecord rec{name, offsets.convert(s.start), offsets.convert(s.end), s.start, s.end};
        // A register bound under a repetition answers every binding, in the order made.
        const size_t index = static_cast<size_t>(std::find(names->begin(), names->end(), name) - names->begin());
        const std::vector<Span>* bindings = nullptr;
        if (m.lists)
            for (const auto& [at, list] : *m.lists)
                if (at == index) {
                    bindings = &list;
                    break;
                }
        Ref value;
        if (bindings) {
            value = Ref(PyList_New(static_cast<Py_ssize_t>(bindings->size())));
            if (!value) return std::nullopt;
            for (size_t b = 0; b < bindings->size(); ++b) {
                PyObject* text = input.slice((*bindings)[b].start, (*bindings)[b].end);
                if (!text) return std::nullopt;
                PyList_SET_ITEM(value.get(), static_cast<Py_ssize_t>(b), text);
            }
        } else {
            value = Ref(input.slice(s.start, s.end));
            if (!value) return std::nullopt;
        }
        Ref key(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
        if (!key || PyDict_SetItem(v.captures.get(), key.get(), value.get()) < 0) return std::nullopt;
        v.registers.push_back(std::move(rec));
    }
    v.text = Ref(input.slice(m.start, m.end));
    if (!v.text) return std::nullopt;
    v.engine = std::move(m);
    v.shared = shared;
    return v;
}

namespace {

MatchValue& self_of(PyObject* self) { return unbox<MatchValue>(self); }

PyObject* pair(size_t a, size_t b) { return Py_BuildValue("(nn)", static_cast<Py_ssize_t>(a), static_cast<Py_ssize_t>(b)); }

PyObject* get_start(PyObject* self, void*) { return PyLong_FromSize_t(self_of(self).start); }
PyObject* get_end(PyObject* self, void*) { return PyLong_FromSize_t(self_of(self).end); }
PyObject* get_byte_start(PyObject* self, void*) { return PyLong_FromSize_t(self_of(self).byte_start); }
PyObject* get_byte_end(PyObject* self, void*) { return PyLong_FromSize_t(self_of(self).byte_end); }
PyObject* get_text(PyObject* self, void*) { return Py_NewRef(self_of(self).text.get()); }
PyObject* get_captures(PyObject* self, void*) { return Py_NewRef(self_of(self).captures.get()); }

PyObject* m_span(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"span", {}};
    Args a(sig);
    if (!a.parse(args, nargs, kwnames)) return nullptr;
    return pair(self_of(self).start, self_of(self).end);
}

PyObject* m_byte_span(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"byte_span", {}};
    Args a(sig);
    if (!a.parse(args, nargs, kwnames)) return nullptr;
    return pair(self_of(self).byte_start, self_of(self).byte_end);
}

const RegisterRecord* record_named(const MatchValue& m, std::string_view name) {
    for (const RegisterRecord& r : m.registers)
        if (r.name == name) return &r;
    return nullptr;
}

PyObject* m_capture_span(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"capture_span", {{"name", true}}};
    Args a(sig);
    std::string_view name;
    if (!a.parse(args, nargs, kwnames) || !a.str(0, name)) return nullptr;
    const RegisterRecord* r = record_named(self_of(self), name);
    if (!r) return no_register(name);
    return pair(r->start, r->end);
}

PyObject* m_capture_byte_span(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"capture_byte_span", {{"name", true}}};
    Args a(sig);
    std::string_view name;
    if (!a.parse(args, nargs, kwnames) || !a.str(0, name)) return nullptr;
    const RegisterRecord* r = record_named(self_of(self), name);
    if (!r) return no_register(name);
    return pair(r->byte_start, r->byte_end);
}

// One register text (str or bytes) read as a value of `kind`.
PyObject* value_of_text(PyObject* text, const vesk::token::TokenKind& kind, int32_t shift) {
    if (PyUnicode_Check(text)) {
        auto utf8 = utf8_of(text);
        if (!utf8) return nullptr;
        return value_object(kind, *utf8, shift);
    }
    if (PyBytes_Check(text)) {
        std::string decoded = vesk::utf8::decode_lossy(
            std::string_view(PyBytes_AS_STRING(text), static_cast<size_t>(PyBytes_GET_SIZE(text))));
        return value_object(kind, decoded, shift);
    }
    // Python code changed the dict: a value that is no text reads as nothing.
    Py_RETURN_NONE;
}

PyObject* m_value(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"value", {{"name", true}, {"unit"}}};
    Args a(sig);
    std::string_view name, unit;
    if (!a.parse(args, nargs, kwnames) || !a.str(0, name) || !a.str_or(1, "ns", unit)) return nullptr;
    // The unit is checked before the name is looked up.
    std::optional<int32_t> shift = unit_shift(unit);
    if (!shift) return nullptr;
    const MatchValue& m = self_of(self);
    if (!record_named(m, name)) return no_register(name);
    const vesk::token::TokenKind* kind = nullptr;
    if (m.shared.kinds)
        for (const auto& [n, k] : *m.shared.kinds)
            if (n == name) {
                if (k) kind = &*k;
                break;
            }
    if (!kind) Py_RETURN_NONE;
    Ref key(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
    if (!key) return nullptr;
    PyObject* held = PyDict_GetItemWithError(m.captures.get(), key.get());  // borrowed
    if (!held) {
        if (PyErr_Occurred()) return nullptr;
        Py_RETURN_NONE;
    }
    if (PyList_Check(held)) {
        Ref keep = Ref::borrow(held);
        const Py_ssize_t n = PyList_GET_SIZE(held);
        Ref out(PyList_New(n));
        if (!out) return nullptr;
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* one = value_of_text(PyList_GET_ITEM(held, i), *kind, *shift);
            if (!one) return nullptr;
            PyList_SET_ITEM(out.get(), i, one);
        }
        return out.release();
    }
    return value_of_text(held, *kind, *shift);
}

PyObject* m_repr(PyObject* self) {
    const MatchValue& m = self_of(self);
    Ref text(PyObject_Repr(m.text.get()));
    if (!text) return nullptr;
    return PyUnicode_FromFormat("Match(start=%zu, end=%zu, text=%U)", m.start, m.end, text.get());
}

PyMethodDef k_match_methods[] = {
    method<m_span>("span", "span($self)\n--\n\n`(start, end)` in the input's units."),
    method<m_byte_span>("byte_span", "byte_span($self)\n--\n\n`(byte_start, byte_end)`."),
    method<m_capture_span>("capture_span",
                           "capture_span($self, name)\n--\n\n"
                           "`(start, end)` of what the register `name` bound, in the input's\n"
                           "units."),
    method<m_capture_byte_span>("capture_byte_span",
                                "capture_byte_span($self, name)\n--\n\n"
                                "`(byte_start, byte_end)` of what the register `name` bound."),
    method<m_value>(
        "value",
        "value($self, name, unit=\"ns\")\n--\n\n"
        "The parsed value the register `name` bound, in its base unit, or\n"
        "`None` where it binds no single typed kind or its text does not\n"
        "parse as one.\n"
        "\n"
        "A byte size arrives in bytes, a duration in nanoseconds, a timestamp\n"
        "as a timezone-aware `datetime` in UTC, money and a percentage as\n"
        "`Decimal` so the digits past the point survive, an address as an\n"
        "`int` of its 32 or 128 bits, a version as its parts and its\n"
        "pre-release identifiers. This is the read a `:value` clause makes, so\n"
        "a value here and a predicate selecting on one cannot disagree.\n"
        "\n"
        "A duration is held and compared as nanoseconds; unit=\"ms\" or\n"
        "unit=\"s\" shifts it exactly, so 1500ms in seconds is a `Decimal` of\n"
        "1.5, never a rounded float.\n"
        "\n"
        "A register bound under a repetition answers a list, one value per\n"
        "binding, matching what `captures` holds for it; a name no register\n"
        "has is a `KeyError`."),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef k_match_getset[] = {
    attribute("start", get_start, "The start, in the input's units."),
    attribute("end", get_end, "The end, exclusive, in the input's units."),
    attribute("byte_start", get_byte_start, "The start, as a UTF-8 byte offset."),
    attribute("byte_end", get_byte_end, "The end, exclusive, as a UTF-8 byte offset."),
    attribute("text", get_text, "The matched text, in the input's type."),
    attribute("captures", get_captures, "Register name to the text it bound, in the input's type."),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot k_match_slots[] = {
    {Py_tp_doc, const_cast<char*>("One match: its span in the input's units and in bytes, its text, and\n"
                                  "what the pattern's registers bound.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(boxed_dealloc<MatchValue>)},
    {Py_tp_repr, reinterpret_cast<void*>(m_repr)},
    {Py_tp_methods, k_match_methods},
    {Py_tp_getset, k_match_getset},
    {0, nullptr},
};

PyType_Spec k_match_spec = class_spec<MatchValue>("vesk.Match", k_match_slots, Py_TPFLAGS_DISALLOW_INSTANTIATION);
PyTypeObject* g_match = nullptr;

// ---- Matches ----------------------------------------------------------------------------------

PyObject* ms_iter(PyObject* self) { return Py_NewRef(self); }

PyObject* ms_next(PyObject* self) {
    MatchesValue& it = unbox<MatchesValue>(self);
    auto borrow = Borrow::take(it.borrow, "Matches");
    if (!borrow) return nullptr;
    if (it.next >= it.matches.size()) return nullptr;  // no error set: StopIteration
    return make_match(std::move(it.matches[it.next++]));
}

Py_ssize_t ms_len(PyObject* self) {
    const MatchesValue& it = unbox<MatchesValue>(self);
    return static_cast<Py_ssize_t>(it.matches.size() - it.next);
}

PyType_Slot k_matches_slots[] = {
    {Py_tp_doc, const_cast<char*>("The matches of one scan, handed out one at a time.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(boxed_dealloc<MatchesValue>)},
    {Py_tp_iter, reinterpret_cast<void*>(ms_iter)},
    {Py_tp_iternext, reinterpret_cast<void*>(ms_next)},
    {Py_sq_length, reinterpret_cast<void*>(ms_len)},
    {0, nullptr},
};

PyType_Spec k_matches_spec =
    class_spec<MatchesValue>("vesk.Matches", k_matches_slots, Py_TPFLAGS_DISALLOW_INSTANTIATION);
PyTypeObject* g_matches = nullptr;

}  // namespace

PyTypeObject* match_type() { return class_type(k_match_spec, g_match); }
PyTypeObject* matches_type() { return class_type(k_matches_spec, g_matches); }

PyObject* make_match(MatchValue value) {
    PyTypeObject* type = match_type();
    if (!type) return nullptr;
    return box(type, std::move(value));
}

PyObject* make_matches(std::vector<MatchValue> values) {
    PyTypeObject* type = matches_type();
    if (!type) return nullptr;
    MatchesValue it;
    it.matches = std::move(values);
    return box(type, std::move(it));
}

}  // namespace vesk_py
