#pragma once
// The predefined CJK CMaps (code -> CID) and the CID -> Unicode tables of the Adobe character
// collections. The tables are generated (cmap_data.cpp).

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quorvane_core::font_detail {

// Codes first ... last (of `length` bytes, as big-endian numbers) map to CIDs cid, cid + 1, ...
struct CidRun {
  std::uint8_t length;
  std::uint32_t first, last;
  std::uint32_t cid;
};

struct PredefinedCMapInfo {
  std::string_view name;
  std::int8_t collection;  // index into the collections: Japan1, GB1, CNS1, Korea1
  std::uint8_t wmode;      // 1: vertical
  std::int16_t parent;     // the CMap this one extends (usecmap), or -1
  bool unicode_based;      // codes are UTF-16 (Uni*-UCS2, Uni*-UTF16)
  std::uint32_t runs_begin, runs_end;  // its runs in predefined_cmap_runs(), sorted
  const std::uint8_t* lengths;         // code length by first byte (0: not in the code space)
};

// A CID whose character lies above U+FFFF.
struct WideCid {
  std::uint32_t cid;
  char32_t c;
};

struct CidCollectionTable {
  std::span<const std::uint16_t> bmp;  // CID -> character, 0: none
  std::span<const WideCid> wide;       // sorted by CID
};

std::span<const PredefinedCMapInfo> predefined_cmap_infos();
std::span<const CidRun> predefined_cmap_runs();
CidCollectionTable cid_collection_table(int collection);

// The index of the predefined CMap named `name`, or -1.
int find_predefined_cmap(std::string_view name);
// The collection index of an /Ordering ("Japan1", "GB1", "CNS1", "Korea1"), or -1.
int find_cid_collection(std::string_view ordering);
// The CID a legacy predefined CMap (or the CMap it extends) gives the code of `length` bytes.
std::optional<std::uint32_t> predefined_cid(int cmap, std::size_t length, std::uint32_t code);
// The CID of a code given by its value alone (for widths): for Unicode-based CMaps the CID of
// that character in the collection; 0 when none.
std::uint32_t predefined_code_cid(int cmap, std::uint32_t code);
// The character of a CID of a collection, 0 when none.
char32_t collection_char(int collection, std::uint32_t cid);

}  // namespace quorvane_core::font_detail
