#pragma once
// Image extraction: image placements resolved to their XObjects' data and properties.

#include <cstdint>
#include <string>
#include <vector>

#include "quorvane/content.hpp"
#include "quorvane/types.hpp"

namespace quorvane_core {

class Document;

struct ExtractedImage {
  std::string image;
  std::string ext;
  std::string colorspace;
  Rect bbox{};
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t bpc = 8;
  std::uint32_t xref = 0;
};

std::vector<ExtractedImage> resolve_images(const std::vector<ImageRef>& image_refs,
                                           const PdfObject& resources, const Document& document);

}  // namespace quorvane_core
