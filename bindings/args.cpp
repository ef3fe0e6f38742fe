// Definitions of the argument converters declared in args.hpp.
#include "args.hpp"

#include <cstring>
#include <memory>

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
  // Absent stays true and leaves *out untouched, so the caller's default must already be stored
  // there.
  if (!o) return true;  // absent: keep the default
  // Py_True and Py_False are singletons, so this identity test covers every Python bool; an int
  // such as 1 fails it and, unless it is a numpy bool, reaches the wrong-type error below.
  if (o == Py_True || o == Py_False) {
    *out = o == Py_True;
    return true;
  }
  if (is_numpy_bool(o)) {
    // PyObject_IsTrue gives -1 on error and 0 or 1 otherwise; on error the pending exception is
    // kept and only gets the argument prefix.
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
  // PyNumber_Index takes an int or any object with __index__ and refuses float and str with
  // TypeError, so 2.0 is refused rather than truncated.
  Ref index(PyNumber_Index(o));
  if (!index) {
    prefix_pending_error(name);
    return false;
  }
  // A negative int makes PyLong_AsUnsignedLongLong raise OverflowError. Its error result, all bits
  // set, is also a real value, so only a pending exception marks failure.
  unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    prefix_pending_error(name);
    return false;
  }
  // Example: with max = 1 << 16 = 65536, the value 65536 is stored and 65537 raises OverflowError
  // that names 65536 as the maximum.
  if (v > max) {
    PyErr_Format(PyExc_OverflowError, "argument '%s': int too large to convert (maximum %llu)",
                 name, max);
    return false;
  }
  *out = v;
  return true;
}

// Takes a present object: o goes straight to PyNumber_Index, with no absent-argument default.
bool arg_i64(PyObject* o, const char* name, long long* out) {
  Ref index(PyNumber_Index(o));
  if (!index) {
    prefix_pending_error(name);
    return false;
  }
  long long v = PyLong_AsLongLong(index.get());
  // -1 is a valid result here, so only a pending exception marks failure, for example
  // OverflowError for an int above 2**63 - 1.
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
  // With "strict", a lone surrogate raises UnicodeEncodeError. With "surrogateescape", the code
  // points U+DC80 to U+DCFF turn back into the single bytes 0x80 to 0xFF.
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
  // Only paths are scanned for NUL. A plain str keeps any NUL it holds, because assign below
  // copies by explicit size.
  if (is_path && std::memchr(data, 0, static_cast<std::size_t>(size)) != nullptr) {
    PyErr_Format(PyExc_ValueError, "argument '%s': embedded null character", name);
    return false;
  }
  out->assign(data, static_cast<std::size_t>(size));
  return true;
}

bool arg_password(PyObject* o, const char* name, std::string* out) {
  // Absent and None both leave *out as the caller set it.
  if (!o || o == Py_None) return true;
  // The type is checked before arg_str, so that the message offers "str or None" rather than just
  // "str".
  if (!PyUnicode_Check(o)) {
    raise_wrong_type(name, o, "str or None");
    return false;
  }
  return arg_str(o, name, out);
}

bool arg_path(PyObject* o, const char* name, std::string* out) {
  return arg_str(o, name, out, true);
}

// Absent or None leaves *top_left unchanged. The match is exact and case-sensitive, so "PDF" or
// "Top-Left" raise ValueError.
bool arg_coordinates(PyObject* o, const char* name, bool* top_left) {
  if (!o || o == Py_None) return true;
  std::string value;
  if (!arg_str(o, name, &value)) return false;
  if (value != "pdf" && value != "top-left") {
    PyErr_Format(PyExc_ValueError, "argument '%s': expected 'pdf' or 'top-left', not %R", name, o);
    return false;
  }
  *top_left = value == "top-left";
  return true;
}

namespace {
// Declared ahead because it is defined further down, beside share_bytes and as_bytes, and
// arg_fspath needs it here.
bool is_bytes_like(PyObject* o);
}  // namespace

bool arg_fspath(PyObject* o, const char* name, std::string* out) {
  if (!o) return true;
  if (PyUnicode_Check(o)) return arg_str(o, name, out, true);
  // Bytes-like objects are refused before PyOS_FSPath, which would return a bytes object as its
  // own path. Any PyOS_FSPath failure is replaced by one wrong-type error.
  Ref path(is_bytes_like(o) ? nullptr : PyOS_FSPath(o));
  if (!path) {
    PyErr_Clear();
    raise_wrong_type(name, o, "str or os.PathLike");
    return false;
  }
  // __fspath__ may return str or bytes. A str result goes through arg_str as a path, with
  // surrogateescape and its NUL check.
  if (PyUnicode_Check(path.get())) return arg_str(path.get(), name, out, true);
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(path.get(), &data, &size) < 0) {
    prefix_pending_error(name);
    return false;
  }
  // A bytes path needs the same NUL check as a str path, because the system call would end the
  // name at the first NUL.
  if (std::memchr(data, 0, static_cast<std::size_t>(size)) != nullptr) {
    PyErr_Format(PyExc_ValueError, "argument '%s': embedded null character", name);
    return false;
  }
  out->assign(data, static_cast<std::size_t>(size));
  return true;
}

namespace {

// Shares the bytes of a bytes object without copying them; the object is released, with the
// interpreter lock taken, when the last handle on the bytes is gone.
qc::MappedFile share_bytes(PyObject* bytes) {
  char* data = nullptr;
  Py_ssize_t size = 0;
  PyBytes_AsStringAndSize(bytes, &data, &size);  // cannot fail for a bytes object
  // The extra reference belongs to the shared_ptr. Its deleter takes the GIL because the last
  // MappedFile copy may be dropped on a thread that does not hold it.
  Py_INCREF(bytes);
  std::shared_ptr<const void> owner(bytes, [](const void* p) {
    PyGILState_STATE gil = PyGILState_Ensure();
    Py_DECREF(static_cast<PyObject*>(const_cast<void*>(p)));
    PyGILState_Release(gil);
  });
  // The view points into the bytes object's own buffer. Bytes are immutable, so the data stays
  // valid and unchanged while the reference is held.
  return qc::MappedFile::from_shared(std::move(owner),
                                     {data, static_cast<std::size_t>(size)});
}

bool is_bytes_like(PyObject* o) {
  // Only these three kinds count; other buffer-protocol objects, such as array.array, are not
  // treated as documents.
  return PyBytes_Check(o) || PyByteArray_Check(o) || PyMemoryView_Check(o);
}

// bytes as they are; bytearray and memoryview as a bytes copy. A new reference, or null.
PyObject* as_bytes(PyObject* o) {
  // A bytes object only gets a new reference. bytearray and memoryview are copied by
  // PyBytes_FromObject, so later changes to them never reach the document.
  if (PyBytes_Check(o)) return Ref::borrow(o).release();
  return PyBytes_FromObject(o);
}

}  // namespace

bool arg_source(PyObject* o, const char* name, SourceArg* out) {
  // The branches are tried in order: str, bytes-like, os.PathLike, then a readable object. The
  // first one that matches decides.
  if (PyUnicode_Check(o)) {
    out->path.emplace();
    return arg_path(o, name, &*out->path);
  }
  if (is_bytes_like(o)) {
    Ref bytes(as_bytes(o));
    if (!bytes) {
      prefix_pending_error(name);
      return false;
    }
    // The local Ref is dropped when this scope ends, but share_bytes took its own reference, so
    // the data outlives it.
    out->bytes = share_bytes(bytes.get());
    return true;
  }
  if (PyObject_HasAttrString(o, "__fspath__")) {
    Ref fspath(PyOS_FSPath(o));
    if (!fspath) {
      prefix_pending_error(name);
      return false;
    }
    out->path.emplace();
    if (PyUnicode_Check(fspath.get())) return arg_path(fspath.get(), name, &*out->path);
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(fspath.get(), &data, &size) < 0) {  // refuses an embedded NUL
      prefix_pending_error(name);
      return false;
    }
    // Bytes returned by __fspath__ are taken as raw file-system bytes, with no decoding.
    out->path->assign(data, static_cast<std::size_t>(size));
    return true;
  }
  if (PyObject_HasAttrString(o, "read")) {
    // read() is called once with no size, from the stream's current position, so the whole content
    // is held in memory.
    Ref content(PyObject_CallMethod(o, "read", nullptr));
    if (!content) {
      prefix_pending_error(name);
      return false;
    }
    // A text-mode file returns str. Refusing it here stops the recursive call below from treating
    // the text as a file name.
    if (!is_bytes_like(content.get())) {
      Ref tn = type_name(content.get());
      if (tn)
        PyErr_Format(PyExc_TypeError,
                     "argument '%s': read() returned '%U', not bytes (open the file in binary "
                     "mode)",
                     name, tn.get());
      return false;
    }
    // content was just checked to be bytes-like, so the recursion reaches only that branch and
    // ends after one level.
    return arg_source(content.get(), name, out);
  }
  Ref tn = type_name(o);
  if (tn)
    PyErr_Format(PyExc_TypeError,
                 "argument '%s': expected str, os.PathLike, bytes, bytearray, memoryview or a "
                 "binary file object, not '%U'",
                 name, tn.get());
  return false;
}

bool arg_sources(PyObject* o, const char* name, std::vector<SourceArg>* out) {
  // A str or bytes object is itself a sequence and would otherwise be split into one-character or
  // one-integer items.
  if (PyUnicode_Check(o) || is_bytes_like(o)) {
    PyErr_Format(PyExc_TypeError, "argument '%s': expected a sequence of documents, not one", name);
    return false;
  }
  if (!PySequence_Check(o)) {
    Ref tn = type_name(o);
    if (tn)
      PyErr_Format(PyExc_TypeError, "argument '%s': '%U' object is not a sequence", name, tn.get());
    return false;
  }
  Py_ssize_t n = PySequence_Size(o);
  // PySequence_Size gives -1 when the object's __len__ raises.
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
    SourceArg source;
    // On failure, the items converted before this one stay in *out.
    if (!arg_source(item.get(), name, &source)) return false;
    out->push_back(std::move(source));
  }
  return true;
}

}  // namespace quorvane_py
