// Markdown from page results built in code: each case lays out lines of styled runs and compares
// the whole Markdown text.

#include "quorvane/markdown.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvane/parser/strings.hpp"

namespace qc = quorvane_core;

namespace {

// Bits for TextSpan::flags, combined with '|' in the cases. make_line also picks a monospace font
// name when kMono is set.
constexpr std::uint32_t kBold = 16, kItalic = 2, kMono = 8;

// A stretch of text in one style; make_line turns it into one TextSpan.
struct Run {
  std::string text;
  std::uint32_t flags = 0;
};

// A line's left edge x, the bottom y of its boxes and its font size, plus its runs from left to
// right.
struct LineSpec {
  double x, y, size;
  std::vector<Run> runs;
};

// One line of runs, each character half an em wide, its box one em tall above y.
qc::TextLine make_line(const LineSpec& spec) {
  qc::TextLine line;
  double x = spec.x;
  for (const Run& run : spec.runs) {
    qc::TextSpan span;
    span.text = run.text;
    span.flags = run.flags;
    span.size = spec.size;
    span.font = run.flags & kMono ? "Courier" : "Helvetica";
    const double x_start = x;
    // Steps one UTF-8 sequence at a time, so each character gets one CharInfo whatever its byte
    // count. ASCII bytes keep their own code point, and every longer sequence becomes one fixed
    // non-ASCII code point.
    for (std::size_t i = 0; i < run.text.size();) {
      std::size_t bad = 0;
      const std::size_t n = qc::utf8_sequence(run.text, i, bad);
      qc::CharInfo c;
      c.c = static_cast<unsigned char>(run.text[i]) < 0x80 ? static_cast<char32_t>(run.text[i]) : U'\x2022';
      // Boxes are laid end to end. At 12 pt each character is 6 units wide, so a line at x 72 puts
      // its ninth character at 120; the link test relies on this.
      c.x0 = x;
      c.x1 = x + spec.size / 2;
      c.y0 = spec.y;
      c.y1 = spec.y + spec.size;
      c.size = spec.size;
      span.chars.push_back(c);
      x = c.x1;
      // For an invalid sequence, bad holds the byte count to skip, so the loop still moves
      // forward.
      i += n ? n : bad;
    }
    // Span and line boxes run from where their text starts to the last character's right edge, and
    // are one em tall.
    span.bbox = {x_start, spec.y, x, spec.y + spec.size};
    line.spans.push_back(std::move(span));
  }
  line.bbox = {spec.x, spec.y, x, spec.y + spec.size};
  return line;
}

qc::TextBlock make_block(const std::vector<LineSpec>& specs) {
  qc::TextBlock block;
  for (const LineSpec& s : specs) block.lines.push_back(make_line(s));
  // Starts from the first line's box and widens it to cover every line, so each block needs at
  // least one line.
  block.bbox = block.lines.front().bbox;
  for (const auto& l : block.lines) {
    block.bbox[0] = std::min(block.bbox[0], l.bbox[0]);
    block.bbox[1] = std::min(block.bbox[1], l.bbox[1]);
    block.bbox[2] = std::max(block.bbox[2], l.bbox[2]);
    block.bbox[3] = std::max(block.bbox[3], l.bbox[3]);
  }
  return block;
}

// A line of body text (12 pt) long enough to make 12 pt the body size.
LineSpec body(double y, std::string text = "Plain body text that fills the line with many words.") {
  return {72, y, 12, {{std::move(text)}}};
}

qc::PageResult make_page(const std::vector<std::vector<LineSpec>>& blocks) {
  qc::PageResult page;
  for (const auto& b : blocks) page.blocks.push_back(make_block(b));
  return page;
}

// The context is built from every page, so decisions that span pages, such as running headers, see
// them all; only the page at index which is converted. The pointers refer into pages, which
// outlives ctx within this call.
std::string convert(const std::vector<qc::PageResult>& pages, const std::vector<qc::TocItem>& toc = {},
                    std::size_t which = 0, qc::MarkdownOptions options = {}) {
  std::vector<const qc::PageResult*> ptrs;
  for (const auto& p : pages) ptrs.push_back(&p);
  const qc::MarkdownContext ctx = qc::markdown_context(ptrs, toc);
  return qc::page_markdown(pages[which], static_cast<std::uint32_t>(which), ctx, options).text;
}

struct Case {
  const char* name;
  std::vector<std::vector<LineSpec>> blocks;
  std::string expected;
};

// Blocks run down the page as y falls. Each case ends with body text, which fixes the body size at
// 12 pt, so 24 pt becomes '#' and 18 pt '##'.
TEST(Markdown, PageRules) {
  const std::string b = "Plain body text that fills the line with many words.";
  // A whole bold line at body size becomes a heading. Bold runs get **, italic runs _ and both
  // ***, but a bold run ending inside a word stays plain. A line-end hyphen is dropped before
  // lowercase ("international") but kept before a capital ("Franco-Prussian"), and the escaped
  // bytes join into "example" and "fine". A wider left edge nests a list item by three spaces, and
  // a line with no marker continues the item above. A number drawn apart from its text still makes
  // an ordered item. Monospace lines form a fenced block; a monospace run inside text becomes
  // inline code.
  const std::vector<Case> cases = {
      {"sizes rank headings",
       {{{72, 700, 24, {{"Title of the paper"}}}},
        {{72, 660, 18, {{"2.3 Results"}}}},
        {body(630)}},
       "# Title of the paper\n\n## 2.3 Results\n\n" + b},
      {"bold line set apart, then bold inside a sentence",
       {{{72, 700, 12, {{"Methods and data", kBold}}}},
        {{72, 670, 12, {{"This is "}, {"very bold", kBold}, {" and "}, {"slanted", kItalic},
                        {" text, "}, {"both", kBold | kItalic}, {"."}}}},
        {{72, 640, 12, {{"Hal", kBold}, {"f bold word stays plain."}}}},
        {body(610)}},
       "# Methods and data\n\nThis is **very bold** and _slanted_ text, ***both***.\n\n"
       "Half bold word stays plain.\n\n" + b},
      {"joins: hyphens, soft hyphens, ligatures",
       {{{72, 700, 12, {{"the inter-"}}},
         {72, 686, 12, {{"national team is well-known"}}},
         {72, 672, 12, {{"The Franco-"}}},
         {72, 658, 12, {{"Prussian war was an exam\xC2\xAD"}}},
         {72, 644, 12, {{"ple of \xEF\xAC\x81ne style."}}}},
        {body(610)}},
       "the international team is well-known The Franco-Prussian war was an example of fine "
       "style.\n\n" + b},
      {"nested list with numbers and bullets",
       {{{72, 700, 12, {{"1. First item"}}},
         {90, 686, 12, {{"\xE2\x80\xA2 sub one that"}}},
         {100, 672, 12, {{"wraps here"}}},
         {90, 658, 12, {{"\xE2\x80\xA2 sub two"}}},
         {72, 644, 12, {{"2. Second item"}}}},
        {body(610)}},
       "1. First item\n   - sub one that wraps here\n   - sub two\n2. Second item\n\n" + b},
      {"numbers drawn apart from their text, without a stop",
       {{{72, 700, 12, {{"1"}, {"  Mark the site"}}}, {72, 686, 12, {{"2"}, {"  Take three cores"}}}},
        {body(610)}},
       "1. Mark the site\n2. Take three cores\n\n" + b},
      {"monospace lines make a code block",
       {{{72, 700, 12, {{"int main() {", kMono}}},
         {72, 686, 12, {{"return 0;", kMono}}},
         {72, 672, 12, {{"  x++;", kMono}}},  // indented by its own spaces
         {72, 658, 12, {{"}", kMono}}}},
        {{72, 640, 12, {{"Call "}, {"run()", kMono}, {" once."}}}},
        {body(610)}},
       "```\nint main() {\n    return 0;\n  x++;\n}\n```\n\nCall `run()` once.\n\n" + b},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The code case indents its middle line by four characters.
    std::vector<std::vector<LineSpec>> blocks = c.blocks;
    // Four steps of 7.2 put "return 0;" at x 100.8, and the expected output indents it by four
    // spaces, while "  x++;" keeps only its own two.
    if (std::string(c.name).starts_with("monospace")) blocks[0][1].x = 72 + 4 * 7.2;
    EXPECT_EQ(convert({make_page(blocks)}), c.expected);
  }
}

// Page texts are joined in order. A page that ends without a stop runs on into the next with a
// space, and a trailing hyphen is removed, as in "inter-" and "national". After a finished
// sentence, a heading or a list item, a paragraph break stays even before lowercase. Empty pages
// add nothing.
TEST(Markdown, PagesJoinWhereABreakCutsAParagraph) {
  const struct {
    std::vector<std::string> pages;
    std::string joined;
  } cases[] = {
      {{"It ends in the", "middle of it."}, "It ends in the middle of it."},
      {{"An inter-", "national team."}, "An international team."},
      {{"A sentence.", "next one"}, "A sentence.\n\nnext one"},
      {{"# Heading", "lower case"}, "# Heading\n\nlower case"},
      {{"- an item", "continues"}, "- an item\n\ncontinues"},
      {{"", "Alone", ""}, "Alone"},
  };
  for (const auto& c : cases) {
    std::vector<qc::PageMarkdown> pages(c.pages.size());
    for (std::size_t k = 0; k < pages.size(); ++k) pages[k].text = c.pages[k];
    EXPECT_EQ(qc::join_pages(pages), c.joined);
  }
}

// Both lines are body-sized, so only the outline sets their levels. The entry "Introduction" picks
// out the line "1 Introduction", so a leading section number does not stop the match.
TEST(Markdown, OutlineDecidesLevels) {
  qc::PageResult page = make_page({{{72, 700, 12, {{"1 Introduction"}}}},
                                   {{72, 670, 12, {{"Background"}}}},
                                   {body(640)}});
  std::vector<qc::TocItem> toc(2);
  toc[0].level = 1, toc[0].title = "Introduction", toc[0].page = 0;
  toc[1].level = 2, toc[1].title = "Background", toc[1].page = 0;
  EXPECT_EQ(convert({page}, toc),
            "# 1 Introduction\n\n## Background\n\nPlain body text that fills the line with many "
            "words.");
  toc[1].page = 1;  // an entry leading to another page names no line here
  EXPECT_EQ(convert({page}, toc),
            "# 1 Introduction\n\nBackground\n\nPlain body text that fills the line with many "
            "words.");
}

// Only the URI link becomes a Markdown link, around the characters its rect covers. At 6 units per
// character from 72, "site" is characters 8 to 11, so 120 to 144. The GoTo link over "see" leaves
// its text unchanged.
TEST(Markdown, UriLinkWrapsItsText) {
  qc::PageResult page = make_page({{{72, 700, 12, {{"see the site here"}}}}});
  qc::PageLink link;
  link.kind = qc::kLinkUri;
  link.uri = "https://example.org/";
  link.rect = {72 + 8 * 6, 698, 72 + 12 * 6, 714};  // "site"
  page.links.push_back(link);
  qc::PageLink internal;
  internal.kind = qc::kLinkGoTo;
  internal.rect = {72, 698, 72 + 3 * 6, 714};  // "see": text only
  page.links.push_back(internal);
  EXPECT_EQ(convert({page}), "see the [site](https://example.org/) here");
}

// Four pages with a running header and a "Page N of 4" footer; page 2 also has a line at its
// bottom edge that is no furniture, and pages 1 and 3 open with a chapter title at one place.
std::vector<qc::PageResult> report_pages() {
  std::vector<qc::PageResult> pages;
  const char* names[] = {"one", "two", "three", "four"};
  for (int p = 0; p < 4; ++p) {
    // The footer's y moves by 0.5 on each page, so furniture detection must allow small offsets.
    // The note on the second page sits low as well but appears only once.
    std::vector<std::vector<LineSpec>> blocks = {
        {{72, 760, 10, {{"Annual Report 2026"}}}},
        {body(600, std::string("Body of page ") + names[p] + " with enough words in it.")},
        {{280, 30 + p * 0.5, 10, {{"Page " + std::to_string(p + 1) + " of 4"}}}}};
    // Inserted before the last block, so the footer stays last.
    if (p == 1) blocks.insert(blocks.end() - 1, {{72, 60, 12, {{"A note at the foot of page two."}}}});
    // Chapter titles go on the pages at index 0 and 2, after the header, at the same y of 720.
    if (p % 2 == 0)
      blocks.insert(blocks.begin() + 1, {{72, 720, 18, {{"Chapter " + std::to_string(p / 2 + 1)}}}});
    pages.push_back(make_page(blocks));
  }
  return pages;
}

// The header and footer repeat on all four pages and are dropped. "# Chapter 2" is kept although
// the same place holds a title on one other page, so a line found on two of four pages is not
// furniture. keep_furniture turns the removal off.
TEST(Markdown, RunningHeadersAndFootersLeftOut) {
  const std::vector<qc::PageResult> pages = report_pages();
  EXPECT_EQ(convert(pages, {}, 1),
            "Body of page two with enough words in it.\n\nA note at the foot of page two.");
  EXPECT_EQ(convert(pages, {}, 2), "# Chapter 2\n\nBody of page three with enough words in it.");
  qc::MarkdownOptions keep;
  keep.keep_furniture = true;
  EXPECT_EQ(convert(pages, {}, 3, keep),
            "Annual Report 2026\n\nBody of page four with enough words in it.\n\nPage 4 of 4");
  // Two pages are too few to tell furniture from text.
  EXPECT_EQ(convert({pages[0], pages[1]}, {}, 1),
            "Annual Report 2026\n\nBody of page two with enough words in it.\n\nA note at the foot "
            "of page two.\n\nPage 2 of 4");
}

// document_markdown returns one result per page. section is the heading path open when the page
// starts, and headings are the headings found on that page. Part One at 20 pt is level 1, and
// Setup and Usage at 16 pt are level 2. Usage on the second page therefore replaces Setup in the
// path the third page starts with. The first page starts with no path.
TEST(Markdown, SectionPathCrossesPages) {
  std::vector<qc::PageResult> pages = {
      make_page({{{72, 700, 20, {{"Part One"}}}}, {{72, 660, 16, {{"Setup"}}}}, {body(630)}}),
      make_page({{body(700)}, {body(680)}, {{72, 640, 16, {{"Usage"}}}}, {body(600)}}),
      make_page({{body(700)}})};
  std::vector<const qc::PageResult*> ptrs;
  for (const auto& p : pages) ptrs.push_back(&p);
  const auto ctx = qc::markdown_context(ptrs, {});
  const auto out = qc::document_markdown(ptrs, {}, ctx, {});
  ASSERT_EQ(out.size(), 3u);
  // Renders headings as "level:text;" so a whole path compares as one string.
  auto texts = [](const std::vector<qc::MarkdownHeading>& hs) {
    std::string s;
    for (const auto& h : hs) s += std::to_string(h.level) + ":" + h.text + ";";
    return s;
  };
  EXPECT_EQ(texts(out[0].section), "");
  EXPECT_EQ(texts(out[1].section), "1:Part One;2:Setup;");
  EXPECT_EQ(texts(out[1].headings), "2:Usage;");
  EXPECT_EQ(texts(out[2].section), "1:Part One;2:Usage;");
}

}  // namespace
