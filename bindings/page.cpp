// The Page class: a light view of one page's extraction result, its get_text modes, images, links
// and rendering through PDFium.
#include <algorithm>
#include <cctype>
#include <cmath>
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
#include "quorvane/docdata.hpp"
#include "quorvane/query.hpp"
#include "quorvane/render.hpp"
#include "tables.hpp"

namespace quorvane_py {

namespace {

// Construction from Python is refused: every call raises TypeError and returns null, so a Page
// only exists when C++ code fills in a PyPage.
PyObject* page_new(PyTypeObject*, PyObject*, PyObject*) {
  PyErr_SetString(PyExc_TypeError, "No constructor defined for Page");
  return nullptr;
}

// The fields are C++ objects living in memory the type allocated, so their destructors run by
// hand, each exactly once, before free_instance releases the block. The document reference may be
// null, which is why Py_XDECREF is used; nothing may touch the PyPage after this.
void page_dealloc(PyObject* self) {
  PyPage& p = page_of(self);
  p.page.~shared_ptr();
  p.source.~shared_ptr();
  Py_XDECREF(p.document);
  p.labels.~shared_ptr();
  p.lazy.~shared_ptr();
  free_instance(self);
}

// The page's extraction result: the one it holds, or (a page of a lazily opened document) the
// document's cached result, extracted now when it is not cached. Null with an exception set when
// that extraction could not run.
std::shared_ptr<const qc::PageResult> result_of(PyObject* self) {
  // A held result is returned at once. Otherwise the page must have a lazy source, and its
  // page(number) call runs with the interpreter lock released. A false return from run_without_gil
  // means the call failed and an exception is pending.
  const PyPage& p = page_of(self);
  if (p.page) return p.page;
  std::shared_ptr<const qc::PageResult> result;
  if (!run_without_gil([&] { result = p.lazy->page(p.number); })) return nullptr;
  return result;
}

// Pages of a document opened from bytes have no name to show. Otherwise the name is decoded with
// the filesystem encoding and %R quotes it, giving for example <Page 3 of 'report.pdf'>.
PyObject* page_repr(PyObject* self) {
  const PyPage& p = page_of(self);
  if (p.source->from_bytes()) return PyUnicode_FromFormat("<Page %zu of (bytes)>", p.number);
  Ref name(PyUnicode_DecodeFSDefault(p.source->name().c_str()));
  if (!name) return nullptr;
  return PyUnicode_FromFormat("<Page %zu of %R>", p.number, name.get());
}

// An empty label list means the document defines no labels, so the getter returns None. Otherwise
// the list is indexed by the page number, so it needs an entry for every page.
PyObject* page_label(PyObject* self, void*) {
  const PyPage& p = page_of(self);
  if (p.labels->empty()) Py_RETURN_NONE;
  return text((*p.labels)[p.number]);
}

// number is the only geometry-free getter that needs no result. rect, is_scanned, rotation and
// diagnostics go through result_of, so reading them on a lazily opened document can start that
// page's extraction.
PyObject* page_number(PyObject* self, void*) { return PyLong_FromSize_t(page_of(self).number); }
PyObject* page_rect(PyObject* self, void*) {
  auto page = result_of(self);
  return page ? rect_list(page->rect) : nullptr;
}
PyObject* page_is_scanned(PyObject* self, void*) {
  auto page = result_of(self);
  return page ? bool_ref(page->is_scanned) : nullptr;
}
PyObject* page_rotation(PyObject* self, void*) {
  auto page = result_of(self);
  return page ? PyLong_FromLong(page->rotation) : nullptr;
}
PyObject* page_diagnostics(PyObject* self, void*) {
  auto page = result_of(self);
  return page ? diagnostics_dict(*page) : nullptr;
}

// Like the getters above, this may extract a lazy page first. A null result passes its pending
// exception straight on.
PyObject* page_get_images(PyObject* self, PyObject*) {
  auto page = result_of(self);
  return page ? images_list(page->images) : nullptr;
}

// Links come from the same page result as images, so a lazy page is extracted at most once for
// both.
PyObject* page_get_links(PyObject* self, PyObject*) {
  auto page = result_of(self);
  return page ? links_list(page->links) : nullptr;
}

// ---- Text where it is: clip rectangles, phrase search, characters -----------------------------

// A rectangle: any sequence of four numbers (x0, y0, x1, y1).
bool arg_rect(PyObject* o, const char* name, qc::Rect* out) {
  // Strings are sequences but are rejected here, so "abcd" fails even though it has four items.
  // Any other sequence is copied into a list so its length can be checked. A failure from that
  // copy is cleared so the caller always sees the same TypeError.
  Ref seq(PySequence_Check(o) && !PyUnicode_Check(o) ? PySequence_List(o) : nullptr);
  if (!seq || PyList_Size(seq.get()) != 4) {
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "argument '%s': expected a rectangle of four numbers", name);
    return false;
  }
  // PyFloat_AsDouble accepts ints and objects with __float__. A result of -1.0 is an error only
  // when an exception is also set, so [0, 0, -1, 5] is accepted.
  for (Py_ssize_t i = 0; i < 4; ++i) {
    const double v = PyFloat_AsDouble(PyList_GetItem(seq.get(), i));
    if (v == -1.0 && PyErr_Occurred()) {
      prefix_pending_error(name);
      return false;
    }
    (*out)[static_cast<std::size_t>(i)] = v;
  }
  return true;
}

// The keys of a character dictionary, interned once.
enum CharKey { kCharC, kCharBbox, kCharOrigin, kCharAngle, kCharFont, kCharSize, kCharColor,
               // kCharKeyCount has to stay last, since it sizes both tables in char_key.
               kCharFlags, kCharBlock, kCharLine, kCharSpan, kCharKeyCount };
// Each key is interned on first use and cached for the life of the process. If interning fails,
// the slot stays null and the next call tries again.
PyObject* char_key(CharKey k) {
  static PyObject* keys[kCharKeyCount] = {};
  static const char* const names[kCharKeyCount] = {"c",     "bbox",  "origin", "angle",
                                                   "font",  "size",  "color",  "flags",
                                                   "block", "line",  "span"};
  if (!keys[k]) keys[k] = PyUnicode_InternFromString(names[k]);
  return keys[k];
}

// Takes ownership of value: it is released whether or not the insert succeeds. A null value means
// its builder already failed with an exception set, so the dict is left untouched.
bool put_char(PyObject* dict, CharKey k, PyObject* value) {
  if (!value) return false;
  PyObject* key = char_key(k);
  const int rc = key ? PyDict_SetItem(dict, key, value) : -1;
  Py_DECREF(value);
  return rc == 0;
}

// get_text("chars"): one dict per character, in reading order or (`stream_order`) in the order
// the content stream draws them.
PyObject* text_chars(const qc::PageResult& page, bool stream_order) {
  // Positions are placed using the page's top_left flag and rotation. The sort is stable, so
  // characters with equal seq keep their reading order.
  std::vector<qc::PlacedChar> chars = qc::placed_chars(page.blocks, page.top_left, page.rotation);
  if (stream_order)
    std::stable_sort(chars.begin(), chars.end(), [](const qc::PlacedChar& a, const qc::PlacedChar& b) {
      return a.info->seq < b.info->seq;
    });
  Ref list(PyList_New(static_cast<Py_ssize_t>(chars.size())));
  if (!list) return nullptr;
  GcPause pause;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const qc::PlacedChar& pc = chars[i];
    const qc::CharInfo& c = *pc.info;
    std::string utf8;
    qc::append_utf8(utf8, c.c);
    const double origin[2] = {pc.origin_x, pc.origin_y};
    Ref d(PyDict_New());
    // The chain stops at the first failing step. The half-built dict and list are released by
    // their Ref owners, and the pending exception is returned as null.
    if (!d || !put_char(d.get(), kCharC, text(utf8)) ||
        !put_char(d.get(), kCharBbox, rect_list(qc::Rect{c.x0, c.y0, c.x1, c.y1})) ||
        !put_char(d.get(), kCharOrigin, float_list(origin, 2)) ||
        !put_char(d.get(), kCharAngle, PyFloat_FromDouble(pc.angle)) ||
        !put_char(d.get(), kCharFont, text(pc.span->font)) ||
        !put_char(d.get(), kCharSize, PyFloat_FromDouble(c.size)) ||
        !put_char(d.get(), kCharColor, PyLong_FromUnsignedLong(c.color)) ||
        !put_char(d.get(), kCharFlags, PyLong_FromUnsignedLong(pc.span->flags)) ||
        !put_char(d.get(), kCharBlock, PyLong_FromUnsignedLong(pc.block)) ||
        !put_char(d.get(), kCharLine, PyLong_FromUnsignedLong(pc.line)) ||
        !put_char(d.get(), kCharSpan, PyLong_FromUnsignedLong(pc.span_index)) ||
        !list_put(list.get(), static_cast<Py_ssize_t>(i), d.release()))
      return nullptr;
  }
  return list.release();
}

// get_text("text") in content-stream order: the characters as drawn, a line feed where the
// next one belongs to another line of the layout.
PyObject* text_stream_order(const qc::PageResult& page) {
  std::vector<qc::PlacedChar> chars = qc::placed_chars(page.blocks);
  std::stable_sort(chars.begin(), chars.end(), [](const qc::PlacedChar& a, const qc::PlacedChar& b) {
    return a.info->seq < b.info->seq;
  });
  std::string out;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const qc::CharInfo& c = *chars[i].info;
    if (i > 0 && (chars[i].block != chars[i - 1].block || chars[i].line != chars[i - 1].line))
      out += '\n';
    qc::append_utf8(out, c.c);
  }
  if (!out.empty()) out += '\n';
  return text(out);
}

// The format "O|O$O" makes text required, ignore_case optional and positional, and clip
// keyword-only. ignore_case defaults to true, and a clip of None searches the whole page. With a
// clip, the search runs over the clipped blocks, so a match crossing the clip edge is cut to the
// part inside.
PyObject* page_search_for(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"text", "ignore_case", "clip", nullptr};
  PyObject* a[3];
  if (!parse_args(args, kwargs, "O|O$O:search_for", names, a)) return nullptr;
  std::string needle;
  bool ignore_case = true;
  qc::Rect clip{};
  const bool clipped = a[2] && a[2] != Py_None;
  if (!arg_str(a[0], "text", &needle) || !arg_bool(a[1], "ignore_case", &ignore_case) ||
      (clipped && !arg_rect(a[2], "clip", &clip)))
    return nullptr;
  auto page = result_of(self);
  if (!page) return nullptr;
  std::vector<qc::Rect> boxes;
  if (clipped)
    boxes = qc::search_blocks(qc::clip_blocks(page->blocks, clip), needle, ignore_case);
  else
    boxes = qc::search_blocks(page->blocks, needle, ignore_case);
  Ref list(PyList_New(static_cast<Py_ssize_t>(boxes.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < boxes.size(); ++i)
    if (!list_put(list.get(), static_cast<Py_ssize_t>(i), rect_list(boxes[i]))) return nullptr;
  return list.release();
}

// page.get_annotations(): the page's annotations (popups left out) as dicts of type, rect,
// contents, author, creationDate, modDate and, for text markup, the text under its quadrilaterals.
PyObject* page_get_annotations(PyObject* self, PyObject*) {
  // The result is fetched first because markup text is read from its blocks. Annotations are read
  // from the parsed document; a page number past the document's page list leaves the list empty
  // instead of raising.
  const PyPage& p = page_of(self);
  auto page = result_of(self);
  if (!page) return nullptr;
  std::vector<qc::Annotation> annotations;
  if (!with_core_document(*p.source, p.lazy,
                          [&](const qc::Document& d, const std::vector<qc::ObjectId>& pages) {
                            if (p.number < pages.size())
                              annotations = qc::read_annotations(d, pages[p.number]);
                          }))
    return nullptr;
  Ref list(PyList_New(static_cast<Py_ssize_t>(annotations.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < annotations.size(); ++i) {
    const qc::Annotation& a = annotations[i];
    // Only these four subtypes get their covered text; every other type gets None under "text".
    const bool markup = a.type == "Highlight" || a.type == "Underline" || a.type == "StrikeOut" ||
                        a.type == "Squiggly";
    PyObject* under = nullptr;
    if (markup) {
      // Each quadrilateral's text, one after another, its lines joined by spaces.
      std::string joined;
      for (const qc::Rect& quad : a.quads) {
        // Each quadrilateral is turned into the page's top-left frame before clipping. Its lines
        // are joined with spaces, trailing spaces are dropped and empty parts are skipped. For
        // example, quads reading "foo\n" and "bar baz\n" give "foo bar baz".
        std::string part = qc::plain_text(qc::clip_blocks(page->blocks, qc::top_left_box(*page, quad)));
        for (char& c : part)
          if (c == '\n') c = ' ';
        while (!part.empty() && part.back() == ' ') part.pop_back();
        if (part.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += part;
      }
      under = text(joined);
    } else {
      under = none_ref();
    }
    // under is owned before the dict is built, so an early return further on still releases it.
    Ref under_ref(under);
    if (!under_ref) return nullptr;
    Ref d(PyDict_New());
    // put takes ownership of value the same way put_char does, and returns false on a null value
    // or a failed insert.
    auto put = [&](const char* key, PyObject* value) {
      if (!value) return false;
      const int rc = PyDict_SetItemString(d.get(), key, value);
      Py_DECREF(value);
      return rc == 0;
    };
    if (!d || !put("type", text(a.type)) ||
        !put("rect", rect_list(qc::top_left_box(*page, a.rect))) ||
        !put("contents", text(a.contents)) || !put("author", text(a.author)) ||
        !put("creationDate", opt_text(a.creation_date)) || !put("modDate", opt_text(a.mod_date)) ||
        !put("text", under_ref.release()) || !list_put(list.get(), static_cast<Py_ssize_t>(i), d.release()))
      return nullptr;
  }
  return list.release();
}

// The page cut to `clip` for get_text: its blocks rebuilt from the characters inside, the images
// at least half inside, everything else as it is.
qc::PageResult clipped_page(const qc::PageResult& page, const qc::Rect& clip) {
  // Besides blocks and images, only rect, rotation, top_left and is_scanned are copied into the
  // new result.
  qc::PageResult out;
  out.rect = page.rect;
  out.rotation = page.rotation;
  out.top_left = page.top_left;
  out.is_scanned = page.is_scanned;
  out.blocks = qc::clip_blocks(page.blocks, clip);
  // The clip is normalised first, so corners given in either order describe the same area.
  const qc::Rect area{std::min(clip[0], clip[2]), std::min(clip[1], clip[3]),
                      std::max(clip[0], clip[2]), std::max(clip[1], clip[3])};
  for (const auto& im : page.images) {
    const double w = std::min(im.bbox[2], area[2]) - std::max(im.bbox[0], area[0]);
    const double h = std::min(im.bbox[3], area[3]) - std::max(im.bbox[1], area[1]);
    const double full = (im.bbox[2] - im.bbox[0]) * (im.bbox[3] - im.bbox[1]);
    // An image is kept when the overlap covers at least half its area. For an image [0,0,10,10]
    // and a clip [5,0,20,10], w=5 and h=10, so the overlap of 50 reaches half of 100 and the image
    // is kept. A zero-width image always gets w ≤ 0 and is dropped.
    if (w > 0 && h > 0 && w * h >= 0.5 * full) out.images.push_back(im);
  }
  return out;
}

// The page extracted again with its drawings; null with an exception set on failure.
std::shared_ptr<const qc::PageResult> detailed_of(PyObject* self) {
  // Every call extracts the page again with the lock released; nothing here caches the detailed
  // result. The optional is filled inside the lambda, and a failed Result becomes a parse error.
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

// Both arguments are optional. The detailed extraction is needed because table finding reads the
// page's drawings as well as its blocks, and the search itself also runs without the lock.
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

// Each call repeats the detailed extraction, so callers wanting drawings several times should keep
// the returned list.
PyObject* page_get_drawings(PyObject* self, PyObject*) {
  auto detailed = detailed_of(self);
  if (!detailed) return nullptr;
  return drawings_list(detailed->drawings);
}
// The format "|O$OOOO" leaves mode as the only positional argument; the rest are keyword-only,
// with defaults "dict" and "reading".
PyObject* page_get_text(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"mode", "clip", "order", "expand_ligatures", "dehyphenate",
                                nullptr};
  PyObject* a[5];
  if (!parse_args(args, kwargs, "|O$OOOO:get_text", names, a)) return nullptr;
  std::string mode = "dict";
  std::string order = "reading";
  qc::PlainTextOptions plain;
  qc::Rect clip{};
  const bool clipped = a[1] && a[1] != Py_None;
  if (!arg_str(a[0], "mode", &mode) || (clipped && !arg_rect(a[1], "clip", &clip)) ||
      !arg_str(a[2], "order", &order) ||
      !arg_bool(a[3], "expand_ligatures", &plain.expand_ligatures) ||
      !arg_bool(a[4], "dehyphenate", &plain.dehyphenate))
    return nullptr;
  // order is checked before any extraction, whereas an unknown mode is only reported after the
  // page result has been fetched.
  if (order != "reading" && order != "stream") {
    raise_text(PyExc_ValueError, "argument 'order': expected 'reading' or 'stream', not " +
                                     quorvane_core::quote_for_message(order));
    return nullptr;
  }
  std::optional<qc::PageResult> cut;
  auto held = result_of(self);
  if (!held) return nullptr;
  // The clipped copy lives in cut until the function returns, so the page reference stays valid
  // for every mode below.
  if (clipped) cut.emplace(clipped_page(*held, clip));
  const qc::PageResult& page = cut ? *cut : *held;
  // "chars" is handled first because it is the only mode besides "text" that accepts both orders.
  if (mode == "chars") return text_chars(page, order == "stream");
  if (order == "stream") {
    if (mode != "text") {
      raise_text(PyExc_ValueError, "order='stream' is given by the \"text\" and \"chars\" modes");
      return nullptr;
    }
    return text_stream_order(page);
  }
  // The ligature and dehyphenation options only have an effect in reading-order "text"; every
  // other mode ignores them. Without them, "text" falls through to text_plain.
  if (mode == "text" && (plain.expand_ligatures || plain.dehyphenate))
    return text(qc::plain_text(page.blocks, plain));
  // ---- end of text where it is ----
  if (mode == "dict") return text_dict(page, page_of(self).number);
  if (mode == "text") return text_plain(page);
  if (mode == "blocks") return text_blocks(page);
  if (mode == "words") return text_words(page);
  if (mode == "markdown") return page_markdown_text(self);
  raise_text(PyExc_ValueError, "unknown get_text mode: " + quorvane_core::quote_for_message(mode) +
                                   " (expected 'dict', 'text', 'blocks', 'words', 'chars', or "
                                   "'markdown')");
  return nullptr;
}

// Records the `_pdfium` folder beside the installed package, when there is one, as the place of a
// bundled PDFium. Any failure on the way just leaves nothing recorded.
void record_bundled_pdfium_dir() {
  // The package is found by importing it. Its __file__ is used, or the first entry of __path__
  // when there is no usable __file__. For a __file__ of /x/quorvane/__init__.py, the candidate
  // folder is /x/quorvane/_pdfium.
  Ref module(PyImport_ImportModule("quorvane"));
  if (!module) {
    PyErr_Clear();
    return;
  }
  Ref file(PyObject_GetAttrString(module.get(), "__file__"));
  if (!file || !PyUnicode_Check(file.get())) {
    PyErr_Clear();
    // The failed lookup is reset so that only the __path__ fallback can set file.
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
  // The path goes back to bytes in the filesystem encoding, so names that cannot be decoded
  // round-trip unchanged into std::filesystem.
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
    // Only an existing folder is recorded. The error_code form keeps is_directory from throwing,
    // and the catch covers any throw from building the path.
    if (std::filesystem::is_directory(dir, ec)) qc::set_bundled_pdfium_dir(dir.string());
  } catch (...) {
  }
}

// Records, once per process, the folder of the PDFium that an installed pypdfium2 carries (its
// pypdfium2_raw package), found without importing it. Any failure leaves nothing recorded.
void record_package_pdfium_dir() {
  // The flag is set before the lookup, so a failed lookup is never repeated. find_spec locates the
  // top-level package and its origin file without running it, and the origin's parent folder is
  // what gets recorded.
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
  long long dpi = 150;
  std::optional<std::string> output;
  if (a[0] && !arg_i64(a[0], "dpi", &dpi)) return nullptr;
  // Beyond 2400 dpi a page is gigabytes of pixels; below 1 there is no image.
  if (dpi < 1 || dpi > 2400) {
    PyErr_Format(PyExc_ValueError, "argument 'dpi': must be between 1 and 2400, not %lld", dpi);
    return nullptr;
  }
  if (a[1] && a[1] != Py_None) {
    output.emplace();
    if (!arg_fspath(a[1], "output", &*output)) return nullptr;
    // The bytes are a PNG file: a name promising another format would mislead every reader.
    std::string lower = output->substr(output->size() < 4 ? 0 : output->size() - 4);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower != ".png") {
      PyErr_SetString(PyExc_ValueError, "argument 'output': the file name must end in .png");
      return nullptr;
    }
  }
  // Both folders are recorded before rendering so the render call can locate a PDFium library.
  record_package_pdfium_dir();
  record_bundled_pdfium_dir();

  const PyPage& page = page_of(self);
  std::optional<std::expected<std::string, std::string>> png;
  int write_errno = 0;
  // Rendering and the file write both run with the lock released. errno is copied into write_errno
  // there, before Python code can change it.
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
          // A short write with errno unset still counts as a failure, reported as EIO.
          if (!ok) write_errno = errno ? errno : EIO;
          // A close error is kept only when the write itself succeeded, so the first failure is
          // the one reported.
          if (std::fclose(f) != 0 && ok) write_errno = errno ? errno : EIO;
        }
      }))
    return nullptr;
  // A render failure becomes RuntimeError with the core's message. A write failure becomes OSError
  // naming the output argument as given, and the PNG bytes are then discarded; a partly written
  // file may remain.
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

// Each docstring begins with a signature line ended by "--", the CPython convention that inspect
// reads as the text signature.
PyMethodDef kPageMethods[] = {
    {"get_text", QV_FN(page_get_text), METH_VARARGS | METH_KEYWORDS,
     "get_text($self, mode=\"dict\", *, clip=None, order=\"reading\", expand_ligatures=False, "
     "dehyphenate=False)\n--\n\n"
     "The page's text. \"dict\": {\"blocks\": [...]} with text blocks (type 0) and image blocks\n"
     "(type 1); \"text\": plain text, a line feed after each line and an empty line after each\n"
     "block; \"blocks\": (x0, y0, x1, y1, text, block_no, block_type) tuples; \"words\":\n"
     "(x0, y0, x1, y1, word, block_no, line_no, word_no) tuples; \"markdown\": the page as\n"
     "Markdown (see Document.to_markdown); \"chars\": one dict per\n"
     "character (c, bbox, origin, angle, font, size, color, flags, block, line, span).\n"
     "clip=(x0, y0, x1, y1) keeps the characters at least half inside and rebuilds lines and\n"
     "blocks from them; order=\"stream\" (\"text\", \"chars\") gives content-stream order;\n"
     "expand_ligatures spells out ligatures and dehyphenate joins words broken at a line end\n"
     "(\"text\")."},
    {"search_for", QV_FN(page_search_for), METH_VARARGS | METH_KEYWORDS,
     "search_for($self, text, ignore_case=True, *, clip=None)\n--\n\n"
     "Where text occurs on the page: one [x0, y0, x1, y1] per line a match touches, matches in\n"
     "reading order. Matches run across line breaks (read as a space) and across a hyphen that\n"
     "ends a line; white space runs compare as one space."},
    {"get_annotations", QV_FN(page_get_annotations), METH_NOARGS,
     "get_annotations($self)\n--\n\n"
     "The page's annotations (popups left out): dicts of type (the /Subtype, such as \"Text\" or\n"
     "\"Highlight\"), rect, contents, author, creationDate, modDate, and text: for Highlight,\n"
     "Underline, StrikeOut and Squiggly the text under them, else None."},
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

// All entries are read-only because no setters are given. bbox reuses the rect getter, so both
// return the same list.
PyGetSetDef kPageGetSet[] = {
    {"number", page_number, nullptr, "The 0-based page index.", nullptr},
    {"label", page_label, nullptr,
     "The page's label as the document names it (\"iv\", \"12\", \"A-3\"), or None when the\n"
     "document gives no labels.",
     nullptr},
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

// Setting tp_new to page_new is what makes Page() fail from Python.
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
    {Py_tp_repr, reinterpret_cast<void*>(page_repr)},
    {0, nullptr},
};


}  // namespace

// The flags are only Py_TPFLAGS_DEFAULT, so the type cannot be subclassed and takes no part in
// cyclic garbage collection.
PyType_Spec kPageSpec = {"quorvane.Page", sizeof(PyPage), 0, Py_TPFLAGS_DEFAULT, kPageSlots};

}  // namespace quorvane_py
