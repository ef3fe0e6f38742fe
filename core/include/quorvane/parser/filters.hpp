#pragma once
// Stream filter chains: Flate, Brotli, LZW, ASCII85, ASCIIHex, RunLength, and the PNG predictor.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "quorvane/limits.hpp"
#include "quorvane/parser/object.hpp"

namespace quorvane_core {

// Decodes `data` through the value found under a stream dictionary's "Filter" key. The output is
// capped by `limits` (stream_cap of the encoded size; at most `filter_chain` filters are applied):
// a stream cut short yields what was decoded, and `limit_hit`, when given, is set to a
// description of the bound met (left untouched otherwise). Data that decoded only in part
// (damaged or cut-short Flate or Brotli data after some output) and filters this library does not
// decode (other than image codecs and Crypt, whose data stays as stored on purpose) are described
// in `damage`, when given (left untouched when there is nothing to say).
Result<std::string> decompress_stream(std::string_view data, const PdfObject& filter,
                                      const Limits& limits = kDefaultLimits,
                                      std::string* limit_hit = nullptr,
                                      std::string* damage = nullptr);

// The single decoders stop after `max_out` bytes of output and then set `*truncated` (when given).
// `damage` as for decompress_stream.
inline constexpr std::size_t kNoCap = static_cast<std::size_t>(-1);
Result<std::string> apply_single_filter(std::string_view data, std::string_view name,
                                        std::size_t max_out = kNoCap, bool* truncated = nullptr,
                                        std::string* damage = nullptr);
// Damaged data fails only when nothing decoded before the damage.
Result<std::string> decompress_flate(std::string_view data, std::size_t max_out = kNoCap,
                                     bool* truncated = nullptr, std::string* damage = nullptr);
Result<std::string> decode_brotli(std::string_view data, std::size_t max_out = kNoCap,
                                  bool* truncated = nullptr, std::string* damage = nullptr);
Result<std::string> decompress_lzw(std::string_view data, std::size_t max_out = kNoCap,
                                   bool* truncated = nullptr);
Result<std::string> decode_ascii85(std::string_view data, std::size_t max_out = kNoCap,
                                   bool* truncated = nullptr);
Result<std::string> decode_ascii_hex(std::string_view data, std::size_t max_out = kNoCap,
                                     bool* truncated = nullptr);
Result<std::string> decode_run_length(std::string_view data, std::size_t max_out = kNoCap,
                                      bool* truncated = nullptr);
Result<std::string> apply_png_predictor(std::string_view data, std::size_t columns,
                                        std::uint8_t predictor);

}  // namespace quorvane_core
