// Markdown of pages and documents. The document facts (body size, heading sizes, outline entries,
// running headers and footers) are gathered once per document, on first use, and kept with it.
#include "markdown.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "args.hpp"
#include "convert.hpp"
#include "document.hpp"
#include "quorvane/markdown.hpp"

namespace quorvane_py {

namespace {

// The pointers borrow from `doc.pages`' shared pointers and stay valid while the document keeps
// them. A render-only document yields an empty list.
std::vector<const qc::PageResult*> page_pointers(const DocData& doc) {
  std::vector<const qc::PageResult*> out;
  if (doc.one_result_for_all) return out;  // a render-only document has no text
  out.reserve(doc.pages.size());
  for (const auto& p : doc.pages) out.push_back(p.get());
  return out;
}

// The document's Markdown facts, gathered on first use (under the interpreter lock, which every
// caller holds, so two pages never gather them at once).
const qc::MarkdownContext* context_of(DocData& doc) {
  // The facts are computed with the lock released but stored only after it is taken back. A failed
  // run_without_gil returns null and leaves the cache empty, so a later call tries again.
  if (!doc.markdown_context) {
    std::shared_ptr<const qc::MarkdownContext> ctx;
    const auto pages = page_pointers(doc);
    if (!run_without_gil([&] {
          ctx = std::make_shared<const qc::MarkdownContext>(qc::markdown_context(pages, doc.toc));
        }))
      return nullptr;
    doc.markdown_context = std::move(ctx);
  }
  return doc.markdown_context.get();
}

// Each heading becomes {"level": int, "text": str}. Any failed allocation or insertion returns
// null, and the Refs free whatever was built so far.
PyObject* headings_list(const std::vector<qc::MarkdownHeading>& headings) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(headings.size())));
  if (!list) return nullptr;
  for (std::size_t k = 0; k < headings.size(); ++k) {
    Ref d(PyDict_New());
    Ref level(PyLong_FromLong(headings[k].level));
    Ref t(text(headings[k].text));
    if (!d || !level || !t || PyDict_SetItemString(d.get(), "level", level.get()) < 0 ||
        PyDict_SetItemString(d.get(), "text", t.get()) < 0 ||
        !list_put(list.get(), static_cast<Py_ssize_t>(k), d.release()))
      return nullptr;
  }
  return list.release();
}

// Takes ownership of `value`. A null value from a failed constructor returns false with its
// exception already set, and the dict keeps its own reference to the value.
bool set_item(PyObject* dict, const char* key, PyObject* value) {
  Ref v(value);
  return v && PyDict_SetItemString(dict, key, v.get()) == 0;
}

// Builds one page chunk with keys page, text, headings (section and on_page), tables, links,
// images and furniture. The links come from the page's extraction result, and the other values
// come from its Markdown.
PyObject* chunk_dict(const qc::PageMarkdown& md, std::size_t page, const qc::PageResult& result) {
  Ref d(PyDict_New());
  if (!d) return nullptr;
  Ref headings(PyDict_New());
  Ref tables(PyDict_New());
  Ref images(PyList_New(static_cast<Py_ssize_t>(md.images.size())));
  Ref furniture(PyList_New(static_cast<Py_ssize_t>(md.furniture.size())));
  if (!headings || !tables || !images || !furniture) return nullptr;
  if (!set_item(headings.get(), "section", headings_list(md.section)) ||
      !set_item(headings.get(), "on_page", headings_list(md.headings)) ||
      !set_item(tables.get(), "count", PyLong_FromLong(0)) ||
      !set_item(tables.get(), "boxes", PyList_New(0)))
    return nullptr;
  // Each image reference becomes {"name": str, "bbox": list}.
  for (std::size_t k = 0; k < md.images.size(); ++k) {
    Ref im(PyDict_New());
    if (!im || !set_item(im.get(), "name", text(md.images[k].name)) ||
        !set_item(im.get(), "bbox", rect_list(md.images[k].bbox)) ||
        !list_put(images.get(), static_cast<Py_ssize_t>(k), im.release()))
      return nullptr;
  }
  for (std::size_t k = 0; k < md.furniture.size(); ++k)
    if (!list_put(furniture.get(), static_cast<Py_ssize_t>(k), text(md.furniture[k])))
      return nullptr;
  if (!set_item(d.get(), "page", PyLong_FromSize_t(page)) ||
      !set_item(d.get(), "text", text(md.text)) ||
      PyDict_SetItemString(d.get(), "headings", headings.get()) < 0 ||
      PyDict_SetItemString(d.get(), "tables", tables.get()) < 0 ||
      !set_item(d.get(), "links", links_list(result.links)) ||
      PyDict_SetItemString(d.get(), "images", images.get()) < 0 ||
      PyDict_SetItemString(d.get(), "furniture", furniture.get()) < 0)
    return nullptr;
  return d.release();
}

// The page indices of a `pages` argument: None for every page, else an iterable of indices
// (negative ones count from the end).
bool arg_page_list(PyObject* o, std::size_t count, std::vector<std::uint32_t>* out) {
  // Absent or None selects every page in order. For example, a count of 3 gives [0, 1, 2].
  if (!o || o == Py_None) {
    out->resize(count);
    for (std::size_t k = 0; k < count; ++k) (*out)[k] = static_cast<std::uint32_t>(k);
    return true;
  }
  Ref it(PyObject_GetIter(o));
  if (!it) {
    PyErr_Clear();
    raise_wrong_type("pages", o, "an iterable of page indices or None");
    return false;
  }
  // PyIter_Next returns null both when the iterator is exhausted and when it fails. The check
  // after the loop tells the two apart.
  while (Ref item{PyIter_Next(it.get())}) {
    long long v = 0;
    if (!arg_i64(item.get(), "pages", &v)) return false;
    const long long n = static_cast<long long>(count);
    // Negative indices count from the end. With count 5, -1 becomes 4; -6 becomes -1 and raises
    // IndexError, which reports -6 and the range 0..5.
    const long long r = v < 0 ? v + n : v;
    if (r < 0 || r >= n) {
      PyErr_Format(PyExc_IndexError, "page index %lld out of range 0..%lld", v, n);
      return false;
    }
    out->push_back(static_cast<std::uint32_t>(r));
  }
  // True only if the iteration ended without an exception.
  return !PyErr_Occurred();
}

}  // namespace

// There are three cases. A lazy page is written from itself alone. A page tied to a Document uses
// that document's shared facts. A page with neither builds a context from that page only.
PyObject* page_markdown_text(PyObject* self) {
  const PyPage& page = page_of(self);
  std::string out;
  if (page.lazy) {
    // A lazily opened document has no facts of all its pages at hand: the page's Markdown is
    // written from the page alone.
    std::shared_ptr<const qc::PageResult> held;
    if (!run_without_gil([&] {
          // `held` keeps the lazily extracted result alive while its Markdown is written, even if
          // the lazy document's cache drops it.
          held = page.lazy->page(page.number);
          const qc::PageResult* one = held.get();
          // The context comes from this single page with an empty outline.
          const auto ctx = qc::markdown_context({&one, 1}, {});
          out = qc::page_markdown(*one, static_cast<std::uint32_t>(page.number), ctx, {}).text;
        }))
      return nullptr;
    return text(out);
  }
  if (page.document) {
    // The facts are gathered here, under the lock, if no page or to_markdown call has gathered
    // them yet.
    const qc::MarkdownContext* ctx = context_of(doc_of(page.document));
    if (!ctx) return nullptr;
    if (!run_without_gil([&] {
          out = qc::page_markdown(*page.page, static_cast<std::uint32_t>(page.number), *ctx, {}).text;
        }))
      return nullptr;
  } else {
    const qc::PageResult* one = page.page.get();
    if (!run_without_gil([&] {
          const auto ctx = qc::markdown_context({&one, 1}, {});
          out = qc::page_markdown(*one, static_cast<std::uint32_t>(page.number), ctx, {}).text;
        }))
      return nullptr;
  }
  return text(out);
}

PyObject* document_to_markdown(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"pages",  "page_chunks", "keep_furniture",
                                "images", "image_dir",   nullptr};
  PyObject* a[5];
  if (!parse_args(args, kwargs, "|OOOOO:to_markdown", names, a)) return nullptr;
  DocData& doc = doc_of(self);
  // Refused because the shared facts need every page's result, which a lazy document does not
  // keep.
  if (doc.lazy) {
    PyErr_SetString(PyExc_ValueError,
                    "to_markdown needs every page extracted: open the document without lazy=True");
    return nullptr;
  }
  std::vector<std::uint32_t> indices;
  bool chunks = false;
  qc::MarkdownOptions options;
  std::optional<std::string> image_dir;
  // A render-only document counts as having no pages. pages=None then selects nothing, and any
  // explicit index raises IndexError.
  if (!arg_page_list(a[0], doc.one_result_for_all ? 0 : doc.pages.size(), &indices) ||
      !arg_bool(a[1], "page_chunks", &chunks) ||
      !arg_bool(a[2], "keep_furniture", &options.keep_furniture))
    return nullptr;
  // Only None or "refs" is accepted. Any other string raises ValueError.
  if (a[3] && a[3] != Py_None) {
    std::string mode;
    if (!arg_str(a[3], "images", &mode)) return nullptr;
    if (mode != "refs") {
      PyErr_SetString(PyExc_ValueError, "argument 'images': expected None or 'refs'");
      return nullptr;
    }
    options.image_refs = true;
  }
  if (a[4] && a[4] != Py_None) {
    image_dir.emplace();
    Ref fs(PyOS_FSPath(a[4]));  // str or os.PathLike
    if (!fs) {
      PyErr_Clear();
      raise_wrong_type("image_dir", a[4], "a str or os.PathLike");
      return nullptr;
    }
    if (!arg_path(fs.get(), "image_dir", &*image_dir)) return nullptr;
    options.image_refs = true;  // the files are what the references name
  }
  const qc::MarkdownContext* ctx = context_of(doc);
  if (!ctx) return nullptr;
  const auto pages = page_pointers(doc);
  std::vector<qc::PageMarkdown> out;
  std::string joined;
  std::string failed_path;
  int write_errno = 0;
  if (!run_without_gil([&] {
        // With no pages selected, nothing is written. The result is an empty string, or an empty
        // list with page_chunks.
        if (indices.empty()) return;
        out = qc::document_markdown(pages, indices, *ctx, options);
        if (image_dir) {
          std::error_code ec;
          // A failure to create the directory is ignored here. It then shows up as an fopen
          // failure on the first image.
          std::filesystem::create_directories(*image_dir, ec);
          // Writing stops at the first failed file. The errno it left, or EIO when errno is zero,
          // is kept together with that file's path.
          for (std::size_t k = 0; k < out.size() && !write_errno; ++k) {
            const qc::PageResult& page = *pages[indices[k]];
            for (const qc::MarkdownImageRef& ref : out[k].images) {
              // ref.image indexes the page's own image list, and out[k] belongs to the page
              // indices[k].
              const std::string& bytes = page.images[ref.image].image;
              const std::string path = (std::filesystem::path(*image_dir) / ref.name).string();
              std::FILE* f = std::fopen(path.c_str(), "wb");
              bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
              if (!ok) write_errno = errno ? errno : EIO;
              // A failed fclose counts only if the write itself succeeded, so the first error's
              // errno is the one kept.
              if (f && std::fclose(f) != 0 && ok) write_errno = errno ? errno : EIO;
              if (write_errno) {
                failed_path = path;
                break;
              }
            }
          }
        }
        if (!chunks) joined = qc::join_pages(out);
      }))
    return nullptr;
  if (write_errno) {
    // errno is set again on the interpreter's thread, so the OSError carries the code from the
    // failed write and the file's path.
    errno = write_errno;
    return PyErr_SetFromErrnoWithFilename(PyExc_OSError, failed_path.c_str());
  }
  if (!chunks) return text(joined);
  Ref list(PyList_New(static_cast<Py_ssize_t>(out.size())));
  if (!list) return nullptr;
  // Chunk k pairs out[k] with page indices[k] and that page's result, as in the image loop above.
  for (std::size_t k = 0; k < out.size(); ++k)
    if (!list_put(list.get(), static_cast<Py_ssize_t>(k),
                  chunk_dict(out[k], indices[k], *pages[indices[k]])))
      return nullptr;
  return list.release();
}

}  // namespace quorvane_py
