// Conversion of core results into Python objects: the span, line, block, image, link, outline and
// diagnostics dictionaries, the result of the extract functions and the get_text modes. All objects
// are built after the core returns, in one pass, from the interned keys and dictionary templates.
#pragma once

#include <cstddef>
#include <vector>

#include "py_support.hpp"
#include "quorvane/extract.hpp"
#include "quorvane/image.hpp"
#include "quorvane/links.hpp"
#include "quorvane/outline.hpp"

namespace quorvane_py {

// The image dictionary; `with_type` adds "type" = 1 after "image" (the "dict" mode of get_text).
PyObject* image_to_dict(const qc::ExtractedImage& im, bool with_type);
PyObject* images_list(const std::vector<qc::ExtractedImage>& images);
PyObject* link_to_dict(const qc::PageLink& l);
PyObject* links_list(const std::vector<qc::PageLink>& links);
// The page's counters, then "warnings" (texts) and "error" (the failure text, or None).
PyObject* diagnostics_dict(const qc::PageResult& p);
// Warning texts; `with_page` puts "page N: " before those recorded while a page was extracted.
PyObject* warning_texts(const std::vector<qc::Warning>& warnings, bool with_page);
// One outline entry: [level, title, page] when `simple`, else the full dictionary.
PyObject* toc_entry(const qc::TocItem& item, bool simple);

// [blocks, images] or [blocks, images, pages]: the blocks and images of every page in one flat
// list each, page after page.
PyObject* render_extract_result(const qc::ExtractResult& r, bool with_page_info);

// The get_text modes of a page: "dict", "text", "blocks" and "words".
PyObject* text_dict(const qc::PageResult& page, std::size_t number);
PyObject* text_plain(const qc::PageResult& page);
PyObject* text_blocks(const qc::PageResult& page);
// (x0, y0, x1, y1, word, block_no, line_no, word_no) per word, in reading order.
PyObject* text_words(const qc::PageResult& page);

}  // namespace quorvane_py
