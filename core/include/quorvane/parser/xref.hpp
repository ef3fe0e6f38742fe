#pragma once
// Cross-reference tables and streams, trailer fields, and object-stream splitting.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "quorvane/parser/object.hpp"

namespace quorvane_core {

struct XrefFree {
  std::uint32_t next = 0;
  std::uint16_t gen = 0;
};
struct XrefInUse {
  std::uint32_t offset = 0;
  std::uint16_t gen = 0;
};
struct XrefCompressed {
  std::uint32_t stream = 0;
  std::uint16_t index = 0;
};
using XrefEntry = std::variant<XrefFree, XrefInUse, XrefCompressed>;

struct XrefTable {
  std::unordered_map<std::uint32_t, XrefEntry> entries;
  ObjectId root;
  std::uint32_t size = 0;
  std::optional<ObjectId> info;
  std::optional<ObjectId> encrypt;
  bool encrypt_present = false;
  std::optional<std::string> id;
  std::optional<std::uint64_t> prev;
  std::optional<std::size_t> trailer_offset;
};

Result<std::uint64_t> find_startxref(std::string_view data);
Result<XrefTable> parse_xref_table(std::string_view data, std::uint64_t offset);
Result<XrefTable> parse_xref_stream_obj(const PdfDict& dict_entries, std::string_view decoded);
Result<std::uint64_t> parse_positive_int(Cursor& cursor);
// Splits a decoded object stream into its objects, keyed by object number.
Result<std::unordered_map<std::uint32_t, PdfObject>> parse_objstm(const PdfDict& dict_entries,
                                                                  std::string_view decoded,
                                                                  ByteArena* arena = nullptr);

}  // namespace quorvane_core
