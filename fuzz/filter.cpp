// Fuzz target for one stream filter, chosen at build time by QV_FUZZ_FILTER: the input is the
// encoded data. The predictor target reads its predictor and column count from the first two
// bytes.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/parser/filters.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace qc = quorvane_core;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (std::string_view(QV_FUZZ_FILTER) == "predictor") {
    if (size < 2) return 0;
    const std::uint8_t predictor = static_cast<std::uint8_t>(10 + data[0] % 6);
    const std::size_t columns = 1 + data[1];
    (void)qc::apply_png_predictor(bytes.substr(2), columns, predictor);
    return 0;
  }
  (void)qc::apply_single_filter(bytes, QV_FUZZ_FILTER);
  return 0;
}
