#pragma once
// Markdown from extracted pages: headings, paragraphs, lists, emphasis, code, links and image
// references, with running headers and footers left out.
//
// The conversion reads what extraction already knows (spans with fonts, sizes and flags, lines and
// blocks in reading order, links, images) and a few facts about the whole document that
// `markdown_context` gathers once: the body size, the sizes that mark headings, the outline's
// entries and the lines that repeat on many pages (page furniture).
//
// Heading levels, strongest signal first: a line matching an outline entry on its target page
// takes the entry's level; a line at least 15% larger than the body size takes the rank of its
// size among such sizes (at most 6 levels); a short line set apart (alone in its block or ahead
// of a differently styled one, bold or all capitals, at most 12 words, not ending in a full stop)
// takes the level below the smallest size level. A numbered heading ("2.3 Results") keeps its
// number, and its depth deepens the level among headings of one size.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "quorvane/extract.hpp"
#include "quorvane/outline.hpp"

namespace quorvane_core {

struct MarkdownOptions {
  // Keep running headers and footers in the text.
  bool keep_furniture = false;
  // Write an image reference ("![](page-3-image-1.png)") where each image stands.
  bool image_refs = false;
};

// A line found repeating near the top or bottom of many pages: its text with every digit run
// replaced by '#', and where its centre lies (distance from the page's top or bottom edge).
struct FurnitureLine {
  std::string key;
  bool top = true;
  double offset = 0;
};

// An outline entry as headings use it: its level, the page it leads to and its title reduced to
// lower-case letters and digits.
struct OutlineHeading {
  std::uint8_t level = 1;
  std::uint32_t page = 0;
  std::string key;
};

// Facts about a whole document that the conversion of each page uses.
struct MarkdownContext {
  // The effective size covering most characters; 0 when the document has no text.
  double body_size = 0;
  // Sizes at least 15% above the body size, largest first (at most 6); a line of the k-th size
  // is a heading of level k + 1.
  std::vector<double> heading_sizes;
  // Per heading size: the smallest depth of a numbered heading of that size (1 when none).
  std::vector<int> min_number_depth;
  std::vector<OutlineHeading> outline;
  std::vector<FurnitureLine> furniture;
};

// Gathers the document facts from every page. Furniture needs 3 pages or more: a line is furniture
// when its text, digits replaced, stands among the top or bottom lines at about the same place on
// at least half of the pages.
MarkdownContext markdown_context(std::span<const PageResult* const> pages,
                                 std::span<const TocItem> toc);

struct MarkdownHeading {
  int level = 1;
  std::string text;
};

struct MarkdownImageRef {
  std::string name;  // "page-3-image-1.png": 1-based page and image, the image's extension
  Rect bbox{};
  std::size_t image = 0;  // index into the page's images
};

// One page as Markdown, with what a retrieval pipeline needs to know of where the text came from.
struct PageMarkdown {
  std::string text;
  // The headings on the page, in order.
  std::vector<MarkdownHeading> headings;
  // The lines left out as furniture (their text).
  std::vector<std::string> furniture;
  // Every image of the page under the name a reference gives it.
  std::vector<MarkdownImageRef> images;
  // The section path in force where the page starts (filled by document_markdown).
  std::vector<MarkdownHeading> section;
};

// The Markdown of one page (0-based `page_index`) in the frame of `context`.
PageMarkdown page_markdown(const PageResult& page, std::uint32_t page_index,
                           const MarkdownContext& context, const MarkdownOptions& options);

// The Markdown of the pages `indices` of a document (every page when empty), converted in
// parallel, each with the section path in force at its start, as the headings of the converted
// pages before it leave it.
std::vector<PageMarkdown> document_markdown(std::span<const PageResult* const> pages,
                                            std::span<const std::uint32_t> indices,
                                            const MarkdownContext& context,
                                            const MarkdownOptions& options);

// The Markdown of several pages as one text, pages apart by a blank line; a paragraph that a page
// break cuts (the page ends inside a sentence, after a letter, a comma or a hyphen, and the next
// page opens with a lower-case letter) is joined again as within a page.
std::string join_pages(std::span<const PageMarkdown> pages);

}  // namespace quorvane_core
