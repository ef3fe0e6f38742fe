// extract_arrow and its result, ArrowRows: extraction rows as Arrow record batches built by the
// core, handed to pyarrow, polars, DuckDB and others through the Arrow PyCapsule interface
// (`__arrow_c_stream__`), so no Arrow library is needed here and no row is built in Python.
#include "arrow.hpp"

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "args.hpp"
#include "document.hpp"
#include "quorvane/arrow.hpp"

namespace quorvane_py {

// The heap type made from kArrowRowsSpec at import time. It is null until then, and
// fn_extract_arrow allocates its instances from it.
PyObject* g_arrow_rows_type = nullptr;

namespace {

// What one extract_arrow call asked for; each __arrow_c_stream__ call reads the sources again.
struct RowsData {
  // Holds paths or shared bytes rather than open files, so each stream maps its path inputs again.
  std::vector<qc::RowSource> sources;
  qc::RowOptions options;
  std::string level;
};

// The instance layout: the object header, then a pointer to a heap RowsData. The instance owns
// that RowsData and rows_dealloc deletes it.
struct PyArrowRows {
  PyObject ob_base;
  RowsData* data;
};

// There is no null check. Instances are made only by fn_extract_arrow, which sets data straight
// after allocation, because rows_new refuses direct construction.
RowsData& rows_of(PyObject* self) { return *reinterpret_cast<PyArrowRows*>(self)->data; }

// The capsule name required by the Arrow PyCapsule interface; consumers check it before taking the
// stream.
constexpr const char* kStreamCapsule = "arrow_array_stream";

// Releases a stream its consumer did not take over, then frees the struct.
void stream_capsule_destructor(PyObject* capsule) {
  // PyCapsule_GetPointer raises if the name does not match. A destructor has no way to report an
  // exception, so it is cleared.
  auto* stream = static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule, kStreamCapsule));
  if (!stream) {
    PyErr_Clear();
    return;
  }
  // A consumer that takes over the stream moves it out and sets release to null, so only an
  // untaken stream is released here. The malloc'd struct is freed either way.
  if (stream->release) stream->release(stream);
  std::free(stream);
}

PyObject* rows_arrow_c_stream(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"requested_schema", nullptr};
  PyObject* a[1];
  // The requested_schema value left in a[0] is accepted but not read afterwards.
  if (!parse_args(args, kwargs, "|O:__arrow_c_stream__", names, a)) return nullptr;
  // A requested schema is a hint only; the rows keep their own schema.
  const RowsData& data = rows_of(self);
  // The struct is allocated with malloc because the capsule destructor frees it with std::free.
  // release is nulled so the struct counts as released until open_row_stream fills it.
  auto* stream = static_cast<ArrowArrayStream*>(std::malloc(sizeof(ArrowArrayStream)));
  if (!stream) return PyErr_NoMemory();
  stream->release = nullptr;
  std::optional<qc::Result<void>> opened;
  // The sources are opened without the GIL. If run_without_gil returns false, a Python exception
  // is already set and the unfilled struct is only freed.
  if (!run_without_gil([&] { opened.emplace(qc::open_row_stream(data.sources, data.options, stream)); })) {
    std::free(stream);
    return nullptr;
  }
  // When the core fails to open the stream, nothing was filled, so the struct is freed without
  // calling release and the core error becomes a Python exception.
  if (!*opened) {
    std::free(stream);
    raise_parse_error(opened->error());
    return nullptr;
  }
  PyObject* capsule = PyCapsule_New(stream, kStreamCapsule, stream_capsule_destructor);
  // If the capsule cannot be made, the stream is released and freed here. The null result is
  // returned with PyCapsule_New's exception set.
  if (!capsule) {
    stream->release(stream);
    std::free(stream);
  }
  return capsule;
}

PyObject* rows_level(PyObject* self, void*) { return text(rows_of(self).level); }

PyObject* rows_repr(PyObject* self) {
  const RowsData& data = rows_of(self);
  return PyUnicode_FromFormat("<quorvane.ArrowRows level='%s' sources=%zu>", data.level.c_str(),
                              data.sources.size());
}

PyObject* rows_new(PyTypeObject*, PyObject*, PyObject*) {
  PyErr_SetString(PyExc_TypeError,
                  "cannot create 'quorvane.ArrowRows' instances; call quorvane.extract_arrow");
  return nullptr;
}

void rows_dealloc(PyObject* self) {
  // Deleting RowsData drops any shared bytes, and through the deleter in share_bytes also their
  // Python objects.
  delete reinterpret_cast<PyArrowRows*>(self)->data;
  free_instance(self);
}

PyMethodDef kRowsMethods[] = {
    {"__arrow_c_stream__", QV_FN(rows_arrow_c_stream), METH_VARARGS | METH_KEYWORDS,
     "__arrow_c_stream__(requested_schema=None)\n--\n\n"
     "A PyCapsule holding a new Arrow C stream over the rows (the sources are read again)."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kRowsGetSet[] = {
    {"level", rows_level, nullptr, "the level of the rows: 'page', 'span' or 'markdown'", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kRowsSlots[] = {
    {Py_tp_doc,
     const_cast<char*>(
         "Rows of extract_arrow as a stream of Arrow record batches (the Arrow PyCapsule\n"
         "interface): pyarrow.table(rows), polars.DataFrame(rows), duckdb.sql(...) read them.\n"
         "Every read extracts the sources again.")},
    {Py_tp_new, reinterpret_cast<void*>(rows_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(rows_dealloc)},
    {Py_tp_methods, kRowsMethods},
    {Py_tp_getset, kRowsGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(rows_repr)},
    {0, nullptr},
};

// Whether `o` is one document rather than a collection of them.
bool is_one_document(PyObject* o) {
  // Mirrors the branches of arg_source, so a str, a bytes-like object, a path-like object or a
  // file object is taken whole and never iterated.
  return PyUnicode_Check(o) || PyBytes_Check(o) || PyByteArray_Check(o) || PyMemoryView_Check(o) ||
         PyObject_HasAttrString(o, "__fspath__") || PyObject_HasAttrString(o, "read");
}

// One document, or any iterable of documents.
bool arg_documents(PyObject* o, const char* name, std::vector<SourceArg>* out) {
  if (is_one_document(o)) {
    out->emplace_back();
    return arg_source(o, name, &out->back());
  }
  // PySequence_List accepts any iterable, generators included, and consumes it once.
  Ref items(PySequence_List(o));
  if (!items) {
    // A TypeError, such as the one for a non-iterable, is replaced by a message naming the
    // argument. Any other error raised while iterating keeps its own message with the prefix.
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      Ref tn = type_name(o);
      if (tn)
        PyErr_Format(PyExc_TypeError,
                     "argument '%s': expected a document or an iterable of documents, not '%U'",
                     name, tn.get());
    } else {
      prefix_pending_error(name);
    }
    return false;
  }
  const Py_ssize_t n = PyList_Size(items.get());
  out->reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    // The entry is appended first so that arg_source fills it in place. If conversion fails, the
    // partly filled entry stays in *out.
    out->emplace_back();
    if (!arg_source(PyList_GetItem(items.get(), i), name, &out->back())) return false;
  }
  return true;
}

// The `source` column of each document: `names` when given (one str per document), else the path
// of a path input and the position in the input of any other.
bool arg_names(PyObject* o, const char* name, const std::vector<SourceArg>& sources,
               std::vector<std::string>* out) {
  if (!o || o == Py_None) {
    // Example: the inputs [path "a.pdf", bytes, path "b.pdf"] give the names ["a.pdf", "1",
    // "b.pdf"]; a non-path input is named by its zero-based position.
    for (std::size_t i = 0; i < sources.size(); ++i)
      out->push_back(sources[i].path ? *sources[i].path : std::to_string(i));
    return true;
  }
  // A single str is one name, not a sequence of characters, and is accepted only for exactly one
  // document.
  if (PyUnicode_Check(o)) {
    if (sources.size() != 1) {
      PyErr_Format(PyExc_ValueError, "argument '%s': one name for %zu documents", name,
                   sources.size());
      return false;
    }
    out->emplace_back();
    // Names are converted like paths, with surrogateescape, so a name taken from os.listdir keeps
    // its bytes.
    return arg_str(o, name, &out->back(), true);
  }
  Ref items(PySequence_List(o));
  if (!items) {
    prefix_pending_error(name);
    return false;
  }
  const Py_ssize_t n = PyList_Size(items.get());
  // Example: three documents with two names raise ValueError "2 names for 3 documents".
  if (static_cast<std::size_t>(n) != sources.size()) {
    PyErr_Format(PyExc_ValueError, "argument '%s': %zd names for %zu documents", name, n,
                 sources.size());
    return false;
  }
  for (Py_ssize_t i = 0; i < n; ++i) {
    out->emplace_back();
    if (!arg_str(PyList_GetItem(items.get(), i), name, &out->back(), true)) return false;
  }
  return true;
}

}  // namespace

PyObject* fn_extract_arrow(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"sources",         "level",    "names",    "batch_pages",
                                "page_parallel",   "prefetch", "include_rotated", "password",
                                nullptr};
  PyObject* a[8];
  // sources is required and level may be positional; the rest are keyword-only. Absent slots stay
  // null, so the converters keep the defaults set below.
  if (!parse_args(args, kwargs, "O|O$OOOOOO:extract_arrow", names, a)) return nullptr;
  std::vector<SourceArg> sources;
  std::vector<std::string> source_names;
  std::string level = "page";
  unsigned long long batch_pages = 100, prefetch = 0;
  auto data = std::make_unique<RowsData>();
  qc::RowOptions& options = data->options;
  // These defaults are stored before the arg_bool calls, because an absent argument leaves the
  // target value unchanged.
  options.extract.page_parallel = true;
  options.extract.include_rotated = false;
  // Order matters: sources are converted before names because arg_names checks the name count
  // against them, and the chain stops at the first failure. A prefetch of None counts as absent
  // and keeps 0. batch_pages is capped at 2**30 and prefetch at 2**16.
  if (!arg_documents(a[0], "sources", &sources) || !arg_str(a[1], "level", &level) ||
      !arg_names(a[2], "names", sources, &source_names) ||
      !arg_unsigned(a[3], "batch_pages", 1u << 30, &batch_pages) ||
      !arg_bool(a[4], "page_parallel", &options.extract.page_parallel) ||
      !arg_unsigned(a[5] == Py_None ? nullptr : a[5], "prefetch", 1u << 16, &prefetch) ||
      !arg_bool(a[6], "include_rotated", &options.extract.include_rotated) ||
      !arg_password(a[7], "password", &options.extract.password))
    return nullptr;
  // arg_unsigned accepts 0, so the lower bound of batch_pages is checked here.
  if (batch_pages == 0) {
    PyErr_SetString(PyExc_ValueError, "argument 'batch_pages': must be at least 1");
    return nullptr;
  }
  const std::optional<qc::RowLevel> row_level = qc::row_level_named(level);
  if (!row_level) {
    PyErr_Format(PyExc_ValueError,
                 "argument 'level': expected 'page', 'span' or 'markdown', not '%s'", level.c_str());
    return nullptr;
  }
  options.level = *row_level;
  options.batch_pages = static_cast<std::size_t>(batch_pages);
  options.prefetch = static_cast<std::size_t>(prefetch);
  // A level this build cannot produce fails here rather than at the first read.
  ArrowArrayStream probe;
  // With an empty source list, the probe checks only the options and reads no document.
  if (auto ok = qc::open_row_stream({}, options, &probe); !ok) {
    raise_parse_error(ok.error());
    return nullptr;
  }
  // Reached only when the probe opened, so its release function was filled in.
  probe.release(&probe);

  data->level = level;
  data->sources.reserve(sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    qc::ExtractInput input;
    if (sources[i].path)
      input = *sources[i].path;
    else
      input = sources[i].bytes;
    // Each name is moved out, since source_names is not read again. arg_names gave exactly one
    // name per source.
    data->sources.push_back(qc::RowSource{std::move(source_names[i]), std::move(input)});
  }
  PyObject* self = alloc_instance(g_arrow_rows_type);
  if (!self) return nullptr;
  // The instance takes ownership only after allocation succeeds. If alloc_instance fails, the
  // unique_ptr still frees the data.
  reinterpret_cast<PyArrowRows*>(self)->data = data.release();
  return self;
}

// Py_TPFLAGS_BASETYPE is not set, so Python code cannot subclass ArrowRows.
PyType_Spec kArrowRowsSpec = {"quorvane.ArrowRows", sizeof(PyArrowRows), 0, Py_TPFLAGS_DEFAULT,
                              kRowsSlots};

}  // namespace quorvane_py
