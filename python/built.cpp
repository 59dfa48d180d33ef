/*
 * Presents a finished pattern build to Python as the read-only class `vesk.Built`. `make_built`
 * moves the build's data into a `BuiltValue` inside a new object, and each attribute read turns
 * part of that data into new Python objects, so changing a returned dict leaves the build as it
 * was. Rows and records both pass through `values_dict`, which nests a field's children inside the
 * field's own entry. Python failures come back as null with the error set, while an index or count
 * that breaks the build's rules goes to `vesk::fatal`.
 */
#include "built.h"

#include <string>
#include <utility>
#include <vector>

#include "base/panic.h"
#include "base/stdmsg.h"

namespace vesk_py {

namespace {

namespace build = vesk::infer::build;

// The build's texts as Python reads them, and the report kept as build data: every read of
// `fields`, `shapes`, `rows` or `records` makes new lists of new dicts from it.
struct BuiltValue {
    std::string pattern;
    std::string format;
    std::string file;
    std::vector<std::string> declarations;
    std::vector<std::pair<std::string, std::vector<std::string>>> suggestions;
    // Parents, and the per-field entries of shapes, rows and records, are positions in this list,
    // so it must not be reordered or shortened on its own.
    std::vector<build::Field> fields;
    std::vector<build::Shape> shapes;
    std::vector<build::Row> rows;
    std::vector<build::Record> records;
};

constexpr const char* k_parent_in_list = "a field's parent is a field of its list";

BuiltValue& self_of(PyObject* self) { return unbox<BuiltValue>(self); }

PyTypeObject* g_built = nullptr;

// Stores `value` (a new reference, or nullptr after a failure) under `key`; false with the error set.
bool put(PyObject* dict, const char* key, PyObject* value) {
    // Takes over `value` at once, so it is released on every path; the dict takes its own
    // reference. Testing for null here lets callers chain `!put(...)` around calls that may fail,
    // stopping at the first failure with its error pending.
    Ref v(value);
    return v && PyDict_SetItemString(dict, key, v.get()) == 0;
}

PyObject* none() { return Py_NewRef(Py_None); }

// Only an absent text becomes None; a present but empty one stays a str.
PyObject* opt_str(const std::optional<std::string>& s) { return s ? str_from(*s) : none(); }

PyObject* index_list(std::span<const size_t> indexes) {
    return list_of(indexes, [](size_t i) { return PyLong_FromSize_t(i); });
}

PyObject* index_or_none(const std::optional<size_t>& i) { return i ? PyLong_FromSize_t(*i) : none(); }

// A text as str, a list as a list of str, an absent value as None (never an empty list).
PyObject* value_object(const std::optional<build::Value>& v) {
    if (!v) return none();
    if (const auto* t = std::get_if<build::Value::Text>(&v->value)) return str_from(t->text);
    return str_list(std::get<build::Value::List>(v->value).texts);
}

// Each field's children, in field order. A `fields` line may name a child before its parent, so
// a parent may stand anywhere in the list; only one outside it is no list a build or a reader
// makes. Walking down from the top-level fields never meets a cycle: every field reached has a
// chain of parents ending at one of them.
std::vector<std::vector<size_t>> children_of(std::span<const build::Field> fields) {
    // Parents of 1, none and 1 for three fields give children {}, {0, 2} and {}: field 0 is listed
    // under field 1 though it comes first.
    std::vector<std::vector<size_t>> children(fields.size());
    for (size_t i = 0; i < fields.size(); ++i)
        if (const auto& p = fields[i].parent) {
            if (*p >= fields.size()) vesk::fatal(k_parent_in_list);
            children[*p].push_back(i);
        }
    return children;
}

// Fills `dict` with the entries of the fields `level` names (top-level fields, or one field's
// children). A later key at one level replaces an earlier one where it stands, as a dict does.
bool fill_level(PyObject* dict, std::span<const size_t> level, std::span<const build::Field> fields,
                std::span<const std::optional<build::Value>> values,
                const std::vector<std::vector<size_t>>& children) {
    for (size_t i : level) {
        // The entry goes under the field's own key, not its full name: a field `req.verb` below
        // `req` is stored as `verb`.
        const std::string_view key = fields[i].key();
        Ref k(str_from(key));
        if (!k) return false;
        Ref entry;
        // A parent with a value becomes a dict holding that value under `text` beside its
        // children, so `req` reading "GET /" with a child `verb` gives {"text": "GET /", "verb":
        // "GET"}. A parent with no value is plain None, and its children are not visited, so their
        // keys are missing rather than None.
        if (!children[i].empty() && values[i]) {
            entry = Ref(PyDict_New());
            if (!entry || !put(entry.get(), "text", value_object(values[i])) ||
                !fill_level(entry.get(), children[i], fields, values, children))
                return false;
        } else {
            entry = Ref(value_object(values[i]));
            if (!entry) return false;
        }
        if (PyDict_SetItem(dict, k.get(), entry.get()) < 0) return false;
    }
    return true;
}

PyObject* shape_dict(const build::Shape& s, std::span<const build::Field> fields) {
    Ref d(PyDict_New());
    if (!d || !put(d.get(), "pattern", str_from(s.pattern)) || !put(d.get(), "lines", index_list(s.lines)))
        return nullptr;
    Ref reach(PyDict_New());
    if (!reach) return nullptr;
    // `reach[f]` belongs to `fields[f]`; the shorter length bounds both, and a field past the end
    // of `reach` gets no entry.
    const size_t n = std::min(fields.size(), s.reach.size());
    for (size_t f = 0; f < n; ++f) {
        // One branch sets `how` to a new reference, or to null on failure, and the Ref below takes
        // it over. The cast to Py_ssize_t matters because the `n` format reads that type from the
        // variable arguments.
        PyObject* how = nullptr;
        if (std::holds_alternative<build::Reach::Marked>(s.reach[f].reach)) how = PyUnicode_FromString("marked");
        else if (const auto* a = std::get_if<build::Reach::Anchored>(&s.reach[f].reach))
            how = Py_BuildValue("(sn)", "anchored", static_cast<Py_ssize_t>(a->forming));
        else how = PyUnicode_FromString("missing");
        // This dict is flat, unlike `values`, so it is keyed by full name, which keeps equal keys
        // under different parents apart.
        Ref key(str_from(fields[f].name));
        Ref value(how);
        if (!key || !value || PyDict_SetItem(reach.get(), key.get(), value.get()) < 0) return nullptr;
    }
    // Not `put`, which would take over a reference that `reach` still owns and release it twice.
    if (PyDict_SetItemString(d.get(), "reach", reach.get()) < 0) return nullptr;
    return d.release();
}

PyObject* row_dict(const build::Row& r, std::span<const build::Field> fields) {
    Ref d(PyDict_New());
    if (!d || !put(d.get(), "text", str_from(r.text)) || !put(d.get(), "shape", index_or_none(r.shape)) ||
        !put(d.get(), "values", values_dict(fields, r.values)))
        return nullptr;
    return d.release();
}

PyObject* get_pattern(PyObject* self, void*) { return str_from(self_of(self).pattern); }
PyObject* get_format(PyObject* self, void*) { return str_from(self_of(self).format); }
PyObject* get_file(PyObject* self, void*) { return str_from(self_of(self).file); }
PyObject* get_declarations(PyObject* self, void*) { return str_list(self_of(self).declarations); }

PyObject* get_suggestions(PyObject* self, void*) {
    return list_of(self_of(self).suggestions, [](const auto& s) -> PyObject* {
        Ref field(str_from(s.first));
        Ref classes(str_list(s.second));
        if (!field || !classes) return nullptr;
        return PyTuple_Pack(2, field.get(), classes.get());
    });
}

PyObject* get_fields(PyObject* self, void*) { return field_dicts(self_of(self).fields); }

PyObject* get_shapes(PyObject* self, void*) {
    const BuiltValue& b = self_of(self);
    return list_of(b.shapes, [&](const build::Shape& s) { return shape_dict(s, b.fields); });
}

PyObject* get_rows(PyObject* self, void*) {
    const BuiltValue& b = self_of(self);
    return list_of(b.rows, [&](const build::Row& r) { return row_dict(r, b.fields); });
}

PyObject* get_records(PyObject* self, void*) {
    const BuiltValue& b = self_of(self);
    return list_of(b.records, [&](const build::Record& r) { return record_dict(r, b.fields); });
}

PyObject* b_str(PyObject* self) { return str_from(self_of(self).pattern); }

PyObject* b_repr(PyObject* self) {
    return str_from("Built(" + vesk::stdmsg::debug_quote(self_of(self).pattern) + ")");
}

// Each getter goes through `guarded_get`, so a core invariant failure met while building the
// answer reaches Python as the panic exception. Without setters the attributes are read-only, and
// the all-null entry ends the table. The type keeps pointing into this array, so it must have
// static lifetime.
PyGetSetDef k_getset[] = {
    attribute("pattern", guarded_get<get_pattern>, "The pattern, one branch per shape."),
    attribute("format", guarded_get<get_format>, "A `--format` template writing every field, tab-separated."),
    attribute("file", guarded_get<get_file>, "The pattern as a file `PatternSet.from_file` and `vesk lib` read."),
    attribute("declarations", guarded_get<get_declarations>,
              "The shapes `mint_shapes` declared, each a line of `file`, `shape kb =\n"
              "`KB[0-9]{7}``; the pattern reads only under them, as `lib=` a file\n"
              "holding them gives."),
    attribute("suggestions", guarded_get<get_suggestions>,
              "Each field every value of which a value class of the library holds,\n"
              "as `(field, [class, ...])`, where no counter-example called for one;\n"
              "an `against` line one of them refuses prints it in the pattern."),
    attribute("fields", guarded_get<get_fields>,
              "Each field as a dict: `name`, the `accessor` reading it where it is\n"
              "part of one token, the `type` a mark gave it, whether it\n"
              "`starts_record`, whether it is a `list` (a field named more than once\n"
              "in a line, whose value is every text it holds), whether it `repeats`\n"
              "with records a line repeats (every value in a row, one in each\n"
              "record), the name of its `parent`, the field whose mark holds its\n"
              "mark (its own name is then the parent's, a dot, and its key), and\n"
              "the `template` writing it."),
    attribute("shapes", guarded_get<get_shapes>,
              "Each shape as a dict: its branch `pattern`, the indexes of its\n"
              "`lines` in `rows`, and `reach`, each field's name mapped to\n"
              "`\"marked\"`, `(\"anchored\", shape)` or `\"missing\"`."),
    attribute("rows", guarded_get<get_rows>,
              "Each line as a dict: its `text`, the index of its `shape` (`None`\n"
              "for a line with no token), and `values`, each field's name mapped to\n"
              "what the pattern reads there (a list of str for a list field) or\n"
              "`None`."),
    attribute("records", guarded_get<get_records>,
              "Each record as a dict: the indexes of its `lines` in `rows`, and\n"
              "`values`, each field's name mapped to the first value its lines hold\n"
              "or `None`. A line holding a `{name*:text}` field begins a record and\n"
              "the lines after it join it; with no such field, each line is a\n"
              "record."),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// `boxed_dealloc<BuiltValue>` runs the value's destructor, so its type must be the one
// `class_spec` sizes the object for and `make_built` boxes. The value is plain C++ data with no
// Python references, so no reference cycle can pass through it and the class needs no
// garbage-collector slots.
PyType_Slot k_slots[] = {
    {Py_tp_doc, const_cast<char*>("A pattern `infer` built for named fields, with the report on it. Its\n"
                                  "string form is the pattern. `shape`, `lines` and a reach's shape are\n"
                                  "indexes into this result's own `shapes` and `rows`.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(boxed_dealloc<BuiltValue>)},
    {Py_tp_str, reinterpret_cast<void*>(b_str)},
    {Py_tp_repr, reinterpret_cast<void*>(b_repr)},
    {Py_tp_getset, k_getset},
    {0, nullptr},
};

// Only `infer` makes one: no constructor, and no attribute can be set or deleted.
PyType_Spec k_spec = class_spec<BuiltValue>("vesk.Built", k_slots, Py_TPFLAGS_DISALLOW_INSTANTIATION);

}  // namespace

PyTypeObject* built_type() { return class_type(k_spec, g_built); }

PyObject* make_built(build::Built built) {
    PyTypeObject* type = built_type();
    if (!type) return nullptr;
    BuiltValue v;
    // Both texts are derived from `built`, so they are made before the moves below empty the
    // members they read.
    v.format = build::Built::format(built.fields);
    v.file = built.file();
    v.pattern = std::move(built.pattern);
    v.declarations = std::move(built.declarations);
    v.suggestions = std::move(built.classes);
    v.fields = std::move(built.fields);
    v.shapes = std::move(built.shapes);
    v.rows = std::move(built.rows);
    v.records = std::move(built.records);
    return box(type, std::move(v));
}

PyObject* field_dicts(std::span<const build::Field> fields) {
    return list_of(fields, [&](const build::Field& f) -> PyObject* {
        // Must precede the lookup of the parent's name below, which checks no bounds. The parent
        // may come later in the list, so the test is against the whole size, not this field's
        // position.
        if (f.parent && *f.parent >= fields.size()) vesk::fatal(k_parent_in_list);
        Ref d(PyDict_New());
        // An absent `accessor`, `type` or `parent` gives None, so every dict has the same eight
        // keys.
        if (!d || !put(d.get(), "name", str_from(f.name)) || !put(d.get(), "accessor", opt_str(f.accessor)) ||
            !put(d.get(), "type", opt_str(f.type)) ||
            !put(d.get(), "starts_record", PyBool_FromLong(f.starts_record)) ||
            !put(d.get(), "list", PyBool_FromLong(f.list)) || !put(d.get(), "repeats", PyBool_FromLong(f.repeats)) ||
            !put(d.get(), "parent", f.parent ? str_from(fields[*f.parent].name) : none()) ||
            !put(d.get(), "template", str_from(f.template_ref)))
            return nullptr;
        return d.release();
    });
}

PyObject* record_dict(const build::Record& r, std::span<const build::Field> fields) {
    Ref d(PyDict_New());
    if (!d || !put(d.get(), "lines", index_list(r.lines)) || !put(d.get(), "values", values_dict(fields, r.values)))
        return nullptr;
    return d.release();
}

PyObject* values_dict(std::span<const build::Field> fields, std::span<const std::optional<build::Value>> values) {
    // `fill_level` indexes `values` by field position with no check of its own, so this bounds it.
    // Extra values past the last field are ignored.
    if (values.size() < fields.size()) vesk::fatal("a row or record holds a value for every field");
    const std::vector<std::vector<size_t>> children = children_of(fields);
    // Only fields without a parent start the walk; the others are reached through `children`. For
    // `ip`, `req` and `req.verb`, `top` is {0, 1} and children[1] is {2}, which gives two keys,
    // with `verb` inside `req` when `req` has a value.
    std::vector<size_t> top;
    for (size_t i = 0; i < fields.size(); ++i)
        if (!fields[i].parent) top.push_back(i);
    Ref d(PyDict_New());
    if (!d || !fill_level(d.get(), top, fields, values, children)) return nullptr;
    return d.release();
}

}  // namespace vesk_py
