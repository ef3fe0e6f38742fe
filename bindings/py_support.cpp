// Definitions of the shared CPython plumbing declared in py_support.hpp.
#include "py_support.hpp"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quorvane_py {

// Each slot holds the interned string for the Key at the same index, created by init_keys and kept
// for the life of the process, so every dictionary built with these keys shares one key object per
// name.
PyObject* g_keys[kKeyCount] = {};

namespace {

// The same QV_STRINGS list expands here to the texts and in the header to the Key enum, so
// kKeyNames[k] is the text of Key k and both arrays have kKeyCount entries.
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

// Builds a template dictionary whose keys appear in the order of `keys`, each mapped to None. On
// any failure the Ref drops the partly filled dictionary and null is returned with the Python
// error left set.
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

// The templates are indexed by Shape, filled once by init_shapes, and copied by shape_dict for
// each record.
PyObject* g_shapes[kShapeCount] = {};

bool init_keys() {
  // Entries that are already filled are skipped, so calling this again after a partial failure
  // only creates the missing strings.
  for (int i = 0; i < kKeyCount; ++i) {
    if (g_keys[i]) continue;
    g_keys[i] = PyUnicode_InternFromString(kKeyNames[i]);
    if (!g_keys[i]) return false;
  }
  return true;
}

bool init_shapes() {
  // kShapeSpan is index 0, so a filled first slot is taken to mean the templates were already
  // built.
  if (g_shapes[0]) return true;
  g_shapes[kShapeSpan] = make_shape(kSpanKeys);
  g_shapes[kShapeImage] = make_shape(kImageKeys);
  g_shapes[kShapeImageTyped] = make_shape(kImageTypedKeys);
  g_shapes[kShapeLink] = make_shape(kLinkKeys);
  g_shapes[kShapeLine] = make_shape(kLineKeys);
  g_shapes[kShapeBlockWithPage] = make_shape(kBlockWithPageKeys);
  g_shapes[kShapeBlockWithNumber] = make_shape(kBlockWithNumberKeys);
  // Every template is attempted before the check, so a single null among the seven slots reports
  // failure with that template's error still set.
  for (PyObject* s : g_shapes)
    if (!s) return false;
  return true;
}

PyObject* float_list(const double* v, Py_ssize_t n) {
  Ref list(PyList_New(n));
  if (!list) return nullptr;
  // list_put steals each float, and on a failure the Ref frees the list together with the slots
  // filled so far.
  for (Py_ssize_t i = 0; i < n; ++i)
    if (!list_put(list.get(), i, PyFloat_FromDouble(v[i]))) return nullptr;
  return list.release();
}

PyObject* kind_name(unsigned code) {
  // The link kinds follow kKindUri in enum order, so code 0 gives "uri", code 2 gives "named" and
  // code 4 gives "gotor"; any code above 4, for example 7, gives the empty kKindNone string.
  return key_ref(code <= 4 ? static_cast<Key>(kKindUri + code) : kKindNone);
}

GcPause::GcPause() {
  Ref enabled(PyObject_CallObject(g_gc_isenabled, nullptr));
  // The collector is disabled only when it is running now, so a nested pause finds it already off
  // and leaves paused_ null. Only the outermost pause therefore turns it back on. paused_ holds
  // the result of gc.disable() purely as a flag.
  if (enabled && enabled.get() == Py_True)
    paused_ = Ref(PyObject_CallObject(g_gc_disable, nullptr));
  if (!paused_) PyErr_Clear();
}

GcPause::~GcPause() {
  if (!paused_) return;
  PyObject *type, *value, *tb;
  // Python code must not be called while an exception is pending, so any error is set aside around
  // gc.enable() and then put back unchanged.
  PyErr_Fetch(&type, &value, &tb);  // a failed conversion keeps its error
  Ref done(PyObject_CallObject(g_gc_enable, nullptr));
  if (!done) PyErr_Clear();
  PyErr_Restore(type, value, tb);
}

bool init_gc_functions() {
  // Only the three function objects are kept, each a strong reference for the process; the module
  // reference is dropped here.
  Ref gc(PyImport_ImportModule("gc"));
  if (!gc) return false;
  g_gc_enable = PyObject_GetAttrString(gc.get(), "enable");
  g_gc_disable = PyObject_GetAttrString(gc.get(), "disable");
  g_gc_isenabled = PyObject_GetAttrString(gc.get(), "isenabled");
  return g_gc_enable && g_gc_disable && g_gc_isenabled;
}

PyObject* g_pdf_error = nullptr;
PyObject* g_password_error = nullptr;
PyObject* g_unsupported_error = nullptr;
PyObject* g_limit_error = nullptr;
PyObject* g_file_not_found = nullptr;
PyObject* g_permission_denied = nullptr;
PyObject* g_read_error = nullptr;
PyObject* g_is_a_directory = nullptr;

namespace {

// A new exception class quorvane.NAME with the given bases (a class or a tuple), documented, and
// added to the module. Kept in `slot` for the life of the process.
bool make_exception(PyObject* module, PyObject*& slot, const char* name, const char* doc,
                    PyObject* bases) {
  // The class is created only on the first call; a later call reuses the class in `slot` and only
  // adds it to the module again.
  if (!slot) {
    std::string qualified = std::string("quorvane.") + name;
    slot = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases, nullptr);
    if (!slot) return false;
  }
  // PyModule_AddObject takes the reference only when it succeeds, so this extra reference is the
  // one the module gets. The reference already in `slot` stays owned by the process. On failure
  // the extra reference is dropped by hand.
  Py_INCREF(slot);
  if (PyModule_AddObject(module, name, slot) < 0) {
    Py_DECREF(slot);
    return false;
  }
  return true;
}

bool make_exception_with(PyObject* module, PyObject*& slot, const char* name, const char* doc,
                         PyObject* os_base) {
  // The OS error class comes first among the bases, so its attributes are looked up before
  // PdfError's. The tuple is only needed during class creation and is released after it.
  Ref bases(PyTuple_Pack(2, os_base, g_pdf_error));
  return bases && make_exception(module, slot, name, doc, bases.get());
}

}  // namespace

bool init_exceptions(PyObject* module) {
  // The classes are created in order, and the && chain stops at the first failure. PdfError has to
  // exist before the others because they all use g_pdf_error as a base.
  return make_exception(module, g_pdf_error, "PdfError",
                        "A PDF file could not be read. A ValueError, so `except ValueError` "
                        "still catches it.",
                        PyExc_ValueError) &&
         make_exception(module, g_password_error, "PasswordError",
                        "An encrypted PDF needs a password, or the password given is wrong.",
                        g_pdf_error) &&
         make_exception(module, g_unsupported_error, "UnsupportedError",
                        "The PDF uses a feature quorvane does not support.", g_pdf_error) &&
         make_exception(module, g_limit_error, "LimitError",
                        "Reading the PDF met one of quorvane's bounds on hostile input.",
                        g_pdf_error) &&
         make_exception_with(module, g_file_not_found, "FileNotFound",
                             "The file does not exist (a FileNotFoundError and a PdfError).",
                             PyExc_FileNotFoundError) &&
         make_exception_with(module, g_permission_denied, "PermissionDenied",
                             "The file may not be read (a PermissionError and a PdfError).",
                             PyExc_PermissionError) &&
         make_exception_with(module, g_read_error, "ReadError",
                             "The file could not be opened or mapped (an OSError and a PdfError).",
                             PyExc_OSError) &&
         make_exception_with(module, g_is_a_directory, "IsADirectory",
                             "The path names a directory (an IsADirectoryError and a PdfError).",
                             PyExc_IsADirectoryError);
}

void raise_parse_error(const qc::ParseError& e, PyObject* filename) {
  const std::string msg = e.display();
  PyObject* type = g_pdf_error ? g_pdf_error : PyExc_ValueError;
  // Only Io builds an OSError instance; every other kind falls through to raising `type` with the
  // display text as its message.
  switch (e.error_kind()) {
    case qc::ErrorKind::Password: type = g_password_error; break;
    case qc::ErrorKind::Unsupported: type = g_unsupported_error; break;
    case qc::ErrorKind::Limit: type = g_limit_error; break;
    case qc::ErrorKind::Io: {
      const int number = e.os_error();
      // ENOENT and ENOTDIR both mean a missing path, EACCES and EPERM both mean a denied read,
      // EISDIR has its own class, and any other errno becomes ReadError.
      PyObject* os_type = number == ENOENT || number == ENOTDIR ? g_file_not_found
                          : number == EACCES || number == EPERM ? g_permission_denied
                          : number == EISDIR                    ? g_is_a_directory
                                                                : g_read_error;
      // OSError(errno, strerror, filename): str() reads "[Errno 2] No such file or directory:
      // 'x.pdf'"; without an errno the core's own text is the message.
      Ref args(number ? Py_BuildValue("(isO)", number, std::strerror(number),
                                      filename ? filename : Py_None)
                      : Py_BuildValue("(s)", msg.c_str()));
      if (!args) return;
      // Calling the class with the (errno, strerror, filename) tuple fills those OSError
      // attributes. The finished instance is then raised, so a failure to build it leaves that
      // construction error as the pending one.
      Ref exc(PyObject_Call(os_type, args.get(), nullptr));
      if (exc) PyErr_SetObject(os_type, exc.get());
      return;
    }
    default: break;
  }
  // This fallback covers a kind whose class was never created.
  if (!type) type = PyExc_ValueError;
  Ref s(text(msg));
  if (s) PyErr_SetObject(type, s.get());
}

void raise_text(PyObject* type, std::string_view msg) {
  Ref s(text(msg));
  if (s) PyErr_SetObject(type, s.get());
}

// The name of an object's type, for error messages.
Ref type_name(PyObject* o) {
  // The name is read through the type's __name__ attribute, which the limited C API allows. When
  // the lookup fails or does not give a str, the text "object" is used instead.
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
  // Normalizing turns a pending type with a raw value into a real instance, so str() below gives
  // the message as users would see it.
  PyErr_NormalizeException(&type, &value, &tb);
  // The Refs take over the three fetched references, so they are released whichever way this
  // returns.
  Ref t(type), v(value), b(tb);
  if (!t) return;
  Ref msg(v ? PyObject_Str(v.get()) : nullptr);
  if (!msg) {
    PyErr_Clear();
    msg = Ref(PyUnicode_FromString(""));
    if (!msg) return;
  }
  // The new exception has the same type but carries only the prefixed text; the old value and
  // traceback are dropped with the Refs.
  PyErr_Format(t.get(), "argument '%s': %U", name, msg.get());
}

void raise_wrong_type(const char* name, PyObject* o, const char* expected) {
  Ref tn = type_name(o);
  if (!tn) return;
  PyErr_Format(PyExc_TypeError, "argument '%s': '%U' object is not an instance of '%s'", name,
               tn.get(), expected);
}

namespace {

// At most this many lines wait for the lock; later ones are counted and dropped.
constexpr std::size_t kMaxPendingLogLines = 100000;

struct PendingLog {
  std::mutex mu;
  std::vector<std::pair<int, std::string>> lines;  // Python level, line
  std::size_t dropped = 0;
};

PendingLog& pending_log() {
  // Function-local static initialization is thread-safe, so the first logging thread creates the
  // queue even when other threads log at the same moment.
  static PendingLog* pending = new PendingLog();  // never destroyed: workers may still log
  return *pending;
}

int python_level(qc::log::Level level) {
  switch (level) {
    // These values are Python logging's ERROR, WARNING, INFO and DEBUG levels; trace maps to 5,
    // which is below DEBUG.
    case qc::log::Level::Error: return 40;
    case qc::log::Level::Warn: return 30;
    case qc::log::Level::Info: return 20;
    case qc::log::Level::Debug: return 10;
    default: return 5;  // trace
  }
}

}  // namespace

void queue_log_line(qc::log::Level level, std::string_view line) {
  // Lines start with the level's label padded to five characters; Python logging has its own.
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  PendingLog& p = pending_log();
  std::lock_guard lock(p.mu);
  // The queue is capped at kMaxPendingLogLines. If 100005 lines arrive before a flush, 100000 are
  // kept and dropped reaches 5.
  if (p.lines.size() >= kMaxPendingLogLines) {
    ++p.dropped;
  } else {
    try {
      p.lines.emplace_back(python_level(level), std::string(line));
    } catch (...) {
      ++p.dropped;
    }
  }
  // The flag is set while the lock is still held, so a flush that clears it under the same lock
  // cannot miss this line.
  g_log_lines_pending.store(true, std::memory_order_relaxed);
}

void flush_log_lines() {
  std::vector<std::pair<int, std::string>> lines;
  std::size_t dropped = 0;
  {
    PendingLog& p = pending_log();
    std::lock_guard lock(p.mu);
    // The queue is taken out under the lock and converted after the lock is released, so worker
    // threads can keep queueing while Python logging runs. A line queued after the swap sets the
    // flag again.
    lines.swap(p.lines);
    dropped = std::exchange(p.dropped, 0);
    g_log_lines_pending.store(false, std::memory_order_relaxed);
  }
  // The count of dropped lines is reported at WARNING level, after the kept lines, for example "5
  // log lines dropped".
  if (dropped) lines.emplace_back(30, std::to_string(dropped) + " log lines dropped");
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);  // a pending error of the call stays as it is
  Ref records(PyList_New(static_cast<Py_ssize_t>(lines.size())));
  bool ok = static_cast<bool>(records);
  for (std::size_t i = 0; ok && i < lines.size(); ++i) {
    // The "N" format hands the decoded string's reference to the tuple, and list_put then hands
    // the tuple to the list. The first failure stops the loop, and emit is skipped.
    ok = list_put(records.get(), static_cast<Py_ssize_t>(i),
                  Py_BuildValue("(iN)", lines[i].first, text(lines[i].second)));
  }
  if (ok) {
    Ref module(PyImport_ImportModule("quorvane._log"));
    Ref done(module ? PyObject_CallMethod(module.get(), "emit", "O", records.get()) : nullptr);
  }
  // An error from building the records or from emit is discarded before the caller's own pending
  // error is restored, which is why this function never raises.
  PyErr_Clear();
  PyErr_Restore(type, value, tb);
}

}  // namespace quorvane_py
