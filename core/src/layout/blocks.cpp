// Lines into blocks, the entry of the reading order, and the two primitives of the
// XY cut on plain block lists (the widest empty band and the split at a position).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "geometry.hpp"
#include "quorvane/layout.hpp"

namespace quorvane_core {

using layout_detail::kEmptyUnion;
using layout_detail::nan_last_less;
using layout_detail::nan_max;
using layout_detail::nan_min;
using layout_detail::unite;

namespace {

// The union starts with every side NaN, so the first line's box decides; an empty list yields a
// default Rect instead of the all-NaN start.
TextBlock close_block(std::vector<TextLine> lines) {
  TextBlock block;
  Rect box = kEmptyUnion;
  for (const auto& line : lines) unite(box, line.bbox);
  block.bbox = lines.empty() ? Rect{} : box;
  block.lines = std::move(lines);
  return block;
}

// The largest span size of a line (at least 1).
double line_size(const TextLine& line) {
  // Starting at 1 keeps a line of zero or NaN sizes from giving a zero threshold; nan_max lets a
  // NaN size lose.
  double s = 1.0;
  for (const auto& span : line.spans) s = nan_max(s, span.size);
  return s;
}

}  // namespace

// Lines are taken in the order given, and each is compared only with the last line of the open
// block.
std::vector<TextBlock> build_blocks(std::vector<TextLine> lines) {
  std::vector<TextBlock> blocks;
  std::vector<TextLine> open;
  for (auto& line : lines) {
    if (!open.empty()) {
      const TextLine& last = open.back();
      // The vertical space between the two boxes: for the last line at y 100–112 and this one at
      // 130–142, the gap is 130 − 112 = 18.
      const double gap = nan_max(line.bbox[1], last.bbox[1]) - nan_min(line.bbox[3], last.bbox[3]);
      // With both sizes 12 the limit is 18, so a gap of 18 stays in the block and 19 starts a new
      // one.
      if (gap > 1.5 * std::max(line_size(line), line_size(last))) {
        blocks.push_back(close_block(std::move(open)));
        // A moved-from vector's contents are unspecified, so it is cleared before reuse.
        open.clear();
      }
    }
    open.push_back(std::move(line));
  }
  if (!open.empty()) blocks.push_back(close_block(std::move(open)));
  return blocks;
}

std::vector<TextBlock> reading_order_sort(std::vector<TextBlock> blocks, const Rect& page_rect) {
  if (blocks.size() > 1) blocks = xy_cut(std::move(blocks), page_rect);
  return blocks;
}

std::optional<Cut> largest_gap(const std::vector<TextBlock>& blocks, int axis, const Rect& rect) {
  if (blocks.empty() || (axis != kAxisX && axis != kAxisY)) return std::nullopt;
  const double limit = layout_detail::ignore_limit(rect, axis);
  std::vector<std::pair<double, double>> intervals;
  intervals.reserve(blocks.size());
  for (const auto& block : blocks) {
    const double lo = block.bbox[axis];
    const double hi = block.bbox[axis + 2];
    // A block longer than the limit along the axis, such as a heading spanning both columns, would
    // cover every band, so it is left out.
    if (std::fabs(hi - lo) > limit) continue;
    intervals.emplace_back(lo, hi);
  }
  if (intervals.size() < 2) return std::nullopt;
  std::stable_sort(intervals.begin(), intervals.end(),
                   [](const auto& a, const auto& b) { return nan_last_less(a.first, b.first); });
  double upper = intervals.front().second;
  Cut best;
  // The sweep keeps the farthest end so far. Intervals [0,10], [12,20], [30,40] give bands 2 and
  // 10, so the cut is 25 with size 10; on equal bands the first one wins.
  for (std::size_t i = 1; i < intervals.size(); ++i) {
    const auto [lo, hi] = intervals[i];
    if (lo > upper) {
      const double band = lo - upper;
      if (band > best.size) best = Cut{upper + band / 2, band};
    }
    upper = nan_max(upper, hi);
  }
  if (best.size > 0) return best;
  return std::nullopt;
}

std::pair<std::vector<TextBlock>, std::vector<TextBlock>> split_by_axis(
    std::vector<TextBlock> blocks, int axis, double position) {
  std::pair<std::vector<TextBlock>, std::vector<TextBlock>> out;
  if (axis != kAxisX && axis != kAxisY) {
    out.second = std::move(blocks);
    return out;
  }
  for (auto& block : blocks) {
    const double centre = (block.bbox[axis] + block.bbox[axis + 2]) / 2;
    (centre < position ? out.first : out.second).push_back(std::move(block));
  }
  return out;
}

}  // namespace quorvane_core
