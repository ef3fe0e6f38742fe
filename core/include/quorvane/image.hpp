#pragma once
// Image extraction: image placements resolved to their XObjects' data and properties.

#include <cstdint>
#include <string>
#include <vector>

#include "quorvane/content.hpp"
#include "quorvane/limits.hpp"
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

// One ExtractedImage per placement, in the order of `image_refs`; placements that cannot be
// resolved to an image XObject are skipped. `resources` is the page's resources object.
std::vector<ExtractedImage> resolve_images(const std::vector<ImageRef>& image_refs,
                                           const PdfObject& resources, const Document& document);

// The filter names of an image stream ("Filter" as a name or an array of names), in order.
std::vector<std::string> extract_filter(const PdfObject& object);
// "jpeg", "jpx" or "png": decided by the first DCT, JPX, LZW, Flate or CCITT filter name.
std::string filter_to_ext(const std::vector<std::string>& filters);
// The "ColorSpace" name, the first name of a colour space array, "Unknown" or "DeviceRGB".
std::string extract_colorspace(const PdfObject& object);
// The stored bytes of DCT and JPX images, inflated bytes of Flate images (the stored bytes when
// inflating fails), the stored bytes otherwise; empty for an object that is not a stream.
// Flate data is inflated within the stream cap of `limits`; `truncated`, when given, is set when the
// cap cut it short.
std::string extract_image_data(const PdfObject& object, const std::vector<std::string>& filters,
                               const Limits& limits = kDefaultLimits, bool* truncated = nullptr);

}  // namespace quorvane_core
