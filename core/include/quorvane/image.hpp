#pragma once
// Image extraction: image placements resolved to their XObjects' data and properties.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/content.hpp"
#include "quorvane/limits.hpp"
#include "quorvane/parser/object.hpp"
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
  std::uint32_t xref = 0;  // 0 for an inline image
  bool is_inline = false;  // drawn inline in the content (BI ... ID ... EI)
};

// One ExtractedImage per placement, in the order of `image_refs`: the image XObject each placement
// drew (by its object number), or the inline image it holds; placements of anything else (inline
// images whose data was not kept among them) are skipped. An inline image that names its colour
// space finds it in `resources` (the page's), when given.
std::vector<ExtractedImage> resolve_images(const std::vector<ImageRef>& image_refs,
                                           const Document& document,
                                           const PdfObject* resources = nullptr);

// The filter names of an image stream ("Filter" as a name or an array of names), in order.
std::vector<std::string> extract_filter(const PdfObject& object);
// "jpeg", "jpx" or "png": decided by the first DCT, JPX, LZW, Flate or CCITT filter name.
std::string filter_to_ext(const std::vector<std::string>& filters);
// The "ColorSpace" name, the first name of a colour space array, "Unknown" or "DeviceRGB".
std::string extract_colorspace(const PdfObject& object);
// The stored bytes of DCT and JPX images, inflated bytes of Flate images (the stored bytes when
// inflating fails), the stored bytes otherwise; empty for an object that is not a stream.
// Flate data is inflated within the stream cap of `limits`; `truncated`, when given, is set when the
// cap cut it short, and `failed` when the data could not be inflated.
std::string extract_image_data(const PdfObject& object, const std::vector<std::string>& filters,
                               const Limits& limits = kDefaultLimits, bool* truncated = nullptr,
                               bool* failed = nullptr);

// The bytes of a stream through its whole filter chain, within the stream cap of `limits`; empty
// for an object that is not a stream.
Result<std::string> decode_stream_data(const PdfObject& object,
                                       const Limits& limits = kDefaultLimits);
// The colour space an image declares: a device or CIE space by name ("DeviceCMYK", "CalRGB"),
// "ICCBased(ALT)" with the space the profile stands in for, "Indexed(BASE)", the family name of
// other arrays ("Separation", "DeviceN", "Lab"); "DeviceGray" for an image mask and "DeviceRGB"
// when absent. References are followed.
std::string describe_colorspace(const PdfObject& image, const Document& document);
// The image's samples after every filter and PNG predictor, `height` rows of
// ceil(width * components * bpc / 8) bytes; absent when a filter is not decoded here (CCITT,
// JBIG2, DCT, JPX), the predictor is TIFF's, or the data holds too few rows.
std::optional<std::string> image_samples(const PdfObject& image, std::uint32_t width,
                                         std::uint32_t height, int bpc, int components,
                                         const Limits& limits = kDefaultLimits);
// The image as a PNG file: gray samples of 1 to 16 bits as they are, RGB of 8 or 16 bits as it
// is, CMYK, low-depth RGB and Indexed (expanded through the palette) as 8-bit RGB (gray for a
// gray palette), an image mask as 1-bit gray. Absent when the image cannot be expressed so, or
// has more pixels than the document's `Limits::image_pixels`. Converted pixels are made a row at a
// time, so the conversion needs no more memory than the samples and the PNG.
std::optional<std::string> image_to_png(const PdfObject& image, const Document& document);
// Whether an image of `width` x `height` pixels may be converted under `limits`.
inline bool image_within_pixel_bound(std::uint64_t width, std::uint64_t height,
                                     const Limits& limits) {
  return width * height <= limits.image_pixels;  // both at most 32 bits: no overflow
}

}  // namespace quorvane_core
