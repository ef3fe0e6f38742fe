// Fuzz target: the input as a whole file for the cross-reference readers: "startxref", the
// section at that offset and at offset 0 (classic table or stream), and the recovery scan.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/document.hpp"
#include "quorvane/parser/xref.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace qc = quorvane_core;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto start = qc::find_startxref(bytes))
    (void)qc::Document::parse_single_xref_section(bytes, *start);
  (void)qc::Document::parse_single_xref_section(bytes, 0);
  (void)qc::recover_xref_by_scan(bytes);
  return 0;
}
