/*
 * Tests the text layout pipeline: characters are grouped into spans, spans into lines, lines into
 * blocks, and blocks are put in reading order by an XY cut. Small helpers build characters, spans
 * and id-tagged blocks, and read results back as id lists or as joined text. reference_cut
 * recomputes the reading order recursively from largest_gap and split_by_axis, so xy_cut is
 * checked against it on fixed, NaN-laden and random pages, and on ten thousand blocks on a small
 * thread stack. Most thresholds are pinned by a pair of cases just either side of the boundary.
 */
#include "quorvane/layout.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

using namespace quorvane_core;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kS = 12.0;
// Indexed by CharInfo::font; the second value becomes the span's flags, so font index 1 gives "F2"
// with flags 16 in the single-character test.
const std::vector<SpanFont> kFonts{{"F1", 3}, {"F2", 16}};

// Unrotated character whose box starts at (x0, y0) and is w wide and `size` tall, so the defaults
// give x0..x0+5 by y0..y0+12.
CharInfo ch(char32_t c, double x0, double y0, double w = 5, double size = 12) {
  return CharInfo{x0, y0, x0 + w, y0 + size, size, c, false};
}

// Only the text, size and box are set; the box always runs y 0..10, so line tests vary x alone
// unless they overwrite it.
TextSpan span_at(std::string text, double x0, double x1, double size = kS) {
  TextSpan s;
  s.text = std::move(text);
  s.size = size;
  s.bbox = {x0, 0, x1, 10};
  return s;
}

// A block tagged with `id` (as the text of its only span) so orders can be read back.
TextBlock blk(int id, double x0, double y0, double x1, double y1) {
  TextSpan s;
  s.text = std::to_string(id);
  TextLine line;
  line.spans.push_back(std::move(s));
  TextBlock b;
  b.lines.push_back(std::move(line));
  b.bbox = {x0, y0, x1, y1};
  return b;
}

std::vector<int> ids(const std::vector<TextBlock>& blocks) {
  std::vector<int> out;
  // at() throws on a block with no line or no span, so a malformed result fails the test instead
  // of reading past the end.
  for (const auto& b : blocks) out.push_back(std::stoi(b.lines.at(0).spans.at(0).text));
  return out;
}

// Block texts: spans concatenated, lines joined by '|', blocks by '#'.
std::string texts(const std::vector<TextBlock>& blocks) {
  std::string out;
  for (const auto& b : blocks) {
    if (!out.empty()) out += '#';
    for (std::size_t i = 0; i < b.lines.size(); ++i) {
      if (i) out += '|';
      for (const auto& s : b.lines[i].spans) out += s.text;
    }
  }
  return out;
}

// Reading order computed directly from the definition, recursively, on the public primitives.
std::vector<TextBlock> reference_cut(std::vector<TextBlock> blocks, const Rect& rect) {
  // Fewer than two blocks need no ordering and are returned unchanged.
  if (blocks.size() < 2) return blocks;
  for (int axis : {kAxisY, kAxisX}) {
    auto cut = largest_gap(blocks, axis, rect);
    // A cut counts only if its band is at least 1.5% of the region's extent on that axis; the
    // negated >= also rejects a NaN size.
    if (!cut || !(cut->size >= 0.015 * (rect[axis + 2] - rect[axis]))) continue;
    auto [low, high] = split_by_axis(blocks, axis, cut->position);
    // A cut that leaves one side empty splits nothing, so the next axis is tried.
    if (low.empty() || high.empty()) continue;
    Rect low_rect = rect;
    Rect high_rect = rect;
    // The two sub-regions meet at the cut position and keep the region's extent on the other axis.
    low_rect[axis + 2] = cut->position;
    high_rect[axis] = cut->position;
    // On the Y axis the high side (upper on the page) is read first, on the X axis the low side
    // (left); blocks at y 400..500 and 100..200 therefore come out as the upper one first.
    auto first = reference_cut(std::move(axis == kAxisY ? high : low),
                               axis == kAxisY ? high_rect : low_rect);
    auto second = reference_cut(std::move(axis == kAxisY ? low : high),
                                axis == kAxisY ? low_rect : high_rect);
    for (auto& b : second) first.push_back(std::move(b));
    return first;
  }
  // With no usable cut, blocks are sorted by top edge descending, then by left edge; before() puts
  // NaN after every number so the comparison stays a strict weak order, and stable_sort keeps
  // input order on ties.
  std::stable_sort(blocks.begin(), blocks.end(), [](const TextBlock& a, const TextBlock& b) {
    auto before = [](double x, double y) { return !std::isnan(x) && (std::isnan(y) || x < y); };
    if (before(-a.bbox[3], -b.bbox[3])) return true;
    if (before(-b.bbox[3], -a.bbox[3])) return false;
    return before(a.bbox[0], b.bbox[0]);
  });
  return blocks;
}

// --- characters to spans -------------------------------------------------------------------------

struct SpanCase {
  const char* name;
  double gap;  // second character's x0 minus the first one's x1
  // Vertical offset of the second character from the first.
  double dy;
  std::size_t spans;
  const char* text;
};

TEST(Spans, NeighbourTestsAndLineJoins) {
  const SpanCase cases[] = {
      {"gap 3 joins", 3, 0, 1, "AB"},
      {"gap 4 splits, line joins with a space", 4, 0, 2, "A B"},
      {"dy 6 splits span and line", 0, 6, 2, "A|B"},
      {"dy 5.9 joins", 0, 5.9, 1, "AB"},
      {"overlap 5 joins", -5, 0, 1, "AB"},
      {"overlap 6 splits; line sorts by x0", -6, 0, 2, "BA"},
      {"NaN splits span and line", kNaN, 0, 2, "A|B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A occupies x 0..5 and y 100..112 at size 12; B starts `gap` after it and is shifted up by
    // dy. At this size a gap of 3 joins and 4 splits, dy 5.9 joins and 6 splits, an overlap of 5
    // joins and 6 splits.
    std::vector<CharInfo> chars{ch('A', 0, 100), ch('B', 5 + c.gap, 100 + c.dy)};
    auto blocks = cluster_chars(chars, kFonts);
    // Spans are counted over every block and line, so a split into two spans and a split into two
    // lines both show as 2.
    std::size_t spans = 0;
    for (const auto& b : blocks) {
      for (const auto& l : b.lines) spans += l.spans.size();
    }
    EXPECT_EQ(spans, c.spans);
    EXPECT_EQ(texts(blocks), c.text);
  }
}

TEST(Spans, EmptyAndSingleCharacter) {
  // Empty input yields no blocks from either clusterer.
  EXPECT_TRUE(cluster_chars({}, kFonts).empty());
  EXPECT_TRUE(cluster_rotated_chars({}, kFonts).empty());
  CharInfo x = ch('x', 1, 2);
  // Colour and font index are carried into the span; index 1 selects name "F2" and flags 16 from
  // kFonts.
  x.color = 0xFF0000;
  x.font = 1;
  auto blocks = cluster_chars({x}, kFonts);
  ASSERT_EQ(blocks.size(), 1u);
  ASSERT_EQ(blocks[0].lines.size(), 1u);
  ASSERT_EQ(blocks[0].lines[0].spans.size(), 1u);
  const TextSpan& s = blocks[0].lines[0].spans[0];
  EXPECT_EQ(s.text, "x");
  EXPECT_EQ(s.font, "F2");
  EXPECT_EQ(s.color, 0xFF0000u);
  EXPECT_EQ(s.flags, 16u);
  EXPECT_EQ(s.size, kS);
  // x 1..6 from the default width 5, y 2..14 from size 12.
  EXPECT_EQ(s.bbox, (Rect{1, 2, 6, 14}));
  // With one span, the line and block boxes equal the span box.
  EXPECT_EQ(blocks[0].bbox, s.bbox);
  EXPECT_EQ(blocks[0].lines[0].bbox, s.bbox);
}

TEST(Spans, MakeSpanEncodesUtf8AndUnitesBoxesIgnoringNaN) {
  // U+D800 is a surrogate and U+110000 lies past the Unicode range; both are written as U+FFFD
  // while the others are encoded as UTF-8.
  std::vector<CharInfo> chars{ch(U'é', 0, 0),    ch(U'中', 5, 0),     ch(U'😀', 10, 0),
                              ch(0xD800, 15, 0), ch(0x110000, 20, 0), ch('z', 25, 0)};
  // A NaN edge is left out of the union: the box still comes out x 0..30 (z ends at 25 + 5) and y
  // 0..12.
  chars[1].y1 = kNaN;
  chars[2].x0 = kNaN;
  TextSpan s = make_span(chars, SpanFont{"F", 2});
  EXPECT_EQ(s.text, "é中😀\uFFFD\uFFFDz");
  EXPECT_EQ(s.chars.size(), 6u);
  EXPECT_EQ(s.bbox, (Rect{0, 0, 30, 12}));
  EXPECT_EQ(s.size, 12);
  // Flags come from the SpanFont passed in, not from the characters.
  EXPECT_EQ(s.flags, 2u);
}

// TeX's negated relations: a zero-wide slash (U+0338) drawn over a relation, before or after it,
// in the relation's span or in a span of its own font, reads as the precomposed character.
TEST(Spans, SlashOverARelationReadsAsItsNegation) {
  // Zero-wide slash at x: its box is x..x, so it lies over any character whose box contains x.
  auto slash = [](double x) { return ch(0x0338, x, 0, 0); };
  struct Case {
    const char* name;
    std::vector<CharInfo> chars;
    const char* text;
  } cases[] = {
      {"slash then =", {ch('a', 0, 0), slash(10), ch('=', 10, 0), ch('b', 15, 0)}, "a≠b"},
      {"= then slash", {ch('=', 10, 0), slash(12)}, "≠"},
      {"slash over ∈", {slash(2), ch(U'∈', 0, 0)}, "∉"},
      {"slash over a letter stays", {slash(0), ch('x', 0, 0)}, "\u0338x"},
      {"slash away from = stays", {slash(0), ch('=', 10, 0)}, "\u0338="},
  };
  // The slash at 10 and the one at 12 both fall inside '=' at x 10..15, and the one at 2 inside
  // '∈' at 0..5; the slash at 0 is outside '=' at 10..15, and over 'x' it is kept as a separate
  // character.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(make_span(c.chars, SpanFont{"F", 0}).text, c.text);
  }
  // Across spans: the slash ends a span of its own font (after a word space), the = starts the
  // next one.
  std::vector<TextSpan> spans;
  // The slash ends the "S" span after a space and '=' begins the next "R" span at the same x, so
  // the negation is found only when the line joins its spans.
  spans.push_back(make_span({ch('a', 0, 0)}, SpanFont{"R", 0}));
  spans.push_back(make_span({ch(' ', 5, 0), slash(10)}, SpanFont{"S", 0}));
  spans.push_back(make_span({ch('=', 10, 0), ch(' ', 15, 0), ch('b', 20, 0)}, SpanFont{"R", 0}));
  TextLine line = make_line(std::move(spans));
  std::string text;
  for (const auto& span : line.spans) text += span.text;
  EXPECT_EQ(text, "a ≠ b");
}

// --- one line ----------------------------------------------------------------------------------

struct LineCase {
  const char* name;
  const char* a_text;
  double a_size;
  const char* b_text;
  double b_size;
  double gap;
  const char* b_after;
};

// Span A covers x 0..10 and B starts `gap` later. Between two 12-unit spans gaps of 2 and 3 add no
// space and 5 does; the same gap of 2 does add one when B is 6 units and A ends in a digit. A pure
// size change with gap 0 never adds one, and a space already at the join is not doubled.
TEST(Lines, SpaceBeforeSecondSpan) {
  const LineCase cases[] = {
      {"word gap 5", "A", 12, "B", 12, 5, " B"},
      {"gap 2 too narrow", "A", 12, "B", 12, 2, "B"},
      {"gap 3 is not above 3", "A", 12, "B", 12, 3, "B"},
      {"gap 10 (as between table cells)", "A", 12, "B", 12, 10, " B"},
      {"gap 40", "A", 12, "B", 12, 40, " B"},
      {"first already ends with a space", "A ", 12, "B", 12, 5, "B"},
      {"already starts with a space", "A", 12, " B", 12, 5, " B"},
      {"empty second text gets a space", "A", 12, "", 12, 5, " "},
      {"a size step alone (a subscript) is no word gap", "A", 12, "B", 6, 0, "B"},
      {"small size step", "A", 12, "B", 10, 0, "B"},
      {"size step after a digit", "A1", 12, "B", 6, 0, "B"},
      {"size step after a vulgar fraction", "\xC2\xBD", 12, "B", 6, 0, "B"},
      {"size step after an Arabic-Indic digit", "\xD9\xA3", 12, "B", 6, 0, "B"},
      {"word gap after a digit", "1", 12, "B", 6, 2, " B"},
      {"size step after empty text", "", 12, "B", 6, 0, "B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The second box keeps its width of 10 whatever the gap, so only its position changes between
    // cases.
    std::vector<TextSpan> spans{span_at(c.a_text, 0, 10, c.a_size),
                                span_at(c.b_text, 10 + c.gap, 20 + c.gap, c.b_size)};
    TextLine line = make_line(std::move(spans));
    ASSERT_EQ(line.spans.size(), 2u);
    EXPECT_EQ(line.spans[0].text, c.a_text);
    EXPECT_EQ(line.spans[1].text, c.b_after);
    EXPECT_EQ(line.spans[1].bbox[0], 10 + c.gap);  // the box does not move with the space
  }
}

TEST(Lines, SortsSpansStablyWithNaNLastAndUnitesBoxes) {
  // "c" and "b" both start at x 40, "n" has a NaN x0.
  std::vector<TextSpan> spans{span_at("c", 40, 50), span_at("n", kNaN, 5), span_at("a", 0, 10),
                              span_at("b", 40, 45)};
  // Raising one span's top to 30 shows up in the line box's y1.
  spans[0].bbox[3] = 30;
  TextLine line = make_line(std::move(spans));
  std::string order;
  for (const auto& s : line.spans) order += s.text.back();  // a space may lead a text
  // Equal x0 keeps input order (c before b) and the NaN span goes last.
  EXPECT_EQ(order, "acbn");
  // The NaN x0 of "n" is ignored, so x0 is 0 from "a" and x1 is 50 from "c".
  EXPECT_EQ(line.bbox, (Rect{0, 0, 50, 30}));
}

TEST(Lines, BuildLinesComparesWithTheSpanAddedLast) {
  // Span on baseline y0 whose box is y0..y0+10.
  auto at = [](const char* t, double x0, double x1, double y0) {
    TextSpan s = span_at(t, x0, x1);
    s.bbox[1] = y0;
    s.baseline = y0;
    s.bbox[3] = y0 + 10;
    return s;
  };
  struct Case {
    const char* name;
    std::vector<TextSpan> spans;
    std::size_t lines;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, 0});
  // The forward gap is x0 minus the previous x1: 69 - 10 = 59 joins, 70 - 10 = 60 splits.
  cases.push_back({"gap 59 joins", {at("a", 0, 10, 0), at("b", 69, 80, 0)}, 1});
  cases.push_back({"gap 60 splits", {at("a", 0, 10, 0), at("b", 70, 80, 0)}, 2});
  cases.push_back({"dy 6 splits", {at("a", 0, 10, 0), at("b", 10, 20, 6)}, 2});
  // A big operator hangs from an origin raised above the baseline: its box lies within the line.
  auto hung = [&](double baseline, double y0, double y1) {
    TextSpan s = at("op", 10, 20, y0);
    s.baseline = baseline;
    s.bbox[3] = y1;
    return s;
  };
  cases.push_back(
      {"raised operator within the line joins", {at("a", 0, 10, 0), hung(8, 1, 10)}, 1});
  // Box 6..13 with baseline 12 reaches above the first line's top at 10.
  cases.push_back({"label half over the line splits", {at("a", 0, 10, 0), hung(12, 6, 13)}, 2});
  // Going back is measured as the previous x1 minus the new x0: 210 - 91 = 119 joins, 210 - 90 =
  // 120 splits.
  cases.push_back({"back 119 joins", {at("a", 200, 210, 0), at("b", 91, 100, 0)}, 1});
  cases.push_back({"back 120 splits", {at("a", 200, 210, 0), at("b", 90, 100, 0)}, 2});
  // The third span is measured from the second (x1 = 20), not from the rightmost (x1 = 300).
  cases.push_back({"last added, not rightmost",
                   {at("a", 290, 300, 0), at("b", 10, 20, 0), at("c", 75, 85, 0)},
                   2});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build_lines(std::move(c.spans)).size(), c.lines);
  }
}

// --- two columns ---------------------------------------------------------------------------------

struct ColumnCase {
  const char* name;
  std::vector<CharInfo> chars;
  const char* text;
};

TEST(Columns, SplitOnlyWithSixSpansWideGapAndTwoPerSide) {
  // Characters default to 40 wide, so columns at x 0 and 300 leave a 220-wide gap.
  auto box = [](char32_t c, double x0, double y0, double w = 40) { return ch(c, x0, y0, w); };
  std::vector<ColumnCase> cases;
  // Characters drawn row by row across both columns come out as the whole left column, then the
  // right one.
  cases.push_back({"two columns of three, drawn row by row",
                   {box('a', 0, 700), box('A', 300, 700), box('b', 0, 680), box('B', 300, 680),
                    box('c', 0, 660), box('C', 300, 660)},
                   "a|b|c#A|B|C"});
  cases.push_back({"five spans never split",
                   {box('a', 0, 700), box('A', 300, 700), box('b', 0, 680), box('B', 300, 680),
                    box('c', 0, 660)},
                   "a|A|b|B|c"});
  // Boxes 10 wide at x 0 and 60: the rows stay whole, with a space between the two spans of each
  // line.
  cases.push_back({"six spans narrower than 100 never split",
                   {box('a', 0, 700, 10), box('A', 60, 700, 10), box('b', 0, 680, 10),
                    box('B', 60, 680, 10), box('c', 0, 660, 10), box('C', 60, 660, 10)},
                   "a A|b B|c C"});
  // Only one span on the left, so no split: the lines are read row by row.
  cases.push_back({"a single stray span on the left cancels the split",
                   {box('a', 0, 700), box('A', 300, 700), box('B', 300, 680), box('C', 300, 660),
                    box('D', 300, 640), box('E', 300, 620)},
                   "a|A|B|C|D|E"});
  // Boxes 0..100 and 104..204 leave a gap of only 4; the rows stay whole, and the gap of 4 at size
  // 12 puts a space between spans.
  cases.push_back({"gap below 4 percent of the width does not split",
                   {box('a', 0, 700, 100), box('A', 104, 700, 100), box('b', 0, 680, 100),
                    box('B', 104, 680, 100), box('c', 0, 660, 100), box('C', 104, 660, 100)},
                   "a A|b B|c C"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(texts(cluster_chars(c.chars, kFonts)), c.text);
  }
}

TEST(Columns, NaNCoordinatesKeepEveryCharacter) {
  std::vector<CharInfo> chars;
  for (int i = 0; i < 40; ++i) {
    // 40 characters on 7 columns 90 apart and rows 20 apart, with NaN edges scattered through them
    // by index.
    CharInfo c = ch(static_cast<char32_t>('a' + i % 26), (i % 7) * 90.0, 700 - (i / 7) * 20.0);
    if (i % 5 == 0) c.x0 = kNaN;
    if (i % 11 == 0) c.y0 = kNaN;
    if (i % 13 == 0) c.x1 = kNaN;
    chars.push_back(c);
  }
  auto blocks = cluster_chars(chars, kFonts);
  std::size_t count = 0;
  for (const auto& b : blocks) {
    for (const auto& l : b.lines) {
      for (const auto& s : l.spans) count += s.chars.size();
    }
  }
  // However the NaN coordinates are placed, every character lands in exactly one span.
  EXPECT_EQ(count, chars.size());
}

// --- rotated characters --------------------------------------------------------------------------

TEST(Rotated, ClustersAlongTheBaselineAndReturnsPageBoxes) {
  // Text running upward: each character 12 wide (x) and 5 long (y), 1 apart.
  std::vector<CharInfo> chars;
  for (int i = 0; i < 4; ++i) {
    // Fields in order: x0, y0, x1, y1, size, code point, rotated; characters sit at y 100, 106,
    // 112, 118, each 5 long.
    CharInfo c{100, 100 + i * 6.0, 112, 105 + i * 6.0, 12, static_cast<char32_t>('w' + i), true};
    // 9000 is the angle this test uses for upward text.
    c.angle = 9000;
    chars.push_back(c);
  }
  auto blocks = cluster_rotated_chars(chars, kFonts);
  ASSERT_EQ(blocks.size(), 1u);
  ASSERT_EQ(blocks[0].lines.size(), 1u);
  ASSERT_EQ(blocks[0].lines[0].spans.size(), 1u);
  const TextSpan& s = blocks[0].lines[0].spans[0];
  EXPECT_EQ(s.text, "wxyz");
  // The union of the four page boxes: x 100..112, y 100 up to 105 + 18 = 123.
  const Rect page_box{100, 100, 112, 123};
  EXPECT_EQ(s.bbox, page_box);
  EXPECT_EQ(blocks[0].lines[0].bbox, page_box);
  EXPECT_EQ(blocks[0].bbox, page_box);
  // Each character keeps its page coordinates and the rotated flag after clustering along the
  // baseline.
  for (std::size_t i = 0; i < chars.size(); ++i) {
    EXPECT_EQ(s.chars[i].x0, chars[i].x0);
    EXPECT_EQ(s.chars[i].y0, chars[i].y0);
    EXPECT_EQ(s.chars[i].x1, chars[i].x1);
    EXPECT_EQ(s.chars[i].y1, chars[i].y1);
    EXPECT_TRUE(s.chars[i].rotated);
  }
}

TEST(Rotated, TextRunningDownIsReadInItsOwnDirection) {
  // Running downward: "abc" from the top; upward characters elsewhere form their own block.
  std::vector<CharInfo> chars;
  for (int i = 0; i < 3; ++i) {
    // Boxes from the top down: 'a' 494..499, 'b' 488..493, 'c' 482..487.
    CharInfo c{300, 500 - (i + 1) * 6.0, 312, 500 - i * 6.0 - 1, 12,
               static_cast<char32_t>('a' + i), true};
    c.angle = -9000;
    chars.push_back(c);
  }
  CharInfo up{50, 50, 62, 55, 12, 'U', true};
  up.angle = 9000;
  chars.push_back(up);
  auto blocks = cluster_rotated_chars(chars, kFonts);
  EXPECT_EQ(texts(blocks), "abc#U");
  // The block box unites the three downward characters: y 482..499.
  EXPECT_EQ(blocks[0].bbox, (Rect{300, 482, 312, 499}));
}

TEST(Spans, SplitWhereFontSizeOrColourChanges) {
  std::vector<CharInfo> chars{ch('a', 0, 0), ch('b', 5, 0), ch('c', 10, 0), ch('d', 15, 0),
                              ch('e', 20, 0, 5, 12.05)};
  // A font change starts span "c" and a colour change starts span "de"; the small size change does
  // not split 'd' from 'e'.
  chars[2].font = 1;
  chars[3].color = 0xFF;
  chars[4].color = 0xFF;
  auto blocks = cluster_chars(chars, kFonts);
  ASSERT_EQ(blocks.size(), 1u);
  ASSERT_EQ(blocks[0].lines.size(), 1u);
  const auto& spans = blocks[0].lines[0].spans;
  ASSERT_EQ(spans.size(), 3u);  // a size within 1% stays in the span
  EXPECT_EQ(spans[0].text, "ab");
  EXPECT_EQ(spans[1].text, "c");
  EXPECT_EQ(spans[1].font, "F2");
  EXPECT_EQ(spans[2].text, "de");
  EXPECT_EQ(spans[2].color, 0xFFu);
}

TEST(Spans, ThresholdsFollowTheEffectiveSize) {
  // At 24 pt a 6-unit gap is a quarter em: inside a span; at 12 pt it splits, and the line
  // inserts a space.
  EXPECT_EQ(texts(cluster_chars({ch('A', 0, 0, 10, 24), ch('B', 16, 0, 10, 24)}, kFonts)), "AB");
  // A ends at 5 and B starts at 11: a gap of 6 splits at 12 pt and the line puts a space between
  // the spans.
  EXPECT_EQ(texts(cluster_chars({ch('A', 0, 0, 5), ch('B', 11, 0, 5)}, kFonts)), "A B");
  // Lines 30 units apart form one block at 24 pt and two at 12 pt.
  EXPECT_EQ(texts(cluster_chars({ch('A', 0, 100, 10, 24), ch('B', 0, 46, 10, 24)}, kFonts)),
            "A|B");
  // A spans 100..112 and B 58..70: the same gap of 30 at 12 pt gives two blocks.
  EXPECT_EQ(texts(cluster_chars({ch('A', 0, 100), ch('B', 0, 58)}, kFonts)), "A#B");
  // A glyph of a font with a deep descent sits on the same baseline: same line.
  CharInfo deep = ch('k', 5, 93, 5, 12);
  // The box starts 7 below x's, yet 'k' joins 'x' on one line with no space between the spans.
  deep.baseline = 7;
  deep.font = 1;
  EXPECT_EQ(texts(cluster_chars({ch('x', 0, 100), deep}, kFonts)), "xk");
}

// --- blocks --------------------------------------------------------------------------------------

TEST(Blocks, StackOnVerticalGapOnly) {
  // Line holding one span, with its own box set to y0..y1.
  auto line = [](double x0, double y0, double y1) {
    TextLine l;
    l.spans.push_back(span_at("t", x0, x0 + 10));
    l.bbox = {x0, y0, x0 + 10, y1};
    return l;
  };
  struct Case {
    const char* name;
    double lower_top;  // the second line's y1; the first line spans y 100..112
    double x0;
    std::size_t blocks;
  };
  const Case cases[] = {
      {"gap 18 stays", 82, 0, 1},
      {"gap 18.5 splits", 81.5, 0, 2},
      {"overlap stays", 105, 0, 1},
      {"far to the right but close stays", 95, 500, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TextLine> lines{line(0, 100, 112), line(c.x0, c.lower_top - 12, c.lower_top)};
    auto blocks = build_blocks(std::move(lines));
    EXPECT_EQ(blocks.size(), c.blocks);
  }
  EXPECT_TRUE(build_blocks({}).empty());

  // The second line has a NaN x0 and overlaps the first vertically; the third is 38 below it.
  std::vector<TextLine> lines{line(0, 100, 112), line(30, 90, 102), line(0, 40, 52)};
  lines[1].bbox[0] = kNaN;
  auto blocks = build_blocks(std::move(lines));
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].lines.size(), 2u);
  // The NaN edge is ignored: x0 is 0 from the first line and x1 is 40 from the second (30 + 10).
  EXPECT_EQ(blocks[0].bbox, (Rect{0, 90, 40, 112}));
}

// --- reading order -------------------------------------------------------------------------------

struct CutCase {
  const char* name;
  std::vector<TextBlock> blocks;
  std::vector<int> order;
};

TEST(ReadingOrder, CutOrder) {
  // Every case must give the same order from reference_cut and from xy_cut.
  const Rect page{0, 0, 600, 800};
  std::vector<CutCase> cases;
  cases.push_back(
      {"side by side: left first", {blk(1, 300, 100, 400, 200), blk(2, 0, 100, 100, 200)}, {2, 1}});
  cases.push_back(
      {"stacked: upper first", {blk(1, 0, 100, 100, 200), blk(2, 0, 400, 100, 500)}, {2, 1}});
  // Gap 100..108 is below 9, which is 1.5% of 600, and the boxes overlap vertically, so no cut is
  // made; block 2 has the higher top edge (210) and comes first.
  cases.push_back({"band below 1.5 percent of the width: top edge decides",
                   {blk(1, 0, 100, 100, 200), blk(2, 108, 100, 200, 210)},
                   {2, 1}});
  cases.push_back({"title above two staggered columns",
                   {blk(4, 350, 450, 600, 650), blk(2, 0, 500, 250, 650), blk(1, 0, 700, 600, 750),
                    blk(5, 350, 250, 600, 430), blk(3, 0, 300, 250, 480)},
                   {1, 2, 3, 4, 5}});
  // The vertical band 300..400 has its middle at 350; the tall block (y 0..700, centre 350) goes
  // to the upper side, and with y1 690 (centre 345) in the next case to the lower side.
  cases.push_back(
      {"tall block ignored by the horizontal cut, upper by its centre",
       {blk(1, 100, 400, 300, 600), blk(3, 100, 100, 300, 300), blk(2, 400, 0, 450, 700)},
       {1, 2, 3}});
  cases.push_back(
      {"tall block ignored by the horizontal cut, lower by its centre",
       {blk(1, 100, 400, 300, 600), blk(2, 100, 100, 300, 300), blk(3, 400, 0, 450, 690)},
       {1, 2, 3}});
  // No band on either axis; blocks 1 and 2 share the top edge 350, so the left edge 50 puts 1
  // before 2.
  cases.push_back(
      {"no band: top edge, then left edge",
       {blk(3, 0, 100, 100, 300), blk(2, 120, 120, 220, 350), blk(1, 50, 150, 150, 350)},
       {1, 2, 3}});
  // Bands 10..20 and 30..40 are both 10; the cut at 15 takes block 3 to the low side, read last.
  cases.push_back({"equal bands: the lowest is cut first",
                   {blk(3, 0, 0, 10, 10), blk(1, 0, 40, 10, 50), blk(2, 0, 20, 10, 30)},
                   {1, 2, 3}});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto expected = reference_cut(c.blocks, page);
    EXPECT_EQ(ids(expected), c.order) << "reference";
    EXPECT_EQ(ids(xy_cut(std::move(c.blocks), page)), c.order);
  }
}

TEST(ReadingOrder, LargestGapAndSplit) {
  const Rect rect{0, 0, 100, 100};
  std::vector<TextBlock> blocks{blk(1, 0, 0, 10, 10), blk(2, 0, 30, 10, 40), blk(3, 0, 60, 10, 70),
                                blk(4, 50, 0, 60, 90)};
  auto cut = largest_gap(blocks, kAxisY, rect);  // block 4 (90 tall) is ignored
  ASSERT_TRUE(cut);
  // The band runs 10..30 and the position is its middle, 20.
  EXPECT_EQ(cut->size, 20);
  EXPECT_EQ(cut->position, 20);  // the lowest of the equal bands
  cut = largest_gap(blocks, kAxisX, rect);
  ASSERT_TRUE(cut);
  // On X, blocks 1 to 3 end at 10 and block 4 starts at 50: a band of 40 with its middle at 30.
  EXPECT_EQ(cut->size, 40);
  EXPECT_EQ(cut->position, 30);
  // No cut for no blocks, a single block, blocks with no band between them, or NaN edges.
  EXPECT_FALSE(largest_gap({}, kAxisY, rect));
  EXPECT_FALSE(largest_gap({blk(1, 0, 0, 1, 1)}, kAxisY, rect));
  EXPECT_FALSE(largest_gap({blk(1, 0, 0, 1, 1), blk(2, 0, 0, 1, 100)}, kAxisY, rect));
  EXPECT_FALSE(largest_gap({blk(1, 0, kNaN, 1, 1), blk(2, 0, kNaN, 1, 100)}, kAxisY, rect));

  // Blocks are split by centre: block 2 (centre 35) falls below 36, block 4 (0..90, centre 45)
  // above it.
  auto [low, high] = split_by_axis(std::move(blocks), kAxisY, 36);
  EXPECT_EQ(ids(low), (std::vector<int>{1, 2}));
  EXPECT_EQ(ids(high), (std::vector<int>{3, 4}));
  // A block with a NaN x0 goes to the high side.
  auto [l2, h2] = split_by_axis({blk(1, kNaN, 0, 1, 1), blk(2, 0, 0, 1, 1)}, kAxisX, 5);
  EXPECT_EQ(ids(l2), (std::vector<int>{2}));
  EXPECT_EQ(ids(h2), (std::vector<int>{1}));
}

TEST(ReadingOrder, NaNBlocksKeepTheOrderWellDefined) {
  const Rect page{0, 0, 600, 800};
  std::vector<TextBlock> blocks;
  for (int i = 0; i < 200; ++i) {
    const double v = (i % 3 == 0) ? kNaN : i * 3.0;
    // Every third id gets NaN x0 or y0 and every fifth a NaN y1, so NaN blocks mix with ordinary
    // ones.
    blocks.push_back(blk(i, i % 2 ? v : 10.0, v, 20.0 + i, (i % 5 == 0) ? kNaN : 700.0 - i));
  }
  auto order = ids(xy_cut(blocks, page));
  EXPECT_EQ(order, ids(reference_cut(blocks, page)));
  // After sorting, the order must be a permutation of all 200 ids: none lost, none repeated.
  std::sort(order.begin(), order.end());
  std::vector<int> all(200);
  std::iota(all.begin(), all.end(), 0);
  EXPECT_EQ(order, all);
}

// The tree-based cut agrees with the direct recursive definition on random pages, including ties,
// NaN and infinite coordinates, reversed boxes, tall blocks and blocks outside the region.
TEST(ReadingOrder, MatchesDirectDefinitionOnRandomPages) {
  // A fixed seed makes each failing round reproducible through SCOPED_TRACE.
  std::mt19937 rng(12345);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int round = 0; round < 3000; ++round) {
    // Most rounds use 2..13 blocks; later ones 2..81 and the last 200 up to 401.
    const int n = 2 + pick(round < 2000 ? 12 : round < 2800 ? 80 : 400);
    // Every third round uses a grid of 10 so that edges and bands tie more often.
    const double grid = (round % 3 == 0) ? 10.0 : 1.0;
    std::vector<TextBlock> blocks;
    for (int i = 0; i < n; ++i) {
      double x0 = pick(60) * grid, y0 = pick(80) * grid;
      double x1 = x0 + (1 + pick(8)) * grid, y1 = y0 + (1 + pick(6)) * grid;
      // 9 of the 40 values distort the block: NaN, swapped edges, very tall or wide, infinite or
      // below the region.
      const int odd = pick(40);
      if (odd == 0) x0 = kNaN;
      if (odd == 1) y1 = kNaN;
      if (odd == 2) std::swap(y0, y1);
      if (odd == 3) std::swap(x0, x1);
      if (odd == 4) y1 = y0 + 700;
      if (odd == 5) x1 = x0 + 500;
      if (odd == 6) x0 = -kInf;
      if (odd == 7) y1 = kInf;
      if (odd == 8) y0 = -90;
      blocks.push_back(blk(i, x0, y0, x1, y1));
    }
    Rect rect{0, 0, 600, 800};
    // Every 7th round uses a region with y reversed and every 11th a smaller region; at rounds
    // such as 77 the later assignment wins.
    if (round % 7 == 0) rect = {0, 800, 600, 0};
    if (round % 11 == 0) rect = {100, 100, 300, 300};
    SCOPED_TRACE(round);
    ASSERT_EQ(ids(xy_cut(blocks, rect)), ids(reference_cut(blocks, rect)));
  }
}

// --- many blocks ---------------------------------------------------------------------------------

struct ManyCase {
  const char* name;
  std::vector<TextBlock> blocks;
  Rect rect;
  std::vector<int> order;
};

// Blocks 1 unit long separated by bands that widen by 3% each: every band is wide enough for a cut
// in what is left of the region, so the cut peels one block per level, 10,000 levels deep.
std::vector<ManyCase> many_cases() {
  constexpr int kN = 10000;
  std::vector<double> start(kN);
  double gap = 1;
  for (int i = 1; i < kN; ++i) {
    // Each block is 1 long and the band after it is 3% wider than the last, so the gaps grow from
    // 1 geometrically.
    start[i] = start[i - 1] + 1 + gap;
    gap *= 1.03;
  }
  // Top edge of the last block, used as the far edge of the region.
  const double end = start[kN - 1] + 1;
  std::vector<ManyCase> cases;
  // The widest band lies just below the top block, so the top block is read first and ids come out
  // from kN - 1 down to 0.
  ManyCase column{"column, widest band on top", {}, {0, 0, 100, end}, {}};
  ManyCase row{"row, widest band on the right", {}, {0, 0, end, 100}, {}};
  ManyCase flat{"grid without any band wide enough", {}, {0, 0, 1000, 1000}, {}};
  for (int i = 0; i < kN; ++i) {
    column.blocks.push_back(blk(i, 0, start[i], 10, start[i] + 1));
    column.order.push_back(kN - 1 - i);
    // Block i sits at start[kN - 1 - i], so the highest id is leftmost and the order again runs
    // from kN - 1 down to 0.
    const double x = start[kN - 1 - i];
    row.blocks.push_back(blk(i, x, 0, x + 1, 10));
    row.order.push_back(kN - 1 - i);
    const int r = i / 100, c = i % 100;
    // A 100 by 100 grid of 6-unit boxes 10 apart: the 4-unit bands are below 15 (1.5% of 1000), so
    // no cut is made.
    flat.blocks.push_back(blk(i, c * 10.0, r * 10.0, c * 10.0 + 6, r * 10.0 + 6));
  }
  // Sorting by top edge, then left edge, reads rows from the top (r = 99) and each row left to
  // right.
  for (int r = 99; r >= 0; --r) {
    for (int c = 0; c < 100; ++c) flat.order.push_back(r * 100 + c);
  }
  cases.push_back(std::move(column));
  cases.push_back(std::move(row));
  cases.push_back(std::move(flat));
  return cases;
}

struct StackRun {
  // Non-owning pointer to the case; the thread reads its blocks and region.
  ManyCase* c;
  std::vector<int> got;
};

// Runs xy_cut on a thread with a 256 KiB stack: a cut that recursed once per block would overflow.
TEST(ReadingOrder, TenThousandBlocksOnASmallStack) {
  for (auto& c : many_cases()) {
    SCOPED_TRACE(c.name);
    StackRun run{&c, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    // A lambda with no captures converts to the plain function pointer pthread_create takes; the
    // data goes through the void* argument.
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* p) -> void* {
                    auto* r = static_cast<StackRun*>(p);
                    // The blocks are moved out; only the region and the expected order are used
                    // afterwards.
                    r->got = ids(xy_cut(std::move(r->c->blocks), r->c->rect));
                    return nullptr;
                  },
                  &run),
              0);
    // Joining before reading run.got is needed, since `run` lives on this stack and the thread
    // writes to it.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(run.got, c.order);
  }
}

}  // namespace
