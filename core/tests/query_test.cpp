#include "quorvane/query.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvane/extract.hpp"
#include "support/pdf_writer.hpp"

using namespace quorvane_core;
using qv_test::PdfWriter;

namespace {

// The laid-out blocks of a one-page document drawn by `content` (Helvetica as /F1).
std::vector<TextBlock> blocks_of(const std::string& content) {
  ExtractOptions options;
  options.page_parallel = false;
  auto result = extract(MappedFile::from_bytes(PdfWriter::simple_document({content})), options);
  EXPECT_TRUE(result.has_value());
  if (!result || result->pages.empty()) return {};
  return std::move(result->pages[0].blocks);
}

std::string text_of(const std::vector<TextBlock>& blocks) { return plain_text(blocks); }

}  // namespace

TEST(Clip, CutsALineInHalfAndDropsWhatLiesOutside) {
  // Two lines; the clip holds the left part of the first only.
  const auto blocks = blocks_of(
      "BT /F1 12 Tf 72 700 Td (Leftward words) Tj ET BT /F1 12 Tf 72 686 Td (Lower line) Tj ET");
  ASSERT_EQ(text_of(blocks), "Leftward words\nLower line\n\n");
  // "Leftward " is about 52 points wide at 12 pt: the clip ends inside the space.
  const auto clipped = clip_blocks(blocks, Rect{60, 695, 122, 720});
  EXPECT_EQ(text_of(clipped), "Leftward\n\n");
  ASSERT_EQ(clipped.size(), 1u);
  EXPECT_LE(clipped[0].bbox[2], 122);
  EXPECT_GE(clipped[0].bbox[1], 695);
  // A clip around everything changes nothing; one beside the text keeps nothing.
  EXPECT_EQ(text_of(clip_blocks(blocks, Rect{0, 0, 612, 792})), text_of(blocks));
  EXPECT_TRUE(clip_blocks(blocks, Rect{400, 0, 612, 100}).empty());
}

TEST(Search, MatchesAcrossLinesAndHyphens) {
  const auto blocks = blocks_of(
      "BT /F1 12 Tf 72 700 Td (An extra-) Tj ET BT /F1 12 Tf 72 686 Td (ordinary Case of) Tj ET "
      "BT /F1 12 Tf 72 672 Td (case studies) Tj ET");
  struct Case {
    const char* needle;
    bool ignore_case;
    std::size_t boxes;  // one per line a match touches, for all matches
  };
  const Case cases[] = {
      {"extraordinary", true, 2},  // across a hyphen at a line end
      {"of case", true, 2},        // across a plain line break
      {"case", true, 2},           // two matches, one line each
      {"case", false, 1},
      {"CASE   STUDIES", true, 1},  // white space runs compare as one space
      {"extra-ordinary", true, 0},
      {"  ", true, 0},
      {"missing", true, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(search_blocks(blocks, c.needle, c.ignore_case).size(), c.boxes) << c.needle;
  // The boxes of a match follow the lines: the first on the upper line, in reading order.
  const auto boxes = search_blocks(blocks, "extraordinary", true);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_GT(boxes[0][1], boxes[1][1]);
  EXPECT_NEAR(boxes[1][0], 72, 0.5);
}

TEST(PlacedChars, CarryTheirSpanLineAndBlock) {
  const auto blocks = blocks_of(
      "BT /F1 12 Tf 72 700 Td (ab) Tj ET BT /F1 12 Tf 72 500 Td (c) Tj ET");
  const auto chars = placed_chars(blocks);
  ASSERT_EQ(chars.size(), 3u);
  EXPECT_EQ(chars[0].info->c, U'a');
  EXPECT_EQ(chars[2].info->c, U'c');
  EXPECT_EQ(chars[0].block, 0u);
  EXPECT_EQ(chars[2].block, 1u);
  EXPECT_NEAR(chars[0].origin_x, 72, 1e-6);
  EXPECT_NEAR(chars[0].origin_y, 700, 1e-6);
  EXPECT_LT(chars[0].origin_x, chars[1].origin_x);
}

TEST(PlainText, Ligatures) {
  // One block of one line whose span holds U+FB01 (fi) and U+FB04 (ffl) between other letters.
  TextSpan span;
  span.text = "\xEF\xAC\x81sh wa\xEF\xAC\x84" "e \xEF\xAC\x86";
  TextLine line;
  line.spans.push_back(span);
  TextBlock block;
  block.lines.push_back(line);
  const std::vector<TextBlock> blocks = {block};
  EXPECT_EQ(plain_text(blocks), span.text + "\n\n");
  EXPECT_EQ(plain_text(blocks, {true, false}), "fish waffle st\n\n");
}

TEST(PlainText, Hyphens) {
  struct Case {
    const char* content;
    PlainTextOptions options;
    const char* text;
  };
  const Case cases[] = {
      {"BT /F1 12 Tf 72 700 Td (extra-) Tj ET BT /F1 12 Tf 72 686 Td (ordinary) Tj ET", {false, true},
       "extraordinary\n\n"},
      {"BT /F1 12 Tf 72 700 Td (extra-) Tj ET BT /F1 12 Tf 72 686 Td (Ordinary) Tj ET", {false, true},
       "extra-\nOrdinary\n\n"},
  };
  for (const Case& c : cases) {
    const auto blocks = blocks_of(c.content);
    EXPECT_EQ(plain_text(blocks, c.options), c.text) << c.content;
  }
}
