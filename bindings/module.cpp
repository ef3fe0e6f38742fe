// The Python extension module `quorvane`: the module functions, the Document and Page classes, and
// the conversion of core results into Python lists and dictionaries.
//
// Only the limited C API is used, so one abi3 build serves every CPython from 3.8 on. Arguments are
// converted with the interpreter lock held; the core work then runs with the lock released (the
// core never touches a Python object), and the results are converted after it is taken back, in
// one pass, with the fixed dictionary keys interned once at import.

#ifndef Py_LIMITED_API
#define Py_LIMITED_API 0x03080000
#endif
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/parser/strings.hpp"
#include "quorvane/document.hpp"
#include "quorvane/extract.hpp"
#include "quorvane/image.hpp"
#include "quorvane/layout.hpp"
#include "quorvane/links.hpp"
#include "quorvane/log.hpp"
#include "quorvane/outline.hpp"
#include "quorvane/render.hpp"

#ifndef QV_VERSION
#define QV_VERSION "0.8.1"
#endif

namespace qc = quorvane_core;

namespace {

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
  X(kOutOfPageBlockCount, "out_of_page_block_count") X(kInlineImageCount, "inline_image_count") \
  X(kKind, "kind") X(kFrom, "from") X(kUri, "uri") X(kTo, "to") X(kToPoint, "to_point") \
  X(kName, "name") X(kFile, "file") X(kRemotePage, "remote_page") X(kNumber, "number") \
  X(kBlocks, "blocks") X(kLevel, "level") X(kTitle, "title") X(kPage0, "page0") \
  X(kAuthor, "author") X(kSubject, "subject") X(kKeywords, "keywords") X(kCreator, "creator") \
  X(kProducer, "producer") X(kCreationDate, "creationDate") X(kModDate, "modDate") \
  X(kFormat, "format") X(kEncryption, "encryption") \
  X(kKindUri, "uri") X(kKindGoTo, "goto") X(kKindNamed, "named") X(kKindLaunch, "launch") \
  X(kKindGoToR, "gotor") X(kKindNone, "") X(kEmpty, "")

enum Key : int {
#define QV_ENUM(id, text) id,
  QV_STRINGS(QV_ENUM)
#undef QV_ENUM
  kKeyCount
};
// clang-format on

constexpr const char* kKeyNames[kKeyCount] = {
#define QV_TEXT(id, text) text,
    QV_STRINGS(QV_TEXT)
#undef QV_TEXT
};

PyObject* g_keys[kKeyCount] = {};
PyObject* g_document_type = nullptr;
PyObject* g_page_type = nullptr;

bool init_keys() {
  for (int i = 0; i < kKeyCount; ++i) {
    if (g_keys[i]) continue;
    g_keys[i] = PyUnicode_InternFromString(kKeyNames[i]);
    if (!g_keys[i]) return false;
  }
  return true;
}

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

constexpr Key kSpanKeys[] = {kBbox, kText, kFont, kSize, kColor, kFlags};
constexpr Key kImageKeys[] = {kBbox, kWidth, kHeight, kBpc, kColorspace, kXref, kExt, kImage};
constexpr Key kImageTypedKeys[] = {kBbox,       kWidth, kHeight, kBpc,  kColorspace,
                                   kXref,       kExt,   kImage,  kType};
constexpr Key kLinkKeys[] = {kKind, kFrom, kBbox, kPage, kUri,
                             kTo,   kToPoint, kName, kFile, kRemotePage};

constexpr Key kLineKeys[] = {kBbox, kSpans};
constexpr Key kBlockWithPageKeys[] = {kType, kPage, kBbox, kLines};
constexpr Key kBlockWithNumberKeys[] = {kType, kBbox, kNumber, kLines};

PyObject* g_shapes[kShapeCount] = {};

template <std::size_t N>
PyObject* make_shape(const Key (&keys)[N]) {
  Ref d(PyDict_New());
  if (!d) return nullptr;
  for (Key k : keys)
    if (PyDict_SetItem(d.get(), g_keys[k], Py_None) != 0) return nullptr;
  return d.release();
}

bool init_shapes() {
  if (g_shapes[0]) return true;
  g_shapes[kShapeSpan] = make_shape(kSpanKeys);
  g_shapes[kShapeImage] = make_shape(kImageKeys);
  g_shapes[kShapeImageTyped] = make_shape(kImageTypedKeys);
  g_shapes[kShapeLink] = make_shape(kLinkKeys);
  g_shapes[kShapeLine] = make_shape(kLineKeys);
  g_shapes[kShapeBlockWithPage] = make_shape(kBlockWithPageKeys);
  g_shapes[kShapeBlockWithNumber] = make_shape(kBlockWithNumberKeys);
  for (PyObject* s : g_shapes)
    if (!s) return false;
  return true;
}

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

PyObject* float_list(const double* v, Py_ssize_t n) {
  Ref list(PyList_New(n));
  if (!list) return nullptr;
  for (Py_ssize_t i = 0; i < n; ++i)
    if (!list_put(list.get(), i, PyFloat_FromDouble(v[i]))) return nullptr;
  return list.release();
}

inline PyObject* rect_list(const qc::Rect& r) { return float_list(r.data(), 4); }

inline PyObject* point_or_none(const std::optional<std::pair<double, double>>& p) {
  if (!p) return none_ref();
  const double v[2] = {p->first, p->second};
  return float_list(v, 2);
}

PyObject* kind_name(unsigned code) {
  return key_ref(code <= 4 ? static_cast<Key>(kKindUri + code) : kKindNone);
}

// ---------------------------------------------------------------------------------------------
// Result conversion

// Converts text records. Font names and sizes repeat from span to span (a page's spans share one
// font), so the last object of each is reused instead of being built again.
class TextConverter {
 public:
  PyObject* span(const qc::TextSpan& s) {
    Ref d(shape_dict(kShapeSpan));
    if (!d) return nullptr;
    if (!dict_put(d.get(), kBbox, span_box(s.bbox)) || !dict_put(d.get(), kText, text(s.text)) ||
        !dict_put(d.get(), kFont, font(s.font)) || !dict_put(d.get(), kSize, size(s.size)) ||
        !dict_put(d.get(), kColor, PyLong_FromUnsignedLong(s.color)) ||
        !dict_put(d.get(), kFlags, PyLong_FromUnsignedLong(s.flags)))
      return nullptr;
    return d.release();
  }

  PyObject* line(const qc::TextLine& l) {
    Ref d(shape_dict(kShapeLine));
    if (!d) return nullptr;
    Ref box(rect_list(l.bbox));
    if (!box) return nullptr;
    // Borrowed: the line's dictionary keeps the list, and with it these floats, alive.
    for (Py_ssize_t k = 0; k < 4; ++k) line_floats_[k] = PyList_GetItem(box.get(), k);
    line_box_ = l.bbox;
    if (!dict_put(d.get(), kBbox, box.release())) return nullptr;
    Ref spans(PyList_New(static_cast<Py_ssize_t>(l.spans.size())));
    if (!spans) return nullptr;
    for (std::size_t i = 0; i < l.spans.size(); ++i)
      if (!list_put(spans.get(), static_cast<Py_ssize_t>(i), span(l.spans[i]))) return nullptr;
    if (!dict_put(d.get(), kSpans, spans.release())) return nullptr;
    return d.release();
  }

  PyObject* lines(const qc::TextBlock& b) {
    Ref list(PyList_New(static_cast<Py_ssize_t>(b.lines.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < b.lines.size(); ++i)
      if (!list_put(list.get(), static_cast<Py_ssize_t>(i), line(b.lines[i]))) return nullptr;
    return list.release();
  }

  // The block dictionary of the module functions: "type", "page", "bbox", "lines".
  PyObject* block_with_page(const qc::TextBlock& b, PyObject* page) {
    Ref d(shape_dict(kShapeBlockWithPage));
    if (!d) return nullptr;
    if (!dict_put(d.get(), kType, PyLong_FromLong(0)) ||
        !dict_put(d.get(), kPage, Ref::borrow(page).release()) ||
        !dict_put(d.get(), kBbox, rect_list(b.bbox)) || !dict_put(d.get(), kLines, lines(b)))
      return nullptr;
    return d.release();
  }

  // The block dictionary of Page.get_text("dict"): "type", "bbox", "number", "lines".
  PyObject* block_with_number(const qc::TextBlock& b, PyObject* number) {
    Ref d(shape_dict(kShapeBlockWithNumber));
    if (!d) return nullptr;
    if (!dict_put(d.get(), kType, PyLong_FromLong(0)) ||
        !dict_put(d.get(), kBbox, rect_list(b.bbox)) ||
        !dict_put(d.get(), kNumber, Ref::borrow(number).release()) ||
        !dict_put(d.get(), kLines, lines(b)))
      return nullptr;
    return d.release();
  }

 private:
  // A span's box as a new list. Most lines hold one span, whose box is the line's: a coordinate
  // equal to the line's (same bits, so 0.0 and -0.0 stay apart) shares the line's float object.
  PyObject* span_box(const qc::Rect& r) {
    Ref list(PyList_New(4));
    if (!list) return nullptr;
    for (std::size_t k = 0; k < 4; ++k) {
      PyObject* f;
      if (std::memcmp(&r[k], &line_box_[k], sizeof(double)) == 0) {
        f = line_floats_[k];
        Py_INCREF(f);
      } else {
        f = PyFloat_FromDouble(r[k]);
      }
      if (!list_put(list.get(), static_cast<Py_ssize_t>(k), f)) return nullptr;
    }
    return list.release();
  }

  PyObject* font(const std::string& name) {
    if (!font_obj_ || name != font_name_) {
      Ref f(text(name));
      if (!f) return nullptr;
      font_obj_ = std::move(f);
      font_name_ = name;
    }
    return Ref::borrow(font_obj_.get()).release();
  }

  PyObject* size(double v) {
    if (!size_obj_ || v != size_value_) {
      Ref f(PyFloat_FromDouble(v));
      if (!f) return nullptr;
      size_obj_ = std::move(f);
      size_value_ = v;
    }
    return Ref::borrow(size_obj_.get()).release();
  }

  qc::Rect line_box_{};
  PyObject* line_floats_[4] = {};
  std::string font_name_;
  Ref font_obj_;
  double size_value_ = 0;
  Ref size_obj_;
};

// The image dictionary; `with_type` adds "type" = 1 after "image" (the "dict" mode of get_text).
PyObject* image_to_dict(const qc::ExtractedImage& im, bool with_type) {
  Ref d(shape_dict(with_type ? kShapeImageTyped : kShapeImage));
  if (!d) return nullptr;
  if (!dict_put(d.get(), kBbox, rect_list(im.bbox)) ||
      !dict_put(d.get(), kWidth, PyLong_FromUnsignedLong(im.width)) ||
      !dict_put(d.get(), kHeight, PyLong_FromUnsignedLong(im.height)) ||
      !dict_put(d.get(), kBpc, PyLong_FromUnsignedLong(im.bpc)) ||
      !dict_put(d.get(), kColorspace, text(im.colorspace)) ||
      !dict_put(d.get(), kXref, PyLong_FromUnsignedLong(im.xref)) ||
      !dict_put(d.get(), kExt, text(im.ext)) ||
      !dict_put(d.get(), kImage,
                im.image.empty() ? none_ref()
                                 : PyBytes_FromStringAndSize(
                                       im.image.data(), static_cast<Py_ssize_t>(im.image.size()))))
    return nullptr;
  if (with_type && !dict_put(d.get(), kType, PyLong_FromLong(1))) return nullptr;
  return d.release();
}

PyObject* link_to_dict(const qc::PageLink& l) {
  Ref d(shape_dict(kShapeLink));
  if (!d) return nullptr;
  if (!dict_put(d.get(), kKind, kind_name(l.kind)) ||
      !dict_put(d.get(), kFrom, rect_list(l.rect)) ||
      !dict_put(d.get(), kBbox, rect_list(l.rect)) ||
      !dict_put(d.get(), kPage, PyLong_FromUnsignedLong(l.page)) ||
      !dict_put(d.get(), kUri, text_or_none(l.uri)) || !dict_put(d.get(), kTo, opt_u32(l.to)) ||
      !dict_put(d.get(), kToPoint, point_or_none(l.to_point)) ||
      !dict_put(d.get(), kName, text_or_none(l.name)) ||
      !dict_put(d.get(), kFile, text_or_none(l.file)) ||
      !dict_put(d.get(), kRemotePage, opt_u32(l.remote_page)))
    return nullptr;
  return d.release();
}

PyObject* links_list(const std::vector<qc::PageLink>& links) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(links.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < links.size(); ++i)
    if (!list_put(list.get(), static_cast<Py_ssize_t>(i), link_to_dict(links[i]))) return nullptr;
  return list.release();
}

PyObject* diagnostics_dict(const qc::PageResult& p) {
  Ref d(PyDict_New());
  if (!d) return nullptr;
  if (!dict_put(d.get(), kRotatedCharCount, PyLong_FromUnsignedLongLong(p.rotated_char_count)) ||
      !dict_put(d.get(), kType3CharCount, PyLong_FromUnsignedLongLong(p.type3_char_count)) ||
      !dict_put(d.get(), kUndecodedByteCount,
                PyLong_FromUnsignedLongLong(p.undecoded_byte_count)) ||
      !dict_put(d.get(), kOutOfPageBlockCount,
                PyLong_FromUnsignedLongLong(p.out_of_page_block_count)) ||
      !dict_put(d.get(), kInlineImageCount, PyLong_FromUnsignedLongLong(p.inline_image_count)))
    return nullptr;
  return d.release();
}

PyObject* page_info_dict(const qc::PageResult& p, PyObject* index) {
  Ref d(PyDict_New());
  if (!d) return nullptr;
  if (!dict_put(d.get(), kPage, Ref::borrow(index).release()) ||
      !dict_put(d.get(), kIsScanned, bool_ref(p.is_scanned)) ||
      !dict_put(d.get(), kDiagnostics, diagnostics_dict(p)))
    return nullptr;
  return d.release();
}

// Pauses the cyclic garbage collector while a result is converted. The conversion creates many
// containers and no cycles; collections triggered by that allocation would traverse the growing
// result again and again, which doubles the conversion time of a large document. Nested pauses
// leave the collector to the outermost one.
PyObject* g_gc_enable = nullptr;
PyObject* g_gc_disable = nullptr;
PyObject* g_gc_isenabled = nullptr;

class GcPause {
 public:
  GcPause() {
    Ref enabled(PyObject_CallObject(g_gc_isenabled, nullptr));
    if (enabled && enabled.get() == Py_True)
      paused_ = Ref(PyObject_CallObject(g_gc_disable, nullptr));
    if (!paused_) PyErr_Clear();
  }
  ~GcPause() {
    if (!paused_) return;
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);  // a failed conversion keeps its error
    Ref done(PyObject_CallObject(g_gc_enable, nullptr));
    if (!done) PyErr_Clear();
    PyErr_Restore(type, value, tb);
  }
  GcPause(const GcPause&) = delete;
  GcPause& operator=(const GcPause&) = delete;

 private:
  Ref paused_;
};

bool init_gc_functions() {
  Ref gc(PyImport_ImportModule("gc"));
  if (!gc) return false;
  g_gc_enable = PyObject_GetAttrString(gc.get(), "enable");
  g_gc_disable = PyObject_GetAttrString(gc.get(), "disable");
  g_gc_isenabled = PyObject_GetAttrString(gc.get(), "isenabled");
  return g_gc_enable && g_gc_disable && g_gc_isenabled;
}

// [blocks, images] or [blocks, images, pages]: the blocks and images of every page in one flat
// list each, page after page.
PyObject* render_extract_result(const qc::ExtractResult& r, bool with_page_info) {
  std::size_t n_blocks = 0, n_images = 0;
  for (const auto& p : r.pages) {
    n_blocks += p.blocks.size();
    n_images += p.images.size();
  }
  Ref blocks(PyList_New(static_cast<Py_ssize_t>(n_blocks)));
  Ref images(PyList_New(static_cast<Py_ssize_t>(n_images)));
  Ref pages(PyList_New(with_page_info ? static_cast<Py_ssize_t>(r.pages.size()) : 0));
  if (!blocks || !images || !pages) return nullptr;
  GcPause pause;
  TextConverter conv;
  Py_ssize_t bi = 0, ii = 0;
  for (std::size_t p = 0; p < r.pages.size(); ++p) {
    const qc::PageResult& page = r.pages[p];
    Ref index(PyLong_FromSize_t(p));
    if (!index) return nullptr;
    for (const auto& b : page.blocks)
      if (!list_put(blocks.get(), bi++, conv.block_with_page(b, index.get()))) return nullptr;
    for (const auto& im : page.images)
      if (!list_put(images.get(), ii++, image_to_dict(im, false))) return nullptr;
    if (with_page_info &&
        !list_put(pages.get(), static_cast<Py_ssize_t>(p), page_info_dict(page, index.get())))
      return nullptr;
  }
  Ref out(PyList_New(with_page_info ? 3 : 2));
  if (!out) return nullptr;
  list_put(out.get(), 0, blocks.release());
  list_put(out.get(), 1, images.release());
  if (with_page_info) list_put(out.get(), 2, pages.release());
  return out.release();
}

// ---------------------------------------------------------------------------------------------
// Errors

void raise_parse_error(const qc::ParseError& e) {
  std::string msg = e.display();
  Ref s(text(msg));
  if (s) PyErr_SetObject(PyExc_ValueError, s.get());
}

void raise_text(PyObject* type, std::string_view msg) {
  Ref s(text(msg));
  if (s) PyErr_SetObject(type, s.get());
}

// The name of an object's type, for error messages.
Ref type_name(PyObject* o) {
  Ref name(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(o)), "__name__"));
  if (!name || !PyUnicode_Check(name.get())) {
    PyErr_Clear();
    name = Ref(PyUnicode_FromString("object"));
  }
  return name;
}

// Raises the pending exception again, same type, with "argument 'NAME': " before its message.
void prefix_pending_error(const char* name) {
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  Ref t(type), v(value), b(tb);
  if (!t) return;
  Ref msg(v ? PyObject_Str(v.get()) : nullptr);
  if (!msg) {
    PyErr_Clear();
    msg = Ref(PyUnicode_FromString(""));
    if (!msg) return;
  }
  PyErr_Format(t.get(), "argument '%s': %U", name, msg.get());
}

void raise_wrong_type(const char* name, PyObject* o, const char* expected) {
  Ref tn = type_name(o);
  if (!tn) return;
  PyErr_Format(PyExc_TypeError, "argument '%s': '%U' object is not an instance of '%s'", name,
               tn.get(), expected);
}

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

// ---------------------------------------------------------------------------------------------
// Argument conversion: every refused value raises an error naming its parameter.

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
bool arg_str(PyObject* o, const char* name, std::string* out, bool is_path = false) {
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

// PyArg_ParseTupleAndKeywords takes one output pointer per parameter; this spreads an array.
template <std::size_t... I>
bool parse_spread(PyObject* args, PyObject* kwargs, const char* format, const char** names,
                  PyObject** s, std::index_sequence<I...>) {
  return PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(names), &s[I]...) !=
         0;
}

// Splits positional and keyword arguments into one slot per parameter (null when absent). Missing,
// surplus and duplicated arguments raise the interpreter's own TypeError.
template <std::size_t N>
bool parse_args(PyObject* args, PyObject* kwargs, const char* format, const char* (&names)[N],
                PyObject* (&slots)[N - 1]) {
  for (auto& s : slots) s = nullptr;
  return parse_spread(args, kwargs, format, names, slots, std::make_index_sequence<N - 1>{});
}

// ---------------------------------------------------------------------------------------------
// Module functions

PyObject* fn_extract(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"path",       "page_parallel",  "include_images",  "gpu",
                                "batch_size", "with_page_info", "include_rotated", nullptr};
  PyObject* a[7];
  if (!parse_args(args, kwargs, "O|OOOOOO:extract", names, a)) return nullptr;
  std::string path;
  qc::ExtractOptions options;
  options.page_parallel = true;
  options.file_parallel = false;
  options.include_images = true;
  options.gpu = false;
  options.include_rotated = false;
  unsigned long long batch_size = 50;
  bool with_page_info = false;
  if (!arg_path(a[0], "path", &path) || !arg_bool(a[1], "page_parallel", &options.page_parallel) ||
      !arg_bool(a[2], "include_images", &options.include_images) ||
      !arg_bool(a[3], "gpu", &options.gpu) ||
      !arg_unsigned(a[4], "batch_size", SIZE_MAX, &batch_size) ||
      !arg_bool(a[5], "with_page_info", &with_page_info) ||
      !arg_bool(a[6], "include_rotated", &options.include_rotated))
    return nullptr;
  options.batch_size = static_cast<std::size_t>(batch_size);

  std::optional<qc::Result<qc::ExtractResult>> result;
  if (!run_without_gil([&] { result.emplace(qc::extract(path, options)); })) return nullptr;
  if (!*result) {
    raise_parse_error(result->error());
    return nullptr;
  }
  return render_extract_result(**result, with_page_info);
}

PyObject* fn_extract_many(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"paths", "file_parallel", "page_parallel",  "include_images",
                                "gpu",   "batch_size",    "with_page_info", "include_rotated",
                                nullptr};
  PyObject* a[8];
  if (!parse_args(args, kwargs, "O|OOOOOOO:extract_many", names, a)) return nullptr;
  std::vector<std::string> paths;
  qc::ExtractOptions options;
  options.file_parallel = true;
  options.page_parallel = false;
  options.include_images = false;
  options.gpu = false;
  options.include_rotated = false;
  unsigned long long batch_size = 50;
  bool with_page_info = false;
  if (!arg_paths(a[0], "paths", &paths) ||
      !arg_bool(a[1], "file_parallel", &options.file_parallel) ||
      !arg_bool(a[2], "page_parallel", &options.page_parallel) ||
      !arg_bool(a[3], "include_images", &options.include_images) ||
      !arg_bool(a[4], "gpu", &options.gpu) ||
      !arg_unsigned(a[5], "batch_size", SIZE_MAX, &batch_size) ||
      !arg_bool(a[6], "with_page_info", &with_page_info) ||
      !arg_bool(a[7], "include_rotated", &options.include_rotated))
    return nullptr;
  options.batch_size = static_cast<std::size_t>(batch_size);

  std::vector<std::pair<std::string, qc::Result<qc::ExtractResult>>> results;
  if (!paths.empty() && !run_without_gil([&] { results = qc::extract_many(paths, options); }))
    return nullptr;
  Ref out(PyList_New(static_cast<Py_ssize_t>(results.size())));
  if (!out) return nullptr;
  GcPause pause;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const auto& [path, result] = results[i];
    Ref pair(PyList_New(2));
    if (!pair) return nullptr;
    if (!list_put(pair.get(), 0, path_text(path)) ||
        !list_put(pair.get(), 1,
                  result ? render_extract_result(*result, with_page_info) : PyList_New(0)) ||
        !list_put(out.get(), static_cast<Py_ssize_t>(i), pair.release()))
      return nullptr;
  }
  return out.release();
}

PyObject* fn_extract_links(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"path", nullptr};
  PyObject* a[1];
  if (!parse_args(args, kwargs, "O:extract_links", names, a)) return nullptr;
  std::string path;
  if (!arg_path(a[0], "path", &path)) return nullptr;

  std::optional<qc::Result<std::vector<qc::PageLink>>> links;
  if (!run_without_gil([&] {
        auto doc = qc::Document::open(path);
        if (!doc)
          links.emplace(std::unexpected(std::move(doc.error())));
        else
          links.emplace(qc::extract_links(**doc));
      }))
    return nullptr;
  if (!*links) {
    raise_parse_error(links->error());
    return nullptr;
  }
  return links_list(**links);
}

PyObject* fn_set_log_level(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"level", nullptr};
  PyObject* a[1];
  if (!parse_args(args, kwargs, "|O:set_log_level", names, a)) return nullptr;
  std::string level = "off";
  if (!arg_str(a[0], "level", &level)) return nullptr;
  // The level goes into the filter verbatim. The logging facility installs the subscriber on the
  // first valid filter of the process; later calls only validate theirs.
  auto installed = qc::log::init("quorvane_core=" + level);
  if (!installed) {
    raise_text(PyExc_ValueError, installed.error());
    return nullptr;
  }
  Py_RETURN_NONE;
}

// Times the core extraction and the conversion of its result separately (for the benchmarks).
// Returns (core seconds, conversion seconds, page count).
PyObject* fn_extract_timed(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"path", "page_parallel", "include_images", nullptr};
  PyObject* a[3];
  if (!parse_args(args, kwargs, "O|OO:_extract_timed", names, a)) return nullptr;
  std::string path;
  qc::ExtractOptions options;
  if (!arg_path(a[0], "path", &path) || !arg_bool(a[1], "page_parallel", &options.page_parallel) ||
      !arg_bool(a[2], "include_images", &options.include_images))
    return nullptr;
  using Clock = std::chrono::steady_clock;
  std::optional<qc::Result<qc::ExtractResult>> result;
  auto t0 = Clock::now();
  if (!run_without_gil([&] { result.emplace(qc::extract(path, options)); })) return nullptr;
  auto t1 = Clock::now();
  if (!*result) {
    raise_parse_error(result->error());
    return nullptr;
  }
  Ref converted(render_extract_result(**result, false));
  if (!converted) return nullptr;
  auto t2 = Clock::now();
  converted = Ref();
  std::chrono::duration<double> core = t1 - t0, conversion = t2 - t1;
  return Py_BuildValue("(ddn)", core.count(), conversion.count(),
                       static_cast<Py_ssize_t>((*result)->pages.size()));
}

// ---------------------------------------------------------------------------------------------
// Document

struct DocData {
  // One result per page. In render-only mode one empty result stands for every page, so memory
  // does not follow a page count that the file merely claims.
  std::vector<std::shared_ptr<const qc::PageResult>> pages;
  std::size_t page_count = 0;
  bool one_result_for_all = false;
  std::shared_ptr<const std::string> path;  // shared with the pages
  std::vector<qc::TocItem> toc;
  qc::DocumentMetadata metadata;
  std::optional<std::string> version;
  bool encrypted = false;
  bool linearized = false;
};

struct PyDocument {
  PyObject ob_base;
  DocData* data;
};

// The members after the header are constructed in place once the object is allocated and
// destroyed in page_dealloc.
struct PyPage {
  PyObject ob_base;
  std::shared_ptr<const qc::PageResult> page;
  std::shared_ptr<const std::string> path;
  std::size_t number;
};

inline DocData& doc_of(PyObject* self) { return *reinterpret_cast<PyDocument*>(self)->data; }
inline PyPage& page_of(PyObject* self) { return *reinterpret_cast<PyPage*>(self); }

// Frees an instance of one of our heap types and drops its reference to the type.
void free_instance(PyObject* self) {
  PyTypeObject* tp = Py_TYPE(self);
  auto tp_free = reinterpret_cast<freefunc>(PyType_GetSlot(tp, Py_tp_free));
  tp_free(self);
  Py_DECREF(reinterpret_cast<PyObject*>(tp));
}

PyObject* alloc_instance(PyObject* type) {
  auto* tp = reinterpret_cast<PyTypeObject*>(type);
  auto tp_alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(tp, Py_tp_alloc));
  return tp_alloc(tp, 0);
}

// Builds the whole document: extraction (or, in render-only mode, the page count) and the outline.
// Runs without the interpreter lock.
qc::Result<DocData> build_document(const std::string& path, bool include_images,
                                   bool include_rotated, bool render_only) {
  DocData data;
  data.path = std::make_shared<const std::string>(path);
  if (render_only) {
    auto doc = qc::Document::open(path);
    if (!doc) return std::unexpected(std::move(doc.error()));
    auto count = (*doc)->page_count();
    if (!count) return std::unexpected(std::move(count.error()));
    auto empty = std::make_shared<qc::PageResult>();
    empty->rect = {0, 0, 0, 0};
    data.pages.push_back(std::move(empty));
    data.page_count = *count;
    data.one_result_for_all = true;
    return data;
  }
  qc::ExtractOptions options;
  options.batch_size = 50;
  options.page_parallel = true;
  options.file_parallel = false;
  options.gpu = false;
  options.include_images = include_images;
  options.include_rotated = include_rotated;
  auto result = qc::extract(path, options);
  if (!result) return std::unexpected(std::move(result.error()));
  data.pages.reserve(result->pages.size());
  for (auto& page : result->pages)
    data.pages.push_back(std::make_shared<const qc::PageResult>(std::move(page)));
  data.page_count = data.pages.size();
  data.metadata = std::move(result->metadata);
  data.version = std::move(result->version);
  data.encrypted = result->encrypted;
  data.linearized = result->linearized;
  // A damaged or unreadable outline never fails the document: it reads as empty.
  if (auto doc = qc::Document::open(path)) {
    if (auto toc = qc::extract_toc(**doc)) data.toc = std::move(*toc);
  }
  return data;
}

PyObject* document_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"path", "include_images", "include_rotated", "render_only",
                                nullptr};
  PyObject* a[4];
  if (!parse_args(args, kwargs, "O|OOO:Document", names, a)) return nullptr;
  std::string path;
  bool include_images = true, include_rotated = false, render_only = false;
  if (!arg_path(a[0], "path", &path) || !arg_bool(a[1], "include_images", &include_images) ||
      !arg_bool(a[2], "include_rotated", &include_rotated) ||
      !arg_bool(a[3], "render_only", &render_only))
    return nullptr;

  std::optional<qc::Result<DocData>> built;
  if (!run_without_gil([&] {
        built.emplace(build_document(path, include_images, include_rotated, render_only));
      }))
    return nullptr;
  if (!*built) {
    raise_parse_error(built->error());
    return nullptr;
  }
  DocData* data;
  try {
    data = new DocData(std::move(**built));
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  PyObject* self = alloc_instance(reinterpret_cast<PyObject*>(type));
  if (!self) {
    delete data;
    return nullptr;
  }
  reinterpret_cast<PyDocument*>(self)->data = data;
  return self;
}

void document_dealloc(PyObject* self) {
  delete reinterpret_cast<PyDocument*>(self)->data;
  free_instance(self);
}

PyObject* fn_open(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"path", "include_images", "include_rotated", "render_only",
                                nullptr};
  PyObject* a[4];
  if (!parse_args(args, kwargs, "O|OOO:open", names, a)) return nullptr;
  return PyObject_Call(g_document_type, args, kwargs);
}

Py_ssize_t document_len(PyObject* self) { return static_cast<Py_ssize_t>(doc_of(self).page_count); }

PyObject* make_page(const DocData& doc, std::size_t index) {
  PyObject* self = alloc_instance(g_page_type);
  if (!self) return nullptr;
  PyPage& p = page_of(self);
  new (&p.page) std::shared_ptr<const qc::PageResult>(doc.one_result_for_all ? doc.pages.front()
                                                                             : doc.pages[index]);
  new (&p.path) std::shared_ptr<const std::string>(doc.path);
  p.number = index;
  return self;
}

PyObject* document_subscript(PyObject* self, PyObject* key) {
  long long idx = 0;
  if (!arg_i64(key, "idx", &idx)) return nullptr;
  const DocData& doc = doc_of(self);
  const long long n = static_cast<long long>(doc.page_count);
  const long long resolved = idx < 0 ? idx + n : idx;
  if (resolved < 0 || resolved >= n) {
    PyErr_Format(PyExc_IndexError, "page index %lld out of range 0..%lld", idx, n);
    return nullptr;
  }
  return make_page(doc, static_cast<std::size_t>(resolved));
}

// Answers the sequence item protocol (and so iteration) with the subscript; the index is passed
// through unchanged.
PyObject* document_item(PyObject* self, Py_ssize_t i) {
  Ref key(PyLong_FromSsize_t(i));
  if (!key) return nullptr;
  return document_subscript(self, key.get());
}

PyObject* document_page_count(PyObject* self, void*) {
  return PyLong_FromSize_t(doc_of(self).page_count);
}

PyObject* document_metadata(PyObject* self, void*) {
  const DocData& doc = doc_of(self);
  const qc::DocumentMetadata& m = doc.metadata;
  Ref d(PyDict_New());
  if (!d) return nullptr;
  if (!dict_put(d.get(), kTitle, opt_text(m.title)) ||
      !dict_put(d.get(), kAuthor, opt_text(m.author)) ||
      !dict_put(d.get(), kSubject, opt_text(m.subject)) ||
      !dict_put(d.get(), kKeywords, opt_text(m.keywords)) ||
      !dict_put(d.get(), kCreator, opt_text(m.creator)) ||
      !dict_put(d.get(), kProducer, opt_text(m.producer)) ||
      !dict_put(d.get(), kCreationDate, opt_text(m.creation_date)) ||
      !dict_put(d.get(), kModDate, opt_text(m.mod_date)) ||
      !dict_put(d.get(), kFormat, text(doc.version ? "PDF " + *doc.version : std::string("PDF"))) ||
      !dict_put(d.get(), kEncryption, doc.encrypted ? PyUnicode_FromString("yes") : none_ref()) ||
      !dict_put(d.get(), kSize, none_ref()))
    return nullptr;
  return d.release();
}

PyObject* document_is_encrypted(PyObject* self, void*) { return bool_ref(doc_of(self).encrypted); }

PyObject* document_is_linearized(PyObject* self, void*) {
  return bool_ref(doc_of(self).linearized);
}

PyObject* toc_entry(const qc::TocItem& item, bool simple) {
  // 1-based target page, 0 when unresolved.
  const unsigned long long page = item.page ? std::uint64_t{*item.page} + 1 : 0;
  if (simple) {
    Ref entry(PyList_New(3));
    if (!entry) return nullptr;
    if (!list_put(entry.get(), 0, PyLong_FromUnsignedLong(item.level)) ||
        !list_put(entry.get(), 1, text(item.title)) ||
        !list_put(entry.get(), 2, PyLong_FromUnsignedLongLong(page)))
      return nullptr;
    return entry.release();
  }
  Ref d(PyDict_New());
  if (!d) return nullptr;
  if (!dict_put(d.get(), kLevel, PyLong_FromUnsignedLong(item.level)) ||
      !dict_put(d.get(), kTitle, text(item.title)) ||
      !dict_put(d.get(), kPage, PyLong_FromUnsignedLongLong(page)) ||
      !dict_put(d.get(), kPage0, opt_u32(item.page)) ||
      !dict_put(d.get(), kKind, kind_name(static_cast<unsigned>(item.kind))) ||
      !dict_put(d.get(), kUri, opt_text(item.uri)) ||
      !dict_put(d.get(), kToPoint, point_or_none(item.to_point)) ||
      !dict_put(d.get(), kName, opt_text(item.name)))
    return nullptr;
  return d.release();
}

PyObject* document_get_toc(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"simple", nullptr};
  PyObject* a[1];
  if (!parse_args(args, kwargs, "|O:get_toc", names, a)) return nullptr;
  bool simple = true;
  if (!arg_bool(a[0], "simple", &simple)) return nullptr;
  const auto& toc = doc_of(self).toc;
  Ref list(PyList_New(static_cast<Py_ssize_t>(toc.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < toc.size(); ++i)
    if (!list_put(list.get(), static_cast<Py_ssize_t>(i), toc_entry(toc[i], simple)))
      return nullptr;
  return list.release();
}

PyObject* document_close(PyObject*, PyObject*) { Py_RETURN_NONE; }

PyObject* document_enter(PyObject* self, PyObject*) {
  if (!PyObject_TypeCheck(self, reinterpret_cast<PyTypeObject*>(g_document_type))) {
    PyErr_SetString(PyExc_TypeError, "__enter__ expects a Document");
    return nullptr;
  }
  Py_INCREF(self);
  return self;
}

PyObject* document_exit(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"_exc_type", "_exc_val", "_tb", nullptr};
  PyObject* a[3];
  if (!parse_args(args, kwargs, "OOO:__exit__", names, a)) return nullptr;
  Py_RETURN_NONE;
}

// ---------------------------------------------------------------------------------------------
// Page

PyObject* page_new(PyTypeObject*, PyObject*, PyObject*) {
  PyErr_SetString(PyExc_TypeError, "No constructor defined for Page");
  return nullptr;
}

void page_dealloc(PyObject* self) {
  PyPage& p = page_of(self);
  p.page.~shared_ptr();
  p.path.~shared_ptr();
  free_instance(self);
}

inline const qc::PageResult& result_of(PyObject* self) { return *page_of(self).page; }

PyObject* page_number(PyObject* self, void*) { return PyLong_FromSize_t(page_of(self).number); }
PyObject* page_rect(PyObject* self, void*) { return rect_list(result_of(self).rect); }
PyObject* page_is_scanned(PyObject* self, void*) { return bool_ref(result_of(self).is_scanned); }
PyObject* page_diagnostics(PyObject* self, void*) { return diagnostics_dict(result_of(self)); }

PyObject* page_get_images(PyObject* self, PyObject*) {
  const auto& images = result_of(self).images;
  Ref list(PyList_New(static_cast<Py_ssize_t>(images.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < images.size(); ++i)
    if (!list_put(list.get(), static_cast<Py_ssize_t>(i), image_to_dict(images[i], false)))
      return nullptr;
  return list.release();
}

PyObject* page_get_links(PyObject* self, PyObject*) { return links_list(result_of(self).links); }

PyObject* text_dict(const qc::PageResult& page, std::size_t number) {
  Ref num(PyLong_FromSize_t(number));
  Ref blocks(PyList_New(static_cast<Py_ssize_t>(page.blocks.size() + page.images.size())));
  if (!num || !blocks) return nullptr;
  GcPause pause;
  TextConverter conv;
  Py_ssize_t i = 0;
  for (const auto& b : page.blocks)
    if (!list_put(blocks.get(), i++, conv.block_with_number(b, num.get()))) return nullptr;
  for (const auto& im : page.images)
    if (!list_put(blocks.get(), i++, image_to_dict(im, true))) return nullptr;
  Ref d(PyDict_New());
  if (!d || !dict_put(d.get(), kBlocks, blocks.release())) return nullptr;
  return d.release();
}

PyObject* text_plain(const qc::PageResult& page) {
  std::string out;
  for (const auto& b : page.blocks) {
    for (const auto& l : b.lines) {
      for (const auto& s : l.spans) out += s.text;
      out += '\n';
    }
    out += '\n';
  }
  return text(out);
}

PyObject* text_blocks(const qc::PageResult& page) {
  const std::size_t nb = page.blocks.size();
  Ref list(PyList_New(static_cast<Py_ssize_t>(nb + page.images.size())));
  if (!list) return nullptr;
  // (x0, y0, x1, y1, text, block_no, block_type)
  auto entry = [](const qc::Rect& r, Ref content, std::size_t no, long type) -> PyObject* {
    Ref t(PyTuple_New(7));
    if (!t || !content) return nullptr;
    for (Py_ssize_t k = 0; k < 4; ++k)
      if (!tuple_put(t.get(), k, PyFloat_FromDouble(r[k]))) return nullptr;
    if (!tuple_put(t.get(), 4, content.release()) ||
        !tuple_put(t.get(), 5, PyLong_FromSize_t(no)) ||
        !tuple_put(t.get(), 6, PyLong_FromLong(type)))
      return nullptr;
    return t.release();
  };
  std::string joined;
  for (std::size_t k = 0; k < nb; ++k) {
    const auto& b = page.blocks[k];
    joined.clear();
    for (const auto& l : b.lines)
      for (const auto& s : l.spans) joined += s.text;
    if (!list_put(list.get(), static_cast<Py_ssize_t>(k), entry(b.bbox, Ref(text(joined)), k, 0)))
      return nullptr;
  }
  for (std::size_t j = 0; j < page.images.size(); ++j)
    if (!list_put(list.get(), static_cast<Py_ssize_t>(nb + j),
                  entry(page.images[j].bbox, Ref(key_ref(kEmpty)), nb + j, 1)))
      return nullptr;
  return list.release();
}

PyObject* page_get_text(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"mode", nullptr};
  PyObject* a[1];
  if (!parse_args(args, kwargs, "|O:get_text", names, a)) return nullptr;
  std::string mode = "dict";
  if (!arg_str(a[0], "mode", &mode)) return nullptr;
  const qc::PageResult& page = result_of(self);
  if (mode == "dict") return text_dict(page, page_of(self).number);
  if (mode == "text") return text_plain(page);
  if (mode == "blocks") return text_blocks(page);
  raise_text(PyExc_ValueError, "unknown get_text mode: " + quorvane_core::quote_for_message(mode) +
                                   " (expected 'dict', 'text', or 'blocks')");
  return nullptr;
}

// Records the `_pdfium` folder beside the installed package, when there is one, as the place of a
// bundled PDFium. Any failure on the way just leaves nothing recorded.
void record_bundled_pdfium_dir() {
  Ref module(PyImport_ImportModule("quorvane"));
  if (!module) {
    PyErr_Clear();
    return;
  }
  Ref file(PyObject_GetAttrString(module.get(), "__file__"));
  if (!file || !PyUnicode_Check(file.get())) {
    PyErr_Clear();
    file = Ref();
    Ref path(PyObject_GetAttrString(module.get(), "__path__"));
    if (path && PySequence_Check(path.get()) && PySequence_Size(path.get()) > 0) {
      Ref first(PySequence_GetItem(path.get(), 0));
      if (first && PyUnicode_Check(first.get())) file = std::move(first);
    }
    if (!file) {
      PyErr_Clear();
      return;
    }
  }
  Ref encoded(PyUnicode_EncodeFSDefault(file.get()));
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (!encoded || PyBytes_AsStringAndSize(encoded.get(), &data, &size) < 0) {
    PyErr_Clear();
    return;
  }
  try {
    std::filesystem::path dir =
        std::filesystem::path(std::string(data, static_cast<std::size_t>(size))).parent_path() /
        "_pdfium";
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) qc::set_bundled_pdfium_dir(dir.string());
  } catch (...) {
  }
}

PyObject* page_get_pixmap(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"dpi", "output", nullptr};
  PyObject* a[2];
  if (!parse_args(args, kwargs, "|OO:get_pixmap", names, a)) return nullptr;
  unsigned long long dpi = 150;
  std::optional<std::string> output;
  if (!arg_unsigned(a[0], "dpi", UINT32_MAX, &dpi)) return nullptr;
  if (a[1] && a[1] != Py_None) {
    output.emplace();
    if (!arg_path(a[1], "output", &*output)) return nullptr;
  }
  record_bundled_pdfium_dir();

  const PyPage& page = page_of(self);
  std::optional<std::expected<std::string, std::string>> png;
  int write_errno = 0;
  if (!run_without_gil([&] {
        png.emplace(qc::render_page_to_png(*page.path, static_cast<std::uint32_t>(page.number),
                                           static_cast<std::uint32_t>(dpi)));
        if (*png && output) {
          std::FILE* f = std::fopen(output->c_str(), "wb");
          if (!f) {
            write_errno = errno;
            return;
          }
          const std::string& bytes = **png;
          bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
          if (!ok) write_errno = errno ? errno : EIO;
          if (std::fclose(f) != 0 && ok) write_errno = errno ? errno : EIO;
        }
      }))
    return nullptr;
  if (!*png) {
    raise_text(PyExc_RuntimeError, png->error());
    return nullptr;
  }
  if (write_errno != 0) {
    errno = write_errno;
    return PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, a[1]);
  }
  const std::string& bytes = **png;
  return PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
}

// ---------------------------------------------------------------------------------------------
// Tables

#define QV_FN(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(f))

PyMethodDef kModuleMethods[] = {
    {"extract", QV_FN(fn_extract), METH_VARARGS | METH_KEYWORDS,
     "extract(path, page_parallel=True, include_images=True, gpu=False, batch_size=50, "
     "with_page_info=False, include_rotated=False)\n--\n\n"
     "Extract text blocks and images from one PDF file.\n\n"
     "Returns [blocks, images]: every page's text blocks in reading order, page after page, and\n"
     "every page's images; with with_page_info=True also a third list with one dict per page\n"
     "(its index, scanned flag and diagnostics). Raises ValueError when the file cannot be read."},
    {"extract_many", QV_FN(fn_extract_many), METH_VARARGS | METH_KEYWORDS,
     "extract_many(paths, file_parallel=True, page_parallel=False, include_images=False, "
     "gpu=False, batch_size=50, with_page_info=False, include_rotated=False)\n--\n\n"
     "Batch extraction over several files with file-level parallelism.\n\n"
     "Returns one [path, payload] pair per path, in input order; payload is what extract()\n"
     "returns, or [] when that file could not be read."},
    {"extract_links", QV_FN(fn_extract_links), METH_VARARGS | METH_KEYWORDS,
     "extract_links(path)\n--\n\nExtract hyperlinks from a PDF file."},
    {"open", QV_FN(fn_open), METH_VARARGS | METH_KEYWORDS,
     "open(path, include_images=True, include_rotated=False, render_only=False)\n--\n\n"
     "Open a PDF, extract all pages eagerly and return a Document.\n\n"
     "With render_only=True only the page count is read, for callers that only render pages."},
    {"set_log_level", QV_FN(fn_set_log_level), METH_VARARGS | METH_KEYWORDS,
     "set_log_level(level=\"off\")\n--\n\n"
     "Configure the core library's log output to standard output.\n\n"
     "level is \"error\", \"warn\", \"info\", \"debug\", \"trace\" or \"off\".\n"
     "The first successful call fixes the level for the life of the process;\n"
     "later calls only validate their argument."},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef kTimedMethod = {
    "_extract_timed", QV_FN(fn_extract_timed), METH_VARARGS | METH_KEYWORDS,
    "_extract_timed(path, page_parallel=True, include_images=True)\n--\n\n"
    "Benchmark helper: (core seconds, conversion seconds, page count) of one extract call."};

PyMethodDef kDocumentMethods[] = {
    {"get_toc", QV_FN(document_get_toc), METH_VARARGS | METH_KEYWORDS,
     "get_toc($self, simple=True)\n--\n\n"
     "The outline. simple=True: [level, title, page] lists (page 1-based, 0 when unresolved);\n"
     "simple=False: dicts with level, title, page, page0, kind, uri, to_point and name."},
    {"close", QV_FN(document_close), METH_NOARGS,
     "close($self)\n--\n\n"
     "Does nothing: the file was released when the document was opened. The document stays\n"
     "usable."},
    {"__enter__", QV_FN(document_enter), METH_NOARGS, "__enter__($self)\n--\n\nReturn self."},
    {"__exit__", QV_FN(document_exit), METH_VARARGS | METH_KEYWORDS,
     "__exit__($self, _exc_type, _exc_val, _tb)\n--\n\nDo nothing; exceptions propagate."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kDocumentGetSet[] = {
    {"page_count", document_page_count, nullptr, "Number of pages.", nullptr},
    {"metadata", document_metadata, nullptr,
     "Info metadata: title, author, subject, keywords, creator, producer, creationDate, modDate,\n"
     "format, encryption and size (a new dict on every access).",
     nullptr},
    {"is_encrypted", document_is_encrypted, nullptr,
     "True when the file uses the standard security handler.", nullptr},
    {"is_linearized", document_is_linearized, nullptr, "True when the file declares linearization.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kDocumentSlots[] = {
    {Py_tp_doc,
     const_cast<char*>("Document(path, include_images=True, include_rotated=False, "
                       "render_only=False)\n--\n\n"
                       "A parsed PDF document with all pages extracted on open.\n\n"
                       "len(doc) gives the page count, doc[i] gives a Page (negative indices count "
                       "from the end),\nand page.get_text(\"dict\") gives dictionary output.")},
    {Py_tp_new, reinterpret_cast<void*>(document_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(document_dealloc)},
    {Py_tp_methods, kDocumentMethods},
    {Py_tp_getset, kDocumentGetSet},
    {Py_mp_length, reinterpret_cast<void*>(document_len)},
    {Py_mp_subscript, reinterpret_cast<void*>(document_subscript)},
    {Py_sq_item, reinterpret_cast<void*>(document_item)},
    {0, nullptr},
};

PyType_Spec kDocumentSpec = {"quorvane.Document", sizeof(PyDocument), 0, Py_TPFLAGS_DEFAULT,
                             kDocumentSlots};

PyMethodDef kPageMethods[] = {
    {"get_text", QV_FN(page_get_text), METH_VARARGS | METH_KEYWORDS,
     "get_text($self, mode=\"dict\")\n--\n\n"
     "The page's text. \"dict\": {\"blocks\": [...]} with text blocks (type 0) and image blocks\n"
     "(type 1); \"text\": plain text, a line feed after each line and an empty line after each\n"
     "block; \"blocks\": (x0, y0, x1, y1, text, block_no, block_type) tuples."},
    {"get_images", QV_FN(page_get_images), METH_NOARGS,
     "get_images($self)\n--\n\nOne dict per image of the page."},
    {"get_links", QV_FN(page_get_links), METH_NOARGS,
     "get_links($self)\n--\n\nOne dict per link annotation of the page."},
    {"get_pixmap", QV_FN(page_get_pixmap), METH_VARARGS | METH_KEYWORDS,
     "get_pixmap($self, dpi=150, output=None)\n--\n\n"
     "Render the page through PDFium and return the PNG file as bytes; also write it to output\n"
     "when that is a path. Raises RuntimeError when rendering fails, OSError when writing does."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kPageGetSet[] = {
    {"number", page_number, nullptr, "The 0-based page index.", nullptr},
    {"rect", page_rect, nullptr, "The page rectangle [x0, y0, x1, y1].", nullptr},
    {"bbox", page_rect, nullptr, "Alias of rect.", nullptr},
    {"is_scanned", page_is_scanned, nullptr, "True when the page looks like a scanned image.",
     nullptr},
    {"diagnostics", page_diagnostics, nullptr,
     "Counters of content that was dropped or may be mis-decoded:\n"
     "rotated_char_count: characters under a rotated or sheared text matrix (include_rotated=True\n"
     "  recovers them);\n"
     "type3_char_count: characters drawn with Type 3 fonts, whose positions may be off;\n"
     "undecoded_byte_count: bytes that decoded to U+FFFD for want of a ToUnicode map or encoding;\n"
     "out_of_page_block_count: blocks dropped because their box extends more than 10% outside\n"
     "  the page rectangle;\n"
     "inline_image_count: inline images in the content stream (counted only; they never appear\n"
     "  in get_images).",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kPageSlots[] = {
    {Py_tp_doc, const_cast<char*>(
                    "One page of a Document, returned by indexing a document (doc[i]).\n\n"
                    "get_text(\"dict\") returns a dict with text blocks (type 0) and image blocks "
                    "(type 1) in one\n\"blocks\" list, get_text(\"text\") returns plain text, and "
                    "get_text(\"blocks\") returns the\nsimplified tuple list.")},
    {Py_tp_new, reinterpret_cast<void*>(page_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(page_dealloc)},
    {Py_tp_methods, kPageMethods},
    {Py_tp_getset, kPageGetSet},
    {0, nullptr},
};

PyType_Spec kPageSpec = {"quorvane.Page", sizeof(PyPage), 0, Py_TPFLAGS_DEFAULT, kPageSlots};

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
  if (!add_object(module.get(), "Document", Ref::borrow(g_document_type).release()) ||
      !add_object(module.get(), "Page", Ref::borrow(g_page_type).release()) ||
      !add_object(module.get(), "__version__", PyUnicode_FromString(QV_VERSION)))
    return nullptr;
  Ref timed(PyCFunction_NewEx(&kTimedMethod, nullptr, nullptr));
  if (!add_object(module.get(), "_extract_timed", timed.release())) return nullptr;
  return module.release();
}
