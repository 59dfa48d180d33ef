// The thin binding layer over the CPython C API: owned references, the interpreter-lock release
// guard, the shared keyword parser of METH_FASTCALL | METH_KEYWORDS functions with its argument
// conversions, method-table entries that turn core invariant failures into the panic exception,
// and the small helpers every function of the module uses.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <cxxabi.h>
#include <exception>
#include <initializer_list>
#include <new>
#include <optional>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/interrupt.h"
#include "base/panic.h"

namespace vesk_py {

// The thread state `without_gil` saved on this thread while the lock is released; null while the
// thread holds it (outside `without_gil`, and inside `with_gil_taken_back`). It stays set when the
// interpreter, exiting, ends the thread where it takes the lock back.
inline thread_local PyThreadState* released_state = nullptr;

// An owned (strong) reference, released when it goes out of scope. A thread the interpreter ends
// at exit unwinds without the lock: what its frames held is left to the process's end, since
// freeing an object there would run the interpreter's code with no thread state.
class Ref {
public:
    Ref() = default;
    explicit Ref(PyObject* owned) : p_(owned) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref&& o) noexcept {
        if (this != &o) {
            Py_XDECREF(p_);
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    ~Ref() {
        if (released_state == nullptr) Py_XDECREF(p_);
    }
    static Ref borrow(PyObject* borrowed) {
        Py_XINCREF(borrowed);
        return Ref(borrowed);
    }
    PyObject* get() const { return p_; }
    PyObject* release() { return std::exchange(p_, nullptr); }
    explicit operator bool() const { return p_ != nullptr; }

private:
    PyObject* p_ = nullptr;
};

// Runs `work` with the interpreter lock released and returns what it returns. Nothing in `work`
// may touch a Python object. The lock is taken back in straight-line code, never in a destructor:
// when the interpreter exits while a daemon thread is in here, taking the lock ends that thread
// with a forced unwind, and a forced unwind that meets a noexcept frame (every destructor is one)
// aborts the process; `released_state` is cleared only once the lock is back, so the frames that
// thread unwinds let go of nothing (`Ref`). An exception from `work` is held across the re-take
// and thrown after it.
// Makes sure a Ctrl-C reaches the core's interrupt flag as well as the interpreter's own handler
// (which the interpreter puts back whenever a program sets a handler of its own).
void watch_interrupts();

// Whether a Ctrl-C came that the interpreter has marked but not acted on: it acts between
// bytecodes, and none runs between a call's start and its work, so a Ctrl-C that landed just
// before the call or while it read its arguments (when the program's own handler had put ours
// aside, the interpreter alone saw it) is still pending here. It is this call's: our flag is
// raised and the interpreter's mark set again. Main thread only (elsewhere always false).
bool take_pending_interrupt();

// Not checked for undefined behaviour: the interpreter ending this thread at exit unwinds it with
// an exception that has no object, and the sanitizer reports the `catch` that lets it pass as a
// reference bound to null.
template <class F>
__attribute__((no_sanitize_undefined)) auto without_gil(F&& work) -> decltype(work()) {
    using R = decltype(work());
    watch_interrupts();
    // From here on our handler sees every Ctrl-C; one that came before is the interpreter's alone.
    if (take_pending_interrupt()) vesk::interrupt::stop();
    PyThreadState* const state = PyEval_SaveThread();
    released_state = state;
    std::exception_ptr failure;
    if constexpr (std::is_void_v<R>) {
        try {
            work();
        } catch (abi::__forced_unwind&) {
            throw;  // the interpreter ending this thread at exit (`with_gil_taken_back`)
        } catch (...) { failure = std::current_exception(); }
        PyEval_RestoreThread(state);
        released_state = nullptr;
        if (failure) std::rethrow_exception(failure);
    } else {
        std::optional<R> out;
        try {
            out.emplace(work());
        } catch (abi::__forced_unwind&) {
            throw;  // the interpreter ending this thread at exit (`with_gil_taken_back`)
        } catch (...) { failure = std::current_exception(); }
        PyEval_RestoreThread(state);
        released_state = nullptr;
        if (failure) std::rethrow_exception(failure);
        return std::move(*out);
    }
}

// Runs `work` with the interpreter lock taken back, from inside the work of `without_gil` on the
// same thread: a long answer's parts become Python objects as they come, while the rest is found
// without the lock. The lock is taken in straight-line code, as `without_gil` takes it: there the
// interpreter, exiting, ends a daemon thread with a forced unwind, which passes through
// `without_gil` untouched, with `released_state` still set (`Ref`).
template <class F>
auto with_gil_taken_back(F&& work) -> decltype(work()) {
    PyThreadState* const state = released_state;
    PyEval_RestoreThread(state);
    released_state = nullptr;
    struct Release {
        PyThreadState* state;
        ~Release() {
            PyEval_SaveThread();
            released_state = state;
        }
    } release{state};
    return work();
}

// Inputs shorter than this keep the interpreter lock through a call whose cost is bounded by the
// input (the single pass's): releasing and taking it back costs about as much as such a call on a
// log line, and other threads wait a few microseconds at most.
inline constexpr size_t KEEP_GIL_BELOW = 4096;

// `without_gil(work)` unless `keep` (a short call of bounded cost), when `work` runs as it is.
template <class F>
auto without_gil_unless(bool keep, F&& work) -> decltype(work()) {
    if (keep) return work();
    return without_gil(std::forward<F>(work));
}

// The panic exception: a BaseException subclass, created on first use, that carries the message
// of every invariant failure. Not added to the module: it is the binding layer's, not vesk's.
PyObject* panic_type();

// Sets the panic exception with a core invariant failure's message; returns nullptr.
PyObject* raise_panic(std::string_view message);

// Raises `type` with one message string; returns nullptr.
PyObject* raise_error(PyObject* type, std::string_view message);

// A call the user interrupted: the interpreter's handler runs (it raises KeyboardInterrupt unless
// the program set another), and KeyboardInterrupt is raised where it raised nothing; nullptr.
PyObject* raise_interrupted();

// A new str of UTF-8 text; invalid sequences become U+FFFD.
PyObject* str_from(std::string_view text);

// Whether Ctrl-C came while a result of millions of objects is built (which takes seconds), looked
// at once every 65,536 items; the interpreter's handler has run and its exception is set. As in
// the core's work, a Ctrl-C stops the call even when the program's handler raises nothing; other
// signals' handlers run here too.
inline bool interrupted_at(size_t item) {
    if ((item & 0xFFFF) != 0xFFFF) return false;
    if (vesk::interrupt::raised() || take_pending_interrupt()) return raise_interrupted(), true;
    return PyErr_CheckSignals() < 0;
}

// A new list with one new object per item, made by `make` (nullptr with the error set, which
// ends the list); nullptr with the error set.
template <class Items, class F>
PyObject* list_of(const Items& items, F make) {
    Ref list(PyList_New(static_cast<Py_ssize_t>(std::size(items))));
    if (!list) return nullptr;
    Py_ssize_t i = 0;
    for (const auto& item : items) {
        if (interrupted_at(static_cast<size_t>(i))) return nullptr;
        PyObject* o = make(item);
        if (!o) return nullptr;
        PyList_SET_ITEM(list.get(), i++, o);
    }
    return list.release();
}

// A new list of str.
inline PyObject* str_list(std::span<const std::string> texts) {
    return list_of(texts, [](const std::string& t) { return str_from(t); });
}

// ---- Functions and methods -------------------------------------------------------------------

using FastFn = PyObject* (*)(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// Runs a function body with the core's failures turned into Python errors: an invariant failure
// (vesk's, or the scheduler's) becomes the panic exception with its message, exhausted memory
// MemoryError. No C++ exception ever crosses into the interpreter. Not noexcept: the one unwind
// that passes through is the interpreter ending a daemon thread at exit (`without_gil`), which
// no handler here catches and which a noexcept frame would turn into an abort.
template <class Body>
PyObject* catching(Body body) {
    // Our flag, raised while no call ran, was the interpreter's alone, which has acted on it, or
    // still has it marked (`take_pending_interrupt` finds it there). The exchange is a full
    // barrier: the interpreter's mark is read after it.
    if (vesk::interrupt::raised()) vesk::interrupt::RAISED.exchange(0);
    // The formatter would fold each handler onto its catch line.
    // clang-format off
    try {
        return body();
    } catch (const vesk::interrupt::Interrupted&) {
        // Ctrl-C cut the call short: nothing it made is returned.
        return raise_interrupted();
    } catch (const vesk::Panic& p) {
        return raise_panic(p.message);
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const std::exception& e) {
        return raise_panic(e.what());
    }
    // clang-format on
}

template <FastFn F>
PyObject* guarded(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return catching([&] { return F(self, args, nargs, kwnames); });
}

// A method-table entry for a fastcall-with-keywords body. `doc` starts with the text signature
// ("name($self, a, *, b=None)\n--\n\n..."), which help() and inspect.signature read.
template <FastFn F>
constexpr PyMethodDef method(const char* name, const char* doc) {
    return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&guarded<F>)),
            METH_FASTCALL | METH_KEYWORDS, doc};
}

// A constructor (tp_new) receives a tuple and a dict; the shared keyword parser reads the fastcall
// form, so the call is handed on as f(args, nargs, kwnames).
template <class F>
PyObject* as_fastcall(PyObject* args, PyObject* kwargs, F&& f) {
    return catching([&]() -> PyObject* {
        const Py_ssize_t npos = PyTuple_GET_SIZE(args);
        std::vector<PyObject*> flat(&PyTuple_GET_ITEM(args, 0), &PyTuple_GET_ITEM(args, 0) + npos);
        Ref kwnames;
        if (kwargs && PyDict_GET_SIZE(kwargs) > 0) {
            kwnames = Ref(PyTuple_New(PyDict_GET_SIZE(kwargs)));
            if (!kwnames) return nullptr;
            Py_ssize_t pos = 0, i = 0;
            PyObject *key, *value;
            while (PyDict_Next(kwargs, &pos, &key, &value)) {
                PyTuple_SET_ITEM(kwnames.get(), i++, Py_NewRef(key));
                flat.push_back(value);
            }
        }
        return f(static_cast<PyObject* const*>(flat.data()), npos, kwnames.get());
    });
}

// ---- Classes --------------------------------------------------------------------------------

// A Python object holding one C++ value, built in place and destroyed with the object.
template <class T>
struct Boxed {
    PyObject_HEAD
    T value;
};

template <class T>
T& unbox(PyObject* self) {
    return reinterpret_cast<Boxed<T>*>(self)->value;
}

template <class T>
void boxed_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    unbox<T>(self).~T();
    type->tp_free(self);
    Py_DECREF(type);  // instances of heap types hold their type
}

// A new instance of `type` holding `value`; nullptr with the error set.
template <class T>
PyObject* box(PyTypeObject* type, T value) {
    PyObject* self = type->tp_alloc(type, 0);
    if (!self) return nullptr;
    new (&unbox<T>(self)) T(std::move(value));
    return self;
}

// The spec of a class holding a T: its name ("vesk.Match"), docstring, slots (methods, getters,
// repr...) and flags; Py_TPFLAGS_DISALLOW_INSTANTIATION for classes only the module makes.
template <class T>
PyType_Spec class_spec(const char* name, PyType_Slot* slots, unsigned long flags = 0) {
    return {name, static_cast<int>(sizeof(Boxed<T>)), 0, static_cast<unsigned int>(Py_TPFLAGS_DEFAULT | flags),
            slots};
}

// The type object of a class, made from its spec on first use and kept for the process (the
// module keeps no per-module state). Nullptr with the error set when it cannot be made.
PyTypeObject* class_type(PyType_Spec& spec, PyTypeObject*& made);

// A getter body with the core's failures turned into Python errors, as `guarded` does for methods.
template <getter G>
PyObject* guarded_get(PyObject* self, void* closure) {
    return catching([&] { return G(self, closure); });
}

// A read-only attribute: `doc` is its docstring.
inline PyGetSetDef attribute(const char* name, getter get, const char* doc) {
    return {name, get, nullptr, doc, nullptr};
}

// The binding layer's exclusive borrow of an object that Python can change (an iterator's
// position, a scanner's buffer): a second call on the same object while one runs fails.
struct BorrowFlag {
    bool held = false;
};

class Borrow {
public:
    // Takes the flag, or raises RuntimeError "already borrowed: {what} is in use by another call".
    static std::optional<Borrow> take(BorrowFlag& flag, const char* what);
    Borrow(Borrow&& o) noexcept : flag_(std::exchange(o.flag_, nullptr)) {}
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;
    Borrow& operator=(Borrow&&) = delete;
    ~Borrow() {
        if (flag_) flag_->held = false;
    }

private:
    explicit Borrow(BorrowFlag& flag) : flag_(&flag) { flag.held = true; }
    BorrowFlag* flag_;
};

// The pending Python error as "{type name}: {message}", cleared; for messages that quote the
// conversion error they replace.
std::string take_error_text();

// ---- The keyword parser ----------------------------------------------------------------------

struct Param {
    const char* name;
    bool required = false;      // no default: must be given
    bool keyword_only = false;  // after `*` in the text signature
};

inline constexpr size_t kMaxParams = 16;

// A function's parameters as its text signature declares them; positional-or-keyword first.
// Declared once per function as a static.
struct Signature {
    const char* function;  // the name shown in argument errors
    std::initializer_list<Param> params;
    // The parameter names as interned strs, made on first use: keyword names in a call are
    // interned too, so most keywords match by identity before any text is compared.
    mutable PyObject* interned[kMaxParams] = {};
};

// The arguments of one call, matched to a signature. Every value is borrowed from the caller.
// Conversions raise TypeError naming the function and the argument; each returns false with the
// error set.
class Args {
public:
    explicit Args(const Signature& sig) : sig_(sig) {}

    // Matches positional and keyword arguments to the parameters: a surplus positional argument,
    // an unexpected keyword, a value given twice or a missing required one raises TypeError.
    bool parse(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

    // The argument for parameter i, or nullptr when it was not given.
    PyObject* raw(size_t i) const { return values_[i]; }
    // The argument for parameter i, or nullptr when it was not given or is None.
    PyObject* opt(size_t i) const { return values_[i] == Py_None ? nullptr : values_[i]; }

    bool str(size_t i, std::string_view& out) const;                       // str only
    bool opt_str(size_t i, std::optional<std::string_view>& out) const;    // None or absent: none
    bool str_or(size_t i, std::string_view fallback, std::string_view& out) const;  // absent: fallback; None refused
    bool opt_u64(size_t i, std::optional<uint64_t>& out) const;           // a non-negative int
    bool i64(size_t i, int64_t& out) const;                               // an int or __index__
    bool boolean(size_t i, bool fallback, bool& out) const;               // bool only
    // Any sequence of str (copied out), but not a single str, which is refused.
    bool str_list(size_t i, std::vector<std::string>& out) const;

    // Raises the TypeError of a failed conversion: "{fn}() argument '{name}' must be {what}, not {type}".
    bool wrong_type(size_t i, const char* what) const;
    const char* name(size_t i) const;
    const char* function() const { return sig_.function; }

private:
    const Signature& sig_;
    PyObject* values_[kMaxParams] = {};
};

// The UTF-8 text of a str (a view into its cached UTF-8 form), or none with the error set.
std::optional<std::string_view> utf8_of(PyObject* str);

}  // namespace vesk_py
