// Definitions of the result conversions declared in convert.hpp.
#include "convert.hpp"

#include "tables.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "quorvane/layout.hpp"
#include "quorvane/parser/strings.hpp"

namespace quorvane_py {

namespace {

// Converts text records. Font names and sizes repeat from span to span, so recent objects of each
// are reused instead of being built again.
class TextConverter {
 public:
  // Values are built inline and handed to dict_put, and the chain stops at the first failure. The
  // box may reuse the line's float objects, and font and size come from the recent-object caches.
  PyObject* span(const qc::TextSpan& s) {
    Ref d(shape_dict(kShapeSpan));
    if (!d) return nullptr;
    if (!dict_put(d.get(), kBbox, span_box(s.bbox)) || !dict_put(d.get(), kText, text(s.text)) ||
        !dict_put(d.get(), kFont, font(s.font)) || !dict_put(d.get(), kSize, size(s.size)) ||
        !dict_put(d.get(), kColor, PyLong_FromUnsignedLong(s.color)) ||
        !dict_put(d.get(), kFlags, PyLong_FromUnsignedLong(s.flags)))
      return nullptr;
    return d.release();
  }

  PyObject* line(const qc::TextLine& l) {
    // The box list is built first so its four floats can be remembered for the spans. prev_floats_
    // is reset so the first span of each line is compared only with its own line's box, never with
    // the last span of the previous line.
    Ref d(shape_dict(kShapeLine));
    if (!d) return nullptr;
    Ref box(rect_list(l.bbox));
    if (!box) return nullptr;
    // Borrowed: the line's dictionary keeps the list, and with it these floats, alive.
    for (Py_ssize_t k = 0; k < 4; ++k) line_floats_[k] = PyList_GetItem(box.get(), k);
    line_box_ = l.bbox;
    for (auto& f : prev_floats_) f = nullptr;
    if (!dict_put(d.get(), kBbox, box.release())) return nullptr;
    Ref spans(PyList_New(static_cast<Py_ssize_t>(l.spans.size())));
    if (!spans) return nullptr;
    for (std::size_t i = 0; i < l.spans.size(); ++i)
      if (!list_put(spans.get(), static_cast<Py_ssize_t>(i), span(l.spans[i]))) return nullptr;
    if (!dict_put(d.get(), kSpans, spans.release())) return nullptr;
    return d.release();
  }

  PyObject* lines(const qc::TextBlock& b) {
    Ref list(PyList_New(static_cast<Py_ssize_t>(b.lines.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < b.lines.size(); ++i)
      if (!list_put(list.get(), static_cast<Py_ssize_t>(i), line(b.lines[i]))) return nullptr;
    return list.release();
  }

  // The block dictionary of the module functions: "type", "page", "bbox", "lines".
  PyObject* block_with_page(const qc::TextBlock& b, PyObject* page) {
    Ref d(shape_dict(kShapeBlockWithPage));
    if (!d) return nullptr;
    // Type 0 marks a text block; image dictionaries made with with_type carry 1. The page index
    // object is shared by all blocks of a page, each holding its own new reference.
    if (!dict_put(d.get(), kType, PyLong_FromLong(0)) ||
        !dict_put(d.get(), kPage, Ref::borrow(page).release()) ||
        !dict_put(d.get(), kBbox, rect_list(b.bbox)) || !dict_put(d.get(), kLines, lines(b)))
      return nullptr;
    return d.release();
  }

  // The block dictionary of Page.get_text("dict"): "type", "bbox", "number", "lines".
  PyObject* block_with_number(const qc::TextBlock& b, PyObject* number) {
    Ref d(shape_dict(kShapeBlockWithNumber));
    if (!d) return nullptr;
    if (!dict_put(d.get(), kType, PyLong_FromLong(0)) ||
        !dict_put(d.get(), kBbox, rect_list(b.bbox)) ||
        !dict_put(d.get(), kNumber, Ref::borrow(number).release()) ||
        !dict_put(d.get(), kLines, lines(b)))
      return nullptr;
    return d.release();
  }

 private:
  // A span's box as a new list. Most lines hold one span, whose box is the line's: a coordinate
  // equal to the line's (same bits, so 0.0 and -0.0 stay apart) shares the line's float object.
  PyObject* span_box(const qc::Rect& r) {
    // Example: for the line box [10, 20, 110, 32], the span [10, 20, 60, 32] reuses the line's x0,
    // y0 and y1 and gets a new x1. The next span [60, 20, 110, 32] gets a new x0 and reuses the
    // line's y0, x1 and y1.
    Ref list(PyList_New(4));
    if (!list) return nullptr;
    for (std::size_t k = 0; k < 4; ++k) {
      PyObject* f;
      if (std::memcmp(&r[k], &line_box_[k], sizeof(double)) == 0) {
        f = line_floats_[k];
        Py_INCREF(f);
      } else if (prev_floats_[k] && std::memcmp(&r[k], &prev_box_[k], sizeof(double)) == 0) {
        // Spans of one font on a line share their top and bottom.
        f = prev_floats_[k];
        Py_INCREF(f);
      } else {
        f = PyFloat_FromDouble(r[k]);
      }
      if (!list_put(list.get(), static_cast<Py_ssize_t>(k), f)) return nullptr;
      // list_put has taken f's reference, so this pointer is borrowed. The next span of the line
      // compares against it through prev_box_.
      prev_floats_[k] = f;  // borrowed: the line's dictionary keeps this span's list alive
    }
    prev_box_ = r;
    return list.release();
  }

  // Font names and sizes come back to a few values on a page (body text, headings, emphasis,
  // maths), so a handful of recent objects of each is kept, replaced round-robin.
  static constexpr std::size_t kRecent = 8;

  PyObject* font(const std::string& name) {
    // A linear scan of 8 slots. On a miss, the new str replaces the oldest slot, so the ninth
    // distinct name lands in slot 8 % 8 = 0. The cache holds its own reference, and each caller
    // gets a new one.
    for (std::size_t i = 0; i < kRecent; ++i)
      if (font_objs_[i] && font_names_[i] == name) return Ref::borrow(font_objs_[i].get()).release();
    Ref f(text(name));
    if (!f) return nullptr;
    const std::size_t slot = font_next_++ % kRecent;
    font_names_[slot] = name;
    font_objs_[slot] = Ref::borrow(f.get());
    return f.release();
  }

  PyObject* size(double v) {
    // Compared bit for bit, as boxes are, so 0.0 and -0.0 stay distinct. Slots without an object
    // are skipped, so the zero-filled size_values_ never match.
    for (std::size_t i = 0; i < kRecent; ++i)
      if (size_objs_[i] && std::memcmp(&size_values_[i], &v, sizeof v) == 0)
        return Ref::borrow(size_objs_[i].get()).release();
    Ref f(PyFloat_FromDouble(v));
    if (!f) return nullptr;
    const std::size_t slot = size_next_++ % kRecent;
    size_values_[slot] = v;
    size_objs_[slot] = Ref::borrow(f.get());
    return f.release();
  }

  // The current line's box, with its float objects borrowed from that line's list.
  qc::Rect line_box_{};
  PyObject* line_floats_[4] = {};
  // The previous span's box and floats on the current line. The floats are null after each new
  // line.
  qc::Rect prev_box_{};
  PyObject* prev_floats_[4] = {};
  std::string font_names_[kRecent];
  Ref font_objs_[kRecent];
  // Round-robin counters. They are never reset and are used only modulo kRecent.
  std::size_t font_next_ = 0;
  double size_values_[kRecent] = {};
  Ref size_objs_[kRecent];
  std::size_t size_next_ = 0;
};

}  // namespace

PyObject* image_to_dict(const qc::ExtractedImage& im, bool with_type) {
  // with_type selects the shape that adds "type": 1, for the mixed block list of text_dict. Empty
  // image data becomes None, and the "inline" key is present only for inline images.
  Ref d(shape_dict(with_type ? kShapeImageTyped : kShapeImage));
  if (!d) return nullptr;
  if (!dict_put(d.get(), kBbox, rect_list(im.bbox)) ||
      !dict_put(d.get(), kWidth, PyLong_FromUnsignedLong(im.width)) ||
      !dict_put(d.get(), kHeight, PyLong_FromUnsignedLong(im.height)) ||
      !dict_put(d.get(), kBpc, PyLong_FromUnsignedLong(im.bpc)) ||
      !dict_put(d.get(), kColorspace, text(im.colorspace)) ||
      !dict_put(d.get(), kXref, PyLong_FromUnsignedLong(im.xref)) ||
      !dict_put(d.get(), kExt, text(im.ext)) ||
      !dict_put(d.get(), kImage,
                im.image.empty() ? none_ref()
                                 : PyBytes_FromStringAndSize(
                                       im.image.data(), static_cast<Py_ssize_t>(im.image.size()))))
    return nullptr;
  if (im.is_inline && !dict_put(d.get(), kInline, PyBool_FromLong(1))) return nullptr;
  if (with_type && !dict_put(d.get(), kType, PyLong_FromLong(1))) return nullptr;
  return d.release();
}

PyObject* link_to_dict(const qc::PageLink& l) {
  Ref d(shape_dict(kShapeLink));
  if (!d) return nullptr;
  // "from" and "bbox" get the same rectangle as two separate lists, so changing one in Python
  // leaves the other unchanged.
  if (!dict_put(d.get(), kKind, kind_name(l.kind)) ||
      !dict_put(d.get(), kFrom, rect_list(l.rect)) ||
      !dict_put(d.get(), kBbox, rect_list(l.rect)) ||
      !dict_put(d.get(), kPage, PyLong_FromUnsignedLong(l.page)) ||
      !dict_put(d.get(), kUri, text_or_none(l.uri)) || !dict_put(d.get(), kTo, opt_u32(l.to)) ||
      !dict_put(d.get(), kToPoint, point_or_none(l.to_point)) ||
      !dict_put(d.get(), kName, text_or_none(l.name)) ||
      !dict_put(d.get(), kFile, text_or_none(l.file)) ||
      !dict_put(d.get(), kRemotePage, opt_u32(l.remote_page)))
    return nullptr;
  return d.release();
}

PyObject* links_list(const std::vector<qc::PageLink>& links) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(links.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < links.size(); ++i)
    if (!list_put(list.get(), static_cast<Py_ssize_t>(i), link_to_dict(links[i]))) return nullptr;
  return list.release();
}

PyObject* warning_texts(const std::vector<qc::Warning>& warnings, bool with_page) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(warnings.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    const qc::Warning& w = warnings[i];
    // Pages are shown 1-based: a warning on page index 4 with with_page reads "page 5: message".
    // Without with_page, or without a page, only the message is kept.
    PyObject* item = with_page && w.page
                         ? text("page " + std::to_string(*w.page + 1) + ": " + w.message)
                         : text(w.message);
    if (!list_put(list.get(), static_cast<Py_ssize_t>(i), item)) return nullptr;
  }
  return list.release();
}

PyObject* diagnostics_dict(const qc::PageResult& p) {
  Ref d(PyDict_New());
  if (!d) return nullptr;
  // Every counter is converted as unsigned long long. "error" is None when the page has no error,
  // and warnings carry no page prefix because the dictionary already belongs to one page.
  if (!dict_put(d.get(), kRotatedCharCount, PyLong_FromUnsignedLongLong(p.rotated_char_count)) ||
      !dict_put(d.get(), kType3CharCount, PyLong_FromUnsignedLongLong(p.type3_char_count)) ||
      !dict_put(d.get(), kUndecodedByteCount,
                PyLong_FromUnsignedLongLong(p.undecoded_byte_count)) ||
      !dict_put(d.get(), kOutOfPageCharCount,
                PyLong_FromUnsignedLongLong(p.out_of_page_char_count)) ||
      !dict_put(d.get(), kInlineImageCount, PyLong_FromUnsignedLongLong(p.inline_image_count)) ||
      !dict_put(d.get(), kOverprintedCharCount,
                PyLong_FromUnsignedLongLong(p.overprinted_char_count)) ||
      !dict_put(d.get(), kHiddenCharCount, PyLong_FromUnsignedLongLong(p.hidden_char_count)) ||
      !dict_put(d.get(), kWarnings, warning_texts(p.warnings, false)) ||
      !dict_put(d.get(), kError,
                p.error ? text(p.error->display()) : Ref::borrow(Py_None).release()))
    return nullptr;
  return d.release();
}

PyObject* page_info_dict(const qc::PageResult& p, PyObject* index) {
  Ref d(PyDict_New());
  if (!d) return nullptr;
  if (!dict_put(d.get(), kPage, Ref::borrow(index).release()) ||
      !dict_put(d.get(), kIsScanned, bool_ref(p.is_scanned)) ||
      !dict_put(d.get(), kDiagnostics, diagnostics_dict(p)))
    return nullptr;
  return d.release();
}

PyObject* images_list(const std::vector<qc::ExtractedImage>& images) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(images.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < images.size(); ++i)
    if (!list_put(list.get(), static_cast<Py_ssize_t>(i), image_to_dict(images[i], false)))
      return nullptr;
  return list.release();
}

PyObject* toc_entry(const qc::TocItem& item, bool simple) {
  // 1-based target page, 0 when unresolved.
  const unsigned long long page = item.page ? std::uint64_t{*item.page} + 1 : 0;
  // The simple form is [level, title, page]. The full dictionary also carries "page0", the
  // zero-based page or None. Widening to 64 bits keeps an index of 2**32 - 1 from wrapping to 0
  // when 1 is added.
  if (simple) {
    Ref entry(PyList_New(3));
    if (!entry) return nullptr;
    if (!list_put(entry.get(), 0, PyLong_FromUnsignedLong(item.level)) ||
        !list_put(entry.get(), 1, text(item.title)) ||
        !list_put(entry.get(), 2, PyLong_FromUnsignedLongLong(page)))
      return nullptr;
    return entry.release();
  }
  Ref d(PyDict_New());
  if (!d) return nullptr;
  if (!dict_put(d.get(), kLevel, PyLong_FromUnsignedLong(item.level)) ||
      !dict_put(d.get(), kTitle, text(item.title)) ||
      !dict_put(d.get(), kPage, PyLong_FromUnsignedLongLong(page)) ||
      !dict_put(d.get(), kPage0, opt_u32(item.page)) ||
      !dict_put(d.get(), kKind, kind_name(static_cast<unsigned>(item.kind))) ||
      !dict_put(d.get(), kUri, opt_text(item.uri)) ||
      !dict_put(d.get(), kToPoint, point_or_none(item.to_point)) ||
      !dict_put(d.get(), kName, opt_text(item.name)))
    return nullptr;
  return d.release();
}

PyObject* render_extract_result(const qc::ExtractResult& r, bool with_page_info) {
  // The totals are counted first so each list is made at its exact size and filled by index. Each
  // page's tables follow that page's text blocks in the blocks list.
  std::size_t n_blocks = 0, n_images = 0;
  for (const auto& p : r.pages) {
    n_blocks += p.blocks.size() + p.tables.size();
    n_images += p.images.size();
  }
  Ref blocks(PyList_New(static_cast<Py_ssize_t>(n_blocks)));
  Ref images(PyList_New(static_cast<Py_ssize_t>(n_images)));
  Ref pages(PyList_New(with_page_info ? static_cast<Py_ssize_t>(r.pages.size()) : 0));
  if (!blocks || !images || !pages) return nullptr;
  GcPause pause;
  // One converter serves all pages, so the font and size caches carry over from page to page.
  TextConverter conv;
  Py_ssize_t bi = 0, ii = 0;
  for (std::size_t p = 0; p < r.pages.size(); ++p) {
    const qc::PageResult& page = r.pages[p];
    Ref index(PyLong_FromSize_t(p));
    if (!index) return nullptr;
    for (const auto& b : page.blocks)
      if (!list_put(blocks.get(), bi++, conv.block_with_page(b, index.get()))) return nullptr;
    for (const auto& t : page.tables)
      if (!list_put(blocks.get(), bi++, table_dict(t, true))) return nullptr;
    for (const auto& im : page.images)
      if (!list_put(images.get(), ii++, image_to_dict(im, false))) return nullptr;
    if (with_page_info &&
        !list_put(pages.get(), static_cast<Py_ssize_t>(p), page_info_dict(page, index.get())))
      return nullptr;
  }
  // The result is [blocks, images], or [blocks, images, pages] when page info is requested.
  Ref out(PyList_New(with_page_info ? 3 : 2));
  if (!out) return nullptr;
  list_put(out.get(), 0, blocks.release());
  list_put(out.get(), 1, images.release());
  if (with_page_info) list_put(out.get(), 2, pages.release());
  return out.release();
}

PyObject* text_dict(const qc::PageResult& page, std::size_t number) {
  Ref num(PyLong_FromSize_t(number));
  // Text blocks come first and images after them in the same list. Every text block shares the one
  // page-number object.
  Ref blocks(PyList_New(static_cast<Py_ssize_t>(page.blocks.size() + page.images.size())));
  if (!num || !blocks) return nullptr;
  GcPause pause;
  TextConverter conv;
  Py_ssize_t i = 0;
  for (const auto& b : page.blocks)
    if (!list_put(blocks.get(), i++, conv.block_with_number(b, num.get()))) return nullptr;
  for (const auto& im : page.images)
    if (!list_put(blocks.get(), i++, image_to_dict(im, true))) return nullptr;
  Ref d(PyDict_New());
  if (!d || !dict_put(d.get(), kBlocks, blocks.release())) return nullptr;
  return d.release();
}

PyObject* text_plain(const qc::PageResult& page) {
  std::string out;
  // Each line ends with a line feed and each block adds another, so blocks of one line "a" and "b"
  // give "a\n\nb\n\n".
  for (const auto& b : page.blocks) {
    for (const auto& l : b.lines) {
      for (const auto& s : l.spans) out += s.text;
      out += '\n';
    }
    out += '\n';
  }
  return text(out);
}

PyObject* text_blocks(const qc::PageResult& page) {
  const std::size_t nb = page.blocks.size();
  Ref list(PyList_New(static_cast<Py_ssize_t>(nb + page.images.size())));
  if (!list) return nullptr;
  // (x0, y0, x1, y1, text, block_no, block_type)
  auto entry = [](const qc::Rect& r, Ref content, std::size_t no, long type) -> PyObject* {
    Ref t(PyTuple_New(7));
    if (!t || !content) return nullptr;
    for (Py_ssize_t k = 0; k < 4; ++k)
      if (!tuple_put(t.get(), k, PyFloat_FromDouble(r[k]))) return nullptr;
    if (!tuple_put(t.get(), 4, content.release()) ||
        !tuple_put(t.get(), 5, PyLong_FromSize_t(no)) ||
        !tuple_put(t.get(), 6, PyLong_FromLong(type)))
      return nullptr;
    return t.release();
  };
  std::string joined;
  for (std::size_t k = 0; k < nb; ++k) {
    const auto& b = page.blocks[k];
    // The lines of a block are joined with a line feed, so the last word of one line and the
    // first of the next stay apart.
    joined.clear();
    for (std::size_t li = 0; li < b.lines.size(); ++li) {
      if (li > 0) joined += '\n';
      for (const auto& s : b.lines[li].spans) joined += s.text;
    }
    if (!list_put(list.get(), static_cast<Py_ssize_t>(k), entry(b.bbox, Ref(text(joined)), k, 0)))
      return nullptr;
  }
  // Image entries have empty text and block type 1, and are numbered after the text blocks: with 3
  // text blocks and 2 images, the images are numbered 3 and 4.
  for (std::size_t j = 0; j < page.images.size(); ++j)
    if (!list_put(list.get(), static_cast<Py_ssize_t>(nb + j),
                  entry(page.images[j].bbox, Ref(key_ref(kEmpty)), nb + j, 1)))
      return nullptr;
  return list.release();
}

namespace {

// Characters that separate words: ASCII white space and control codes, the no-break space, the
// Unicode space characters and the ideographic space.
bool is_word_break(char32_t c) {
  // c <= 0x20 covers the space and every C0 control code; DEL (0x7F) is not a break.
  return c <= 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Collects the words of one line: runs of characters between word breaks, with the union of
// their boxes.
class WordCollector {
 public:
  // One collector per line, so word numbers restart at 0 on every line.
  WordCollector(PyObject* list, std::size_t block, std::size_t line)
      : list_(list), block_(block), line_(line) {}

  bool add(const qc::CharInfo& ch) {
    if (is_word_break(ch.c)) return finish();
    // The first character sets the box, and each later one widens it to the union of the boxes.
    if (text_.empty()) {
      box_ = {ch.x0, ch.y0, ch.x1, ch.y1};
    } else {
      box_[0] = std::min(box_[0], ch.x0);
      box_[1] = std::min(box_[1], ch.y0);
      box_[2] = std::max(box_[2], ch.x1);
      box_[3] = std::max(box_[3], ch.y1);
    }
    qc::append_utf8(text_, ch.c);
    return true;
  }

  // Ends the current word, if any: appends (x0, y0, x1, y1, word, block_no, line_no, word_no).
  bool finish() {
    // Returns true with nothing emitted when no word is open, so consecutive breaks never produce
    // empty words. word_ advances only for words actually emitted.
    if (text_.empty()) return true;
    Ref t(PyTuple_New(8));
    if (!t) return false;
    for (Py_ssize_t k = 0; k < 4; ++k)
      if (!tuple_put(t.get(), k, PyFloat_FromDouble(box_[static_cast<std::size_t>(k)])))
        return false;
    if (!tuple_put(t.get(), 4, text(text_)) || !tuple_put(t.get(), 5, PyLong_FromSize_t(block_)) ||
        !tuple_put(t.get(), 6, PyLong_FromSize_t(line_)) ||
        !tuple_put(t.get(), 7, PyLong_FromSize_t(word_++)))
      return false;
    text_.clear();
    // PyList_Append takes its own reference; the tuple's reference is dropped when t goes out of
    // scope.
    return PyList_Append(list_, t.get()) == 0;
  }

 private:
  PyObject* list_;
  std::size_t block_, line_, word_ = 0;
  std::string text_;
  qc::Rect box_{};
};

}  // namespace

PyObject* text_words(const qc::PageResult& page) {
  Ref list(PyList_New(0));
  if (!list) return nullptr;
  for (std::size_t b = 0; b < page.blocks.size(); ++b) {
    const auto& lines = page.blocks[b].lines;
    for (std::size_t l = 0; l < lines.size(); ++l) {
      WordCollector words(list.get(), b, l);
      for (const auto& span : lines[l].spans) {
        // Layout marks a word gap between spans with a space in front of the span's text.
        if (!span.text.empty() && span.text.front() == ' ' && !words.finish()) return nullptr;
        for (const auto& ch : span.chars)
          if (!words.add(ch)) return nullptr;
      }
      // No break follows the last word of a line, so it is flushed here.
      if (!words.finish()) return nullptr;
    }
  }
  return list.release();
}

}  // namespace quorvane_py
