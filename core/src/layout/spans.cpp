// Characters into spans, spans into lines, and the two-column split of a page's spans.

#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>
#include <string>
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

constexpr char32_t kReplacement = 0xFFFD;

// COMBINING LONG SOLIDUS OVERLAY: TeX draws a negated relation (\not=, \not\in) as this slash,
// zero wide, and the relation at the same place.
constexpr char32_t kNotSlash = 0x0338;

// The precomposed character of `base` struck through by the slash (= ≠, ∈ ∉, ≤ ≰), or 0.
char32_t negated(char32_t base) {
  utf8proc_int32_t pair[2] = {static_cast<utf8proc_int32_t>(base),
                              static_cast<utf8proc_int32_t>(kNotSlash)};
  const utf8proc_ssize_t n = utf8proc_normalize_utf32(
      pair, 2, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  return n == 1 ? static_cast<char32_t>(pair[0]) : 0;
}

// Whether the slash is drawn over the glyph: its middle within the glyph's advance, give or take
// a tenth of an em.
bool overlays(const CharInfo& slash, const CharInfo& glyph) {
  const double mid = (slash.x0 + slash.x1) / 2;
  const double spare = 0.1 * std::max(slash.size, glyph.size);
  return mid >= glyph.x0 - spare && mid <= glyph.x1 + spare;
}

// Joins each slash drawn over a relation (before or after it) into the relation's precomposed
// character, at the relation's place. True when any pair was joined.
bool join_negations(std::vector<CharInfo>& chars) {
  bool joined = false;
  std::size_t out = 0;
  for (std::size_t k = 0; k < chars.size(); ++k) {
    const CharInfo c = chars[k];
    if (c.c == kNotSlash) {
      if (k + 1 < chars.size() && overlays(c, chars[k + 1])) {
        if (const char32_t neg = negated(chars[k + 1].c)) {
          chars[k + 1].c = neg;
          joined = true;
          continue;
        }
      }
      if (out > 0 && overlays(c, chars[out - 1])) {
        if (const char32_t neg = negated(chars[out - 1].c)) {
          chars[out - 1].c = neg;
          joined = true;
          continue;
        }
      }
    }
    chars[out++] = c;
  }
  chars.resize(out);
  return joined;
}

// Code points that UTF-8 cannot carry (surrogates, values above U+10FFFF) become U+FFFD, so the
// span text is always valid UTF-8.
char32_t encodable(char32_t c) {
  return (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) ? kReplacement : c;
}

std::size_t utf8_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

char* put_utf8(char* out, char32_t c) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

bool span_x0_less(const TextSpan& a, const TextSpan& b) {
  return nan_last_less(a.bbox[0], b.bbox[0]);
}

// Stable sort of a line's spans by x0. Spans usually arrive left to right, so the common case is a
// single pass; short lines use an insertion sort that needs no scratch buffer.
void sort_spans_by_x0(std::vector<TextSpan>& spans) {
  if (std::is_sorted(spans.begin(), spans.end(), span_x0_less)) return;
  if (spans.size() > 32) {
    std::stable_sort(spans.begin(), spans.end(), span_x0_less);
    return;
  }
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (!span_x0_less(spans[i], spans[i - 1])) continue;
    TextSpan moving = std::move(spans[i]);
    std::size_t j = i;
    while (j > 0 && span_x0_less(moving, spans[j - 1])) {
      spans[j] = std::move(spans[j - 1]);
      --j;
    }
    spans[j] = std::move(moving);
  }
}

// The box and UTF-8 length of a run of characters, gathered one character at a time: NaN-aware
// unions until every side of the box is a number, plain comparisons after that (a NaN coordinate
// can no longer win, so the box is the same). make_span computes the same values.
struct SpanSummary {
  Rect box = kEmptyUnion;
  std::size_t bytes = 0;
  bool ascii = true;
  bool numeric_box = false;

  void add(const CharInfo& c) {
    if (c.c < 0x80) {
      ++bytes;
    } else {
      bytes += utf8_length(encodable(c.c));
      ascii = false;
    }
    if (numeric_box) {
      box[0] = c.x0 < box[0] ? c.x0 : box[0];
      box[1] = c.y0 < box[1] ? c.y0 : box[1];
      box[2] = c.x1 > box[2] ? c.x1 : box[2];
      box[3] = c.y1 > box[3] ? c.y1 : box[3];
    } else {
      unite(box, Rect{c.x0, c.y0, c.x1, c.y1});
      numeric_box =
          !std::isnan(box[0]) && !std::isnan(box[1]) && !std::isnan(box[2]) && !std::isnan(box[3]);
    }
  }
};

// The span of chars[first, end) (not empty) as make_span builds it, from its summary.
const SpanFont& font_of(std::span<const SpanFont> fonts, std::uint16_t index) {
  static const SpanFont kUnnamed;
  return index < fonts.size() ? fonts[index] : kUnnamed;
}

TextSpan span_of(const CharInfo* first, const CharInfo* end, const SpanSummary& sum,
                 const SpanFont& font) {
  TextSpan span;
  const std::size_t n = static_cast<std::size_t>(end - first);
  span.text.resize(sum.bytes);
  char* out = span.text.data();
  if (sum.ascii) {
    for (std::size_t k = 0; k < n; ++k) out[k] = static_cast<char>(first[k].c);
  } else {
    for (std::size_t k = 0; k < n; ++k) out = put_utf8(out, encodable(first[k].c));
  }
  span.font = font.name;
  span.chars.assign(first, end);
  span.baseline = first->y0 + first->baseline;
  span.size = first->size;
  span.bbox = sum.box;
  span.color = first->color;
  span.flags = font.flags;
  return span;
}

// Whether two characters carry the same style: font, colour and size (within 1%).
bool same_style(const CharInfo& a, const CharInfo& b) {
  return a.font == b.font && a.color == b.color &&
         std::fabs(a.size - b.size) <= 0.01 * std::max(a.size, b.size);
}

std::vector<TextSpan> build_spans(const std::vector<CharInfo>& chars,
                                  std::span<const SpanFont> fonts) {
  std::vector<TextSpan> spans;
  if (chars.empty()) return spans;
  const CharInfo* const p = chars.data();
  const std::size_t n = chars.size();
  std::size_t first = 0;
  SpanSummary sum;
  sum.add(p[0]);
  // A character continues the span when it has the style of the last one and starts near where
  // that one ends, on about the same baseline (distances in ems of the larger of the two); a NaN
  // anywhere starts a new span.
  for (std::size_t i = 1; i < n; ++i) {
    const double s = std::max({p[i].size, p[i - 1].size, 1.0});
    const double gap = p[i].x0 - p[i - 1].x1;
    const double dy = std::fabs((p[i].y0 + p[i].baseline) - (p[i - 1].y0 + p[i - 1].baseline));
    if (!(gap > -0.5 * s && gap < 0.3 * s && dy < 0.5 * s && same_style(p[i], p[i - 1]))) {
      spans.push_back(span_of(p + first, p + i, sum, font_of(fonts, p[first].font)));
      first = i;
      sum = SpanSummary();
    }
    sum.add(p[i]);
  }
  spans.push_back(span_of(p + first, p + n, sum, font_of(fonts, p[first].font)));
  return spans;
}

std::vector<TextBlock> blocks_of_column(std::vector<TextSpan> spans) {
  return build_blocks(build_lines(std::move(spans)));
}

// The split position between two columns of spans, when the widest vertical gap between the
// spans' horizontal intervals is wide enough; absent otherwise.
std::optional<double> column_split(const std::vector<TextSpan>& spans) {
  if (spans.size() < 6) return std::nullopt;
  double min_x0 = layout_detail::kNaN;
  double max_x1 = layout_detail::kNaN;
  for (const auto& span : spans) {
    min_x0 = nan_min(min_x0, span.bbox[0]);
    max_x1 = nan_max(max_x1, span.bbox[2]);
  }
  const double width = max_x1 - min_x0;
  if (width < 100) return std::nullopt;  // a NaN width goes on (and finds no split below)

  std::vector<std::pair<double, double>> intervals;
  intervals.reserve(spans.size());
  for (const auto& span : spans) intervals.emplace_back(span.bbox[0], span.bbox[2]);
  std::stable_sort(intervals.begin(), intervals.end(),
                   [](const auto& a, const auto& b) { return nan_last_less(a.first, b.first); });

  double right_edge = intervals.front().second;
  double best = 0;
  double split = 0;
  for (std::size_t i = 1; i < intervals.size(); ++i) {
    const auto [x0, x1] = intervals[i];
    if (x0 > right_edge) {
      const double gap = x0 - right_edge;
      if (gap > best) {
        best = gap;
        split = right_edge + gap / 2;
      }
    }
    right_edge = nan_max(right_edge, x1);
  }
  if (best > 0 && best >= 0.04 * width) return split;
  return std::nullopt;
}

// A rotation about the origin by the angle whose cosine and sine are (cos, sin), applied to
// boxes: the box of the four rotated corners.
struct Turn {
  double cos = 1, sin = 0;

  Rect box(const Rect& r) const {
    const double xs[4] = {r[0], r[2], r[0], r[2]};
    const double ys[4] = {r[1], r[1], r[3], r[3]};
    Rect out = kEmptyUnion;
    for (int k = 0; k < 4; ++k) {
      const double x = cos * xs[k] - sin * ys[k];
      const double y = sin * xs[k] + cos * ys[k];
      unite(out, Rect{x, y, x, y});
    }
    return out;
  }
  void apply(CharInfo& c) const {
    const Rect r = box(Rect{c.x0, c.y0, c.x1, c.y1});
    c.x0 = r[0];
    c.y0 = r[1];
    c.x1 = r[2];
    c.y1 = r[3];
  }
  Turn inverse() const { return {cos, -sin}; }
};

// The turn by `degrees` counterclockwise; multiples of 90 degrees turn exactly, so boxes turned
// there and back come back unchanged.
Turn turn_of(long degrees) {
  if (degrees % 90 == 0) {
    const long quarter = ((degrees / 90) % 4 + 4) % 4;
    return Turn{quarter == 0 ? 1.0 : quarter == 2 ? -1.0 : 0.0,
                quarter == 1 ? 1.0 : quarter == 3 ? -1.0 : 0.0};
  }
  const double radians = static_cast<double>(degrees) * (3.14159265358979323846 / 180.0);
  return Turn{std::cos(radians), std::sin(radians)};
}

// Every box of the blocks (blocks, lines, spans and their characters) turned.
void turn_blocks(std::vector<TextBlock>& blocks, const Turn& turn) {
  for (auto& block : blocks) {
    block.bbox = turn.box(block.bbox);
    for (auto& line : block.lines) {
      line.bbox = turn.box(line.bbox);
      for (auto& span : line.spans) {
        span.bbox = turn.box(span.bbox);
        for (auto& c : span.chars) turn.apply(c);
      }
    }
  }
}

// Punctuation after which a narrow gap ends a word: the full stop, the comma and their kin.
bool ends_clause(char32_t c) {
  return c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?';
}

// Whether c can start a word after such punctuation: a letter, or an opening quote or bracket.
// Digits do not (a thousands separator or a decimal point is followed by one).
bool starts_word(char32_t c) {
  if (c < 0x80) return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '(' || c == '[' || c == '"';
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PI:
      return true;
    default:
      return false;
  }
}

// A gap after a full stop or comma is a word break when it exceeds the line's typical spacing
// between characters by this share of the em (tightly justified text squeezes the word space to
// a tenth of an em, while its letters sit closer than usual).
constexpr double kClauseGapEm = 0.1;
// Slack that lets a gap of exactly the threshold count whatever the rounding of the boxes.
constexpr double kGapSlackEm = 1e-6;

bool is_space_char(char32_t c) { return c == ' ' || c == 0xA0 || c == 0x3000; }

// The typical distance between neighbouring characters of a line's spans: the median of the gaps
// between non-space neighbours, or 0 when the line has too few to tell.
double typical_gap(const std::vector<TextSpan>& spans) {
  std::vector<double> gaps;
  for (const auto& span : spans) {
    for (std::size_t k = 1; k < span.chars.size(); ++k) {
      const CharInfo& p = span.chars[k - 1];
      const CharInfo& c = span.chars[k];
      if (is_space_char(p.c) || is_space_char(c.c)) continue;
      const double gap = c.x0 - p.x1;
      if (std::isfinite(gap)) gaps.push_back(gap);
    }
  }
  if (gaps.size() < 3) return 0;
  const auto mid = gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2);
  std::nth_element(gaps.begin(), mid, gaps.end());
  return *mid;
}

// Whether the gap from p to c (both of one line) is a word break after punctuation.
bool clause_break(const CharInfo& p, const CharInfo& c, double typical) {
  if (!ends_clause(p.c) || !starts_word(c.c)) return false;
  const double em = std::max(p.size, c.size);
  const double gap = c.x0 - p.x1;
  return em > 0 && gap > 0 && gap - typical >= (kClauseGapEm - kGapSlackEm) * em;
}

// Puts a space character into each narrow gap after punctuation inside the line's spans that is
// a word break (the space spans the gap on the following character's line). Spans without such a
// gap are left as they are.
void break_after_punctuation(std::vector<TextSpan>& spans) {
  // Most lines have no candidate: find one before measuring the line.
  bool candidate = false;
  for (const auto& span : spans) {
    const std::size_t n = span.chars.size();
    for (std::size_t k = 1; k < n && !candidate; ++k)
      candidate = ends_clause(span.chars[k - 1].c) && span.chars[k].x0 > span.chars[k - 1].x1;
    if (candidate) break;
  }
  if (!candidate) return;
  const double typical = typical_gap(spans);
  for (auto& span : spans) {
    std::vector<CharInfo>& chars = span.chars;
    std::size_t breaks = 0;
    for (std::size_t k = 1; k < chars.size(); ++k)
      breaks += clause_break(chars[k - 1], chars[k], typical) ? 1 : 0;
    if (breaks == 0) continue;
    std::vector<CharInfo> out;
    out.reserve(chars.size() + breaks);
    for (std::size_t k = 0; k < chars.size(); ++k) {
      if (k > 0 && clause_break(chars[k - 1], chars[k], typical)) {
        CharInfo space = chars[k];
        space.c = U' ';
        space.x0 = chars[k - 1].x1;
        space.x1 = chars[k].x0;
        out.push_back(space);
      }
      out.push_back(chars[k]);
    }
    const bool lead = !span.text.empty() && span.text.front() == ' ' &&
                      (span.chars.empty() || span.chars.front().c != U' ');
    span = make_span(std::move(out), SpanFont{span.font, span.flags});
    if (lead) span.text.insert(span.text.begin(), ' ');
  }
}

}  // namespace

TextSpan make_span(std::vector<CharInfo> chars, const SpanFont& font) {
  TextSpan span;
  const CharInfo* const p = chars.data();
  const std::size_t n = chars.size();
  std::size_t bytes = 0;
  bool ascii = true;
  Rect box = kEmptyUnion;
  std::size_t i = 0;
  // Until every side of the box is a number, NaN-aware unions; after that a NaN coordinate can no
  // longer win, so plain comparisons give the same box.
  bool slash = false;
  for (; i < n; ++i) {
    const CharInfo& c = p[i];
    if (c.c < 0x80) {
      ++bytes;
    } else {
      bytes += utf8_length(encodable(c.c));
      ascii = false;
      slash |= c.c == kNotSlash;
    }
    unite(box, Rect{c.x0, c.y0, c.x1, c.y1});
    if (!std::isnan(box[0]) && !std::isnan(box[1]) && !std::isnan(box[2]) && !std::isnan(box[3])) {
      ++i;
      break;
    }
  }
  for (; i < n; ++i) {
    const CharInfo& c = p[i];
    if (c.c < 0x80) {
      ++bytes;
    } else {
      bytes += utf8_length(encodable(c.c));
      ascii = false;
      slash |= c.c == kNotSlash;
    }
    box[0] = c.x0 < box[0] ? c.x0 : box[0];
    box[1] = c.y0 < box[1] ? c.y0 : box[1];
    box[2] = c.x1 > box[2] ? c.x1 : box[2];
    box[3] = c.y1 > box[3] ? c.y1 : box[3];
  }
  // Each join removes a character, so this ends.
  if (slash && join_negations(chars)) return make_span(std::move(chars), font);
  span.text.resize(bytes);
  char* out = span.text.data();
  if (ascii) {
    for (std::size_t k = 0; k < n; ++k) out[k] = static_cast<char>(p[k].c);
  } else {
    for (std::size_t k = 0; k < n; ++k) out = put_utf8(out, encodable(p[k].c));
  }
  span.font = font.name;
  span.size = n == 0 ? 0.0 : p[0].size;
  span.baseline = n == 0 ? 0.0 : p[0].y0 + p[0].baseline;
  span.color = n == 0 ? 0u : p[0].color;
  span.chars = std::move(chars);
  span.bbox = n == 0 ? Rect{} : box;
  span.flags = font.flags;
  return span;
}

TextLine make_line(std::vector<TextSpan> spans) {
  if (spans.size() >= 2) sort_spans_by_x0(spans);
  // A slash that ends or starts its span (drawn in another font than the relation) joins the
  // relation it is drawn over in the next or the previous span.
  for (std::size_t i = 0; spans.size() >= 2 && i < spans.size(); ++i) {
    if (spans[i].chars.empty()) continue;
    for (const bool forward : {true, false}) {
      TextSpan& s = spans[i];
      const std::size_t j = forward ? i + 1 : i - 1;  // i - 1 wraps when i is 0
      if (j >= spans.size() || spans[j].chars.empty()) continue;
      const CharInfo& slash = forward ? s.chars.back() : s.chars.front();
      if (slash.c != kNotSlash) continue;
      TextSpan& t = spans[j];
      CharInfo& glyph = forward ? t.chars.front() : t.chars.back();
      const char32_t neg = overlays(slash, glyph) ? negated(glyph.c) : 0;
      if (!neg) continue;
      glyph.c = neg;
      t = make_span(std::move(t.chars), SpanFont{t.font, t.flags});
      std::vector<CharInfo> rest = std::move(s.chars);
      rest.erase(forward ? rest.end() - 1 : rest.begin());
      if (!rest.empty()) {
        s = make_span(std::move(rest), SpanFont{s.font, s.flags});
      } else {
        spans.erase(spans.begin() + static_cast<std::ptrdiff_t>(i));
        --i;
        break;
      }
    }
  }
  break_after_punctuation(spans);
  double typical = std::numeric_limits<double>::quiet_NaN();  // measured when first needed
  for (std::size_t i = 1; i < spans.size(); ++i) {
    const TextSpan& a = spans[i - 1];
    TextSpan& b = spans[i];
    if (!b.text.empty() && b.text.front() == ' ') continue;
    if (!a.text.empty() && a.text.back() == ' ') continue;
    // A gap of a quarter of the smaller size is a word gap, however wide (table cells). A change
    // of size alone is not: subscripts, superscripts and footnote marks join their word.
    const double h = std::max(std::min(a.size, b.size), 1.0);
    const double gap = b.bbox[0] - a.bbox[2];
    bool space = gap > 0.25 * h;
    // After a full stop or comma a narrower gap will do (see break_after_punctuation).
    if (!space && !a.chars.empty() && !b.chars.empty() && ends_clause(a.chars.back().c) &&
        gap > 0) {
      if (std::isnan(typical)) typical = typical_gap(spans);
      space = clause_break(a.chars.back(), b.chars.front(), typical);
    }
    if (space) b.text.insert(b.text.begin(), ' ');
  }
  TextLine line;
  Rect box = kEmptyUnion;
  for (const auto& span : spans) unite(box, span.bbox);
  line.bbox = spans.empty() ? Rect{} : box;
  line.spans = std::move(spans);
  reorder_right_to_left(line);
  return line;
}

namespace {

// Two spans on about the same baseline belong to lines of their own when their sizes differ by
// more than this share of the larger one, both hold more than one character and their boxes do
// not overlap horizontally: a heading set beside the first line of its paragraph, a large label
// beside small text.
constexpr double kLineSizeStep = 0.3;
// ... "about the same baseline" being within this share of the larger size. Subscripts and
// superscripts sit farther off the baseline of their word, and stay in its line.
constexpr double kSameBaselineEm = 0.1;

bool beside_of_other_size(const TextSpan& q, const TextSpan& t, double dy) {
  const double big = std::max(q.size, t.size);
  const double small = std::min(q.size, t.size);
  if (!(big > 0) || !((big - small) / big > kLineSizeStep) || !(dy <= kSameBaselineEm * big))
    return false;
  // A single character of another size (a bullet, a drop cap, a mark) stays with its line.
  if (q.chars.size() < 2 || t.chars.size() < 2) return false;
  const double lo = std::max(nan_min(q.bbox[0], q.bbox[2]), nan_min(t.bbox[0], t.bbox[2]));
  const double hi = std::min(nan_max(q.bbox[0], q.bbox[2]), nan_max(t.bbox[0], t.bbox[2]));
  return !(hi > lo);
}

}  // namespace

std::vector<TextLine> build_lines(std::vector<TextSpan> spans) {
  // A span starts a new line unless it lies close after the span before it. Where the lines
  // start is found first, so the line list and each line's span list are allocated once.
  const std::size_t n = spans.size();
  // Spans share a line when their baselines are close, or when one box lies mostly within the
  // other's height (a big operator or delimiter hangs from an origin raised above the baseline).
  auto starts_line = [&](std::size_t k) {
    const TextSpan& q = spans[k - 1];
    const TextSpan& t = spans[k];
    const double s = std::max({q.size, t.size, 1.0});
    const double gap = t.bbox[0] - q.bbox[2];
    if (!(gap < 5 * s && gap > -10 * s)) return true;
    const double dy = std::fabs(t.baseline - q.baseline);
    if (dy < 0.5 * s) return beside_of_other_size(q, t, dy);
    const double overlap = std::min(q.bbox[3], t.bbox[3]) - std::max(q.bbox[1], t.bbox[1]);
    const double lower = std::min(q.bbox[3] - q.bbox[1], t.bbox[3] - t.bbox[1]);
    return !(lower > 0 && overlap >= 0.7 * lower);
  };
  std::vector<std::size_t> starts;
  if (n > 0) starts.push_back(0);
  for (std::size_t k = 1; k < n; ++k)
    if (starts_line(k)) starts.push_back(k);
  std::vector<TextLine> lines;
  lines.reserve(starts.size());
  for (std::size_t l = 0; l < starts.size(); ++l) {
    const auto first = spans.begin() + static_cast<std::ptrdiff_t>(starts[l]);
    const auto last = l + 1 < starts.size()
                          ? spans.begin() + static_cast<std::ptrdiff_t>(starts[l + 1])
                          : spans.end();
    lines.push_back(make_line(
        std::vector<TextSpan>(std::make_move_iterator(first), std::make_move_iterator(last))));
  }
  return lines;
}

namespace {

// Mirrored text: upright glyphs that advance to the left.
bool is_mirrored(const CharInfo& c) { return !c.rotated && c.angle == 18000; }

// Reflections about the y axis, which turn mirrored text into text read left to right and back.
Rect reflect_x(const Rect& r) { return {-r[2], r[1], -r[0], r[3]}; }
void reflect_x(CharInfo& c) {
  const double x0 = c.x0;
  c.x0 = -c.x1;
  c.x1 = -x0;
}

std::vector<TextBlock> cluster_left_to_right(const std::vector<CharInfo>& chars,
                                             std::span<const SpanFont> fonts);

// Mirrored characters are laid out reflected, so that they read in their own direction, and
// their boxes reflected back; their blocks follow those of the other characters.
std::vector<TextBlock> cluster_with_mirrored(const std::vector<CharInfo>& chars,
                                             std::span<const SpanFont> fonts) {
  std::vector<CharInfo> ahead, back;
  for (const CharInfo& c : chars) (is_mirrored(c) ? back : ahead).push_back(c);
  for (CharInfo& c : back) reflect_x(c);
  std::vector<TextBlock> blocks = cluster_left_to_right(ahead, fonts);
  for (TextBlock& block : cluster_left_to_right(back, fonts)) {
    block.bbox = reflect_x(block.bbox);
    for (auto& line : block.lines) {
      line.bbox = reflect_x(line.bbox);
      for (auto& span : line.spans) {
        span.bbox = reflect_x(span.bbox);
        for (auto& c : span.chars) reflect_x(c);
      }
    }
    blocks.push_back(std::move(block));
  }
  return blocks;
}

}  // namespace

std::vector<TextBlock> cluster_chars(const std::vector<CharInfo>& chars,
                                     std::span<const SpanFont> fonts) {
  if (std::any_of(chars.begin(), chars.end(), is_mirrored))
    return cluster_with_mirrored(chars, fonts);
  return cluster_left_to_right(chars, fonts);
}

namespace {

std::vector<TextBlock> cluster_left_to_right(const std::vector<CharInfo>& chars,
                                             std::span<const SpanFont> fonts) {
  if (chars.empty()) return {};
  std::vector<TextSpan> spans = build_spans(chars, fonts);

  if (const auto split = column_split(spans)) {
    std::size_t left_count = 0;
    for (const auto& span : spans) left_count += span.bbox[0] < *split ? 1 : 0;
    if (left_count >= 2 && spans.size() - left_count >= 2) {
      std::vector<TextSpan> left;
      std::vector<TextSpan> right;
      left.reserve(left_count);
      right.reserve(spans.size() - left_count);
      for (auto& span : spans) (span.bbox[0] < *split ? left : right).push_back(std::move(span));
      std::vector<TextBlock> blocks = blocks_of_column(std::move(left));
      std::vector<TextBlock> right_blocks = blocks_of_column(std::move(right));
      blocks.insert(blocks.end(), std::make_move_iterator(right_blocks.begin()),
                    std::make_move_iterator(right_blocks.end()));
      return blocks;
    }
  }
  return blocks_of_column(std::move(spans));
}

}  // namespace

std::vector<TextBlock> cluster_rotated_chars(const std::vector<CharInfo>& chars,
                                             std::span<const SpanFont> fonts) {
  if (chars.empty()) return {};
  // Characters grouped by baseline direction (to the degree), groups in order of appearance.
  std::vector<std::pair<long, std::vector<CharInfo>>> groups;
  for (const CharInfo& c : chars) {
    long key = std::lround(c.angle / 100.0);
    if (key <= -180) key += 360;
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const auto& g) { return g.first == key; });
    if (it == groups.end()) {
      groups.emplace_back(key, std::vector<CharInfo>{});
      it = groups.end() - 1;
    }
    it->second.push_back(c);
  }
  std::vector<TextBlock> out;
  for (auto& [degrees, members] : groups) {
    const Turn back = turn_of(degrees);
    const Turn forward = back.inverse();
    for (auto& c : members) forward.apply(c);
    std::vector<TextBlock> blocks = cluster_chars(members, fonts);
    turn_blocks(blocks, back);
    for (auto& block : blocks) out.push_back(std::move(block));
  }
  return out;
}

std::vector<TextBlock> cluster_displayed_chars(const std::vector<CharInfo>& chars,
                                               std::span<const SpanFont> fonts, int rotation,
                                               const Rect& page_rect) {
  if (chars.empty()) return {};
  // The page is shown turned clockwise by `rotation`: user space turns by -rotation into the
  // displayed frame.
  const Turn back = turn_of(rotation);
  const Turn forward = back.inverse();
  std::vector<CharInfo> shown = chars;
  for (auto& c : shown) forward.apply(c);
  std::vector<TextBlock> blocks =
      reading_order_sort(cluster_chars(shown, fonts), forward.box(page_rect));
  turn_blocks(blocks, back);
  return blocks;
}

}  // namespace quorvane_core
