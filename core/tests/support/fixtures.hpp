#pragma once
// Small helpers the core tests share: documents opened from bytes in memory, objects parsed from
// PDF text, and names for parameterized test cases.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "quorvane/document.hpp"
#include "quorvane/types.hpp"

namespace qv_test {

// Opens a document from the bytes of a whole file. A document that does not open is a test
// failure (reported, not fatal) and gives nullptr.
std::unique_ptr<quorvane_core::Document> open_bytes(std::string bytes);

// Parses one object from `text`, which must outlive the object (the object views the text). Text
// that does not parse is a test failure (reported, not fatal) and gives null.
quorvane_core::PdfObject parse_text(std::string_view text);

// `text` with every {name} of a name in `nums` replaced by a reference to object nums[name]
// ("N 0 R").
std::string expand_refs(std::string text, const std::map<std::string, std::uint32_t>& nums);

// `label` made fit for the name of a parameterized test: every character but ASCII letters and
// digits becomes '_'.
std::string test_name(std::string label);

// A PNG file decoded with libspng: its header and its samples as the file stores them (rows of
// width * channels * bit_depth bits, 16-bit samples big-endian). `error` is set when it does not
// decode.
struct DecodedPng {
  std::uint32_t width = 0, height = 0;
  int bit_depth = 0, color_type = 0;
  std::string pixels;
  std::string error;
};
DecodedPng decode_png(const std::string& file);

}  // namespace qv_test
