// CPython plumbing shared by every part of the extension module: owned references, the interned
// keys and dictionary templates, small object builders, error raising, the collector pause and
// running core work without the interpreter lock.
//
// Only the limited C API is used, so one abi3 build serves every CPython from 3.8 on. The builders
// are inline: result conversion calls them once per span, line and block.
#pragma once

#ifndef Py_LIMITED_API
#define Py_LIMITED_API 0x03080000
#endif
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quorvane/log.hpp"
#include "quorvane/parser/object.hpp"
#include "quorvane/types.hpp"

namespace qc = quorvane_core;

namespace quorvane_py {

// ---------------------------------------------------------------------------------------------
// Owned references

// Holds one strong reference and drops it when it goes out of scope.
class Ref {
 public:
  Ref() = default;
  explicit Ref(PyObject* owned) : p_(owned) {}  // takes over a new reference (may be null)
  static Ref borrow(PyObject* p) {
    Py_XINCREF(p);
    return Ref(p);
  }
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
  ~Ref() { Py_XDECREF(p_); }

  PyObject* get() const { return p_; }
  PyObject* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  PyObject* p_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Interned dictionary keys and fixed strings, created once at import: the keys, then the kind names
// of links and outline items in code order, as (identifier, text) pairs.

// clang-format off
#define QV_STRINGS(X) \
  X(kType, "type") X(kPage, "page") X(kBbox, "bbox") X(kLines, "lines") X(kSpans, "spans") \
  X(kText, "text") X(kFont, "font") X(kSize, "size") X(kColor, "color") X(kFlags, "flags") \
  X(kWidth, "width") X(kHeight, "height") X(kBpc, "bpc") X(kColorspace, "colorspace") \
  X(kXref, "xref") X(kExt, "ext") X(kImage, "image") X(kIsScanned, "is_scanned") \
  X(kDiagnostics, "diagnostics") X(kRotatedCharCount, "rotated_char_count") \
  X(kType3CharCount, "type3_char_count") X(kUndecodedByteCount, "undecoded_byte_count") \
  X(kOutOfPageCharCount, "out_of_page_char_count") X(kInlineImageCount, "inline_image_count") \
  X(kOverprintedCharCount, "overprinted_char_count") \
  X(kKind, "kind") X(kFrom, "from") X(kUri, "uri") X(kTo, "to") X(kToPoint, "to_point") \
  X(kName, "name") X(kFile, "file") X(kRemotePage, "remote_page") X(kNumber, "number") \
  X(kBlocks, "blocks") X(kLevel, "level") X(kTitle, "title") X(kPage0, "page0") \
  X(kAuthor, "author") X(kSubject, "subject") X(kKeywords, "keywords") X(kCreator, "creator") \
  X(kProducer, "producer") X(kCreationDate, "creationDate") X(kModDate, "modDate") \
  X(kFormat, "format") X(kEncryption, "encryption") \
  X(kKindUri, "uri") X(kKindGoTo, "goto") X(kKindNamed, "named") X(kKindLaunch, "launch") \
  X(kKindGoToR, "gotor") X(kKindNone, "") X(kEmpty, "") X(kWarnings, "warnings") \
  X(kError, "error") X(kInline, "inline") \
  X(kHiddenCharCount, "hidden_char_count")

enum Key : int {
#define QV_ENUM(id, text) id,
  QV_STRINGS(QV_ENUM)
#undef QV_ENUM
  kKeyCount
};
// clang-format on

// The interned strings, indexed by Key; filled by init_keys.
extern PyObject* g_keys[kKeyCount];

bool init_keys();

// Dictionary shapes built once per record. A new dictionary is a copy of its shape's template
// (every key in its final order, every value None): the copy gets a table of the final size in one
// allocation and each value then replaces the None in place. Inserting the keys one by one into an
// empty dictionary instead grows its table on the way (six keys or more rehash at least once).
enum Shape : int {
  kShapeSpan,
  kShapeImage,
  kShapeImageTyped,
  kShapeLink,
  kShapeLine,
  kShapeBlockWithPage,
  kShapeBlockWithNumber,
  kShapeCount
};

// The templates, indexed by Shape; filled by init_shapes (after init_keys).
extern PyObject* g_shapes[kShapeCount];

bool init_shapes();

// A new dictionary of the given shape, every value None until it is replaced.
inline PyObject* shape_dict(Shape s) { return PyDict_Copy(g_shapes[s]); }

// A new reference to an interned key or fixed string.
inline PyObject* key_ref(Key k) {
  Py_INCREF(g_keys[k]);
  return g_keys[k];
}

// ---------------------------------------------------------------------------------------------
// Small builders. Each returns a new reference, or null with a Python error set.

inline PyObject* none_ref() {
  Py_INCREF(Py_None);
  return Py_None;
}

inline PyObject* bool_ref(bool b) { return PyBool_FromLong(b ? 1 : 0); }

// Core texts are UTF-8; an invalid sequence becomes U+FFFD rather than failing the whole call.
inline PyObject* text(std::string_view s) {
  return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
}

// File paths travel as bytes; undecodable bytes round-trip through lone surrogates.
inline PyObject* path_text(const std::string& s) {
  return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogateescape");
}

inline PyObject* text_or_none(const std::string& s) { return s.empty() ? none_ref() : text(s); }

inline PyObject* opt_text(const std::optional<std::string>& s) { return s ? text(*s) : none_ref(); }

inline PyObject* opt_u32(const std::optional<std::uint32_t>& v) {
  return v ? PyLong_FromUnsignedLong(*v) : none_ref();
}

// Stores `value` (a new reference, or null after a failure) in slot i of a list of final size.
inline bool list_put(PyObject* list, Py_ssize_t i, PyObject* value) {
  if (!value) return false;
  return PyList_SetItem(list, i, value) == 0;  // steals the reference
}

inline bool tuple_put(PyObject* tuple, Py_ssize_t i, PyObject* value) {
  if (!value) return false;
  return PyTuple_SetItem(tuple, i, value) == 0;
}

// Stores `value` (a new reference, or null after a failure) under an interned key.
inline bool dict_put(PyObject* dict, Key key, PyObject* value) {
  if (!value) return false;
  int rc = PyDict_SetItem(dict, g_keys[key], value);
  Py_DECREF(value);
  return rc == 0;
}

PyObject* float_list(const double* v, Py_ssize_t n);

inline PyObject* rect_list(const qc::Rect& r) { return float_list(r.data(), 4); }

inline PyObject* point_or_none(const std::optional<std::pair<double, double>>& p) {
  if (!p) return none_ref();
  const double v[2] = {p->first, p->second};
  return float_list(v, 2);
}

// The kind name of a link or outline item code ("uri", "goto", "named", "launch", "gotor", "").
PyObject* kind_name(unsigned code);

// ---------------------------------------------------------------------------------------------
// Pauses the cyclic garbage collector while a result is converted. The conversion creates many
// containers and no cycles; collections triggered by that allocation would traverse the growing
// result again and again, which doubles the conversion time of a large document. Nested pauses
// leave the collector to the outermost one.
class GcPause {
 public:
  GcPause();
  ~GcPause();
  GcPause(const GcPause&) = delete;
  GcPause& operator=(const GcPause&) = delete;

 private:
  Ref paused_;
};

// Looks up gc.enable, gc.disable and gc.isenabled once, at import.
bool init_gc_functions();

// ---------------------------------------------------------------------------------------------
// Errors

// The module's exception classes, created by init_exceptions: PdfError (a ValueError) and its
// subclasses PasswordError, UnsupportedError and LimitError; FileNotFound, PermissionDenied and
// ReadError are both the matching OSError and a PdfError, and so is IsADirectory.
extern PyObject* g_pdf_error;
extern PyObject* g_password_error;
extern PyObject* g_unsupported_error;
extern PyObject* g_limit_error;
extern PyObject* g_file_not_found;
extern PyObject* g_permission_denied;
extern PyObject* g_read_error;
extern PyObject* g_is_a_directory;
// Creates the exception classes and adds them to `module`; false with an exception set on failure.
bool init_exceptions(PyObject* module);

// Raises the exception of a core error's kind with its display text. An io error is raised as an
// OSError with errno, strerror and `filename` (when given) set.
void raise_parse_error(const qc::ParseError& e, PyObject* filename = nullptr);
// Raises `type` with a UTF-8 message.
void raise_text(PyObject* type, std::string_view msg);
// The name of an object's type, for error messages.

Ref type_name(PyObject* o);
// Raises the pending exception again, same type, with "argument 'NAME': " before its message.

void prefix_pending_error(const char* name);
// Raises TypeError "argument 'NAME': 'T' object is not an instance of 'EXPECTED'".
void raise_wrong_type(const char* name, PyObject* o, const char* expected);

// Core log lines wait in a queue while the core works without the interpreter lock; they go to
// the Python logger "quorvane" (through quorvane._log) once the lock is back.
void queue_log_line(qc::log::Level level, std::string_view line);
// Hands the queued lines to Python logging; needs the interpreter lock. Never raises.
void flush_log_lines();
inline std::atomic<bool> g_log_lines_pending{false};

// Runs core work with the interpreter lock released. A C++ exception escaping the core (only
// memory exhaustion is expected) becomes the matching Python exception once the lock is back.
template <class F>
bool run_without_gil(F&& work) {
  enum class Failure { None, NoMemory, Other } failure = Failure::None;
  PyThreadState* state = PyEval_SaveThread();
  try {
    work();
  } catch (const std::bad_alloc&) {
    failure = Failure::NoMemory;
  } catch (...) {
    failure = Failure::Other;
  }
  PyEval_RestoreThread(state);
  if (g_log_lines_pending.load(std::memory_order_relaxed)) flush_log_lines();
  if (failure == Failure::NoMemory) {
    PyErr_NoMemory();
    return false;
  }
  if (failure == Failure::Other) {
    PyErr_SetString(PyExc_RuntimeError, "internal error in the extraction core");
    return false;
  }
  return true;
}

// A C function of any of the method signatures as the PyCFunction a method table holds.
#define QV_FN(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(f))

}  // namespace quorvane_py
