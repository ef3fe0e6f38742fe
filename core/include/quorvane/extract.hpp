#pragma once
// Page, document and batch extraction on the process-wide worker pool.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/document.hpp"
#include "quorvane/image.hpp"
#include "quorvane/layout.hpp"
#include "quorvane/links.hpp"

namespace quorvane_core {

struct ExtractOptions {
  std::size_t batch_size = 50;
  bool page_parallel = true;
  bool file_parallel = false;
  bool include_images = true;
  bool gpu = false;
  bool include_rotated = false;
};

struct PageResult {
  std::vector<TextBlock> blocks;
  std::vector<ExtractedImage> images;
  std::vector<PageLink> links;
  Rect rect{0, 0, 612, 792};
  std::uint64_t rotated_char_count = 0;
  std::uint64_t type3_char_count = 0;
  std::uint64_t undecoded_byte_count = 0;
  std::uint64_t out_of_page_block_count = 0;
  std::uint64_t inline_image_count = 0;
  bool is_scanned = false;
};

struct ExtractResult {
  std::vector<PageResult> pages;
  DocumentMetadata metadata;
  std::optional<std::string> version;
  bool encrypted = false;
  bool linearized = false;
};

Result<PageResult> extract_single_page(const Document& document, ObjectId page_id,
                                       const ExtractOptions& options, std::uint32_t page_index);
Result<std::string> get_stream_data(const PdfObject& object);
Result<ExtractResult> extract(const std::string& path, const ExtractOptions& options);
ExtractResult extract_doc(const Document& document, const ExtractOptions& options);
std::vector<std::pair<std::string, Result<ExtractResult>>> extract_many(
    const std::vector<std::string>& paths, const ExtractOptions& options);

}  // namespace quorvane_core
