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
  void close_file() const;
  // Page `index` extracted again with its drawings (and without images), for the work that
  // opening did not do: drawings and tables. The document is opened again on first use and kept;
  // each page's result is kept once made. Runs without the interpreter lock.
  qc::Result<std::shared_ptr<const qc::PageResult>> detailed_page(std::uint32_t index) const;
  // The same for every page, extracted on the worker pool (pages failed are empty).
  qc::Result<std::vector<std::shared_ptr<const qc::PageResult>>> detailed_pages() const;
  bool include_rotated = false;  // as the document was opened with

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
  qc::DocumentMetadata metadata;
  std::optional<std::string> version;
  bool encrypted = false;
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
  std::size_t number;
  // The Document the page was taken from (a strong reference), whose facts its Markdown uses.
  PyObject* document;
};

inline DocData& doc_of(PyObject* self) { return *reinterpret_cast<PyDocument*>(self)->data; }
inline PyPage& page_of(PyObject* self) { return *reinterpret_cast<PyPage*>(self); }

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
