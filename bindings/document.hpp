// The Document and Page classes: their instance layouts and type specs, shared by the module's
// functions (open, the types' registration) and the two classes' own files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "py_support.hpp"
#include "quorvane/document.hpp"
#include "quorvane/extract.hpp"
#include "quorvane/markdown.hpp"
#include "quorvane/lazy.hpp"
#include "quorvane/outline.hpp"

namespace quorvane_py {

// What a document was opened from, kept for rendering: the bytes it was given, or the file it
// was read from, held open so that PDFium reads the very file that was extracted (also after it
// is renamed or deleted). `close()` releases the file; a later rendering opens it again by path.
class DocSource {
 public:
  DocSource(std::optional<qc::MappedFile> bytes, int fd, std::string name, std::string password)
      : bytes_(std::move(bytes)), fd_(fd), name_(std::move(name)), password_(std::move(password)) {}
  DocSource(const DocSource&) = delete;
  DocSource& operator=(const DocSource&) = delete;
  ~DocSource() { close_file(); }

  // The PNG of one page, or an error text; runs without the interpreter lock.
  std::expected<std::string, std::string> render(std::uint32_t page, std::uint32_t dpi) const;
  // The document opened again from its bytes or file (for the calls that read more than the
  // extraction keeps); runs without the interpreter lock.
  qc::Result<std::unique_ptr<qc::Document>> open_document() const;
  void close_file() const;
  // Page `index` extracted again with its drawings (and without images), for the work that
  // opening did not do: drawings and tables. The document is opened again on first use and kept;
  // each page's result is kept once made. Runs without the interpreter lock.
  qc::Result<std::shared_ptr<const qc::PageResult>> detailed_page(std::uint32_t index) const;
  // The same for every page, extracted on the worker pool (pages failed are empty).
  qc::Result<std::vector<std::shared_ptr<const qc::PageResult>>> detailed_pages() const;
  bool include_rotated = false;  // as the document was opened with
  // The path the document was opened from, or "<bytes>"; whether it was given as bytes.
  const std::string& name() const { return name_; }
  bool from_bytes() const { return bytes_.has_value(); }

 private:
  std::optional<qc::MappedFile> bytes_;
  mutable std::mutex mu_;  // guards fd_ against a close during a rendering
  mutable int fd_;
  std::string name_;      // the path, or "<bytes>"
  std::string password_;  // the password the document was opened with, for PDFium
  qc::Result<const qc::Document*> reopened() const;  // with detail_mu_ held
  qc::ExtractOptions detail_options() const;
  mutable std::mutex detail_mu_;  // guards the members below
  mutable std::unique_ptr<qc::Document> document_;
  mutable std::vector<qc::ObjectId> page_ids_;
  mutable std::vector<std::shared_ptr<const qc::PageResult>> detailed_;
};

struct DocData {
  // One result per page. In render-only mode one empty result stands for every page, so memory
  // does not follow a page count that the file merely claims.
  std::vector<std::shared_ptr<const qc::PageResult>> pages;
  std::size_t page_count = 0;
  bool one_result_for_all = false;
  std::shared_ptr<const DocSource> source;  // shared with the pages
  std::vector<qc::TocItem> toc;
  // Opened with lazy=True: the open document whose pages are extracted when first used (then
  // `pages` is empty); shared with the pages.
  std::shared_ptr<qc::LazyDocument> lazy;
  // The page labels, one per page, shared with the pages; empty when the document has none.
  std::shared_ptr<const std::vector<std::string>> labels;
  qc::DocumentMetadata metadata;
  std::optional<std::string> version;
  bool encrypted = false;
  std::string encryption;  // the method, such as "Standard V4 R4 128-bit AES"
  bool linearized = false;
  // What was repaired, skipped or cut short in the whole document, and whether its
  // cross-reference data was rebuilt.
  std::vector<qc::Warning> warnings;
  bool repaired = false;
  // The document facts Markdown uses, gathered on first use.
  std::shared_ptr<const qc::MarkdownContext> markdown_context;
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
  std::shared_ptr<const DocSource> source;
  std::shared_ptr<const std::vector<std::string>> labels;
  std::shared_ptr<qc::LazyDocument> lazy;  // set instead of `page` in a lazily opened document
  std::size_t number;
  // The Document the page was taken from (a strong reference), whose facts its Markdown uses.
  PyObject* document;
};

inline DocData& doc_of(PyObject* self) { return *reinterpret_cast<PyDocument*>(self)->data; }
inline PyPage& page_of(PyObject* self) { return *reinterpret_cast<PyPage*>(self); }

// Runs `work(document, pages)` on the document opened for reading (a lazily opened document's
// own, else opened again from `source`) with the interpreter lock released; `pages` are its page
// objects in order. False with an exception set when it cannot be opened.
template <class F>
bool with_core_document(const DocSource& source, const std::shared_ptr<qc::LazyDocument>& lazy,
                        F&& work) {
  std::optional<qc::ParseError> error;
  if (!run_without_gil([&] {
        if (lazy) {
          work(lazy->document(), lazy->pages());
          return;
        }
        auto opened = source.open_document();
        if (!opened) {
          error = std::move(opened.error());
          return;
        }
        const qc::Document& document = **opened;
        auto refs = document.page_refs();
        const std::vector<qc::ObjectId> pages =
            refs && !refs->empty() ? std::move(*refs) : document.recover_page_refs();
        work(document, pages);
      }))
    return false;
  if (error) {
    raise_parse_error(*error, nullptr);
    return false;
  }
  return true;
}

// The classes, created from their specs at import.
extern PyObject* g_document_type;
extern PyObject* g_page_type;
extern PyType_Spec kDocumentSpec;
extern PyType_Spec kPageSpec;

// Frees an instance of one of our heap types and drops its reference to the type.
void free_instance(PyObject* self);
PyObject* alloc_instance(PyObject* type);

// open(path, ...): the same as calling Document.
PyObject* fn_open(PyObject*, PyObject* args, PyObject* kwargs);

}  // namespace quorvane_py
