/*
 * Converts the text of one token into the Python object for its typed value. The entry point turns
 * away kinds without a single value, has the text read as a typed value, and picks a converter by
 * the alternative that comes back. Plain numbers, quantities and version parts all go through the
 * same decimal conversion, so they follow one rule for int or Decimal. Two outcomes are kept apart
 * throughout: None means there is no value to give, while a null pointer means a Python call
 * failed and its exception should reach the caller.
 */
#include "py_values.h"

#include <charconv>

#include "base/stdmsg.h"
#include "values/civil.h"
#include "typed/fields.h"

namespace vesk_py {

namespace {

using vesk::token::KindTag;
using vesk::typed::TypedValue;

// Values above 64 bits are built from two halves in Python arithmetic: for 2^64 + 5, hi is 1 and
// lo is 5, and the result is (1 << 64) | 5. The cast for lo keeps the low 64 bits.
PyObject* from_u128(vesk::typed::u128 v) {
    if (v <= UINT64_MAX) return PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(v));
    Ref hi(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(v >> 64)));
    Ref lo(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(v)));
    Ref sixty_four(PyLong_FromLong(64));
    if (!hi || !lo || !sixty_four) return nullptr;
    Ref shifted(PyNumber_Lshift(hi.get(), sixty_four.get()));
    if (!shifted) return nullptr;
    return PyNumber_Or(shifted.get(), lo.get());
}

// A function of a standard module, imported at the call.
Ref standard(const char* module, const char* name) {
    Ref m(PyImport_ImportModule(module));
    if (!m) return Ref();
    return Ref(PyObject_GetAttrString(m.get(), name));
}

PyObject* instant_object(const vesk::typed::Civil& civil) {
    const int64_t override_now = vesk::typed::NOW_OVERRIDE.load(std::memory_order_relaxed);
    // The wall clock is read just when no override is set.
    const int64_t now = override_now == vesk::typed::NOW_UNSET ? vesk::typed::wall_clock_seconds() : override_now;
    auto epoch = civil.epoch(now, vesk::typed::TZ_OFFSET.load(std::memory_order_relaxed));
    // A civil time that gives no epoch answers None, not an exception.
    if (!epoch) Py_RETURN_NONE;
    Ref from_timestamp = standard("datetime", "datetime");
    if (!from_timestamp) return nullptr;
    Ref utc = standard("datetime", "timezone");
    if (!utc) return nullptr;
    Ref utc_zone(PyObject_GetAttrString(utc.get(), "utc"));
    if (!utc_zone) return nullptr;
    // Whole seconds and the microseconds truncated from the nanoseconds, never a float sum: a
    // float rounds 07.9999999 up to the next second, and the value would then disagree with the
    // predicates, which compare the exact instant.
    Ref whole(PyObject_CallMethod(from_timestamp.get(), "fromtimestamp", "(LO)", static_cast<long long>(epoch->first),
                                  utc_zone.get()));
    // Python's datetime covers years 1 to 9999, so an instant beyond them raises here and the
    // exception is passed on.
    if (!whole) return nullptr;
    // Below 1000 nanoseconds there is no whole microsecond to add. Otherwise 999999900 nanoseconds
    // become 999999 microseconds, and the seconds stay as they were.
    if (epoch->second < 1000) return whole.release();
    Ref micros(PyLong_FromUnsignedLong(epoch->second / 1000));
    if (!micros) return nullptr;
    Ref no_args(PyTuple_New(0));
    if (!no_args) return nullptr;
    Ref keywords(Py_BuildValue("{sO}", "microsecond", micros.get()));
    if (!keywords) return nullptr;
    Ref replace(PyObject_GetAttrString(whole.get(), "replace"));
    if (!replace) return nullptr;
    return PyObject_Call(replace.get(), no_args.get(), keywords.get());
}

// Gives a pair of tuples: parts 1, 2, 3 with pre identifiers rc and 1 become ((1, 2, 3), ("rc",
// "1")). A missing pre gives an empty tuple, so the pair keeps its shape.
PyObject* version_object(const vesk::typed::Version& v) {
    Ref parts(PyTuple_New(static_cast<Py_ssize_t>(v.parts.size())));
    if (!parts) return nullptr;
    for (size_t i = 0; i < v.parts.size(); ++i) {
        PyObject* part = decimal_object(v.parts[i]);
        if (!part) return nullptr;
        // The tuple takes over the reference to part, so it must not be released here.
        PyTuple_SET_ITEM(parts.get(), static_cast<Py_ssize_t>(i), part);
    }
    const size_t n = v.pre ? v.pre->size() : 0;
    Ref pre(PyTuple_New(static_cast<Py_ssize_t>(n)));
    if (!pre) return nullptr;
    for (size_t i = 0; i < n; ++i) {
        PyObject* id = str_from((*v.pre)[i]);
        if (!id) return nullptr;
        PyTuple_SET_ITEM(pre.get(), static_cast<Py_ssize_t>(i), id);
    }
    return PyTuple_Pack(2, parts.get(), pre.get());
}

}  // namespace

// The shifts are powers of ten applied to nanoseconds: 1500000 with "ms" (-6) becomes 1.5. Units
// are matched exactly, so "MS" is refused.
std::optional<int32_t> unit_shift(std::string_view unit) {
    if (unit == "ns") return 0;
    if (unit == "ms") return -6;
    if (unit == "s") return -9;
    raise_error(PyExc_ValueError, "unit takes 'ns', 'ms' or 's', not " + vesk::stdmsg::debug_quote(unit));
    return std::nullopt;
}

PyObject* decimal_object(const vesk::typed::Decimal& d) {
    const std::string text = d.display();
    if (d.frac.empty()) {
        int64_t whole = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), whole);
        // Both checks are needed: the text must fit and be consumed to its end.
        // 9223372036854775807 becomes an int, while 9223372036854775808 overflows and goes on to
        // Decimal.
        if (ec == std::errc() && end == text.data() + text.size()) return PyLong_FromLongLong(whole);
    }
    Ref decimal = standard("decimal", "Decimal");
    if (!decimal) return nullptr;
    return PyObject_CallFunction(decimal.get(), "s#", text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject* value_object(const vesk::token::TokenKind& kind, std::string_view text, int32_t shift) {
    switch (kind.tag) {
        case KindTag::Number:
        case KindTag::Percent:
        case KindTag::ByteSize:
        case KindTag::Money:
        case KindTag::Duration:
        case KindTag::Quantity:
        case KindTag::Ip:
        case KindTag::Cidr:
        case KindTag::Version:
        case KindTag::Timestamp: break;
        default: Py_RETURN_NONE;  // no single typed value
    }
    std::optional<TypedValue> value = vesk::typed::read_field(kind, vesk::typed::Field::Value, text);
    // Text that does not read as its kind is an ordinary outcome, so no error is set.
    if (!value) Py_RETURN_NONE;
    if (const auto* n = value->as<TypedValue::Number>()) {
        // Several kinds can arrive as a Number, but the caller's unit applies to durations alone.
        if (kind.tag == KindTag::Duration) return decimal_object(vesk::typed::Decimal::shift(n->value, shift));
        return decimal_object(n->value);
    }
    if (const auto* q = value->as<TypedValue::Quantity>()) {
        Ref family(str_from(vesk::typed::family_key_name(q->family)));
        Ref number(decimal_object(q->value));
        // PyTuple_Pack adds references of its own, so both Refs still release theirs, on this
        // early return as well.
        if (!family || !number) return nullptr;
        return PyTuple_Pack(2, family.get(), number.get());
    }
    if (const auto* ip = value->as<TypedValue::Ip>()) return from_u128(ip->addr.as_u128());
    if (const auto* cidr = value->as<TypedValue::Cidr>()) {
        Ref addr(from_u128(cidr->addr.as_u128()));
        Ref prefix(PyLong_FromLong(cidr->prefix));
        if (!addr || !prefix) return nullptr;
        return PyTuple_Pack(2, addr.get(), prefix.get());
    }
    if (const auto* v = value->as<TypedValue::Version>()) return version_object(v->version);
    if (const auto* t = value->as<TypedValue::Instant>()) return instant_object(t->civil);
    Py_RETURN_NONE;
}

}  // namespace vesk_py
