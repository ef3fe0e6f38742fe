#pragma once
// Every bound the core puts on what a file can make it do, in one place. The defaults are far above
// what real files need; hostile files meet them and are cut short with a warning instead of
// running out of memory or time. A `Document` carries one `Limits`; `ExtractOptions` may set
// another for the documents it opens.

#include <cstddef>
#include <cstdint>

namespace quorvane_core {

struct Limits {
  // Array and dictionary nesting in the object parser.
  std::size_t nesting_depth = 512;
  // Decoded bytes of one stream, whatever its filters.
  std::size_t stream_bytes = std::size_t{256} << 20;
  // Decoded bytes of one stream per encoded byte. No single filter expands more than about 2,600
  // times (LZW at its longest codes; Flate stops near 1,032), so only chained filters reach this.
  std::size_t stream_ratio = 4096;
  // Filters applied to one stream; the rest of a longer chain is not applied.
  std::size_t filter_chain = 32;
  // Decoded content bytes of one page (all its content streams together).
  std::size_t page_content_bytes = std::size_t{512} << 20;
  // Older cross-reference sections followed through "Prev".
  std::size_t xref_sections = 100;
  // Levels of "Pages" nodes under the page tree root; also how far up the tree a page looks for
  // the attributes it inherits.
  std::size_t page_tree_depth = 256;
  // Levels of colour spaces inside one another (Indexed over ICCBased, references) an image's
  // colour space is followed through.
  std::uint32_t color_space_depth = 4;
  // Annotations of one page whose appearances are drawn.
  std::size_t page_annotations = 4096;
  // Content-interpretation work of one page with its forms: a floor plus this many units per
  // content byte.
  std::uint64_t form_budget_floor = std::uint64_t{64} << 20;
  std::uint64_t form_budget_per_byte = 8;
  // Levels of forms drawn from forms below a page (or an annotation's appearance).
  std::uint32_t form_depth = 32;
  // Characters of one page (its content, forms and annotation appearances together); the page
  // stops at the bound.
  std::size_t page_chars = 4'000'000;
  // Pixels of one image converted to PNG; a larger image is given as stored.
  std::uint64_t image_pixels = std::uint64_t{1} << 28;
  // Warnings a document keeps; later ones are only counted.
  std::size_t warnings = 1000;
};

inline constexpr Limits kDefaultLimits{};

// The decoded-size cap of one stream of `encoded` bytes: the ratio cap against its encoded size,
// never above the absolute cap.
constexpr std::size_t stream_cap(const Limits& limits, std::size_t encoded) {
  const std::size_t by_ratio =
      encoded > limits.stream_bytes / (limits.stream_ratio ? limits.stream_ratio : 1)
          ? limits.stream_bytes
          : encoded * limits.stream_ratio;
  return by_ratio < limits.stream_bytes ? by_ratio : limits.stream_bytes;
}

}  // namespace quorvane_core
