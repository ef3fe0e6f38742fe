// Descendant CID fonts: the default width and the /W width ranges.

#include <algorithm>

#include "quorvane/font.hpp"

namespace quorvane_core {
namespace {

// A missing entry or one that is neither integer nor real reads as 0, so a trailing `c c_last` run
// whose width is absent gets width 0.
double width_value(const PdfObject* o) {
  if (!o) return 0.0;
  if (auto* i = o->as_int()) return static_cast<double>(*i);
  if (auto* r = o->as_real()) return *r;
  return 0.0;
}

// /DW2 and /W2 of a descendant font into `info`. Malformed entries are skipped.
void read_vertical_metrics(const PdfObject& font, CIDFontInfo& info) {
  // Only an array of exactly two numbers replaces the defaults; any other /DW2 leaves `default_vy`
  // and `default_w1` as they were.
  if (const PdfObject* dw2 = font.get("DW2")) {
    const PdfArray* pair = dw2->as_array();
    if (pair && pair->size() == 2 && (*pair)[0].is_number() && (*pair)[1].is_number()) {
      info.default_vy = *(*pair)[0].as_number();
      info.default_w1 = *(*pair)[1].as_number();
    }
  }
  const PdfObject* w2 = font.get("W2");
  const PdfArray* arr = w2 ? w2->as_array() : nullptr;
  if (!arr) return;
  const std::size_t n = arr->size();
  // Each form needs at least two elements, so a lone trailing element is ignored. A first element
  // that is not a non-negative integer is skipped one at a time until the next integer realigns
  // the parse.
  for (std::size_t i = 0; i + 1 < n;) {
    const std::int64_t* first = (*arr)[i].as_int();
    if (!first || *first < 0) {
      ++i;
      continue;
    }
    CIDVerticalRange r;
    r.start = static_cast<std::uint32_t>(*first);
    const PdfObject& next = (*arr)[i + 1];
    if (const PdfArray* list = next.as_array()) {
      // c [w1 vx vy ...]: whole triples only.
      const std::size_t count = list->size() / 3 * 3;
      r.values.reserve(count);
      for (std::size_t k = 0; k < count; ++k) r.values.push_back(width_value(&(*list)[k]));
      if (!r.values.empty()) info.vertical.push_back(std::move(r));
      i += 2;
    } else if (const std::int64_t* last = next.as_int()) {
      // c c_last w1 vx vy
      if (i + 4 < n && *last >= *first) {
        r.last = static_cast<std::uint32_t>(*last);
        r.repeat = true;
        for (std::size_t k = 2; k < 5; ++k) r.values.push_back(width_value(&(*arr)[i + k]));
        info.vertical.push_back(std::move(r));
      }
      i += 5;
    } else {
      ++i;
    }
  }
  // The lookup's `upper_bound` needs ranges ordered by start. The stable sort keeps file order
  // among equal starts, so the later of two such ranges is the one consulted.
  std::stable_sort(
      info.vertical.begin(), info.vertical.end(),
      [](const CIDVerticalRange& a, const CIDVerticalRange& b) { return a.start < b.start; });
}

}  // namespace

CIDFontInfo extract_cid_font_info(const PdfObject& font) {
  CIDFontInfo info;
  // Any non-dictionary yields the default-constructed info.
  if (!font.as_dict()) return info;
  if (const PdfObject* dw = font.get("DW"); dw && dw->is_number())
    info.default_width = *dw->as_number();
  read_vertical_metrics(font, info);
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
      // A missing width leaves `wv` null, and `width_value` turns that into 0.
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
  // Same ordering rule as the vertical ranges: `cid_width` binary-searches on `start`.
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
  // `cid >= it->start` holds here. For a range starting at 10 with widths [500, 600], CID 11 gives
  // offset 1 and width 600, while CID 12 falls past the list and gets the default.
  const std::uint64_t offset = cid - it->start;
  if (it->repeat) {
    // Only the last range starting at or before the CID is checked. A CID past that run's `last`
    // gets the default even if an earlier range covers it.
    if (cid <= it->last && !it->widths.empty()) return it->widths[0];
  } else if (offset < it->widths.size()) {
    return it->widths[offset];
  }
  return info.default_width;
}

}  // namespace quorvane_core

namespace quorvane_core {

VerticalMetric cid_vertical_metric(const CIDFontInfo& info, std::uint32_t cid, double w0) {
  // Fallback when no range covers the CID: /DW2's w1 and vy, with vx at half the horizontal width
  // `w0`.
  VerticalMetric m{info.default_w1, w0 / 2, info.default_vy};
  const auto& ranges = info.vertical;
  auto it = std::upper_bound(ranges.begin(), ranges.end(), cid,
                             [](std::uint32_t v, const CIDVerticalRange& r) { return v < r.start; });
  if (it == ranges.begin()) return m;
  --it;
  const std::uint64_t offset = cid - it->start;
  const double* triple = nullptr;
  if (it->repeat) {
    // A repeated run stores one triple that serves every CID up to `last`.
    if (cid <= it->last) triple = it->values.data();
  } else if (offset * 3 + 2 < it->values.size()) {
    triple = it->values.data() + offset * 3;
  }
  if (triple) m = VerticalMetric{triple[0], triple[1], triple[2]};
  return m;
}

}  // namespace quorvane_core
