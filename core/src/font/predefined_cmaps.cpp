// Lookups in the predefined CJK CMaps and the CID -> Unicode tables of the Adobe collections.

#include "predefined_cmaps.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>
#include <vector>

namespace quorvane_core::font_detail {
namespace {

constexpr std::string_view kCollections[] = {"Japan1", "GB1", "CNS1", "Korea1"};

// Character -> lowest CID of a collection, sorted by character: the CIDs of the Unicode-based
// CMaps' codes, built from the collection's CID table on first use.
const std::vector<std::pair<char32_t, std::uint32_t>>& unicode_cids(int collection) {
  static std::array<std::vector<std::pair<char32_t, std::uint32_t>>, 4> tables;
  static std::array<std::once_flag, 4> once;
  std::call_once(once[static_cast<std::size_t>(collection)], [collection] {
    auto& out = tables[static_cast<std::size_t>(collection)];
    const CidCollectionTable t = cid_collection_table(collection);
    for (std::size_t cid = 0; cid < t.bmp.size(); ++cid)
      if (t.bmp[cid] != 0) out.emplace_back(t.bmp[cid], static_cast<std::uint32_t>(cid));
    for (const WideCid& w : t.wide) out.emplace_back(w.c, w.cid);
    // Lowest CID first among equal characters, so the search below finds it.
    std::sort(out.begin(), out.end());
  });
  return tables[static_cast<std::size_t>(collection)];
}

}  // namespace

int find_predefined_cmap(std::string_view name) {
  const auto infos = predefined_cmap_infos();
  for (std::size_t i = 0; i < infos.size(); ++i)
    if (infos[i].name == name) return static_cast<int>(i);
  return -1;
}

int find_cid_collection(std::string_view ordering) {
  for (std::size_t i = 0; i < std::size(kCollections); ++i)
    if (kCollections[i] == ordering) return static_cast<int>(i);
  return -1;
}

std::optional<std::uint32_t> predefined_cid(int cmap, std::size_t length, std::uint32_t code) {
  const auto infos = predefined_cmap_infos();
  const auto runs = predefined_cmap_runs();
  // A CMap's own entries win over those of the CMap it extends; chains are short.
  for (int depth = 0; cmap >= 0 && depth < 4; ++depth) {
    const PredefinedCMapInfo& info = infos[static_cast<std::size_t>(cmap)];
    const auto begin = runs.begin() + info.runs_begin, end = runs.begin() + info.runs_end;
    // The last run starting at or before the code.
    auto it = std::upper_bound(begin, end, std::pair{length, code}, [](auto key, const CidRun& r) {
      return key < std::pair<std::size_t, std::uint32_t>{r.length, r.first};
    });
    if (it != begin) {
      --it;
      if (it->length == length && code <= it->last) return it->cid + (code - it->first);
    }
    cmap = info.parent;
  }
  return std::nullopt;
}

std::uint32_t predefined_code_cid(int cmap, std::uint32_t code) {
  const PredefinedCMapInfo& info = predefined_cmap_infos()[static_cast<std::size_t>(cmap)];
  if (info.unicode_based) {
    char32_t c = code;
    if (code > 0xFFFF) {  // a surrogate pair's two units
      const std::uint32_t hi = code >> 16, lo = code & 0xFFFF;
      c = 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00);
    }
    const auto& table = unicode_cids(info.collection);
    auto it = std::lower_bound(table.begin(), table.end(), std::pair{c, std::uint32_t{0}});
    return it != table.end() && it->first == c ? it->second : 0;
  }
  std::size_t length = code <= 0xFF && info.lengths[code] == 1 ? 1 : code <= 0xFFFF ? 2 : 4;
  if (length == 4 && code <= 0xFFFFFF) length = 3;
  return predefined_cid(cmap, length, code).value_or(0);
}

char32_t collection_char(int collection, std::uint32_t cid) {
  if (collection < 0 || collection >= static_cast<int>(std::size(kCollections))) return 0;
  const CidCollectionTable t = cid_collection_table(collection);
  if (cid < t.bmp.size() && t.bmp[cid] != 0) return t.bmp[cid];
  auto it = std::lower_bound(t.wide.begin(), t.wide.end(), cid,
                             [](const WideCid& w, std::uint32_t v) { return w.cid < v; });
  return it != t.wide.end() && it->cid == cid ? it->c : 0;
}

}  // namespace quorvane_core::font_detail
