#pragma once
// Layout: characters into spans and lines (with a two-column split), lines into blocks, blocks into
// reading order by a recursive XY cut with a margin filter.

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
                                             const std::string& font, std::uint32_t color,
                                             double s, std::uint32_t flags);
// Blocks in reading order and the number of blocks the margin filter dropped.
std::pair<std::vector<TextBlock>, std::size_t> reading_order_sort_with_diagnostics(
    std::vector<TextBlock> blocks, const Rect& page_rect);

}  // namespace quorvane_core
