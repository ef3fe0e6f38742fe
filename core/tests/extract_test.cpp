#include "quorvane/extract.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "quorvane/document.hpp"
#include "quorvane/log.hpp"
#include "support/fixtures.hpp"
#include "support/pdf_writer.hpp"

using namespace quorvane_core;
using qv_test::open_bytes;
using qv_test::PdfWriter;

namespace {

// The page's text: the spans of each line joined, a line feed after each line and each block.
std::string page_text(const PageResult& page) {
  std::string out;
  for (const auto& block : page.blocks) {
    for (const auto& line : block.lines) {
      for (const auto& span : line.spans) out += span.text;
      out += '\n';
    }
    out += '\n';
  }
  return out;
}

std::string joined_text(const PageResult& page) {
  std::string out;
  for (const auto& block : page.blocks)
    for (const auto& line : block.lines)
      for (const auto& span : line.spans) out += span.text;
  return out;
}

// One page of a test document.
struct PageSpec {
  std::vector<std::string> contents;  // Flate streams; one stream is written as a direct reference
  std::string media_box = "[0 0 612 792]";  // empty: no MediaBox on the page
  std::string resources =
      "<< /Font << /F1 {helv} /F2 {cour} >> /XObject << /Im1 {img} /Fm1 {form} >> >>";
  std::string extra;  // more page entries, e.g. /Annots
};

// Builds a document of the given pages. Every body may use {helv}, {cour} (Type 1 fonts),
// {img} (a 2x2 grey image), {form} (a form showing "Form text" with its own, indirect resources),
// {P<i>} (page i) and {tree} (the page tree).
class DocBuilder {
 public:
  std::string tree_extra;     // more entries of the page tree root
  std::string catalog_extra;  // more entries of the catalog
  std::string trailer_extra;  // more entries of the trailer
  std::string kids_override;  // replaces the Kids array's content
  std::string header = "%PDF-1.7\n";
  std::map<std::string, std::string> objects;  // named extra objects, {name} in bodies

  std::string build(const std::vector<PageSpec>& pages) {
    PdfWriter w(header);
    std::map<std::string, std::uint32_t> nums;
    nums["catalog"] = w.reserve();
    nums["tree"] = w.reserve();
    for (const char* n : {"helv", "cour", "img", "form", "formres"}) nums[n] = w.reserve();
    for (std::size_t i = 0; i < pages.size(); ++i) nums["P" + std::to_string(i)] = w.reserve();
    for (const auto& [n, b] : objects) nums[n] = w.reserve();
    auto expand = [&](std::string text) { return qv_test::expand_refs(std::move(text), nums); };
    w.set(nums["helv"], "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    w.set(nums["cour"], "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
    w.set(nums["img"], w.stream_body("/Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 "
                                     "/ColorSpace /DeviceGray",
                                     "\x10\x20\x30\x40", true));
    w.set(nums["formres"], expand("<< /Font << /FF {helv} >> >>"));
    w.set(nums["form"], expand(w.stream_body("/Type /XObject /Subtype /Form /BBox [0 0 200 50] "
                                             "/Matrix [1 0 0 1 100 100] /Resources {formres}",
                                             "BT /FF 12 Tf 0 0 Td (Form text) Tj ET", true)));
    std::string kids;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      const PageSpec& p = pages[i];
      std::string body = "<< /Type /Page /Parent {tree}";
      if (!p.media_box.empty()) body += " /MediaBox " + p.media_box;
      if (!p.resources.empty()) body += " /Resources " + p.resources;
      if (p.contents.size() == 1) {
        body += " /Contents " + std::to_string(w.add_stream("", p.contents[0], true)) + " 0 R";
      } else if (!p.contents.empty()) {
        body += " /Contents [";
        for (const auto& c : p.contents)
          body += std::to_string(w.add_stream("", c, true)) + " 0 R ";
        body += "]";
      }
      body += " " + p.extra + " >>";
      w.set(nums["P" + std::to_string(i)], expand(body));
      kids += "{P" + std::to_string(i) + "} ";
    }
    for (const auto& [n, b] : objects) w.set(nums[n], expand(b));
    if (!kids_override.empty()) kids = kids_override;
    w.set(nums["tree"], expand("<< /Type /Pages /Kids [" + kids + "] /Count " +
                               std::to_string(pages.size()) + " " + tree_extra + " >>"));
    w.set(nums["catalog"], expand("<< /Type /Catalog /Pages {tree} " + catalog_extra + " >>"));
    nums_ = nums;
    return w.finish(nums["catalog"], expand(trailer_extra));
  }
  std::uint32_t num(const std::string& name) const { return nums_.at(name); }

 private:
  std::map<std::string, std::uint32_t> nums_;
};

std::string text_op(double x, double y, const std::string& text, const char* font = "/F1") {
  return std::string("BT ") + font + " 12 Tf " + std::to_string(x) + " " + std::to_string(y) +
         " Td (" + text + ") Tj ET\n";
}

ExtractOptions opts(bool images = true, bool rotated = false) {
  ExtractOptions o;
  o.include_images = images;
  o.include_rotated = rotated;
  return o;
}

TEST(GetStreamData, DecodesThroughTheFilterOrCopies) {
  const std::string raw = "BT (x) Tj ET";
  PdfObject plain(PdfStream{{}, raw});
  EXPECT_EQ(*get_stream_data(plain), raw);
  std::string deflated = qv_test::flate(raw);
  PdfObject packed(PdfStream{{{"Filter", PdfObject(PdfName{"FlateDecode"})}}, deflated});
  EXPECT_EQ(*get_stream_data(packed), raw);
  PdfObject corrupt(PdfStream{{{"Filter", PdfObject(PdfName{"FlateDecode"})}}, "not zlib"});
  EXPECT_FALSE(get_stream_data(corrupt));
  EXPECT_EQ(*get_stream_data(PdfObject(PdfDict{})), "");
  EXPECT_EQ(*get_stream_data(PdfObject(std::int64_t{4})), "");
}

TEST(HeaderVersion, TextUpToTheFirstLineEnd) {
  struct Case {
    std::string bytes;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"%PDF-1.7\n%rest", "1.7"},
      {"%PDF-2.0\r\n", "2.0"},
      {"%PDF-1.4 extra\rmore", "1.4 extra"},
      {"%PDF-\n", ""},
      {"%PDF-1.7", std::nullopt},       // no line end
      {"%PDF-1.\xff\n", std::nullopt},  // not UTF-8
      {" %PDF-1.7\n", std::nullopt},    // not at the start
      {"%pdf-1.7\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(header_version(c.bytes), c.want) << c.bytes;
}

TEST(SinglePage, ContentsForms) {
  DocBuilder b;
  b.objects["arr"] = "[1 2]";
  std::vector<PageSpec> pages(4);
  pages[0].contents = {};  // no Contents at all
  pages[0].media_box = "[10 20 300.5 400]";
  pages[1].contents = {"BT /F1 12 Tf 72 700 Td", "(Hello) Tj ET"};  // joined with a line feed
  pages[2].contents = {text_op(72, 700, "Direct")};
  pages[3].extra = "/Contents {arr}";  // a reference to an array holds no content
  auto doc = open_bytes(b.build(pages));
  ASSERT_TRUE(doc);
  auto refs = doc->page_refs();
  ASSERT_TRUE(refs);
  std::vector<PageResult> results;
  for (std::uint32_t i = 0; i < 4; ++i) {
    auto r = extract_single_page(*doc, (*refs)[i], opts(), i);
    ASSERT_TRUE(r) << i << ": " << r.error().display();
    results.push_back(std::move(*r));
  }
  EXPECT_TRUE(results[0].blocks.empty());
  EXPECT_TRUE(results[0].images.empty());
  EXPECT_FALSE(results[0].is_scanned);
  EXPECT_EQ(results[0].rect, (Rect{10, 20, 300.5, 400}));
  EXPECT_EQ(page_text(results[1]), "Hello\n\n");
  EXPECT_EQ(page_text(results[2]), "Direct\n\n");
  EXPECT_TRUE(results[3].blocks.empty());
}

TEST(SinglePage, FailuresOfThePageItself) {
  DocBuilder b;
  b.objects["notdict"] = "42";
  b.objects["bad"] = ")";
  b.objects["badzip"] = "<< /Length 8 /Filter /FlateDecode >>\nstream\nnot zlib\nendstream";
  std::vector<PageSpec> pages(3);
  pages[0].extra = "/Contents [{badzip}]";
  pages[1].extra = "/Contents {bad}";
  pages[2].contents = {text_op(72, 700, "fine")};
  auto doc = open_bytes(b.build(pages));
  ASSERT_TRUE(doc);
  EXPECT_FALSE(extract_single_page(*doc, {b.num("P0"), 0}, opts(), 0));
  EXPECT_FALSE(extract_single_page(*doc, {b.num("P1"), 0}, opts(), 1));
  EXPECT_FALSE(extract_single_page(*doc, {b.num("bad"), 0}, opts(), 0));
  // A page object that is not a dictionary is a page without entries.
  auto odd = extract_single_page(*doc, {b.num("notdict"), 0}, opts(), 0);
  ASSERT_TRUE(odd);
  EXPECT_TRUE(odd->blocks.empty());
  EXPECT_EQ(odd->rect, (Rect{0, 0, 612, 792}));
}

TEST(SinglePage, RectangleIsTheVisibleBoxInheritedFromThePageTree) {
  const std::string text = text_op(100, 500, "abc") + text_op(100, 300, "def");
  struct Case {
    const char* name;
    std::string media_box;  // the page's own
    std::string tree_extra;
    std::string page_extra;
    Rect rect;
    std::uint64_t dropped;  // characters wholly outside the visible box
  };
  const Case cases[] = {
      {"own media box", "[0 0 612 792]", "/MediaBox [0 0 10 10]", "", {0, 0, 612, 792}, 0},
      {"inherited media box", "", "/MediaBox [0 0 10 10]", "", {0, 0, 10, 10}, 6},
      {"stored reversed, read normalised", "[612 792 0 0]", "", "", {0, 0, 612, 792}, 0},
      {"crop box within the media box", "[0 0 612 792]", "", "/CropBox [50 400 700 900]",
       {50, 400, 612, 792}, 3},
      {"inherited crop box", "[0 0 612 792]", "/CropBox [0 0 300 400]", "", {0, 0, 300, 400}, 3},
      {"crop box outside the media box is ignored", "[0 0 612 792]", "", "/CropBox [700 0 800 9]",
       {0, 0, 612, 792}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PageSpec> pages(1);
    pages[0].media_box = c.media_box;
    pages[0].contents = {text};
    pages[0].extra = c.page_extra;
    DocBuilder b;
    b.tree_extra = c.tree_extra;
    auto doc = open_bytes(b.build(pages));
    ASSERT_TRUE(doc);
    auto r = extract_single_page(*doc, {b.num("P0"), 0}, opts(), 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->rect, c.rect);
    EXPECT_EQ(r->out_of_page_char_count, c.dropped);
  }
  // Without a usable box anywhere: the union of the text, or the letter page without text.
  std::vector<PageSpec> pages(3);
  pages[0].media_box = "";
  pages[0].contents = {text};
  pages[1].media_box = "";
  pages[2].media_box = "[0 0 (x) 100]";
  pages[2].contents = {text};
  DocBuilder b;
  auto doc = open_bytes(b.build(pages));
  ASSERT_TRUE(doc);
  auto result = extract_doc(*doc, opts());
  const Rect& r0 = result.pages[0].rect;
  EXPECT_DOUBLE_EQ(r0[0], 100);
  EXPECT_LT(r0[1], 300.5);
  EXPECT_GT(r0[3], 500);
  EXPECT_EQ(result.pages[1].rect, (Rect{0, 0, 612, 792}));
  EXPECT_EQ(result.pages[2].rect, r0);
}

TEST(SinglePage, ResourcesRotationAndContentsArraysComeFromThePageTree) {
  // Resources and /Rotate only on the /Pages node, /Contents a reference to an array.
  std::vector<PageSpec> pages(1);
  pages[0].resources = "";
  pages[0].extra = "/Contents {arr}";
  DocBuilder b;
  b.tree_extra = "/Resources << /Font << /F1 {helv} >> >> /Rotate -90";
  b.objects["arr"] = "[{c1} {c2}]";
  b.objects["c1"] = "<< /Length 29 >>\nstream\nBT /F1 12 Tf 72 700 Td (Hello\nendstream";
  b.objects["c2"] = "<< /Length 12 >>\nstream\n) Tj ET\n\nendstream";
  auto doc = open_bytes(b.build(pages));
  ASSERT_TRUE(doc);
  auto r = extract_single_page(*doc, {b.num("P0"), 0}, opts(), 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(joined_text(*r), "Hello\n");
  EXPECT_EQ(r->rotation, 270);
  ASSERT_FALSE(r->blocks.empty());
  EXPECT_EQ(r->blocks[0].lines[0].spans[0].font, "Helvetica");
}

TEST(SinglePage, TextComesOutWhereThePageDrawsIt) {
  struct Case {
    const char* name;
    std::string content;
    std::string text;  // page_text of the result
    bool rotated = false;
  };
  const Case cases[] = {
      {"flipped and scaled page, as browsers print",
       "1 0 0 -1 0 842 cm 0.75 0 0 0.75 0 0 cm BT 12 0 0 -12 100 100 Tm /W 1 Tf "
       "[(Hello)-300(world)]TJ 0 -1.2 Td (Next) Tj ET",
       "Hello world\nNext\n\n"},
      {"table cells placed by line moves", "BT /W 10 Tf 72 700 Td (Region)Tj 60 0 Td (Q1)Tj ET",
       "Region Q1\n\n"},
      {"words spaced by character spacing",
       "BT /W 10.5 Tf 72 700 Td (end)Tj 2.625 Tc (.T)Tj ET", "end. T\n\n"},
      // 5 units a character from x = 72: the 105th still starts inside the page (at 592).
      {"a line overhanging the right edge keeps its block",
       "BT /W 10 Tf 72 700 Td (first line)Tj 0 -12 Td (" + std::string(110, 'x') + ")Tj ET",
       "first line\n" + std::string(105, 'x') + "\n\n"},
      {"a margin note turned by 90 degrees", "BT /W 10 Tf 0 1 -1 0 40 300 Tm (Margin note)Tj ET",
       "Margin note\n\n", true},
      // Slanted glyphs (a shear that keeps the baseline) stay in their line, even when rotated
      // text is left out.
      {"slanted glyphs in a line", "BT /W 10 Tf 72 700 Td (Let )Tj 1 0 0.25 1 92 700 Tm (a)Tj "
       "1 0 0 1 97 700 Tm ( be)Tj ET",
       "Let a be\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PageSpec> pages(1);
    pages[0].media_box = "[0 0 595 842]";
    pages[0].resources = "<< /Font << /W {wide} >> >>";
    pages[0].contents = {c.content};
    DocBuilder b;
    // Every character 500 units wide.
    std::string widths;
    for (int i = 32; i <= 126; ++i) widths += "500 ";
    b.objects["wide"] = "<< /Type /Font /Subtype /Type1 /BaseFont /Wide /FirstChar 32 "
                        "/LastChar 126 /Widths [" + widths + "] >>";
    auto doc = open_bytes(b.build(pages));
    ASSERT_TRUE(doc);
    auto r = extract_single_page(*doc, {b.num("P0"), 0}, opts(false, c.rotated), 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(page_text(*r), c.text);
  }
}

TEST(SinglePage, ScannedVerdict) {
  const std::string a49(49, 'a'), a50(50, 'a');
  auto image = [](double w, double h) {
    return "q " + std::to_string(w) + " 0 0 " + std::to_string(h) + " 0 0 cm /Im1 Do Q\n";
  };
  auto inline_image = [](double w, double h) {
    return "q " + std::to_string(w) + " 0 0 " + std::to_string(h) +
           " 0 0 cm BI /W 1 /H 1 /BPC 8 /CS /G ID \x80 EI Q\n";
  };
  struct Case {
    std::string content;
    bool images;
    bool scanned;
  };
  const Case cases[] = {
      {text_op(5, 5, a49) + image(700, 100), true, true},  // exactly 70 percent
      {text_op(5, 5, a50) + image(700, 100), true, false},
      {text_op(5, 5, a49) + image(690, 100), true, false},
      {image(1000, 100), false, true},       // images off: still seen
      {inline_image(800, 100), true, true},  // inline images count too
      {image(-1000, -100), true, true},      // the box is normalised by the CTM
      {"", true, false},
  };
  for (const auto& c : cases) {
    std::vector<PageSpec> pages(1);
    pages[0].media_box = "[0 0 1000 100]";  // wide enough for 50 characters of text
    pages[0].contents = {c.content};
    DocBuilder b;
    auto doc = open_bytes(b.build(pages));
    ASSERT_TRUE(doc);
    auto r = extract_single_page(*doc, {b.num("P0"), 0}, opts(c.images), 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->is_scanned, c.scanned) << c.content;
    if (!c.images) {
      EXPECT_TRUE(r->images.empty());
    }
  }
}

TEST(SinglePage, ImagesAndInlineImagesWithAndWithoutTheOption) {
  std::vector<PageSpec> pages(1);
  pages[0].contents = {
      "q 50 0 0 40 10 20 cm /Im1 Do Q q 5 0 0 5 0 0 cm /Im1 Do Q "
      "BI /W 1 /H 1 /BPC 8 /CS /G ID \x80 EI"};
  DocBuilder b;
  auto doc = open_bytes(b.build(pages));
  ASSERT_TRUE(doc);
  auto on = extract_single_page(*doc, {b.num("P0"), 0}, opts(true), 0);
  ASSERT_TRUE(on);
  // The XObject twice, then the inline image, in drawing order.
  ASSERT_EQ(on->images.size(), 3u);
  EXPECT_EQ(on->images[0].bbox, (Rect{10, 20, 60, 60}));
  EXPECT_EQ(on->images[0].xref, b.num("img"));
  EXPECT_EQ(qv_test::decode_png(on->images[0].image).pixels, "\x10\x20\x30\x40");
  EXPECT_EQ(on->images[1].bbox, (Rect{0, 0, 5, 5}));
  EXPECT_FALSE(on->images[1].is_inline);
  EXPECT_EQ(on->images[2].xref, 0u);
  EXPECT_TRUE(on->images[2].is_inline);
  EXPECT_EQ(qv_test::decode_png(on->images[2].image).pixels, "\x80");
  EXPECT_EQ(on->inline_image_count, 1u);
  auto xobjects_only = opts(true);
  xobjects_only.include_inline_images = false;
  auto kept_out = extract_single_page(*doc, {b.num("P0"), 0}, xobjects_only, 0);
  ASSERT_TRUE(kept_out);
  EXPECT_EQ(kept_out->images.size(), 2u);
  EXPECT_EQ(kept_out->inline_image_count, 1u);
  auto off = extract_single_page(*doc, {b.num("P0"), 0}, opts(false), 0);
  ASSERT_TRUE(off);
  EXPECT_TRUE(off->images.empty());
  EXPECT_EQ(off->inline_image_count, 1u);
}

TEST(SinglePage, RotatedCharacters) {
  std::vector<PageSpec> pages(1);
  pages[0].contents = {text_op(72, 700, "Upright") +
                       "BT /F1 12 Tf 0 1 -1 0 300 200 Tm (Vertical) Tj ET\n"};
  DocBuilder b;
  auto doc = open_bytes(b.build(pages));
  ASSERT_TRUE(doc);
  auto off = extract_single_page(*doc, {b.num("P0"), 0}, opts(true, false), 0);
  ASSERT_TRUE(off);
  EXPECT_EQ(off->rotated_char_count, 8u);
  EXPECT_EQ(page_text(*off), "Upright\n\n");
  auto on = extract_single_page(*doc, {b.num("P0"), 0}, opts(true, true), 0);
  ASSERT_TRUE(on);
  EXPECT_EQ(on->rotated_char_count, 8u);
  ASSERT_EQ(on->blocks.size(), 2u);
  EXPECT_EQ(joined_text(*on), "UprightVertical");  // rotated blocks come last
  // The rotated block is in page coordinates: tall and narrow, at x below 300.
  const Rect& vb = on->blocks[1].bbox;
  EXPECT_GT(vb[3] - vb[1], vb[2] - vb[0]);
  EXPECT_LE(vb[2], 300.0 + 1e-9);
}

// Text read as the page shows it: turned pages, turned and mirrored text matrices, negative font
// sizes, narrow word gaps, lines of different sizes side by side and overprinted (fake bold)
// glyphs. /F2 is Courier: every glyph 0.6 em wide.
TEST(SinglePage, TextReadAsThePageShowsIt) {
  struct Case {
    const char* name;
    std::string content;
    std::string extra;  // page entries
    bool rotated_on;    // include_rotated
    std::string want;
    std::uint64_t rotated, overprinted;
  };
  const std::string courier = "BT /F2 12 Tf ";
  const Case cases[] = {
      // A turned scan's OCR layer: turned back by the matrix, upright as displayed; the second
      // line lies below the first on the screen (farther along x in user space).
      {"Rotate 90, text turned upright", courier + "0 1 -1 0 300 100 Tm (First line) Tj ET " +
           courier + "0 1 -1 0 316 100 Tm (Second line) Tj ET",
       "/Rotate 90", false, "First line\nSecond line\n\n", 0, 0},
      {"Rotate 270, text turned upright", courier + "0 -1 1 0 300 700 Tm (First line) Tj ET " +
           courier + "0 -1 1 0 284 700 Tm (Second line) Tj ET",
       "/Rotate 270", false, "First line\nSecond line\n\n", 0, 0},
      {"Rotate 180, text upside down in user space", courier + "-1 0 0 -1 500 700 Tm (Shown) Tj ET",
       "/Rotate 180", false, "Shown\n\n", 0, 0},
      // On an unturned page the same text is turned: counted and left out.
      {"Rotate 0, turned text", courier + "0 1 -1 0 300 100 Tm (Turned) Tj ET", "", false, "", 6,
       0},
      // Upright text on a turned page is sideways on the screen, but still read as before.
      {"Rotate 90, text upright in user space", courier + "72 700 Td (Sideways) Tj ET",
       "/Rotate 90", false, "Sideways\n\n", 0, 0},
      // A negative size turns glyphs and advance about the origin; a matrix turning them back
      // gives upright text.
      {"negative size under a half-turn matrix", "BT /F2 -12 Tf -1 0 0 -1 72 700 Tm (Hello) Tj ET",
       "", false, "Hello\n\n", 0, 0},
      {"negative size alone is upside down", "BT /F2 -12 Tf 300 700 Td (Hello) Tj ET", "", false,
       "", 5, 0},
      {"negative size alone, read along its baseline",
       "BT /F2 -12 Tf 300 700 Td (Hello) Tj ET", "", true, "Hello\n\n", 5, 0},
      // A matrix that mirrors x (or a negative horizontal scale) advances to the left: the run
      // reads in its own direction, word breaks included.
      {"mirroring matrix", courier + "-1 0 0 1 300 700 Tm [(Hello) -300 (world)] TJ ET", "", false,
       "Hello world\n\n", 0, 0},
      {"negative horizontal scale", courier + "-100 Tz 300 700 Td (Mirror) Tj ET", "", false,
       "Mirror\n\n", 0, 0},
      {"mirrored beside upright", courier + "72 700 Td (Left) Tj ET " + courier +
           "-1 0 0 1 500 700 Tm (Right) Tj ET",
       "", false, "Left\n\nRight\n\n", 0, 0},
      // A pen jump of exactly 0.15 em breaks a word at any size.
      {"jump of 0.15 em at 10 pt", "BT /F2 10 Tf 72 700 Td [(ab) -150 (cd)] TJ ET", "", false,
       "ab cd\n\n", 0, 0},
      {"jump of 0.15 em at 12 pt", courier + "72 700 Td [(ab) -150 (cd)] TJ ET", "", false,
       "ab cd\n\n", 0, 0},
      {"jump of 0.14 em", courier + "72 700 Td [(ab) -140 (cd)] TJ ET", "", false, "abcd\n\n", 0,
       0},
      // After a full stop or comma a tenth of an em beyond the line's usual spacing is a break;
      // digits after a point are not a new word, and letter-spaced text keeps its abbreviations.
      {"0.11 em after a full stop",
       courier + "72 700 Td [(the law.) -110 (The next,) -110 (and)] TJ ET", "", false, "the law. The next, and\n\n", 0, 0},
      {"0.11 em after a decimal point", courier + "72 700 Td [(pi is 3.) -110 (14)] TJ ET", "",
       false, "pi is 3.14\n\n", 0, 0},
      {"tight text: 0.1 em gap where letters overlap", courier +
           "-0.6 Tc 72 700 Td [(the law.) -150 (The end)] TJ ET",
       "", false, "the law. The end\n\n", 0, 0},
      {"letter-spaced abbreviation", courier + "1.2 Tc 72 700 Td (U.S.A.) Tj ET", "", false,
       "U.S.A.\n\n", 0, 0},
      // A heading beside the first body line, on the same baseline, is a line of its own; a
      // superscript and a subscript stay in their line.
      {"heading beside the first line", "BT /F2 18 Tf 72 700 Td (Heading) Tj ET "
           "BT /F2 10 Tf 149 700 Td (first line) Tj ET BT /F2 10 Tf 72 686 Td (second line) Tj ET",
       "", false, "Heading\nfirst line\nsecond line\n\n", 0, 0},
      {"superscript and subscript", courier + "72 700 Td (x) Tj /F2 7 Tf 4 Ts (2) Tj 0 Ts "
           "/F2 12 Tf ( y) Tj /F2 7 Tf -2 Ts (i) Tj ET",
       "", false, "x2 yi\n\n", 0, 0},
      {"small bullet on the baseline", "BT /F2 7 Tf 72 700 Td (*) Tj /F2 12 Tf 8 0 Td (item) Tj ET",
       "", false, "* item\n\n", 0, 0},
      // Fake bold: a word drawn three times a fraction of a point apart, then a glyph drawn twice;
      // the first drawing stays. A word repeated a whole em apart is no overprint.
      {"word drawn three times", courier + "72 700 Td (guest list) Tj ET " + courier +
           "72.3 700 Td (guest list) Tj ET " + courier + "72.6 700.2 Td (guest list) Tj ET",
       "", false, "guest list\n\n", 0, 20},
      {"glyph drawn twice", courier + "72 700 Td [(g) 570 (gu) 570 (u) 570 (e)] TJ ET", "", false,
       "gue\n\n", 0, 2},
      {"repeat an em apart", courier + "72 700 Td (ab) Tj ET " + courier + "84 700 Td (ab) Tj ET",
       "", false, "abab\n\n", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PageSpec> pages(1);
    pages[0].contents = {c.content};
    pages[0].extra = c.extra;
    DocBuilder b;
    auto doc = open_bytes(b.build(pages));
    ASSERT_TRUE(doc);
    auto r = extract_single_page(*doc, {b.num("P0"), 0}, opts(true, c.rotated_on), 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(page_text(*r), c.want);
    EXPECT_EQ(r->rotated_char_count, c.rotated);
    EXPECT_EQ(r->overprinted_char_count, c.overprinted);
  }
}

// A stream object's body for DocBuilder::objects.
std::string stream_object(const std::string& data) {
  return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// A ToUnicode CMap mapping each one-byte code to the code point beside it.
std::string to_unicode(const std::vector<std::pair<int, char32_t>>& pairs) {
  std::string body = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                     "1 begincodespacerange <00> <FF> endcodespacerange\n" +
                     std::to_string(pairs.size()) + " beginbfchar\n";
  char buf[64];
  for (const auto& [code, cp] : pairs) {
    std::snprintf(buf, sizeof buf, "<%02X> <%04X>\n", code, static_cast<unsigned>(cp));
    body += buf;
  }
  return body + "endbfchar endcmap end end\n";
}

// Right-to-left script comes out in reading order, whichever order the page draws it in; the
// digits and Latin words of a right-to-left line keep their own order, and Arabic presentation
// forms stay as the font maps them. /H is Courier whose A ... D are Hebrew letters (שלום is
// A B C D read right to left) and E ... H Arabic presentation forms (ﺳﻠﺎﻡ is E F G H).
TEST(SinglePage, RightToLeftTextInReadingOrder) {
  const struct {
    const char* name;
    std::string content;
    std::string want;
  } cases[] = {
      {"drawn left to right as shown", "BT /H 12 Tf 300 700 Td (DCBA) Tj ET", "שלום\n\n"},
      {"drawn glyph by glyph to the left",
       "BT /H 12 Tf 300 700 Td (A) Tj -7.2 0 Td (B) Tj -7.2 0 Td (C) Tj -7.2 0 Td (D) Tj ET",
       "שלום\n\n"},
      {"digits in the line", "BT /H 12 Tf 100 700 Td (2024 DCBA) Tj ET", "שלום 2024\n\n"},
      {"a Latin word in the line", "BT /H 12 Tf 100 700 Td (pdf DCBA) Tj ET", "שלום pdf\n\n"},
      {"two words, spans apart", "BT /H 12 Tf 100 700 Td (DA) Tj 40 0 Td (BA) Tj ET",
       "של שם\n\n"},
      {"presentation forms kept", "BT /H 12 Tf 300 700 Td (HGFE) Tj ET",
       "\uFEB3\uFEE0\uFE8E\uFEE1\n\n"},
      {"a left-to-right line is left alone", "BT /H 12 Tf 100 700 Td (Word DCBA here) Tj ET",
       "Word שלום here\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PageSpec> pages(1);
    pages[0].resources = "<< /Font << /H {heb} >> >>";
    pages[0].contents = {c.content};
    DocBuilder b;
    b.objects["heb"] =
        "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /ToUnicode {hebmap} >>";
    b.objects["hebmap"] = stream_object(to_unicode({{'A', 0x05E9},
                                                    {'B', 0x05DC},
                                                    {'C', 0x05D5},
                                                    {'D', 0x05DD},
                                                    {'E', 0xFEB3},
                                                    {'F', 0xFEE0},
                                                    {'G', 0xFE8E},
                                                    {'H', 0xFEE1}}));
    auto doc = open_bytes(b.build(pages));
    ASSERT_TRUE(doc);
    auto r = extract_single_page(*doc, {b.num("P0"), 0}, opts(), 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(page_text(*r), c.want);
  }
}

// Punctuation of vertical writing drawn in the other writing mode than its column stays in the
// column: 、 and 「」 shown upright (a horizontal font of vertical variants) amid a column of a
// vertical font, and 、 shown with a vertical font amid CJK text stacked upright.
TEST(SinglePage, VerticalPunctuationStaysInItsColumn) {
  const struct {
    const char* name;
    std::string content;
    std::string want;
  } cases[] = {
      {"upright marks in a vertical column",
       "BT /V 12 Tf 1 0 0 1 500 700 Tm <04650465> Tj ET "
       "BT /P 12 Tf 500 664 Td (A) Tj ET "
       "BT /V 12 Tf 1 0 0 1 500 664 Tm <034B> Tj ET "
       "BT /P 12 Tf 500 640 Td (B) Tj ET "
       "BT /V 12 Tf 1 0 0 1 500 640 Tm <0465> Tj ET "
       "BT /P 12 Tf 500 616 Td (C) Tj ET",
       "亜亜、あ「亜」\n\n"},
      {"a vertical mark amid upright text",
       "BT /U 12 Tf 494 688 Td <0465> Tj ET BT /U 12 Tf 494 676 Td <0465> Tj ET "
       "BT /W 12 Tf 1 0 0 1 500 676 Tm <0001> Tj ET "
       "BT /U 12 Tf 494 652 Td <034B> Tj ET",
       "亜\n亜\n、\nあ\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PageSpec> pages(1);
    pages[0].resources = "<< /Font << /V {vert} /U {horiz} /W {marks} /P {punct} >> >>";
    pages[0].contents = {c.content};
    DocBuilder b;
    const std::string cid = "/DescendantFonts [{cid}] >>";
    b.objects["vert"] =
        "<< /Type /Font /Subtype /Type0 /BaseFont /KozMin /Encoding /Identity-V " + cid;
    b.objects["horiz"] =
        "<< /Type /Font /Subtype /Type0 /BaseFont /KozMin /Encoding /Identity-H " + cid;
    b.objects["marks"] = "<< /Type /Font /Subtype /Type0 /BaseFont /KozMin-V /Encoding "
                         "/Identity-V /ToUnicode {marksmap} " + cid;
    b.objects["marksmap"] = stream_object(
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
        "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
        "1 beginbfchar\n<0001> <3001>\nendbfchar endcmap end end\n");
    b.objects["cid"] = "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /KozMin /CIDSystemInfo "
                       "<< /Registry (Adobe) /Ordering (Japan1) /Supplement 6 >> /DW 1000 >>";
    b.objects["punct"] = "<< /Type /Font /Subtype /Type1 /BaseFont /KozMinVert /FirstChar 65 "
                         "/LastChar 67 /Widths [1000 1000 1000] /ToUnicode {punctmap} >>";
    b.objects["punctmap"] =
        stream_object(to_unicode({{'A', 0x3001}, {'B', 0x300C}, {'C', 0x300D}}));
    auto doc = open_bytes(b.build(pages));
    ASSERT_TRUE(doc);
    auto r = extract_single_page(*doc, {b.num("P0"), 0}, opts(), 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(page_text(*r), c.want);
  }
}

// A font whose CMap writes vertically stacks its glyphs down the column: each box is centred on
// the pen's x, as wide as the glyph and as tall as its vertical advance (1 em by default, /W2 per
// CID); a TJ number moves down the column. Columns are laid out by default and read right to left,
// after the upright text.
TEST(SinglePage, VerticalWritingReadsColumnsDownRightToLeft) {
  std::vector<PageSpec> pages(1);
  pages[0].resources = "<< /Font << /F1 {helv} /V {vert} >> >>";
  pages[0].contents = {text_op(72, 750, "Header") +
                       "BT /V 12 Tf 1 0 0 1 500 700 Tm <0465034B0022> Tj ET\n"
                       "BT /V 12 Tf 1 0 0 1 484 700 Tm [<0465> 1000 <034B>] TJ ET\n"};
  DocBuilder b;
  // Identity codes are CIDs of Adobe-Japan1: 0x465 亜, 0x34B あ, 0x22 A (600 wide, half an em
  // down the column).
  b.objects["vert"] = "<< /Type /Font /Subtype /Type0 /BaseFont /KozMin /Encoding /Identity-V "
                      "/DescendantFonts [{cid}] >>";
  b.objects["cid"] = "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /KozMin /CIDSystemInfo "
                     "<< /Registry (Adobe) /Ordering (Japan1) /Supplement 6 >> /DW 1000 "
                     "/W [34 [600]] /W2 [34 34 -500 300 880] >>";
  auto doc = open_bytes(b.build(pages));
  ASSERT_TRUE(doc);
  auto r = extract_single_page(*doc, {b.num("P0"), 0}, opts(), 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rotated_char_count, 0u);
  EXPECT_EQ(page_text(*r), "Header\n\n亜あA\n亜 あ\n\n");
  ASSERT_EQ(r->blocks.size(), 2u);
  const TextLine& first = r->blocks[1].lines[0];
  ASSERT_FALSE(first.spans[0].chars.empty());
  struct Box {
    double x0, y0, x1, y1;
  } want[] = {{494, 688, 506, 700}, {494, 676, 506, 688}, {496.4, 670, 503.6, 676}};
  const auto& chars = first.spans[0].chars;
  ASSERT_EQ(chars.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(chars[i].x0, want[i].x0, 1e-9);
    EXPECT_NEAR(chars[i].y0, want[i].y0, 1e-9);
    EXPECT_NEAR(chars[i].x1, want[i].x1, 1e-9);
    EXPECT_NEAR(chars[i].y1, want[i].y1, 1e-9);
    EXPECT_TRUE(chars[i].vertical);
    EXPECT_EQ(chars[i].angle, -9000);
  }
  // The TJ number moved the second column's あ one em further down.
  const TextLine& second = r->blocks[1].lines[1];
  EXPECT_NEAR(second.bbox[1], 664, 1e-9);
  EXPECT_NEAR(second.bbox[0], 478, 1e-9);
}

// What annotations show is text of the page, as viewers draw it: the normal appearance mapped
// from its box onto the annotation's rectangle (the state /AS names when there are several), and
// the value of a form field whose appearance shows no text. Hidden annotations, links and pop-ups
// add nothing.
TEST(SinglePage, AnnotationAppearancesAndFieldValuesAreText) {
  std::vector<PageSpec> pages(1);
  pages[0].contents = {text_op(72, 700, "Body")};
  pages[0].extra =
      "/Annots [{stamp} {hidden} {link} {field} {filled} {checkbox} {popup} {password}]";
  DocBuilder b;
  // A stamp whose 100 x 20 box is drawn into a 200 x 40 rectangle at (300, 500).
  // Its text is drawn by a form of the appearance's own resources.
  b.objects["stamp"] =
      "<< /Type /Annot /Subtype /Stamp /Rect [300 500 500 540] /AP << /N {ap1} >> >>";
  b.objects["ap1"] = PdfWriter().stream_body(
      "/Type /XObject /Subtype /Form /BBox [0 0 100 20] /Resources << /XObject << /FRM {frm} >> >>",
      "/FRM Do", false);
  b.objects["frm"] = PdfWriter().stream_body(
      "/Type /XObject /Subtype /Form /BBox [0 0 100 20] /Resources << /Font << /F {helv} >> >>",
      "BT /F 10 Tf 0 5 Td (Approved) Tj ET", false);
  b.objects["hidden"] =
      "<< /Type /Annot /Subtype /Stamp /F 2 /Rect [0 0 100 20] /AP << /N {ap2} >> >>";
  b.objects["ap2"] = PdfWriter().stream_body(
      "/Subtype /Form /BBox [0 0 100 20] /Resources << /Font << /F {helv} >> >>",
      "BT /F 10 Tf (Secret) Tj ET", false);
  b.objects["link"] =
      "<< /Type /Annot /Subtype /Link /Rect [0 100 100 120] /AP << /N {ap2} >> >>";
  b.objects["popup"] =
      "<< /Type /Annot /Subtype /Popup /Rect [0 200 100 220] /AP << /N {ap2} >> >>";
  // A text field with an empty appearance: its value is drawn; its kind and size are inherited.
  b.objects["parent"] = "<< /FT /Tx /DA (/Helv 9 Tf 0 g) >>";
  b.objects["field"] = "<< /Type /Annot /Subtype /Widget /Parent {parent} /Rect [72 600 272 612] "
                       "/V <FEFF0041006C006900630065> /AP << /N {empty} >> >>";
  b.objects["empty"] =
      PdfWriter().stream_body("/Subtype /Form /BBox [0 0 200 12]", "/Tx BMC EMC", false);
  b.objects["password"] = "<< /Type /Annot /Subtype /Widget /FT /Tx /Ff 8192 /Rect [72 200 272 212] "
                          "/V (Secret) >>";
  // A field whose appearance shows its value: drawn once.
  b.objects["filled"] = "<< /Type /Annot /Subtype /Widget /FT /Tx /Rect [72 400 272 412] /V (Bob) "
                        "/AP << /N {ap3} >> >>";
  b.objects["ap3"] = PdfWriter().stream_body(
      "/Subtype /Form /BBox [0 0 200 12] /Resources << /Font << /F {helv} >> >>",
      "/Tx BMC BT /F 9 Tf 2 3 Td (Bob) Tj ET EMC", false);
  // A check box shows the appearance of its state.
  b.objects["checkbox"] = "<< /Type /Annot /Subtype /Widget /FT /Btn /Rect [72 300 84 312] /AS /On "
                          "/AP << /N << /On {on} /Off {ap2} >> >> >>";
  b.objects["on"] = PdfWriter().stream_body(
      "/Subtype /Form /BBox [0 0 12 12] /Resources << /Font << /F {helv} >> >>",
      "BT /F 9 Tf 2 2 Td (X) Tj ET", false);
  auto doc = open_bytes(b.build(pages));
  ASSERT_TRUE(doc);
  auto r = extract_single_page(*doc, {b.num("P0"), 0}, opts(), 0);
  ASSERT_TRUE(r);
  const std::string text = page_text(*r);
  for (const char* shown : {"Body", "Approved", "Alice", "X"})
    EXPECT_NE(text.find(shown), std::string::npos) << shown;
  EXPECT_EQ(text.find("Secret"), std::string::npos);
  EXPECT_EQ(text.find("Bob"), text.rfind("Bob"));
  EXPECT_NE(text.find("Bob"), std::string::npos);
  // The stamp's text is scaled by 2 and placed in its rectangle.
  for (const auto& block : r->blocks)
    for (const auto& line : block.lines)
      for (const auto& span : line.spans)
        if (span.text == "Approved") {
          EXPECT_NEAR(span.size, 20, 1e-9);
          EXPECT_NEAR(span.bbox[0], 300, 1e-9);
          EXPECT_NEAR(span.baseline, 510, 1e-9);
        } else if (span.text == "Alice") {
          EXPECT_NEAR(span.size, 9, 1e-9);
          EXPECT_GE(span.bbox[1], 600 - 1e-9);
          EXPECT_LE(span.bbox[3], 612 + 1e-9);
        }
}

// Thousands of annotations showing one large appearance are drawn within a work budget, with a
// warning, not thousands of times its size.
TEST(SinglePage, AnnotationAppearancesStayWithinABudget) {
  const std::string big = "%" + std::string(std::size_t{2} << 20, 'x') + "\nBT /F 10 Tf (A) Tj ET";
  std::vector<PageSpec> pages(1);
  pages[0].contents = {text_op(72, 700, "Body")};
  std::string annots = "/Annots [";
  DocBuilder b;
  for (int i = 0; i < 2000; ++i) annots += "{a} ";
  pages[0].extra = annots + "]";
  b.objects["a"] = "<< /Type /Annot /Subtype /Stamp /Rect [0 0 100 20] /AP << /N {ap} >> >>";
  b.objects["ap"] = PdfWriter().stream_body(
      "/Subtype /Form /BBox [0 0 100 20] /Resources << /Font << /F {helv} >> >>", big, true);
  auto doc = open_bytes(b.build(pages));
  ASSERT_TRUE(doc);
  auto r = extract_single_page(*doc, {b.num("P0"), 0}, opts(), 0);
  ASSERT_TRUE(r);
  const std::string text = joined_text(*r);
  const auto drawn = std::count(text.begin(), text.end(), 'A');
  EXPECT_GE(drawn, 1);
  EXPECT_LE(drawn, 32);  // 64 MiB of budget, 2 MiB per appearance
  const auto warnings = doc->diagnostics().warnings();
  ASSERT_FALSE(warnings.empty());
  EXPECT_NE(warnings.back().message.find("annotations past the work budget"), std::string::npos);
}

TEST(SinglePage, SpansReportTheirOwnFontSizeColourAndFlags) {
  // A bold 24 pt heading and red 10 pt body text, fonts with subset prefixes and descriptors.
  std::vector<PageSpec> pages(1);
  pages[0].resources = "<< /Font << /H {bold} /B {body} /K {keyonly} >> >>";
  pages[0].contents = {"BT /H 24 Tf 72 700 Td (Title) Tj ET\n"
                       "BT 1 0 0 rg /B 10 Tf 72 650 Td (Body text) Tj ET\n"
                       "BT /K 10 Tf 72 600 Td (Plain) Tj ET\n"};
  DocBuilder b;
  b.objects["bold"] =
      "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Lato-Heavy /FontDescriptor {fd1} >>";
  b.objects["fd1"] = "<< /Type /FontDescriptor /Flags 32 /FontWeight 800 /Ascent 900 >>";
  b.objects["body"] = "<< /Type /Font /Subtype /TrueType /BaseFont /QWERTY+SourceSerif "
                      "/FontDescriptor {fd2} >>";
  b.objects["fd2"] = "<< /Type /FontDescriptor /Flags 98 /Ascent 750 /Descent -250 >>";
  b.objects["keyonly"] = "<< /Type /Font /Subtype /Type3 >>";
  auto doc = open_bytes(b.build(pages));
  ASSERT_TRUE(doc);
  auto r = extract_single_page(*doc, {b.num("P0"), 0}, opts(), 0);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->blocks.size(), 3u);
  const TextSpan& title = r->blocks[0].lines[0].spans[0];
  EXPECT_EQ(title.text, "Title");
  EXPECT_EQ(title.font, "Lato-Heavy");
  EXPECT_EQ(title.size, 24);
  EXPECT_EQ(title.color, 0u);
  EXPECT_TRUE(title.flags & 16) << title.flags;  // bold
  const TextSpan& body = r->blocks[1].lines[0].spans[0];
  EXPECT_EQ(body.text, "Body text");
  EXPECT_EQ(body.font, "SourceSerif");
  EXPECT_EQ(body.size, 10);
  EXPECT_EQ(body.color, 0xFF0000u);
  EXPECT_EQ(body.flags & (16 | 4 | 2), 4u | 2u);  // serif, italic, not bold
  EXPECT_NEAR(body.bbox[1], 650 - 2.5, 1e-9);     // the descent reaches below the baseline
  EXPECT_NEAR(body.bbox[3], 650 + 7.5, 1e-9);
  const TextSpan& plain = r->blocks[2].lines[0].spans[0];
  EXPECT_EQ(plain.font, "K");  // no base name: the resource name
}

TEST(SinglePage, FormsAreDecodedOncePerDocument) {
  std::vector<PageSpec> pages(3);
  for (auto& p : pages) p.contents = {"/Fm1 Do"};
  pages[2].resources = "{res}";  // page resources by reference
  DocBuilder b;
  b.objects["res"] = "<< /XObject << /Fm1 {form} >> >>";
  auto doc = open_bytes(b.build(pages));
  ASSERT_TRUE(doc);
  auto result = extract_doc(*doc, opts());
  ASSERT_EQ(result.pages.size(), 3u);
  for (const auto& p : result.pages) EXPECT_EQ(page_text(p), "Form text\n\n");
  auto cached = doc->find_derived(kDerivedForm, b.num("form"));
  ASSERT_TRUE(cached);
  auto form = std::static_pointer_cast<const FormXObject>(cached);
  EXPECT_EQ(form->content, "BT /FF 12 Tf 0 0 Td (Form text) Tj ET");
  EXPECT_EQ(form->matrix.e, 100);
  EXPECT_EQ(form->bbox, (Rect{0, 0, 200, 50}));
  EXPECT_TRUE(form->fonts.contains("FF"));  // from the form's indirect resources
  // The map hands out the very record the cache holds.
  PdfObject res = *doc->get_object(b.num("res"));
  XObjectMap map = build_xobject_map(*doc, res);
  ASSERT_TRUE(map.contains("Fm1"));
  EXPECT_EQ(map.at("Fm1").form.get(), form.get());
}

TEST(XObjectMap, EntryKinds) {
  DocBuilder b;
  b.objects["formdict"] = "<< /Subtype /Form >>";
  b.objects["oddform"] =
      "<< /Subtype /Form /Matrix [2 (x) 0 3] /BBox [1 2] /Length 3 /Filter /FlateDecode >>\n"
      "stream\nabc\nendstream";
  b.objects["plain"] = "<< /Subtype /PS >>";
  b.objects["res"] =
      "<< /XObject << /F {formdict} /O {oddform} /P {plain} /I {img} /M 999 0 R /D << >> >> >>";
  auto doc = open_bytes(b.build(std::vector<PageSpec>(1)));
  ASSERT_TRUE(doc);
  XObjectMap map = build_xobject_map(*doc, *doc->get_object(b.num("res")));
  EXPECT_FALSE(map.contains("F"));  // a form that is not a stream
  EXPECT_FALSE(map.contains("D"));  // not a reference
  for (const char* n : {"P", "I", "M"}) {
    ASSERT_TRUE(map.contains(n)) << n;
    EXPECT_EQ(map.at(n).kind, XObjectData::Kind::Image) << n;
  }
  ASSERT_TRUE(map.contains("O"));
  const FormXObject& f = *map.at("O").form;
  EXPECT_EQ(f.content, "abc");  // undecodable: the raw bytes
  EXPECT_EQ(f.matrix.a, 2);
  EXPECT_EQ(f.matrix.b, 0);
  EXPECT_EQ(f.matrix.d, 3);
  EXPECT_EQ(f.matrix.e, 0);
  EXPECT_EQ(f.matrix.f, 0);
  EXPECT_EQ(f.bbox, (Rect{1, 2, 0, 0}));
  EXPECT_TRUE(build_xobject_map(*doc, PdfObject(PdfDict{})).empty());
}

TEST(SinglePage, LinksAreResolvedAgainstThePageTree) {
  std::vector<PageSpec> pages(2);
  pages[0].extra =
      "/Annots [<< /Subtype /Link /Rect [1 2 3 4] /Dest [{P1} /XYZ 5 6 0] >> {broken}]";
  pages[1].extra = "/Annots [<< /Subtype /Link /Rect [1 2 3 4] /A << /S /URI /URI (u) >> >>]";
  DocBuilder b;
  b.objects["broken"] = ")";
  auto doc = open_bytes(b.build(pages));
  ASSERT_TRUE(doc);
  auto result = extract_doc(*doc, opts());
  ASSERT_EQ(result.pages.size(), 2u);
  // The annotation that cannot be read is skipped with a warning; the page's other link stays.
  ASSERT_EQ(result.pages[0].links.size(), 1u);
  EXPECT_EQ(result.pages[0].links[0].to, 1u);
  ASSERT_EQ(result.pages[0].warnings.size(), 1u);
  EXPECT_TRUE(result.pages[0].warnings[0].message.starts_with("link annotation skipped"))
      << result.pages[0].warnings[0].message;
  ASSERT_EQ(result.pages[1].links.size(), 1u);
  EXPECT_EQ(result.pages[1].links[0].page, 1u);
  EXPECT_EQ(result.pages[1].links[0].uri, "u");
  pages[0].extra = "/Annots [<< /Subtype /Link /Rect [1 2 3 4] /Dest [{P1} /XYZ 5 6 0] >>]";
  doc = open_bytes(b.build(pages));
  result = extract_doc(*doc, opts());
  ASSERT_EQ(result.pages[0].links.size(), 1u);
  EXPECT_EQ(result.pages[0].links[0].to, 1u);
  EXPECT_EQ(result.pages[0].links[0].to_point, std::make_pair(5.0, 6.0));
}

std::vector<PageSpec> numbered_pages(int n) {
  std::vector<PageSpec> pages(n);
  for (int i = 0; i < n; ++i)
    pages[i].contents = {text_op(72, 700, "Page " + std::to_string(i)) +
                         text_op(72, 600, "second block") + "q 10 0 0 10 0 0 cm /Im1 Do Q"};
  return pages;
}

TEST(Document, CorruptContentOnPageTwoOfThree) {
  auto pages = numbered_pages(3);
  pages[1].contents.clear();
  pages[1].extra = "/Contents {badzip}";
  DocBuilder b;
  b.objects["badzip"] = "<< /Length 8 /Filter /FlateDecode >>\nstream\nnot zlib\nendstream";
  auto doc = open_bytes(b.build(pages));
  ASSERT_TRUE(doc);
  auto result = extract_doc(*doc, opts());
  ASSERT_EQ(result.pages.size(), 3u);
  EXPECT_EQ(joined_text(result.pages[0]).substr(0, 6), "Page 0");
  EXPECT_EQ(joined_text(result.pages[2]).substr(0, 6), "Page 2");
  const PageResult& empty = result.pages[1];
  EXPECT_TRUE(empty.blocks.empty());
  EXPECT_TRUE(empty.images.empty());
  EXPECT_TRUE(empty.links.empty());
  EXPECT_EQ(empty.rect, (Rect{0, 0, 612, 792}));
  EXPECT_EQ(empty.inline_image_count + empty.rotated_char_count + empty.type3_char_count +
                empty.undecoded_byte_count + empty.out_of_page_char_count,
            0u);
  EXPECT_FALSE(empty.is_scanned);
}

// Everything a page result holds that tests compare.
std::string fingerprint(const ExtractResult& r) {
  std::string out;
  for (const auto& p : r.pages) {
    out += page_text(p);
    out += "|" + std::to_string(p.images.size()) + "|" + std::to_string(p.links.size()) + "|" +
           std::to_string(p.rect[2]) + "\f";
  }
  return out;
}

TEST(Document, BatchSizesAndParallelismGiveTheSameResult) {
  DocBuilder b;
  auto doc = open_bytes(b.build(numbered_pages(7)));
  ASSERT_TRUE(doc);
  ExtractOptions base = opts();
  base.page_parallel = false;
  base.batch_size = 0;
  const std::string want = fingerprint(extract_doc(*doc, base));
  for (std::size_t batch : {0u, 1u, 2u, 3u, 7u, 50u}) {
    for (bool parallel : {false, true}) {
      ExtractOptions o = opts();
      o.batch_size = batch;
      o.page_parallel = parallel;
      auto r = extract_doc(*doc, o);
      ASSERT_EQ(r.pages.size(), 7u);
      EXPECT_EQ(fingerprint(r), want) << batch << " " << parallel;
    }
  }
  EXPECT_NE(want.find("Page 6"), std::string::npos);
}

TEST(Document, BrokenPageTreeRecoversPages) {
  DocBuilder b;
  b.kids_override = "<< /Type /Page >>";  // not a reference: the walk fails
  auto doc = open_bytes(b.build(numbered_pages(3)));
  ASSERT_TRUE(doc);
  auto result = extract_doc(*doc, opts());
  ASSERT_EQ(result.pages.size(), 3u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(joined_text(result.pages[i]).substr(0, 6), "Page " + std::to_string(i));
}

TEST(Document, DocumentLevelFields) {
  DocBuilder b;
  b.header = "%PDF-1.6\r%\xE2\xE3\xCF\xD3\n";
  b.objects["info"] = "<< /Title (A title) /Producer <FEFF0050> >>";
  b.trailer_extra = "/Info {info}";
  auto doc = open_bytes(b.build({}));
  ASSERT_TRUE(doc);
  auto r = extract_doc(*doc, opts());
  EXPECT_TRUE(r.pages.empty());
  EXPECT_EQ(r.version, "1.6");
  EXPECT_FALSE(r.encrypted);
  EXPECT_FALSE(r.linearized);
  EXPECT_EQ(r.metadata.title, "A title");
  EXPECT_EQ(r.metadata.producer, "P");
}

std::string write_numbered_file(int id) {
  DocBuilder b;
  std::vector<PageSpec> pages(2);
  pages[0].contents = {text_op(72, 700, "File " + std::to_string(id))};
  pages[1].contents = {text_op(72, 700, "Second page")};
  return qv_test::write_temp_file(b.build(pages));
}

TEST(Files, ExtractOpensAndReportsFileErrors) {
  auto missing = extract("/nonexistent/dir/file.pdf", opts());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "cannot open file");
  std::string path = write_numbered_file(1);
  auto ok = extract(path, opts());
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->pages.size(), 2u);
  EXPECT_EQ(joined_text(ok->pages[0]), "File 1");
  EXPECT_EQ(ok->version, "1.7");
  std::string junk = qv_test::write_temp_file("this is not a PDF file");
  EXPECT_FALSE(extract(junk, opts()));
  std::filesystem::remove(path);
  std::filesystem::remove(junk);
}

TEST(Files, ManyKeepsInputOrderAndIsolatesFailures) {
  for (std::size_t count : {0u, 1u, 7u, 8u, 9u}) {
    for (bool file_parallel : {false, true}) {
      std::vector<std::string> paths;
      for (std::size_t i = 0; i < count; ++i) paths.push_back(write_numbered_file(int(i)));
      const std::size_t missing = count / 2;
      if (count >= 7) {
        std::filesystem::remove(paths[missing]);
        paths[missing] += ".gone";
      }
      ExtractOptions o = opts();
      o.file_parallel = file_parallel;
      o.page_parallel = file_parallel;
      auto results = extract_many(paths, o);
      ASSERT_EQ(results.size(), count);
      for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(results[i].first, paths[i]);
        if (count >= 7 && i == missing) {
          ASSERT_FALSE(results[i].second);
          EXPECT_EQ(results[i].second.error().display(), "cannot open file");
          continue;
        }
        ASSERT_TRUE(results[i].second) << i;
        ASSERT_EQ(results[i].second->pages.size(), 2u);
        EXPECT_EQ(joined_text(results[i].second->pages[0]), "File " + std::to_string(i));
      }
      for (const auto& p : paths) std::filesystem::remove(p);
    }
  }
}

// Several callers at once, as Python threads calling extract while the interpreter lock is
// released: each extracts a shared file and one of its own, with pages on the worker pool.
TEST(Files, ConcurrentCallersAgree) {
  const std::string shared = write_numbered_file(100);
  std::vector<std::string> own;
  for (int t = 0; t < 4; ++t) own.push_back(write_numbered_file(t));
  std::atomic<int> bad{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      ExtractOptions o = opts();
      o.page_parallel = true;
      for (int round = 0; round < 3; ++round) {
        auto a = extract(shared, o);
        auto b = extract(own[static_cast<std::size_t>(t)], o);
        if (!a || joined_text(a->pages[0]) != "File 100") ++bad;
        if (!b || joined_text(b->pages[0]) != "File " + std::to_string(t)) ++bad;
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(bad.load(), 0);
  std::filesystem::remove(shared);
  for (const auto& p : own) std::filesystem::remove(p);
}

}  // namespace

namespace {

TEST(Logging, ExtractDocSpanAndStartEvent) {
  DocBuilder b;
  auto doc = open_bytes(b.build(numbered_pages(1)));
  ASSERT_TRUE(doc);
  ASSERT_TRUE(quorvane_core::log::init("quorvane_core::extract=debug").has_value());
  testing::internal::CaptureStdout();
  auto r = extract_doc(*doc, opts());
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.pages.size(), 1u);
  EXPECT_NE(out.find("extract_doc"), std::string::npos) << out;
  EXPECT_NE(out.find("quorvane_core::extract: starting extract version=1.7 encrypted=false"),
            std::string::npos)
      << out;
}

}  // namespace

namespace {

// A file larger than 4 GiB whose objects and cross-reference data all lie past the 4 GiB mark,
// written sparse: the header, a hole (read as NUL bytes, which are white space), then the objects.
// Empty when the temporary directory cannot hold such a file without writing the hole out.
std::string write_file_past_4gib(bool xref_stream) {
  constexpr std::uint64_t kBase = (std::uint64_t{1} << 32) + 4096;
  const std::string content = "BT /F1 12 Tf 72 700 Td (Beyond four gigabytes) Tj ET";
  const std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string tail;
  std::vector<std::uint64_t> offsets;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    offsets.push_back(kBase + tail.size());
    tail += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  const std::uint64_t xref_at = kBase + tail.size();
  const std::string size = std::to_string(bodies.size() + 1);
  if (xref_stream) {
    // Rows of W [1 5 2]: five offset bytes hold offsets past 32 bits.
    std::string rows(8, '\0');
    rows[6] = rows[7] = '\xFF';
    for (std::uint64_t offset : offsets) {
      std::string row(8, '\0');
      row[0] = 1;
      for (int b = 0; b < 5; ++b) row[1 + b] = static_cast<char>(offset >> (8 * (4 - b)));
      rows += row;
    }
    tail += size + " 0 obj\n<< /Type /XRef /Size " + size + " /W [1 5 2] /Root 1 0 R /Length " +
            std::to_string(rows.size()) + " >>\nstream\n" + rows + "\nendstream\nendobj\n";
  } else {
    tail += "xref\n0 " + size + "\n0000000000 65535 f \n";
    char line[32];
    for (std::uint64_t offset : offsets) {
      std::snprintf(line, sizeof line, "%010llu 00000 n \n",
                    static_cast<unsigned long long>(offset));
      tail += line;
    }
    tail += "trailer\n<< /Size " + size + " /Root 1 0 R >>\n";
  }
  tail += "startxref\n" + std::to_string(xref_at) + "\n%%EOF\n";

  const std::string path =
      (std::filesystem::temp_directory_path() /
       ("qv_past_4gib_" + std::to_string(::getpid()) + (xref_stream ? "_s.pdf" : "_t.pdf")))
          .string();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return {};
  const std::string header = "%PDF-1.7\n";
  bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size() &&
            ::fseeko(f, static_cast<off_t>(kBase), SEEK_SET) == 0 &&
            std::fwrite(tail.data(), 1, tail.size(), f) == tail.size();
  ok = std::fclose(f) == 0 && ok;
  struct stat st{};
  // Skip on a filesystem that stored the hole: it would take 4 GiB of disk.
  ok = ok && ::stat(path.c_str(), &st) == 0 &&
       static_cast<std::uint64_t>(st.st_size) > kBase &&
       static_cast<std::uint64_t>(st.st_blocks) * 512 < (std::uint64_t{64} << 20);
  if (!ok) {
    std::filesystem::remove(path);
    return {};
  }
  return path;
}

TEST(LargeFiles, ObjectsPastFourGibAreRead) {
  for (bool xref_stream : {false, true}) {
    SCOPED_TRACE(xref_stream ? "cross-reference stream" : "cross-reference table");
    const std::string path = write_file_past_4gib(xref_stream);
    if (path.empty()) GTEST_SKIP() << "the temporary directory cannot hold a sparse 4 GiB file";
    {
      auto doc = Document::open(path);
      ASSERT_TRUE(doc) << doc.error().display();
      EXPECT_FALSE((*doc)->diagnostics().was_repaired());
      auto pages = (*doc)->page_refs();
      ASSERT_TRUE(pages);
      ASSERT_EQ(pages->size(), 1u);
      auto page = extract_single_page(**doc, (*pages)[0], opts(), 0);
      ASSERT_TRUE(page) << page.error().display();
      EXPECT_EQ(page_text(*page), "Beyond four gigabytes\n\n");
    }
    std::filesystem::remove(path);
  }
}

}  // namespace
