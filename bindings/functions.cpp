// The module-level functions. Arguments are converted with the interpreter lock held; the core
// work then runs with the lock released and the results are converted after it is taken back.
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "args.hpp"
#include "arrow.hpp"
#include "convert.hpp"
#include "document.hpp"
#include "functions.hpp"
#include "quorvane/log.hpp"

namespace quorvane_py {

namespace {

// Maps the path or takes the given bytes, then extracts them. An open failure comes back as the
// same error type as an extraction failure, so callers raise both through raise_parse_error.
qc::Result<qc::ExtractResult> extract_source(const SourceArg& source,
                                             const qc::ExtractOptions& options) {
  auto bytes = source.open();
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return qc::extract(std::move(*bytes), options);
}

// gpu=True is accepted for old callers but changes nothing; tell them once per call site.
bool warn_gpu(bool gpu) {
  // False only when gpu is true and the warning raised an exception, for instance when warnings
  // are turned into errors; the caller then returns with that exception set. Stack level 1
  // attributes the warning to the Python line that called the function.
  return !gpu || PyErr_WarnEx(PyExc_DeprecationWarning,
                              "gpu=True has no effect: extraction always runs on the CPU", 1) == 0;
}

// Each argument is converted in order, and the first failure returns with its exception set. The
// defaults suit one file: pages run in parallel, files do not, and images are included.
PyObject* fn_extract(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"path",           "page_parallel",   "include_images",
                                "gpu",            "batch_size",      "with_page_info",
                                "include_rotated", "password",       "include_inline_images",
                                "tables",          "coordinates",    nullptr};
  // Eleven slots, one per name before the terminator. The format makes path required, allows six
  // more positionally, and makes the last four keyword-only after the "$".
  PyObject* a[11];
  if (!parse_args(args, kwargs, "O|OOOOOO$OOOO:extract", names, a)) return nullptr;
  SourceArg source;
  qc::ExtractOptions options;
  options.page_parallel = true;
  options.file_parallel = false;
  options.include_images = true;
  options.gpu = false;
  options.include_rotated = false;
  // arg_unsigned bounds this by SIZE_MAX, so the cast to std::size_t below keeps its value.
  unsigned long long batch_size = 50;
  bool with_page_info = false;
  if (!arg_source(a[0], "path", &source) ||
      !arg_bool(a[1], "page_parallel", &options.page_parallel) ||
      !arg_bool(a[2], "include_images", &options.include_images) ||
      !arg_bool(a[3], "gpu", &options.gpu) ||
      !arg_unsigned(a[4], "batch_size", SIZE_MAX, &batch_size) ||
      !arg_bool(a[5], "with_page_info", &with_page_info) ||
      !arg_bool(a[6], "include_rotated", &options.include_rotated) ||
      !arg_password(a[7], "password", &options.password) ||
      !arg_bool(a[8], "include_inline_images", &options.include_inline_images) ||
      !arg_bool(a[9], "tables", &options.include_tables) ||
      !arg_coordinates(a[10], "coordinates", &options.top_left) || !warn_gpu(options.gpu))
    return nullptr;
  options.batch_size = static_cast<std::size_t>(batch_size);

  // Filled inside the lambda. When run_without_gil fails, the function returns before the value is
  // read.
  std::optional<qc::Result<qc::ExtractResult>> result;
  if (!run_without_gil([&] { result.emplace(extract_source(source, options)); })) return nullptr;
  if (!*result) {
    // The path argument is passed along so the raised error can refer to the source the caller
    // gave.
    raise_parse_error(result->error(), a[0]);
    return nullptr;
  }
  // With with_page_info the result gains its third list of per-page dicts.
  return render_extract_result(**result, with_page_info);
}

// The defaults differ from extract: files run in parallel, pages do not, and images are left out.
PyObject* fn_extract_many(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"paths", "file_parallel", "page_parallel",  "include_images",
                                "gpu",   "batch_size",    "with_page_info", "include_rotated",
                                "with_errors", "password", "include_inline_images", "coordinates",
                                nullptr};
  PyObject* a[12];
  // Twelve slots: paths is required, seven more may be given positionally, and with_errors,
  // password, include_inline_images and coordinates are keyword-only.
  if (!parse_args(args, kwargs, "O|OOOOOOO$OOOO:extract_many", names, a)) return nullptr;
  std::vector<SourceArg> sources;
  qc::ExtractOptions options;
  options.file_parallel = true;
  options.page_parallel = false;
  options.include_images = false;
  options.gpu = false;
  options.include_rotated = false;
  unsigned long long batch_size = 50;
  bool with_page_info = false;
  bool with_errors = false;  // a failed file's payload is its error text instead of []
  if (!arg_sources(a[0], "paths", &sources) ||
      !arg_bool(a[1], "file_parallel", &options.file_parallel) ||
      !arg_bool(a[2], "page_parallel", &options.page_parallel) ||
      !arg_bool(a[3], "include_images", &options.include_images) ||
      !arg_bool(a[4], "gpu", &options.gpu) ||
      !arg_unsigned(a[5], "batch_size", SIZE_MAX, &batch_size) ||
      !arg_bool(a[6], "with_page_info", &with_page_info) ||
      !arg_bool(a[7], "include_rotated", &options.include_rotated) ||
      !arg_bool(a[8], "with_errors", &with_errors) ||
      !arg_password(a[9], "password", &options.password) ||
      !arg_bool(a[10], "include_inline_images", &options.include_inline_images) ||
      !arg_coordinates(a[11], "coordinates", &options.top_left) || !warn_gpu(options.gpu))
    return nullptr;
  options.batch_size = static_cast<std::size_t>(batch_size);

  // Inputs are built in the order of `sources`, so results[i] is paired below with sources[i] and
  // with the i-th item of the caller's sequence.
  std::vector<qc::ExtractInput> inputs;
  inputs.reserve(sources.size());
  for (const SourceArg& source : sources) {
    if (source.path)
      inputs.emplace_back(*source.path);
    else
      inputs.emplace_back(source.bytes);
  }
  std::vector<std::pair<std::string, qc::Result<qc::ExtractResult>>> results;
  // An empty sequence skips the core call entirely. `results` stays empty and the function returns
  // an empty list.
  if (!inputs.empty() && !run_without_gil([&] { results = qc::extract_many(inputs, options); }))
    return nullptr;
  Ref items(PySequence_List(a[0]));  // the inputs as given, for the pairs of bytes inputs
  if (!items) return nullptr;
  // One slot per result, each filled with a [label, payload] pair.
  Ref out(PyList_New(static_cast<Py_ssize_t>(results.size())));
  if (!out) return nullptr;
  GcPause pause;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const auto& [path, result] = results[i];
    Ref pair(PyList_New(2));
    if (!pair) return nullptr;
    // A path input's pair holds the path as a str; a bytes input's, the object given.
    PyObject* label = sources[i].path ? path_text(path)
                                      : Ref::borrow(PyList_GetItem(items.get(), i)).release();
    // Example: a file that failed gives its error's display text with with_errors=True, or []
    // without it; a file that succeeded gives what extract would return for it.
    PyObject* payload = result        ? render_extract_result(*result, with_page_info)
                        : with_errors ? text(result.error().display())
                                      : PyList_New(0);
    // The label and payload go into the pair before the pair is moved into `out`. On any failure
    // the partly built lists are released by their Refs.
    if (!list_put(pair.get(), 0, label) || !list_put(pair.get(), 1, payload) ||
        !list_put(out.get(), static_cast<Py_ssize_t>(i), pair.release()))
      return nullptr;
  }
  return out.release();
}

// The document is opened from the mapped bytes with the password, and its links are collected, all
// with the interpreter lock released. A failure to map the file and a failure to parse it both end
// up as the error in `links`.
PyObject* fn_extract_links(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"path", "password", nullptr};
  PyObject* a[2];
  if (!parse_args(args, kwargs, "O|$O:extract_links", names, a)) return nullptr;
  SourceArg source;
  std::string password;
  if (!arg_source(a[0], "path", &source) || !arg_password(a[1], "password", &password))
    return nullptr;

  std::optional<qc::Result<std::vector<qc::PageLink>>> links;
  if (!run_without_gil([&] {
        auto bytes = source.open();
        if (!bytes) {
          links.emplace(std::unexpected(std::move(bytes.error())));
          return;
        }
        // The mapped bytes are moved into the document.
        auto doc = qc::Document::from_mmap(std::move(*bytes), password);
        if (!doc)
          links.emplace(std::unexpected(std::move(doc.error())));
        else
          links.emplace(qc::extract_links(**doc));
      }))
    return nullptr;
  if (!*links) {
    raise_parse_error(links->error(), a[0]);
    return nullptr;
  }
  return links_list(**links);
}

// With no argument the level is "off". The filter then becomes "quorvane_core=off" and configure
// receives "off".
PyObject* fn_set_log_level(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"level", nullptr};
  PyObject* a[1];
  if (!parse_args(args, kwargs, "|O:set_log_level", names, a)) return nullptr;
  std::string level = "off";
  if (!arg_str(a[0], "level", &level)) return nullptr;
  // The level goes into the filter verbatim; each valid call replaces the filter in force. The
  // lines reach the Python logger "quorvane", whose level follows.
  auto installed = qc::log::init("quorvane_core=" + level, queue_log_line);
  // A filter the log library rejects raises ValueError with its text, and the Python logger is
  // left unchanged.
  if (!installed) {
    raise_text(PyExc_ValueError, installed.error());
    return nullptr;
  }
  Ref module(PyImport_ImportModule("quorvane._log"));
  if (!module) return nullptr;
  // The argument as given is passed on, or the default level's text when it was omitted. The
  // temporary Ref lives until the end of the full expression, so it outlives the call.
  Ref done(PyObject_CallMethod(module.get(), "configure", "O", a[0] ? a[0] : Ref(text(level)).get()));
  if (!done) return nullptr;
  Py_RETURN_NONE;
}

// Times the core extraction and the conversion of its result separately (for the benchmarks).
// Returns (core seconds, conversion seconds, page count, core CPU seconds of the whole process).
// CPU time of every thread of the process, in seconds.
double process_cpu_seconds() {
  // Example: 2 seconds and 500000000 nanoseconds give 2.5.
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Unlike extract, no option defaults are set here, so page_parallel and include_images start from
// whatever ExtractOptions defaults to. The wall interval is opened before the first CPU reading
// and closed after the second, so it encloses the measured CPU interval.
PyObject* fn_extract_timed(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"path", "page_parallel", "include_images", nullptr};
  PyObject* a[3];
  if (!parse_args(args, kwargs, "O|OO:_extract_timed", names, a)) return nullptr;
  SourceArg source;
  qc::ExtractOptions options;
  if (!arg_source(a[0], "path", &source) ||
      !arg_bool(a[1], "page_parallel", &options.page_parallel) ||
      !arg_bool(a[2], "include_images", &options.include_images))
    return nullptr;
  using Clock = std::chrono::steady_clock;
  std::optional<qc::Result<qc::ExtractResult>> result;
  auto t0 = Clock::now();
  const double cpu0 = process_cpu_seconds();
  // Core time covers opening and extraction, including the release and retaking of the interpreter
  // lock.
  if (!run_without_gil([&] { result.emplace(extract_source(source, options)); })) return nullptr;
  const double cpu1 = process_cpu_seconds();
  auto t1 = Clock::now();
  if (!*result) {
    // No argument object is passed here, unlike in extract.
    raise_parse_error(result->error());
    return nullptr;
  }
  // The conversion is timed on its own, without page info, from t1 to t2.
  Ref converted(render_extract_result(**result, false));
  if (!converted) return nullptr;
  auto t2 = Clock::now();
  // The converted objects are dropped only after t2, so freeing them is left out of the conversion
  // time.
  converted = Ref();
  std::chrono::duration<double> core = t1 - t0, conversion = t2 - t1;
  // "n" takes the page count as a Py_ssize_t. The fourth value is the process-wide CPU time spent
  // during the core call.
  return Py_BuildValue("(ddnd)", core.count(), conversion.count(),
                       static_cast<Py_ssize_t>((*result)->pages.size()), cpu1 - cpu0);
}

}  // namespace

// The table ends with a null sentinel. Each docstring begins with a signature line followed by
// "--" and a blank line, which CPython uses as the function's text signature.
PyMethodDef kModuleMethods[] = {
    {"extract", QV_FN(fn_extract), METH_VARARGS | METH_KEYWORDS,
     "extract(path, page_parallel=True, include_images=True, gpu=False, batch_size=50, "
     "with_page_info=False, include_rotated=False, *, password=None, include_inline_images=True, "
     "tables=False, coordinates=\"pdf\")\n--\n\n"
     "Extract text blocks and images from one PDF file.\n\n"
     "Returns [blocks, images]: every page's text blocks in reading order, page after page, and\n"
     "every page's images; with with_page_info=True also a third list with one dict per page\n"
     "(its index, scanned flag and diagnostics). Raises quorvane.PdfError (a ValueError) when the\n"
     "file cannot be read; FileNotFound and PermissionDenied are also OSErrors. An encrypted file\n"
     "opens with its user or its owner password; a missing or wrong one raises PasswordError.\n"
     "With tables=True each page's tables follow its text blocks as blocks of \"type\" 2 (with\n"
     "\"cells\"), and the text inside them is left out of the text blocks."},
    {"extract_many", QV_FN(fn_extract_many), METH_VARARGS | METH_KEYWORDS,
     "extract_many(paths, file_parallel=True, page_parallel=False, include_images=False, "
     "gpu=False, batch_size=50, with_page_info=False, include_rotated=False, *, "
     "with_errors=False, password=None, include_inline_images=True, coordinates=\"pdf\")\n--\n\n"
     "Batch extraction over several files with file-level parallelism.\n\n"
     "Returns one [path, payload] pair per path, in input order; payload is what extract()\n"
     "returns, or [] when that file could not be read (its error text with with_errors=True).\n"
     "The password is tried on every file."},
    {"extract_arrow", QV_FN(fn_extract_arrow), METH_VARARGS | METH_KEYWORDS,
     "extract_arrow(sources, level=\"page\", *, names=None, batch_pages=100, "
     "page_parallel=True, prefetch=None, include_rotated=False, password=None)\n--\n\n"
     "Rows of one document or many as Arrow record batches, built by the core.\n\n"
     "Returns an ArrowRows object with __arrow_c_stream__: pyarrow.table(rows),\n"
     "polars.DataFrame(rows) and DuckDB read it without copying. level \"page\" gives one row\n"
     "per page, \"span\" one per span. The stream yields one batch per document (or per\n"
     "batch_pages pages of a long one); a document that cannot be read gives one row with its\n"
     "error. names sets the source column (default: the path, or the input's position)."},
    {"extract_links", QV_FN(fn_extract_links), METH_VARARGS | METH_KEYWORDS,
     "extract_links(path, *, password=None)\n--\n\nExtract hyperlinks from a PDF file."},
    {"open", QV_FN(fn_open), METH_VARARGS | METH_KEYWORDS,
     "open(path, include_images=True, include_rotated=False, render_only=False, *, "
     "password=None, include_inline_images=True, lazy=False, coordinates=\"pdf\")\n--\n\n"
     "Open a PDF, extract all pages eagerly and return a Document (with lazy=True each page\n"
     "when first used, keeping at most 8 extracted pages).\n\n"
     "An encrypted file opens with its user or its owner password.\n"
     "With render_only=True only the page count is read, for callers that only render pages."},
    {"set_log_level", QV_FN(fn_set_log_level), METH_VARARGS | METH_KEYWORDS,
     "set_log_level(level=\"off\")\n--\n\n"
     "Set the level of the core library's log.\n\n"
     "level is \"error\", \"warn\", \"info\", \"debug\", \"trace\" or \"off\"; call again to change it.\n"
     "Lines go to the Python logger \"quorvane\" (to standard error when logging is not\n"
     "configured)."},
    {nullptr, nullptr, 0, nullptr},
};

// Kept out of kModuleMethods, so it is registered separately from the public functions.
PyMethodDef kTimedMethod = {
    "_extract_timed", QV_FN(fn_extract_timed), METH_VARARGS | METH_KEYWORDS,
    "_extract_timed(path, page_parallel=True, include_images=True)\n--\n\n"
    "Benchmark helper: (core seconds, conversion seconds, page count, core CPU seconds of the\n"
    "process) of one extract call."};

}  // namespace quorvane_py
