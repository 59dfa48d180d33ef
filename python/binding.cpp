/*
 * Carries calls, text, errors and Ctrl-C between Python and the C++ core. `Args::parse` lines up a
 * call's positional and keyword values with a signature's parameters as borrowed pointers; the
 * typed readers then convert one slot each, so it must succeed before they are used. A bad
 * argument travels as a pending Python exception plus a false return. For Ctrl-C, a signal handler
 * wraps the one already installed and raises the core's flag, which `raise_interrupted` later
 * clears and turns into an exception.
 */
#include "binding.h"

#include <fmt/format.h>
#include <signal.h>

#include <mutex>

#include "base/utf8.h"

namespace vesk_py {

namespace {

PyObject* g_panic_type = nullptr;

const char* type_name(PyObject* o) { return Py_TYPE(o)->tp_name; }

}  // namespace

PyObject* panic_type() {
    if (!g_panic_type) {
        g_panic_type = PyErr_NewExceptionWithDoc(
            "vesk.PanicException", "An invariant of the engine failed; the message says which.",
            PyExc_BaseException, nullptr);
    }
    return g_panic_type;
}

PyObject* raise_panic(std::string_view message) {
    PyObject* type = panic_type();
    if (!type) return nullptr;  // creating the class failed; that error stays set
    return raise_error(type, message);
}

namespace {

std::mutex g_sigint_mutex;
// The action our handler hands each SIGINT on to; written only while ours is not installed.
struct sigaction g_next_sigint {};

void on_sigint(int sig, siginfo_t* info, void* context) {
    // The interpreter's handler first: a call that begins meanwhile clears a stale flag of ours
    // and then looks at the interpreter's (`take_pending_interrupt`), so whichever of the two it
    // misses, it sees the other.
    const struct sigaction& next = g_next_sigint;
    if (next.sa_flags & SA_SIGINFO) {
        if (next.sa_sigaction != nullptr) next.sa_sigaction(sig, info, context);
    } else if (next.sa_handler != SIG_DFL && next.sa_handler != SIG_IGN && next.sa_handler != nullptr) {
        next.sa_handler(sig);
    }
    vesk::interrupt::raise();
}

// Whether `action` leaves SIGINT alone for us: ours already, or ignored or the default (which ends
// the process), where nothing is to be added.
bool leave_as_is(const struct sigaction& action) {
    if (action.sa_flags & SA_SIGINFO) return action.sa_sigaction == on_sigint;
    return action.sa_handler == SIG_DFL || action.sa_handler == SIG_IGN;
}

}  // namespace

void watch_interrupts() {
    struct sigaction now {};
    if (sigaction(SIGINT, nullptr, &now) != 0 || leave_as_is(now)) return;
    std::lock_guard lock(g_sigint_mutex);
    // Looked at again under the lock: another thread may have installed ours since the first look.
    // Saving `on_sigint` as the next action would make the handler call itself without end.
    if (sigaction(SIGINT, nullptr, &now) != 0 || leave_as_is(now)) return;
    // Saved before ours is installed, since a SIGINT may arrive as soon as it is in place and the
    // handler reads this at once.
    g_next_sigint = now;
    struct sigaction mine = now;
    mine.sa_flags |= SA_SIGINFO;
    mine.sa_sigaction = on_sigint;
    sigaction(SIGINT, &mine, nullptr);
}

bool take_pending_interrupt() {
    if (!PyOS_InterruptOccurred()) return false;
    // Taking the question cleared the interpreter's mark: set it again, so that its handler runs
    // when the call raises.
    PyErr_SetInterruptEx(SIGINT);
    vesk::interrupt::raise();
    return true;
}

PyObject* raise_interrupted() {
    // Cleared before the handlers run, so a Ctrl-C that lands while they run raises the flag anew
    // rather than being wiped.
    vesk::interrupt::clear();
    if (PyErr_CheckSignals() < 0) return nullptr;
    // A handler that returns normally leaves no exception, and a null result without one would be
    // a SystemError in the interpreter.
    if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
    return nullptr;
}

PyObject* raise_error(PyObject* type, std::string_view message) {
    Ref text(str_from(message));
    if (text) PyErr_SetObject(type, text.get());
    return nullptr;
}

PyObject* str_from(std::string_view text) {
    // Valid text is decoded straight from the caller's bytes; a repaired copy is built only when
    // the check fails, since the strict decoder would raise on the bad bytes.
    if (vesk::utf8::is_valid(text))
        return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
    std::string fixed = vesk::utf8::decode_lossy(text);
    return PyUnicode_DecodeUTF8(fixed.data(), static_cast<Py_ssize_t>(fixed.size()), nullptr);
}

std::optional<std::string_view> utf8_of(PyObject* str) {
    Py_ssize_t len = 0;
    const char* p = PyUnicode_AsUTF8AndSize(str, &len);
    if (!p) return std::nullopt;
    return std::string_view(p, static_cast<size_t>(len));
}

PyTypeObject* class_type(PyType_Spec& spec, PyTypeObject*& made) {
    if (!made) made = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
    return made;
}

std::optional<Borrow> Borrow::take(BorrowFlag& flag, const char* what) {
    if (flag.held) {
        raise_error(PyExc_RuntimeError, fmt::format("already borrowed: {} is in use by another call", what));
        return std::nullopt;
    }
    return Borrow(flag);
}

std::string take_error_text() {
    PyObject *type, *value, *trace;
    PyErr_Fetch(&type, &value, &trace);
    PyErr_NormalizeException(&type, &value, &trace);
    Ref t(type), v(value), tr(trace);
    // A pending ValueError('bad') gives "ValueError: bad"; with nothing pending the result is
    // "Error".
    std::string out = type ? reinterpret_cast<PyTypeObject*>(type)->tp_name : "Error";
    if (v) {
        Ref text(PyObject_Str(v.get()));
        std::optional<std::string_view> utf8 = text ? utf8_of(text.get()) : std::nullopt;
        if (utf8) out += ": " + std::string(*utf8);
        // A message whose str() or UTF-8 form failed is left out, and the new error that failure
        // set is dropped.
        PyErr_Clear();
    }
    return out;
}

bool Args::parse(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const size_t count = sig_.params.size();
    if (count > kMaxParams) vesk::fatal("a signature has at most sixteen parameters");
    // The first name stands for the whole table. If a later one could not be made, its slot stays
    // null and the text comparison below still matches it.
    if (count > 0 && !sig_.interned[0]) {
        for (size_t i = 0; i < count; ++i) {
            // Kept for the life of the process, as the signature is.
            if (!sig_.interned[i]) sig_.interned[i] = PyUnicode_InternFromString(name(i));
            if (!sig_.interned[i]) return false;
        }
    }
    // Counts up to the first keyword-only parameter: for (a, *, b) it is 1, so a second positional
    // value is refused before the copy below could write it into b's slot.
    size_t positional = 0;
    for (const Param& p : sig_.params) {
        if (p.keyword_only) break;
        ++positional;
    }
    if (static_cast<size_t>(nargs) > positional) {
        raise_error(PyExc_TypeError, fmt::format("{}() takes {} positional argument{} but {} {} given", sig_.function,
                                           positional, positional == 1 ? "" : "s", nargs, nargs == 1 ? "was" : "were"));
        return false;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) values_[i] = args[i];
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        size_t at = count;
        // Identity over all names first, then text: a keyword built at run time and passed through
        // ** may be an equal str but another object.
        for (size_t i = 0; i < count && at == count; ++i)
            if (key == sig_.interned[i]) at = i;
        for (size_t i = 0; i < count && at == count; ++i)
            if (PyUnicode_CompareWithASCIIString(key, name(i)) == 0) at = i;
        if (at == count) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", sig_.function, key);
            return false;
        }
        if (values_[at]) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", sig_.function, name(at));
            return false;
        }
        // Keyword values follow the positional ones in `args`: with nargs 2, the first keyword's
        // value is args[2].
        values_[at] = args[nargs + k];
    }
    for (size_t i = 0; i < count; ++i) {
        if (sig_.params.begin()[i].required && !values_[i]) {
            raise_error(PyExc_TypeError, fmt::format("{}() missing required argument '{}'", sig_.function, name(i)));
            return false;
        }
    }
    return true;
}

const char* Args::name(size_t i) const { return sig_.params.begin()[i].name; }

bool Args::wrong_type(size_t i, const char* what) const {
    raise_error(PyExc_TypeError, fmt::format("{}() argument '{}' must be {}, not {}", sig_.function, name(i), what,
                                       values_[i] ? type_name(values_[i]) : "nothing"));
    return false;
}

bool Args::str(size_t i, std::string_view& out) const {
    PyObject* o = values_[i];
    if (!o || !PyUnicode_Check(o)) return wrong_type(i, "str");
    std::optional<std::string_view> text = utf8_of(o);
    if (!text) return false;
    out = *text;
    return true;
}

bool Args::opt_str(size_t i, std::optional<std::string_view>& out) const {
    if (!opt(i)) {
        out.reset();
        return true;
    }
    std::string_view text;
    if (!str(i, text)) return false;
    out = text;
    return true;
}

bool Args::str_or(size_t i, std::string_view fallback, std::string_view& out) const {
    if (!values_[i]) {
        out = fallback;
        return true;
    }
    return str(i, out);
}

bool Args::opt_u64(size_t i, std::optional<uint64_t>& out) const {
    PyObject* o = opt(i);
    if (!o) {
        out.reset();
        return true;
    }
    // Takes anything with `__index__`, so True reads as 1 while 1.0 is refused.
    if (!PyIndex_Check(o)) return wrong_type(i, "a non-negative int");
    Ref index(PyNumber_Index(o));
    if (!index) return false;
    unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
    // The failure value equals 2^64 - 1, a valid argument, so only a pending error tells them
    // apart. Negative numbers and 2^64 or more end here with OverflowError.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        // Keep the interpreter's error and its type, naming the argument in front of it.
        PyObject *type, *value, *trace;
        PyErr_Fetch(&type, &value, &trace);
        Ref t(type), val(value), tr(trace);
        Ref why(val ? PyObject_Str(val.get()) : PyUnicode_FromString(""));
        if (!why) return false;
        PyErr_Format(type ? type : PyExc_OverflowError, "%s() argument '%s': %U", sig_.function, name(i), why.get());
        return false;
    }
    out = static_cast<uint64_t>(v);
    return true;
}

bool Args::i64(size_t i, int64_t& out) const {
    PyObject* o = values_[i];
    if (!o || o == Py_None || !PyIndex_Check(o)) return wrong_type(i, "int");
    Ref index(PyNumber_Index(o));
    if (!index) return false;
    long long v = PyLong_AsLongLong(index.get());
    if (v == -1 && PyErr_Occurred()) return false;  // OverflowError passes unchanged
    out = static_cast<int64_t>(v);
    return true;
}

bool Args::str_list(size_t i, std::vector<std::string>& out) const {
    PyObject* o = values_[i];
    // A str is itself a sequence of one-character strs, so 'abc' would otherwise read as three
    // items. Sets and generators fail the sequence check.
    if (!o || PyUnicode_Check(o) || !PySequence_Check(o)) return wrong_type(i, "a sequence of str");
    Ref items(PySequence_Fast(o, ""));
    if (!items) return false;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
    out.clear();
    out.reserve(static_cast<size_t>(n));
    for (Py_ssize_t k = 0; k < n; ++k) {
        PyObject* item = PySequence_Fast_GET_ITEM(items.get(), k);
        if (!PyUnicode_Check(item)) {
            raise_error(PyExc_TypeError, fmt::format("{}() argument '{}' must be a sequence of str, not one holding {}",
                                                     sig_.function, name(i), type_name(item)));
            return false;
        }
        std::optional<std::string_view> text = utf8_of(item);
        if (!text) return false;
        // Copied because the items may belong to a temporary list that `items` frees on return.
        out.emplace_back(*text);
    }
    return true;
}

bool Args::boolean(size_t i, bool fallback, bool& out) const {
    PyObject* o = values_[i];
    if (!o) {
        out = fallback;
        return true;
    }
    if (!PyBool_Check(o)) return wrong_type(i, "bool");
    out = o == Py_True;
    return true;
}

}  // namespace vesk_py
