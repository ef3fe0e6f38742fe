// Markdown from extracted pages. Each page is read once into a flat run of glyphs (code point,
// style bits, link) with lines and blocks over it; blocks are then turned into headings, list
// items, code blocks and paragraphs in reading order, and inline runs into emphasis and links.

#include "quorvane/markdown.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "../parallel.hpp"
#include "quorvane/parser/strings.hpp"

namespace quorvane_core {

namespace {

// Span flags as layout reports them.
constexpr std::uint32_t kFlagItalic = 2;
constexpr std::uint32_t kFlagMono = 8;
constexpr std::uint32_t kFlagBold = 16;

// Style bits of a glyph.
constexpr std::uint8_t kBold = 1;
constexpr std::uint8_t kItalic = 2;
constexpr std::uint8_t kMono = 4;

constexpr double kHeadingRatio = 1.15;
constexpr std::size_t kMaxHeadingLevels = 6;
constexpr std::size_t kMaxSetApartWords = 12;
// How many lines at each end of a page are looked at as possible running headers or footers.
constexpr std::size_t kEdgeLines = 3;

// One code point of page text as it will be written, after ligatures are spelled out and soft
// hyphens dropped. `link` indexes the reader's `uri_links`, which holds only the page's URI links,
// not the full `page.links` list.
struct Glyph {
  char32_t c = 0;
  std::uint8_t style = 0;
  std::int16_t link = -1;  // index into the page's links, -1 outside every URI link
};

// `begin` and `end` are a half-open glyph range. `first_span_end` lets `list_marker` tell that a
// leading number was drawn as a span of its own.
struct Line {
  std::size_t begin = 0, end = 0;  // glyphs
  std::size_t first_span_end = 0;  // glyphs of the line's first span: [begin, first_span_end)
  Rect box{};
  double size = 0;  // the size of most of its characters
  // `all_bold` and `all_mono` look only at non-space glyphs, so they are false on a line that has
  // none.
  bool all_bold = false;
  bool all_mono = false;
  bool soft_break = false;  // ended in a soft hyphen
  // Set by `mark_furniture`; every conversion step then skips the line, and its text goes to
  // `result.furniture` instead.
  bool furniture = false;
  bool artifact = false;  // every character shown as an /Artifact
};

// Lines [first, last) of one page block. Rotated blocks are converted after all upright ones, as
// plain paragraphs.
struct Block {
  std::size_t first = 0, last = 0;  // lines
  Rect box{};
  bool rotated = false;
};

// Space, tab, no-break space and ideographic space all count as white space.
bool is_space(char32_t c) { return c == ' ' || c == '\t' || c == 0xA0 || c == 0x3000; }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
// ASCII, Latin-1 lower-case letters (the division sign excluded), and the basic Greek and Cyrillic
// lower-case ranges.
bool is_lower(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 0xDF && c <= 0xFF && c != 0xF7) ||
         (c >= 0x3B1 && c <= 0x3C9) || (c >= 0x430 && c <= 0x44F);
}
bool is_upper(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ||
         (c >= 0x391 && c <= 0x3A9) || (c >= 0x410 && c <= 0x42F);
}
// Everything from U+0100 to U+1FFF counts as a letter, except spacing modifier letters and
// combining marks (U+02B0–U+036F).
bool is_letter(char32_t c) {
  return is_lower(c) || is_upper(c) || (c >= 0x100 && c < 0x2000 && !(c >= 0x2B0 && c < 0x370));
}
// Any code point at or above U+3040 counts as part of a word, so kana, CJK and Hangul text is word
// text.
bool is_word_char(char32_t c) { return is_digit(c) || is_letter(c) || c >= 0x3040; }
// Kana, CJK ideographs and extension A, Hangul syllables, compatibility ideographs, half- and
// full-width forms, and CJK symbols and punctuation.
bool is_cjk(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) ||
         (c >= 0x3000 && c <= 0x303F);
}

// The spelled-out letters of a ligature character, or nothing.
std::string_view ligature_letters(char32_t c) {
  switch (c) {
    case 0xFB00: return "ff";
    case 0xFB01: return "fi";
    case 0xFB02: return "fl";
    case 0xFB03: return "ffi";
    case 0xFB04: return "ffl";
    case 0xFB05: return "ft";
    case 0xFB06: return "st";
    default: return {};
  }
}

// Next code point of `s` from `i` (advancing it); U+FFFD for ill-formed bytes.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  std::size_t bad = 0;
  const std::size_t n = utf8_sequence(s, i, bad);
  if (n == 0) {
    i += bad;
    return 0xFFFD;
  }
  const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<std::uint8_t>(s[i + k])); };
  char32_t c;
  if (n == 1) c = b(0);
  else if (n == 2) c = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  else if (n == 3) c = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  else c = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  i += n;
  return c;
}

// Mono wins over the other flags, so code text never receives bold or italic markers and
// `render_styles` sees it as one run.
std::uint8_t style_of(std::uint32_t flags) {
  if (flags & kFlagMono) return kMono;
  std::uint8_t s = 0;
  if (flags & kFlagBold) s |= kBold;
  if (flags & kFlagItalic) s |= kItalic;
  return s;
}

// The larger y of a rect is its top, so y grows upward. `emit_images_above` and `edge_lines` both
// rely on this.
double top_of(const Rect& r) { return std::max(r[1], r[3]); }
double bottom_of(const Rect& r) { return std::min(r[1], r[3]); }

// The size of most of a line's characters (sizes within 1% count as one).
double line_size(const TextLine& line) {
  double best = 0, best_count = 0;
  struct Bin {
    double size, count;
  };
  Bin bins[8];
  std::size_t nb = 0;
  for (const TextSpan& s : line.spans) {
    const double n = static_cast<double>(s.chars.size());
    std::size_t k = 0;
    while (k < nb && std::fabs(bins[k].size - s.size) > 0.01 * std::max(bins[k].size, s.size)) ++k;
    if (k == nb) {
      if (nb == 8) continue;
      bins[nb++] = {s.size, 0};
    }
    bins[k].count += n;
    if (bins[k].count > best_count) {
      best_count = bins[k].count;
      best = bins[k].size;
    }
  }
  return best;
}

// Decided by the first character of the first non-empty span. On a page with a non-zero rotation
// no block counts as rotated.
bool block_is_rotated(const TextBlock& b, int page_rotation) {
  if (page_rotation != 0) return false;
  for (const auto& l : b.lines)
    for (const auto& s : l.spans)
      if (!s.chars.empty()) return s.chars.front().rotated;
  return false;
}

// The text of a line with every run of digits replaced by '#' and white space collapsed: what a
// running header or footer keeps from page to page.
std::string furniture_key(const TextLine& line) {
  std::string key;
  bool digits = false, space = false;
  for (const TextSpan& s : line.spans) {
    for (std::size_t i = 0; i < s.text.size();) {
      const std::size_t at = i;
      const char32_t c = next_code_point(s.text, i);
      if (is_digit(c)) {
        if (!digits) key += '#';
        digits = true;
        space = false;
        continue;
      }
      digits = false;
      if (is_space(c)) {
        space = !key.empty();
        continue;
      }
      if (space) key += ' ';
      space = false;
      key.append(s.text, at, i - at);
    }
  }
  return key;
}

// Lower-case letters and digits of a text: what an outline title and a heading line must share.
void append_match_key(std::string_view text, std::string& key) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const char32_t c = next_code_point(text, i);
    if (c >= 'A' && c <= 'Z') key += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || is_digit(c)) key += static_cast<char>(c);
    else if (c >= 0x80 && (is_letter(c) || is_cjk(c))) key.append(text, at, i - at);
  }
}

// `key` without its leading digits (a section number).
std::string_view without_number(std::string_view key) {
  std::size_t i = 0;
  while (i < key.size() && key[i] >= '0' && key[i] <= '9') ++i;
  return key.substr(i);
}

// The depth of a section number that starts `text` ("2" → 1, "2.3" → 2, "A.1" → 2), 0 when it
// starts with none. The number must be followed by white space and more text.
int number_depth(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  int depth = 0;
  const std::size_t start = i;
  if (i < text.size() && text[i] >= 'A' && text[i] <= 'Z' && i + 1 < text.size() &&
      text[i + 1] == '.') {
    ++i;
    depth = 1;
  } else {
    std::size_t d = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && d < 4) ++i, ++d;
    if (d == 0 || d == 4) return 0;
    depth = 1;
  }
  while (i + 1 < text.size() && text[i] == '.' && text[i + 1] >= '0' && text[i + 1] <= '9') {
    ++i;
    std::size_t d = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && d < 4) ++i, ++d;
    if (d == 4) return 0;
    ++depth;
  }
  if (i < text.size() && text[i] == '.') ++i;
  if (i == start || i >= text.size() || text[i] != ' ') return 0;
  while (i < text.size() && text[i] == ' ') ++i;
  return i < text.size() ? depth : 0;
}

std::string line_text(const TextLine& line) {
  std::string t;
  for (const TextSpan& s : line.spans) t += s.text;
  return t;
}

// Returns 0 for sizes under 1.15 × body size or when sizes are unknown. Otherwise it returns the
// 1-based index of the nearest heading size, largest first. Example: body 10 and heading sizes
// {24, 18, 14}. Size 17 is nearest 18, giving level 2. Size 12 is ≥ 11.5 and nearest 14, giving
// level 3.
std::size_t size_level(const MarkdownContext& ctx, double size) {
  if (ctx.body_size <= 0 || size < ctx.body_size * kHeadingRatio) return 0;
  std::size_t best = 0;
  double best_d = 0;
  for (std::size_t k = 0; k < ctx.heading_sizes.size(); ++k) {
    const double d = std::fabs(ctx.heading_sizes[k] - size);
    if (k == 0 || d < best_d) {
      best = k;
      best_d = d;
    }
  }
  return ctx.heading_sizes.empty() ? 0 : best + 1;
}

// The top and bottom lines of a page (at most kEdgeLines each, among the upright blocks), as
// (block, line) pairs with the distance of their centre from the page's top or bottom edge.
// Lines in heading sizes (15% above `body_size`) are passed over: a chapter title that opens
// several pages at the same place is no running header.
struct EdgeLine {
  std::size_t block, line;
  bool top;
  double offset;
};

// Lines are sorted by centre height, highest first. The top list takes up to three lines from the
// start while they lie in the upper half, and the bottom list takes up to three from the end while
// they lie in the lower half. A page whose lines all sit low therefore has no top lines. Lines
// with a non-finite centre are dropped.
std::vector<EdgeLine> edge_lines(const PageResult& page, double body_size) {
  struct Item {
    std::size_t block, line;
    double y;
  };
  std::vector<Item> items;
  for (std::size_t b = 0; b < page.blocks.size(); ++b) {
    if (block_is_rotated(page.blocks[b], page.rotation)) continue;
    const auto& lines = page.blocks[b].lines;
    for (std::size_t l = 0; l < lines.size(); ++l) {
      // Heading-size lines are passed over only when a body size is known.
      if (body_size > 0 && line_size(lines[l]) >= body_size * kHeadingRatio) continue;
      const double y = (lines[l].bbox[1] + lines[l].bbox[3]) / 2;
      if (std::isfinite(y)) items.push_back({b, l, y});
    }
  }
  std::vector<EdgeLine> out;
  if (items.empty()) return out;
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.y > b.y; });
  // Lines in the upper half of the page count from the top, the others from the bottom.
  const double top = top_of(page.rect), bottom = bottom_of(page.rect), middle = (top + bottom) / 2;
  for (std::size_t k = 0; k < items.size() && k < kEdgeLines && items[k].y >= middle; ++k)
    out.push_back({items[k].block, items[k].line, true, top - items[k].y});
  for (std::size_t k = items.size(); k > 0 && items.size() - k < kEdgeLines && items[k - 1].y < middle; --k)
    out.push_back({items[k - 1].block, items[k - 1].line, false, items[k - 1].y - bottom});
  return out;
}

// 1.5% of the page height, never less than 4. A 792-high page gives 11.88; a 200-high page gives
// 4.
double furniture_tolerance(const PageResult& page) {
  return std::max(4.0, 0.015 * std::fabs(page.rect[3] - page.rect[1]));
}

// ------------------------------------------------------------------------------------------------
// One page

struct PageReader {
  const PageResult& page;
  const MarkdownContext& ctx;
  const MarkdownOptions& opt;
  std::uint32_t page_index;

  std::vector<Glyph> glyphs;
  std::vector<Line> lines;
  std::vector<Block> blocks;
  // Pointers into `page.links`, so they live only as long as `page`. The cap of 30000 keeps every
  // index within the `int16_t` `link` field of a glyph.
  std::vector<const PageLink*> uri_links;
  PageMarkdown result;

  // Output state.
  enum class Kind { None, Heading, Paragraph, Item, Code, Image };
  // The kind of the last block written; `separate` uses it to choose separators, and the
  // code-block logic uses it to decide whether mono lines continue earlier code.
  Kind prev = Kind::None;
  struct Level {
    double x0;
    std::size_t width;  // of the item's marker with its space
  };
  // One entry per open list level, keyed by left x. The widths of the entries below the top sum to
  // the top item's indentation.
  std::vector<Level> list_stack;
  // Code lines are held here until `flush_code` writes the fenced block. `code_x0` and `code_em`
  // come from the block's first line and set the unit for indentation.
  std::vector<std::string> code_lines;
  double code_x0 = 0, code_em = 0;
  // Parallel to `result.images`; marks the images already written.
  std::vector<bool> image_done;
  std::vector<OutlineHeading> outline_here;

  PageReader(const PageResult& p, const MarkdownContext& c, const MarkdownOptions& o,
             std::uint32_t index)
      : page(p), ctx(c), opt(o), page_index(index) {}

  // Returns the first URI link, in `uri_links` order, whose rect holds the point. Rect corners may
  // come in either order.
  std::int16_t link_at(double x, double y) const {
    for (std::size_t k = 0; k < uri_links.size(); ++k) {
      const Rect& r = uri_links[k]->rect;
      if (x >= std::min(r[0], r[2]) && x <= std::max(r[0], r[2]) && y >= std::min(r[1], r[3]) &&
          y <= std::max(r[1], r[3]))
        return static_cast<std::int16_t>(k);
    }
    return -1;
  }

  // One code point may become up to three glyphs. A soft hyphen never reaches the glyphs; a soft
  // hyphen at line end is recorded separately in `Line::soft_break`.
  void push_glyph(char32_t c, std::uint8_t style, std::int16_t link) {
    if (c == 0xAD) return;  // soft hyphen
    if (std::string_view lig = ligature_letters(c); !lig.empty()) {
      for (char l : lig) glyphs.push_back({static_cast<char32_t>(l), style, link});
      return;
    }
    glyphs.push_back({c, style, link});
  }

  // Flattens the page into `glyphs`, `lines` and `blocks` in block and line order, one `Block` per
  // `TextBlock`. `mark_furniture` relies on that one-to-one order.
  void read() {
    for (const PageLink& l : page.links)
      if (l.kind == kLinkUri && !l.uri.empty() && uri_links.size() < 30000) uri_links.push_back(&l);
    std::size_t total = 0;
    for (const auto& b : page.blocks)
      for (const auto& l : b.lines)
        for (const auto& s : l.spans) total += s.text.size();
    glyphs.reserve(total);
    for (const TextBlock& tb : page.blocks) {
      Block block;
      block.first = lines.size();
      block.box = tb.bbox;
      block.rotated = block_is_rotated(tb, page.rotation);
      for (const TextLine& tl : tb.lines) {
        Line line;
        line.begin = glyphs.size();
        line.box = tl.bbox;
        line.size = line_size(tl);
        // The flags start true and are cleared by any non-space glyph that lacks the style. `any`
        // records whether such a glyph exists at all. `artifact` is judged from `chars`, not from
        // the text.
        bool bold = true, mono = true, any = false, artifact = true;
        for (const TextSpan& s : tl.spans) {
          for (const CharInfo& ch : s.chars) artifact &= ch.artifact || is_space(ch.c);
          const std::uint8_t style = style_of(s.flags);
          // The span's text is its characters' code points, after a space that line building
          // may have put in front; positions come from the characters when they line up.
          std::size_t count = 0;
          // Counting bytes that are not UTF-8 continuation bytes gives the number of code points.
          // Example: text " abc" with 3 chars counts 4, so `lead` is 1 and character k of the text
          // uses chars[k - 1].
          for (std::size_t i = 0; i < s.text.size(); ++i)
            if ((static_cast<std::uint8_t>(s.text[i]) & 0xC0) != 0x80) ++count;
          const std::size_t lead = count == s.chars.size() + 1 ? 1 : 0;
          // Per-character link lookup runs only when code points and chars line up and the page
          // has links. Otherwise the whole span takes the link under its centre.
          const bool positioned = count == s.chars.size() + lead && !uri_links.empty();
          std::int16_t span_link = -1;
          if (!uri_links.empty() && !positioned)
            span_link = link_at((s.bbox[0] + s.bbox[2]) / 2, (s.bbox[1] + s.bbox[3]) / 2);
          std::size_t k = 0;
          for (std::size_t i = 0; i < s.text.size(); ++k) {
            const char32_t c = next_code_point(s.text, i);
            std::int16_t link = span_link;
            if (positioned && k >= lead) {
              const CharInfo& ch = s.chars[k - lead];
              link = link_at((ch.x0 + ch.x1) / 2, (ch.y0 + ch.y1) / 2);
            }
            if (!is_space(c)) {
              any = true;
              if (!(style & kBold)) bold = false;
              if (!(style & kMono)) mono = false;
            }
            push_glyph(c, style, link);
          }
          // Taken after ligatures are expanded, so the mark counts glyphs, not characters.
          if (&s == &tl.spans.front()) line.first_span_end = glyphs.size();
        }
        // A soft hyphen at the end of the line marks a word broken across lines.
        if (!tl.spans.empty()) {
          const std::string& t = tl.spans.back().text;
          line.soft_break = t.size() >= 2 && t.ends_with("\xC2\xAD");
        }
        line.end = glyphs.size();
        line.all_bold = any && bold;
        line.all_mono = any && mono;
        line.artifact = any && artifact;
        lines.push_back(line);
      }
      block.last = lines.size();
      blocks.push_back(block);
    }
  }

  // Two sources of furniture: lines whose characters are all artifacts, and edge lines whose key,
  // side and offset (within `furniture_tolerance`) match a running line found by
  // `markdown_context`. Must run after `read`, since it maps page block indices to lines through
  // `block_start`.
  void mark_furniture() {
    if (opt.keep_furniture) return;
    // Lines the page itself marks as artifacts.
    for (Line& l : lines)
      if (l.artifact) {
        l.furniture = true;
        result.furniture.push_back(plain(l.begin, l.end));
      }
    if (ctx.furniture.empty()) return;
    const double tol = furniture_tolerance(page);
    std::vector<std::size_t> block_start(page.blocks.size());
    for (std::size_t b = 0; b < blocks.size(); ++b) block_start[b] = blocks[b].first;
    for (const EdgeLine& e : edge_lines(page, ctx.body_size)) {
      const std::string key = furniture_key(page.blocks[e.block].lines[e.line]);
      if (key.empty()) continue;
      for (const FurnitureLine& f : ctx.furniture) {
        if (f.top == e.top && f.key == key && std::fabs(f.offset - e.offset) <= tol) {
          Line& line = lines[block_start[e.block] + e.line];
          // Already recorded as an artifact, so it is not pushed a second time.
          if (line.furniture) break;  // an artifact
          line.furniture = true;
          result.furniture.push_back(plain(line.begin, line.end));
          break;
        }
      }
    }
  }

  // ----------------------------------------------------------------------------------------------
  // Text of glyph ranges

  std::string plain(std::size_t a, std::size_t b) const {
    std::string out;
    bool space = false;
    for (std::size_t i = a; i < b; ++i) {
      if (is_space(glyphs[i].c)) {
        space = !out.empty();
        continue;
      }
      if (space) out += ' ';
      space = false;
      append_utf8(out, glyphs[i].c);
    }
    return out;
  }

  std::size_t first_text(const Line& l) const {
    std::size_t i = l.begin;
    while (i < l.end && is_space(glyphs[i].c)) ++i;
    return i;
  }
  std::size_t last_text(const Line& l) const {  // one past the last non-space glyph
    std::size_t i = l.end;
    while (i > l.begin && is_space(glyphs[i - 1].c)) --i;
    return i;
  }

  // Emphasis and links over a joined run of glyphs.
  static void emit_marked(std::string& out, const std::vector<Glyph>& g, std::size_t a,
                          std::size_t b) {
    for (std::size_t i = a; i < b; ++i) append_utf8(out, g[i].c);
  }

  // Splits [from, to) into runs of one style. Spaces at each end of a run are written outside its
  // markers, so "x **bold** y" never becomes "** bold **". Plain runs are written as they are.
  static void render_styles(std::string& out, const std::vector<Glyph>& g, std::size_t from,
                            std::size_t to) {
    std::size_t k = from;
    while (k < to) {
      const std::uint8_t s = g[k].style;
      std::size_t m = k;
      while (m < to && g[m].style == s) ++m;
      std::size_t a = k, b = m;
      while (a < b && is_space(g[a].c)) ++a;
      while (b > a && is_space(g[b - 1].c)) --b;
      emit_marked(out, g, k, a);
      // Markers never split a word: a run that starts or ends inside one stays plain.
      const bool inside_word = (a > 0 && is_word_char(g[a - 1].c) && g[a - 1].style != s) ||
                               (b < g.size() && is_word_char(g[b].c) && g[b].style != s);
      if (s == 0 || a == b || inside_word) {
        emit_marked(out, g, a, b);
      } else if (s & kMono) {
        // Code containing a backtick is wrapped as "`` a`b ``", so its backtick does not close the
        // span.
        bool tick = false;
        for (std::size_t i = a; i < b; ++i) tick |= g[i].c == '`';
        out += tick ? "`` " : "`";
        emit_marked(out, g, a, b);
        out += tick ? " ``" : "`";
      } else {
        // The run has a non-zero, non-mono style here, so anything that is not bold is italic
        // only.
        const char* mark = (s & kBold) && (s & kItalic) ? "***" : (s & kBold) ? "**" : "_";
        out += mark;
        emit_marked(out, g, a, b);
        out += mark;
      }
      emit_marked(out, g, b, m);
      k = m;
    }
  }

  // Spaces are restyled in place, so `g` changes. A space run takes its neighbours' style and link
  // only when both sides agree; spaces at either end of `g` become plain and unlinked. Then each
  // run with one link is written as "[text](uri)", with its own spaces kept outside the brackets,
  // and styles rendered inside.
  void render_inline(std::string& out, std::vector<Glyph>& g) const {
    // A space takes the style and link of the glyphs on both its sides when they agree, so that
    // "**two words**" stays one run.
    for (std::size_t i = 0; i < g.size(); ++i) {
      if (!is_space(g[i].c)) continue;
      std::size_t j = i;
      while (j < g.size() && is_space(g[j].c)) ++j;
      const bool between = i > 0 && j < g.size();
      const std::uint8_t style = between && g[i - 1].style == g[j].style ? g[j].style : 0;
      const std::int16_t link = between && g[i - 1].link == g[j].link ? g[j].link : -1;
      for (std::size_t k = i; k < j; ++k) g[k].style = style, g[k].link = link;
      i = j - 1;
    }
    std::size_t i = 0;
    while (i < g.size()) {
      const std::int16_t link = g[i].link;
      std::size_t j = i;
      while (j < g.size() && g[j].link == link) ++j;
      if (link < 0) {
        render_styles(out, g, i, j);
      } else {
        std::size_t a = i, b = j;
        while (a < b && is_space(g[a].c)) ++a;
        while (b > a && is_space(g[b - 1].c)) --b;
        emit_marked(out, g, i, a);
        out += '[';
        render_styles(out, g, a, b);
        out += "](";
        out += uri_links[static_cast<std::size_t>(link)]->uri;
        out += ')';
        emit_marked(out, g, b, j);
      }
      i = j;
    }
  }

  // Appends line `l` to a paragraph being joined: dehyphenated against the previous line, with a
  // space between them unless both sides are CJK.
  void join_line(std::vector<Glyph>& para, const Line& l, bool& soft_break) const {
    const std::size_t a = first_text(l), b = last_text(l);
    if (a >= b) return;
    if (!para.empty()) {
      const char32_t next = glyphs[a].c;
      const std::size_t n = para.size();
      if (soft_break) {
        // the word goes on
      } else if (para[n - 1].c == '-' && n >= 2 && is_letter(para[n - 2].c)) {
        if (is_lower(next)) para.pop_back();
      } else if (!(is_cjk(para[n - 1].c) && is_cjk(next))) {
        para.push_back({' ', 0, -1});
      }
    }
    para.insert(para.end(), glyphs.begin() + static_cast<std::ptrdiff_t>(a),
                glyphs.begin() + static_cast<std::ptrdiff_t>(b));
    soft_break = l.soft_break;
  }

  // ----------------------------------------------------------------------------------------------
  // Output

  void separate(Kind kind) {
    std::string& out = result.text;
    if (kind != Kind::Item) list_stack.clear();
    if (kind == Kind::Code) {  // the fence is written when the block ends
      prev = kind;
      return;
    }
    flush_code();
    if (!out.empty()) out += (kind == Kind::Item && prev == Kind::Item) ? "\n" : "\n\n";
    prev = kind;
  }

  // Swapping leaves `code_lines` empty, so a second call writes nothing. The block gets a blank
  // line before it when text precedes it.
  void flush_code() {
    if (code_lines.empty()) return;
    std::vector<std::string> lines_out;
    lines_out.swap(code_lines);
    std::string& out = result.text;
    if (!out.empty()) out += "\n\n";
    out += "```\n";
    for (const std::string& l : lines_out) {
      out += l;
      out += '\n';
    }
    out += "```";
    prev = Kind::Code;
  }

  // An empty title writes nothing. Each heading written is also kept in `result.headings`;
  // `document_markdown` builds section paths from them.
  void emit_heading(int level, std::string text) {
    if (text.empty()) return;
    separate(Kind::Heading);
    result.text.append(static_cast<std::size_t>(level), '#');
    result.text += ' ';
    result.text += text;
    result.headings.push_back({level, std::move(text)});
  }

  // Writes every image not yet written whose top is at or above `top`, in `result.images` order.
  // `run` calls it before each upright block with that block's top, and last with -HUGE_VAL so
  // that no image is left out.
  void emit_images_above(double top) {
    if (!opt.image_refs) return;
    for (std::size_t k = 0; k < result.images.size(); ++k) {
      if (image_done[k] || top_of(result.images[k].bbox) < top) continue;
      image_done[k] = true;
      separate(Kind::Image);
      result.text += "![](" + result.images[k].name + ")";
    }
  }

  // ----------------------------------------------------------------------------------------------
  // Line classes

  struct Marker {
    bool found = false;
    std::size_t content = 0;  // first glyph of the item's text
    std::string text;         // the marker as written out
  };

  // A bullet gives "-". A number gives "N.", whatever its stop was. A letter or roman numeral
  // gives "- " plus the marker as drawn: "(iv) text" gives "- (iv)" and "a. text" gives "- a.".
  // `content` is the first glyph of the item's text.
  Marker list_marker(const Line& l) const {
    Marker m;
    const std::size_t a = first_text(l), b = l.end;
    if (a >= b) return m;
    // Zero stands for "no text after spaces here". It can never be a real result, since the text
    // starts at least one glyph after `a`.
    auto after = [&](std::size_t i) {  // the item's text starts after spaces at i
      if (i >= b || !is_space(glyphs[i].c)) return std::size_t{0};
      while (i < b && is_space(glyphs[i].c)) ++i;
      return i < b ? i : std::size_t{0};
    };
    const char32_t c = glyphs[a].c;
    switch (c) {
      case 0x2022: case 0x25E6: case 0x25AA: case 0x2023: case 0x25CB: case 0x25A0:
      case 0x25A1: case 0x25CF: case 0x25C6: case 0x25C7: case 0x2043: case 0x27A2:
      case 0x27A4: case 0x25BA: case 0x25B8: case 0x2756: case 0x2713: case 0x2714:
      case 0xF0B7: case 0xF0A7: case 0xF076: case 0xF0D8: case 0xF0FC: case 0xF06C:
      case 0xF06E: case 0x00B7: case 0x2013: case '-': case '*': {
        // A bullet glyph may touch its text; a dash, star or dot needs a space after it.
        const bool strict = c == '-' || c == '*' || c == 0xB7 || c == 0x2013;
        std::size_t s = after(a + 1);
        if (s == 0 && !strict && a + 1 < b) s = a + 1;
        if (s == 0) return m;
        m.found = true;
        m.content = s;
        m.text = "-";
        return m;
      }
      default: break;
    }
    // (1) (a) (iv)  1. 1) a. a) iv.
    std::size_t i = a;
    const bool paren = c == '(';
    if (paren) ++i;
    std::size_t d = i;
    while (d < b && d - i < 3 && is_digit(glyphs[d].c)) ++d;
    bool digits = d > i;
    std::size_t end = d;
    if (!digits) {
      while (end < b && end - i < 5 && glyphs[end].c >= 'a' && glyphs[end].c <= 'z') ++end;
      if (end == i) return m;
      // A single letter may be any of a–z. Two to five letters must all come from "ivxlc".
      if (end - i > 1) {  // more than one letter: a roman numeral only
        for (std::size_t k = i; k < end; ++k)
          if (std::string_view("ivxlc").find(static_cast<char>(glyphs[k].c)) == std::string_view::npos)
            return m;
      }
    }
    if (end >= b) return m;
    const char32_t close = glyphs[end].c;
    // A number drawn apart from its text (a span of its own, a gap after it) needs no stop;
    // the text must start with a letter (numbers in a row are a table's).
    if (digits && !paren && end == l.first_span_end && is_space(close)) {
      if (const std::size_t s = after(end); s != 0 && is_letter(glyphs[s].c)) {
        m.found = true;
        m.content = s;
        for (std::size_t k = i; k < d; ++k) m.text += static_cast<char>(glyphs[k].c);
        m.text += '.';
      }
      return m;
    }
    // "(" needs ")"; otherwise "." or ")" must close the marker, and a space and text must follow.
    if (paren ? close != ')' : (close != '.' && close != ')')) return m;
    const std::size_t s = after(end + 1);
    if (s == 0) return m;
    m.found = true;
    m.content = s;
    if (digits) {
      for (std::size_t k = i; k < d; ++k) m.text += static_cast<char>(glyphs[k].c);
      m.text += '.';
    } else {
      m.text = "- ";
      for (std::size_t k = a; k <= end; ++k) m.text += static_cast<char>(glyphs[k].c);
    }
    return m;
  }

  // True when there are at least two upper-case letters and no lower-case one; digits and
  // punctuation are ignored. "API V2" is all caps.
  bool all_caps(std::size_t a, std::size_t b) const {
    std::size_t letters = 0;
    for (std::size_t i = a; i < b; ++i) {
      if (is_lower(glyphs[i].c)) return false;
      if (is_upper(glyphs[i].c)) ++letters;
    }
    return letters >= 2;
  }

  // The heading level of the lines [i, j) of a block that match an outline entry of this page
  // (0 when none does); `j` is set past the lines used.
  int outline_level(const Block& bl, std::size_t i, std::size_t& j) const {
    if (outline_here.empty()) return 0;
    std::string key;
    for (std::size_t k = i; k < bl.last && k < i + 3; ++k) {
      if (lines[k].furniture) break;
      append_match_key(plain(lines[k].begin, lines[k].end), key);
      if (key.empty()) continue;
      const std::string_view bare = without_number(key);
      for (const OutlineHeading& o : outline_here) {
        const std::string_view obare = without_number(o.key);
        if (o.key == key || (!bare.empty() && bare == obare)) {
          j = k + 1;
          return std::min<int>(o.level, static_cast<int>(kMaxHeadingLevels));
        }
      }
    }
    return 0;
  }

  // Needs at least one word character. A section number deeper than the shallowest one seen at
  // this size in the document adds levels. Example: base 2 with a minimum depth of 1, and the line
  // "2.3 Method" of depth 2, gives level 3. The result is capped at 6.
  int size_heading(const Line& l) const {
    const std::size_t base = size_level(ctx, l.size);
    if (base == 0) return 0;
    bool text = false;
    for (std::size_t i = l.begin; i < l.end && !text; ++i) text = is_word_char(glyphs[i].c);
    if (!text) return 0;
    int level = static_cast<int>(base);
    if (const int depth = number_depth(plain(l.begin, l.end)); depth > 0) {
      const int min_depth = base - 1 < ctx.min_number_depth.size() ? ctx.min_number_depth[base - 1] : 1;
      level += std::max(0, depth - min_depth);
    }
    return std::min(level, static_cast<int>(kMaxHeadingLevels));
  }

  // A short line set apart: alone in its block (after the headings that open it), or a bold
  // first line over lines that are not.
  int set_apart_heading(const Block& bl, std::size_t start, std::size_t i) const {
    const Line& l = lines[i];
    std::size_t others = 0;
    for (std::size_t k = start; k < bl.last; ++k) others += (k != i && !lines[k].furniture);
    const std::size_t a = first_text(l), b = last_text(l);
    if (a >= b || l.all_mono) return 0;
    const bool caps = all_caps(a, b);
    if (!l.all_bold && !caps) return 0;
    if (others > 0) {
      if (i != start || !l.all_bold) return 0;
      // `others > 0` with `i == start` means some non-furniture line follows `i` in the block, so
      // `i + 1` is still inside it.
      const Line& next = lines[i + 1];
      if (next.all_bold || next.furniture) return 0;
      const double width = l.box[2] - l.box[0], next_width = next.box[2] - next.box[0];
      if (!(width < 0.7 * next_width)) return 0;
    }
    const char32_t last = glyphs[b - 1].c;
    if (last == '.' || last == ',' || last == ';') return 0;
    std::size_t words = 0, letters = 0;
    bool in_word = false;
    for (std::size_t k = a; k < b; ++k) {
      const bool sp = is_space(glyphs[k].c);
      if (!sp && !in_word) ++words;
      in_word = !sp;
      letters += is_letter(glyphs[k].c);
    }
    if (words > kMaxSetApartWords || letters < 2) return 0;
    // A line starting with a list marker is a heading only if it starts with a section number, so
    // "1. Scope" may still qualify.
    if (list_marker(l).found && number_depth(plain(a, b)) == 0) return 0;
    int level = static_cast<int>(std::min(ctx.heading_sizes.size() + 1, kMaxHeadingLevels));
    if (const int depth = number_depth(plain(a, b)); depth > 1) level += depth - 1;
    return std::min(level, static_cast<int>(kMaxHeadingLevels));
  }

  // ----------------------------------------------------------------------------------------------
  // Blocks

  void code_line(const Line& l) {
    // Leading spaces drawn as characters are the line's own indentation.
    const std::size_t a = l.begin, b = last_text(l);
    if (code_lines.empty()) {
      code_x0 = l.box[0];
      code_em = std::max(1.0, 0.6 * l.size);
    }
    std::string s;
    const double indent = std::round((l.box[0] - code_x0) / code_em);
    if (indent > 0 && indent < 80) s.append(static_cast<std::size_t>(indent), ' ');
    for (std::size_t k = a; k < b; ++k) append_utf8(s, glyphs[k].c);
    code_lines.push_back(std::move(s));
  }

  // Levels lying right of this item are closed, and a sibling at the same x (within tolerance) is
  // replaced. The indentation is the sum of the parents' marker widths. Example: a parent "-" has
  // width 2, so a deeper item is indented 2 spaces. A "12." marker has width 4.
  void emit_item(const Line& l, const Marker& m, std::vector<Glyph>& body) {
    separate(Kind::Item);
    const double x0 = l.box[0];
    const double tol = std::max(2.0, 0.5 * l.size);
    while (!list_stack.empty() && list_stack.back().x0 > x0 + tol) list_stack.pop_back();
    if (!list_stack.empty() && std::fabs(list_stack.back().x0 - x0) <= tol) list_stack.pop_back();
    std::size_t indent = 0;
    for (const Level& lv : list_stack) indent += lv.width;
    list_stack.push_back({x0, m.text.size() + 1});
    result.text.append(indent, ' ');
    result.text += m.text;
    result.text += ' ';
    render_inline(result.text, body);
  }

  void emit_paragraph(std::vector<Glyph>& body) {
    if (body.empty()) return;
    separate(Kind::Paragraph);
    render_inline(result.text, body);
  }

  // Each line is tried in order as an outline heading, a size or set-apart heading, code, a list
  // item and finally a paragraph. Rotated blocks go straight to paragraphs. `start` moves past the
  // opening headings, so `set_apart_heading` weighs only the lines below them.
  void convert_block(const Block& bl) {
    std::vector<Glyph> para;
    std::size_t i = bl.first;
    std::size_t start = i;  // the first line after the headings that open the block
    const bool rotated = bl.rotated;
    while (i < bl.last) {
      const Line& l = lines[i];
      if (l.furniture || first_text(l) >= last_text(l)) {
        ++i;
        continue;
      }
      if (!rotated) {
        std::size_t j = i;
        if (const int level = outline_level(bl, i, j); level > 0) {
          std::string text;
          for (std::size_t k = i; k < j; ++k) {
            if (!text.empty()) text += ' ';
            text += plain(lines[k].begin, lines[k].end);
          }
          emit_heading(level, std::move(text));
          if (start == i) start = j;
          i = j;
          continue;
        }
        int level = size_heading(l);
        if (level == 0) level = set_apart_heading(bl, start, i);
        if (level > 0) {
          std::string text = plain(l.begin, l.end);
          std::size_t k = i + 1;
          // A heading that wraps: the following lines of the same size level.
          while (k < bl.last && !lines[k].furniture && size_heading(lines[k]) == level &&
                 size_level(ctx, l.size) > 0) {
            text += ' ';
            text += plain(lines[k].begin, lines[k].end);
            ++k;
          }
          emit_heading(level, std::move(text));
          if (start == i) start = k;
          i = k;
          continue;
        }
        // Monospaced lines: a code block when two or more follow each other (or one follows a
        // code block of the block before).
        if (l.all_mono) {
          std::size_t k = i;
          while (k < bl.last && (lines[k].all_mono || lines[k].furniture)) ++k;
          std::size_t mono_lines = 0;
          for (std::size_t q = i; q < k; ++q) mono_lines += !lines[q].furniture;
          // A single mono line counts as code only when it continues code still pending from
          // before.
          if (mono_lines >= 2 || (prev == Kind::Code && !code_lines.empty())) {
            if (prev != Kind::Code) separate(Kind::Code);
            else if (!code_lines.empty()) code_lines.emplace_back();
            for (std::size_t q = i; q < k; ++q)
              if (!lines[q].furniture) code_line(lines[q]);
            prev = Kind::Code;
            i = k;
            continue;
          }
        }
        if (const Marker m = list_marker(l); m.found) {
          para.clear();
          bool soft = false;
          para.insert(para.end(), glyphs.begin() + static_cast<std::ptrdiff_t>(m.content),
                      glyphs.begin() + static_cast<std::ptrdiff_t>(last_text(l)));
          soft = l.soft_break;
          std::size_t k = i + 1;
          // A continuation must start at least 0.3 × size (minimum 1) right of the item. Example:
          // an item at x 72 of size 10 gives a hang of 75. A line at 84 joins the item; a line at
          // 72 ends it.
          const double hang = l.box[0] + std::max(1.0, 0.3 * l.size);
          while (k < bl.last) {
            const Line& c = lines[k];
            if (c.furniture) {
              ++k;
              continue;
            }
            if (c.box[0] < hang || list_marker(c).found || size_heading(c) > 0) break;
            join_line(para, c, soft);
            ++k;
          }
          emit_item(l, m, para);
          i = k;
          continue;
        }
      }
      // A paragraph: lines up to the next heading, list item or code block.
      para.clear();
      bool soft = false;
      join_line(para, l, soft);
      std::size_t k = i + 1;
      while (k < bl.last) {
        const Line& c = lines[k];
        if (c.furniture) {
          ++k;
          continue;
        }
        if (!rotated) {
          std::size_t j = k;
          // These stops mirror the tests above, so a paragraph ends just where a heading, list
          // item or two-line code block would begin.
          if (outline_level(bl, k, j) > 0 || size_heading(c) > 0 || list_marker(c).found) break;
          if (c.all_mono && k + 1 < bl.last && lines[k + 1].all_mono) break;
        }
        join_line(para, c, soft);
        ++k;
      }
      emit_paragraph(para);
      i = k;
    }
  }

  // The order matters. `read` fills the lines that `mark_furniture` marks; image names must exist
  // before blocks are converted; upright blocks come with their images, then the remaining images,
  // then the turned text. Page index 0 with image k = 1 and no extension is named
  // "page-1-image-2.png".
  void run() {
    read();
    mark_furniture();
    for (const OutlineHeading& o : ctx.outline)
      if (o.page == page_index && !o.key.empty()) outline_here.push_back(o);
    for (std::size_t k = 0; k < page.images.size(); ++k) {
      const std::string& ext = page.images[k].ext;
      result.images.push_back({"page-" + std::to_string(page_index + 1) + "-image-" +
                                   std::to_string(k + 1) + "." + (ext.empty() ? "png" : ext),
                               page.images[k].bbox, k});
    }
    image_done.assign(result.images.size(), false);
    for (const Block& b : blocks) {
      if (b.rotated) continue;
      emit_images_above(top_of(b.box));
      convert_block(b);
    }
    emit_images_above(-HUGE_VAL);
    // Turned text comes after the page's main text, as paragraphs of its own.
    for (const Block& b : blocks) {
      if (!b.rotated) continue;
      flush_code();
      // Resetting `prev` keeps turned mono lines from continuing earlier code and gives the turned
      // block a fresh list.
      prev = Kind::None;
      list_stack.clear();
      convert_block(b);
    }
    flush_code();
  }
};

}  // namespace

// ------------------------------------------------------------------------------------------------
// The document

MarkdownContext markdown_context(std::span<const PageResult* const> pages,
                                 std::span<const TocItem> toc) {
  MarkdownContext ctx;
  // Characters per size, in bins of half a point.
  std::unordered_map<long, double> chars_per_bin;
  std::unordered_map<long, double> size_of_bin;
  for (const PageResult* page : pages) {
    if (!page) continue;
    for (const TextBlock& b : page->blocks) {
      if (block_is_rotated(b, page->rotation)) continue;
      for (const TextLine& l : b.lines)
        for (const TextSpan& s : l.spans) {
          if (!(s.size > 0) || !std::isfinite(s.size)) continue;
          const long bin = std::lround(s.size * 2);
          chars_per_bin[bin] += static_cast<double>(s.chars.size());
          size_of_bin.try_emplace(bin, s.size);
        }
    }
  }
  long body_bin = 0;
  double body_count = -1;
  for (const auto& [bin, count] : chars_per_bin)
    if (count > body_count || (count == body_count && bin < body_bin)) {
      body_bin = bin;
      body_count = count;
    }
  if (body_count > 0) ctx.body_size = size_of_bin[body_bin];
  if (ctx.body_size > 0) {
    std::vector<std::pair<long, double>> big;
    for (const auto& [bin, count] : chars_per_bin)
      if (size_of_bin[bin] >= ctx.body_size * kHeadingRatio && count >= 3) big.emplace_back(bin, count);
    std::sort(big.begin(), big.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t k = 0; k < big.size() && k < kMaxHeadingLevels; ++k)
      ctx.heading_sizes.push_back(size_of_bin[big[k].first]);
  }
  // For each size level, the smallest section-number depth found on lines of that level, or 1 when
  // none is numbered. `size_heading` only counts depth beyond this.
  ctx.min_number_depth.assign(ctx.heading_sizes.size(), 1);
  std::vector<int> seen(ctx.heading_sizes.size(), 0);
  for (const PageResult* page : pages) {
    if (!page || ctx.heading_sizes.empty()) continue;
    for (const TextBlock& b : page->blocks)
      for (const TextLine& l : b.lines) {
        const std::size_t level = size_level(ctx, line_size(l));
        if (level == 0) continue;
        const int depth = number_depth(line_text(l));
        if (depth == 0) continue;
        int& m = ctx.min_number_depth[level - 1];
        m = seen[level - 1] ? std::min(m, depth) : depth;
        seen[level - 1] = 1;
      }
  }

  // Entries without a page are skipped. Levels are at least 1, and a title with an empty key is
  // skipped.
  for (const TocItem& item : toc) {
    if (!item.page) continue;
    OutlineHeading h;
    h.level = std::max<std::uint8_t>(item.level, 1);
    h.page = *item.page;
    append_match_key(item.title, h.key);
    if (!h.key.empty()) ctx.outline.push_back(std::move(h));
  }

  // Running headers and footers.
  std::size_t page_count = 0;
  for (const PageResult* page : pages) page_count += page != nullptr;
  // Running lines are sought only with three or more pages. `by_key[0]` holds top lines and
  // `by_key[1]` bottom lines. Pages are visited in order, so each page adds a key at most once per
  // side.
  if (page_count >= 3) {
    struct Seen {
      std::size_t page;
      double offset, tol;
    };
    std::unordered_map<std::string, std::vector<Seen>> by_key[2];
    for (std::size_t p = 0; p < pages.size(); ++p) {
      if (!pages[p]) continue;
      const double tol = furniture_tolerance(*pages[p]);
      for (const EdgeLine& e : edge_lines(*pages[p], ctx.body_size)) {
        std::string key = furniture_key(pages[p]->blocks[e.block].lines[e.line]);
        if (key.empty()) continue;
        auto& list = by_key[e.top ? 0 : 1][key];
        if (list.empty() || list.back().page != p) list.push_back({p, e.offset, tol});
      }
    }
    // A key must recur on at least half the pages, rounded up: 3 of 5. A sliding window over the
    // sorted offsets finds the largest group spread no more than twice the tolerance. Example:
    // offsets 30, 30.5, 31 and 80 with a tolerance of 4 give a group of 3. The group's middle
    // offset is stored.
    const std::size_t need = (page_count + 1) / 2;
    for (int side = 0; side < 2; ++side)
      for (auto& [key, list] : by_key[side]) {
        if (list.size() < need) continue;
        std::sort(list.begin(), list.end(),
                  [](const Seen& a, const Seen& b) { return a.offset < b.offset; });
        std::size_t best = 0, best_at = 0, lo = 0;
        for (std::size_t hi = 0; hi < list.size(); ++hi) {
          while (list[hi].offset - list[lo].offset > 2 * list[hi].tol) ++lo;
          if (hi - lo + 1 > best) {
            best = hi - lo + 1;
            best_at = (lo + hi) / 2;
          }
        }
        if (best >= need) ctx.furniture.push_back({key, side == 0, list[best_at].offset});
      }
    // Sorting by key, top first, gives a fixed order that does not depend on hash-map iteration.
    std::sort(ctx.furniture.begin(), ctx.furniture.end(),
              [](const FurnitureLine& a, const FurnitureLine& b) {
                return a.key != b.key ? a.key < b.key : a.top > b.top;
              });
  }
  return ctx;
}

PageMarkdown page_markdown(const PageResult& page, std::uint32_t page_index,
                           const MarkdownContext& context, const MarkdownOptions& options) {
  PageReader reader(page, context, options, page_index);
  reader.run();
  return std::move(reader.result);
}

// Empty `indices` means every page. Each slot of `out` follows `indices`, and a null or
// out-of-range page leaves a default result. Pages convert in parallel, each writing only its own
// slot. Each page's `section` is then the heading path open when it starts: headings of levels 1,
// 2 then 2 leave [1, 2'].
std::vector<PageMarkdown> document_markdown(std::span<const PageResult* const> pages,
                                            std::span<const std::uint32_t> indices,
                                            const MarkdownContext& context,
                                            const MarkdownOptions& options) {
  std::vector<std::uint32_t> all;
  if (indices.empty()) {
    all.resize(pages.size());
    for (std::size_t k = 0; k < all.size(); ++k) all[k] = static_cast<std::uint32_t>(k);
    indices = all;
  }
  std::vector<PageMarkdown> out(indices.size());
  auto convert = [&](std::size_t k) {
    const std::uint32_t p = indices[k];
    if (p < pages.size() && pages[p]) out[k] = page_markdown(*pages[p], p, context, options);
  };
  if (indices.size() >= 2) parallel_indices(0, indices.size(), convert);
  else if (!indices.empty()) convert(0);
  std::vector<MarkdownHeading> path;
  for (PageMarkdown& page : out) {
    page.section = path;
    for (const MarkdownHeading& h : page.headings) {
      while (!path.empty() && path.back().level >= h.level) path.pop_back();
      path.push_back(h);
    }
  }
  return out;
}

// A page continues the previous paragraph only when that text ends in a plain paragraph line, its
// last byte is an ASCII letter, comma or hyphen, and the page starts with a lower-case letter. A
// letter-hyphen end is dropped: "infor-" then "mation" joins as "information". Otherwise a blank
// line separates the pages.
std::string join_pages(std::span<const PageMarkdown> pages) {
  std::string out;
  for (const PageMarkdown& page : pages) {
    const std::string& t = page.text;
    if (t.empty()) continue;
    if (out.empty()) {
      out = t;
      continue;
    }
    // The last paragraph of the text so far: plain text, not a heading, list item, code or image.
    const std::size_t line_start = out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1;
    const char first = out[line_start];
    const bool paragraph = first != '#' && first != '-' && first != '`' && first != '!' &&
                           first != '|' && first != ' ' && !(first >= '0' && first <= '9');
    const char last = out.back();
    const bool open = (last >= 'a' && last <= 'z') || (last >= 'A' && last <= 'Z') || last == ',' ||
                      last == '-';
    std::size_t i = 0;
    const char32_t next = next_code_point(t, i);
    if (paragraph && open && is_lower(next)) {
      if (last == '-' && out.size() >= 2 && is_letter(static_cast<unsigned char>(out[out.size() - 2])))
        out.pop_back();
      else
        out += ' ';
    } else {
      out += "\n\n";
    }
    out += t;
  }
  return out;
}

}  // namespace quorvane_core
