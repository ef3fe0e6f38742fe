// Punctuation of vertical writing drawn apart from its column: producers show 、。「」 with a font
// of their own (the vertical variants of the glyphs), in the other writing mode than the text
// around them. Such a mark joins the writing of the characters drawn next to it.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "quorvane/layout.hpp"

namespace quorvane_core {

namespace {

// CJK punctuation and brackets, and their presentation forms for vertical writing.
bool column_punctuation(char32_t c) {
  return (c >= 0x3001 && c <= 0x3003) || (c >= 0x3008 && c <= 0x3011) ||
         (c >= 0x3014 && c <= 0x301F) || (c >= 0xFE10 && c <= 0xFE19) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF01 && c <= 0xFF0F) ||
         (c >= 0xFF1A && c <= 0xFF1F) || (c >= 0xFF3B && c <= 0xFF3D) ||
         (c >= 0xFF5B && c <= 0xFF65);
}

// Characters of vertical writing, and upright ones, that layout lays out (rotated text apart).
bool in_column(const CharInfo& c) { return c.vertical && !c.rotated; }
bool upright(const CharInfo& c) { return !c.vertical && !c.rotated && c.angle == 0; }

// How many characters away from a mark its neighbour is looked for.
constexpr std::size_t kReach = 8;

// Whether the two boxes lie within two ems of each other (centre to centre, on each axis).
bool near(const CharInfo& a, const CharInfo& b) {
  const double em = 2 * std::max(a.size, b.size);
  return std::fabs((a.x0 + a.x1) - (b.x0 + b.x1)) / 2 <= em &&
         std::fabs((a.y0 + a.y1) - (b.y0 + b.y1)) / 2 <= em;
}

}  // namespace

std::size_t settle_column_punctuation(std::vector<CharInfo>& chars) {
  std::size_t moved = 0;
  const std::size_t n = chars.size();
  for (std::size_t i = 0; i < n; ++i) {
    CharInfo& c = chars[i];
    if (!column_punctuation(c.c) || !(in_column(c) || upright(c))) continue;
    // The nearest character drawn before it that is no such mark, else the one after it.
    const CharInfo* neighbour = nullptr;
    for (std::size_t j = i; j-- > 0 && j + kReach >= i && !neighbour;)
      if (!column_punctuation(chars[j].c)) neighbour = &chars[j];
    if (!neighbour || !near(*neighbour, c)) {
      neighbour = nullptr;
      for (std::size_t j = i + 1; j < n && j <= i + kReach && !neighbour; ++j)
        if (!column_punctuation(chars[j].c)) neighbour = &chars[j];
      if (neighbour && !near(*neighbour, c)) neighbour = nullptr;
    }
    if (!neighbour) continue;
    if (in_column(*neighbour) && upright(c)) {
      // Into the column: read down it, the baseline being the column's centre line.
      const double centre = neighbour->x0 + neighbour->baseline;
      c.vertical = true;
      c.angle = neighbour->angle;
      c.baseline = static_cast<float>(centre - c.x0);
      ++moved;
    } else if (upright(*neighbour) && in_column(c)) {
      // Into the upright text around it, on a baseline as far above its bottom as the
      // neighbour's.
      c.vertical = false;
      c.angle = 0;
      c.baseline = neighbour->baseline;
      ++moved;
    }
  }
  return moved;
}

}  // namespace quorvane_core
