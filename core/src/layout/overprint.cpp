// Characters drawn again over themselves: fake bold shows the same glyphs two or three times a
// fraction of an em apart, which would read as "guestguest".

#include <cmath>
#include <cstddef>
#include <vector>

#include "quorvane/layout.hpp"

namespace quorvane_core {

namespace {

// A second drawing lies this close (in ems of the character) to the first on every side.
constexpr double kOverprintEm = 0.1;
// How many kept characters back a drawing that steps back along its baseline is looked for: a
// repeated word or line, not a repeated paragraph.
constexpr std::size_t kLookBack = 96;

bool same_drawing(const CharInfo& first, const CharInfo& again) {
  if (first.c != again.c || first.angle != again.angle || first.vertical != again.vertical)
    return false;
  const double size = std::max(first.size, again.size);
  if (!(std::fabs(first.size - again.size) <= 0.01 * size)) return false;
  const double tol = kOverprintEm * size;
  return std::fabs(first.x0 - again.x0) <= tol && std::fabs(first.y0 - again.y0) <= tol &&
         std::fabs(first.x1 - again.x1) <= tol && std::fabs(first.y1 - again.y1) <= tol;
}

// The position of a character's middle along its baseline direction.
struct Along {
  std::int16_t angle = 0;
  bool vertical = false;
  double cos = 1, sin = 0;

  double of(const CharInfo& c) {
    if (c.angle != angle || c.vertical != vertical) {
      angle = c.angle;
      vertical = c.vertical;
      const double radians = c.angle / 100.0 * (3.14159265358979323846 / 180.0);
      cos = std::cos(radians);
      sin = std::sin(radians);
    }
    const double mx = (c.x0 + c.x1) / 2, my = (c.y0 + c.y1) / 2;
    return c.angle == 0 ? mx : mx * cos + my * sin;
  }
};

bool is_blank(char32_t c) { return c == U' ' || c == 0xA0; }

}  // namespace

std::size_t drop_overprinted(std::vector<CharInfo>& chars) {
  const std::size_t n = chars.size();
  std::size_t kept = 0, dropped = 0;
  // While a drawing is being repeated, the kept character the next one should repeat.
  std::size_t replay = 0;
  bool replaying = false;
  Along along;
  double last_along = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const CharInfo c = chars[i];
    if (replaying) {
      // The first drawing may hold word spaces the second one lacks.
      while (replay < kept && is_blank(chars[replay].c) && !is_blank(c.c)) ++replay;
      if (replay < kept && same_drawing(chars[replay], c)) {
        ++replay;
        ++dropped;
        continue;
      }
      replaying = false;
    }
    const double pos = along.of(c);
    // Text moves forward along its baseline; a character that does not (or whose position is not
    // a number) may repeat one drawn before.
    if (kept > 0 && !(pos > last_along + kOverprintEm * c.size)) {
      const std::size_t stop = kept > kLookBack ? kept - kLookBack : 0;
      for (std::size_t j = kept; j-- > stop;) {
        if (same_drawing(chars[j], c)) {
          replay = j + 1;
          replaying = true;
          break;
        }
      }
      if (replaying) {
        ++dropped;
        continue;
      }
    }
    last_along = pos;
    if (kept != i) chars[kept] = c;
    ++kept;
  }
  chars.resize(kept);
  return dropped;
}

}  // namespace quorvane_core
