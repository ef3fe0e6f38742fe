// The Python extension module `quorvane`: creates the module and its two classes at import.
//
// The module is split by concern: py_support (CPython plumbing: owned references, interned keys,
// builders, errors, the interpreter lock), args (argument conversion), convert (core results to
// Python objects), functions (the module functions), document and page (the two classes).
#include "arrow.hpp"
#include "document.hpp"
#include "functions.hpp"
#include "py_support.hpp"

#ifndef QV_VERSION
#define QV_VERSION "0.8.1"
#endif

using namespace quorvane_py;

namespace {

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "quorvane",
    "Quorvane \xE2\x80\x94 high-performance PDF text and image extraction.",
    -1,
    kModuleMethods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Adds `value` (a new reference) to the module; false on failure.
bool add_object(PyObject* module, const char* name, PyObject* value) {
  if (!value) return false;
  if (PyModule_AddObject(module, name, value) < 0) {
    Py_DECREF(value);
    return false;
  }
  return true;
}

}  // namespace

PyMODINIT_FUNC PyInit_quorvane(void) {
  if (!init_keys() || !init_shapes() || !init_gc_functions()) return nullptr;
  Ref module(PyModule_Create(&kModule));
  if (!module) return nullptr;
  if (!g_document_type) {
    g_document_type = PyType_FromSpec(&kDocumentSpec);
    if (!g_document_type) return nullptr;
  }
  if (!g_page_type) {
    g_page_type = PyType_FromSpec(&kPageSpec);
    if (!g_page_type) return nullptr;
  }
  if (!g_arrow_rows_type) {
    g_arrow_rows_type = PyType_FromSpec(&kArrowRowsSpec);
    if (!g_arrow_rows_type) return nullptr;
  }
  if (!add_object(module.get(), "ArrowRows", Ref::borrow(g_arrow_rows_type).release()))
    return nullptr;
  if (!add_object(module.get(), "Document", Ref::borrow(g_document_type).release()) ||
      !add_object(module.get(), "Page", Ref::borrow(g_page_type).release()) ||
      !add_object(module.get(), "__version__", PyUnicode_FromString(QV_VERSION)) ||
      !init_exceptions(module.get()))
    return nullptr;
  Ref timed(PyCFunction_NewEx(&kTimedMethod, nullptr, nullptr));
  if (!add_object(module.get(), "_extract_timed", timed.release())) return nullptr;
  return module.release();
}
