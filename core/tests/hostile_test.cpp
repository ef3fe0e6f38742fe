// Hostile inputs: decompression bombs, deep nesting, long filter chains, looping cross-reference
// and page-tree structures, absurd sizes and damaged object streams. Each must end in an error or
// a degraded result with a warning, never a crash, a hang or unbounded memory.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvane/diagnostics.hpp"
#include "quorvane/document.hpp"
#include "quorvane/extract.hpp"
#include "quorvane/parser/filters.hpp"
#include "support/fixtures.hpp"
#include "support/pdf_writer.hpp"

namespace qc = quorvane_core;

namespace {

// Bits written least significant first, as deflate packs them.
class BitWriter {
 public:
  void put(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) push((value >> i) & 1);
  }
  // A Huffman code goes most significant bit first.
  void put_code(std::uint32_t code, int count) {
    for (int i = count - 1; i >= 0; --i) push((code >> i) & 1);
  }
  std::string finish() {
    if (nbits_) out_ += static_cast<char>(acc_);
    nbits_ = 0;
    acc_ = 0;
    return std::move(out_);
  }
  std::size_t bits() const { return out_.size() * 8 + nbits_; }

 private:
  void push(std::uint32_t bit) {
    acc_ |= bit << nbits_;
    if (++nbits_ == 8) {
      out_ += static_cast<char>(acc_);
      acc_ = 0;
      nbits_ = 0;
    }
  }
  std::string out_;
  std::uint32_t acc_ = 0;
  int nbits_ = 0;
};

// A zlib stream of 1 + 258 * `matches` zero bytes, written directly: one fixed-Huffman block of a
// literal 0 followed by matches of 258 bytes at distance 1 (13 bits each).
std::string zlib_zeros(std::uint64_t matches) {
  BitWriter w;
  w.put(1, 1);              // final block
  w.put(1, 2);              // fixed Huffman codes
  w.put_code(0x30, 8);      // literal 0
  for (std::uint64_t i = 0; i < matches; ++i) {
    w.put_code(0xC5, 8);    // length 258 (symbol 285)
    w.put_code(0, 5);       // distance 1
  }
  w.put_code(0, 7);         // end of block
  std::string body = w.finish();
  const std::uint64_t n = 1 + 258 * matches;
  const std::uint32_t adler = (static_cast<std::uint32_t>(n % 65521) << 16) | 1;
  std::string out = "\x78\x01";
  out += body;
  for (int shift : {24, 16, 8, 0}) out += static_cast<char>(adler >> shift);
  return out;
}

// An LZW stream that builds entries of zero bytes up to the longest the table holds and then
// repeats the longest one `repeats` times: about 3,800 bytes of output per 12-bit code.
std::string lzw_zeros(std::size_t repeats) {
  // LZW packs codes most significant bit first, across byte boundaries.
  std::string out;
  std::uint64_t acc = 0;
  int nbits = 0;
  auto put = [&](std::uint32_t code, std::uint32_t width) {
    acc = (acc << width) | code;
    nbits += static_cast<int>(width);
    while (nbits >= 8) {
      nbits -= 8;
      out += static_cast<char>(acc >> nbits);
    }
  };
  std::uint32_t size = 258, width = 9;
  put(0, width);
  for (std::uint32_t code = 258; code < 4096; ++code) {
    put(code, width);  // the code being defined: previous entry plus a zero
    ++size;
    while (width < 12 && size >= (1u << width) - 1) ++width;
  }
  for (std::size_t i = 0; i < repeats; ++i) put(4095, 12);
  if (nbits > 0) out += static_cast<char>(acc << (8 - nbits));
  return out;
}

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out + ">";
}

struct Bomb {
  std::string label;
  std::string filter;  // the /Filter value
  std::string data;    // the encoded bytes
  std::uint64_t would_decode;  // bytes the data decodes to without a cap
};

std::vector<Bomb> bombs() {
  // 1 GiB of zeros as a plain zlib stream is about 6.5 MB; compressed again it is a few KB.
  const std::uint64_t matches = (std::uint64_t{1} << 30) / 258 + 1;
  const std::string inner = zlib_zeros(matches);
  const std::string flate_twice = qv_test::flate(inner);
  const std::string lzw = lzw_zeros(300'000);  // about 1.1 GB
  return {
      {"flate", "[/FlateDecode /FlateDecode]", flate_twice, 1 + 258 * matches},
      {"lzw", "[/FlateDecode /LZWDecode]", qv_test::flate(lzw), 300'000ull * 3839},
      {"ascii_hex", "[/ASCIIHexDecode /FlateDecode /FlateDecode]", hex(flate_twice),
       1 + 258 * matches},
  };
}

TEST(Bombs, StayUnderTheCapWithAWarning) {
  for (const Bomb& bomb : bombs()) {
    SCOPED_TRACE(bomb.label);
    EXPECT_LT(bomb.data.size(), 32u * 1024);
    EXPECT_GT(bomb.would_decode, std::uint64_t{1} << 30);
    // Straight through the filter chain, with the default limits.
    const std::string filter_text = bomb.filter;
    qc::PdfObject filter = qv_test::parse_text(filter_text);
    std::string limit_hit;
    auto out = qc::decompress_stream(bomb.data, filter, qc::kDefaultLimits, &limit_hit);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->size(), qc::stream_cap(qc::kDefaultLimits, bomb.data.size()));
    EXPECT_NE(limit_hit.find("decoded data cut at"), std::string::npos) << limit_hit;
    EXPECT_EQ(out->find_first_not_of('\0'), std::string::npos);

    // As a page's content: the page is extracted from what was decoded, with a limit warning.
    qv_test::PdfWriter w;
    const std::uint32_t content = w.add_stream("/Filter " + bomb.filter, bomb.data);
    const std::uint32_t pages = w.reserve();
    const std::uint32_t page = w.add("<< /Type /Page /Parent " + std::to_string(pages) +
                                     " 0 R /Contents " + std::to_string(content) + " 0 R >>");
    w.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
    const std::uint32_t catalog =
        w.add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
    auto doc = qv_test::open_bytes(w.finish(catalog));
    ASSERT_TRUE(doc);
    auto result = qc::extract_doc(*doc, {});
    ASSERT_EQ(result.pages.size(), 1u);
    ASSERT_EQ(result.pages[0].warnings.size(), 1u);
    const qc::Warning& warning = result.pages[0].warnings[0];
    EXPECT_EQ(warning.kind, qc::ErrorKind::Limit);
    EXPECT_EQ(warning.object, content);
    EXPECT_EQ(warning.page, 0u);
    EXPECT_FALSE(result.pages[0].error);
  }
}

TEST(Bombs, AbsoluteCapHoldsForSingleFilters) {
  qc::Limits limits;
  limits.stream_bytes = 1 << 20;
  const std::string zeros = zlib_zeros(40'000);  // about 10 MB
  for (const char* filter_text : {"/FlateDecode", "[/FlateDecode]"}) {
    qc::PdfObject filter = qv_test::parse_text(filter_text);
    std::string limit_hit;
    auto out = qc::decompress_stream(zeros, filter, limits, &limit_hit);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->size(), limits.stream_bytes);
    EXPECT_FALSE(limit_hit.empty());
  }
  // Below the cap nothing is reported and the output is whole.
  std::string limit_hit;
  auto whole = qc::decompress_flate(zlib_zeros(100), qc::kNoCap);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->size(), 1 + 258 * 100u);
  auto out = qc::decompress_stream(zlib_zeros(100), qv_test::parse_text("/FlateDecode"), limits,
                                   &limit_hit);
  EXPECT_EQ(out->size(), 1 + 258 * 100u);
  EXPECT_TRUE(limit_hit.empty());
}

TEST(Bombs, EachDecoderStopsAtItsCap) {
  struct Case {
    const char* name;
    std::string data;
  } cases[] = {
      {"FlateDecode", zlib_zeros(1000)},
      {"LZWDecode", lzw_zeros(100)},
      {"ASCII85Decode", std::string(5000, 'z')},
      {"ASCIIHexDecode", std::string(5000, '4')},
      {"RunLengthDecode", std::string(2000, '\x81')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool truncated = false;
    auto out = qc::apply_single_filter(c.data, c.name, 777, &truncated);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->size(), 777u);
    EXPECT_TRUE(truncated);
    truncated = false;
    auto whole = qc::apply_single_filter(c.data, c.name, qc::kNoCap, &truncated);
    ASSERT_TRUE(whole.has_value());
    EXPECT_GT(whole->size(), 777u);
    EXPECT_FALSE(truncated);
  }
}

TEST(FilterChain, LongChainIsCut) {
  std::string filter_text = "[";
  for (int i = 0; i < 1000; ++i) filter_text += "/ASCIIHexDecode ";
  filter_text += "]";
  qc::PdfObject filter = qv_test::parse_text(filter_text);
  std::string limit_hit;
  auto out = qc::decompress_stream("3432>", filter, qc::kDefaultLimits, &limit_hit);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(limit_hit, "filter chain cut after 32 filters");
}

// A one-page document around `content_body` (a whole object body for the content stream).
std::string page_with_content_object(const std::string& content_body) {
  qv_test::PdfWriter w;
  const std::uint32_t content = w.add(content_body);
  const std::uint32_t pages = w.reserve();
  const std::uint32_t page = w.add("<< /Type /Page /Parent " + std::to_string(pages) +
                                   " 0 R /Contents " + std::to_string(content) + " 0 R >>");
  w.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
  return w.finish(w.add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>"));
}

TEST(Nesting, HundredThousandLevelsFailThePageNotTheProcess) {
  const std::string deep(100'000, '[');
  // In an object: the parser stops at its depth limit.
  auto doc = qv_test::open_bytes(page_with_content_object(deep + std::string(100'000, ']')));
  ASSERT_TRUE(doc);
  auto result = qc::extract_doc(*doc, {});
  ASSERT_EQ(result.pages.size(), 1u);
  ASSERT_TRUE(result.pages[0].error);
  EXPECT_EQ(result.pages[0].error->error_kind(), qc::ErrorKind::Limit);
  EXPECT_NE(result.pages[0].error->display().find("nested deeper than 512"), std::string::npos);
  ASSERT_FALSE(result.pages[0].warnings.empty());
  EXPECT_NE(result.pages[0].warnings[0].message.find("page 1 failed"), std::string::npos);

  // In a content stream: the interpreter degrades, the page is extracted.
  qv_test::PdfWriter w;
  auto content_doc =
      qv_test::open_bytes(qv_test::PdfWriter::simple_document({deep + "BT (x) Tj ET"}));
  ASSERT_TRUE(content_doc);
  auto content_result = qc::extract_doc(*content_doc, {});
  ASSERT_EQ(content_result.pages.size(), 1u);
  EXPECT_FALSE(content_result.pages[0].error);
}

TEST(CrossReference, PrevLoopEndsWithAWarning) {
  // The newest section's /Prev points back at itself.
  qv_test::PdfWriter w;
  const std::string base = qv_test::PdfWriter::simple_document({"BT (a) Tj ET"});
  const std::size_t startxref = base.rfind("startxref\n") + 10;
  const std::string offset = base.substr(startxref, base.find('\n', startxref) - startxref);
  std::string looped = base;
  const std::size_t trailer = looped.rfind("trailer");
  looped.insert(looped.find("<<", trailer) + 2, " /Prev " + offset);
  auto doc = qv_test::open_bytes(looped);
  ASSERT_TRUE(doc);
  auto result = qc::extract_doc(*doc, {});
  EXPECT_EQ(result.pages.size(), 1u);
  EXPECT_FALSE(result.repaired);
  ASSERT_EQ(result.warnings.size(), 1u);
  EXPECT_NE(result.warnings[0].message.find("loops"), std::string::npos);
}

TEST(PageTree, KidsContainingThemselvesAndAHugeCount) {
  qv_test::PdfWriter w;
  const std::uint32_t pages = w.reserve();
  const std::uint32_t page = w.add("<< /Type /Page /Parent " + std::to_string(pages) + " 0 R >>");
  w.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R " +
                   std::to_string(pages) + " 0 R] /Count 2147483648 >>");
  const std::uint32_t catalog =
      w.add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
  auto doc = qv_test::open_bytes(w.finish(catalog));
  ASSERT_TRUE(doc);
  EXPECT_FALSE(doc->page_refs().has_value());
  auto result = qc::extract_doc(*doc, {});
  EXPECT_EQ(result.pages.size(), 1u);  // the page objects of the file, not the claimed count
  ASSERT_EQ(result.warnings.size(), 1u);
  EXPECT_NE(result.warnings[0].message.find("/Kids loop"), std::string::npos);
}

TEST(Images, HugeClaimedSizeCostsOnlyItsData) {
  qv_test::PdfWriter w;
  const std::uint32_t image = w.add_stream(
      "/Type /XObject /Subtype /Image /Width 100000 /Height 100000 /BitsPerComponent 8 "
      "/ColorSpace /DeviceRGB",
      std::string(64, '\x7f'), true);
  const std::uint32_t content = w.add_stream("", "q 100 0 0 100 0 0 cm /Im1 Do Q");
  const std::uint32_t pages = w.reserve();
  const std::uint32_t page = w.add(
      "<< /Type /Page /Parent " + std::to_string(pages) + " 0 R /MediaBox [0 0 612 792] "
      "/Resources << /XObject << /Im1 " + std::to_string(image) + " 0 R >> >> /Contents " +
      std::to_string(content) + " 0 R >>");
  w.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
  auto doc = qv_test::open_bytes(
      w.finish(w.add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>")));
  ASSERT_TRUE(doc);
  auto result = qc::extract_doc(*doc, {});
  ASSERT_EQ(result.pages.size(), 1u);
  ASSERT_EQ(result.pages[0].images.size(), 1u);
  // Far more pixels than the bound: given as stored, with a warning, and never inflated.
  EXPECT_EQ(result.pages[0].images[0].width, 100000u);
  EXPECT_EQ(result.pages[0].images[0].ext, "raw");
  EXPECT_EQ(result.pages[0].images[0].image, qv_test::flate(std::string(64, '\x7f')));
  ASSERT_EQ(result.pages[0].warnings.size(), 1u);
  EXPECT_EQ(result.pages[0].warnings[0].kind, qc::ErrorKind::Limit);
}

// A one-page document: `content` (Flate-compressed), Helvetica as /F1, a form /Fm1 showing
// `form_text` and the annotations `annots` (the inside of /Annots). {form} in an annotation
// names the form, so it can serve as an appearance.
std::string page_showing(const std::string& content, const std::string& form_text,
                         const std::string& annots) {
  qv_test::PdfWriter w;
  const std::uint32_t font = w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  const std::string font_ref = std::to_string(font) + " 0 R";
  const std::uint32_t form = w.add_stream(
      "/Type /XObject /Subtype /Form /BBox [0 0 600 20] /Resources << /Font << /F1 " + font_ref +
          " >> >>",
      "BT /F1 1 Tf 0 5 Td (" + form_text + ") Tj ET", true);
  const std::string form_ref = std::to_string(form) + " 0 R";
  std::string annot_list = annots;
  for (std::size_t at; (at = annot_list.find("{form}")) != std::string::npos;)
    annot_list.replace(at, 6, form_ref);
  const std::uint32_t stream = w.add_stream("", content, true);
  const std::uint32_t pages = w.reserve();
  const std::uint32_t page = w.add(
      "<< /Type /Page /Parent " + std::to_string(pages) + " 0 R /MediaBox [0 0 612 792] " +
      "/Resources << /Font << /F1 " + font_ref + " >> /XObject << /Fm1 " + form_ref +
      " >> >> /Contents " + std::to_string(stream) + " 0 R /Annots [" + annot_list + "] >>");
  w.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
  return w.finish(w.add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>"));
}

TEST(Bombs, PageCharactersStopAtTheBoundAsTheyAreShown) {
  // Each page would show far more than the bound: text is counted as it is shown, the page stops
  // at the bound (the placement of /Im9 after the text is never made) and says so once.
  const std::string many(5000, 'A');
  const std::string widget = "<< /Subtype /Widget /FT /Tx /Rect [0 0 600 20] /V (" + many + ") >>";
  const std::string stamp =
      "<< /Subtype /Stamp /Rect [0 0 600 20] /AP << /N {form} >> >> ";
  struct Case {
    const char* label;
    std::string content;
    std::string form_text;
    std::string annots;
  } cases[] = {
      {"one long string", "BT /F1 1 Tf (" + many + ") Tj ET /Im9 Do", "x", ""},
      {"many strings", [] {
         std::string c = "BT /F1 1 Tf ";
         for (int i = 0; i < 5000; ++i) c += "(A) Tj 0.1 0 Td ";
         return c + "ET /Im9 Do";
       }(), "x", ""},
      {"kerned array", "BT /F1 1 Tf [" + [] {
         std::string c;
         for (int i = 0; i < 5000; ++i) c += "(A) -300 ";
         return c;
       }() + "] TJ ET /Im9 Do", "x", ""},
      {"a form drawn again and again", [] {
         std::string c;
         for (int i = 0; i < 100; ++i) c += "/Fm1 Do ";
         return c + "/Im9 Do";
       }(), "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", ""},
      {"marked content with a long ActualText",
       "/Span << /ActualText (" + std::string(3000, 'B') + ") >> BDC BT /F1 1 Tf (A) Tj ET EMC "
       "/Span << /ActualText (" + std::string(3000, 'B') +
           ") >> BDC BT /F1 1 Tf (A) Tj ET EMC /Im9 Do",
       "x", ""},
      {"a field value", "", "x", widget},
      {"appearance streams", "", std::string(600, 'A'), [&] {
         std::string a;
         for (int i = 0; i < 20; ++i) a += stamp;
         return a;
       }()},
      {"page text then a field value", "BT /F1 1 Tf (" + std::string(900, 'A') + ") Tj ET", "x",
       widget},
  };
  qc::Limits limits;
  limits.page_chars = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto doc = qc::Document::from_mmap(
        qc::MappedFile::from_bytes(page_showing(c.content, c.form_text, c.annots)), {}, limits);
    ASSERT_TRUE(doc) << doc.error().display();
    auto pages = (*doc)->page_refs();
    ASSERT_TRUE(pages);
    auto content = qc::page_characters(**doc, pages->at(0));
    ASSERT_TRUE(content) << content.error().display();
    EXPECT_EQ(content->chars.size(), limits.page_chars);
    EXPECT_TRUE(content->chars_cut);
    EXPECT_TRUE(content->images.empty());
    const auto warnings = (*doc)->diagnostics().warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].kind, qc::ErrorKind::Limit);
    EXPECT_EQ(warnings[0].message, "page characters cut at 1000");
  }
  // Below the bound nothing is cut or reported.
  auto doc = qc::Document::from_mmap(
      qc::MappedFile::from_bytes(page_showing("BT /F1 1 Tf (" + std::string(999, 'A') + ") Tj ET",
                                              "x", "")),
      {}, limits);
  ASSERT_TRUE(doc);
  auto content = qc::page_characters(**doc, (*doc)->page_refs()->at(0));
  ASSERT_TRUE(content);
  EXPECT_EQ(content->chars.size(), 999u);
  EXPECT_FALSE(content->chars_cut);
  EXPECT_TRUE((*doc)->diagnostics().warnings().empty());
}

// A one-page document: Helvetica /F1; forms /Fm1, /Fm2 and /Fm3 in the page's resources, each
// showing its number and drawing the next ("1" draws /Fm2, which shows "2" and draws /Fm3);
// the page's `content` and `annots` (the inside of /Annots, {Fm1} naming the first form).
std::string page_with_forms(const std::string& content, const std::string& annots = "") {
  qv_test::PdfWriter w;
  const std::string font =
      std::to_string(w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")) + " 0 R";
  std::vector<std::string> forms;
  for (int i = 1; i <= 3; ++i) {
    const std::string draws = i < 3 ? " /Fm" + std::to_string(i + 1) + " Do" : "";
    const std::uint32_t form = w.add_stream(
        "/Type /XObject /Subtype /Form /BBox [0 0 100 20] /Resources << /Font << /F1 " + font +
            " >> >>",
        "BT /F1 10 Tf 10 5 Td (" + std::to_string(i) + ") Tj ET" + draws);
    forms.push_back(std::to_string(form) + " 0 R");
  }
  std::string annot_list = annots;
  for (std::size_t at; (at = annot_list.find("{Fm1}")) != std::string::npos;)
    annot_list.replace(at, 5, forms[0]);
  const std::uint32_t stream = w.add_stream("", content);
  const std::uint32_t pages = w.reserve();
  const std::uint32_t page = w.add(
      "<< /Type /Page /Parent " + std::to_string(pages) + " 0 R /MediaBox [0 0 612 792] " +
      "/Resources << /Font << /F1 " + font + " >> /XObject << /Fm1 " + forms[0] + " /Fm2 " +
      forms[1] + " /Fm3 " + forms[2] + " >> >> /Contents " + std::to_string(stream) +
      " 0 R /Annots [" + annot_list + "] >>");
  w.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
  return w.finish(w.add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>"));
}

TEST(Limits, FormAndAnnotationBoundsAreTheDocuments) {
  const std::string stamps = "<< /Subtype /Stamp /Rect [0 0 100 20] /AP << /N {Fm1} >> >> "
                             "<< /Subtype /Stamp /Rect [0 100 100 120] /AP << /N {Fm1} >> >> "
                             "<< /Subtype /Stamp /Rect [0 200 100 220] /AP << /N {Fm1} >> >>";
  struct Case {
    const char* label;
    std::string file;
    void (*set)(qc::Limits&);
    std::string with_defaults, with_bound;  // the characters shown
  } cases[] = {
      {"form depth", page_with_forms("/Fm1 Do"), [](qc::Limits& l) { l.form_depth = 1; }, "123",
       "1"},
      {"form budget", page_with_forms("/Fm3 Do /Fm3 Do /Fm3 Do"),
       [](qc::Limits& l) {
         l.form_budget_floor = 200;  // a draw of /Fm3 costs about 170
         l.form_budget_per_byte = 0;
       },
       "333", "33"},
      {"annotations drawn", page_with_forms("", stamps),
       [](qc::Limits& l) { l.page_annotations = 2; }, "111", "11"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (bool bounded : {false, true}) {
      qc::Limits limits;
      if (bounded) c.set(limits);
      auto doc = qc::Document::from_mmap(qc::MappedFile::from_bytes(c.file), {}, limits);
      ASSERT_TRUE(doc) << doc.error().display();
      auto content = qc::page_characters(**doc, (*doc)->page_refs()->at(0));
      ASSERT_TRUE(content);
      std::string shown;
      for (const auto& ch : content->chars) shown += static_cast<char>(ch.c);
      EXPECT_EQ(shown, bounded ? c.with_bound : c.with_defaults);
    }
  }
}

TEST(Limits, CrossReferenceStreamsDecodeWithinTheDocumentsBounds) {
  qv_test::PdfWriter w;
  const std::uint32_t pages = w.reserve();
  const std::uint32_t page = w.add("<< /Type /Page /Parent " + std::to_string(pages) + " 0 R >>");
  w.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
  const std::string file = w.finish_xref_stream(
      w.add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>"));
  qc::Limits limits;
  limits.stream_bytes = 8;  // less than the rows of the cross-reference stream
  for (bool bounded : {false, true}) {
    auto doc = qc::Document::from_mmap(qc::MappedFile::from_bytes(file), {},
                                       bounded ? limits : qc::kDefaultLimits);
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)->diagnostics().was_repaired(), bounded);  // rebuilt by the scan
    EXPECT_EQ((*doc)->page_refs()->size(), 1u);
  }
}

// A document whose pages live in one object stream, with that stream's data replaced by
// `damage(data)`.
template <class Damage>
std::string with_damaged_object_stream(int page_count, Damage damage) {
  qv_test::PdfWriter w;
  const std::uint32_t pages = w.reserve();
  std::vector<std::uint32_t> in_stream;
  std::string kids;
  for (int i = 0; i < page_count; ++i) {
    const std::uint32_t page =
        w.add("<< /Type /Page /Parent " + std::to_string(pages) + " 0 R >>");
    in_stream.push_back(page);
    kids += std::to_string(page) + " 0 R ";
  }
  w.set(pages, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(page_count) + " >>");
  in_stream.push_back(pages);
  const std::uint32_t catalog =
      w.add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
  std::string file = w.finish_xref_stream(catalog, "", in_stream);
  // The object stream is the only stream with /Type /ObjStm; damage its data in place.
  const std::size_t dict = file.find("/Type /ObjStm");
  const std::size_t start = file.find("stream\n", dict) + 7;
  const std::size_t end = file.find("endstream", start);
  std::string data = file.substr(start, end - start);
  std::string damaged = damage(data);
  damaged.resize(data.size(), ' ');  // keep every offset of the file valid
  file.replace(start, data.size(), damaged);
  return file;
}

TEST(ObjectStreams, FailureIsRememberedAndReportedOnce) {
  // Corrupt deflate data: every one of the 2,000 objects inside would otherwise inflate it again.
  const std::string file = with_damaged_object_stream(2000, [](std::string data) {
    for (std::size_t i = 2; i < data.size(); i += 7) data[i] = static_cast<char>(data[i] ^ 0x5a);
    return data;
  });
  auto doc = qv_test::open_bytes(file);
  ASSERT_TRUE(doc);
  auto pages = doc->recover_page_refs();
  EXPECT_TRUE(pages.empty());
  auto warnings = doc->diagnostics().warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].message.find("object stream"), std::string::npos);
  EXPECT_NE(warnings[0].message.find("unreadable"), std::string::npos);
}

TEST(ObjectStreams, TruncatedStreamKeepsWhatItHolds) {
  // The deflate data ends early: the objects decoded before the cut are still read, and the
  // pages are found among them even though the page tree (stored last) is lost.
  const std::string file = with_damaged_object_stream(200, [](std::string data) {
    return data.substr(0, data.size() * 3 / 4);
  });
  auto doc = qv_test::open_bytes(file);
  ASSERT_TRUE(doc);
  auto result = qc::extract_doc(*doc, {});
  EXPECT_GT(result.pages.size(), 0u);
  for (const auto& page : result.pages) EXPECT_FALSE(page.error);
}

TEST(Diagnostics, CapCountsWhatItDrops) {
  qc::Diagnostics d(3);
  for (int i = 0; i < 10; ++i) d.warn(qc::ErrorKind::Syntax, "w" + std::to_string(i));
  EXPECT_EQ(d.warnings().size(), 3u);
  EXPECT_EQ(d.dropped(), 7u);
  EXPECT_FALSE(d.was_repaired());
  {
    qc::Diagnostics::PageScope scope(4);
    qc::Diagnostics e;
    e.repaired("rebuilt");
    EXPECT_TRUE(e.was_repaired());
    EXPECT_EQ(e.warnings().at(0).page, 4u);
  }
}

}  // namespace
