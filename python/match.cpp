/*
 * Makes the Match and Matches objects that Python sees and answers their methods. A scan's result
 * passes through fill, which stores byte and unit offsets, register records and an origin shared
 * among the matches of one call. Texts and the captures dict are normally cut from the origin's
 * source on first read and then kept. value, group and subscripting read registers through that
 * dict, so changes Python code makes to it are seen. Matches hands out ready matches first, then
 * draws batches from a pending scan with the interpreter lock released, guarded by a borrow.
 */
#include "match.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/stdmsg.h"
#include "base/utf8.h"
#include "output/explain.h"
#include "output/rewrite.h"
#include "token/token.h"
#include "py_values.h"
#include "slabs.h"

namespace vesk_py {

using vesk::engine::Span;

PyObject* no_register(std::string_view name) {
    return raise_error(PyExc_KeyError, "no register named " + vesk::stdmsg::debug_quote(name));
}

// Gives the one MatchOrigin that a call's matches with the same shared parts have in common,
// making it on first request. The last answer is tried first, then the slot of the first parts
// seen; origins_ is consulted only for further parts, so a call with a single set of parts never
// touches it.
const OriginRef& MatchCall::origin(const SharedParts& shared) {
    if (last_origin_ && last_shared_ == shared.get()) return *last_origin_;
    const bool first = first_shared_ == nullptr || first_shared_ == shared.get();
    if (first) first_shared_ = shared.get();
    OriginRef& held = first ? first_origin_ : origins_[shared.get()];
    last_shared_ = shared.get();
    last_origin_ = &held;
    if (!held) {
        auto* made = new MatchOrigin;
        // An input with no Python object behind it leaves source null, which set_origin and fill
        // take as the sign to cut the texts at once.
        if (input_.object) made->source = Ref::borrow(input_.object);
        made->kind = input_.kind;
        made->shared = shared;
        held = OriginRef(made);
    }
    return held;
}

// Callable on a const match because the lazy reads are const too. The extra part is made on first
// need, so a bare span with a source carries none until something beyond its offsets is read.
MatchExtra& MatchValue::more() const {
    if (!extra) extra = std::make_unique<MatchExtra>();
    return *extra;
}

const std::vector<RegisterRecord>& MatchValue::registers() const {
    static const std::vector<RegisterRecord> none;
    return extra ? extra->registers : none;
}

// fill keeps the engine's match only when it came with registers, names or lists. For any other
// match, one holding just the byte offsets is built here.
vesk::engine::Match MatchValue::engine_match() const {
    if (extra && extra->engine) return *extra->engine;
    vesk::engine::Match m;
    m.start = byte_start;
    m.end = byte_end;
    return m;
}

namespace {

// Register name to the text it bound, cut from `in`: each register's text in pattern order (a later
// register of the same name replaces an earlier one), or, for a register bound under a repetition,
// the list of its every binding in the order made.
bool fill_captures(PyObject* dict, const Input& in, const std::vector<RegisterRecord>& registers,
                   const vesk::engine::Match& m) {
    // names is set whenever there are records: fill takes each record's name from it and then
    // keeps the engine's match.
    const std::vector<std::string>& names = *m.names;
    for (const RegisterRecord& r : registers) {
        // m.lists is keyed by register index, not by name, so the name is turned back into its
        // place in names. Each record's name was copied from there, so the search finds one.
        const size_t index = static_cast<size_t>(std::find(names.begin(), names.end(), r.name) - names.begin());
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
            if (!value) return false;
            for (size_t b = 0; b < bindings->size(); ++b) {
                PyObject* text = in.slice((*bindings)[b].start, (*bindings)[b].end);
                if (!text) return false;
                // PyList_SET_ITEM takes over the reference to text. If a later slice fails, value
                // drops the partly filled list, whose remaining slots are null, which the list's
                // own deallocation accepts.
                PyList_SET_ITEM(value.get(), static_cast<Py_ssize_t>(b), text);
            }
        } else {
            value = Ref(in.slice(r.byte_start, r.byte_end));
            if (!value) return false;
        }
        Ref key(PyUnicode_FromStringAndSize(r.name.data(), static_cast<Py_ssize_t>(r.name.size())));
        // PyDict_SetItem takes references of its own, so key and value can drop theirs at the end
        // of each turn.
        if (!key || PyDict_SetItem(dict, key.get(), value.get()) < 0) return false;
    }
    return true;
}

}  // namespace

bool MatchValue::make_captures(const Input& in) const {
    MatchExtra& e = more();
    Ref dict(PyDict_New());
    if (!dict) return false;
    // The dict is stored only once it is full. A failure leaves captures unset, and the next read
    // starts over instead of finding half the registers.
    if (!e.registers.empty() && !fill_captures(dict.get(), in, e.registers, *e.engine)) return false;
    e.captures = std::move(dict);
    return true;
}

// Lends the dict: the match keeps the reference, and a caller that hands it to Python must add
// one. Null means a Python error is set.
PyObject* MatchValue::captures_dict() const {
    MatchExtra& e = more();
    if (e.captures) return e.captures.get();
    // Made on first read, so that a scan whose registers nobody reads makes no dict per match.
    if (e.registers.empty()) {
        e.captures = Ref(PyDict_New());
        return e.captures.get();
    }
    // A source is present at this point: for a match with registers but no source, fill has
    // already made the captures, and they were returned above.
    const std::optional<Input> input = Input::of(origin->source.get(), Input::Size::Any);
    if (!input || !make_captures(*input)) return nullptr;
    return e.captures.get();
}

// Lends the matched text, cut on first read and kept. A failed slice leaves it null with the error
// set, so a later call tries again. Where the match has no source, set_origin put the text in
// place beforehand and the first test returns it.
PyObject* MatchValue::text() const {
    MatchExtra& e = more();
    if (e.text) return e.text.get();
    // The source was taken whole when the match was made (or is a stream's chunk).
    const std::optional<Input> input = Input::of(origin->source.get(), Input::Size::Any);
    if (!input) return nullptr;
    e.text = Ref(input->slice(byte_start, byte_end));
    return e.text.get();
}

// Fills a match as a plain C++ value, the form make_match and make_matches take; make_match_of
// fills one inside its Python object instead. An empty result means fill failed with a Python
// error set.
std::optional<MatchValue> MatchValue::of(MatchCall& call, vesk::engine::Match m, const SharedParts& shared) {
    MatchValue v;
    if (!v.fill(call, std::move(m), shared)) return std::nullopt;
    return v;
}

namespace {

// The span's ends within the input, as a match keeps them.
void set_span(MatchValue& v, MatchCall& call, size_t start, size_t end) {
    if (start > end || end > call.input().bytes.size()) vesk::fatal("a slice lies within its input");
    v.byte_start = vesk::token::offset_u32(start);
    v.byte_end = vesk::token::offset_u32(end);
    // Start is converted before end, so the converter moves forward. A code-point offset is never
    // above its byte offset, so it fits 32 bits wherever the byte offset does: in "éa" the "a" is
    // at byte 2 and unit 1.
    v.start = static_cast<uint32_t>(call.offsets().convert(start));
    v.end = static_cast<uint32_t>(call.offsets().convert(end));
}

// The origin, and the text at once when nothing would keep the bytes alive.
bool set_origin(MatchValue& v, MatchCall& call, const SharedParts& shared) {
    v.origin = call.origin(shared);
    if (v.origin->source) return true;
    // The slice reads the offsets set_span stored, so the span has to be set before the origin.
    Ref text(call.input().slice(v.byte_start, v.byte_end));
    if (!text) return false;
    // An extra that fill already made for the registers is kept, since a new one would lose its
    // records and the engine's match.
    v.extra = v.extra ? std::move(v.extra) : std::make_unique<MatchExtra>();
    v.extra->text = std::move(text);
    return true;
}

}  // namespace

// The order matters: the span first, then the register records while m is still whole, then m
// moved into the extra, and last the origin with any texts that must be cut now. On false a Python
// error is set and the match is only partly filled.
bool MatchValue::fill(MatchCall& call, vesk::engine::Match m, const SharedParts& shared) {
    Offsets& offsets = call.offsets();
    set_span(*this, call, m.start, m.end);

    // spans and names look into what m holds, so both must be read to the end before m is moved
    // further down.
    std::span<const Span> spans = m.regs.as_slice();
    const std::vector<std::string>* names = m.names ? m.names.get() : nullptr;
    // Names and spans run in parallel by index and the shorter one bounds the loop: 3 names with 2
    // spans make 2 records. Without names k is 0 and no record is made.
    const size_t k = names ? std::min(names->size(), spans.size()) : 0;
    if (k > 0) more().registers.reserve(k);
    for (size_t i = 0; i < k; ++i) {
        const Span s = spans[i];
        // more() above has made the extra, so it is used directly. Braced initialisers are
        // evaluated left to right, which has start converted before end.
        extra->registers.push_back(
            RegisterRecord{(*names)[i], offsets.convert(s.start), offsets.convert(s.end), s.start, s.end});
    }
    // Explaining a match reads what the engine bound; a bare span is remade from the match's own.
    if (!m.regs.is_none() || m.names || m.lists) more().engine = std::move(m);
    if (!set_origin(*this, call, shared)) return false;
    // The register texts are cut on first read from the source the match keeps; where it keeps
    // none, they are cut now.
    return k == 0 || origin->source || make_captures(call.input());
}

namespace {

MatchValue& self_of(PyObject* self) { return unbox<MatchValue>(self); }

// The "n" format reads a Py_ssize_t from the variable arguments, where nothing converts a size_t,
// hence the casts.
PyObject* pair(size_t a, size_t b) { return Py_BuildValue("(nn)", static_cast<Py_ssize_t>(a), static_cast<Py_ssize_t>(b)); }

PyObject* get_start(PyObject* self, void*) { return PyLong_FromSize_t(self_of(self).start); }
PyObject* get_end(PyObject* self, void*) { return PyLong_FromSize_t(self_of(self).end); }
PyObject* get_byte_start(PyObject* self, void*) { return PyLong_FromSize_t(self_of(self).byte_start); }
PyObject* get_byte_end(PyObject* self, void*) { return PyLong_FromSize_t(self_of(self).byte_end); }
// text() only lends its reference, while a getter must return one that the caller owns.
PyObject* get_text(PyObject* self, void*) {
    PyObject* text = self_of(self).text();
    return text ? Py_NewRef(text) : nullptr;
}
// Hands out the match's own dict rather than a copy, so later calls of group and value see
// whatever Python code changes in it.
PyObject* get_captures(PyObject* self, void*) {
    PyObject* d = self_of(self).captures_dict();
    return d ? Py_NewRef(d) : nullptr;
}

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

// Searches the records in pattern order. Null comes without a Python error set, so the caller has
// to raise the KeyError itself.
const RegisterRecord* record_named(const MatchValue& m, std::string_view name) {
    for (const RegisterRecord& r : m.registers())
        if (r.name == name) return &r;
    return nullptr;
}

// The span comes from the record fill made, so the captures dict is neither built nor read. A
// register bound under a repetition gives the single span of its record, not one for each binding.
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

// Takes the register's text from the captures dict and parses it by the kind the pattern gives
// that register. An unknown name raises KeyError, while a known one with no single kind, or with
// no entry left in the dict, answers None.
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
    // kind points into the shared parts, which the match's origin holds. The first entry with the
    // name settles the search; if that entry has no kind, the pointer stays null.
    const vesk::token::TokenKind* kind = nullptr;
    if (m.shared() && m.shared()->kinds)
        for (const auto& [n, k] : *m.shared()->kinds)
            if (n == name) {
                if (k) kind = &*k;
                break;
            }
    // Tested before the captures are asked for, so a register without a kind does not cause the
    // dict to be built.
    if (!kind) Py_RETURN_NONE;
    Ref key(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
    if (!key) return nullptr;
    PyObject* dict = m.captures_dict();
    if (!dict) return nullptr;
    PyObject* held = PyDict_GetItemWithError(dict, key.get());  // borrowed
    // A null has two meanings, told apart by the error flag: the lookup itself failed, or the key
    // is absent, as when Python code has deleted it.
    if (!held) {
        if (PyErr_Occurred()) return nullptr;
        Py_RETURN_NONE;
    }
    if (PyList_Check(held)) {
        // The dict only lends the list. A reference of our own keeps it alive should the dict
        // change while the values are made.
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

// ---- Reading a register by name or by reference ------------------------------------------------

// The text of a captures value that may be a list: its last element, or an empty text of the
// match's own type for an empty list.
PyObject* last_of(PyObject* text, PyObject* value) {
    // Each branch returns a new reference. text matters only for its type: ["a", "b"] reads as
    // "b", while [] reads as "" or b"" to match it.
    if (!PyList_Check(value)) return Py_NewRef(value);
    const Py_ssize_t n = PyList_GET_SIZE(value);
    if (n > 0) return Py_NewRef(PyList_GET_ITEM(value, n - 1));
    return PyBytes_Check(text) ? PyBytes_FromStringAndSize("", 0) : PyUnicode_FromStringAndSize("", 0);
}

// A captures text as the accessors read it: a str's own text, bytes decoded with U+FFFD for every
// invalid sequence. None with TypeError set when Python code put something else in the dict.
std::optional<std::string> text_of(PyObject* value, std::string_view name) {
    if (PyUnicode_Check(value)) {
        auto utf8 = utf8_of(value);
        if (!utf8) return std::nullopt;
        return std::string(*utf8);
    }
    if (PyBytes_Check(value))
        return vesk::utf8::decode_lossy(
            std::string_view(PyBytes_AS_STRING(value), static_cast<size_t>(PyBytes_GET_SIZE(value))));
    raise_error(PyExc_TypeError, fmt::format("the register {} holds a {}, not a str or bytes",
                                             vesk::stdmsg::debug_quote(name), Py_TYPE(value)->tp_name));
    return std::nullopt;
}

PyObject* text_in_type(std::string_view text, bool as_bytes) {
    if (as_bytes) return PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    return str_from(text);
}

// One value through the chain, back in its own type (also with no accessors, so a bytes value
// holding invalid UTF-8 comes back with U+FFFD in its place).
PyObject* through(PyObject* value, const vesk::rewrite::Chain& chain, std::string_view name) {
    auto text = text_of(value, name);
    if (!text) return nullptr;
    // text_of has refused everything but str and bytes, so this one test settles the type of the
    // result.
    return text_in_type(vesk::rewrite::apply_all(chain, *text), PyBytes_Check(value));
}

// Whether a reference's base names a register by number (or the whole match) rather than by name.
bool numbered(std::string_view base) {
    if (base == "0") return true;
    // An empty base passes as well, since all_of holds for no characters: ":x" is left for
    // parse_field to judge instead of raising KeyError for an empty name. "12" passes, "e1" does
    // not.
    return std::all_of(base.begin(), base.end(), [](char c) { return vesk::ascii::is_digit(c); });
}

// The register a reference reads; null for the whole match.
const std::string* register_name(const vesk::rewrite::Field& field) {
    // The pointer is into field and is good only as long as field lives. A field of none of these
    // three kinds reads the whole match.
    if (const auto* f = std::get_if<vesk::rewrite::NamedField>(&field)) return &f->name;
    if (const auto* f = std::get_if<vesk::rewrite::IndexedField>(&field)) return &f->name;
    if (const auto* f = std::get_if<vesk::rewrite::EveryField>(&field)) return &f->name;
    return nullptr;
}

// The body of group(name) and m[name].
PyObject* read(const MatchValue& m, PyObject* name_object) {
    // A key of the dict wins, also where the name would read as a reference.
    PyObject* dict = m.captures_dict();
    if (!dict) return nullptr;
    // The lookup uses the whole string, before anything is split off at ':' or '[', so a key such
    // as "e:x" that Python code has added is found as it stands.
    PyObject* held = PyDict_GetItemWithError(dict, name_object);  // borrowed
    if (held) {
        // The matched text is needed only for its type, which last_of gives to the empty text it
        // returns for an empty list.
        PyObject* text = m.text();
        return text ? last_of(text, held) : nullptr;
    }
    if (PyErr_Occurred()) return nullptr;

    auto name = utf8_of(name_object);
    if (!name) return nullptr;
    static const std::vector<std::string> no_names;
    const std::vector<std::string>& names = m.shared() && m.shared()->names ? *m.shared()->names : no_names;
    // An unknown register is named as such before anything else of the reference is read.
    const std::string_view head = name->substr(0, name->find(':'));
    // Leaves the name alone: "e[1]:domain" has the head "e[1]" and the base "e". Where a mark is
    // absent, find answers npos and substr keeps everything, so "e" stays "e".
    const std::string_view base = head.substr(0, head.find('['));
    if (!numbered(base) && std::find(names.begin(), names.end(), base) == names.end()) return no_register(base);

    auto ref = vesk::rewrite::parse_field(*name, 0, names);
    if (ref.is_err())
        return raise_error(PyExc_ValueError,
                           fmt::format("reference error at byte {}: {}", ref.error().offset, ref.error().message));
    // chain refers into ref, so ref has to outlive each use of it below.
    const vesk::rewrite::Chain& chain = ref->accessors;
    const bool as_bytes = m.kind() == Input::Kind::Bytes;

    if (!register_name(ref->field)) {
        PyObject* text = m.text();
        return text ? through(text, chain, "0") : nullptr;
    }

    const std::string& reg = *register_name(ref->field);
    Ref key(str_from(reg));
    if (!key) return nullptr;
    PyObject* registers = m.captures_dict();
    if (!registers) return nullptr;
    Ref value = Ref::borrow(PyDict_GetItemWithError(registers, key.get()));
    // A register the pattern declares can still lack a key, since Python code may have removed it;
    // that too is reported as a KeyError.
    if (!value) return PyErr_Occurred() ? nullptr : no_register(reg);

    if (const auto* one = std::get_if<vesk::rewrite::IndexedField>(&ref->field)) {
        // Index 0 is refused as well for a register that holds a single text: only a list can be
        // indexed.
        if (!PyList_Check(value.get()))
            return raise_error(PyExc_ValueError, vesk::stdmsg::debug_quote(reg) +
                                                     " is bound under no repetition, so it has no index");
        // The interpreter's own list indexing, so a binding past the last raises its IndexError.
        Ref index(PyLong_FromUnsignedLongLong(one->index));
        if (!index) return nullptr;
        Ref element(PyObject_GetItem(value.get(), index.get()));
        if (!element) return nullptr;
        return through(element.get(), chain, reg);
    }
    // The chain is applied to each binding before they are joined. With no accessors, ["a", "b",
    // "c"] gives "a,b,c", an empty list gives an empty text, and a register holding a single text
    // counts as a list of one.
    if (std::holds_alternative<vesk::rewrite::EveryField>(ref->field)) {
        const bool is_list = PyList_Check(value.get());
        const Py_ssize_t n = is_list ? PyList_GET_SIZE(value.get()) : 1;
        std::string joined;
        for (Py_ssize_t i = 0; i < n; ++i) {
            auto text = text_of(is_list ? PyList_GET_ITEM(value.get(), i) : value.get(), reg);
            if (!text) return nullptr;
            if (i > 0) joined += ',';
            joined += vesk::rewrite::apply_all(chain, *text);
        }
        // The type is taken from the match and not from an element, because an empty list has none
        // to ask.
        return text_in_type(joined, as_bytes);
    }
    // What remains is a register by name alone: a single text is read as it is, a list by its last
    // binding.
    PyObject* text = m.text();
    if (!text) return nullptr;
    Ref last(last_of(text, value.get()));
    if (!last) return nullptr;
    return through(last.get(), chain, reg);
}

PyObject* m_group(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"group", {{"name", true}}};
    Args a(sig);
    std::string_view name;
    if (!a.parse(args, nargs, kwnames) || !a.str(0, name)) return nullptr;
    // The str call above serves as the argument check. read takes the object itself, which it
    // needs as the dict key.
    return read(self_of(self), a.raw(0));
}

PyObject* m_subscript(PyObject* self, PyObject* key) {
    if (!PyUnicode_Check(key))
        return raise_error(PyExc_TypeError,
                           std::string("a Match is read by a register name, a str, not ") + Py_TYPE(key)->tp_name);
    // The interpreter calls this slot directly, and a C++ exception must not unwind through its C
    // frames, so a panic or a failed allocation is turned into a Python error here.
    try {
        return read(self_of(self), key);
    } catch (const vesk::Panic& p) {
        return raise_panic(p.message);
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
}

PyObject* m_repr(PyObject* self) {
    const MatchValue& m = self_of(self);
    PyObject* own = m.text();
    if (!own) return nullptr;
    Ref text(PyObject_Repr(own));
    if (!text) return nullptr;
    // PyObject_Repr has already quoted the text, as 'ab' or b'ab', and %U inserts that str as it
    // is. The offsets are widened because %zu reads a size_t.
    return PyUnicode_FromFormat("Match(start=%zu, end=%zu, text=%U)", static_cast<size_t>(m.start),
                                static_cast<size_t>(m.end), text.get());
}

PyObject* m_explain(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"explain", {{"input", true}}};
    Args a(sig);
    if (!a.parse(args, nargs, kwnames)) return nullptr;
    // Taken at the default size, Whole, so an input at or over the limit is refused here even if
    // the match was found in a stream's chunk.
    const std::optional<Input> input = Input::of(a.raw(0));
    if (!input) return nullptr;
    const MatchValue& m = self_of(self);
    if (!m.shared() || !m.shared()->compiled) return raise_panic("a match holds no compiled pattern");
    const vesk::compiled::CompiledPattern& p = *m.shared()->compiled;
    // engine_match returns a value of its own, so the scan below, which runs without the
    // interpreter lock, does not read the match object. bytes views the argument, which is
    // immutable and kept alive by the caller during the call.
    const vesk::engine::Match found = m.engine_match();
    const std::string_view bytes = input->bytes;
    const vesk::explain::Explanation e =
        without_gil([&] { return vesk::explain::explain_match(p, bytes, found); });

    Ref out(PyDict_New());
    if (!out) return nullptr;
    // PyTuple_Pack adds its own references, so the local ones are dropped on return. The null is
    // cast because a lambda with a deduced return type needs the same type from both returns.
    Ref tokens(list_of(e.tokens, [](const auto& t) {
        Ref kind(str_from(t.first)), text(str_from(t.second));
        if (!kind || !text) return static_cast<PyObject*>(nullptr);
        return PyTuple_Pack(2, kind.get(), text.get());
    }));
    if (!tokens) return nullptr;
    Ref guards(str_list(e.guards));
    if (!guards) return nullptr;
    Ref readings(list_of(e.readings, [](const vesk::explain::Reading& r) {
        Ref axis(str_from(r.axis)), token(str_from(r.token)), text(str_from(r.text));
        if (!axis || !token || !text) return static_cast<PyObject*>(nullptr);
        return PyTuple_Pack(3, axis.get(), token.get(), text.get());
    }));
    if (!readings) return nullptr;
    Ref route(str_from(e.route));
    if (!route) return nullptr;
    if (PyDict_SetItemString(out.get(), "tokens", tokens.get()) < 0 ||
        PyDict_SetItemString(out.get(), "guards", guards.get()) < 0 ||
        PyDict_SetItemString(out.get(), "readings", readings.get()) < 0 ||
        PyDict_SetItemString(out.get(), "route", route.get()) < 0)
        return nullptr;
    return out.release();
}

// Each docstring opens with a signature closed by a "--" line, which CPython splits off as the
// method's text signature; a change to that layout would leave it in the help text. The entry of
// nulls ends the table.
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
    method<m_group>("group",
                    "group($self, name)\n--\n\n"
                    "The text the register `name` bound, or the slice a template reference\n"
                    "such as `e:domain` or `0:last4` names."),
    method<m_explain>(
        "explain",
        "explain($self, input)\n"
        "--\n"
        "\n"
        "Why this match matched, as a dict.\n"
        "\n"
        "`tokens` each significant token the match spans, as `(kind, text)`;\n"
        "`guards` what each guarded token passed to be its kind; `readings`\n"
        "each axis the pattern reads, at each token, as `(axis, text, value)`;\n"
        "and `route` the rung of the scan ladder that answered, read by\n"
        "scanning `input` again with the trace recording, as `scan --explain`\n"
        "reads it.\n"
        "\n"
        "`input` is the text this match was found in, and is taken again rather\n"
        "than held: keeping it on every match would copy the whole input per\n"
        "scan for a report most callers never ask for. Passing a different text\n"
        "explains the match against that text, which is a question about\n"
        "offsets, not about this match."),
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

// Match objects live in slabs of their own, not in the interpreter's arenas: see slabs.h. Only
// the module makes them (the class cannot be instantiated or subclassed), always this size.
Slabs& match_slabs() {
    static Slabs* slabs = new Slabs(sizeof(Boxed<MatchValue>), 1024);  // never freed: objects may outlive statics
    return *slabs;
}

PyObject* match_alloc(PyTypeObject* type, Py_ssize_t nitems) {
    // The slabs give out blocks of exactly one Boxed<MatchValue>. A type of another size, or one
    // with trailing items, would not match its block, so it stops the program here.
    if (nitems != 0 || type->tp_basicsize != static_cast<Py_ssize_t>(sizeof(Boxed<MatchValue>)))
        vesk::fatal("a Match object is made at its own size");
    void* block = match_slabs().take();
    if (!block) return PyErr_NoMemory();
    // PyObject_Init writes only the object header, that is the type and the reference count. The
    // rest of the block stays as take gave it.
    return PyObject_Init(static_cast<PyObject*>(block), type);
}

// The counterpart of match_alloc: the block came from the slabs and has to go back there, not to
// the interpreter's allocator.
void match_free(void* self) { match_slabs().give(self); }

// Py_tp_alloc and Py_tp_free belong together: replacing one without the other would return a block
// to an allocator that did not make it.
PyType_Slot k_match_slots[] = {
    {Py_tp_alloc, reinterpret_cast<void*>(match_alloc)},
    {Py_tp_free, reinterpret_cast<void*>(match_free)},
    {Py_tp_doc, const_cast<char*>("One match: its span in the input's units and in bytes, its text, and\n"
                                  "what the pattern's registers bound.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(boxed_dealloc<MatchValue>)},
    {Py_tp_repr, reinterpret_cast<void*>(m_repr)},
    {Py_tp_methods, k_match_methods},
    {Py_tp_getset, k_match_getset},
    {Py_mp_subscript, reinterpret_cast<void*>(m_subscript)},
    {0, nullptr},
};

PyType_Spec k_match_spec = class_spec<MatchValue>("vesk.Match", k_match_slots, Py_TPFLAGS_DISALLOW_INSTANTIATION);
PyTypeObject* g_match = nullptr;

// ---- Matches ----------------------------------------------------------------------------------

PyObject* ms_iter(PyObject* self) { return Py_NewRef(self); }

// Draws the next batch of a pending scan, the lock released while it scans. A batch with no
// match ends the scan.
void draw_batch(MatchesValue& it) {
    PendingMatches& p = *it.pending;
    // The batch is assigned after the scan returns, and next goes back to 0 below because it
    // indexes the new batch.
    p.batch = without_gil([&] { return p.batches->next(); });
    p.next = 0;
    // This destroys the PendingMatches that p refers to, so p must not be used after it. ms_next
    // takes the null pending as the end of the scan.
    if (p.batch.size() == 0) it.pending.reset();
}

// The pending batch's next match as a new Match object.
PyObject* take_pending(PendingMatches& p) {
    vesk::engine::Match m;
    // A bare batch holds spans alone. The match built from one has no registers, names or lists,
    // so fill stores no engine match for it.
    if (p.batch.bare) {
        m.start = p.batch.spans[p.next].start;
        m.end = p.batch.spans[p.next].end;
    } else {
        m = std::move(p.batch.matches[p.next]);
    }
    // Advanced before the object is made: a match that was moved out is not handed out again if
    // making its object fails.
    ++p.next;
    // The shift is applied to the engine's match before fill runs, so the shifted offsets are the
    // ones checked against the call's input and converted to its units.
    return make_match_of(*p.call, p.by > 0 ? std::move(m).shifted(p.by) : std::move(m), p.shared);
}

Py_ssize_t matches_left(PyObject* self);

// A batch drawn here runs the core, so its failures (a panic, Ctrl-C) become Python errors as
// every method's do.
PyObject* ms_next(PyObject* self) {
    return catching([&]() -> PyObject* {
        MatchesValue& it = unbox<MatchesValue>(self);
        // Drawing a batch releases the interpreter lock, so another thread may call in on the same
        // object. The borrow makes that call fail rather than let two of them change the batch and
        // its position together.
        auto borrow = Borrow::take(it.borrow, "Matches");
        if (!borrow) return nullptr;
        // Ready matches are moved out, each once, and next only grows, so iterating uses the
        // object up.
        if (it.next < it.matches.size()) return make_match(std::move(it.matches[it.next++]));
        while (it.pending && it.pending->left() == 0) draw_batch(it);
        if (!it.pending) return nullptr;  // no error set: StopIteration
        return take_pending(*it.pending);
    });
}

// catching passes on an object, not a number, so the count leaves through the captured variable
// and None merely stands for success. On failure the answer is -1 with the error set, as the
// length slot requires.
Py_ssize_t ms_len(PyObject* self) {
    Py_ssize_t count = -1;
    Ref counted(catching([&]() -> PyObject* {
        count = matches_left(self);
        return count < 0 ? nullptr : Py_NewRef(Py_None);
    }));
    return counted ? count : -1;
}

Py_ssize_t matches_left(PyObject* self) {
    MatchesValue& it = unbox<MatchesValue>(self);
    // Only matches not yet handed out are counted, so the length shrinks during iteration: 5 ready
    // matches with 2 taken give 3.
    size_t left = it.matches.size() - it.next;
    if (it.pending) {
        // The count needs every match: the rest of the input is scanned at once, behind the batch.
        auto borrow = Borrow::take(it.borrow, "Matches");
        if (!borrow) return -1;
        PendingMatches& p = *it.pending;
        if (!p.batches->finished()) {
            vesk::compiled::AllMatches rest = without_gil([&] { return p.batches->rest(); });
            // With nothing unread the rest replaces the batch, and next must restart at 0.
            // Otherwise the rest goes behind the batch and next stays valid, since the entries
            // before the end keep their indexes.
            if (p.left() == 0) {
                p.batch = std::move(rest);
                p.next = 0;
            } else if (p.batch.bare) {
                // The batch's form decides which list is joined, so the rest has to be in the same
                // form, bare or not.
                p.batch.spans.insert(p.batch.spans.end(), rest.spans.begin(), rest.spans.end());
            } else {
                p.batch.matches.insert(p.batch.matches.end(), std::make_move_iterator(rest.matches.begin()),
                                       std::make_move_iterator(rest.matches.end()));
            }
        }
        // By now the batch holds all that is still to come: 3 unread matches and 6 from the rest
        // count as 9. They stay there for ms_next, so taking the length loses none.
        left += p.left();
    }
    return static_cast<Py_ssize_t>(left);
}

// The iterator slot returns the object itself, so a Matches can be walked only once; a second loop
// goes on where the first stopped.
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

// Wraps a match that is already filled; make_match_of is the road for one straight from the
// engine.
PyObject* make_match(MatchValue value) {
    PyTypeObject* type = match_type();
    if (!type) return nullptr;
    return box(type, std::move(value));
}

PyObject* make_match_of(MatchCall& call, vesk::engine::Match m, const SharedParts& shared) {
    PyTypeObject* type = match_type();
    if (!type) return nullptr;
    // The object is boxed empty and filled in place, so no finished MatchValue is moved. If fill
    // fails, self drops the object with whatever it holds by then.
    Ref self = Ref(box(type, MatchValue{}));
    if (!self || !unbox<MatchValue>(self.get()).fill(call, std::move(m), shared)) return nullptr;
    return self.release();
}

PyObject* make_pending_matches(PendingMatches pending) {
    PyTypeObject* type = matches_type();
    if (!type) return nullptr;
    MatchesValue it;
    // Held through a pointer so that draw_batch can drop the whole scan state at its end, and a
    // null pointer then marks the scan as finished.
    it.pending = std::make_unique<PendingMatches>(std::move(pending));
    return box(type, std::move(it));
}

// Takes matches that are all filled already. pending stays null, so ms_next stops after the last
// of them and the length needs no scan.
PyObject* make_matches(std::vector<MatchValue> values) {
    PyTypeObject* type = matches_type();
    if (!type) return nullptr;
    MatchesValue it;
    it.matches = std::move(values);
    return box(type, std::move(it));
}

}  // namespace vesk_py
