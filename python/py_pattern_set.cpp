#include "py_pattern_set.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "base/utf8.h"
#include "input.h"
#include "io/encoding.h"
#include "io/files.h"
#include "lang/parser.h"
#include "pattern.h"
#include "py_files.h"
#include "scan/compiled.h"

namespace vesk_py {

namespace {

namespace ps = vesk::pattern_set;

PyTypeObject* g_pattern_set = nullptr;

PatternSetValue& self_of(PyObject* self) { return unbox<PatternSetValue>(self); }

PyObject* pattern_error(const vesk::parser::ParseError& e) {
    return raise_error(PyExc_ValueError, fmt::format("pattern error at byte {}: {}", e.pos, e.msg));
}

// The set object of the members (trees in order), their names and the shape set they share.
PyObject* make_set(std::vector<vesk::ast::Pattern> trees, std::vector<std::string> names,
                   vesk::custom::ShapeSet shapes) {
    PyTypeObject* type = pattern_set_type();
    if (!type) return nullptr;
    PatternSetValue value;
    std::vector<ps::Member> members;
    members.reserve(trees.size());
    value.members.reserve(trees.size());
    // Each member's own compilation holds the set's shapes and kinds, as its matches are lexed
    // and explained under them. Its lets, rules, tests and field lines were spent on the parse
    // and grow with the file: a copy of them per member made a file of n lets cost n * n.
    // (Fresh containers, not cleared ones: a cleared hash map keeps its buckets, and each copy
    // would still zero as many as the file has names.)
    vesk::custom::ShapeSet lexing = shapes;
    lexing.lets = {};
    decltype(lexing.let_index)().swap(lexing.let_index);
    lexing.let_indexed = 0;
    lexing.tests = {};
    lexing.rules = {};
    decltype(lexing.rule_index)().swap(lexing.rule_index);
    lexing.fields = {};
    for (vesk::ast::Pattern& tree : trees) {
        auto compiled = vesk::compiled::compile(std::move(tree), lexing);
        value.members.push_back(
            std::make_shared<const CallShared>(CallShared{compiled->capture_names, compiled->capture_kinds, compiled}));
        members.push_back(std::move(compiled));
    }
    value.set =
        std::make_shared<const ps::PatternSet>(ps::make(std::move(members), std::move(names), std::move(shapes)));
    return box(type, std::move(value));
}

// One shape set serving every member made with lib= files. Members whose files are the same
// keep their trees; files that differ are declared together and those members read again under
// the whole set, so that a shape id means one shape everywhere. A name declared by two files is
// refused: one member's shape or let would silently take the other's place.
struct SharedShapes {
    vesk::custom::ShapeSet shapes;
    bool read_again = false;
};

std::optional<SharedShapes> shared_shapes(const std::vector<PyObject*>& items) {
    SharedShapes out;
    const std::vector<LibFile>* first = nullptr;
    bool several = false;
    for (PyObject* item : items) {
        if (!is_pattern(item) || libs_of(item).empty()) continue;
        if (!first) {
            first = &libs_of(item);
            out.shapes = shared_of(item)->compiled->declared;
        } else if (libs_of(item) != *first) {
            several = true;
        }
    }
    if (!several) return out;
    out.shapes = vesk::custom::ShapeSet{};
    out.read_again = true;
    std::unordered_set<std::string_view> declared_texts;
    std::unordered_set<std::string> let_names;
    for (PyObject* item : items) {
        if (!is_pattern(item)) continue;
        for (const LibFile& file : libs_of(item)) {
            if (!declared_texts.insert(file.text).second) continue;
            const size_t lets_before = out.shapes.lets.size();
            if (!declare_text(out.shapes, file.path, file.text)) {
                const std::string why = take_error_text();
                raise_error(PyExc_ValueError, "the members' lib= files conflict: " + why);
                return std::nullopt;
            }
            for (size_t i = lets_before; i < out.shapes.lets.size(); ++i) {
                if (!let_names.insert(out.shapes.lets[i].name).second) {
                    raise_error(PyExc_ValueError, "the members' lib= files conflict: " + file.path + ": let " +
                                                      out.shapes.lets[i].name + " is declared by another file too");
                    return std::nullopt;
                }
            }
        }
    }
    return out;
}

PyObject* ps_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    return as_fastcall(args, kwargs, [](PyObject* const* flat, Py_ssize_t nargs, PyObject* kwnames) -> PyObject* {
        static const Signature sig{"PatternSet", {{"patterns", true}}};
        Args a(sig);
        if (!a.parse(flat, nargs, kwnames)) return nullptr;
        PyObject* patterns = a.raw(0);
        if (PyUnicode_Check(patterns) || !PySequence_Check(patterns))
            return a.wrong_type(0, "a sequence of Pattern or str"), nullptr;
        Ref seq(PySequence_Fast(patterns, "patterns must be a sequence"));
        if (!seq) return nullptr;
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
        std::vector<PyObject*> items(PySequence_Fast_ITEMS(seq.get()), PySequence_Fast_ITEMS(seq.get()) + n);
        for (PyObject* item : items)
            if (!is_pattern(item) && !PyUnicode_Check(item))
                return raise_error(
                    PyExc_TypeError,
                    fmt::format("PatternSet() argument 'patterns' must hold Pattern or str items, not {}",
                                Py_TYPE(item)->tp_name));
        std::optional<SharedShapes> shapes = shared_shapes(items);
        if (!shapes) return nullptr;
        std::vector<vesk::ast::Pattern> trees;
        trees.reserve(items.size());
        for (PyObject* item : items) {
            if (is_pattern(item) && !(shapes->read_again && !libs_of(item).empty())) {
                trees.push_back(shared_of(item)->compiled->tree);
                continue;
            }
            std::string_view source;
            if (is_pattern(item)) {
                source = source_of(item);
            } else {
                std::optional<std::string_view> text = utf8_of(item);
                if (!text) return nullptr;
                source = *text;
            }
            auto parsed = shapes->read_again && is_pattern(item) ? vesk::parser::parse_full(source, shapes->shapes)
                                                                 : vesk::parser::parse(source);
            if (parsed.is_err()) return pattern_error(parsed.error());
            trees.push_back(std::move(*parsed));
        }
        return make_set(std::move(trees), {}, std::move(shapes->shapes));
    });
}

PyObject* ps_from_file(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"from_file", {{"path", true}}};
    Args a(sig);
    if (!a.parse(args, nargs, kwnames)) return nullptr;
    // A str, as os functions spell a name: one that is not UTF-8 holds surrogates.
    if (!PyUnicode_Check(a.raw(0))) return a.wrong_type(0, "str"), nullptr;
    const std::optional<std::string> named = fs_bytes(a.raw(0));
    if (!named) return nullptr;
    const std::string& path = *named;
    vesk::Result<std::string, vesk::files::IoError> bytes = without_gil([&] { return vesk::files::read_path(path); });
    if (bytes.is_err()) return raise_unreadable_pattern_file(path, bytes.error());
    std::string text = vesk::encoding::decode(std::move(*bytes));
    if (!vesk::utf8::is_valid(text)) text = vesk::utf8::decode_lossy(text);
    vesk::custom::ShapeSet shapes;
    std::vector<vesk::custom::Member> members;
    if (!declare_text(shapes, path, text, &members)) return nullptr;
    std::vector<vesk::ast::Pattern> trees;
    std::vector<std::string> names;
    trees.reserve(members.size());
    names.reserve(members.size());
    for (vesk::custom::Member& m : members) {
        trees.push_back(*m.pattern);
        names.push_back(std::move(m.name));
    }
    return make_set(std::move(trees), std::move(names), std::move(shapes));
}

// ---- The questions ------------------------------------------------------------------------------

PyObject* int_list(const std::vector<uint32_t>& ids) {
    return list_of(ids, [](uint32_t i) { return PyLong_FromUnsignedLong(i); });
}

// The (index, Match) tuple of one match; nullptr with the error set.
PyObject* match_pair(const PatternSetValue& s, MatchCall& call, uint32_t member, vesk::engine::Match found) {
    Ref pair(PyTuple_New(2));
    if (!pair) return nullptr;
    PyObject* index = PyLong_FromUnsignedLong(member);
    if (!index) return nullptr;
    PyTuple_SET_ITEM(pair.get(), 0, index);
    PyObject* match = make_match_of(call, std::move(found), s.members[member]);
    if (!match) return nullptr;
    PyTuple_SET_ITEM(pair.get(), 1, match);
    // It holds an int and a Match, neither of them a container: the collector would untrack it
    // on its first pass anyway, after walking it as often as the pairs made before it fill a
    // generation.
    PyObject_GC_UnTrack(pair.get());
    return pair.release();
}

// (index, Match) tuples in the order given; nullptr with the error set at the first that fails.
PyObject* match_pairs(const PatternSetValue& s, const Input& input, std::vector<ps::MemberMatch> found) {
    MatchCall call(input);
    Ref list(PyList_New(static_cast<Py_ssize_t>(found.size())));
    if (!list) return nullptr;
    for (size_t k = 0; k < found.size(); ++k) {
        if (interrupted_at(k)) return nullptr;
        auto& [member, engine_match] = found[k];
        PyObject* pair = match_pair(s, call, member, std::move(engine_match));
        if (!pair) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(k), pair);
    }
    return list.release();
}

std::optional<Input> one_input(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, const Signature& sig) {
    Args a(sig);
    if (!a.parse(args, nargs, kwnames)) return std::nullopt;
    return Input::of(a.raw(0));
}

PyObject* ps_scan(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"scan", {{"input", true}}};
    const PatternSetValue& s = self_of(self);
    auto input = one_input(args, nargs, kwnames, sig);
    if (!input) return nullptr;
    // A long input's matches come a slab at a time, each slab's made into pairs with the lock taken
    // back while the next is still to be found: one slab's C++ matches are held at a time.
    Ref list(PyList_New(0));
    if (!list) return nullptr;
    MatchCall call(*input);
    size_t k = 0;
    bool ok = true;
    without_gil([&] {
        ps::resolved_in_parts(*s.set, input->bytes, [&](ps::HeldMatches part) {
            return with_gil_taken_back([&] {
                ok = std::move(part).each([&](uint32_t member, vesk::engine::Match&& m) {
                    if (interrupted_at(k++)) return false;
                    Ref pair(match_pair(s, call, member, std::move(m)));
                    return pair && PyList_Append(list.get(), pair.get()) == 0;
                });
                return ok;
            });
        });
    });
    if (!ok) return nullptr;
    return list.release();
}

PyObject* ps_matches(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"matches", {{"input", true}}};
    const PatternSetValue& s = self_of(self);
    auto input = one_input(args, nargs, kwnames, sig);
    if (!input) return nullptr;
    return int_list(without_gil([&] { return ps::matching(*s.set, input->bytes); }));
}

PyObject* ps_is_match(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"is_match", {{"input", true}}};
    const PatternSetValue& s = self_of(self);
    auto input = one_input(args, nargs, kwnames, sig);
    if (!input) return nullptr;
    return PyBool_FromLong(without_gil([&] { return ps::any(*s.set, input->bytes); }));
}

PyObject* ps_matches_with_spans(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"matches_with_spans", {{"input", true}}};
    const PatternSetValue& s = self_of(self);
    auto input = one_input(args, nargs, kwnames, sig);
    if (!input) return nullptr;
    std::vector<ps::MemberMatch> found = without_gil([&] { return ps::first_matches(*s.set, input->bytes); });
    // Each matching member once, in member order.
    std::stable_sort(found.begin(), found.end(),
                     [](const ps::MemberMatch& a, const ps::MemberMatch& b) { return a.first < b.first; });
    return match_pairs(s, *input, std::move(found));
}

// The byte offset of `at` in the input's units: characters of a str, bytes of bytes.
size_t byte_offset(const Input& input, uint64_t at) {
    const std::string_view bytes = input.bytes;
    if (input.kind == Input::Kind::Bytes) return static_cast<size_t>(std::min<uint64_t>(at, bytes.size()));
    size_t p = 0;
    for (uint64_t k = 0; k < at && p < bytes.size(); ++k) {
        const auto b = static_cast<unsigned char>(bytes[p]);
        p += b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    }
    return std::min(p, bytes.size());
}

PyObject* ps_matches_at(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"matches_at", {{"input", true}, {"at", true}}};
    const PatternSetValue& s = self_of(self);
    Args a(sig);
    if (!a.parse(args, nargs, kwnames)) return nullptr;
    std::optional<uint64_t> at;
    if (!a.opt(1)) return a.wrong_type(1, "a non-negative int"), nullptr;
    if (!a.opt_u64(1, at)) return nullptr;
    auto input = Input::of(a.raw(0));
    if (!input) return nullptr;
    const size_t offset = byte_offset(*input, *at);
    return int_list(without_gil([&] { return ps::matching_at(*s.set, input->bytes, offset); }));
}

PyObject* get_names(PyObject* self, void*) {
    const ps::PatternSet& set = *self_of(self).set;
    std::vector<std::string> names;
    names.reserve(set.patterns.size());
    for (size_t i = 0; i < set.patterns.size(); ++i) names.push_back(ps::name_of(set, i));
    return str_list(names);
}

Py_ssize_t ps_len(PyObject* self) { return static_cast<Py_ssize_t>(self_of(self).set->patterns.size()); }

PyMethodDef from_file_method() {
    PyMethodDef m = method<ps_from_file>(
        "from_file",
        "from_file(path)\n--\n\n"
        "The set a pattern file declares: a `let` line is a member under its name, a bare pattern line "
        "a member under its line number, and the file's `kind` and `shape` lines serve every member. "
        "A line that is neither is a `ValueError` naming the line.");
    m.ml_flags |= METH_STATIC;
    return m;
}

PyMethodDef k_methods[] = {
    from_file_method(),
    method<ps_scan>("scan",
                    "scan($self, input)\n--\n\n"
                    "Every match of every member, each with its member's index, in position order, the "
                    "registers resolved under the member's own names."),
    method<ps_matches>("matches", "matches($self, input)\n--\n\nThe indices of the patterns that match, in order."),
    method<ps_is_match>("is_match", "is_match($self, input)\n--\n\nWhether any pattern matches."),
    method<ps_matches_with_spans>("matches_with_spans",
                                  "matches_with_spans($self, input)\n--\n\n"
                                  "Each matching pattern's index with its first match, in member order, the "
                                  "registers resolved under the member's own names."),
    method<ps_matches_at>("matches_at",
                          "matches_at($self, input, at)\n--\n\n"
                          "The indices of the patterns that match at or after `at`, a position in the "
                          "input's units."),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef k_getset[] = {
    attribute("names", guarded_get<get_names>,
              "Each member's name: a let's name or a line number for a set from a file, the index as "
              "text for a set built from patterns."),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot k_slots[] = {
    {Py_tp_doc, const_cast<char*>("PatternSet(patterns)\n--\n\nPatterns asked together over one input.")},
    {Py_tp_new, reinterpret_cast<void*>(ps_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(boxed_dealloc<PatternSetValue>)},
    {Py_tp_methods, k_methods},
    {Py_tp_getset, k_getset},
    {Py_sq_length, reinterpret_cast<void*>(ps_len)},
    {0, nullptr},
};

PyType_Spec k_spec = class_spec<PatternSetValue>("vesk.PatternSet", k_slots);

}  // namespace

PyTypeObject* pattern_set_type() { return class_type(k_spec, g_pattern_set); }

bool is_pattern_set(PyObject* object) {
    PyTypeObject* type = pattern_set_type();
    return type && PyObject_TypeCheck(object, type);
}

const PatternSetValue& pattern_set_of(PyObject* self) { return self_of(self); }

}  // namespace vesk_py
