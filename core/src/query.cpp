// Questions asked of a page's laid-out text: clipping, phrase search, placed characters and plain
// text with options.

#include "quorvane/query.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "layout/geometry.hpp"
#include "quorvane/parser/strings.hpp"

namespace quorvane_core {

using layout_detail::kEmptyUnion;
using layout_detail::unite;

namespace {

// Code points of UTF-8 text (each ill-formed sequence one U+FFFD).
std::u32string code_points(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t bad = 0;
    const std::size_t len = utf8_sequence(s, i, bad);
    if (len == 0) {
      out += U'\uFFFD';
      i += bad;
      continue;
    }
    const auto b0 = static_cast<unsigned char>(s[i]);
    char32_t c = len == 1 ? b0 : b0 & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out += c;
    i += len;
  }
  return out;
}

bool is_space(char32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == 0xA0 ||
         c == 0x3000 || (c >= 0x2000 && c <= 0x200B);
}

bool is_hyphen(char32_t c) { return c == '-' || c == 0xAD || c == 0x2010 || c == 0x2011; }

bool is_letter(char32_t c) {
  const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO;
}

bool is_lower(char32_t c) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_LL;
}

char32_t fold(char32_t c, bool ignore_case) {
  if (!ignore_case) return c;
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}

// Whether at least half of the character's box lies inside `clip`.
bool mostly_inside(const CharInfo& c, const Rect& clip) {
  const double x0 = std::min(c.x0, c.x1), x1 = std::max(c.x0, c.x1);
  const double y0 = std::min(c.y0, c.y1), y1 = std::max(c.y0, c.y1);
  const double area = (x1 - x0) * (y1 - y0);
  if (!(area > 0)) {
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    return cx >= clip[0] && cx <= clip[2] && cy >= clip[1] && cy <= clip[3];
  }
  const double w = std::min(x1, clip[2]) - std::max(x0, clip[0]);
  const double h = std::min(y1, clip[3]) - std::max(y0, clip[1]);
  return w > 0 && h > 0 && w * h >= 0.5 * area;
}

Rect box_of(const CharInfo& c) { return Rect{c.x0, c.y0, c.x1, c.y1}; }

// The characters of a span matched to the code points of its text: the text may hold spaces that
// layout put between words (no character of their own); every other code point takes the next
// character. Calls `visit(code point, character or null)`.
template <typename Visit>
void walk_span(const TextSpan& span, Visit&& visit) {
  const std::u32string text = code_points(span.text);
  std::size_t k = 0;
  for (char32_t c : text) {
    const bool own = k < span.chars.size() && (span.chars[k].c == c || !is_space(c));
    visit(c, own ? &span.chars[k] : nullptr);
    if (own) ++k;
  }
}

}  // namespace

std::vector<TextBlock> clip_blocks(const std::vector<TextBlock>& blocks, const Rect& clip) {
  const Rect area{std::min(clip[0], clip[2]), std::min(clip[1], clip[3]),
                  std::max(clip[0], clip[2]), std::max(clip[1], clip[3])};
  std::vector<TextBlock> out;
  for (const TextBlock& block : blocks) {
    TextBlock kept_block;
    for (const TextLine& line : block.lines) {
      std::vector<TextSpan> spans;
      bool changed = false;
      for (const TextSpan& span : line.spans) {
        std::vector<CharInfo> kept;
        for (const CharInfo& c : span.chars)
          if (mostly_inside(c, area)) kept.push_back(c);
        if (kept.size() == span.chars.size() && !kept.empty()) {
          spans.push_back(span);
          continue;
        }
        changed = true;
        if (!kept.empty()) spans.push_back(make_span(std::move(kept), SpanFont{span.font, span.flags}));
      }
      if (spans.empty()) continue;
      if (!changed) {
        kept_block.lines.push_back(line);
        continue;
      }
      // Spaces between the spans kept are judged again from their gaps.
      for (TextSpan& s : spans)
        if (!s.text.empty() && s.text.front() == ' ' && (s.chars.empty() || s.chars.front().c != ' '))
          s.text.erase(0, 1);
      TextLine rebuilt = make_line(std::move(spans));
      // A space drawn where the clip cut the line is no part of what is inside.
      auto& ends = rebuilt.spans;
      auto trim = [](std::vector<CharInfo>& chars, bool front) {
        std::size_t n = 0;
        while (n < chars.size() && is_space(front ? chars[n].c : chars[chars.size() - 1 - n].c)) ++n;
        if (n == 0) return false;
        if (front)
          chars.erase(chars.begin(), chars.begin() + static_cast<std::ptrdiff_t>(n));
        else
          chars.resize(chars.size() - n);
        return true;
      };
      if (!ends.empty() && (trim(ends.front().chars, true) | trim(ends.back().chars, false))) {
        std::vector<TextSpan> again;
        for (TextSpan& s : ends)
          if (!s.chars.empty()) again.push_back(make_span(std::move(s.chars), SpanFont{s.font, s.flags}));
        if (again.empty()) continue;
        rebuilt = make_line(std::move(again));
      }
      kept_block.lines.push_back(std::move(rebuilt));
    }
    if (kept_block.lines.empty()) continue;
    Rect box = kEmptyUnion;
    for (const TextLine& l : kept_block.lines) unite(box, l.bbox);
    kept_block.bbox = box;
    out.push_back(std::move(kept_block));
  }
  return out;
}

std::vector<Rect> search_blocks(const std::vector<TextBlock>& blocks, std::string_view needle,
                                bool ignore_case) {
  // The needle, folded, with white space runs as one space and no space at either end.
  std::u32string pattern;
  for (char32_t c : code_points(needle)) {
    if (is_space(c)) {
      if (!pattern.empty() && pattern.back() != ' ') pattern += ' ';
    } else {
      pattern += fold(c, ignore_case);
    }
  }
  while (!pattern.empty() && pattern.back() == ' ') pattern.pop_back();
  std::vector<Rect> found;
  if (pattern.empty()) return found;

  // The text read in order, folded and with white space collapsed, each code point with the line
  // it belongs to and its character (null for spaces and joins).
  std::u32string text;
  std::vector<const CharInfo*> chars;
  std::vector<std::uint32_t> lines;
  std::uint32_t line_number = 0;
  auto push = [&](char32_t c, const CharInfo* info) {
    if (is_space(c)) {
      if (text.empty() || text.back() == ' ') return;
      c = ' ';
      info = nullptr;
    }
    text += c;
    chars.push_back(info);
    lines.push_back(line_number);
  };
  for (const TextBlock& block : blocks) {
    for (const TextLine& line : block.lines) {
      // A line after one that ended in a hyphen: a letter at its start continues the word.
      if (!text.empty() && is_hyphen(text.back()) && chars.back() != nullptr) {
        char32_t first = 0;
        for (const TextSpan& s : line.spans) {
          const std::u32string t = code_points(s.text);
          auto it = std::find_if(t.begin(), t.end(), [](char32_t c) { return !is_space(c); });
          if (it != t.end()) {
            first = *it;
            break;
          }
        }
        if (first && is_letter(first)) {
          // The word goes on: the hyphen and the line break read as nothing.
          text.pop_back();
          chars.pop_back();
          lines.pop_back();
        } else {
          push(' ', nullptr);
        }
      } else {
        push(' ', nullptr);
      }
      ++line_number;
      for (const TextSpan& span : line.spans)
        walk_span(span, [&](char32_t c, const CharInfo* info) {
          push(is_space(c) ? c : fold(c, ignore_case), info);
        });
    }
  }

  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find(pattern, from);
    if (at == std::u32string::npos) break;
    const std::size_t end = at + pattern.size();
    Rect box = kEmptyUnion;
    bool any = false;
    std::uint32_t current = lines[at];
    for (std::size_t i = at; i < end; ++i) {
      if (lines[i] != current) {
        if (any) found.push_back(box);
        box = kEmptyUnion;
        any = false;
        current = lines[i];
      }
      if (chars[i]) {
        unite(box, box_of(*chars[i]));
        any = true;
      }
    }
    if (any) found.push_back(box);
    from = end;
  }
  return found;
}

std::vector<PlacedChar> placed_chars(const std::vector<TextBlock>& blocks, bool top_left,
                                     int rotation) {
  std::vector<PlacedChar> out;
  const int turn = top_left ? ((rotation % 360) + 360) % 360 : 0;
  for (std::uint32_t b = 0; b < blocks.size(); ++b) {
    const auto& lines = blocks[b].lines;
    for (std::uint32_t l = 0; l < lines.size(); ++l) {
      const auto& spans = lines[l].spans;
      for (std::uint32_t s = 0; s < spans.size(); ++s) {
        for (const CharInfo& c : spans[s].chars) {
          // The baseline as the boxes show it: the page's turn takes from its angle.
          double angle = c.angle / 100.0 - turn;
          while (angle > 180) angle -= 360;
          while (angle <= -180) angle += 360;
          // The baseline lies `baseline` above the box's bottom in the reading frame; which side
          // of the box that is follows the baseline's direction (and y runs down when top_left).
          const double b0 = top_left ? c.y1 - c.baseline : c.y0 + c.baseline;
          double ox = c.x0, oy = b0;
          if (angle == 180) {
            ox = c.x1;
          } else if (angle == 90) {
            ox = c.x1 - c.baseline;
            oy = top_left ? c.y1 : c.y0;
          } else if (angle == -90) {
            ox = c.x0 + c.baseline;
            oy = top_left ? c.y0 : c.y1;
          }
          out.push_back(PlacedChar{&c, &spans[s], b, l, s, ox, oy, angle});
        }
      }
    }
  }
  return out;
}

namespace {

// A point of user space in the displayed page's frame: from the top left of the visible box,
// y down, the page turned clockwise by `rotation` degrees.
struct TopLeft {
  Rect page;  // the visible box, normalised
  int rotation;
  std::pair<double, double> operator()(double x, double y) const {
    switch (rotation) {
      case 90: return {y - page[1], x - page[0]};
      case 180: return {page[2] - x, y - page[1]};
      case 270: return {page[3] - y, page[2] - x};
      default: return {x - page[0], page[3] - y};
    }
  }
  Rect box(const Rect& r) const {
    const auto [ax, ay] = (*this)(r[0], r[1]);
    const auto [bx, by] = (*this)(r[2], r[3]);
    return Rect{std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
  }
};

}  // namespace

Rect top_left_box(const PageResult& page, const Rect& box) {
  if (!page.top_left) return box;
  return TopLeft{page.frame, ((page.rotation % 360) + 360) % 360}.box(box);
}

void to_top_left(PageResult& page) {
  if (page.top_left) return;
  const Rect& r = page.rect;
  const TopLeft t{Rect{std::min(r[0], r[2]), std::min(r[1], r[3]), std::max(r[0], r[2]),
                       std::max(r[1], r[3])},
                  ((page.rotation % 360) + 360) % 360};
  page.frame = t.page;
  for (TextBlock& b : page.blocks) {
    b.bbox = t.box(b.bbox);
    for (TextLine& l : b.lines) {
      l.bbox = t.box(l.bbox);
      for (TextSpan& s : l.spans) {
        s.bbox = t.box(s.bbox);
        for (CharInfo& c : s.chars) {
          const Rect box = t.box(Rect{c.x0, c.y0, c.x1, c.y1});
          c.x0 = box[0]; c.y0 = box[1]; c.x1 = box[2]; c.y1 = box[3];
        }
      }
    }
  }
  for (ExtractedImage& im : page.images) im.bbox = t.box(im.bbox);
  for (PageLink& l : page.links) l.rect = t.box(l.rect);
  page.rect = t.box(page.rect);
  page.top_left = true;
}

std::string plain_text(const std::vector<TextBlock>& blocks, const PlainTextOptions& options) {
  static constexpr const char* kLigatures[] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};
  std::string out;
  for (const TextBlock& block : blocks) {
    for (const TextLine& line : block.lines) {
      const std::size_t line_start = out.size();
      for (const TextSpan& span : line.spans) {
        if (!options.expand_ligatures) {
          out += span.text;
          continue;
        }
        for (std::size_t i = 0; i < span.text.size(); ++i) {
          // U+FB00..U+FB06 are EF AC 80..86 in UTF-8.
          if (span.text.compare(i, 2, "\xEF\xAC") == 0 && i + 2 < span.text.size()) {
            const auto third = static_cast<unsigned char>(span.text[i + 2]);
            if (third >= 0x80 && third <= 0x86) {
              out += kLigatures[third - 0x80];
              i += 2;
              continue;
            }
          }
          out += span.text[i];
        }
      }
      if (options.dehyphenate && line_start > 0 && out[line_start - 1] == '\n' &&
          line_start >= 2 && out[line_start - 2] == '-') {
        // The line before ended in a hyphen: join when this one goes on with a lower-case letter.
        const std::u32string start = code_points(std::string_view(out).substr(line_start, 8));
        if (!start.empty() && is_lower(start.front()) && line_start >= 3 &&
            out[line_start - 3] != ' ' && out[line_start - 3] != '\n') {
          out.erase(line_start - 2, 2);
        }
      }
      out += '\n';
    }
    out += '\n';
  }
  return out;
}

}  // namespace quorvane_core
