// Fuzz target: a CMap program parsed, indexed, and asked for codes of every length taken from the
// input itself.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/font.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace qc = quorvane_core;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto cmap = qc::parse_cmap(bytes);
  if (!cmap) return 0;
  qc::build_cmap_index(*cmap);
  for (std::size_t len = 1; len <= 4 && len <= bytes.size(); ++len) {
    (void)qc::lookup(*cmap, bytes.substr(0, len));
    (void)qc::lookup(*cmap, bytes.substr(bytes.size() - len));
  }
  return 0;
}
