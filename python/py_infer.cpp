/*
 * Infers a pattern from example texts for Python callers, by one of two roads. The entry point
 * parses the arguments, copies the texts into C++ strings and then chooses: a non-empty marked
 * list, a fields dict or marks_in_lines leads to a build request and a Built object, anything else
 * to a plain inference returned as a str. Both roads do their long work with the GIL released, so
 * the texts are copied out of Python objects before that. Failure travels up as a false, empty or
 * null result with the Python error already set.
 */
#include "py_infer.h"

#include <fmt/format.h>

#include "base/panic.h"
#include "base/stdmsg.h"
#include "base/utf8.h"
#include "built.h"
#include "infer/build_finish.h"
#include "infer/infer.h"
#include "input.h"
#include "pattern.h"

namespace vesk_py {

// The parameter names and their order repeat the signature table in py_infer, so a parameter added
// or moved there has to change here too.
const char* const k_infer_doc =
    "infer(examples, anchored=False, against=..., marked=..., fields=None, marks_in_lines=False, "
    "unanchored=False, no_mint=False, mint_shapes=False, lib=None)\n--\n\n"
    "The pattern inferred from `examples`, as source.\n\n"
    "`anchored` wraps it so it must match a whole input rather than a run\n"
    "inside one. A set of examples with nothing in common is a `ValueError`\n"
    "naming what could not be reconciled, rather than a pattern that matches\n"
    "everything.\n\n"
    "`against` holds examples the pattern must miss, and is what decides\n"
    "whether a position reports a value range or its bare kind: with none, a\n"
    "position reports its kind however well the values agree, since nothing\n"
    "says a range around them means anything. A counter-example nothing\n"
    "separates is a `ValueError` naming it, rather than a pattern that matches\n"
    "what it was told to miss.\n\n"
    "With a field given, the pattern that extracts it from every shape of the\n"
    "examples instead, as a `Built`: `marked` holds lines with each value to\n"
    "extract written `{name:text}`, `fields` maps a field's name to a value it\n"
    "takes or a list of them, found wherever they stand in the examples, and\n"
    "`marks_in_lines` reads marks in the examples themselves. The pattern\n"
    "matches whole lines unless `unanchored`. A word field whose values share\n"
    "a constant part is spelled as its byte shape, `` `KB[0-9]{7}` `` for\n"
    "KB5031354, unless `no_mint`; `mint_shapes` declares it as a named shape\n"
    "instead, held in the result's `declarations` and its `file`. `lib` names\n"
    "pattern files, as `Pattern`'s does, whose shapes the examples are lexed\n"
    "under, so a declared shape is one token the pattern names. A mark or\n"
    "value that places no field, or a pattern that fails its verification, is\n"
    "a `ValueError`, as is asking for both `no_mint` and `mint_shapes`, or\n"
    "giving `lib` with no field to build for.";

namespace {

// Each value is the position of that name in the signature table of py_infer, from Examples at 0
// to Lib at 9; the two lists must be reordered together or an argument is read as another.
enum Param : size_t { Examples, Anchored, Against, Marked, Fields, MarksInLines, Unanchored, NoMint, MintShapes, Lib };

// A sequence other than a str; its items are read later, each through Input::of.
bool text_sequence(const Args& a, size_t i, Ref& items) {
    PyObject* o = a.raw(i);
    // A str is itself a sequence to Python: without its own test, "abc" would be taken as the
    // three examples "a", "b" and "c".
    if (!o || PyUnicode_Check(o) || !PySequence_Check(o)) return a.wrong_type(i, "a sequence of str or bytes");
    // A list or tuple comes back as itself with a new reference, any other sequence as a new list,
    // so the items stay borrowed from what this Ref holds.
    items = Ref(PySequence_Fast(o, ""));
    return static_cast<bool>(items);
}

// Each item's bytes, owned: a str gives its UTF-8 form, bytes themselves.
bool owned_texts(const Ref& items, std::vector<std::string>& out) {
    // A null Ref means the optional argument was left out, which gives an empty list of texts and
    // no error.
    if (!items) return true;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
    out.reserve(static_cast<size_t>(n));
    for (Py_ssize_t k = 0; k < n; ++k) {
        std::optional<Input> in = Input::of(PySequence_Fast_GET_ITEM(items.get(), k));
        if (!in) return false;
        // Copied because the Input ends with this iteration, while the strings are still read
        // later with the GIL released.
        out.emplace_back(in->bytes);
    }
    return true;
}

// Cuts a text into lines at line feeds: a final line feed starts no line, one carriage return
// before each line's end is dropped, empty lines stay.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into the caller's text, which must outlive them.
    std::vector<std::string_view> out;
    size_t at = 0;
    // An empty text gives no lines at all. "a\r\n\nb" gives "a", "" and "b": the feeds stand at 2
    // and 3, so the second line is cut at length 0 and the third runs to the end.
    while (at < text.size()) {
        const size_t nl = text.find('\n', at);
        std::string_view line = text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
        if (line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        at = nl + 1;
    }
    return out;
}

// A fields value as the list of texts it gives: a str is one value; anything else must convert to
// a list of str.
bool field_values(PyObject* key_text, PyObject* value, std::vector<std::string>& out) {
    // Needs a Python error to be pending, whose text becomes the tail of a TypeError naming the
    // field. That text is taken before the key is converted, since the conversion can fail with an
    // error of its own.
    auto refuse = [&]() {
        const std::string why = take_error_text();
        std::optional<std::string_view> key = utf8_of(key_text);
        if (!key) return false;
        raise_error(PyExc_TypeError,
                    fmt::format("fields[{}] must be a str or a list of str: {}", vesk::stdmsg::debug_quote(*key), why));
        return false;
    };
    // Tested before the sequence road, which would split a str such as "KB1" into three values of
    // one character.
    if (PyUnicode_Check(value)) {
        std::optional<std::string_view> text = utf8_of(value);
        if (!text) return false;
        out.emplace_back(*text);
        return true;
    }
    // PySequence_Fast accepts any iterable, so a tuple or a generator of str passes as well as a
    // list.
    Ref items(PySequence_Fast(value, "expected a sequence of str"));
    if (!items) return refuse();
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
    for (Py_ssize_t k = 0; k < n; ++k) {
        PyObject* item = PySequence_Fast_GET_ITEM(items.get(), k);
        if (!PyUnicode_Check(item)) {
            // This is the inner half of the message: refuse takes it back and puts the field's
            // name before it. For ["a", 5] it reads "item 1 is int, not a str".
            raise_error(PyExc_TypeError, fmt::format("item {} is {}, not a str", k, Py_TYPE(item)->tp_name));
            return refuse();
        }
        std::optional<std::string_view> text = utf8_of(item);
        if (!text) return false;
        out.emplace_back(*text);
    }
    return true;
}

// py_infer fills these by position, and four bools swap without a compile error, so the order here
// and there must agree.
struct FieldedFlags {
    bool marks_in_lines, unanchored, no_mint, mint_shapes;
};

// The fielded road: the arguments gathered into a build request, the build, and its Built.
PyObject* fielded(const Args& a, PyObject* fields, const std::vector<std::string>& marked,
                  const std::vector<std::string>& examples, const std::vector<std::string>& against,
                  FieldedFlags flags) {
    namespace build = vesk::infer::build;
    namespace marks = vesk::infer::marks;
    using vesk::stdmsg::debug_quote;
    build::Request request;

    if (fields) {
        PyObject *key = nullptr, *value = nullptr;
        Py_ssize_t pos = 0;
        // The dict's insertion order becomes the order of the hints. PyDict_Next lends its key and
        // value without a reference of their own.
        while (PyDict_Next(fields, &pos, &key, &value)) {
            Ref k(Py_NewRef(key)), v(Py_NewRef(value));  // converting a value may change the dict
            if (!PyUnicode_Check(k.get()))
                return raise_error(PyExc_TypeError,
                                   fmt::format("fields keys must be str, not {}", Py_TYPE(k.get())->tp_name));
            std::optional<std::string_view> name = utf8_of(k.get());
            if (!name) return nullptr;
            std::vector<std::string> values;
            if (!field_values(k.get(), v.get(), values)) return nullptr;
            // The name is copied because its view belongs to the key, whose reference ends with
            // this iteration. An empty list of values still adds a hint, with no values in it.
            request.hints.emplace_back(std::string(*name), std::move(values));
        }
    }

    if (flags.no_mint && flags.mint_shapes)
        return raise_error(PyExc_ValueError, "no_mint and mint_shapes ask for opposite spellings; give one");
    // Both flags at once were refused above, so the order of these tests decides nothing; with
    // neither set the spelling is Inline.
    request.mint = flags.no_mint       ? build::Request::Mint::Off
                   : flags.mint_shapes ? build::Request::Mint::Declared
                                       : build::Request::Mint::Inline;

    std::vector<LibFile> libs;
    std::optional<vesk::custom::ShapeSet> shapes = shapes_of(a, Lib, libs);
    if (!shapes) return nullptr;
    request.shapes = std::move(*shapes);

    // One entry may hold several lines, and each marked line read from it joins the request on its
    // own.
    for (const std::string& entry : marked) {
        auto read = marks::parse_lines(entry);
        if (read.is_err()) {
            const marks::LineMarkError& e = read.error();
            const std::vector<std::string_view> lines = lines_of(entry);
            // The fault's column counts characters from 1, so the line is measured in code points,
            // not bytes. A fault on a line past those lines_of returns is measured against length
            // 0.
            const size_t chars = e.line < lines.size() ? vesk::utf8::count_code_points(lines[e.line]) : 0;
            // A column may stand one past the last character, where something is missing at the
            // end: a line of 5 characters allows 1 to 6, and 7 means the reported position is
            // broken.
            if (e.column > chars + 1) vesk::fatal("a fault stands at a brace of the template");
            // The line is counted from 0 in the error and shown from 1; the column is already
            // counted from 1.
            return raise_error(PyExc_ValueError, fmt::format("{}: line {}: column {}: {}", debug_quote(entry),
                                                             e.line + 1, e.column, e.message));
        }
        for (marks::Marked& m : *read) request.marked.push_back(std::move(m));
    }

    for (const std::string& example : examples) {
        // Held in a named string because the views from lines_of point into it throughout the
        // inner loop.
        const std::string text = vesk::utf8::is_valid(example) ? example : vesk::utf8::decode_lossy(example);
        // Here each line is an example of its own, so "a\nb" gives two; the plain road hands the
        // same text over whole.
        for (std::string_view line : lines_of(text)) {
            if (!flags.marks_in_lines) {
                request.examples.emplace_back(line);
                continue;
            }
            auto read = marks::parse(line);
            if (read.is_err())
                return raise_error(PyExc_ValueError, fmt::format("{}: column {}: {}", debug_quote(line),
                                                                 read.error().column, read.error().message));
            // A line with no marks still counts as a plain example, while one with marks joins
            // those given through marked.
            if (read->marks.empty())
                request.examples.push_back(std::move(read->text));
            else
                request.marked.push_back(std::move(*read));
        }
    }
    // Counter-examples are not cut into lines: each stays one text, line feeds included.
    for (const std::string& counter : against)
        request.against.push_back(vesk::utf8::is_valid(counter) ? counter : vesk::utf8::decode_lossy(counter));
    request.unanchored = flags.unanchored;

    // The lambda reads the request alone, which was filled beforehand. The error is raised after
    // the call, once the GIL is held again, as setting a Python error needs it.
    vesk::Result<build::Built, build::BuildError> built = without_gil([&] { return build::build(request); });
    if (built.is_err()) return raise_error(PyExc_ValueError, built.error().display());
    return make_built(std::move(*built));
}

}  // namespace

PyObject* py_infer(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"infer",
                               {{"examples", true},
                                {"anchored"},
                                {"against"},
                                {"marked"},
                                {"fields"},
                                {"marks_in_lines"},
                                {"unanchored"},
                                {"no_mint"},
                                {"mint_shapes"},
                                {"lib"}}};
    Args a(sig);
    if (!a.parse(args, nargs, kwnames)) return nullptr;
    Ref example_items, counter_items;
    bool anchored = false, marks_in_lines = false, unanchored = false, no_mint = false, mint_shapes = false;
    std::vector<std::string> marked;
    if (!text_sequence(a, Examples, example_items) || !a.boolean(Anchored, false, anchored)) return nullptr;
    // When against is absent the Ref stays null, which owned_texts reads as no counter-examples.
    if (a.opt(Against) && !text_sequence(a, Against, counter_items)) return nullptr;
    if (a.opt(Marked) && !a.str_list(Marked, marked)) return nullptr;
    PyObject* fields = a.opt(Fields);
    if (fields && !PyDict_Check(fields)) return a.wrong_type(Fields, "a dict"), nullptr;
    if (!a.boolean(MarksInLines, false, marks_in_lines) || !a.boolean(Unanchored, false, unanchored) ||
        !a.boolean(NoMint, false, no_mint) || !a.boolean(MintShapes, false, mint_shapes))
        return nullptr;

    std::vector<std::string> examples, against;
    if (!owned_texts(example_items, examples) || !owned_texts(counter_items, against)) return nullptr;

    // An empty marked list does not choose the fielded road, but a fields dict does even when
    // empty, as the pointer is tested and not the size.
    if (!marked.empty() || fields || marks_in_lines)
        return fielded(a, fields, marked, examples, against,
                       FieldedFlags{marks_in_lines, unanchored, no_mint, mint_shapes});
    // Refused here because the plain inference below takes no shapes, so the files named would
    // otherwise be dropped without a word.
    if (a.opt(Lib))
        return raise_error(PyExc_ValueError,
                           "lib= lexes the examples of a pattern built for fields; give marked=, fields= or "
                           "marks_in_lines=True");

    vesk::infer::InferResult<vesk::infer::Inferred> inferred =
        without_gil([&] { return vesk::infer::infer_against(examples, against, anchored); });
    if (!inferred) return raise_error(PyExc_ValueError, inferred.error().message());
    // The anchored form is dereferenced under the same flag that was passed to infer_against, and
    // relies on that call having filled it.
    return str_from(anchored ? *inferred->anchored : inferred->source);
}

}  // namespace vesk_py
