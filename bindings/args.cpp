// Definitions of the argument converters declared in args.hpp.
#include "args.hpp"

#include <cstring>

namespace quorvane_py {

namespace {

bool is_numpy_bool(PyObject* o) {
  PyObject* tp = reinterpret_cast<PyObject*>(Py_TYPE(o));
  Ref module(PyObject_GetAttrString(tp, "__module__"));
  Ref name(PyObject_GetAttrString(tp, "__name__"));
  if (!module || !name) {
    PyErr_Clear();
    return false;
  }
  if (!PyUnicode_Check(module.get()) || !PyUnicode_Check(name.get())) return false;
  return PyUnicode_CompareWithASCIIString(module.get(), "numpy") == 0 &&
         (PyUnicode_CompareWithASCIIString(name.get(), "bool_") == 0 ||
          PyUnicode_CompareWithASCIIString(name.get(), "bool") == 0);
}

}  // namespace

// A bool (an int such as 1 is refused); a numpy boolean scalar counts through its truth value.
bool arg_bool(PyObject* o, const char* name, bool* out) {
  if (!o) return true;  // absent: keep the default
  if (o == Py_True || o == Py_False) {
    *out = o == Py_True;
    return true;
  }
  if (is_numpy_bool(o)) {
    int t = PyObject_IsTrue(o);
    if (t < 0) {
      prefix_pending_error(name);
      return false;
    }
    *out = t != 0;
    return true;
  }
  raise_wrong_type(name, o, "bool");
  return false;
}

// An int from 0 to `max`: negative or larger values raise OverflowError.
bool arg_unsigned(PyObject* o, const char* name, unsigned long long max, unsigned long long* out) {
  if (!o) return true;
  Ref index(PyNumber_Index(o));
  if (!index) {
    prefix_pending_error(name);
    return false;
  }
  unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    prefix_pending_error(name);
    return false;
  }
  if (v > max) {
    PyErr_Format(PyExc_OverflowError, "argument '%s': int too large to convert (maximum %llu)",
                 name, max);
    return false;
  }
  *out = v;
  return true;
}

bool arg_i64(PyObject* o, const char* name, long long* out) {
  Ref index(PyNumber_Index(o));
  if (!index) {
    prefix_pending_error(name);
    return false;
  }
  long long v = PyLong_AsLongLong(index.get());
  if (v == -1 && PyErr_Occurred()) {
    prefix_pending_error(name);
    return false;
  }
  *out = v;
  return true;
}

// A str as UTF-8 bytes. Paths use "surrogateescape", so a file name that is not valid UTF-8 (as
// os.listdir returns it) reaches the file system unchanged; a NUL inside a path is refused, since
// the system call would silently cut the name there.
bool arg_str(PyObject* o, const char* name, std::string* out, bool is_path) {
  if (!o) return true;
  if (!PyUnicode_Check(o)) {
    raise_wrong_type(name, o, "str");
    return false;
  }
  Ref bytes(PyUnicode_AsEncodedString(o, "utf-8", is_path ? "surrogateescape" : "strict"));
  if (!bytes) {
    prefix_pending_error(name);
    return false;
  }
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(bytes.get(), &data, &size) < 0) {
    prefix_pending_error(name);
    return false;
  }
  if (is_path && std::memchr(data, 0, static_cast<std::size_t>(size)) != nullptr) {
    PyErr_Format(PyExc_ValueError, "argument '%s': embedded null character", name);
    return false;
  }
  out->assign(data, static_cast<std::size_t>(size));
  return true;
}

bool arg_path(PyObject* o, const char* name, std::string* out) {
  return arg_str(o, name, out, true);
}

// A list or tuple (any sequence) of str; a single str is refused.
bool arg_paths(PyObject* o, const char* name, std::vector<std::string>* out) {
  if (PyUnicode_Check(o)) {
    PyErr_Format(PyExc_TypeError, "argument '%s': a str is not a sequence of paths", name);
    return false;
  }
  if (!PySequence_Check(o)) {
    Ref tn = type_name(o);
    if (tn)
      PyErr_Format(PyExc_TypeError, "argument '%s': '%U' object is not a sequence", name, tn.get());
    return false;
  }
  Py_ssize_t n = PySequence_Size(o);
  if (n < 0) {
    prefix_pending_error(name);
    return false;
  }
  out->reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref item(PySequence_GetItem(o, i));
    if (!item) {
      prefix_pending_error(name);
      return false;
    }
    std::string path;
    if (!arg_path(item.get(), name, &path)) return false;
    out->push_back(std::move(path));
  }
  return true;
}

}  // namespace quorvane_py
