#pragma once
// Page, document and batch extraction on the process-wide worker pool.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quorvane/diagnostics.hpp"
#include "quorvane/document.hpp"
#include "quorvane/image.hpp"
#include "quorvane/layout.hpp"
#include "quorvane/links.hpp"
#include "quorvane/tables.hpp"

namespace quorvane_core {

struct ExtractOptions {
  std::size_t batch_size = 50;
  bool page_parallel = true;
  bool file_parallel = false;
  bool include_images = true;
  bool gpu = false;
  bool include_rotated = false;
  // With images: also the images drawn inline in the content (BI ... ID ... EI), in drawing order
  // among the others. Off: only image XObjects are returned (inline ones are still counted).
  bool include_inline_images = true;
  // Keep the page's painted paths (PageResult::drawings). Off, the interpreter skips the path
  // operators altogether.
  bool include_drawings = false;
  // Find the page's tables (PageResult::tables, with the default strategy); their text is then
  // left out of the text blocks.
  bool include_tables = false;
  // Boxes measured as the page is displayed: from the top left of the visible box, y down, with
  // the page's /Rotate applied (to_top_left). Off: PDF user space, y up.
  bool top_left = false;
  // Password of encrypted files (UTF-8), tried as the user and then the owner password; empty
  // for none. `extract_many` uses it for every file.
  std::string password;
  // Bounds for the documents these options open (a document opened by the caller keeps its own).
  Limits limits;
};

struct PageResult {
  std::vector<TextBlock> blocks;
  std::vector<ExtractedImage> images;
  std::vector<PageLink> links;
  // Painted paths in content-stream order (page content and the forms it draws), when asked for.
  std::vector<Drawing> drawings;
  // The page's tables, when asked for.
  std::vector<Table> tables;
  Rect rect{0, 0, 612, 792};
  // The page's /Rotate (inherited, a multiple of 90 in 0 ... 270).
  int rotation = 0;
  // The boxes (and `rect`) are in the displayed page's frame, y down (to_top_left); `frame` is
  // then the visible box in user space they are measured from.
  bool top_left = false;
  Rect frame{};
  std::uint64_t rotated_char_count = 0;
  std::uint64_t type3_char_count = 0;
  std::uint64_t undecoded_byte_count = 0;
  // Characters dropped because they lie wholly outside the visible page box.
  std::uint64_t out_of_page_char_count = 0;
  std::uint64_t inline_image_count = 0;
  // Characters dropped because the same glyph was drawn again over them (fake bold).
  std::uint64_t overprinted_char_count = 0;
  // Characters left out as optional content (layers) that viewers hide.
  std::uint64_t hidden_char_count = 0;
  // Images drawn on the page (each placement, inline ones included), counted whether or not
  // they are extracted.
  std::uint64_t image_count = 0;
  bool is_scanned = false;
  // What was skipped, repaired or cut short while this page was extracted.
  std::vector<Warning> warnings;
  // Why the page failed; a failed page is otherwise an empty result.
  std::optional<ParseError> error;
};

struct ExtractResult {
  std::vector<PageResult> pages;
  DocumentMetadata metadata;
  std::optional<std::string> version;
  bool encrypted = false;
  bool linearized = false;
  // Every warning of the document (those of its pages included), and how many more were not
  // kept; whether its cross-reference data had to be rebuilt.
  std::vector<Warning> warnings;
  std::size_t warnings_dropped = 0;
  bool repaired = false;
};

Result<PageResult> extract_single_page(const Document& document, ObjectId page_id,
                                       const ExtractOptions& options, std::uint32_t page_index);
// The same, resolving link destinations through `link_pages`, which the pages of one document
// share so the page list is built once.
Result<PageResult> extract_single_page(const Document& document, ObjectId page_id,
                                       const ExtractOptions& options, std::uint32_t page_index,
                                       const PageIndex& link_pages);
Result<std::string> get_stream_data(const PdfObject& object);
// A page's content interpreted with its resources (inherited from the page tree where the page
// lacks them): the characters before clipping and layout, with the fonts they use.
Result<ContentResult> page_characters(const Document& document, ObjectId page_id);
Result<ExtractResult> extract(const std::string& path, const ExtractOptions& options);
// The same over bytes already in hand (a mapped file or a shared buffer).
Result<ExtractResult> extract(MappedFile source, const ExtractOptions& options);
ExtractResult extract_doc(const Document& document, const ExtractOptions& options);
std::vector<std::pair<std::string, Result<ExtractResult>>> extract_many(
    const std::vector<std::string>& paths, const ExtractOptions& options);
// One input of extract_many: a file to map, or bytes already in hand.
using ExtractInput = std::variant<std::string, MappedFile>;
// extract_many over inputs of either kind. A bytes input's pair carries an empty path.
std::vector<std::pair<std::string, Result<ExtractResult>>> extract_many(
    const std::vector<ExtractInput>& inputs, const ExtractOptions& options);

// The XObject table of a resources object: forms with their decoded content, matrix, box and
// fonts, every other referenced object as an image. Decoded forms are kept in the document's
// derived-record cache, so a form drawn on every page is decoded once.
XObjectMap build_xobject_map(const Document& document, const PdfObject& resources);
// The colour space names of a resources object, with how their components read.
ColorSpaceMap build_color_space_map(const Document& document, const PdfObject& resources);
// The text after "%PDF-" up to the first CR or LF of the file; absent without that header, without
// a line end, or when the text is not valid UTF-8.
std::optional<std::string> header_version(std::string_view file_bytes);

}  // namespace quorvane_core
