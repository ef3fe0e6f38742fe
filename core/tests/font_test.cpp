// Font records: direct entries, style flags, decoding precedence, widths, CID widths, and font maps
// built from documents.

#include "quorvane/font.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quorvane/document.hpp"
#include "support/fixtures.hpp"
#include "support/pdf_writer.hpp"

namespace qc = quorvane_core;

namespace {

// Parses one object from text that outlives it (the object views the text).
qc::PdfObject obj(std::string_view text) { return qv_test::parse_text(text); }

// decode_chars returns a sequence of code points; copying it into a u32string lets the tests
// compare against U"..." literals.
std::u32string decode(const qc::FontInfo& font, std::string_view code) {
  auto chars = qc::decode_chars(font, code);
  return {chars.begin(), chars.end()};
}

// The /Widths array holds a reference between two numbers, and the record keeps only the three
// numbers, so 700 sits at index 2, code 34. /Differences numbers consecutive names from the last
// code, and after 255 the code wraps to 0, so /y lands on 0. In the flags, 16 goes with the bold
// name and 2 with the italic one.
TEST(FontInfo, DirectEntries) {
  auto info = qc::extract_font_info(obj(
      "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Arial-BoldItalicMT /FirstChar 32 "
      "/Widths [500 600 7 0 R 700] /DW 250 /Encoding << /Differences [65 /A /B 255 /x /y] >> >>"));
  EXPECT_EQ(info.base_font, "ABCDEF+Arial-BoldItalicMT");
  EXPECT_EQ(info.widths, (std::vector<double>{500, 600, 700}));
  EXPECT_EQ(info.first_char, 32u);
  EXPECT_EQ(info.default_width, 250.0);
  EXPECT_EQ(info.differences, (std::unordered_map<std::uint8_t, std::string>{
                                  {65, "A"}, {66, "B"}, {255, "x"}, {0, "y"}}));
  EXPECT_EQ(info.flags, 16u | 2u);
  EXPECT_FALSE(info.is_type0 || info.is_type3);
  // Widths are indexed from first_char: code 34 is index 2, giving 700. Code 35 is past the end
  // and code 31 is below the start, so both take /DW, 250.
  EXPECT_EQ(qc::glyph_width(info, 34), 700.0);
  EXPECT_EQ(qc::glyph_width(info, 35), 250.0);
  EXPECT_EQ(qc::glyph_width(info, 31), 250.0);

  // A value that is not a dictionary still gives a record: base font "Unknown", default width
  // 1000, and codes decoded as their byte values.
  auto defaults = qc::extract_font_info(obj("[1 2 3]"));
  EXPECT_EQ(defaults.base_font, "Unknown");
  EXPECT_EQ(defaults.default_width, 1000.0);
  EXPECT_EQ(qc::decode_chars(defaults, "A")[0], U'A');
}

// /FirstChar is clamped to the 32-bit range and truncated toward zero: -5 reads 0, 40.9 reads 40,
// and anything above 4294967295 reads 4294967295. A Type0 font keeps no base encoding even when
// /Encoding names WinAnsiEncoding, while a Type3 font takes /BaseEncoding from an encoding
// dictionary. MacExpertEncoding is not recognised. /BaseFont must be a name; in /Caf#e9 the
// escaped byte is not UTF-8, so it becomes the three UTF-8 bytes of U+FFFD.
TEST(FontInfo, FieldReadings) {
  struct Case {
    const char* dict;
    std::uint32_t first_char;
    bool type0, type3;
    qc::BaseEncoding encoding;
    std::string base_font;
  } cases[] = {
      {"<< /FirstChar -5 >>", 0, false, false, qc::BaseEncoding::None, "Unknown"},
      {"<< /FirstChar 40.9 >>", 40, false, false, qc::BaseEncoding::None, "Unknown"},
      {"<< /FirstChar 1e300 >>", 4294967295u, false, false, qc::BaseEncoding::None, "Unknown"},
      {"<< /FirstChar 99999999999 >>", 4294967295u, false, false, qc::BaseEncoding::None,
       "Unknown"},
      {"<< /Subtype /Type0 /Encoding /Identity-H >>", 0, true, false, qc::BaseEncoding::None,
       "Unknown"},
      {"<< /Subtype /Type0 /Encoding /WinAnsiEncoding >>", 0, true, false, qc::BaseEncoding::None,
       "Unknown"},
      {"<< /Subtype /Type3 /Encoding << /BaseEncoding /StandardEncoding >> >>", 0, false, true,
       qc::BaseEncoding::Standard, "Unknown"},
      {"<< /Encoding /WinAnsiEncoding >>", 0, false, false, qc::BaseEncoding::WinAnsi, "Unknown"},
      {"<< /Encoding /MacRomanEncoding >>", 0, false, false, qc::BaseEncoding::MacRoman, "Unknown"},
      {"<< /Encoding /MacExpertEncoding >>", 0, false, false, qc::BaseEncoding::None, "Unknown"},
      {"<< /BaseFont (NotAName) >>", 0, false, false, qc::BaseEncoding::None, "Unknown"},
      {"<< /BaseFont /Caf#e9 >>", 0, false, false, qc::BaseEncoding::None, "Caf\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    auto info = qc::extract_font_info(obj(c.dict));
    EXPECT_EQ(info.first_char, c.first_char) << c.dict;
    EXPECT_EQ(info.is_type0, c.type0) << c.dict;
    EXPECT_EQ(info.is_type3, c.type3) << c.dict;
    EXPECT_EQ(info.base_encoding, c.encoding) << c.dict;
    EXPECT_EQ(info.base_font, c.base_font) << c.dict;
  }
}

// The result bits, as the cases show them: 16 for bold, 2 for italic or slanted, 4 for serif
// families such as Times and Computer Modern Roman, and 8 for monospaced Courier. When has is
// true, descriptor bits are translated into this layout rather than copied: 64 gives 2, 2 gives 4,
// 1 gives 8, 8 gives 2, and 262144 adds nothing. When has is false, the descriptor value is
// ignored. Letters inside a family name do not count, and Medium is not bold.
TEST(FontInfo, StyleFlags) {
  struct Case {
    const char* name;
    bool has;
    std::uint32_t descriptor;
    std::uint32_t want;
  } cases[] = {
      {"ABCDEF+Arial-BoldItalicMT", false, 0, 16 | 2},
      {"CMR10", false, 0, 4},
      {"CMMI10", false, 0, 4 | 2},
      {"CMSY10", false, 0, 4 | 2},
      {"Courier", false, 0, 8},
      {"Helvetica-Oblique", false, 0, 2},
      {"SansSerif", false, 0, 4},
      {"Monotype", false, 0, 8},
      {"TimesNewRomanPS-BoldMT", false, 0, 16 | 4},
      {"Helvetica", true, 64, 2},
      {"Helvetica", true, 2, 4},
      {"Helvetica", true, 1, 8},
      {"Helvetica", true, 8, 2},
      {"Helvetica", true, 262144, 0},
      {"Helvetica", false, 64, 0},
      // URW's short style suffixes, and family names that merely contain their letters.
      {"ABCDEF+NimbusRomNo9L-Medi", false, 0, 16 | 4},
      {"NimbusRomNo9L-MediItal", false, 0, 16 | 4 | 2},
      {"NimbusRomNo9L-ReguItal", false, 0, 4 | 2},
      {"NimbusRomNo9L-Regu", false, 0, 4},
      {"Helvetica-Medium", false, 0, 0},
      {"DigitalSans", false, 0, 0},
      {"MediaSans-Regular", false, 0, 0},
      // TeX: bold extended, bold, text italic, slanted; CM Bright is neither.
      {"CMBX12", false, 0, 16 | 4},
      {"CMB10", false, 0, 16 | 4},
      {"CMTI10", false, 0, 4 | 2},
      {"CMBXTI10", false, 0, 16 | 4 | 2},
      {"CMSL10", false, 0, 4 | 2},
      {"CMSSBX10", false, 0, 16},
      {"SFBX1200", false, 0, 16},
      {"SFTI1000", false, 0, 2},
      {"CMBR10", false, 0, 4},
      // Weight words.
      {"MyriadPro-Semibold", false, 0, 16},
      {"Garamond-Demi", false, 0, 16 | 4},
      {"Arial-Black", false, 0, 16},
      {"Futura-Heavy", false, 0, 16},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qc::compute_font_flags(c.name, c.has, c.descriptor), c.want) << c.name;
}

// One row of the parameterised decoding test: the font dictionary text, an optional ToUnicode
// CMap, the bytes of one code, and the characters expected.
struct DecodeCase {
  const char* name;
  const char* font;
  std::string to_unicode;  // CMap text, or empty
  std::string code;
  std::u32string want;
};

// GoogleTest calls this overload to print a parameter, so failure messages show the case name
// instead of the raw fields.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, Chars) {
  const auto& c = GetParam();
  // c.font points to a string literal, which lives for the whole run, so the parsed object may
  // keep viewing it.
  auto font = qc::extract_font_info(obj(c.font));
  if (!c.to_unicode.empty()) {
    // The parse result is dereferenced unchecked, so every case's CMap text has to parse.
    font.to_unicode = *qc::parse_cmap(c.to_unicode);
  }
  EXPECT_EQ(decode(font, c.code), c.want);
  // Without the prepared table (a record assembled by hand) decoding gives the same.
  font.byte_decode_ready = false;
  EXPECT_EQ(decode(font, c.code), c.want);
}

// extract_font_info alone gives this font no implicit encoding, so byte 0xE9 decodes as U+00E9
// here; build_font_map instead reads Helvetica through StandardEncoding (see ImplicitEncodings).
const char* kPlain = "<< /Subtype /Type1 /BaseFont /Helvetica >>";
const char* kWinAnsi = "<< /Subtype /TrueType /BaseFont /Arial /Encoding /WinAnsiEncoding >>";

// The cases follow the order in which sources are consulted: a ToUnicode entry, then a known glyph
// name from /Differences, then a named base encoding, then Type3 TeX encodings and the Symbol and
// ZapfDingbats tables, then the byte itself. A miss or an unknown glyph name falls to the next
// source. Control bytes and unmapped codes of Type3 and Symbol fonts become U+FFFD, while WinAnsi
// gives unused codes and 0x7F a bullet. The lambda names each instance after its case, so names
// must be identifiers.
INSTANTIATE_TEST_SUITE_P(
    Precedence, Decode,
    testing::Values(
        // No encoding: the byte value, 0x7F replaced.
        DecodeCase{"plain_letter", kPlain, "", "A", U"A"},
        DecodeCase{"plain_latin1", kPlain, "", "\xE9", U"\u00E9"},
        DecodeCase{"plain_c1_control", kPlain, "", "\x92", U"\uFFFD"},
        DecodeCase{"plain_nul", kPlain, "", std::string("\0", 1), U"\uFFFD"},
        DecodeCase{"plain_c0_control", kPlain, "", "\x03", U"\uFFFD"},
        DecodeCase{"plain_no_break_space", kPlain, "", "\xA0", U"\u00A0"},
        // Unmapped codes of fonts that draw pictures are unknown, whatever their byte value.
        DecodeCase{"type3_unmapped", "<< /Subtype /Type3 >>", "", "A", U"\uFFFD"},
        DecodeCase{"symbol_unmapped", "<< /BaseFont /Symbol >>", "", "\x80", U"\uFFFD"},
        DecodeCase{"plain_delete", kPlain, "", "\x7F", U"\uFFFD"},
        // A named standard encoding decodes the codes nothing else maps.
        DecodeCase{"winansi_quote", kWinAnsi, "", "\x92", U"\u2019"},
        DecodeCase{"winansi_dquotes", kWinAnsi, "", "\x93", U"\u201C"},
        DecodeCase{"winansi_euro", kWinAnsi, "", "\x80", U"\u20AC"},
        DecodeCase{"winansi_emdash", kWinAnsi, "", "\x97", U"\u2014"},
        DecodeCase{"winansi_bullet", kWinAnsi, "", "\x95", U"\u2022"},
        DecodeCase{"winansi_unused_codes_are_bullets", kWinAnsi, "", "\x81", U"\u2022"},
        DecodeCase{"winansi_delete_is_a_bullet", kWinAnsi, "", "\x7F", U"\u2022"},
        DecodeCase{"macroman", "<< /Encoding /MacRomanEncoding >>", "", "\xD5", U"\u2019"},
        DecodeCase{"standard", "<< /Encoding /StandardEncoding >>", "", "'", U"\u2019"},
        DecodeCase{"base_encoding_dict",
                   "<< /Encoding << /BaseEncoding /WinAnsiEncoding /Differences [65 /B] >> >>", "",
                   "\x96", U"\u2013"},
        DecodeCase{"differences_beat_encoding",
                   "<< /Encoding << /BaseEncoding /WinAnsiEncoding /Differences [146 /A] >> >>", "",
                   "\x92", U"A"},
        DecodeCase{"unknown_glyph_falls_to_encoding",
                   "<< /Encoding << /BaseEncoding /WinAnsiEncoding /Differences [146 /g7] >> >>",
                   "", "\x92", U"\u2019"},
        DecodeCase{"unknown_glyph_falls_to_byte", "<< /Encoding << /Differences [65 /g7] >> >>",
                   "", "A", U"A"},
        DecodeCase{"unknown_glyph_control_byte", "<< /Encoding << /Differences [146 /g7] >> >>",
                   "", "\x92", U"\uFFFD"},
        DecodeCase{"encoding_beats_symbol_table",
                   "<< /BaseFont /Symbol /Encoding /WinAnsiEncoding >>", "", "a", U"a"},
        // Glyph names of re-encoded subset fonts.
        DecodeCase{"subset_single_letter", "<< /Encoding << /Differences [1 /H /e /l /o] >> >>", "",
                   "\x01", U"H"},
        DecodeCase{"subset_digit_name", "<< /Encoding << /Differences [5 /seven] >> >>", "", "\x05",
                   U"7"},
        DecodeCase{"subset_suffixed", "<< /Encoding << /Differences [5 /a.sc] >> >>", "", "\x05",
                   U"a"},
        DecodeCase{"subset_ligature", "<< /Encoding << /Differences [5 /f_f_i] >> >>", "", "\x05",
                   U"ffi"},
        DecodeCase{"subset_u_name", "<< /Encoding << /Differences [5 /u1F600] >> >>", "", "\x05",
                   U"\U0001F600"},
        // Type3 fonts: glyph names of the differences, then (TeX fonts) the TeX encoding of the
        // code's position, else U+FFFD.
        DecodeCase{"type3_glyph_names", "<< /Subtype /Type3 /Encoding << /Differences [1 /H /i] >> >>",
                   "", "\x02", U"i"},
        DecodeCase{"type3_tex_ot1", "<< /Subtype /Type3 /Name /CMR10 /Encoding << /Differences "
                   "[27 /a27 /a28 34 /a34] >> >>", "", "\x1B", U"\u0153"},
        DecodeCase{"type3_tex_ot1_quote", "<< /Subtype /Type3 /BaseFont /ABCDEF+cmbx12 /Encoding "
                   "<< /Differences [34 /a34] >> >>", "", "\x22", U"\u201D"},
        DecodeCase{"type3_tex_cork", "<< /Subtype /Type3 /Name /ecrm1000 /Encoding << /Differences "
                   "[233 /a233] >> >>", "", "\xE9", U"\u00E9"},
        DecodeCase{"type3_tex_math_font", "<< /Subtype /Type3 /Name /cmsy10 /Encoding << "
                   "/Differences [27 /a27] >> >>", "", "\x1B", U"\uFFFD"},
        // Numbered glyph names (a65, g65, c65) of TeX's bitmap fonts: the number is the code in
        // the TeX encoding (OT1 when the name does not say).
        DecodeCase{"type3_numbered_ot1", "<< /Subtype /Type3 /Name /Fa /Encoding << /Differences "
                   "[27 /a27] >> >>", "", "\x1B", U"\u0153"},
        DecodeCase{"type3_numbered_letters", "<< /Subtype /Type3 /Name /Fb /Encoding << "
                   "/Differences [1 /a65 /g66 /c123] >> >>", "", "\x03", U"\u2013"},
        DecodeCase{"type3_numbered_by_name_not_position", "<< /Subtype /Type3 /Encoding << "
                   "/Differences [1 /a65 /g66] >> >>", "", "\x02", U"B"},
        DecodeCase{"type3_numbered_cork", "<< /Subtype /Type3 /Name /ecbx1200 /Encoding << "
                   "/Differences [1 /a60] >> >>", "", "\x01", U"<"},
        DecodeCase{"type3_mixed_names_not_tex", "<< /Subtype /Type3 /Name /Fa /Encoding << "
                   "/Differences [1 /H /a66] >> >>", "", "\x02", U"\uFFFD"},
        // Built-in tables.
        DecodeCase{"symbol", "<< /BaseFont /Symbol >>", "", "a", U"\u03B1"},
        DecodeCase{"dingbats", "<< /BaseFont /ZapfDingbats >>", "", "!", U"\u2701"},
        // The Symbol and ZapfDingbats encodings of the standard.
        DecodeCase{"symbol_lessequal", "<< /BaseFont /Symbol >>", "", "\xA3", U"\u2264"},
        DecodeCase{"symbol_implies", "<< /BaseFont /Symbol >>", "", "\xDE", U"\u21D2"},
        DecodeCase{"symbol_nabla", "<< /BaseFont /Symbol >>", "", "\xD1", U"\u2207"},
        DecodeCase{"symbol_integral", "<< /BaseFont /ABCDEF+Symbol >>", "", "\xF2", U"\u222B"},
        DecodeCase{"dingbats_right_half_circle", "<< /BaseFont /ZapfDingbats >>", "", "\x77",
                   U"\u25D7"},
        DecodeCase{"dingbats_ornament", "<< /BaseFont /ZapfDingbats >>", "", "\x80", U"\u2768"},
        DecodeCase{"dingbats_arrow", "<< /BaseFont /ZapfDingbats >>", "", "\xFE", U"\u27BE"},
        // ToUnicode first.
        DecodeCase{"tounicode_surrogates", kPlain, "beginbfchar <01> <D835DFFF> endbfchar", "\x01",
                   U"\U0001D7FF"},
        DecodeCase{"tounicode_lone_surrogate", kPlain, "beginbfchar <01> <D800> endbfchar", "\x01",
                   U"\uFFFD"},
        DecodeCase{"tounicode_two_bytes", kPlain, "beginbfchar <01> <0041> endbfchar", "\x01",
                   U"A"},
        DecodeCase{"tounicode_one_byte", kPlain, "beginbfchar <01> <41> endbfchar", "\x01", U"A"},
        DecodeCase{"tounicode_odd_tail", kPlain, "beginbfchar <01> <004142> endbfchar", "\x01",
                   U"AB"},
        DecodeCase{"tounicode_empty_destination", "<< /Subtype /Type0 >>",
                   "beginbfchar <0003> <> <03a3> <062d0020> endbfchar", std::string("\0\3", 2),
                   U""},
        DecodeCase{"tounicode_after_empty_destination", "<< /Subtype /Type0 >>",
                   "beginbfchar <0003> <> <03a3> <062d0020> endbfchar", "\x03\xA3", U"\u062D "},
        DecodeCase{"tounicode_beats_differences", "<< /Encoding << /Differences [1 /B] >> >>",
                   "beginbfchar <01> <0043> endbfchar", "\x01", U"C"},
        DecodeCase{"tounicode_miss_falls_through", kWinAnsi, "beginbfchar <01> <0043> endbfchar",
                   "\x92", U"\u2019"},
        DecodeCase{"tounicode_long_result", kPlain,
                   "beginbfchar <01> <00610062006300640065006600670068> endbfchar", "\x01",
                   U"abcdefgh"},
        // Two-byte codes.
        DecodeCase{"type0_without_tounicode", "<< /Subtype /Type0 >>", "", std::string("\0A", 2),
                   U"\uFFFD"},
        DecodeCase{"type0_range", "<< /Subtype /Type0 >>",
                   "beginbfrange <0000> <00FF> <0020> endbfrange", std::string("\0A", 2), U"a"},
        DecodeCase{"type0_long_range_destination", "<< /Subtype /Type0 >>",
                   "beginbfrange <0000> <0002> <" + std::string(196, '0') + "0041> endbfrange",
                   std::string("\0\2", 2), std::u32string(49, U'\0') + U"C"}),
    [](const auto& info) { return std::string(info.param.name); });

// /W takes two forms. A CID followed by an array gives consecutive CIDs their widths, and two CIDs
// followed by a number give the whole range one width; CIDs covered by neither take /DW, else
// 1000. Inside an array a reference holds a place and reads 0, so CID 4 still gets 400. A range
// ending below its start adds nothing, -1 reads as 4294967295, and a malformed entry such as a
// string is skipped without losing the entries after it.
TEST(CidWidths, Ranges) {
  struct Case {
    const char* dict;
    std::vector<std::pair<std::uint32_t, double>> widths;
  } cases[] = {
      {"<< /W [1 [500 600] 10 20 300] >>",
       {{1, 500}, {2, 600}, {15, 300}, {10, 300}, {20, 300}, {21, 1000}, {5, 1000}, {0, 1000}}},
      {"<< /W [100 [250] 50 [300 300]] >>", {{51, 300}, {100, 250}, {52, 1000}}},
      {"<< /W [3 [7 0 R 400]] >>", {{3, 0.0}, {4, 400}}},
      {"<< /DW 0 >>", {{7, 0.0}}},
      {"<< /DW 500.5 /W 12 0 R >>", {{7, 500.5}}},
      {"<< /W [1 [500 600 700] 2 1 300] >>", {{3, 700}}},  // c_last < c describes nothing
      {"<< /W [0 4294967295 250] >>", {{0, 250}, {65535, 250}, {4294967295u, 250}}},
      {"<< /W [-1 [300] 5 (x) 6 [400]] >>", {{4294967295u, 300}, {6, 400}, {5, 1000}}},
      {"<< /W [10 20 /x] >>", {{15, 0.0}}},
      {"<< /W [10 20] >>", {{15, 0.0}}},
      {"<< /W [1 [100 100 100 100] 2 [200]] >>", {{2, 200}, {3, 1000}, {1, 100}}},
  };
  for (const auto& c : cases) {
    auto info = qc::extract_cid_font_info(obj(c.dict));
    for (auto [cid, w] : c.widths) EXPECT_EQ(qc::cid_width(info, cid), w) << c.dict << " " << cid;
  }
  // A range of 2^32 CIDs is one stored width.
  auto huge = qc::extract_cid_font_info(obj("<< /W [0 4294967295 250] >>"));
  ASSERT_EQ(huge.widths.size(), 1u);
  EXPECT_EQ(huge.widths[0].widths.size(), 1u);

  // Without cid_info a Type0 font measures every code at 1000; once the CID font record is
  // attached, code 0x41 is measured as CID 65 and gets 550.
  qc::FontInfo type0 = qc::extract_font_info(obj("<< /Subtype /Type0 >>"));
  EXPECT_EQ(qc::glyph_width(type0, 0x0041), 1000.0);
  type0.cid_info = qc::extract_cid_font_info(obj("<< /W [65 [550]] >>"));
  EXPECT_EQ(qc::glyph_width(type0, 0x0041), 550.0);
}

// ---- Font maps built from documents ----

struct BuiltDoc {
  // Owns the parsed document; resources was read from it, so the two are kept together for the
  // test's duration.
  std::unique_ptr<qc::Document> doc;
  qc::PdfObject resources;
};

// Opens the finished file and returns the object `resources_num` as the resources to read.
BuiltDoc open_doc(const qv_test::PdfWriter& w, std::uint32_t resources_num) {
  // Builds the file bytes, given the resources object's number, and opens them from memory through
  // the mapped-file wrapper.
  std::string file = w.finish(resources_num);
  auto doc = qc::Document::from_mmap(qc::MappedFile::from_bytes(std::move(file)));
  EXPECT_TRUE(doc.has_value());
  BuiltDoc out;
  // On failure the EXPECT above has already recorded the error, and an empty result comes back;
  // every caller then stops at ASSERT_TRUE(built.doc).
  if (!doc) return out;
  out.doc = std::move(*doc);
  auto res = out.doc->get_object(resources_num);
  EXPECT_TRUE(res.has_value());
  if (res) out.resources = std::move(*res);
  return out;
}

// Returns the record's address, or null when the name is absent; tests compare these addresses to
// see whether two names or two maps share one record.
const qc::FontInfo* font_of(const qc::FontMap& map, const std::string& name) {
  auto it = map.find(name);
  return it == map.end() ? nullptr : it->second.get();
}

TEST(FontMap, IndirectPieces) {
  qv_test::PdfWriter w;
  // A reserved number lets the resources dictionary be written last, after the fonts whose numbers
  // it lists.
  std::uint32_t res = w.reserve();
  std::uint32_t desc = w.add("<< /Type /FontDescriptor /Flags 64 >>");
  std::uint32_t widths = w.add("[250 333 444]");
  std::uint32_t enc = w.add("<< /BaseEncoding /WinAnsiEncoding /Differences [1 /H /i] >>");
  std::uint32_t tu = w.add_stream(
      "", "/CIDInit /ProcSet findresource begin\n% \xFF\xFE\n1 beginbfchar <02> <263A> endbfchar",
      true);
  // Descriptor, widths, encoding and ToUnicode of this font are all separate indirect objects that
  // build_font_map has to follow.
  std::uint32_t f1 = w.add(
      "<< /Type /Font /Subtype /TrueType /BaseFont /Georgia /FirstChar 1 "
      "/FontDescriptor " +
      std::to_string(desc) + " 0 R /Widths " + std::to_string(widths) + " 0 R /Encoding " +
      std::to_string(enc) + " 0 R /ToUnicode " + std::to_string(tu) + " 0 R >>");
  std::uint32_t old = w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
  // /NoSuchFilter cannot be decoded, so the stream's bytes are read as stored; F3 checks that its
  // CMap still maps A to B.
  std::uint32_t bad_filter =
      w.add_stream("/Filter /NoSuchFilter", "beginbfchar <41> <0042> endbfchar");
  std::uint32_t f3 = w.add("<< /Subtype /Type1 /BaseFont /Raw /ToUnicode " +
                           std::to_string(bad_filter) + " 0 R >>");
  // /F2 appears twice, first as Courier and then as the same object as /F1. /F4 refers to an
  // object that does not exist, /F5 is a string, and /F6 is a direct dictionary.
  w.set(res, "<< /Font << /F2 " + std::to_string(old) + " 0 R /F1 " + std::to_string(f1) +
                 " 0 R /F2 " + std::to_string(f1) + " 0 R /F3 " + std::to_string(f3) +
                 " 0 R /F4 999 0 R /F5 (not a font) /F6 << /BaseFont /Direct >> >> >>");
  auto built = open_doc(w, res);
  ASSERT_TRUE(built.doc);
  qc::FontMap map = qc::build_font_map(built.resources, *built.doc);

  const qc::FontInfo* f = font_of(map, "F1");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->flags, 4u | 2u);  // serif from the name, italic from the descriptor
  EXPECT_EQ(f->widths, (std::vector<double>{250, 333, 444}));
  EXPECT_EQ(qc::glyph_width(*f, 2), 333.0);
  EXPECT_EQ(f->base_encoding, qc::BaseEncoding::WinAnsi);
  EXPECT_EQ(decode(*f, "\x01"), U"H");       // differences
  EXPECT_EQ(decode(*f, "\x02"), U"\u263A");  // ToUnicode despite the stray bytes
  EXPECT_EQ(decode(*f, "\x94"), U"\u201D");  // the base encoding
  // The later of two entries with one name wins.
  EXPECT_EQ(font_of(map, "F2"), f);
  // A ToUnicode stream that cannot be decoded is read raw.
  ASSERT_NE(font_of(map, "F3"), nullptr);
  EXPECT_EQ(decode(*font_of(map, "F3"), "A"), U"B");
  // A missing object reads as null: a record with defaults.
  ASSERT_NE(font_of(map, "F4"), nullptr);
  EXPECT_EQ(font_of(map, "F4")->base_font, "Unknown");
  EXPECT_EQ(font_of(map, "F5"), nullptr);
  ASSERT_NE(font_of(map, "F6"), nullptr);
  EXPECT_EQ(font_of(map, "F6")->base_font, "Direct");

  // Records of indirect fonts are shared by later maps of the document.
  qc::FontMap again = qc::build_font_map(built.resources, *built.doc);
  // A second map of the same document returns the very record of F1, not an equal copy.
  EXPECT_EQ(font_of(again, "F1"), f);
}

// Standard Latin fonts without a base encoding read StandardEncoding, unless flagged symbolic or
// given another encoding; /ToUnicode /Identity-H means the codes are Unicode values.
TEST(FontMap, ImplicitEncodings) {
  struct Case {
    std::string font;  // font dictionary; {D} is replaced by a symbolic descriptor reference
    std::string code;
    std::u32string want;
  };
  // Helvetica with no encoding reads StandardEncoding: the two quote characters become curly
  // quotes, and 0xE9 and 0xF1 become Ø and æ. /Differences changes single codes on top of it, and
  // a named encoding replaces it. The symbolic descriptor stops it, so ' stays '. Symbol uses its
  // own table, and /ToUnicode /Identity-H reads codes as Unicode values.
  const Case cases[] = {
      {"<< /Subtype /Type1 /BaseFont /Helvetica >>", "'`\xE9\xF1", U"\u2019\u2018\u00D8\u00E6"},
      {"<< /Subtype /Type1 /BaseFont /Times-Bold /Encoding << /Differences [65 /B] >> >>", "A'",
       U"B\u2019"},
      {"<< /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>", "'\xE9",
       U"'\u00E9"},
      {"<< /Subtype /Type1 /BaseFont /Helvetica /FontDescriptor {D} >>", "'", U"'"},
      {"<< /Subtype /Type1 /BaseFont /Symbol >>", "a", U"\u03B1"},
      {"<< /Subtype /Type1 /BaseFont /Custom /ToUnicode /Identity-H >>", "A", U"A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.font);
    qv_test::PdfWriter w;
    std::uint32_t res = w.reserve();
    std::uint32_t desc = w.add("<< /Type /FontDescriptor /Flags 4 >>");
    std::string font = c.font;
    // Puts the descriptor's reference in place of the {D} marker, for the one case that uses it.
    if (auto at = font.find("{D}"); at != std::string::npos)
      font.replace(at, 3, std::to_string(desc) + " 0 R");
    std::uint32_t f = w.add(font);
    w.set(res, "<< /Font << /F1 " + std::to_string(f) + " 0 R >> >>");
    auto built = open_doc(w, res);
    ASSERT_TRUE(built.doc);
    qc::FontMap map = qc::build_font_map(built.resources, *built.doc);
    const qc::FontInfo* info = font_of(map, "F1");
    ASSERT_NE(info, nullptr);
    std::u32string text;
    // Each byte is decoded as a code of its own, so one string checks several codes.
    for (char b : c.code) text += decode(*info, std::string(1, b));
    EXPECT_EQ(text, c.want);
  }

  qv_test::PdfWriter w;
  std::uint32_t res = w.reserve();
  // The descendant's collection is the Identity ordering, so only ToUnicode /Identity-H gives the
  // codes meaning.
  std::uint32_t cid = w.add(
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /CIDSystemInfo << /Registry (Adobe) "
      "/Ordering (Identity) /Supplement 0 >> >>");
  std::uint32_t f = w.add("<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H "
                          "/ToUnicode /Identity-H /DescendantFonts [" +
                          std::to_string(cid) + " 0 R] >>");
  w.set(res, "<< /Font << /F1 " + std::to_string(f) + " 0 R >> >>");
  auto built = open_doc(w, res);
  ASSERT_TRUE(built.doc);
  qc::FontMap map = qc::build_font_map(built.resources, *built.doc);
  const qc::FontInfo* info = font_of(map, "F1");
  ASSERT_NE(info, nullptr);
  // With /Identity-H as ToUnicode, each two-byte code is a UTF-16 unit: 0x0041 is A, 0x4F60 is
  // U+4F60, and a lone high surrogate 0xD800 cannot stand alone, so it becomes U+FFFD.
  EXPECT_EQ(decode(*info, std::string("\x00\x41", 2)), U"A");
  EXPECT_EQ(decode(*info, "\x4F\x60"), U"\u4F60");
  EXPECT_EQ(decode(*info, std::string("\xD8\x00", 2)), U"\uFFFD");
}

TEST(FontMap, FontDictionaryReferences) {
  qv_test::PdfWriter w;
  std::uint32_t res = w.reserve();
  std::uint32_t font = w.add("<< /Subtype /Type1 /BaseFont /Times-Roman >>");
  std::uint32_t fonts = w.add("<< /F1 " + std::to_string(font) + " 0 R >>");
  // /Font is itself a reference here, and build_font_map resolves it to the dictionary of fonts.
  w.set(res, "<< /Font " + std::to_string(fonts) + " 0 R >>");
  auto built = open_doc(w, res);
  ASSERT_TRUE(built.doc);
  qc::FontMap map = qc::build_font_map(built.resources, *built.doc);
  ASSERT_NE(font_of(map, "F1"), nullptr);
  EXPECT_EQ(font_of(map, "F1")->base_font, "Times-Roman");

  // Resources without /Font, resources that are not a dictionary, and a /Font reference to a
  // missing object all give an empty map rather than an error.
  EXPECT_TRUE(qc::build_font_map(obj("<< /XObject << >> >>"), *built.doc).empty());
  EXPECT_TRUE(qc::build_font_map(obj("[1 2]"), *built.doc).empty());
  EXPECT_TRUE(qc::build_font_map(obj("<< /Font 12345 0 R >>"), *built.doc).empty());
}

// Prefixes the data with a segment header: the byte 0x80, the segment type, then the data length
// in four bytes, lowest byte first.
std::string pfb_segment(int type, std::string_view data) {
  std::string s = {'\x80', static_cast<char>(type)};
  for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>((data.size() >> (8 * k)) & 0xFF));
  return s + std::string(data);
}

TEST(FontMap, FontProgramEncodings) {
  qv_test::PdfWriter w;
  std::uint32_t res = w.reserve();
  // A Type 1 program whose /Encoding array sets code 1 to /W and code 2 to /o, read from the
  // program text itself.
  std::uint32_t program = w.add_stream(
      "/Length1 60", "%!FontType1\n/Encoding 256 array\ndup 1 /W put dup 2 /o put readonly def",
      true);
  // A similar encoding wrapped in segments and stored as /FontFile3: code 39 names quoteright and
  // code 40 a name containing the byte 0xFF, followed by a binary segment.
  std::uint32_t pfb = w.add_stream(
      "", pfb_segment(1, "/Encoding 256 array dup 39 /quoteright put dup 40 /B\xFF.sc put") +
              pfb_segment(2, "\x01\xFF\xFE binary"));
  std::uint32_t d1 = w.add("<< /FontFile " + std::to_string(program) + " 0 R >>");
  std::uint32_t d2 = w.add("<< /FontFile3 " + std::to_string(pfb) + " 0 R >>");
  std::uint32_t f1 = w.add("<< /Subtype /Type1 /BaseFont /ABCDEF+Sub /FontDescriptor " +
                           std::to_string(d1) + " 0 R >>");
  std::uint32_t f2 =
      w.add("<< /Subtype /Type1 /BaseFont /Seg /FontDescriptor " + std::to_string(d2) + " 0 R >>");
  std::uint32_t f3 = w.add(
      "<< /Subtype /Type1 /BaseFont /Own /Encoding << /Differences [1 /Z] >> "
      "/FontDescriptor " +
      std::to_string(d1) + " 0 R >>");
  std::uint32_t f4 = w.add(
      "<< /Subtype /Type1 /BaseFont /Named /Encoding /WinAnsiEncoding "
      "/FontDescriptor " +
      std::to_string(d2) + " 0 R >>");
  w.set(res, "<< /Font << /F1 " + std::to_string(f1) + " 0 R /F2 " + std::to_string(f2) +
                 " 0 R /F3 " + std::to_string(f3) + " 0 R /F4 " + std::to_string(f4) +
                 " 0 R >> >>");
  auto built = open_doc(w, res);
  ASSERT_TRUE(built.doc);
  qc::FontMap map = qc::build_font_map(built.resources, *built.doc);
  ASSERT_NE(font_of(map, "F1"), nullptr);
  EXPECT_EQ(decode(*font_of(map, "F1"), "\x01\x02"), U"\uFFFD");  // not a one-byte code
  EXPECT_EQ(decode(*font_of(map, "F1"), "\x01"), U"W");
  EXPECT_EQ(decode(*font_of(map, "F1"), "\x02"), U"o");
  ASSERT_NE(font_of(map, "F2"), nullptr);
  EXPECT_EQ(decode(*font_of(map, "F2"), "'"), U"\u2019");
  // A name that is not UTF-8 names no known glyph: the code reads as its byte value.
  EXPECT_EQ(decode(*font_of(map, "F2"), "("), U"(");
  // The program's encoding is read when a code needs it, not copied into the differences.
  EXPECT_TRUE(font_of(map, "F2")->differences.empty());
  // Differences of the font dictionary win over the program's encoding.
  ASSERT_NE(font_of(map, "F3"), nullptr);
  EXPECT_EQ(decode(*font_of(map, "F3"), "\x01"), U"Z");
  // The program decodes what the differences leave open.
  EXPECT_EQ(decode(*font_of(map, "F3"), "\x02"), U"o");
  // A named standard encoding replaces the program's encoding.
  ASSERT_NE(font_of(map, "F4"), nullptr);
  EXPECT_TRUE(font_of(map, "F4")->differences.empty());
  // WinAnsiEncoding maps 0x27 to the straight quote, where the program's own encoding named
  // quoteright.
  EXPECT_EQ(decode(*font_of(map, "F4"), "'"), U"'");
}

TEST(FontMap, DescendantFonts) {
  qv_test::PdfWriter w;
  std::uint32_t res = w.reserve();
  // ToUnicode maps codes 1 to 3 to a, b and c; it is shared by F1 to F4.
  std::uint32_t tu = w.add_stream("", "beginbfrange <0001> <0003> <0061> endbfrange");
  std::uint32_t w_array = w.add("[1 [400 500 600]]");
  // /DW 900 and one range that gives CIDs 1 to 3 the width 700.
  std::uint32_t cid1 = w.add("<< /Subtype /CIDFontType2 /DW 900 /W [1 3 700] >>");
  // Its /W is a reference, which the font map follows to the array of widths.
  std::uint32_t cid2 = w.add("<< /Subtype /CIDFontType2 /W " + std::to_string(w_array) + " 0 R >>");
  std::uint32_t desc_array = w.add("[" + std::to_string(cid2) + " 0 R]");
  std::string type0 = "/Subtype /Type0 /Encoding /Identity-H /ToUnicode " + std::to_string(tu) +
                      " 0 R /DescendantFonts ";
  std::uint32_t f1 = w.add("<< " + type0 + "[" + std::to_string(cid1) + " 0 R] >>");
  // /DescendantFonts is a reference to an array here, rather than an array.
  std::uint32_t f2 = w.add("<< " + type0 + std::to_string(desc_array) + " 0 R >>");
  std::uint32_t f3 = w.add("<< " + type0 + "[<< /W [1 [300]] >>] >>");
  std::uint32_t f4 = w.add("<< " + type0 + "[4444 0 R] >>");
  // The array holds a number and a string; neither is a font, so F5 gets no CID record.
  std::uint32_t f5 = w.add("<< /Subtype /Type0 /DescendantFonts [5 (x)] >>");
  // A descendant that is the Type0 font itself: read once, no loop.
  std::uint32_t f6 = w.reserve();
  // The expected width of 1 for F6 comes from its own /DW, read as the descendant's default width.
  w.set(f6, "<< /Subtype /Type0 /DW 1 /DescendantFonts [" + std::to_string(f6) + " 0 R] >>");
  w.set(res, "<< /Font << /F1 " + std::to_string(f1) + " 0 R /F2 " + std::to_string(f2) +
                 " 0 R /F3 " + std::to_string(f3) + " 0 R /F4 " + std::to_string(f4) + " 0 R /F5 " +
                 std::to_string(f5) + " 0 R /F6 " + std::to_string(f6) + " 0 R >> >>");
  auto built = open_doc(w, res);
  ASSERT_TRUE(built.doc);
  qc::FontMap map = qc::build_font_map(built.resources, *built.doc);
  // Each case records whether a CID record was attached, plus code and width pairs; F4 and F5,
  // with no usable descendant, measure 1000.
  struct Case {
    const char* font;
    bool has_cid;
    std::vector<std::pair<std::uint32_t, double>> widths;
  } cases[] = {
      {"F1", true, {{2, 700}, {4, 900}}}, {"F2", true, {{2, 500}, {3, 600}, {4, 1000}}},
      {"F3", true, {{1, 300}}},           {"F4", false, {{1, 1000}}},
      {"F5", false, {{1, 1000}}},         {"F6", true, {{1, 1}}},
  };
  for (const auto& c : cases) {
    const qc::FontInfo* f = font_of(map, c.font);
    ASSERT_NE(f, nullptr) << c.font;
    EXPECT_TRUE(f->is_type0);
    EXPECT_EQ(f->cid_info.has_value(), c.has_cid) << c.font;
    for (auto [code, width] : c.widths) EXPECT_EQ(qc::glyph_width(*f, code), width) << c.font;
  }
  // Identity-H code 0x0002 falls in the ToUnicode range that starts 0x0001 at a, so it reads b.
  EXPECT_EQ(decode(*font_of(map, "F1"), std::string("\0\2", 2)), U"b");
}

TEST(FontMap, HostileValues) {
  qv_test::PdfWriter w;
  std::uint32_t res = w.reserve();
  std::uint32_t self = w.reserve();
  // An object that is a reference to itself, an encoding that points back at the font, absurd
  // numbers.
  w.set(self, std::to_string(self) + " 0 R");
  std::uint32_t f2 = w.reserve();
  // Every reference in F2 points back at F2 itself, and /FirstChar 1e308 saturates to 4294967295,
  // so /Widths places its first entry at that code.
  w.set(f2, "<< /Subtype /Type1 /FirstChar 1e308 /Widths [1 2 3] /Encoding " + std::to_string(f2) +
                " 0 R /ToUnicode " + std::to_string(f2) + " 0 R /FontDescriptor " +
                std::to_string(f2) + " 0 R >>");
  // A range giving every CID 123, then a list of nine widths starting at 4294967290, which runs
  // past the largest CID.
  std::uint32_t cid = w.add("<< /W [0 4294967295 123 4294967290 [1 2 3 4 5 6 7 8 9]] >>");
  std::uint32_t f3 =
      w.add("<< /Subtype /Type0 /DescendantFonts [" + std::to_string(cid) + " 0 R] >>");
  w.set(res, "<< /Font << /F1 " + std::to_string(self) + " 0 R /F2 " + std::to_string(f2) +
                 " 0 R /F3 " + std::to_string(f3) + " 0 R >> >>");
  auto built = open_doc(w, res);
  ASSERT_TRUE(built.doc);
  qc::FontMap map = qc::build_font_map(built.resources, *built.doc);
  ASSERT_NE(font_of(map, "F1"), nullptr);
  // The self-referring object resolves to nothing usable, leaving a record with defaults.
  EXPECT_EQ(font_of(map, "F1")->base_font, "Unknown");
  ASSERT_NE(font_of(map, "F2"), nullptr);
  EXPECT_EQ(font_of(map, "F2")->first_char, 4294967295u);
  // Code 4294967295 equals first_char, so it takes index 0 of /Widths: 1.
  EXPECT_EQ(qc::glyph_width(*font_of(map, "F2"), 4294967295u), 1.0);
  ASSERT_NE(font_of(map, "F3"), nullptr);
  // CID 65535 is only in the range, so it gets 123. CID 4294967295 is the sixth entry of the list,
  // which comes after the range and wins: 6.
  EXPECT_EQ(qc::glyph_width(*font_of(map, "F3"), 65535), 123.0);
  EXPECT_EQ(qc::glyph_width(*font_of(map, "F3"), 4294967295u), 6.0);
}

}  // namespace

namespace {

// A subset tag is exactly six capital letters followed by '+'. Five letters, a lower-case letter
// or seven letters leave the name whole, and "ABCDEF+" alone strips to the empty name.
TEST(StandardFonts, SubsetPrefix) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"ABCDEF+Arial-BoldMT", "Arial-BoldMT"}, {"Arial-BoldMT", "Arial-BoldMT"},
      {"ABCDE+Arial", "ABCDE+Arial"},          {"ABCDEf+Arial", "ABCDEf+Arial"},
      {"ABCDEFG+Arial", "ABCDEFG+Arial"},      {"ABCDEF+", ""},
      {"", ""},
  };
  for (auto [name, want] : cases) EXPECT_EQ(qc::strip_subset_prefix(name), want) << name;
  // Flags are computed on the name without its tag: "BOLDAB+" spells no style.
  EXPECT_EQ(qc::compute_font_flags("BOLDAB+Helvetica", false, 0), 0u);
  EXPECT_EQ(qc::compute_font_flags("CMRABC+Helvetica", false, 0), 0u);
  EXPECT_EQ(qc::compute_font_flags("ABCDEF+CMSY10", false, 0), 4u | 2u);
}

// Names of common substitutes map to the standard font they stand in for: Arial to Helvetica,
// Times New Roman in its spellings to Times, Courier New to Courier. The style comes from a comma
// suffix or a -Bold or -Italic part, and MT or PS endings are ignored. Other designs, such as
// Helvetica-Narrow, Arial-Black or ArialUnicodeMS, match nothing.
TEST(StandardFonts, NameMatching) {
  using SF = qc::StandardFont;
  const std::pair<const char*, std::optional<SF>> cases[] = {
      {"Helvetica", SF::Helvetica},
      {"Helvetica-BoldOblique", SF::HelveticaBoldOblique},
      {"Arial", SF::Helvetica},
      {"ArialMT", SF::Helvetica},
      {"Arial,Bold", SF::HelveticaBold},
      {"Arial-BoldMT", SF::HelveticaBold},
      {"ABCDEF+Arial-BoldItalicMT", SF::HelveticaBoldOblique},
      {"Arial-ItalicMT", SF::HelveticaOblique},
      {"Times-Roman", SF::TimesRoman},
      {"Times-BoldItalic", SF::TimesBoldItalic},
      {"TimesNewRoman", SF::TimesRoman},
      {"TimesNewRoman,Italic", SF::TimesItalic},
      {"TimesNewRomanPSMT", SF::TimesRoman},
      {"TimesNewRomanPS-BoldMT", SF::TimesBold},
      {"Times New Roman", SF::TimesRoman},
      {"Courier", SF::Courier},
      {"CourierNew", SF::Courier},
      {"CourierNewPSMT", SF::Courier},
      {"CourierNew,BoldItalic", SF::CourierBoldOblique},
      {"CourierNewPS-BoldMT", SF::CourierBold},
      {"Symbol", SF::Symbol},
      {"SymbolMT", SF::Symbol},
      {"ZapfDingbats", SF::ZapfDingbats},
      {"Dingbats", SF::ZapfDingbats},
      {"Helvetica-Narrow", std::nullopt},
      {"Arial-Black", std::nullopt},
      {"ArialUnicodeMS", std::nullopt},
      {"Georgia", std::nullopt},
      {"Unknown", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(qc::match_standard_font(name), want) << name;
}

// Fonts without /Widths whose name is a standard font measure their glyphs with the standard
// metrics, through the font's encoding; glyph_width and the prepared code table agree.
TEST(StandardFonts, WidthsWithoutWidthsArray) {
  // Each case sums per-code widths in thousandths of an em. For Helvetica, Hello is H 722 + e 556
  // + l 222 + l 222 + o 556 = 2278, and Courier's 600 per glyph gives 3000 for five letters.
  struct Case {
    const char* font;     // entries of the font dictionary
    std::string text;     // codes shown
    double want;          // total width in thousandths of an em
  } cases[] = {
      {"/Subtype /Type1 /BaseFont /Helvetica", "Hello", 2278},
      {"/Subtype /Type1 /BaseFont /Helvetica-Bold", "Hello", 2445},
      {"/Subtype /TrueType /BaseFont /ArialMT", "Hello", 2278},
      {"/Subtype /TrueType /BaseFont /Arial,Bold", "Hello", 2445},
      {"/Subtype /TrueType /BaseFont /ABCDEF+Arial-BoldMT", "Hello", 2445},
      {"/Subtype /Type1 /BaseFont /Times-Roman", "Hello", 2222},
      {"/Subtype /TrueType /BaseFont /TimesNewRomanPS-BoldMT", "Hello", 2278},
      {"/Subtype /TrueType /BaseFont /CourierNew,Italic", "Hello", 3000},
      {"/Subtype /Type1 /BaseFont /Courier-BoldOblique", "Hi", 1200},
      // StandardEncoding by default (0x27 is quoteright); a named encoding or /Differences
      // changes the glyph and so the width.
      {"/Subtype /Type1 /BaseFont /Helvetica", "'", 222},
      {"/Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding", "'", 191},
      {"/Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding", "\x97", 1000},
      {"/Subtype /Type1 /BaseFont /Helvetica /Encoding /MacRomanEncoding", "\xD1", 1000},
      {"/Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [39 /quotesingle] >>", "'",
       191},
      {"/Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [1 /H /e] >>", "\x01\x02",
       1278},
      // A code StandardEncoding leaves empty is measured as the Latin-1 character it reads as.
      {"/Subtype /Type1 /BaseFont /Helvetica", "\xE4", 556},
      // Unknown glyph names and control codes show .notdef (as wide as a space).
      {"/Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [65 /g17] >>", "A", 278},
      {"/Subtype /Type1 /BaseFont /Helvetica", std::string("\0", 1), 278},
      // Symbol and ZapfDingbats use their built-in encodings.
      {"/Subtype /Type1 /BaseFont /Symbol", "a\xA3", 631 + 549},
      {"/Subtype /Type1 /BaseFont /ZapfDingbats", "!", 974},
      // /Widths present: the font's own widths, the standard metrics play no part.
      {"/Subtype /Type1 /BaseFont /Helvetica /FirstChar 72 /Widths [100]", "H", 100},
      // Not a standard font: the default width.
      {"/Subtype /TrueType /BaseFont /Georgia", "Hi", 2000},
      {"/Subtype /Type1 /BaseFont /Helvetica-Narrow", "Hi", 2000},
      {"/Subtype /Type3 /BaseFont /Helvetica", "Hi", 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.font) + " | " + c.text);
    qv_test::PdfWriter w;
    std::uint32_t res = w.reserve();
    std::uint32_t font = w.add(std::string("<< /Type /Font ") + c.font + " >>");
    w.set(res, "<< /Font << /F1 " + std::to_string(font) + " 0 R >> >>");
    auto built = open_doc(w, res);
    ASSERT_TRUE(built.doc);
    qc::FontMap map = qc::build_font_map(built.resources, *built.doc);
    const qc::FontInfo* f = font_of(map, "F1");
    ASSERT_NE(f, nullptr);
    double total = 0, prepared_total = 0;
    // Both sums run over the same codes: glyph_width is the reference, and find_prepared reads the
    // one-byte entry of the prepared table, which must exist for every code shown.
    for (char ch : c.text) {
      const auto code = static_cast<std::uint8_t>(ch);
      total += qc::glyph_width(*f, code);
      const qc::PreparedCode* p = qc::find_prepared(*f, code, 1);
      ASSERT_NE(p, nullptr);
      prepared_total += p->width;
    }
    EXPECT_DOUBLE_EQ(total, c.want);
    EXPECT_DOUBLE_EQ(prepared_total, c.want);
  }
  // The named glyphs of the metrics.
  EXPECT_EQ(qc::standard_glyph_width(qc::StandardFont::TimesItalic, "fi"), 500.0);
  EXPECT_EQ(qc::standard_glyph_width(qc::StandardFont::Symbol, "Euro"), 750.0);
  EXPECT_EQ(qc::standard_glyph_width(qc::StandardFont::Courier, "nosuchglyph"), std::nullopt);
}

// Type0 fonts without ToUnicode maps decode through the predefined CMap their /Encoding names:
// the Unicode-based ones read the code itself, the legacy ones go code -> CID -> character of the
// Adobe collection; Identity codes are CIDs of the descendant's collection when it names one.
TEST(PredefinedCMaps, DecodeWithoutToUnicode) {
  // The expected text is Unicode, and vertical is true for the -V CMaps, which set the font's
  // writing mode.
  struct Case {
    const char* encoding;
    const char* ordering;
    std::string text;
    std::u32string want;
    bool vertical;
  } cases[] = {
      {"/UniJIS-UCS2-H", "Japan1", std::string("\x65\xE5\x67\x2C\x00\x41", 6), U"日本A", false},
      {"/UniJIS-UCS2-V", "Japan1", std::string("\x65\xE5", 2), U"日", true},
      {"/UniGB-UTF16-H", "GB1", std::string("\xD8\x40\xDC\x00\x4F\x60", 6), U"\U00020000你",
       false},
      {"/UniKS-UCS2-H", "Korea1", std::string("\xD8\x00", 2), U"\uFFFD", false},
      {"/90ms-RKSJ-H", "Japan1", "\x93\xFA\x96\x7B" "A", U"日本A", false},
      {"/90ms-RKSJ-V", "Japan1", "\x81\x41", U"\u3001", true},
      {"/GBK-EUC-H", "GB1", "\xC4\xE3\xBA\xC3", U"你好", false},
      {"/B5pc-H", "CNS1", "\xA7\xDA", U"我", false},
      {"/KSCms-UHC-H", "Korea1", "\xC7\xD1\xB1\xB9", U"한국", false},
      {"/Identity-H", "Japan1", std::string("\x00\x22\x04\x65\x03\x4B", 6), U"A亜あ", false},
      {"/Identity-V", "Identity", std::string("\x00\x22", 2), U"\uFFFD", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    qv_test::PdfWriter w;
    std::uint32_t res = w.reserve();
    std::uint32_t cid_font = w.add(
        std::string("<< /Type /Font /Subtype /CIDFontType0 /BaseFont /HeiseiMin-W3 "
                    "/CIDSystemInfo << /Registry (Adobe) /Ordering (") +
        c.ordering + ") /Supplement 6 >> /DW 1000 /W [34 [600]] >>");
    std::uint32_t font = w.add(std::string("<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding ") +
                               c.encoding + " /DescendantFonts [" + std::to_string(cid_font) +
                               " 0 R] >>");
    w.set(res, "<< /Font << /F1 " + std::to_string(font) + " 0 R >> >>");
    auto built = open_doc(w, res);
    ASSERT_TRUE(built.doc);
    qc::FontMap map = qc::build_font_map(built.resources, *built.doc);
    const qc::FontInfo* f = font_of(map, "F1");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->vertical, c.vertical);
    std::u32string text;
    std::string_view rest = c.text;
    // code_length gives the byte length of the next code under the font's CMap, so in the
    // 90ms-RKSJ-H case A takes one byte and each kanji two. Under Identity-H, code 0x0022 is CID
    // 34, A in Japan1; under Identity-V with the Identity ordering there is no collection to read,
    // hence U+FFFD.
    while (!rest.empty()) {
      const std::size_t n = qc::code_length(*f, rest);
      text += decode(*f, rest.substr(0, n));
      rest.remove_prefix(n);
    }
    EXPECT_EQ(text, c.want);
  }
}

// A Type0 font whose /Encoding is an embedded CMap stream: its code space splits the codes (one
// byte here), its cidrange and cidchar entries give the CIDs (for widths and for the collection's
// characters), and usecmap brings in a predefined CMap for what it leaves out.
TEST(EmbeddedCMaps, CodeSpaceCidsAndUsecmap) {
  // Each case gives a CMap program, an optional /UseCMap entry, optional ToUnicode text, the codes
  // shown, the expected characters, and the width the first code must measure. In the first case
  // <41> to <5A> start at CID 34, so A is CID 34 with width 600 from /W and reads as A, while <20>
  // is CID 1 and reads as a space.
  struct Case {
    const char* label;
    std::string cmap;        // the CMap program
    std::string use_cmap;    // /UseCMap entry of the stream, or empty
    std::string to_unicode;  // ToUnicode program, or empty
    std::string text;
    std::u32string want;
    double width_of_first;   // glyph width of the first code
  } cases[] = {
      {"one-byte code space",
       "begincmap 1 begincodespacerange <00> <FF> endcodespacerange\n"
       "1 begincidrange <41> <5A> 34 endcidrange 1 begincidchar <20> 1 endcidchar endcmap",
       "", "", "AB C", U"AB C", 600},
      {"one-byte codes through ToUnicode",
       "begincodespacerange <00> <FF> endcodespacerange", "",
       "beginbfrange <41> <42> <0058> endbfrange", "AB", U"XY", 1000},
      {"mixed widths",
       "2 begincodespacerange <00> <80> <8140> <FFFF> endcodespacerange\n"
       "begincidrange <41> <41> 34 <8140> <8140> 633 endcidrange",
       "", "", "A\x81\x40", U"A\u3000", 600},
      {"usecmap in the program", "/90ms-RKSJ-H usecmap\nbegincidchar <41> 35 endcidchar", "", "",
       "A\x93\xFA", U"B\u65E5", 1000},
      {"usecmap in the dictionary", "begincidchar <41> 35 endcidchar", "/UseCMap /90ms-RKSJ-H", "",
       "\x93\xFA", U"\u65E5", 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    qv_test::PdfWriter w;
    std::uint32_t res = w.reserve();
    // The CMap stream becomes the font's /Encoding; a /UseCMap entry, when given, is added to its
    // dictionary.
    std::uint32_t cmap = w.add_stream("/Type /CMap " + c.use_cmap, c.cmap, true);
    std::uint32_t cid_font = w.add(
        "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /HeiseiMin-W3 /CIDSystemInfo << "
        "/Registry (Adobe) /Ordering (Japan1) /Supplement 6 >> /DW 1000 /W [34 [600]] >>");
    std::string extra;
    if (!c.to_unicode.empty())
      extra = " /ToUnicode " + std::to_string(w.add_stream("", c.to_unicode)) + " 0 R";
    std::uint32_t font = w.add("<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding " +
                               std::to_string(cmap) + " 0 R /DescendantFonts [" +
                               std::to_string(cid_font) + " 0 R]" + extra + " >>");
    w.set(res, "<< /Font << /F1 " + std::to_string(font) + " 0 R >> >>");
    auto built = open_doc(w, res);
    ASSERT_TRUE(built.doc);
    qc::FontMap map = qc::build_font_map(built.resources, *built.doc);
    const qc::FontInfo* f = font_of(map, "F1");
    ASSERT_NE(f, nullptr);
    std::u32string text;
    std::string_view rest = c.text;
    bool first = true;
    while (!rest.empty()) {
      const std::size_t n = qc::code_length(*f, rest);
      if (first) {
        std::uint32_t v = 0;
        // Packs the code's bytes big-endian into the number glyph_width takes: A gives 0x41, and
        // the bytes 81 40 give 0x8140.
        for (char b : rest.substr(0, n)) v = v << 8 | static_cast<std::uint8_t>(b);
        EXPECT_EQ(qc::glyph_width(*f, v), c.width_of_first);
        first = false;
      }
      text += decode(*f, rest.substr(0, n));
      rest.remove_prefix(n);
    }
    EXPECT_EQ(text, c.want);
  }
}

// Vertical metrics: /W2 lists (triples per CID) and ranges, /DW2 for the rest with vx = w0 / 2;
// malformed entries (a cut triple, a reversed range, a name) are skipped.
TEST(CIDFonts, VerticalMetricsFromW2AndDW2) {
  // /DW2 [900 -1100] sets vy 900 and w1 -1100 for CIDs that /W2 does not cover, with vx half the
  // glyph's width. CID 10's list holds whole triples for CIDs 10 and 11, and the stray 1 leaves
  // CID 12 at the default. The range 20 25 gives CIDs 20 to 25 one triple, with vx fixed at 400
  // whatever their width. The reversed range 30 29, the name and the short list for CID 40 are
  // skipped.
  const qc::CIDFontInfo info = qc::extract_cid_font_info(
      obj("<< /DW2 [900 -1100] /W2 [10 [-500 250 880 -600 300 870 1] 20 25 -800 400 880 "
          "30 29 -1 2 3 /x 40 [-700] ] >>"));
  const struct {
    std::uint32_t cid;
    double w0, w1, vx, vy;
  } cases[] = {
      {10, 1000, -500, 250, 880}, {11, 1000, -600, 300, 870}, {12, 1000, -1100, 500, 900},
      {20, 1000, -800, 400, 880}, {25, 600, -800, 400, 880},  {26, 600, -1100, 300, 900},
      {30, 1000, -1100, 500, 900}, {40, 800, -1100, 400, 900},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cid);
    // w0 is the horizontal width passed in; under /DW2, vx is w0 / 2, so CID 26 with width 600
    // gets 300 and CID 40 with 800 gets 400.
    const qc::VerticalMetric m = qc::cid_vertical_metric(info, c.cid, c.w0);
    EXPECT_EQ(m.w1, c.w1);
    EXPECT_EQ(m.vx, c.vx);
    EXPECT_EQ(m.vy, c.vy);
  }
  // Without /DW2: one em down, the origin 880 above the glyph's horizontal origin.
  const qc::VerticalMetric plain = qc::cid_vertical_metric(qc::CIDFontInfo{}, 5, 1000);
  EXPECT_EQ(plain.w1, -1000);
  EXPECT_EQ(plain.vy, 880);
}

// The descriptor's /Ascent and /Descent give the glyph boxes' extent when plausible: a small
// ascent is kept when the height is (TeX's extension font hangs its glyphs below the origin).
TEST(FontDescriptors, VerticalExtent) {
  // Expected values are the entries divided by 1000, and a positive descent is read as its
  // negative. Ascent 40 with descent -600 is kept because the whole height is plausible. A height
  // of 200, an ascent of 5000 or a negative ascent is rejected, and rejected or missing entries
  // leave both at 0.
  const struct {
    const char* entries;
    double ascent, descent;
  } cases[] = {
      {"/Ascent 750 /Descent -250", 0.75, -0.25},
      {"/Ascent 40 /Descent -600", 0.04, -0.6},
      {"/Ascent 750 /Descent 250", 0.75, -0.25},  // written positive
      {"/Ascent 100 /Descent -100", 0, 0},        // too small
      {"/Ascent 5000 /Descent -100", 0, 0},       // too large
      {"/Ascent -40 /Descent -600", 0, 0},
      {"", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries);
    qv_test::PdfWriter w;
    std::uint32_t res = w.reserve();
    std::uint32_t desc =
        w.add(std::string("<< /Type /FontDescriptor /Flags 4 ") + c.entries + " >>");
    // Every case uses the same font and name; only the descriptor's entries change.
    std::uint32_t font = w.add("<< /Type /Font /Subtype /Type1 /BaseFont /CMEX10 /FontDescriptor " +
                               std::to_string(desc) + " 0 R >>");
    w.set(res, "<< /Font << /F1 " + std::to_string(font) + " 0 R >> >>");
    auto built = open_doc(w, res);
    ASSERT_TRUE(built.doc);
    qc::FontMap map = qc::build_font_map(built.resources, *built.doc);
    const qc::FontInfo* f = font_of(map, "F1");
    ASSERT_NE(f, nullptr);
    EXPECT_DOUBLE_EQ(f->ascent, c.ascent);
    EXPECT_DOUBLE_EQ(f->descent, c.descent);
  }
}

// A descriptor's /ItalicAngle marks the font italic when it slants, whatever the name and flags.
TEST(FontDescriptors, ItalicAngleMeansItalic) {
  // The descriptor carries /Flags 32, and the name Corporate implies no style, so only
  // /ItalicAngle can set bit 2. A tiny angle such as -0.01 counts as no slant, and an angle that
  // is not a number is ignored.
  const struct {
    const char* entries;
    bool italic;
  } cases[] = {
      {"/ItalicAngle -12", true},
      {"/ItalicAngle 9.5", true},
      {"/ItalicAngle 0", false},
      {"/ItalicAngle -0.01", false},  // rounding noise
      {"/ItalicAngle /Slanted", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries);
    qv_test::PdfWriter w;
    std::uint32_t res = w.reserve();
    std::uint32_t desc =
        w.add(std::string("<< /Type /FontDescriptor /Flags 32 ") + c.entries + " >>");
    std::uint32_t font = w.add("<< /Type /Font /Subtype /TrueType /BaseFont /Corporate "
                               "/FontDescriptor " + std::to_string(desc) + " 0 R >>");
    w.set(res, "<< /Font << /F1 " + std::to_string(font) + " 0 R >> >>");
    auto built = open_doc(w, res);
    ASSERT_TRUE(built.doc);
    qc::FontMap map = qc::build_font_map(built.resources, *built.doc);
    const qc::FontInfo* f = font_of(map, "F1");
    ASSERT_NE(f, nullptr);
    // Bit 2 of the record's flags is the italic bit.
    EXPECT_EQ((f->flags & 2) != 0, c.italic);
  }
}

// Widths of predefined-CMap fonts are looked up by CID: 'A' is CID 34 in Adobe-Japan1 (read as
// UCS-2 or as a CID), and 90ms-RKSJ-H shows the one-byte 'A' as the half-width CID 264.
TEST(PredefinedCMaps, WidthsByCid) {
  qv_test::PdfWriter w;
  std::uint32_t res = w.reserve();
  std::uint32_t cid_font = w.add(
      "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /HeiseiMin-W3 /CIDSystemInfo << /Registry "
      "(Adobe) /Ordering (Japan1) /Supplement 6 >> /DW 1000 /W [34 [600] 264 [500]] >>");
  std::string fonts;
  // Three fonts share one descendant and differ only in the predefined CMap named by /Encoding.
  for (auto [key, enc] : {std::pair{"U", "UniJIS-UCS2-H"}, {"R", "90ms-RKSJ-H"}, {"I", "Identity-H"}})
    fonts += std::string("/") + key + " << /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /" +
             enc + " /DescendantFonts [" + std::to_string(cid_font) + " 0 R] >> ";
  w.set(res, "<< /Font << " + fonts + ">> >>");
  auto built = open_doc(w, res);
  ASSERT_TRUE(built.doc);
  qc::FontMap map = qc::build_font_map(built.resources, *built.doc);
  ASSERT_TRUE(font_of(map, "U") && font_of(map, "R") && font_of(map, "I"));
  // Under UniJIS-UCS2-H, code 0x41 is A, CID 34 in Japan1, so width 600; 0x65E5 maps to a CID that
  // /W does not list, so /DW 1000.
  EXPECT_EQ(qc::glyph_width(*font_of(map, "U"), 0x41), 600.0);
  EXPECT_EQ(qc::glyph_width(*font_of(map, "U"), 0x65E5), 1000.0);
  EXPECT_EQ(qc::glyph_width(*font_of(map, "R"), 0x41), 500.0);  // half-width 'A', CID 264
  EXPECT_EQ(qc::glyph_width(*font_of(map, "I"), 34), 600.0);
  // Under Identity-H the code is the CID: 34 hits /W, while 0x41 is CID 65 and falls to /DW.
  EXPECT_EQ(qc::glyph_width(*font_of(map, "I"), 0x41), 1000.0);
}

// Font programs FreeType cannot read, or reads but finds nothing in, leave decoding to the next
// source: never a failure.
TEST(FontPrograms, MalformedProgramsFallBack) {
  const std::string ttf_header("\x00\x01\x00\x00\x00\x04\x00\x40\x00\x02\x00\x00", 12);
  // The header followed by the tags cmap, glyf, head and post, each with twelve bytes of nonsense.
  const std::string garbage_tables =
      ttf_header + "cmap" + std::string("\0\0\0\0\0\0\0\x40\xFF\xFF\xFF\xF0", 12) + "glyf" +
      std::string(12, '\xFF') + "head" + std::string(12, '\x7F') + "post" + std::string(12, '\0');
  // The cases cover an empty program, a header alone, nonsense tables with and without trailing
  // bytes, an OTTO-tagged program of filler, a cut CFF, a Type 1 text whose encrypted part is
  // junk, and a segment header in front of text.
  const struct {
    const char* key;
    std::string program;
  } cases[] = {
      {"FontFile2", ""},
      {"FontFile2", ttf_header},
      {"FontFile2", garbage_tables},
      {"FontFile2", garbage_tables + std::string(4096, '\xAB')},
      {"FontFile3", "OTTO" + std::string(64, '\x01')},
      {"FontFile3", std::string("\x01\x00\x04\x01\x00\x01\x01\x01\x41\x00", 10)},  // a cut CFF
      {"FontFile", "%!PS-AdobeFont-1.0: X\n/Encoding 256 array\ndup 65 /B put\neexec\n\xFF\xFF"},
      {"FontFile", std::string("\x80\x01\xFF\xFF\xFF\x7F", 6) + "%!PS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " of " + std::to_string(c.program.size()) + " bytes");
    qv_test::PdfWriter w;
    std::uint32_t res = w.reserve();
    std::uint32_t program = w.add_stream("", c.program);
    std::uint32_t desc =
        w.add(std::string("<< /Type /FontDescriptor /Flags 4 /") + c.key + " " +
              std::to_string(program) + " 0 R >>");
    // Each program is tried through two fonts: a simple TrueType font and a Type0 font whose
    // descendant shares the descriptor.
    std::uint32_t simple = w.add("<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Any "
                                 "/FontDescriptor " + std::to_string(desc) + " 0 R >>");
    std::uint32_t cid_font = w.add(
        "<< /Type /Font /Subtype /CIDFontType2 /CIDSystemInfo << /Registry (Adobe) /Ordering "
        "(Identity) >> /FontDescriptor " + std::to_string(desc) + " 0 R >>");
    std::uint32_t type0 = w.add("<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+Any /Encoding "
                                "/Identity-H /DescendantFonts [" + std::to_string(cid_font) +
                                " 0 R] >>");
    w.set(res, "<< /Font << /S " + std::to_string(simple) + " 0 R /C " + std::to_string(type0) +
                   " 0 R >> >>");
    auto built = open_doc(w, res);
    ASSERT_TRUE(built.doc);
    qc::FontMap map = qc::build_font_map(built.resources, *built.doc);
    const qc::FontInfo* s = font_of(map, "S");
    const qc::FontInfo* t = font_of(map, "C");
    ASSERT_TRUE(s && t);
    const std::u32string a = decode(*s, "A");
    // A may read as B when the Type 1 program's encoding (dup 65 /B put) is used, or as A when
    // decoding falls to the byte value; both are accepted.
    EXPECT_TRUE(a == U"A" || a == U"B") << "got " << a.size() << " characters";
    EXPECT_EQ(decode(*s, "\x01"), U"\uFFFD");
    // With the Identity ordering and no usable program, the Type0 code has no source left and
    // decodes to U+FFFD.
    EXPECT_EQ(decode(*t, std::string("\0\x41", 2)), U"\uFFFD");
    // decoding_sources lists the sources in the order they are consulted, and the last one must be
    // the fallback.
    EXPECT_EQ(qc::decoding_sources(*t).back(), "fallback");
  }
}

// The prepared whole-code table that glyph emission reads must agree, code for code, with
// decode_chars and glyph_width, which remain the reference.
struct PreparedCase {
  const char* name;
  const char* font;
  std::string to_unicode;  // CMap text, or empty
  const char* cid_font;    // descendant font dictionary for Type0 fonts, or null
};

TEST(PreparedCodeTable, AgreesWithDecodeAndWidth) {
  // Code 0x0011 maps to two characters and 0x0104 to none, so neither fits the table as one
  // character. The ranges map 0x20 to 0x7E onto A upward and give 0x130 to 0x132 array
  // destinations.
  const std::string cmap =
      "begincmap\n3 beginbfchar\n<0003> <0020>\n<0011> <00660069>\n<0104> <>\nendbfchar\n"
      "2 beginbfrange\n<0020> <007E> <0041>\n<0130> <0132> [<0061> <00620063>]\nendbfrange\n"
      "endcmap\n";
  const std::string simple_cmap = "1 beginbfchar\n<41> <03B1>\nendbfchar\n";
  const PreparedCase cases[] = {
      {"plain", "<< /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /Widths [250 300 350] >>",
       "", nullptr},
      {"winansi differences",
       "<< /Subtype /TrueType /BaseFont /Arial /FirstChar 65 /Widths [500 600]"
       " /Encoding << /BaseEncoding /WinAnsiEncoding /Differences [1 /H /f_i 66 /uni20AC] >> >>",
       "", nullptr},
      {"simple with ToUnicode", "<< /Subtype /Type1 /BaseFont /Times-Roman >>", simple_cmap,
       nullptr},
      {"symbol", "<< /Subtype /Type1 /BaseFont /Symbol >>", "", nullptr},
      {"type0", "<< /Subtype /Type0 /BaseFont /ABCDEF+Font /Encoding /Identity-H >>", cmap,
       "<< /Subtype /CIDFontType2 /DW 700 /W [3 [250 260] 32 40 500 304 [900]] >>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto font = qc::extract_font_info(obj(c.font));
    if (!c.to_unicode.empty()) font.to_unicode = *qc::parse_cmap(c.to_unicode);
    if (c.cid_font) font.cid_info = qc::extract_cid_font_info(obj(c.cid_font));
    // Prepares the decoding state, then builds the whole-code table that find_prepared reads.
    qc::prepare_decoding(font);
    qc::prepare_code_table(font);
    ASSERT_FALSE(font.code_table.empty());
    // The Type0 case uses Identity-H, so codes are two bytes and every value up to 0xFFFF is
    // tried; simple fonts try all 256 one-byte codes.
    const std::size_t len = font.is_type0 ? 2 : 1;
    const std::uint32_t last = font.is_type0 ? 0xFFFF : 0xFF;
    std::size_t covered = 0;
    for (std::uint32_t code = 0; code <= last; ++code) {
      const qc::PreparedCode* p = qc::find_prepared(font, code, len);
      // Codes absent from the table are passed over; only the entries present must agree.
      if (!p) continue;
      ++covered;
      std::string bytes;
      if (len == 2) bytes += static_cast<char>(code >> 8);
      bytes += static_cast<char>(code & 0xFF);
      const std::u32string want = decode(font, bytes);
      // A single-character result is stored as p->c. Anything else, such as fi for 0x0011 or
      // nothing for 0x0104, must be marked kCodeSlow.
      if (want.size() == 1) {
        EXPECT_EQ(p->c, want[0]) << "code " << code;
      } else {
        EXPECT_EQ(p->c, qc::kCodeSlow) << "code " << code;
      }
      EXPECT_EQ(p->width, qc::glyph_width(font, code)) << "code " << code;
    }
    // At least one code must have been in the table, so a table that matches no code cannot pass.
    EXPECT_GT(covered, 0u);
  }
}

}  // namespace
