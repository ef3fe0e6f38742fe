#pragma once
// Layout: characters into spans and lines (with a two-column split), lines into blocks, blocks into
// reading order by a recursive XY cut with a margin filter.
//
// Thresholds are multiples of the effective sizes of the characters compared (the em in user
// space). Boxes are used as they are; a union of boxes takes minima of x0/y0 and maxima of x1/y1
// and ignores NaN members.
// NaN coordinates never break a sort: wherever values are ordered, NaN sorts after every number.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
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
  // The baseline of the span's first character (y0 plus its baseline offset), in the frame the
  // span was laid out in; line building compares spans by it.
  double baseline = 0;
};

struct TextLine {
  std::vector<TextSpan> spans;
  Rect bbox{};
};

struct TextBlock {
  std::vector<TextLine> lines;
  Rect bbox{};
};

// What a span reports about the font of its characters.
struct SpanFont {
  std::string name;
  std::uint32_t flags = 0;
};

// The blocks of upright characters. A span is a run of neighbouring characters of one font, size
// and colour; `fonts` is indexed by CharInfo::font (an index past its end reads as an unnamed
// font without flags).
std::vector<TextBlock> cluster_chars(const std::vector<CharInfo>& chars,
                                     std::span<const SpanFont> fonts);
// The blocks of rotated characters: each baseline direction is laid out on its own, as if it
// ran left to right, and its boxes mapped back to user space.
std::vector<TextBlock> cluster_rotated_chars(const std::vector<CharInfo>& chars,
                                             std::span<const SpanFont> fonts);
// Blocks in reading order within the page rectangle.
std::vector<TextBlock> reading_order_sort(std::vector<TextBlock> blocks, const Rect& page_rect);

// One span from a run of characters: their text (UTF-8), the union of their boxes, the size and
// colour of the first character, and the given font.
TextSpan make_span(std::vector<CharInfo> chars, const SpanFont& font);
// Groups spans, taken in order, into lines; the lines come in the order they were started.
std::vector<TextLine> build_lines(std::vector<TextSpan> spans);
// One line from its spans: sorted left to right, a space put in front of a span that follows a
// word gap (or a size step), and the union box.
TextLine make_line(std::vector<TextSpan> spans);
// Stacks the lines of one column, in order, into blocks; a vertical gap above 1.5 times the
// larger size of the two lines starts a block.
std::vector<TextBlock> build_blocks(std::vector<TextLine> lines);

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
