// Descendant CID fonts: the default width and the /W width ranges.

#include <algorithm>

#include "quorvane/font.hpp"

namespace quorvane_core {
namespace {

double width_value(const PdfObject* o) {
  if (!o) return 0.0;
  if (auto* i = o->as_int()) return static_cast<double>(*i);
  if (auto* r = o->as_real()) return *r;
  return 0.0;
}

}  // namespace

CIDFontInfo extract_cid_font_info(const PdfObject& font) {
  CIDFontInfo info;
  if (!font.as_dict()) return info;
  if (const PdfObject* dw = font.get("DW"); dw && dw->is_number())
    info.default_width = *dw->as_number();
  const PdfObject* w = font.get("W");
  const PdfArray* arr = w ? w->as_array() : nullptr;
  if (!arr) return info;
  const std::size_t n = arr->size();
  for (std::size_t i = 0; i + 1 < n;) {
    const std::int64_t* first = (*arr)[i].as_int();
    if (!first) {
      ++i;
      continue;
    }
    const auto c = static_cast<std::uint32_t>(*first);
    const PdfObject& next = (*arr)[i + 1];
    if (const PdfArray* list = next.as_array()) {
      // c [w0 w1 ...]
      CIDWidthRange r;
      r.start = c;
      r.widths.reserve(list->size());
      for (const PdfObject& e : *list) r.widths.push_back(width_value(&e));
      info.widths.push_back(std::move(r));
      i += 2;
    } else if (const std::int64_t* last = next.as_int()) {
      // c c_last w: one width for the whole run, however long.
      const auto c_last = static_cast<std::uint32_t>(*last);
      const PdfObject* wv = i + 2 < n ? &(*arr)[i + 2] : nullptr;
      if (c_last >= c) {
        CIDWidthRange r;
        r.start = c;
        r.last = c_last;
        r.repeat = true;
        r.widths.push_back(width_value(wv));
        info.widths.push_back(std::move(r));
      }
      i += 3;
    } else {
      ++i;
    }
  }
  std::stable_sort(
      info.widths.begin(), info.widths.end(),
      [](const CIDWidthRange& a, const CIDWidthRange& b) { return a.start < b.start; });
  return info;
}

double cid_width(const CIDFontInfo& info, std::uint32_t cid) {
  const auto& ranges = info.widths;
  // Last range whose start is at most the CID.
  auto it = std::upper_bound(ranges.begin(), ranges.end(), cid,
                             [](std::uint32_t v, const CIDWidthRange& r) { return v < r.start; });
  if (it == ranges.begin()) return info.default_width;
  --it;
  const std::uint64_t offset = cid - it->start;
  if (it->repeat) {
    if (cid <= it->last && !it->widths.empty()) return it->widths[0];
  } else if (offset < it->widths.size()) {
    return it->widths[offset];
  }
  return info.default_width;
}

}  // namespace quorvane_core
