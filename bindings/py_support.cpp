// Definitions of the shared CPython plumbing declared in py_support.hpp.
#include "py_support.hpp"

#include <string>

namespace quorvane_py {

PyObject* g_keys[kKeyCount] = {};

namespace {

constexpr const char* kKeyNames[kKeyCount] = {
#define QV_TEXT(id, text) text,
    QV_STRINGS(QV_TEXT)
#undef QV_TEXT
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

template <std::size_t N>
PyObject* make_shape(const Key (&keys)[N]) {
  Ref d(PyDict_New());
  if (!d) return nullptr;
  for (Key k : keys)
    if (PyDict_SetItem(d.get(), g_keys[k], Py_None) != 0) return nullptr;
  return d.release();
}

PyObject* g_gc_enable = nullptr;
PyObject* g_gc_disable = nullptr;
PyObject* g_gc_isenabled = nullptr;

}  // namespace

PyObject* g_shapes[kShapeCount] = {};

bool init_keys() {
  for (int i = 0; i < kKeyCount; ++i) {
    if (g_keys[i]) continue;
    g_keys[i] = PyUnicode_InternFromString(kKeyNames[i]);
    if (!g_keys[i]) return false;
  }
  return true;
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

PyObject* float_list(const double* v, Py_ssize_t n) {
  Ref list(PyList_New(n));
  if (!list) return nullptr;
  for (Py_ssize_t i = 0; i < n; ++i)
    if (!list_put(list.get(), i, PyFloat_FromDouble(v[i]))) return nullptr;
  return list.release();
}

PyObject* kind_name(unsigned code) {
  return key_ref(code <= 4 ? static_cast<Key>(kKindUri + code) : kKindNone);
}

GcPause::GcPause() {
  Ref enabled(PyObject_CallObject(g_gc_isenabled, nullptr));
  if (enabled && enabled.get() == Py_True)
    paused_ = Ref(PyObject_CallObject(g_gc_disable, nullptr));
  if (!paused_) PyErr_Clear();
}

GcPause::~GcPause() {
  if (!paused_) return;
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);  // a failed conversion keeps its error
  Ref done(PyObject_CallObject(g_gc_enable, nullptr));
  if (!done) PyErr_Clear();
  PyErr_Restore(type, value, tb);
}

bool init_gc_functions() {
  Ref gc(PyImport_ImportModule("gc"));
  if (!gc) return false;
  g_gc_enable = PyObject_GetAttrString(gc.get(), "enable");
  g_gc_disable = PyObject_GetAttrString(gc.get(), "disable");
  g_gc_isenabled = PyObject_GetAttrString(gc.get(), "isenabled");
  return g_gc_enable && g_gc_disable && g_gc_isenabled;
}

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

}  // namespace quorvane_py
