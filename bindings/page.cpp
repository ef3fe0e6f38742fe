// The Page class: a light view of one page's extraction result, its get_text modes, images, links
// and rendering through PDFium.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "args.hpp"
#include "convert.hpp"
#include "document.hpp"
#include "markdown.hpp"
#include "quorvane/parser/strings.hpp"
#include "quorvane/render.hpp"
#include "tables.hpp"

namespace quorvane_py {

namespace {

PyObject* page_new(PyTypeObject*, PyObject*, PyObject*) {
  PyErr_SetString(PyExc_TypeError, "No constructor defined for Page");
  return nullptr;
}

void page_dealloc(PyObject* self) {
  PyPage& p = page_of(self);
  p.page.~shared_ptr();
  p.source.~shared_ptr();
  Py_XDECREF(p.document);
  free_instance(self);
}

inline const qc::PageResult& result_of(PyObject* self) { return *page_of(self).page; }

PyObject* page_number(PyObject* self, void*) { return PyLong_FromSize_t(page_of(self).number); }
PyObject* page_rect(PyObject* self, void*) { return rect_list(result_of(self).rect); }
PyObject* page_is_scanned(PyObject* self, void*) { return bool_ref(result_of(self).is_scanned); }
PyObject* page_rotation(PyObject* self, void*) { return PyLong_FromLong(result_of(self).rotation); }
PyObject* page_diagnostics(PyObject* self, void*) { return diagnostics_dict(result_of(self)); }

PyObject* page_get_images(PyObject* self, PyObject*) {
  return images_list(result_of(self).images);
}

PyObject* page_get_links(PyObject* self, PyObject*) { return links_list(result_of(self).links); }

// The page extracted again with its drawings; null with an exception set on failure.
std::shared_ptr<const qc::PageResult> detailed_of(PyObject* self) {
  const PyPage& page = page_of(self);
  std::optional<qc::Result<std::shared_ptr<const qc::PageResult>>> got;
  if (!run_without_gil(
          [&] { got.emplace(page.source->detailed_page(static_cast<std::uint32_t>(page.number))); }))
    return nullptr;
  if (!*got) {
    raise_parse_error(got->error());
    return nullptr;
  }
  return **got;
}

PyObject* page_find_tables(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"strategy", "clip", nullptr};
  PyObject* a[2];
  if (!parse_args(args, kwargs, "|OO:_find_tables", names, a)) return nullptr;
  qc::TableOptions options;
  if (!arg_strategy(a[0], &options.strategy) || !arg_clip(a[1], &options.clip)) return nullptr;
  auto detailed = detailed_of(self);
  if (!detailed) return nullptr;
  std::vector<qc::Table> tables;
  const auto number = static_cast<std::uint32_t>(page_of(self).number);
  if (!run_without_gil(
          [&] { tables = qc::find_tables(detailed->blocks, detailed->drawings, options, number); }))
    return nullptr;
  return tables_list(tables);
}

PyObject* page_get_drawings(PyObject* self, PyObject*) {
  auto detailed = detailed_of(self);
  if (!detailed) return nullptr;
  return drawings_list(detailed->drawings);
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
  if (mode == "words") return text_words(page);
  if (mode == "markdown") return page_markdown_text(self);
  raise_text(PyExc_ValueError, "unknown get_text mode: " + quorvane_core::quote_for_message(mode) +
                                   " (expected 'dict', 'text', 'blocks', 'words', or 'markdown')");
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

// Records, once per process, the folder of the PDFium that an installed pypdfium2 carries (its
// pypdfium2_raw package), found without importing it. Any failure leaves nothing recorded.
void record_package_pdfium_dir() {
  static bool done = false;  // guarded by the interpreter lock
  if (done) return;
  done = true;
  Ref util(PyImport_ImportModule("importlib.util"));
  Ref spec(util ? PyObject_CallMethod(util.get(), "find_spec", "s", "pypdfium2_raw") : nullptr);
  Ref origin(spec && spec.get() != Py_None ? PyObject_GetAttrString(spec.get(), "origin") : nullptr);
  if (!origin || !PyUnicode_Check(origin.get())) {
    PyErr_Clear();
    return;
  }
  std::string file;
  if (!arg_path(origin.get(), "origin", &file)) {
    PyErr_Clear();
    return;
  }
  try {
    qc::set_package_pdfium_dir(std::filesystem::path(file).parent_path().string());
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
    // The bytes are a PNG file: a name promising another format would mislead every reader.
    std::string lower = output->substr(output->size() < 4 ? 0 : output->size() - 4);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower != ".png") {
      PyErr_SetString(PyExc_ValueError, "argument 'output': the file name must end in .png");
      return nullptr;
    }
  }
  record_package_pdfium_dir();
  record_bundled_pdfium_dir();

  const PyPage& page = page_of(self);
  std::optional<std::expected<std::string, std::string>> png;
  int write_errno = 0;
  if (!run_without_gil([&] {
        png.emplace(page.source->render(static_cast<std::uint32_t>(page.number),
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

PyMethodDef kPageMethods[] = {
    {"get_text", QV_FN(page_get_text), METH_VARARGS | METH_KEYWORDS,
     "get_text($self, mode=\"dict\")\n--\n\n"
     "The page's text. \"dict\": {\"blocks\": [...]} with text blocks (type 0) and image blocks\n"
     "(type 1); \"text\": plain text, a line feed after each line and an empty line after each\n"
     "block; \"blocks\": (x0, y0, x1, y1, text, block_no, block_type) tuples; \"words\":\n"
     "(x0, y0, x1, y1, word, block_no, line_no, word_no) tuples; \"markdown\": the page as\n"
     "Markdown (see Document.to_markdown)."},
    {"get_images", QV_FN(page_get_images), METH_NOARGS,
     "get_images($self)\n--\n\nOne dict per image of the page."},
    {"get_drawings", QV_FN(page_get_drawings), METH_NOARGS,
     "get_drawings($self)\n--\n\n"
     "The page's painted paths in drawing order, one dict each: \"type\" (\"s\" stroke, \"f\" fill,\n"
     "\"fs\" both), \"rect\", \"width\", \"color\" and \"fill\" (sRGB integers; None for what is not\n"
     "painted), \"even_odd\", \"clip\" (the clip box in force, or None) and \"items\": (\"l\", p1, p2),\n"
     "(\"re\", rect) and (\"c\", p1, p2, p3, p4). Coordinates are PDF user space (y up)."},
    {"_find_tables", QV_FN(page_find_tables), METH_VARARGS | METH_KEYWORDS,
     "_find_tables($self, strategy=\"auto\", clip=None)\n--\n\n"
     "The page's tables as dicts (Page.find_tables wraps them in Table objects)."},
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
    {"rect", page_rect, nullptr,
     "The visible page box [x0, y0, x1, y1] in PDF user space (y up): the crop box within the\n"
     "media box.",
     nullptr},
    {"rotation", page_rotation, nullptr,
     "The page's /Rotate in degrees (0, 90, 180 or 270); boxes are not turned by it.", nullptr},
    {"bbox", page_rect, nullptr, "Alias of rect.", nullptr},
    {"is_scanned", page_is_scanned, nullptr, "True when the page looks like a scanned image.",
     nullptr},
    {"diagnostics", page_diagnostics, nullptr,
     "Counters of content that was dropped or may be mis-decoded:\n"
     "rotated_char_count: characters under a rotated or sheared text matrix (include_rotated=True\n"
     "  recovers them);\n"
     "type3_char_count: characters drawn with Type 3 fonts, whose positions may be off;\n"
     "undecoded_byte_count: bytes that decoded to U+FFFD for want of a ToUnicode map or encoding;\n"
     "out_of_page_char_count: characters dropped because they lie wholly outside the visible\n"
     "  page box (the crop box within the media box);\n"
     "inline_image_count: inline images in the content (get_images lists them with \"inline\":\n"
     "  True unless the document was opened with include_inline_images=False);\n"
     "overprinted_char_count: characters dropped because the same glyph was drawn again over\n"
     "  them (fake bold);\n"
     "hidden_char_count: characters left out as optional content (layers) that viewers hide;\n"
     "warnings: texts of what was repaired, skipped or cut short on this page;\n"
     "error: why the page failed (it is then empty), or None.",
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


}  // namespace

PyType_Spec kPageSpec = {"quorvane.Page", sizeof(PyPage), 0, Py_TPFLAGS_DEFAULT, kPageSlots};

}  // namespace quorvane_py
