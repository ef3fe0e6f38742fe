// Fuzz target: PDF objects parsed from arbitrary bytes, one after another, and the same bytes read
// as an indirect object (with a stream) at offset 0.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/document.hpp"
#include "quorvane/parser/object.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace qc = quorvane_core;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  qc::ByteArena arena;
  qc::Cursor cursor(bytes, 0, &arena);
  while (true) {
    cursor.skip_ws();
    const std::size_t before = cursor.pos;
    if (cursor.at_end() || !qc::parse_object(cursor) || cursor.pos == before) break;
  }
  (void)qc::parse_object_at(bytes, 0, &arena);
  return 0;
}
