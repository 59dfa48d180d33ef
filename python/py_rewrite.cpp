/*
 * Replaces the matches in a window of a Python input, using either a str template or a callable.
 * The three entry points read their arguments through one shared reader and differ in the limit
 * they pass on to the common routine: none, n or one. A template is parsed with the interpreter
 * lock held and applied without it. For a callable, the matches are found first without the lock,
 * then handed over one by one with it held, and the answers become edits that are joined with the
 * untouched text between them. A failure travels up as an empty optional or a null object.
 */
#include "py_rewrite.h"

#include <optional>
#include <vector>

#include "gpu/backend.h"
#include "input.h"
#include "match.h"
#include "output/rewrite.h"
#include "pattern.h"
#include "scan/compiled.h"
#include "window_args.h"

namespace vesk_py {

namespace {

using vesk::engine::Match;
using vesk::files::Edit;

// The matches a callable is handed, with every binding kept and at offsets into the whole input:
// over a window, or the first `limit` of them.
std::vector<Match> matches_for_callable(const vesk::compiled::CompiledPattern& p, const Input& input,
                                        vesk::window::ByteWindow window, std::optional<size_t> limit) {
    const std::string_view bytes = input.bytes.substr(window.start, window.end - window.start);
    const bool whole = window.start == 0 && window.end == input.bytes.size();
    // Over a partial window just the slice is searched and offsets come back relative to it, so
    // they are moved on by window.start: with a window starting at 10, a match at 3..5 becomes
    // 13..15. The limit cuts the list after the search here.
    if (!whole || !limit) {
        std::vector<Match> all = vesk::gpu::all(p, bytes);
        if (limit && all.size() > *limit) all.resize(*limit);
        if (window.start > 0)
            for (Match& m : all) m = std::move(m).shifted(window.start);
        return all;
    }
    // A limit of one needs no list of spans, except for patterns that lex under declared shapes,
    // which take the general route below.
    if (*limit == 1 && !p.lexes_under_declared) {
        std::vector<Match> one;
        if (std::optional<Match> first = vesk::compiled::first(p, bytes)) one.push_back(std::move(*first));
        return one;
    }
    // Spans are found first and cut to the limit, so captures are worked out just for the matches
    // that stay, and both steps share one CallInput. A limit of 0 skips the span search. The
    // window is the whole input here, so offsets need no shift.
    vesk::compiled::CallInput call(bytes);
    std::vector<vesk::engine::Span> spans =
        *limit == 0 ? std::vector<vesk::engine::Span>{} : vesk::compiled::spans(p, call);
    if (spans.size() > *limit) spans.resize(*limit);
    return vesk::compiled::captures(p, call, spans, true);
}

// The window of `input` with `repl` in place of its matches (the first `limit` when given).
PyObject* rewritten(PyObject* self, PyObject* repl, const Input& input, vesk::window::ByteWindow window,
                    std::optional<size_t> limit) {
    // Checked before any length is taken, since end minus start is unsigned and would wrap.
    if (window.start > window.end || window.end > input.bytes.size()) vesk::fatal("a window lies outside its input");
    const SharedParts& shared = shared_of(self);
    const vesk::compiled::CompiledPattern& p = *shared->compiled;
    const std::string_view bytes = input.bytes.substr(window.start, window.end - window.start);

    if (PyUnicode_Check(repl)) {
        std::optional<std::string_view> text = utf8_of(repl);
        if (!text) return nullptr;
        std::optional<vesk::rewrite::Template> t = template_of(self, *text);
        if (!t) return nullptr;
        // An unlimited rewrite outside declared shapes is produced in chunks; the other cases
        // build one string.
        if (!p.lexes_under_declared && !limit) {
            vesk::base::ChunkedText out = without_gil([&] { return vesk::rewrite::rewrite_chunked(p, *t, bytes); });
            return input.wrap_chunks(std::move(out));
        }
        const std::string out = without_gil([&] {
            if (p.lexes_under_declared) {
                // Under declared shapes the edits of every match are made and the first kept.
                std::vector<Edit> edits = vesk::rewrite::edits(p, *t, bytes);
                if (limit && edits.size() > *limit) edits.resize(*limit);
                return splice(bytes, edits);
            }
            return limit ? vesk::rewrite::rewrite_n(p, *t, bytes, *limit) : vesk::rewrite::rewrite(p, *t, bytes);
        });
        return input.wrap(out);
    }
    if (!PyCallable_Check(repl))
        return raise_error(PyExc_TypeError, "the replacement is a template str or a callable taking a Match");

    // The search runs without the lock, while called runs Python code and so has to stay outside
    // that block.
    std::vector<Match> matches = without_gil([&] { return matches_for_callable(p, input, window, limit); });
    std::optional<std::vector<Edit>> edits = called(shared, repl, input, std::move(matches));
    if (!edits) return nullptr;
    // The edits lie at whole-input offsets; only the window is given back.
    std::string out;
    out.reserve(window.end - window.start);
    size_t at = window.start;
    // Copies the gap before each edit, then its replacement. In a window 10..20 with 12..15
    // replaced by X, this gives bytes 10..12, X and, after the loop, 15..20. Edits must ascend
    // without overlap, because e.start - at is unsigned.
    for (const Edit& e : *edits) {
        out.append(input.bytes.substr(at, e.start - at));
        out += e.replacement;
        at = e.end;
    }
    out.append(input.bytes.substr(at, window.end - at));
    return input.wrap(out);
}

// Reads the arguments of the three methods: repl, input, [n,] then the window; none with the error set.
struct RewriteCall {
    PyObject* repl = nullptr;
    Input input;
    vesk::window::ByteWindow window;
    // Always set when the method takes n, since rewrite_call refuses a call without a value, so
    // p_rewrite_n can dereference it unchecked.
    std::optional<uint64_t> n;
};

// Argument positions must agree with the signatures below: repl at 0, input at 1, n at 2 when
// taken, and the window from 3, or from 2 without n.
std::optional<RewriteCall> rewrite_call(const Signature& sig, bool takes_n, PyObject* const* args, Py_ssize_t nargs,
                                        PyObject* kwnames) {
    Args a(sig);
    WindowArgs w;
    std::optional<uint64_t> n;
    if (!a.parse(args, nargs, kwnames)) return std::nullopt;
    if (takes_n && !a.opt_u64(2, n)) return std::nullopt;
    if (takes_n && !n) {
        a.wrong_type(2, "a non-negative int");
        return std::nullopt;
    }
    if (!w.read(a, takes_n ? 3 : 2)) return std::nullopt;
    auto input = Input::of(a.raw(1));
    if (!input) return std::nullopt;
    auto window = window_range(input->bytes, w);
    if (!window) return std::nullopt;
    return RewriteCall{a.raw(0), *input, *window, n};
}

// A macro because it stands for a piece of a braced list. WindowArgs is told just the index of the
// first of these, so they stay together, in this order, at the end of each signature.
#define REWRITE_PARAMS \
    {"head", false, true}, {"tail", false, true}, {"lines", false, true}, { "unit", false, true }

}  // namespace

std::optional<std::vector<Edit>> called(const SharedParts& shared, PyObject* repl, const Input& input,
                                        std::vector<Match> matches) {
    MatchCall call(input);
    std::vector<Edit> edits;
    edits.reserve(matches.size());
    for (Match& m : matches) {
        // Saved before m is moved into the match value, as the edit needs them after the call.
        const size_t start = m.start, end = m.end;
        auto value = MatchValue::of(call, std::move(m), shared);
        if (!value) return std::nullopt;
        Ref match(make_match(std::move(*value)));
        if (!match) return std::nullopt;
        Ref result(PyObject_CallOneArg(repl, match.get()));
        if (!result) return std::nullopt;
        Edit e;
        e.start = start;
        e.end = end;
        // The result type must follow the input kind, with no conversion between str and bytes; a
        // wrong type raises TypeError and drops the edits made so far.
        if (input.kind == Input::Kind::Bytes) {
            if (!PyBytes_Check(result.get())) {
                raise_error(PyExc_TypeError, "the replacement for a bytes input must be bytes");
                return std::nullopt;
            }
            e.replacement.assign(PyBytes_AS_STRING(result.get()), static_cast<size_t>(PyBytes_GET_SIZE(result.get())));
        } else {
            if (!PyUnicode_Check(result.get())) {
                raise_error(PyExc_TypeError, "the replacement for a str input must be a str");
                return std::nullopt;
            }
            // The characters are copied into the edit, since result is released at the end of this
            // iteration.
            std::optional<std::string_view> text = utf8_of(result.get());
            if (!text) return std::nullopt;
            e.replacement.assign(*text);
        }
        edits.push_back(std::move(e));
    }
    return edits;
}

std::string splice(std::string_view text, std::span<const Edit> edits) {
    std::string out;
    out.reserve(text.size());
    // The inner call runs first, as an argument, and fills out up to the end of the last edit; the
    // tail is appended after it. For "abcdef" with 2..4 replaced by X, it appends ab and X and
    // returns 4, then ef follows.
    out.append(text.substr(splice_into(out, text, edits, 0)));
    return out;
}

PyObject* p_rewrite(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"rewrite", {{"repl", true}, {"input", true}, REWRITE_PARAMS}};
    auto call = rewrite_call(sig, false, args, nargs, kwnames);
    if (!call) return nullptr;
    return rewritten(self, call->repl, call->input, call->window, std::nullopt);
}

PyObject* p_rewrite_n(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"rewrite_n", {{"repl", true}, {"input", true}, {"n", true}, REWRITE_PARAMS}};
    auto call = rewrite_call(sig, true, args, nargs, kwnames);
    if (!call) return nullptr;
    return rewritten(self, call->repl, call->input, call->window, static_cast<size_t>(*call->n));
}

PyObject* p_rewrite_first(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"rewrite_first", {{"repl", true}, {"input", true}, REWRITE_PARAMS}};
    auto call = rewrite_call(sig, false, args, nargs, kwnames);
    if (!call) return nullptr;
    return rewritten(self, call->repl, call->input, call->window, size_t{1});
}

}  // namespace vesk_py
