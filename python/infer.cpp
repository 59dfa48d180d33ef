/*
 * Checks the Python arguments, copies the example texts into owned strings, runs the inference
 * over them and returns the pattern source as a str. The containers are checked before an item is
 * read, and the combination of options is judged after the copying. A failing step leaves a Python
 * exception set and ends the call with a null result.
 */
#include "infer.h"

#include "infer/infer.h"
#include "input.h"

namespace vesk_py {

// The first line up to `--` and the blank line is the form from which CPython takes a builtin's
// `__text_signature__`; the rest becomes the visible help. Keep that layout when a parameter
// changes.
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

// These values index the parsed arguments, so their order must match the entries of `sig` in
// `py_infer`. A parameter added to one needs the same position in the other.
enum Param : size_t { Examples, Anchored, Against, Marked, Fields, MarksInLines, Unanchored, NoMint, MintShapes, Lib };

// A sequence other than a str; its items are read later, each through Input::of.
bool text_sequence(const Args& a, size_t i, Ref& items) {
    PyObject* o = a.raw(i);
    // A str is itself a sequence: without this test "abc" would be taken as the three examples
    // "a", "b" and "c".
    if (!o || PyUnicode_Check(o) || !PySequence_Check(o)) return a.wrong_type(i, "a sequence of str or bytes");
    // A list or tuple comes back as itself with a new reference, and other iterables are gathered
    // into a new list. Either way `items` owns what the item macros below read; a failure leaves
    // it empty with the error set.
    items = Ref(PySequence_Fast(o, ""));
    return static_cast<bool>(items);
}

// Each item's bytes, owned: a str gives its UTF-8 form, bytes themselves.
bool owned_texts(const Ref& items, std::vector<std::string>& out) {
    // An empty `Ref` means the optional argument was not given, which counts as success with no
    // texts.
    if (!items) return true;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
    out.reserve(static_cast<size_t>(n));
    for (Py_ssize_t k = 0; k < n; ++k) {
        // The item is a borrowed reference, kept alive by `items`.
        std::optional<Input> in = Input::of(PySequence_Fast_GET_ITEM(items.get(), k));
        if (!in) return false;
        // The bytes are copied because `in` ends with this pass of the loop, while the strings
        // must last until the inference has run.
        out.emplace_back(in->bytes);
    }
    return true;
}

}  // namespace

// Arguments are checked in stages, so which error a caller sees depends on the order here. For
// example, `infer(["a", 3], against=5)` reports the type of `against` before the bad item 3 is
// reached, since items are read only after the type checks.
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
    // When `against` is not given, `counter_items` stays empty and `owned_texts` later yields no
    // counter-examples.
    if (a.opt(Against) && !text_sequence(a, Against, counter_items)) return nullptr;
    if (a.opt(Marked) && !a.str_list(Marked, marked)) return nullptr;
    PyObject* fields = a.opt(Fields);
    // The comma drops the result of `wrong_type`, which is called for the error it sets, and
    // returns the null pointer this function's type needs.
    if (fields && !PyDict_Check(fields)) return a.wrong_type(Fields, "a dict"), nullptr;
    if (!a.boolean(MarksInLines, false, marks_in_lines) || !a.boolean(Unanchored, false, unanchored) ||
        !a.boolean(NoMint, false, no_mint) || !a.boolean(MintShapes, false, mint_shapes))
        return nullptr;

    std::vector<std::string> examples, against;
    if (!owned_texts(example_items, examples) || !owned_texts(counter_items, against)) return nullptr;

    if (!marked.empty() || fields || marks_in_lines)
        return raise_error(PyExc_ValueError,
                           "infer with marked=, fields= or marks_in_lines=True cannot build fields in this build yet");
    // An empty `marked` list counts as no field given, so `marked=[]` together with `lib` ends
    // here.
    if (a.opt(Lib))
        return raise_error(PyExc_ValueError,
                           "lib= lexes the examples of a pattern built for fields; give marked=, fields= or "
                           "marks_in_lines=True");

    vesk::infer::InferResult<vesk::infer::Inferred> inferred = vesk::infer::infer_against(examples, against, anchored);
    if (!inferred) return raise_error(PyExc_ValueError, inferred.error().message());
    // The anchored form is dereferenced only under the same flag that was passed to
    // `infer_against`; the two uses must stay in step.
    return str_from(anchored ? *inferred->anchored : inferred->source);
}

}  // namespace vesk_py
