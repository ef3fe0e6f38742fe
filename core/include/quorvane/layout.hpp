#pragma once
// Layout: characters into spans and lines (with a two-column split), lines into blocks, blocks into
// reading order by a recursive XY cut with a margin filter.
//
// Every threshold is a multiple of one size value `s` (page extraction passes 12.0). Boxes are used
// as they are; a union of boxes takes minima of x0/y0 and maxima of x1/y1 and ignores NaN members.
// NaN coordinates never break a sort: wherever values are ordered, NaN sorts after every number.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/content.hpp"

namespace quorvane_core {

struct TextSpan {
  std::string text;  // UTF-8
  std::string font;
  std::vector<CharInfo> chars;
  double size = 0;
  Rect bbox{};
  std::uint32_t color = 0;
  std::uint32_t flags = 0;
};

struct TextLine {
  std::vector<TextSpan> spans;
  Rect bbox{};
};

struct TextBlock {
  std::vector<TextLine> lines;
  Rect bbox{};
};

std::vector<TextBlock> cluster_chars(const std::vector<CharInfo>& chars, const std::string& font,
                                     std::uint32_t color, double s, std::uint32_t flags);
std::vector<TextBlock> cluster_rotated_chars(const std::vector<CharInfo>& chars,
                                             const std::string& font, std::uint32_t color, double s,
                                             std::uint32_t flags);
// Blocks in reading order and the number of blocks the margin filter dropped.
std::pair<std::vector<TextBlock>, std::size_t> reading_order_sort_with_diagnostics(
    std::vector<TextBlock> blocks, const Rect& page_rect);

// One span from a run of characters: their text (UTF-8), the union of their boxes, and the given
// font, colour, flags and size.
TextSpan make_span(std::vector<CharInfo> chars, const std::string& font, std::uint32_t color,
                   std::uint32_t flags, double s);
// Groups spans, taken in order, into lines; the lines come in the order they were started.
std::vector<TextLine> build_lines(std::vector<TextSpan> spans, double s);
// One line from its spans: sorted left to right, a space put in front of a span that follows a
// word gap (or a size step), and the union box.
TextLine make_line(std::vector<TextSpan> spans);
// Stacks the lines of one column, in order, into blocks; a vertical gap above 1.5·s starts a block.
std::vector<TextBlock> build_blocks(std::vector<TextLine> lines, double s);

// The widest empty band along one axis: where to cut (its middle) and how wide it is.
struct Cut {
  double position = 0;
  double size = 0;
};
inline constexpr int kAxisX = 0;
inline constexpr int kAxisY = 1;

// Blocks of `rect` in reading order: cut along the widest empty horizontal band, else the widest
// vertical one, recursively; blocks no cut separates go top to bottom, then left to right. Runs on
// an explicit work list, so pages with very many blocks need no deep stack.
std::vector<TextBlock> xy_cut(std::vector<TextBlock> blocks, const Rect& rect);
// The widest empty band between the blocks along `axis` (kAxisX or kAxisY) within `rect`; blocks
// longer than 70% of the region on that axis are ignored. Nothing when there is no band.
std::optional<Cut> largest_gap(const std::vector<TextBlock>& blocks, int axis, const Rect& rect);
// Blocks whose centre on `axis` lies below `position`, and all others; both keep input order.
std::pair<std::vector<TextBlock>, std::vector<TextBlock>> split_by_axis(
    std::vector<TextBlock> blocks, int axis, double position);

}  // namespace quorvane_core
