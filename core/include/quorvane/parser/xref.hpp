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
  std::uint64_t offset = 0;  // byte position in the file; files may exceed 4 GiB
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

// Older sections a "Prev" chain may add to the newest one.
inline constexpr std::size_t kMaxOlderXrefSections = kDefaultLimits.xref_sections;

// Whether a section's trailer must name the catalog. Only the newest section's trailer fields are
// used; an older section of a "Prev" chain contributes entries alone, so its trailer may lack
// "Root" and "Size" (the main section of a linearized file has neither "Root" nor "Info").
enum class TrailerRule : std::uint8_t { kRequired, kEntriesOnly };

// The offset written after the last "startxref" within the last 1024 bytes of `data`.
Result<std::uint64_t> find_startxref(std::string_view data);
// A classic section ("xref" ... "trailer" << >>) starting at `offset` of the whole file.
Result<XrefTable> parse_xref_table(std::string_view data, std::uint64_t offset,
                                   TrailerRule rule = TrailerRule::kRequired);
// A table from a cross-reference stream's dictionary and its decoded (un-predicted) data.
// With TrailerRule::kEntriesOnly a missing or malformed "Root" is tolerated ("Size" is still needed
// when there is no "Index").
Result<XrefTable> parse_xref_stream_obj(const PdfDict& dict_entries, std::string_view decoded,
                                        TrailerRule rule = TrailerRule::kRequired);
// One or more ASCII digits, no sign, at the cursor; beyond the signed 64-bit range is an error.
Result<std::uint64_t> parse_positive_int(Cursor& cursor);
// Splits a decoded object stream into its objects, keyed by object number.
Result<std::unordered_map<std::uint32_t, PdfObject>> parse_objstm(const PdfDict& dict_entries,
                                                                  std::string_view decoded,
                                                                  ByteArena* arena = nullptr);

// Trailer fields of a dictionary: root, size, info, encrypt, encrypt_present, id and prev. The
// returned table has no entries and no trailer offset.
// With TrailerRule::kEntriesOnly, a missing or malformed "Root" or "Size" leaves it at its default.
Result<XrefTable> extract_trailer_fields(const PdfDict& entries,
                                         TrailerRule rule = TrailerRule::kRequired);
// The first `key` entry as a reference ("missing required trailer field" /
// "expected reference for trailer field").
Result<ObjectId> extract_ref_field(const PdfDict& entries, std::string_view key);
// The first `key` entry as an integer, low 32 bits ("missing required trailer field" /
// "expected integer for trailer field").
Result<std::uint32_t> extract_field_u32(const PdfDict& entries, std::string_view key);
// The first "Prev" entry when it is an integer.
std::optional<std::uint64_t> extract_prev_offset(const PdfDict& entries);

}  // namespace quorvane_core
