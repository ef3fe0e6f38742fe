// The table finder: ruled grids with merged cells, rule-bounded and borderless tables, striped
// rows, prose that is no table, and tables stitched over a page break.

#include "quorvane/tables.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "quorvane/layout.hpp"

using namespace quorvane_core;

namespace {

// Every code from 32 to 126 has the same width of 500, so the text advances evenly. page_of gives
// R flags 0 and B flags 16, and the flags are the only difference between the two fonts.
std::shared_ptr<const FontInfo> font(std::uint32_t flags) {
  auto f = std::make_shared<FontInfo>();
  f->first_char = 32;
  f->widths.assign(95, 500);
  f->flags = flags;
  return f;
}

// Text shown at (x, y) in 10 pt, bold with font B.
std::string text(double x, double y, const std::string& s, bool bold = false) {
  char buf[96];
  // s is pasted between parentheses without escaping, so test strings must not contain backslashes
  // or unbalanced parentheses.
  std::snprintf(buf, sizeof buf, "BT /%s 10 Tf %g %g Td (", bold ? "B" : "R", x, y);
  return buf + s + ") Tj ET\n";
}

struct Page {
  std::vector<TextBlock> blocks;
  std::vector<Drawing> drawings;
};

// Runs the content stream with drawing recording on. Each used font's resource name is paired with
// its flags for clustering, and the resulting blocks are ordered for a 612 x 792 page.
Page page_of(const std::string& content) {
  const FontMap fonts{{"R", font(0)}, {"B", font(16)}};
  ScanOptions options;
  options.record_drawings = true;
  ContentResult r = scan_content_stream_full(content, fonts, {}, 0, nullptr, options);
  std::vector<SpanFont> span_fonts;
  for (const UsedFont& f : r.fonts) span_fonts.push_back({f.resource_name, f.info->flags});
  Page p;
  p.blocks = reading_order_sort(cluster_chars(r.chars, span_fonts), {0, 0, 612, 792});
  p.drawings = std::move(r.drawings);
  return p;
}

// A single-page pipeline: the page's blocks and drawings go to find_tables with only the strategy
// chosen.
std::vector<Table> tables_in(const std::string& content,
                             TableStrategy strategy = TableStrategy::Auto) {
  const Page p = page_of(content);
  return find_tables(p.blocks, p.drawings, {strategy});
}

// The table's texts by row and column ("" where a spanning cell covers a position), with
// "<rowspan>x<colspan>" appended to spanning cells.
std::vector<std::vector<std::string>> grid(const Table& t) {
  // Only each cell's anchor position is written, so positions covered by a spanning cell keep "".
  // at throws if a cell lies outside row_count x col_count.
  std::vector<std::vector<std::string>> g(t.row_count, std::vector<std::string>(t.col_count));
  for (const TableCell& c : t.cells) {
    std::string s = c.text;
    if (c.rowspan > 1 || c.colspan > 1)
      s += " <" + std::to_string(c.rowspan) + "x" + std::to_string(c.colspan) + ">";
    g.at(c.row).at(c.col) = s;
  }
  return g;
}

using Grid = std::vector<std::vector<std::string>>;

// Grid lines at the given x and y positions, each over the whole grid.
std::string rules(const std::vector<double>& xs, const std::vector<double>& ys) {
  // Each x gives a vertical line from the first to the last y, and each y a horizontal line from
  // the first to the last x, so both lists must be non-empty.
  std::string s = "0.5 w ";
  char buf[96];
  for (double x : xs) {
    std::snprintf(buf, sizeof buf, "%g %g m %g %g l S ", x, ys.front(), x, ys.back());
    s += buf;
  }
  for (double y : ys) {
    std::snprintf(buf, sizeof buf, "%g %g m %g %g l S ", xs.front(), y, xs.back(), y);
    s += buf;
  }
  return s;
}

// Row r's baseline is top - pitch * r. For example, top 706 and pitch 20 give 706, 686 and 666,
// each 6 pt above the lower rule of rows bounded at 720 | 700 | 680 | 660. Empty strings emit
// nothing, and only row 0 is bold when bold_first is set.
std::string rows_of_text(const std::vector<double>& xs, double top, double pitch,
                         const Grid& cells, bool bold_first = false) {
  std::string s;
  for (std::size_t r = 0; r < cells.size(); ++r)
    for (std::size_t c = 0; c < cells[r].size(); ++c)
      if (!cells[r][c].empty())
        s += text(xs[c], top - pitch * static_cast<double>(r), cells[r][c], bold_first && r == 0);
  return s;
}

// Each case must yield exactly one table with the expected texts and header row count. A header is
// expected only where a bold first row or a thinner rule under the first row marks it.
TEST(Tables, FoundByStrategy) {
  const Grid figures{{"Item", "Qty", "Price"},
                     {"Apples", "12", "3.50"},
                     {"Pears", "7", "2.25"},
                     {"Plums", "30", "9.00"}};
  struct Case {
    const char* name;
    std::string content;
    TableStrategy strategy;
    Grid expected;
    std::uint32_t header_rows;
  };
  const std::vector<double> cols{100, 200, 300};
  const Case cases[] = {
      {"ruled 3x3 grid",
       rules({90, 190, 290, 390}, {720, 700, 680, 660}) +
           rows_of_text({95, 195, 295}, 706, 20, {{"a", "b", "c"}, {"d", "e", "f"}, {"g", "h", "i"}}),
       TableStrategy::Lines,
       {{"a", "b", "c"}, {"d", "e", "f"}, {"g", "h", "i"}},
       0},
      {"ruled grid with a bold header, auto",
       rules({90, 190, 290, 390}, {720, 700, 680, 660, 640}) +
           rows_of_text({95, 195, 295}, 706, 20, figures, true),
       TableStrategy::Auto, figures, 1},
      {"booktabs: rules above, below the header and below",
       "0.8 w 90 720 m 400 720 l S 0.4 w 90 702 m 400 702 l S 0.8 w 90 640 m 400 640 l S " +
           rows_of_text(cols, 708, 18, figures),
       TableStrategy::Auto, figures, 1},
      {"borderless figures",
       text(100, 760, "Some words before the table run along here as prose.") +
           rows_of_text(cols, 708, 14, figures) +
           text(100, 620, "And some words after it, to close the page."),
       TableStrategy::Auto, figures, 0},
      {"zebra rows as filled rectangles",
       "0.9 g 90 696 310 16 re f 90 668 310 16 re f 0 g " + rows_of_text(cols, 714, 14, figures),
       TableStrategy::Auto, figures, 0},
  };
  // SCOPED_TRACE tags any failure with the case name, since all cases share these assertions.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tables = tables_in(c.content, c.strategy);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(grid(tables[0]), c.expected);
    EXPECT_EQ(tables[0].header_rows, c.header_rows);
  }
}

// "tall" sits at y 676, inside the merged cell spanning 700 to 660, and the positions covered by
// merged cells come out as "".
TEST(Tables, MissingInnerEdgesMergeCells) {
  // Columns at 90 | 190 | 290 | 390, rows at 720 | 700 | 680 | 660. The top row has no edge at
  // x = 190 (a header over two columns); the last column has no edge at y = 680 between rows 1
  // and 2 (one cell over two rows).
  std::string content = "0.5 w 90 720 m 390 720 l S 90 700 m 390 700 l S 90 680 m 290 680 l S "
                        "90 660 m 390 660 l S 90 720 m 90 660 l S 390 720 m 390 660 l S "
                        "290 720 m 290 660 l S 190 700 m 190 660 l S ";
  content += text(95, 706, "Both") + text(295, 706, "C") + text(95, 686, "a") +
             text(195, 686, "b") + text(295, 676, "tall") + text(95, 666, "d") + text(195, 666, "e");
  const auto tables = tables_in(content);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(grid(tables[0]), (Grid{{"Both <1x2>", "", "C"}, {"a", "b", "tall <2x1>"}, {"d", "e", ""}}));
}

TEST(Tables, ProseIsNoTable) {
  const char* words[] = {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dogs", "and"};
  std::string two_columns, one_column;
  for (int line = 0; line < 30; ++line) {
    std::string left, right;
    for (int k = 0; k < 7; ++k) {
      left += std::string(k ? " " : "") + words[(line + k) % 9];
      right += std::string(k ? " " : "") + words[(line * 2 + k) % 9];
    }
    two_columns += text(72, 740 - 12 * line, left) + text(320, 740 - 12 * line, right);
    one_column += text(72, 740 - 12 * line, left + " " + right);
  }
  EXPECT_TRUE(tables_in(two_columns).empty());
  EXPECT_TRUE(tables_in(one_column).empty());
  // A box around a paragraph and a rule under a heading bound no table; the coordinate grid of
  // a plot with a few tick labels is none either.
  EXPECT_TRUE(tables_in("60 300 500 460 re S 72 760 m 300 760 l S " + two_columns).empty());
  // A 5 x 5 grid of lines from 100 to 300 whose only text is two labels at y 90, outside every
  // cell.
  EXPECT_TRUE(tables_in(rules({100, 150, 200, 250, 300}, {300, 250, 200, 150, 100}) +
                        text(90, 90, "0") + text(295, 90, "4"))
                  .empty());
}

TEST(Tables, StitchedOverAPageBreak) {
  const std::vector<double> xs{90, 190, 290, 390};
  const Grid head{{"Name", "Kind", "Count"}};
  // Page 1: a heading, then a ruled table with nothing below it; page 2: the header repeated and
  // the last rows, then a paragraph.
  const std::string one = text(95, 760, "Inventory") + rules(xs, {740, 720, 700, 680}) +
                          rows_of_text({95, 195, 295}, 726, 20,
                                       {{"Name", "Kind", "Count"}, {"ax", "tool", "2"}, {"saw", "tool", "1"}});
  const std::string two = rules(xs, {780, 760, 740}) +
                          rows_of_text({95, 195, 295}, 766, 20, {{"Name", "Kind", "Count"}, {"nail", "part", "90"}}) +
                          text(95, 600, "A note below the table.");
  const Page p1 = page_of(one), p2 = page_of(two);
  // The trailing 0 and 1 reappear as the page numbers in the stitched table's pages.
  std::vector<std::vector<Table>> per_page{find_tables(p1.blocks, p1.drawings, {}, 0),
                                           find_tables(p2.blocks, p2.drawings, {}, 1)};
  ASSERT_EQ(per_page[0].size(), 1u);
  ASSERT_EQ(per_page[1].size(), 1u);
  const Rect rects[] = {{0, 0, 612, 792}, {0, 0, 612, 792}};
  const std::vector<TextBlock>* blocks[] = {&p1.blocks, &p2.blocks};
  auto tables = stitch_tables(per_page, rects, blocks);
  ASSERT_EQ(tables.size(), 1u);
  // The header repeated at the top of page 2 is dropped, leaving one header row followed by the
  // rows from both pages.
  EXPECT_EQ(tables[0].pages, (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(tables[0].header_rows, 1u);
  EXPECT_EQ(grid(tables[0]), (Grid{{"Name", "Kind", "Count"},
                                   {"ax", "tool", "2"},
                                   {"saw", "tool", "1"},
                                   {"nail", "part", "90"}}));
  // A paragraph under the first part keeps the tables apart.
  const Page p3 = page_of(one + text(95, 500, "A paragraph after the table, far above the page end."));
  per_page = {find_tables(p3.blocks, p3.drawings, {}, 0), find_tables(p2.blocks, p2.drawings, {}, 1)};
  const std::vector<TextBlock>* blocks3[] = {&p3.blocks, &p2.blocks};
  EXPECT_EQ(stitch_tables(per_page, rects, blocks3).size(), 2u);
}

TEST(Tables, TableTextLeavesTheBlocks) {
  Page p = page_of(text(100, 760, "Before") +
                   rules({90, 190, 290}, {720, 700, 680}) +
                   rows_of_text({95, 195}, 706, 20, {{"a", "b"}, {"c", "d"}}));
  const auto tables = find_tables(p.blocks, p.drawings);
  ASSERT_EQ(tables.size(), 1u);
  // The cells' text must be removed from the blocks, leaving "Before" at y 760 as the only
  // remaining block.
  remove_table_text(p.blocks, tables);
  ASSERT_EQ(p.blocks.size(), 1u);
  EXPECT_EQ(p.blocks[0].lines.size(), 1u);
  EXPECT_EQ(p.blocks[0].lines[0].spans[0].text, "Before");
}

}  // namespace
