// Fuzz target for the stream filters. The first byte picks the filter (low three bits, modulo
// six) and whether a second filter, picked by bits 4-6, decodes the first one's output, so chains
// such as Flate over ASCIIHex are reached too. The predictor reads its predictor and column count
// from the next two bytes. Output is capped as the library caps a stream of this encoded size.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "quorvane/limits.hpp"
#include "quorvane/parser/filters.hpp"

namespace {

namespace qc = quorvane_core;

constexpr std::array<std::string_view, 5> kFilters = {"FlateDecode", "LZWDecode", "ASCII85Decode",
                                                      "ASCIIHexDecode", "RunLengthDecode"};

// Applies filter `which` (0-4 by name, 5 the PNG predictor) to `bytes`; false when it failed.
bool apply(unsigned which, std::string_view& bytes, std::string& out, std::size_t cap) {
  if (which == 5) {
    if (bytes.size() < 2) return false;
    const auto predictor = static_cast<std::uint8_t>(10 + static_cast<std::uint8_t>(bytes[0]) % 6);
    const std::size_t columns = 1 + static_cast<std::uint8_t>(bytes[1]);
    auto r = qc::apply_png_predictor(bytes.substr(2), columns, predictor);
    if (!r) return false;
    out = std::move(*r);
    return true;
  }
  bool truncated = false;
  auto r = qc::apply_single_filter(bytes, kFilters[which], cap, &truncated);
  if (!r) return false;
  out = std::move(*r);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const unsigned selector = data[0];
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t cap = qc::stream_cap(qc::kDefaultLimits, bytes.size());
  std::string first;
  if (!apply((selector & 7) % 6, bytes, first, cap)) return 0;
  if (selector & 8) {
    std::string_view again(first);
    std::string second;
    (void)apply(((selector >> 4) & 7) % 6, again, second, cap);
  }
  return 0;
}
