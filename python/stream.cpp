#include "stream.h"

#include <array>
#include <optional>

#include "base/interrupt.h"
#include "input.h"
#include "match.h"
#include "pattern.h"
#include "py_pattern_set.h"
#include "scan/streaming.h"

namespace vesk_py {

namespace {

namespace streaming = vesk::streaming;

struct StreamValue {
    // Present until `finish` takes it.
    std::optional<streaming::StreamScanner> core;
    // Over a set, spans carry the member's index.
    bool over_set = false;
    BorrowFlag borrow;
};

PyTypeObject* g_stream = nullptr;

// A tuple of ints; nullptr with the error set.
template <size_t N>
PyObject* int_tuple(const std::array<unsigned long long, N>& values) {
    Ref t(PyTuple_New(N));
    if (!t) return nullptr;
    for (size_t i = 0; i < N; ++i) {
        PyObject* v = PyLong_FromUnsignedLongLong(values[i]);
        if (!v) return nullptr;
        PyTuple_SET_ITEM(t.get(), static_cast<Py_ssize_t>(i), v);
    }
    // Ints alone: the collector would untrack it on its first pass, after walking it as often as
    // the spans made before it fill a generation.
    PyObject_GC_UnTrack(t.get());
    return t.release();
}

PyObject* spans_list(const StreamValue& v, const std::vector<streaming::StreamMatch>& matches) {
    return list_of(matches, [&](const streaming::StreamMatch& m) -> PyObject* {
        if (v.over_set) return int_tuple<3>({m.member, m.start, m.end});
        return int_tuple<2>({m.start, m.end});
    });
}

PyObject* s_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    return as_fastcall(args, kwargs, [](PyObject* const* flat, Py_ssize_t npos, PyObject* kwnames) -> PyObject* {
        static const Signature sig{"StreamScanner", {{"source", true}}};
        Args a(sig);
        if (!a.parse(flat, npos, kwnames)) return nullptr;
        PyObject* source = a.raw(0);
        StreamValue value;
        if (is_pattern(source)) {
            // The compiled pattern is shared: the stream lexes under the shapes its lib= files declared.
            value.core = streaming::StreamScanner::over(streaming::Source{shared_of(source)->compiled, nullptr});
        } else if (is_pattern_set(source)) {
            value.over_set = true;
            value.core = streaming::StreamScanner::over(streaming::Source{nullptr, pattern_set_of(source).set});
        } else {
            return raise_error(PyExc_TypeError, "a StreamScanner runs a Pattern or a PatternSet");
        }
        PyTypeObject* type = stream_scanner_type();
        if (!type) return nullptr;
        return box(type, std::move(value));
    });
}

PyObject* s_push(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"push", {{"chunk", true}}};
    StreamValue& v = unbox<StreamValue>(self);
    auto borrow = Borrow::take(v.borrow, "StreamScanner");
    if (!borrow) return nullptr;
    Args a(sig);
    if (!a.parse(args, nargs, kwnames)) return nullptr;
    const std::optional<Input> chunk = Input::of(a.raw(0), Input::Size::Any);
    if (!chunk) return nullptr;
    if (!v.core) return raise_error(PyExc_ValueError, "the stream is finished");
    // A push takes its whole chunk or none of it. One that Ctrl-C stops puts the stream back
    // itself; one whose answer cannot be handed back is put back here: a signal that came after
    // the core's last look at it would otherwise raise in the caller as soon as this returns, and
    // the matches the push settled would be gone with its answer.
    const streaming::Rewind before = streaming::rewind_point(*v.core);
    const std::vector<streaming::StreamMatch> settled =
        without_gil([&] { return streaming::push(*v.core, chunk->bytes, before); });
    Ref list(spans_list(v, settled));
    if (list && (vesk::interrupt::raised() || take_pending_interrupt())) {
        list = Ref();
        raise_interrupted();
    } else if (list && PyErr_CheckSignals() < 0) {
        list = Ref();
    }
    if (!list) streaming::rewind(*v.core, before);
    return list.release();
}

PyObject* s_finish(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{"finish", {}};
    StreamValue& v = unbox<StreamValue>(self);
    auto borrow = Borrow::take(v.borrow, "StreamScanner");
    if (!borrow) return nullptr;
    Args a(sig);
    if (!a.parse(args, nargs, kwnames)) return nullptr;
    // Finished from here on, whatever follows.
    std::optional<streaming::StreamScanner> core = std::exchange(v.core, std::nullopt);
    if (!core) return raise_error(PyExc_ValueError, "the stream is finished");
    const std::vector<streaming::StreamMatch> rest =
        without_gil([&] { return streaming::finish(std::move(*core)); });
    return spans_list(v, rest);
}

PyMethodDef k_methods[] = {
    method<s_push>("push", "push($self, chunk)\n--\n\nFeed the next chunk and take the matches it settled."),
    method<s_finish>("finish", "finish($self)\n--\n\nEnd the stream and take every match not yet handed over."),
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot k_slots[] = {
    {Py_tp_doc, const_cast<char*>("StreamScanner(source)\n--\n\n"
                                  "A streaming scan: push chunks, take the matches that can no longer\n"
                                  "change, finish for the rest. Spans are `(start, end)` byte offsets into\n"
                                  "the whole stream, or `(member, start, end)` for a stream over a set.")},
    {Py_tp_new, reinterpret_cast<void*>(s_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(boxed_dealloc<StreamValue>)},
    {Py_tp_methods, k_methods},
    {0, nullptr},
};

PyType_Spec k_spec = class_spec<StreamValue>("vesk.StreamScanner", k_slots);

}  // namespace

PyTypeObject* stream_scanner_type() { return class_type(k_spec, g_stream); }

}  // namespace vesk_py
