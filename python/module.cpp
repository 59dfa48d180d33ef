// The extension module `vesk`: multi-phase initialisation and the small module functions.
#include "binding.h"

#include <exception>

#include "base/panic.h"

namespace vesk_py {

namespace {

PyObject* g_panic_type = nullptr;

constexpr const char* kVersion = "0.2.0";

PyObject* py_version(PyObject*, PyObject* const*, Py_ssize_t nargs, PyObject* kwnames) {
    if (nargs != 0 || (kwnames && PyTuple_GET_SIZE(kwnames) != 0)) {
        PyErr_SetString(PyExc_TypeError, "version() takes no arguments");
        return nullptr;
    }
    return PyUnicode_FromString(kVersion);
}

PyMethodDef k_functions[] = {
    {"version", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_version)), METH_FASTCALL | METH_KEYWORDS,
     "version($module, /)\n--\n\nThe engine's version."},
    {nullptr, nullptr, 0, nullptr},
};

int exec_module(PyObject* module) {
    try {
        if (!g_panic_type) {
            g_panic_type = PyErr_NewException("vesk.PanicException", PyExc_BaseException, nullptr);
            if (!g_panic_type) return -1;
        }
        if (PyModule_AddFunctions(module, k_functions) < 0) return -1;
        if (PyModule_AddStringConstant(module, "__version__", kVersion) < 0) return -1;
        return 0;
    } catch (const vesk::Panic& p) {
        raise_panic(p.message);
        return -1;
    }
}

PyModuleDef_Slot k_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef k_module = {
    PyModuleDef_HEAD_INIT,
    "vesk",
    "",
    0,
    nullptr,
    k_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyObject* panic_type() { return g_panic_type; }

PyObject* raise_panic(std::string_view message) {
    PyErr_SetString(g_panic_type ? g_panic_type : PyExc_SystemError, std::string(message).c_str());
    return nullptr;
}

PyObject* str_from(std::string_view text) {
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
}

}  // namespace vesk_py

PyMODINIT_FUNC PyInit_vesk(void) { return PyModuleDef_Init(&vesk_py::k_module); }
