#pragma once
// Stream filter chains: Flate, LZW, ASCII85, ASCIIHex, RunLength, and the PNG predictor.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "quorvane/parser/object.hpp"

namespace quorvane_core {

// Decodes `data` through the value found under a stream dictionary's "Filter" key.
Result<std::string> decompress_stream(std::string_view data, const PdfObject& filter);
Result<std::string> apply_single_filter(std::string_view data, std::string_view name);
Result<std::string> decompress_flate(std::string_view data);
Result<std::string> decompress_lzw(std::string_view data);
Result<std::string> decode_ascii85(std::string_view data);
Result<std::string> decode_ascii_hex(std::string_view data);
Result<std::string> decode_run_length(std::string_view data);
Result<std::string> apply_png_predictor(std::string_view data, std::size_t columns,
                                        std::uint8_t predictor);

}  // namespace quorvane_core
