// The Document class: opening and extracting a whole document, page access by index, metadata
// and the outline.
#include <unistd.h>

#include <initializer_list>
#include <new>
#include <utility>

#include "args.hpp"
#include "convert.hpp"
#include "document.hpp"
#include "markdown.hpp"
#include "quorvane/docdata.hpp"
#include "quorvane/labels.hpp"
#include "quorvane/render.hpp"
#include "tables.hpp"

namespace quorvane_py {

// Renders one page to PNG from the document's bytes, its open descriptor, or its path once the
// descriptor has been closed.
std::expected<std::string, std::string> DocSource::render(std::uint32_t page,
                                                         std::uint32_t dpi) const {
  // A source built from bytes keeps them, so this path needs no lock.
  if (bytes_) return qc::render_page_to_png(bytes_->bytes(), name_, page, dpi, password_);
  // mu_ guards fd_ against close_file, and the lock is held for the whole render so the descriptor
  // cannot be closed during the read. After close, fd_ is -1 and the page is rendered from name_,
  // which is how a closed document still renders.
  std::lock_guard lock(mu_);
  if (fd_ >= 0) return qc::render_page_to_png(fd_, name_, page, dpi, password_);
  return qc::render_page_to_png(name_, page, dpi, password_);
}

// Opens a fresh core document on every call, mapping the bytes, the descriptor or the path in that
// order of preference. Nothing is cached here, unlike reopened().
qc::Result<std::unique_ptr<qc::Document>> DocSource::open_document() const {
  // The lambda runs at once, so the lock on mu_ covers only the mapping of the descriptor or path,
  // not the parse in from_mmap.
  qc::Result<qc::MappedFile> map = bytes_ ? qc::Result<qc::MappedFile>(*bytes_) : [&] {
    std::lock_guard lock(mu_);
    return fd_ >= 0 ? qc::MappedFile::map_descriptor(fd_) : qc::MappedFile::open(name_);
  }();
  // A mapping failure is passed on unchanged as the result's error.
  if (!map) return std::unexpected(std::move(map.error()));
  return qc::Document::from_mmap(std::move(*map), password_);
}

// A second call finds fd_ already at -1 and closes nothing; later readers fall back to the path.
void DocSource::close_file() const {
  std::lock_guard lock(mu_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Opens the document once and keeps it in document_ for the detailed extraction, so later calls
// return the same pointer. Both callers shown hold detail_mu_, which serializes the first open and
// the writes to page_ids_ and detailed_.
qc::Result<const qc::Document*> DocSource::reopened() const {
  if (document_) return document_.get();
  qc::MappedFile map;
  if (bytes_) {
    map = *bytes_;
  } else {
    // mu_ is taken here while the caller already holds detail_mu_.
    std::lock_guard lock(mu_);
    auto mapped = fd_ >= 0 ? qc::MappedFile::map_descriptor(fd_) : qc::MappedFile::open(name_);
    if (!mapped) return std::unexpected(std::move(mapped.error()));
    map = std::move(*mapped);
  }
  // A failed open leaves document_ empty, so the next call tries again.
  auto doc = qc::Document::from_mmap(std::move(map), password_);
  if (!doc) return std::unexpected(std::move(doc.error()));
  // Page ids come from the page tree when it lists at least one page. An empty or failed tree read
  // falls back to recover_page_refs.
  auto refs = (*doc)->page_refs();
  page_ids_ = refs && !refs->empty() ? std::move(*refs) : (*doc)->recover_page_refs();
  // One null slot per page; a slot is filled the first time detailed_page or detailed_pages
  // extracts that page.
  detailed_.assign(page_ids_.size(), nullptr);
  // Stored last, so document_ is set only once page_ids_ and detailed_ already match it.
  document_ = std::move(*doc);
  return document_.get();
}

// Options for the detailed pass that table finding reads. Drawings are kept because find_tables
// takes them, images are skipped, and rotated text follows the document's include_rotated setting.
qc::ExtractOptions DocSource::detail_options() const {
  qc::ExtractOptions options;
  options.include_images = false;
  options.include_rotated = include_rotated;
  options.include_drawings = true;
  return options;
}

// Returns the cached detailed result of one page and extracts it on first request. An index past
// the page list yields a new empty result that is not cached. A failed extraction is cached as an
// empty result, so it is not retried.
qc::Result<std::shared_ptr<const qc::PageResult>> DocSource::detailed_page(
    std::uint32_t index) const {
  // Held for the whole call, so two threads asking for the same page extract it only once.
  std::lock_guard lock(detail_mu_);
  auto doc = reopened();
  if (!doc) return std::unexpected(std::move(doc.error()));
  if (index >= page_ids_.size()) return std::make_shared<const qc::PageResult>();
  if (detailed_[index]) return detailed_[index];
  auto page = qc::extract_single_page(**doc, page_ids_[index], detail_options(), index);
  auto shared = std::make_shared<const qc::PageResult>(page ? std::move(*page) : qc::PageResult{});
  detailed_[index] = shared;
  return shared;
}

// Fills every missing slot with one whole-document extraction instead of page by page, then
// returns a copy of the slot vector.
qc::Result<std::vector<std::shared_ptr<const qc::PageResult>>> DocSource::detailed_pages() const {
  std::lock_guard lock(detail_mu_);
  auto doc = reopened();
  if (!doc) return std::unexpected(std::move(doc.error()));
  // When every slot is already filled, nothing is extracted.
  bool all = true;
  for (const auto& p : detailed_) all = all && p != nullptr;
  if (!all) {
    qc::ExtractResult result = qc::extract_doc(**doc, detail_options());
    // Only empty slots take the new result, so a page already handed out keeps the object it was
    // given. The bound on both sizes covers an extraction that returns fewer pages than page_ids_
    // has.
    for (std::size_t i = 0; i < detailed_.size() && i < result.pages.size(); ++i)
      if (!detailed_[i])
        detailed_[i] = std::make_shared<const qc::PageResult>(std::move(result.pages[i]));
    // Pages the extraction did not return get an empty result, so no slot is null on return.
    for (auto& p : detailed_)
      if (!p) p = std::make_shared<const qc::PageResult>();
  }
  return detailed_;
}

// Type objects of Document and Page, null until assigned; fn_open, make_page and document_enter
// use them.
PyObject* g_document_type = nullptr;
PyObject* g_page_type = nullptr;

// Frees an instance of a heap type through its tp_free slot, then drops the reference each
// heap-type instance holds on its type. The type pointer is read first because self is gone after
// tp_free.
void free_instance(PyObject* self) {
  PyTypeObject* tp = Py_TYPE(self);
  auto tp_free = reinterpret_cast<freefunc>(PyType_GetSlot(tp, Py_tp_free));
  tp_free(self);
  Py_DECREF(reinterpret_cast<PyObject*>(tp));
}

// Allocates an instance through the type's tp_alloc slot with 0 extra items.
PyObject* alloc_instance(PyObject* type) {
  auto* tp = reinterpret_cast<PyTypeObject*>(type);
  auto tp_alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(tp, Py_tp_alloc));
  return tp_alloc(tp, 0);
}

namespace {

// Builds the whole document: extraction (or, in render-only mode, the page count) and the outline.
// Runs without the interpreter lock.
qc::Result<DocData> build_document(const SourceArg& input, bool include_images,
                                   bool include_rotated, bool render_only,
                                   const std::string& password, bool include_inline_images,
                                   bool lazy, bool top_left) {
  // Filled step by step and returned whole; on any error the partly built data and source are
  // dropped.
  DocData data;
  qc::MappedFile bytes;
  std::shared_ptr<DocSource> source;
  // A path is opened here and its descriptor is kept in the DocSource for later rendering and
  // reopening. Bytes are handed to the source as well.
  if (input.path) {
    int fd = -1;
    auto map = qc::MappedFile::open(*input.path, &fd);
    if (!map) return std::unexpected(std::move(map.error()));
    // nullopt: a source made from a path holds no bytes, so render goes by fd_ and then name_.
    source = std::make_shared<DocSource>(std::nullopt, fd, *input.path, password);
    bytes = std::move(*map);
  } else {
    bytes = input.bytes;
    source = std::make_shared<DocSource>(input.bytes, -1, input.name(), password);
  }
  source->include_rotated = include_rotated;
  data.source = std::move(source);
  // One opened document serves the extraction, the outline and the page count; the mapping of a
  // file ends with this function (rendering reads the file through its descriptor).
  auto doc = qc::Document::from_mmap(std::move(bytes), password);
  if (!doc) return std::unexpected(std::move(doc.error()));
  // Render-only skips extraction: it takes the page tree's count, and every page shares one empty
  // result with a zero rect. make_page picks pages.front() whenever one_result_for_all is set.
  if (render_only) {
    auto count = (*doc)->page_count();
    if (!count) return std::unexpected(std::move(count.error()));
    auto empty = std::make_shared<qc::PageResult>();
    empty->rect = {0, 0, 0, 0};
    data.pages.push_back(std::move(empty));
    data.page_count = *count;
    data.one_result_for_all = true;
    // The page count of a render-only document is what the page tree claims: labels for that
    // many pages are not built.
    data.labels = std::make_shared<const std::vector<std::string>>();
    // Only the warnings raised while opening the document are recorded here.
    data.warnings = (*doc)->diagnostics().warnings();
    data.repaired = (*doc)->diagnostics().was_repaired();
    return data;
  }
  qc::ExtractOptions options;
  // Pages are extracted in batches of 50, in parallel within this one file, without the GPU.
  options.batch_size = 50;
  options.page_parallel = true;
  options.file_parallel = false;
  options.gpu = false;
  options.include_images = include_images;
  options.include_rotated = include_rotated;
  options.include_inline_images = include_inline_images;
  options.top_left = top_left;
  // lazy is always false when render_only is set (see document_new), so this branch never sees a
  // render-only open.
  if (lazy) {
    // Pages are extracted when first used; the document stays open (and mapped) for that.
    auto pages = std::make_shared<qc::LazyDocument>(std::move(*doc), options);
    // Metadata, outline and labels are read from the document the LazyDocument now owns, since
    // *doc was moved into it.
    const qc::Document& d = pages->document();
    data.page_count = pages->page_count();
    data.metadata = d.metadata();
    // The version is read from the file's header bytes. The encryption method is recorded only
    // when a decryptor exists.
    data.version = qc::header_version(d.data());
    data.encrypted = d.decryptor().has_value();
    if (d.decryptor()) data.encryption = d.decryptor()->method;
    data.linearized = d.is_linearized();
    data.repaired = d.diagnostics().was_repaired();
    // A failed outline read leaves toc empty instead of failing the open, as in the eager path
    // below.
    if (auto toc = qc::extract_toc(d)) data.toc = std::move(*toc);
    data.labels = std::make_shared<const std::vector<std::string>>(
        qc::page_labels(d, data.page_count));
    data.lazy = std::move(pages);
    return data;
  }
  // Eager path: every page is extracted now, and each result is wrapped in its own shared_ptr so
  // Page objects can share it.
  qc::ExtractResult result = qc::extract_doc(**doc, options);
  data.pages.reserve(result.pages.size());
  for (auto& page : result.pages)
    data.pages.push_back(std::make_shared<const qc::PageResult>(std::move(page)));
  // page_count is the number of results extract_doc returned, not a count read from the page tree.
  data.page_count = data.pages.size();
  data.metadata = std::move(result.metadata);
  data.version = std::move(result.version);
  data.encrypted = result.encrypted;
  if (const auto& decryptor = (*doc)->decryptor()) data.encryption = decryptor->method;
  data.linearized = result.linearized;
  data.warnings = std::move(result.warnings);
  data.repaired = result.repaired;
  // A damaged or unreadable outline never fails the document: it reads as empty.
  if (auto toc = qc::extract_toc(**doc)) data.toc = std::move(*toc);
  // Labels are built for exactly page_count pages, so page_labels has one entry per page.
  data.labels = std::make_shared<const std::vector<std::string>>(
      qc::page_labels(**doc, data.page_count));
  return data;
}

// Parses the constructor arguments, builds the document without the interpreter lock, then moves
// the result into a heap-allocated DocData owned by the new instance. The format "O|OOO$OOOO"
// makes path required, the next three arguments optional positional, and the last four
// keyword-only.
PyObject* document_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"path",     "include_images",        "include_rotated",
                                "render_only", "password",           "include_inline_images",
                                "lazy",     "coordinates",           nullptr};
  PyObject* a[8];
  if (!parse_args(args, kwargs, "O|OOO$OOOO:Document", names, a)) return nullptr;
  SourceArg source;
  // The defaults are set before the arg_ helpers run, so any value a helper leaves untouched keeps
  // its default.
  bool include_images = true, include_rotated = false, render_only = false, lazy = false;
  bool include_inline_images = true, top_left = false;
  std::string password;
  if (!arg_source(a[0], "path", &source) || !arg_bool(a[1], "include_images", &include_images) ||
      !arg_bool(a[2], "include_rotated", &include_rotated) ||
      !arg_bool(a[3], "render_only", &render_only) ||
      !arg_password(a[4], "password", &password) ||
      !arg_bool(a[5], "include_inline_images", &include_inline_images) ||
      !arg_bool(a[6], "lazy", &lazy) || !arg_coordinates(a[7], "coordinates", &top_left))
    return nullptr;

  // An optional because the result is produced inside the lambda. When run_without_gil reports
  // failure, the function returns null before built is read.
  std::optional<qc::Result<DocData>> built;
  if (!run_without_gil([&] {
        // lazy is cleared for render_only, because a render-only document has no extraction to
        // defer.
        built.emplace(build_document(source, include_images, include_rotated, render_only,
                                     password, include_inline_images, lazy && !render_only,
                                     top_left));
      }))
    return nullptr;
  if (!*built) {
    // The error is raised together with the path argument a[0].
    raise_parse_error(built->error(), a[0]);
    return nullptr;
  }
  DocData* data;
  try {
    // Only an allocation failure is turned into MemoryError here.
    data = new DocData(std::move(**built));
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  PyObject* self = alloc_instance(reinterpret_cast<PyObject*>(type));
  // If the instance cannot be allocated, the DocData has no owner, so it is deleted here.
  if (!self) {
    delete data;
    return nullptr;
  }
  reinterpret_cast<PyDocument*>(self)->data = data;
  return self;
}

// Deletes the DocData before freeing the memory that holds its pointer. Page objects keep their
// own shared_ptrs, so the source, labels and lazy document they share outlive this.
void document_dealloc(PyObject* self) {
  delete reinterpret_cast<PyDocument*>(self)->data;
  free_instance(self);
}

}  // namespace

// Module-level open() with the same signature as Document. The arguments are parsed here only so
// that errors name "open"; the original args and kwargs then go to the Document type unchanged.
PyObject* fn_open(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"path",     "include_images",        "include_rotated",
                                "render_only", "password",           "include_inline_images",
                                "lazy",     "coordinates",           nullptr};
  PyObject* a[8];
  if (!parse_args(args, kwargs, "O|OOO$OOOO:open", names, a)) return nullptr;
  return PyObject_Call(g_document_type, args, kwargs);
}

namespace {

// The page count stored at open, in every mode, render-only and lazy included.
Py_ssize_t document_len(PyObject* self) { return static_cast<Py_ssize_t>(doc_of(self).page_count); }

// Builds a Page that shares the document's results instead of copying them. The PyPage storage
// comes from tp_alloc, so each C++ member is constructed in place with placement new before use.
PyObject* make_page(PyObject* owner, const DocData& doc, std::size_t index) {
  PyObject* self = alloc_instance(g_page_type);
  if (!self) return nullptr;
  PyPage& p = page_of(self);
  // Lazy pages hold no result, because their pages are extracted when first used. Render-only
  // pages all share pages.front(), and every other page takes its own result.
  new (&p.page) std::shared_ptr<const qc::PageResult>(
      doc.lazy                 ? nullptr
      : doc.one_result_for_all ? doc.pages.front()
                               : doc.pages[index]);
  new (&p.lazy) std::shared_ptr<qc::LazyDocument>(doc.lazy);
  new (&p.source) std::shared_ptr<const DocSource>(doc.source);
  new (&p.labels) std::shared_ptr<const std::vector<std::string>>(doc.labels);
  p.number = index;
  // The Page holds a strong reference to its Document, so the document stays alive while any of
  // its pages does.
  Py_INCREF(owner);
  p.document = owner;
  return self;
}

// doc[a:b:c]: a list of the pages the slice selects, as a list slice would.
PyObject* document_slice(PyObject* self, const DocData& doc, PyObject* key) {
  // PySlice_Unpack and PySlice_AdjustIndices clamp the slice to page_count and give the item
  // count. For 5 pages and doc[::-2] this gives start 4, stop -1, step -2 and count 3, so pages 4,
  // 2 and 0 are made, in that order.
  Py_ssize_t start = 0, stop = 0, step = 0;
  if (PySlice_Unpack(key, &start, &stop, &step) < 0) return nullptr;
  const Py_ssize_t count =
      PySlice_AdjustIndices(static_cast<Py_ssize_t>(doc.page_count), &start, &stop, step);
  Ref list(PyList_New(count));
  if (!list) return nullptr;
  for (Py_ssize_t i = 0, at = start; i < count; ++i, at += step)
    if (!list_put(list.get(), i, make_page(self, doc, static_cast<std::size_t>(at)))) return nullptr;
  return list.release();
}

// Resolves doc[key]: a slice goes to document_slice, and any other key must convert to an integer
// through arg_i64.
PyObject* document_subscript(PyObject* self, PyObject* key) {
  const DocData& doc = doc_of(self);
  if (PySlice_Check(key)) return document_slice(self, doc, key);
  long long idx = 0;
  if (!arg_i64(key, "idx", &idx)) return nullptr;
  const long long n = static_cast<long long>(doc.page_count);
  // A negative index counts back from the end once. With 3 pages, -1 resolves to 2, while -4
  // resolves to -1 and is rejected.
  const long long resolved = idx < 0 ? idx + n : idx;
  if (resolved < 0 || resolved >= n) {
    // The message names the index as given. For example, doc[5] on 3 pages gives "page index 5 out
    // of range for 3 pages (0..2)". An empty document gets its own message, since a 0..-1 range
    // would make no sense.
    if (n == 0)
      PyErr_Format(PyExc_IndexError, "page index %lld out of range: the document has no pages",
                   idx);
    else
      PyErr_Format(PyExc_IndexError, "page index %lld out of range for %lld page%s (0..%lld)",
                   idx, n, n == 1 ? "" : "s", n - 1);
    return nullptr;
  }
  return make_page(self, doc, static_cast<std::size_t>(resolved));
}

// A file's name is decoded with the filesystem encoding and shown through %R, as in <Document
// 'a.pdf' 3 pages>. A document read from bytes shows only "(bytes)" and the count.
PyObject* document_repr(PyObject* self) {
  const DocData& doc = doc_of(self);
  const char* unit = doc.page_count == 1 ? "page" : "pages";
  if (doc.source->from_bytes())
    return PyUnicode_FromFormat("<Document (bytes) %zu %s>", doc.page_count, unit);
  Ref name(PyUnicode_DecodeFSDefault(doc.source->name().c_str()));
  if (!name) return nullptr;
  return PyUnicode_FromFormat("<Document %R %zu %s>", name.get(), doc.page_count, unit);
}

// Answers the sequence item protocol (and so iteration) with the subscript; the index is passed
// through unchanged.
PyObject* document_item(PyObject* self, Py_ssize_t i) {
  // Iteration calls this with 0, 1, 2 and so on, and stops at the IndexError the subscript raises
  // at page_count.
  Ref key(PyLong_FromSsize_t(i));
  if (!key) return nullptr;
  return document_subscript(self, key.get());
}

PyObject* document_page_count(PyObject* self, void*) {
  return PyLong_FromSize_t(doc_of(self).page_count);
}

// A new dict on every access, and an absent Info entry becomes None. "format" is "PDF " plus the
// header version ("1.7" gives "PDF 1.7"), or just "PDF" when no version was read. "encryption" is
// None unless the file is encrypted, and "size" is always None.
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
      !dict_put(d.get(), kEncryption, doc.encrypted ? text(doc.encryption) : none_ref()) ||
      !dict_put(d.get(), kSize, none_ref()))
    return nullptr;
  return d.release();
}

// One text per page label. A render-only document's label list is empty, so it returns [].
PyObject* document_page_labels(PyObject* self, void*) {
  const auto& labels = *doc_of(self).labels;
  Ref list(PyList_New(static_cast<Py_ssize_t>(labels.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < labels.size(); ++i)
    if (!list_put(list.get(), static_cast<Py_ssize_t>(i), text(labels[i]))) return nullptr;
  return list.release();
}

PyObject* document_is_encrypted(PyObject* self, void*) { return bool_ref(doc_of(self).encrypted); }

PyObject* document_is_linearized(PyObject* self, void*) {
  return bool_ref(doc_of(self).linearized);
}

// In both modes, the warnings of a page carry the "page N: " prefix.
PyObject* document_warnings(PyObject* self, void*) {
  const DocData& doc = doc_of(self);
  // A lazily opened document knows the warnings of the pages extracted so far.
  if (doc.lazy) return warning_texts(doc.lazy->document().diagnostics().warnings(), true);
  // An eager or render-only document returns the warnings saved at open.
  return warning_texts(doc.warnings, true);
}

// ---- Document data: form fields, embedded files, XMP ----------------------------------------

// A dict from (key, value) pairs given in order; the values are new references (a null one fails
// the whole dict, the others are released).
PyObject* dict_of(std::initializer_list<std::pair<const char*, PyObject*>> items) {
  // ok records whether every step so far succeeded. Once it is false, the remaining values are
  // only released, so each value passed in is dropped exactly once whatever happens.
  Ref d(PyDict_New());
  bool ok = static_cast<bool>(d);
  for (const auto& [key, value] : items) {
    // PyDict_SetItemString takes its own reference, so the caller's reference is released just
    // below in every case.
    if (ok && value) ok = PyDict_SetItemString(d.get(), key, value) == 0;
    else ok = false;
    Py_XDECREF(value);
  }
  return ok ? d.release() : nullptr;
}

// Builds a list of texts; a failed conversion returns null.
PyObject* text_list(const std::vector<std::string>& items) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (!list_put(list.get(), static_cast<Py_ssize_t>(i), text(items[i]))) return nullptr;
  return list.release();
}

// The widgets list is built first and passed into dict_of, which releases it if the dict fails.
PyObject* form_field_dict(const qc::FormField& f) {
  Ref widgets(PyList_New(static_cast<Py_ssize_t>(f.widgets.size())));
  if (!widgets) return nullptr;
  for (std::size_t i = 0; i < f.widgets.size(); ++i)
    if (!list_put(widgets.get(), static_cast<Py_ssize_t>(i),
                  dict_of({{"page", opt_u32(f.widgets[i].page)},
                           {"rect", rect_list(f.widgets[i].rect)}})))
      return nullptr;
  return dict_of({{"name", text(f.name)},
                  {"type", PyUnicode_FromString(qc::field_type_name(f.type))},
                  {"value", f.values.size() > 1 ? text_list(f.values) : opt_text(f.value)},
                  {"default", opt_text(f.default_value)},
                  {"options", text_list(f.options)},
                  {"read_only", bool_ref(f.read_only)},
                  {"required", bool_ref(f.required)},
                  {"password", bool_ref(f.password)},
                  {"widgets", widgets.release()}});
}

// with_core_document runs the callback with a core document and its page object ids. The fields
// are collected there and turned into Python objects after it returns; a false return gives null.
PyObject* document_get_form_fields(PyObject* self, PyObject*) {
  const DocData& doc = doc_of(self);
  std::vector<qc::FormField> fields;
  if (!with_core_document(*doc.source, doc.lazy,
                          [&](const qc::Document& d, const std::vector<qc::ObjectId>& pages) {
                            fields = qc::read_form_fields(d, pages);
                          }))
    return nullptr;
  Ref list(PyList_New(static_cast<Py_ssize_t>(fields.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (!list_put(list.get(), static_cast<Py_ssize_t>(i), form_field_dict(fields[i]))) return nullptr;
  return list.release();
}

// The bytes are read inside the callback, while the core document is available. data runs parallel
// to files, but only when with_data is set.
PyObject* document_embedded_files(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"data", nullptr};
  PyObject* a[1];
  if (!parse_args(args, kwargs, "|O:embedded_files", names, a)) return nullptr;
  bool with_data = false;
  if (!arg_bool(a[0], "data", &with_data)) return nullptr;
  const DocData& doc = doc_of(self);
  std::vector<qc::EmbeddedFile> files;
  std::vector<std::optional<std::string>> data;
  if (!with_core_document(*doc.source, doc.lazy,
                          [&](const qc::Document& d, const std::vector<qc::ObjectId>& pages) {
                            files = qc::read_embedded_files(d, pages);
                            if (!with_data) return;
                            for (const auto& f : files) {
                              // A file whose data cannot be read gets nullopt and shows as None
                              // under "data", so it does not fail the whole list.
                              auto bytes = qc::embedded_file_data(d, f);
                              data.push_back(bytes ? std::optional(std::move(*bytes)) : std::nullopt);
                            }
                          }))
    return nullptr;
  Ref list(PyList_New(static_cast<Py_ssize_t>(files.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const qc::EmbeddedFile& f = files[i];
    Ref d(dict_of({{"name", text(f.name)},
                   {"filename", text(f.filename)},
                   {"description", text(f.description)},
                   {"size", f.size ? PyLong_FromUnsignedLongLong(*f.size) : none_ref()},
                   {"subtype", text(f.subtype)},
                   {"creationDate", opt_text(f.creation_date)},
                   {"modDate", opt_text(f.mod_date)},
                   {"page", opt_u32(f.page)}}));
    if (!d) return nullptr;
    if (with_data) {
      PyObject* bytes = data[i] ? PyBytes_FromStringAndSize(data[i]->data(),
                                                            static_cast<Py_ssize_t>(data[i]->size()))
                                : none_ref();
      // The dict takes its own reference to bytes, so ours is released on both paths.
      if (!bytes || PyDict_SetItemString(d.get(), "data", bytes) < 0) {
        Py_XDECREF(bytes);
        return nullptr;
      }
      Py_DECREF(bytes);
    }
    if (!list_put(list.get(), static_cast<Py_ssize_t>(i), d.release())) return nullptr;
  }
  return list.release();
}

// Reads the XMP stream again through the core document on every access; it is None when read_xmp
// finds none.
PyObject* document_xmp_metadata(PyObject* self, void*) {
  const DocData& doc = doc_of(self);
  std::optional<std::string> xmp;
  if (!with_core_document(*doc.source, doc.lazy,
                          [&](const qc::Document& d, const std::vector<qc::ObjectId>&) {
                            xmp = qc::read_xmp(d);
                          }))
    return nullptr;
  return opt_text(xmp);
}
// ---- end of document data ----

PyObject* document_load_page(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"idx", nullptr};
  PyObject* a[1];
  if (!parse_args(args, kwargs, "O:load_page", names, a)) return nullptr;
  // The key goes to the subscript unchanged, so negative indices and the error messages match
  // doc[idx].
  return document_subscript(self, a[0]);
}

// Counts of a lazily opened document's page cache, for tests and tuning; None when the document
// extracted every page at open.
PyObject* document_cache_info(PyObject* self, PyObject*) {
  const DocData& doc = doc_of(self);
  if (!doc.lazy) Py_RETURN_NONE;
  // In the format, n is Py_ssize_t and K is unsigned long long: cached and alive are sizes, and
  // extracted is a running count.
  return Py_BuildValue("{s:n,s:n,s:K}", "cached", static_cast<Py_ssize_t>(doc.lazy->cached()),
                       "alive", static_cast<Py_ssize_t>(doc.lazy->alive()), "extracted",
                       static_cast<unsigned long long>(doc.lazy->extractions()));
}

PyObject* document_repaired(PyObject* self, void*) { return bool_ref(doc_of(self).repaired); }

PyObject* document_get_toc(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"simple", nullptr};
  PyObject* a[1];
  if (!parse_args(args, kwargs, "|O:get_toc", names, a)) return nullptr;
  bool simple = true;
  if (!arg_bool(a[0], "simple", &simple)) return nullptr;
  // The outline was read once at open, and each call only converts it. An outline that failed to
  // read gives [].
  const auto& toc = doc_of(self).toc;
  Ref list(PyList_New(static_cast<Py_ssize_t>(toc.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < toc.size(); ++i)
    if (!list_put(list.get(), static_cast<Py_ssize_t>(i), toc_entry(toc[i], simple)))
      return nullptr;
  return list.release();
}

// Finds tables over the whole document from the detailed pages, without the GIL. Each page is
// searched on its own blocks and drawings, and stitch_tables then joins tables across page breaks
// using each page's rect and blocks.
PyObject* document_find_tables(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"strategy", nullptr};
  PyObject* a[1];
  if (!parse_args(args, kwargs, "|O:_find_tables", names, a)) return nullptr;
  qc::TableOptions options;
  if (!arg_strategy(a[0], &options.strategy)) return nullptr;
  const DocSource& source = *doc_of(self).source;
  std::optional<qc::Result<std::vector<std::shared_ptr<const qc::PageResult>>>> pages;
  std::vector<qc::Table> tables;
  if (!run_without_gil([&] {
        // The first call may open the document again and extract every page; later calls reuse the
        // cached results.
        pages.emplace(source.detailed_pages());
        if (!*pages) return;
        const auto& list = **pages;
        std::vector<std::vector<qc::Table>> per_page(list.size());
        std::vector<qc::Rect> rects(list.size());
        // blocks points into the PageResults that pages holds, which stay alive until this
        // function returns.
        std::vector<const std::vector<qc::TextBlock>*> blocks(list.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
          // i is the page's 0-based index.
          per_page[i] = qc::find_tables(list[i]->blocks, list[i]->drawings, options,
                                        static_cast<std::uint32_t>(i));
          rects[i] = list[i]->rect;
          blocks[i] = &list[i]->blocks;
        }
        tables = qc::stitch_tables(std::move(per_page), rects, blocks);
      }))
    return nullptr;
  // The error is raised only after the lambda has returned, so the interpreter lock is held again.
  if (!*pages) {
    raise_parse_error(pages->error());
    return nullptr;
  }
  return tables_list(tables);
}

PyObject* document_close(PyObject* self, PyObject*) {
  // Only the descriptor is released. The opened core document and the cached detailed pages are
  // kept, and rendering falls back to the path.
  doc_of(self).source->close_file();
  Py_RETURN_NONE;
}

PyObject* document_enter(PyObject* self, PyObject*) {
  // __enter__ can be called through the class on any object, so the type is checked before self is
  // returned.
  if (!PyObject_TypeCheck(self, reinterpret_cast<PyTypeObject*>(g_document_type))) {
    PyErr_SetString(PyExc_TypeError, "__enter__ expects a Document");
    return nullptr;
  }
  Py_INCREF(self);
  return self;
}

PyObject* document_exit(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"_exc_type", "_exc_val", "_tb", nullptr};
  PyObject* a[3];
  // Takes exactly the three values a with statement passes. It returns close's None, which is
  // falsy, so any exception propagates.
  if (!parse_args(args, kwargs, "OOO:__exit__", names, a)) return nullptr;
  return document_close(self, nullptr);
}

// Method table ended by the all-null sentinel. Each docstring opens with a "name(...)\n--\n\n"
// line, which Python reads as __text_signature__.
PyMethodDef kDocumentMethods[] = {
    {"get_toc", QV_FN(document_get_toc), METH_VARARGS | METH_KEYWORDS,
     "get_toc($self, simple=True)\n--\n\n"
     "The outline. simple=True: [level, title, page] lists (page 1-based, 0 when unresolved);\n"
     "simple=False: dicts with level, title, page, page0, kind, uri, to_point and name."},
    {"to_markdown", QV_FN(document_to_markdown), METH_VARARGS | METH_KEYWORDS,
     "to_markdown($self, pages=None, page_chunks=False, keep_furniture=False, images=None,\n"
     "            image_dir=None)\n--\n\n"
     "The document (or the pages listed, 0-based) as Markdown: headings, paragraphs, lists,\n"
     "emphasis, code blocks and links, running headers and footers left out unless\n"
     "keep_furniture. images=\"refs\" writes an image reference where each image stands;\n"
     "image_dir also writes the image files there. page_chunks=True gives one dict per page:\n"
     "page, text, headings (section: the path in force at the page start; on_page), tables,\n"
     "links, images and furniture (the lines left out)."},
    {"_find_tables", QV_FN(document_find_tables), METH_VARARGS | METH_KEYWORDS,
     "_find_tables($self, strategy=\"auto\")\n--\n\n"
     "The tables of every page as dicts, those running over a page break stitched into one\n"
     "(Document.find_tables wraps them in Table objects)."},
    {"get_form_fields", QV_FN(document_get_form_fields), METH_NOARGS,
     "get_form_fields($self)\n--\n\n"
     "The interactive form's fields: dicts of name (fully qualified), type (text, checkbox,\n"
     "radio, choice, signature, button), value (text; a button's export state; a list for a\n"
     "multiple choice; never a password field's), default, options, read_only, required,\n"
     "password, and widgets (page, rect)."},
    {"embedded_files", QV_FN(document_embedded_files), METH_VARARGS | METH_KEYWORDS,
     "embedded_files($self, data=False)\n--\n\n"
     "The embedded files (the EmbeddedFiles name tree, then file attachment annotations):\n"
     "dicts of name, filename, description, size, subtype (MIME type), creationDate, modDate,\n"
     "page (of an attachment annotation, else None), and with data=True the decoded bytes."},
    {"load_page", QV_FN(document_load_page), METH_VARARGS | METH_KEYWORDS,
     "load_page($self, idx)\n--\n\nThe page at idx: the same as doc[idx]."},
    {"_cache_info", QV_FN(document_cache_info), METH_NOARGS,
     "_cache_info($self)\n--\n\n"
     "With lazy=True: {\"cached\": pages in the cache, \"alive\": extracted pages still held\n"
     "anywhere, \"extracted\": pages extracted so far}; None otherwise."},
    {"close", QV_FN(document_close), METH_NOARGS,
     "close($self)\n--\n\n"
     "Release the file the document was read from (documents given as bytes hold no file).\n"
     "The document stays usable: a later get_pixmap opens the file again by its path."},
    {"__enter__", QV_FN(document_enter), METH_NOARGS, "__enter__($self)\n--\n\nReturn self."},
    {"__exit__", QV_FN(document_exit), METH_VARARGS | METH_KEYWORDS,
     "__exit__($self, _exc_type, _exc_val, _tb)\n--\n\nClose the document; exceptions propagate."},
    {nullptr, nullptr, 0, nullptr},
};

// Every setter is null, so all these attributes are read-only.
PyGetSetDef kDocumentGetSet[] = {
    {"page_count", document_page_count, nullptr, "Number of pages.", nullptr},
    {"metadata", document_metadata, nullptr,
     "Info metadata: title, author, subject, keywords, creator, producer, creationDate, modDate,\n"
     "format, encryption and size (a new dict on every access).",
     nullptr},
    {"xmp_metadata", document_xmp_metadata, nullptr,
     "The XMP metadata stream of the catalog as text, or None.", nullptr},
    {"page_labels", document_page_labels, nullptr,
     "The label of every page (\"i\", \"ii\", \"1\", \"A-1\", ...) as the document names them, or\n"
     "an empty list when it gives no labels. A page before the first labelled range has \"\".",
     nullptr},
    {"is_encrypted", document_is_encrypted, nullptr,
     "True when the file uses the standard security handler.", nullptr},
    {"is_linearized", document_is_linearized, nullptr, "True when the file declares linearization.",
     nullptr},
    {"warnings", document_warnings, nullptr,
     "What was repaired, skipped or cut short while the document was read, as texts (a new list\n"
     "on every access); those of a page start with \"page N: \".",
     nullptr},
    {"repaired", document_repaired, nullptr,
     "True when the cross-reference data was damaged and rebuilt by scanning the file.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// mp_length and mp_subscript provide len(doc) and doc[i], and sq_item lets the sequence protocol
// iterate over the pages.
PyType_Slot kDocumentSlots[] = {
    {Py_tp_doc,
     const_cast<char*>("Document(path, include_images=True, include_rotated=False, "
                       "render_only=False, *, password=None, include_inline_images=True, "
                       "lazy=False, coordinates=\"pdf\")\n--\n\n"
                       "A parsed PDF document with all pages extracted on open, or with lazy=True\n"
                       "each page when first used (at most 8 extracted pages are kept; a page\n"
                       "is extracted again when needed after that).\n\n"
                       "len(doc) gives the page count, doc[i] gives a Page (negative indices count "
                       "from the end),\nand page.get_text(\"dict\") gives dictionary output.")},
    {Py_tp_new, reinterpret_cast<void*>(document_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(document_dealloc)},
    {Py_tp_methods, kDocumentMethods},
    {Py_tp_getset, kDocumentGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(document_repr)},
    {Py_mp_length, reinterpret_cast<void*>(document_len)},
    {Py_mp_subscript, reinterpret_cast<void*>(document_subscript)},
    {Py_sq_item, reinterpret_cast<void*>(document_item)},
    {0, nullptr},
};


}  // namespace

// The item size is 0, and Py_TPFLAGS_DEFAULT without Py_TPFLAGS_BASETYPE means Document cannot be
// subclassed from Python.
PyType_Spec kDocumentSpec = {"quorvane.Document", sizeof(PyDocument), 0, Py_TPFLAGS_DEFAULT,
                             kDocumentSlots};

}  // namespace quorvane_py
