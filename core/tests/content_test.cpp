// The content-stream interpreter: state operators, text showing and glyph placement, synthetic
// spaces, XObjects and forms, and hostile streams.

#include "quorvane/content.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>
#include <string>
#include <vector>

using namespace quorvane_core;

namespace {

using namespace std::string_literals;

// ---- fixtures ----

// A simple font with widths from `first_char` on; without ToUnicode, codes decode to their byte
// values.
std::shared_ptr<const FontInfo> simple_font(std::uint32_t first_char, std::vector<double> widths) {
  auto f = std::make_shared<FontInfo>();
  f->first_char = first_char;
  f->widths = std::move(widths);
  return f;
}

// F1: "A" to "D" 500 wide, everything else 1000 (the default width).
FontMap standard_fonts() { return {{"F1", simple_font(65, {500, 500, 500, 500})}}; }

std::shared_ptr<const FormXObject> make_form(std::string content, Matrix matrix = {},
                                             FontMap fonts = {}) {
  auto form = std::make_shared<FormXObject>();
  form->content = std::move(content);
  form->matrix = matrix;
  form->fonts = std::move(fonts);
  return form;
}

XObjectData form_entry(std::shared_ptr<const FormXObject> form) {
  return XObjectData{XObjectData::Kind::Form, std::move(form)};
}

std::string text_of(const ContentResult& r) {
  std::string s;
  for (const CharInfo& c : r.chars) s += c.c < 0x80 ? static_cast<char>(c.c) : '?';
  return s;
}

void expect_box(const CharInfo& c, double x0, double y0, double x1, double y1) {
  EXPECT_NEAR(c.x0, x0, 1e-9);
  EXPECT_NEAR(c.y0, y0, 1e-9);
  EXPECT_NEAR(c.x1, x1, 1e-9);
  EXPECT_NEAR(c.y1, y1, 1e-9);
}

// Runs `content` operator by operator through execute_operator_full and returns the final state.
TextState run_state(std::string_view content, const FontMap& fonts = {}) {
  TextState state;
  ContentResult result;
  OperandStack stack;
  XObjectMap xobjects;
  std::size_t pos = 0;
  auto is_op = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '\'' || c == '"' || c == '*';
  };
  while (pos < content.size()) {
    char c = content[pos];
    if (c == ' ' || c == '\n') {
      ++pos;
    } else if (is_op(c)) {
      std::size_t start = pos;
      while (pos < content.size() && is_op(content[pos])) ++pos;
      execute_operator_full(content.substr(start, pos - start), stack, state, result, fonts,
                            xobjects, 0);
      stack.clear();
    } else if (auto op = parse_operand(content, pos)) {
      stack.push(std::move(*op));
    }
  }
  return state;
}

void expect_matrix(const Matrix& m, Matrix want) {
  EXPECT_DOUBLE_EQ(m.a, want.a);
  EXPECT_DOUBLE_EQ(m.b, want.b);
  EXPECT_DOUBLE_EQ(m.c, want.c);
  EXPECT_DOUBLE_EQ(m.d, want.d);
  EXPECT_DOUBLE_EQ(m.e, want.e);
  EXPECT_DOUBLE_EQ(m.f, want.f);
}

// ---- records ----

TEST(MatrixTest, MulAppliesTheArgumentFirst) {
  const Matrix m{2, 3, 5, 7, 11, 13};
  expect_matrix(Matrix{}.mul(m), m);
  expect_matrix(m.mul(Matrix{}), m);
  // The receiver's translation is added unscaled.
  expect_matrix(Matrix{1, 0, 0, 1, 10, 20}.mul(Matrix{2, 0, 0, 2, 0, 0}), {2, 0, 0, 2, 10, 20});
  // General product: the point (1, 0) through q then p equals through p.mul(q).
  const Matrix p{0, 1, -1, 0, 4, 5}, q{2, 0, 0, 3, 1, 1};
  const Matrix pq = p.mul(q);
  double qx = q.a + q.e, qy = q.b + q.f;
  EXPECT_DOUBLE_EQ(pq.a + pq.e, p.a * qx + p.c * qy + p.e);
  EXPECT_DOUBLE_EQ(pq.b + pq.f, p.b * qx + p.d * qy + p.f);
}

TEST(TextStateTest, FreshValuesAndSaveGs) {
  TextState s;
  EXPECT_TRUE(s.font_name.empty());
  EXPECT_EQ(s.font_size, 12.0);
  EXPECT_EQ(s.h_scale, 1.0);
  EXPECT_EQ(s.char_spacing, 0.0);
  EXPECT_EQ(s.word_spacing, 0.0);
  EXPECT_EQ(s.leading, 0.0);
  s.save_gs();
  ASSERT_EQ(s.gs_stack.size(), 1u);
  expect_matrix(s.gs_stack[0].ctm, Matrix{});
  ContentResult r;
  EXPECT_TRUE(r.chars.empty() && r.images.empty() && r.fonts.empty());
  EXPECT_EQ(r.type3_char_count + r.undecoded_byte_count + r.inline_image_count, 0u);
}

// ---- state operators ----

struct StateCase {
  std::string content;
  Matrix ctm;
  Matrix tm;
  std::size_t gs_depth = 0;
};

void PrintTo(const StateCase& c, std::ostream* os) { *os << c.content; }

class StateOperators : public testing::TestWithParam<StateCase> {};

TEST_P(StateOperators, LeaveMatrices) {
  const StateCase& c = GetParam();
  TextState s = run_state(c.content);
  expect_matrix(s.ctm, c.ctm);
  expect_matrix(s.tm, c.tm);
  EXPECT_EQ(s.gs_stack.size(), c.gs_depth);
}

INSTANTIATE_TEST_SUITE_P(
    Matrices, StateOperators,
    testing::Values(
        // A new matrix applies before the current one, so its translation is scaled.
        StateCase{"2 0 0 2 0 0 cm 1 0 0 1 10 10 cm", {2, 0, 0, 2, 20, 20}, {}},
        StateCase{"1 0 0 1 10 10 cm 2 0 0 2 0 0 cm", {2, 0, 0, 2, 10, 10}, {}},
        StateCase{"q 2 0 0 2 0 0 cm Q Q", {}, {}},
        StateCase{"q q 3 0 0 3 0 0 cm", {3, 0, 0, 3, 0, 0}, {}, 2},
        StateCase{"q 3 0 0 3 0 0 cm q Q", {3, 0, 0, 3, 0, 0}, {}, 1},
        StateCase{"1 2 3 4 5 cm", {}, {}},                        // too few operands
        StateCase{"9 1 0 0 1 5 (x) cm", {1, 0, 0, 1, 5, 0}, {}},  // extra before, string last
        // Line moves are in text space: scaled by the text matrix.
        StateCase{"BT 12 0 0 12 50 700 Tm 0 -1 Td", {}, {12, 0, 0, 12, 50, 688}},
        StateCase{"BT 2 0 0 -2 50 700 Tm 10 TL T* 1 2 TD", {}, {2, 0, 0, -2, 52, 716}},
        StateCase{"BT 0 0 Td /F1 9 Tf 14 TL T*", {}, {1, 0, 0, 1, 0, -14}},
        StateCase{"1 2 3 Td", {}, {1, 0, 0, 1, 2, 3}}, StateCase{"5 Td", {}, {}},
        StateCase{"10 -20 TD T*", {}, {1, 0, 0, 1, 10, -40}},
        StateCase{"5 TL '", {}, {1, 0, 0, 1, 0, -5}},  // ' moves without operand
        StateCase{"5 TL 1 2 \"", {}, {}},              // " needs three operands
        StateCase{"10 20 Td 3 4 Td BT", {}, {}},
        StateCase{"10 20 Td q 2 0 0 2 0 0 cm Q", {}, {1, 0, 0, 1, 10, 20}},
        StateCase{"10 20 Td ET Ts 5 Ts 2 Tr", {}, {1, 0, 0, 1, 10, 20}},
        StateCase{"1 1 Td 10 20 xyz Td", {}, {1, 0, 0, 1, 1, 1}},  // unknown operator clears
        StateCase{"1 0 0 1 7 8 Tm 1 1 Td0 5 Td", {}, {1, 0, 0, 1, 8, 14}}));

TEST(StateOperators, TextParameters) {
  TextState s = run_state("1 Tc 2 Tw 50 Tz 3 TL /F1 9 Tf");
  EXPECT_EQ(s.char_spacing, 1.0);
  EXPECT_EQ(s.word_spacing, 2.0);
  EXPECT_EQ(s.h_scale, 0.5);
  EXPECT_EQ(s.leading, 3.0);
  EXPECT_EQ(s.font_name, "F1");
  EXPECT_EQ(s.font_size, 9.0);

  struct Case {
    std::string content;
    std::string font;
    double size;
  };
  for (const Case& c : {Case{"/F1 Tf", "", 12}, Case{"(x) 7 Tf", "", 7}, Case{"/F1 /x Tf", "F1", 0},
                        Case{"/F2 -3 Tf", "F2", -3}, Case{"/F1 9 Tf /F2 Tf", "F1", 9},
                        Case{"/A#20B 4.5 Tf", "A#20B", 4.5}}) {
    TextState t = run_state(c.content);
    EXPECT_EQ(t.font_name, c.font) << c.content;
    EXPECT_EQ(t.font_size, c.size) << c.content;
  }

  TextState q = run_state("1 2 (x) \"");
  EXPECT_EQ(q.word_spacing, 1.0);
  EXPECT_EQ(q.char_spacing, 2.0);
}

// ---- text showing ----

TEST(TextShowing, PlacesCharactersThroughTheTextRenderingMatrix) {
  XObjectMap none;
  {
    // No font: 0.6 em per byte; the CTM moves the pen.
    auto r = scan_content_stream_full("1 0 0 1 100 200 cm BT 0 0 Td (A) Tj ET", {}, none);
    ASSERT_EQ(r.chars.size(), 1u);
    expect_box(r.chars[0], 100, 200, 107.2, 212);
    EXPECT_EQ(r.chars[0].size, 12.0);
    EXPECT_FALSE(r.chars[0].rotated);
  }
  {
    // The text matrix scales widths, heights and the effective size.
    auto r = scan_content_stream_full("BT /F1 10 Tf 2 0 0 2 30 40 Tm (AB) Tj ET", standard_fonts(),
                                      none);
    ASSERT_EQ(r.chars.size(), 2u);
    expect_box(r.chars[0], 30, 40, 40, 60);
    expect_box(r.chars[1], 40, 40, 50, 60);
    EXPECT_EQ(r.chars[0].size, 20.0);
    EXPECT_EQ(text_of(r), "AB");
  }
  {
    // Horizontal scaling applies to widths and to Tc and Tw.
    auto r = scan_content_stream_full("BT /F1 10 Tf 50 Tz 1 Tc (AA) Tj ET", standard_fonts(), none);
    ASSERT_EQ(r.chars.size(), 2u);
    expect_box(r.chars[0], 0, 0, 2.5, 10);
    expect_box(r.chars[1], 3, 0, 5.5, 10);
  }
  {
    // A page flipped and scaled by the CTM and drawn with a flipped text matrix at 1 pt, as
    // browsers print: the glyphs come out upright at 9 pt.
    auto r = scan_content_stream_full(
        "1 0 0 -1 0 842 cm 0.75 0 0 0.75 0 0 cm BT 12 0 0 -12 100 100 Tm /F1 1 Tf (A) Tj "
        "0 -1.2 Td (B) Tj ET",
        standard_fonts(), none);
    ASSERT_EQ(r.chars.size(), 2u);
    expect_box(r.chars[0], 75, 767, 79.5, 776);
    EXPECT_DOUBLE_EQ(r.chars[0].size, 9);
    EXPECT_FALSE(r.chars[0].rotated);
    EXPECT_NEAR(r.chars[1].y0, 767 - 1.2 * 9, 1e-9);  // the next line is below
    EXPECT_NEAR(r.chars[1].x0, 75, 1e-9);
  }
  {
    // Text rise lifts the box; the font's ascent and descent give its height.
    auto font = std::make_shared<FontInfo>();
    font->first_char = 65;
    font->widths = {500};
    font->ascent = 0.8;
    font->descent = -0.2;
    auto r = scan_content_stream_full("BT /F 10 Tf 3 Ts (A) Tj ET", FontMap{{"F", font}}, none);
    ASSERT_EQ(r.chars.size(), 1u);
    expect_box(r.chars[0], 0, 1, 5, 11);
  }
}

TEST(TextShowing, CharactersCarryFontColourAndRenderMode) {
  FontMap fonts = standard_fonts();
  fonts["F2"] = simple_font(65, {500});
  auto r = scan_content_stream_full(
      "BT /F1 10 Tf (A) Tj 1 0 0 rg /F2 10 Tf (A) Tj 3 Tr 0 1 0 0 k (A) Tj q 0.5 g Q "
      "/DeviceRGB cs 0 1 0 sc (A) Tj /Pattern cs /P1 scn (A) Tj /CS1 cs 1 scn (A) Tj ET",
      fonts, {});
  ASSERT_EQ(r.chars.size(), 6u);
  ASSERT_EQ(r.fonts.size(), 2u);
  EXPECT_EQ(r.fonts[0].resource_name, "F1");
  EXPECT_EQ(r.fonts[1].resource_name, "F2");
  const std::uint32_t colors[] = {0x000000, 0xFF0000, 0xFF00FF, 0x00FF00, 0x000000, 0x000000};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(r.chars[i].color, colors[i]) << i;
  EXPECT_EQ(r.chars[0].font, 0);
  EXPECT_EQ(r.chars[1].font, 1);
  EXPECT_EQ(r.chars[1].render_mode, 0);
  EXPECT_EQ(r.chars[2].render_mode, 3);
  // A named colour space of the resources decides how sc/scn components read.
  ColorSpaceMap spaces{{"CS1", ColorKind::Gray}};
  r = scan_content_stream_full("BT /F1 10 Tf /CS1 cs 1 scn (A) Tj ET", fonts, {}, 0, &spaces);
  ASSERT_EQ(r.chars.size(), 1u);
  EXPECT_EQ(r.chars[0].color, 0xFFFFFFu);
}

TEST(TextShowing, QAndQRestoreTheTextStateAndColour) {
  auto r = scan_content_stream_full(
      "BT /F1 10 Tf 0 0 1 rg q /F1 20 Tf 1 0 0 rg 2 Tr ET BT (A) Tj ET Q BT (A) Tj ET",
      standard_fonts(), {});
  ASSERT_EQ(r.chars.size(), 2u);
  EXPECT_EQ(r.chars[0].size, 20);
  EXPECT_EQ(r.chars[0].color, 0xFF0000u);
  EXPECT_EQ(r.chars[0].render_mode, 2);
  EXPECT_EQ(r.chars[1].size, 10);
  EXPECT_EQ(r.chars[1].color, 0x0000FFu);
  EXPECT_EQ(r.chars[1].render_mode, 0);
}

// /ActualText of a marked-content sequence gives the text of the glyphs shown inside it: the
// boxes stay when the counts agree, else their union is shared out; an empty text removes them.
TEST(TextShowing, ActualTextReplacesTheGlyphsOfItsSequence) {
  struct Case {
    const char* name;
    const char* content;
    std::u32string want;
  } cases[] = {
      {"same count", "/Span <</ActualText (ab)>> BDC (XY) Tj EMC", U"ab"},
      {"ligature glyph", "(A) Tj /Span <</ActualText (fi)>> BDC (X) Tj EMC", U"Afi"},
      {"UTF-16 flag", "/Span <</ActualText <FEFFD83CDDEED83CDDE9>>> BDC (X) Tj EMC",
       U"\U0001F1EE\U0001F1E9"},
      {"hyphen dropped", "/Span <</ActualText (exam)>> BDC (exam-) Tj EMC (ple) Tj", U"example"},
      {"empty text removes", "(A) Tj /Artifact <</ActualText ()>> BDC (X) Tj EMC", U"A"},
      {"nested sequences", "/P <</MCID 0>> BDC /Span <</ActualText (b)>> BDC (X) Tj EMC (c) Tj EMC",
       U"bc"},
      {"without ActualText", "/Span <</Lang (en)>> BDC (X) Tj EMC /Tag BMC (Y) Tj EMC", U"XY"},
      {"unbalanced EMC", "EMC EMC (X) Tj", U"X"},
      {"never closed", "/Span <</ActualText (b)>> BDC (X) Tj", U"X"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = scan_content_stream_full(std::string("BT /F1 10 Tf ") + c.content + " ET",
                                      standard_fonts(), {});
    std::u32string text;
    for (const CharInfo& ch : r.chars) text += ch.c;
    EXPECT_EQ(text, c.want);
  }
  // One glyph "X" shared out between "f" and "i".
  auto plain = scan_content_stream_full("BT /F1 10 Tf (X) Tj ET", standard_fonts(), {});
  auto r = scan_content_stream_full("BT /F1 10 Tf /Span <</ActualText (fi)>> BDC (X) Tj EMC ET",
                                    standard_fonts(), {});
  ASSERT_EQ(plain.chars.size(), 1u);
  ASSERT_EQ(r.chars.size(), 2u);
  EXPECT_NEAR(r.chars[0].x0, plain.chars[0].x0, 1e-9);
  EXPECT_NEAR(r.chars[0].x1, r.chars[1].x0, 1e-9);
  EXPECT_NEAR(r.chars[1].x1, plain.chars[0].x1, 1e-9);
  EXPECT_EQ(r.chars[0].y0, plain.chars[0].y0);
  EXPECT_EQ(r.chars[1].baseline, plain.chars[0].baseline);
  // Deep nesting stays bounded and balanced.
  std::string deep = "BT /F1 10 Tf ";
  for (int i = 0; i < 1000; ++i) deep += "/Span <</ActualText (z)>> BDC ";
  deep += "(X) Tj";
  for (int i = 0; i < 1000; ++i) deep += " EMC";
  r = scan_content_stream_full(deep + " (Y) Tj ET", standard_fonts(), {});
  ASSERT_EQ(r.chars.size(), 2u);
  EXPECT_EQ(r.chars[0].c, U'z');
  EXPECT_EQ(r.chars[1].c, U'Y');
}

TEST(TextShowing, CharacterAndWordSpacingMoveThePen) {
  XObjectMap none;
  auto r = scan_content_stream_full("BT /F1 10 Tf 1 Tc (A) Tj (A) Tj ET", standard_fonts(), none);
  ASSERT_EQ(r.chars.size(), 2u);
  EXPECT_DOUBLE_EQ(r.chars[1].x0, 6);
  // A space byte (below the first char, so 1000 wide) also takes the word spacing.
  r = scan_content_stream_full("BT /F1 10 Tf 1 Tc 2 Tw ( A) Tj ET", standard_fonts(), none);
  ASSERT_EQ(r.chars.size(), 2u);
  expect_box(r.chars[0], 0, 0, 10, 10);
  EXPECT_DOUBLE_EQ(r.chars[1].x0, 13);
}

TEST(TextShowing, MultiCharacterCodesShareTheAdvance) {
  auto font = std::make_shared<FontInfo>();
  font->first_char = 1;
  font->widths = {600};
  font->to_unicode.emplace();
  font->to_unicode->char_map["\x01"] =
      "\x00"
      "f\x00i"s;
  FontMap fonts{{"L", font}};
  auto r = scan_content_stream_full("BT /L 10 Tf <01> Tj ET", fonts, {});
  ASSERT_EQ(r.chars.size(), 2u);
  EXPECT_EQ(text_of(r), "fi");
  expect_box(r.chars[0], 0, 0, 3, 10);
  expect_box(r.chars[1], 3, 0, 6, 10);
}

TEST(TextShowing, UnknownFontFallsBackToBytes) {
  auto r = scan_content_stream_full("BT /Nope 10 Tf <48E9> Tj ET", standard_fonts(), {});
  ASSERT_EQ(r.chars.size(), 2u);
  EXPECT_EQ(r.chars[0].c, U'H');
  EXPECT_EQ(r.chars[1].c, U'\uFFFD');
  expect_box(r.chars[0], 0, 0, 6, 10);
  expect_box(r.chars[1], 6, 0, 12, 10);
  EXPECT_EQ(r.undecoded_byte_count, 1u);
  ASSERT_EQ(r.fonts.size(), 1u);
  EXPECT_EQ(r.fonts[0].resource_name, "Nope");
  EXPECT_EQ(r.fonts[0].info, nullptr);
}

TEST(TextShowing, Type0FontsReadTwoByteCodes) {
  auto font = std::make_shared<FontInfo>();
  font->is_type0 = true;
  font->cid_info.emplace();
  font->cid_info->widths.push_back(CIDWidthRange{{250}, 0x4142});
  FontMap fonts{{"T0", font}};
  auto r = scan_content_stream_full("BT /T0 10 Tf (ABC) Tj ET", fonts, {});
  ASSERT_EQ(r.chars.size(), 2u);
  expect_box(r.chars[0], 0, 0, 2.5, 10);     // code 0x4142
  expect_box(r.chars[1], 2.5, 0, 12.5, 10);  // trailing one-byte code 0x43, default width
  EXPECT_EQ(r.chars[0].c, U'\uFFFD');
  EXPECT_EQ(r.chars[1].c, U'C');
  EXPECT_EQ(r.undecoded_byte_count, 1u);
}

TEST(TextShowing, Type3CharactersAreCounted) {
  auto font = std::make_shared<FontInfo>();
  font->is_type3 = true;
  FontMap fonts{{"T3", font}};
  auto r = scan_content_stream_full("BT /T3 10 Tf (ab) Tj [(c)] TJ ET", fonts, {});
  EXPECT_EQ(r.chars.size(), 3u);
  EXPECT_EQ(r.type3_char_count, 3u);
}

TEST(TextShowing, RotatedTextUsesTheFullMatrix) {
  auto r =
      scan_content_stream_full("BT /F1 10 Tf 0 1 -1 0 100 100 Tm (AB) Tj ET", standard_fonts(), {});
  ASSERT_EQ(r.chars.size(), 2u);
  EXPECT_TRUE(r.chars[0].rotated);
  expect_box(r.chars[0], 90, 100, 100, 105);
  expect_box(r.chars[1], 90, 105, 100, 110);  // the pen moved along +y
  // A simple font without widths is 0.5 em wide when rotated.
  FontMap bare{{"B", std::make_shared<FontInfo>()}};
  r = scan_content_stream_full("BT /B 10 Tf 0 1 -1 0 0 0 Tm (A) Tj ET", bare, {});
  ASSERT_EQ(r.chars.size(), 1u);
  expect_box(r.chars[0], -10, 0, 0, 5);
  // ...but 1000 (the default width) when upright.
  r = scan_content_stream_full("BT /B 10 Tf (A) Tj ET", bare, {});
  expect_box(r.chars[0], 0, 0, 10, 10);
}

TEST(TextShowing, OperandKindsThatShowNothing) {
  for (std::string content :
       {"BT /F1 10 Tf /A Tj ET", "BT /F1 10 Tf (A) TJ ET", "BT /F1 10 Tf [] TJ ET",
        "BT /F1 10 Tf () Tj ET", "Tj TJ", "BT /F1 10 Tf [/A 1 [(B)]] TJ ET", "1 2 (A) Tj Tj"}) {
    auto r = scan_content_stream_full(content, standard_fonts(), {});
    if (content == "1 2 (A) Tj Tj") {
      EXPECT_EQ(r.chars.size(), 1u);  // the stack is emptied by the first Tj
    } else {
      EXPECT_TRUE(r.chars.empty()) << content;
    }
  }
}

TEST(TextShowing, QuoteOperatorsMoveToTheNextLineAndShow) {
  auto r = scan_content_stream_full("BT /F1 10 Tf 12 TL (A) ' 1 2 (B) \" ET", standard_fonts(), {});
  ASSERT_EQ(r.chars.size(), 2u);
  expect_box(r.chars[0], 0, -12, 5, -2);
  expect_box(r.chars[1], 0, -24, 5, -14);
  // The spacing set by " applies to its own string (0.3 em of character spacing is a word gap).
  r = scan_content_stream_full("BT /F1 10 Tf 0 3 (AA) \" ET", standard_fonts(), {});
  ASSERT_EQ(r.chars.size(), 3u);
  EXPECT_EQ(text_of(r), "A A");
  EXPECT_DOUBLE_EQ(r.chars[2].x0, 8);
}

// ---- synthetic spaces ----

struct SpaceCase {
  std::string content;
  std::string text;
};

void PrintTo(const SpaceCase& c, std::ostream* os) { *os << c.content; }

class SyntheticSpaces : public testing::TestWithParam<SpaceCase> {};

TEST_P(SyntheticSpaces, AppearAtWordGaps) {
  auto fonts = standard_fonts();
  auto r = scan_content_stream_full(GetParam().content, fonts, {});
  EXPECT_EQ(text_of(r), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Moves, SyntheticSpaces,
    testing::Values(
        // The pen ends at x = 15 after ABC; Td is measured from the line start (x = 0).
        SpaceCase{"BT /F1 10 Tf 0 0 Td (ABC) Tj 16 0 Td (D) Tj ET", "ABCD"},
        SpaceCase{"BT /F1 10 Tf 0 0 Td (ABC) Tj 18 0 Td (D) Tj ET", "ABC D"},
        SpaceCase{"BT /F1 10 Tf 0 0 Td (ABC) Tj 25 0 Td (D) Tj ET", "ABC D"},  // ratio exactly 1
        SpaceCase{"BT /F1 10 Tf 0 0 Td (ABC) Tj 30 0 Td (D) Tj ET", "ABCD"},
        SpaceCase{"BT /F1 10 Tf 0 0 Td (ABC) Tj 18 4 Td (D) Tj ET", "ABCD"},
        SpaceCase{"BT /F1 10 Tf 0 0 Td (ABC) Tj 18 3 Td (D) Tj ET", "ABC D"},
        SpaceCase{"BT /F1 10 Tf 0 0 Td (ABC) Tj 3 0 Td (D) Tj ET", "ABCD"},
        SpaceCase{"BT /F1 10 Tf 0 0 Td (ABC) Tj 18 0 TD (D) Tj ET", "ABC D"},
        SpaceCase{"BT /F1 10 Tf (ABC) Tj 1 0 0 1 18 0 Tm (D) Tj ET", "ABC D"},
        SpaceCase{"BT /F1 10 Tf (ABC) Tj 1 0 0 1 16 0 Tm (D) Tj ET", "ABCD"},
        SpaceCase{"BT /F1 10 Tf 10 TL (ABC) Tj T* (D) Tj ET", "ABCD"},          // T* makes no test
        SpaceCase{"BT /F1 10 Tf 18 0 Td (D) Tj ET", "D"},                       // nothing shown yet
        SpaceCase{"BT /F1 0 Tf (ABC) Tj 18 0 Td (D) Tj ET", "ABCD"},            // size 0
        SpaceCase{"BT /F1 10 Tf (A ) Tj 1 0 0 1 20 0 Tm (D) Tj ET", "A D"},     // last is a space
        SpaceCase{"BT /F1 10 Tf (A\xA0) Tj 1 0 0 1 20 0 Tm (D) Tj ET", "A?D"},  // U+00A0
        SpaceCase{"BT /F1 10 Tf (A\t) Tj 1 0 0 1 20 0 Tm (D) Tj ET", "A\tD"}));

INSTANTIATE_TEST_SUITE_P(
    Kerning, SyntheticSpaces,
    testing::Values(SpaceCase{"BT /F1 12 Tf [(A) -200 (B)] TJ ET", "A B"},
                    SpaceCase{"BT /F1 12 Tf [(A) -100 (B)] TJ ET", "AB"},
                    SpaceCase{"BT /F1 12 Tf [(A) -150 (B)] TJ ET", "A B"},  // 0.15 em
                    SpaceCase{"BT /F1 12 Tf [(A) -800 (B)] TJ ET", "A B"},
                    SpaceCase{"BT /F1 12 Tf [(A) -1100 (B)] TJ ET", "AB"},  // left to layout
                    SpaceCase{"BT /F1 24 Tf [(A) -200 (B)] TJ ET", "A B"},  // ems, at any size
                    SpaceCase{"BT /F1 0 Tf [(A) -200 (B)] TJ ET", "AB"},    // size 0
                    SpaceCase{"BT /F1 12 Tf [-200 (B)] TJ ET", "B"},        // nothing shown yet
                    SpaceCase{"BT /F1 12 Tf [(A ) -200 (B)] TJ ET", "A B"},
                    // A 1 pt font under a scaled text matrix: the em is 10 units.
                    SpaceCase{"BT /F1 1 Tf 10 0 0 10 0 0 Tm [(A) -200 (B)] TJ ET", "A B"}));

INSTANTIATE_TEST_SUITE_P(
    Spacing, SyntheticSpaces,
    testing::Values(
        // Character spacing of a quarter em separates every glyph of the string.
        SpaceCase{"BT /F1 10.5 Tf 2.625 Tc (AB) Tj ET", "A B"},
        SpaceCase{"BT /F1 10 Tf 0.5 Tc (AB) Tj ET", "AB"},
        // A space squeezed to nothing by negative word spacing is dropped, and the words join
        // as the page shows them.
        SpaceCase{"BT /F1 10 Tf -10 Tw (A B) Tj ET", "AB"},
        SpaceCase{"BT /F1 10 Tf -5 Tw (A B) Tj ET", "A B"}));

TEST(SyntheticSpaces, FillTheGap) {
  auto r = scan_content_stream_full("BT /F1 10 Tf 0 0 Td (ABC) Tj 18 0 Td (D) Tj ET",
                                    standard_fonts(), {});
  ASSERT_EQ(r.chars.size(), 5u);
  expect_box(r.chars[3], 15, 0, 18, 10);
  EXPECT_EQ(r.chars[3].size, 10);
  expect_box(r.chars[4], 18, 0, 23, 10);
  r = scan_content_stream_full("BT /F1 12 Tf [(A) -200 (B)] TJ ET", standard_fonts(), {});
  ASSERT_EQ(r.chars.size(), 3u);
  expect_box(r.chars[1], 6, 0, 8.4, 12);
  EXPECT_DOUBLE_EQ(r.chars[2].x0, 8.4);
}

TEST(TextShowing, EmitStringLooksTheFontUpByName) {
  FontMap fonts = standard_fonts();
  fonts["\xEF\xBF\xBD"] = simple_font(65, {100});  // U+FFFD as UTF-8
  TextState state;
  state.font_size = 10;
  state.font_name = "F1";
  ContentResult result;
  emit_string("AB", state, result, fonts);
  EXPECT_DOUBLE_EQ(state.tm.e, 10);
  // A name that is not valid UTF-8 is looked up with the bad bytes replaced.
  state.font_name = "\xFF";
  emit_string("A", state, result, fonts);
  EXPECT_DOUBLE_EQ(state.tm.e, 11);
  ASSERT_EQ(result.chars.size(), 3u);
  EXPECT_DOUBLE_EQ(result.chars[2].x1, 11);
}

TEST(XObjects, NamesThatAreNotUtf8AreReplaced) {
  auto r = scan_content_stream_full("/Im\xFF Do /\xE2\x82 Do /\xE2\x82\xAC Do", {}, {});
  ASSERT_EQ(r.images.size(), 3u);
  EXPECT_EQ(r.images[0].name, "Im\xEF\xBF\xBD");
  EXPECT_EQ(r.images[1].name, "\xEF\xBF\xBD");
  EXPECT_EQ(r.images[2].name, "\xE2\x82\xAC");
}

// ---- XObjects and forms ----

TEST(XObjects, ImagesAndUnknownNamesRecordPlacements) {
  XObjectMap xobjects{{"Im1", XObjectData{XObjectData::Kind::Image, nullptr, 7}}};
  auto r = scan_content_stream_full("q 100 0 0 50 10 20 cm /Im1 Do /Missing Do Q (x) Do /Im1 Do",
                                    {}, xobjects);
  ASSERT_EQ(r.images.size(), 4u);
  EXPECT_EQ(r.images[0].name, "Im1");
  EXPECT_EQ(r.images[0].xref, 7u);
  EXPECT_EQ(r.images[0].bbox, (Rect{10, 20, 110, 70}));
  EXPECT_EQ(r.images[1].name, "Missing");
  EXPECT_EQ(r.images[1].xref, 0u);
  EXPECT_EQ(r.images[1].bbox, (Rect{10, 20, 110, 70}));
  EXPECT_EQ(r.images[2].name, "");
  EXPECT_EQ(r.images[3].bbox, (Rect{0, 0, 1, 1}));
  EXPECT_EQ(r.inline_image_count, 0u);
}

TEST(XObjects, InlineImagesAreSkippedAndRecorded) {
  auto r = scan_content_stream_full(
      "q 100 0 0 50 10 20 cm BI /W 1 /H 1 /F /AHx ID 00 EI Q BT /F1 10 Tf 5 5 Td (A) Tj ET",
      standard_fonts(), {});
  ASSERT_EQ(r.images.size(), 1u);
  EXPECT_EQ(r.images[0].name, "inline");
  EXPECT_EQ(r.images[0].bbox, (Rect{10, 20, 110, 70}));
  EXPECT_EQ(r.inline_image_count, 1u);
  ASSERT_EQ(r.chars.size(), 1u);
  expect_box(r.chars[0], 5, 5, 10, 15);
  // Without EI the rest of the stream is image data.
  r = scan_content_stream_full("BI /W 1 ID xyz BT (A) Tj ET", {}, {});
  EXPECT_TRUE(r.chars.empty());
  EXPECT_TRUE(r.images.empty());
}

TEST(Forms, CharactersAreMappedThroughTheCtmAtTheDraw) {
  XObjectMap xobjects{{"Fm", form_entry(make_form("BT /F1 10 Tf (A) Tj ET", {2, 0, 0, 2, 0, 0}))}};
  auto r = scan_content_stream_full("1 0 0 1 100 0 cm /Fm Do BT /F1 10 Tf (B) Tj ET",
                                    standard_fonts(), xobjects);
  ASSERT_EQ(r.chars.size(), 2u);
  // CTM at the draw: the form matrix applies before the page CTM.
  expect_box(r.chars[0], 100, 0, 110, 20);
  EXPECT_EQ(r.chars[0].size, 20);
  // The CTM is restored after the form.
  expect_box(r.chars[1], 100, 0, 105, 10);
}

TEST(Forms, MirroringMatrixGivesNormalisedBoxes) {
  XObjectMap xobjects{
      {"Fm", form_entry(make_form("BT /F1 10 Tf (A) Tj ET", {1, 0, 0, -1, 0, 800}))}};
  auto r = scan_content_stream_full("/Fm Do", standard_fonts(), xobjects);
  ASSERT_EQ(r.chars.size(), 1u);
  expect_box(r.chars[0], 0, 790, 5, 800);
  EXPECT_FALSE(r.chars[0].rotated);
}

TEST(Forms, InheritTheCallersColourAndTextState) {
  XObjectMap xobjects{{"Fm", form_entry(make_form("BT (A) Tj ET"))}};
  auto r = scan_content_stream_full("1 0 0 rg BT /F1 10 Tf ET /Fm Do", standard_fonts(), xobjects);
  ASSERT_EQ(r.chars.size(), 1u);
  EXPECT_EQ(r.chars[0].color, 0xFF0000u);
  expect_box(r.chars[0], 0, 0, 5, 10);
}

TEST(Forms, OwnFontsWinOverTheCallersAndMissingNamesFallBack) {
  FontMap form_fonts{{"F1", simple_font(65, {900})}, {"F2", simple_font(65, {300})}};
  XObjectMap xobjects{{"Fm", form_entry(make_form(
                                 "BT /F1 10 Tf (A) Tj /F2 10 Tf (A) Tj /F9 10 Tf (A) Tj ET",
                                 {}, form_fonts))}};
  FontMap page_fonts = standard_fonts();
  page_fonts.emplace("F9", simple_font(65, {100}));
  auto r = scan_content_stream_full("/Fm Do /Fm Do", page_fonts, xobjects);
  ASSERT_EQ(r.chars.size(), 6u);
  expect_box(r.chars[0], 0, 0, 9, 10);    // the form's F1, not the page's
  expect_box(r.chars[1], 9, 0, 12, 10);   // the form's F2
  expect_box(r.chars[2], 12, 0, 13, 10);  // F9 only the page defines
  expect_box(r.chars[3], 0, 0, 9, 10);
  // Both draws share one font table.
  EXPECT_EQ(r.fonts.size(), 3u);
}

// Forms whose own resources name further forms and images, given by table here (the page module
// reads them from the document).
struct TableFormResources : FormResources {
  std::unordered_map<const FormXObject*, XObjectMap> tables;
  const XObjectMap* xobjects(const FormXObject& form) override {
    auto it = tables.find(&form);
    return it == tables.end() ? nullptr : &it->second;
  }
};

TEST(Forms, NestedFormsDrawFromTheirOwnResourcesToTheDepthBound) {
  // A chain of forms each drawing the next through its own resources; the innermost draws an
  // image its own resources name, and every level shows one character.
  constexpr int kLevels = 6;
  TableFormResources own;
  std::vector<std::shared_ptr<const FormXObject>> forms;
  for (int i = 0; i < kLevels; ++i)
    forms.push_back(make_form("BT /F1 10 Tf (A) Tj ET " +
                                  std::string(i + 1 < kLevels ? "/Next Do" : "/Im Do"),
                              {1, 0, 0, 1, 10, 0}));
  for (int i = 0; i < kLevels; ++i) {
    auto& table = own.tables[forms[i].get()];
    if (i + 1 < kLevels) table.emplace("Next", form_entry(forms[i + 1]));
    table.emplace("Im", XObjectData{XObjectData::Kind::Image, nullptr, 40u + i});
  }
  XObjectMap page{{"Top", form_entry(forms[0])}};
  struct Case {
    std::uint32_t max_depth;
    std::string text;
    std::size_t images;
  };
  // (Each level is 10 to the right of the last: word spaces come between the letters.)
  for (const Case& c : {Case{32, "A A A A A A", 1}, Case{3, "A A A", 0}, Case{1, "A", 0}}) {
    ScanOptions options;
    options.max_form_depth = c.max_depth;
    options.form_resources = &own;
    auto r = scan_content_stream_full("/Top Do", standard_fonts(), page, 0, nullptr, options);
    EXPECT_EQ(text_of(r), c.text) << c.max_depth;
    ASSERT_EQ(r.images.size(), c.images) << c.max_depth;
    if (c.images == 0) continue;
    // The innermost form's own image, placed under the matrices of all six forms.
    EXPECT_EQ(r.images[0].xref, 40u + kLevels - 1);
    EXPECT_EQ(r.images[0].bbox, (Rect{60, 0, 61, 1}));
  }
  // Without the forms' own resources only the page's table is searched: the chain stops.
  auto r = scan_content_stream_full("/Top Do", standard_fonts(), page);
  EXPECT_EQ(text_of(r), "A");
}

TEST(Forms, CyclesAreDrawnOnce) {
  TableFormResources own;
  auto a = make_form("BT /F1 10 Tf (A) Tj ET /B Do /Self Do");
  auto b = make_form("BT /F1 10 Tf (B) Tj ET /A Do");
  own.tables[a.get()] = {{"B", form_entry(b)}, {"Self", form_entry(a)}};
  own.tables[b.get()] = {{"A", form_entry(a)}};
  XObjectMap page{{"A", form_entry(a)}, {"Fm", form_entry(make_form("(C) Tj /Fm Do"))}};
  ScanOptions options;
  options.form_resources = &own;
  auto r = scan_content_stream_full("/A Do /A Do BT /F1 10 Tf /Fm Do ET", standard_fonts(), page,
                                    0, nullptr, options);
  EXPECT_EQ(text_of(r), "ABABC");
}

TEST(OptionalContent, HiddenSequencesFormsAndImagesAreLeftOut) {
  auto hidden_form = std::make_shared<FormXObject>();
  hidden_form->content = "BT /F1 10 Tf (D) Tj ET";
  auto form = std::make_shared<FormXObject>();
  // A form's own properties name its hidden layers.
  form->content = "/OC /Mine BDC BT /F1 10 Tf (C) Tj ET EMC /OC /Off BDC (B) Tj EMC";
  form->hidden_properties = {"Mine"};
  XObjectMap xobjects{{"Hid", XObjectData{XObjectData::Kind::Form, hidden_form, 5, true}},
                      {"Fm", form_entry(form)},
                      {"ImOff", XObjectData{XObjectData::Kind::Image, nullptr, 6, true}},
                      {"Im", XObjectData{XObjectData::Kind::Image, nullptr, 7}}};
  const HiddenNames page_hidden{"Off"};
  ScanOptions options;
  options.hidden_properties = &page_hidden;
  struct Case {
    std::string content;
    std::string text;
    std::size_t images;
    std::uint64_t hidden;
  };
  const Case cases[] = {
      {"BT /F1 10 Tf (A) Tj /OC /Off BDC (BB) Tj /Im Do EMC (A) Tj ET", "AA", 0, 2},
      {"BT /F1 10 Tf /OC /On BDC (A) Tj EMC /Span << /OC /Off >> BDC (A) Tj EMC ET", "AA", 0, 0},
      // nested: the outer hidden sequence takes the inner one with it
      {"BT /F1 10 Tf /OC /Off BDC (B) Tj /OC /On BDC (B) Tj EMC (B) Tj EMC ET", "", 0, 3},
      // a stream that ends inside hidden content
      {"BT /F1 10 Tf (A) Tj /OC /Off BDC (BB) Tj ET", "A", 0, 2},
      {"/Hid Do /ImOff Do /Im Do", "", 1, 1},
      // a form without properties of its own leans on its caller's
      {"BT /F1 10 Tf ET /Fm Do", "", 0, 2},
  };
  for (const Case& c : cases) {
    auto r = scan_content_stream_full(c.content, standard_fonts(), xobjects, 0, nullptr, options);
    EXPECT_EQ(text_of(r), c.text) << c.content;
    EXPECT_EQ(r.images.size(), c.images) << c.content;
    EXPECT_EQ(r.hidden_char_count, c.hidden) << c.content;
  }
}

TEST(Forms, CountersOfEveryDrawAreAdded) {
  auto t3 = std::make_shared<FontInfo>();
  t3->is_type3 = true;
  XObjectMap xobjects{
      {"Fm", form_entry(make_form("BT /T3 10 Tf (a) Tj /Nope 1 Tf <E9> Tj ET BI ID xx EI",
                                  {1, 0, 0, 1, 5, 5}, FontMap{{"T3", t3}}))}};
  auto r = scan_content_stream_full("/Fm Do q 2 0 0 2 0 0 cm /Fm Do Q", {}, xobjects);
  EXPECT_EQ(r.type3_char_count, 2u);
  // Per draw: the Type3 code nothing maps and the byte shown without a font.
  EXPECT_EQ(r.undecoded_byte_count, 4u);
  EXPECT_EQ(r.inline_image_count, 2u);
  ASSERT_EQ(r.images.size(), 2u);
  EXPECT_EQ(r.images[0].bbox, (Rect{5, 5, 6, 6}));
  // The form matrix applies before the CTM: its translation is scaled.
  EXPECT_EQ(r.images[1].bbox, (Rect{10, 10, 12, 12}));
}

TEST(Forms, NonFiniteMatricesDegradeWithoutFailing) {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  for (Matrix m : {Matrix{nan, 0, 0, 1, 0, 0}, Matrix{1, 0, 0, 1, inf, -inf},
                   Matrix{nan, nan, nan, nan, nan, nan}}) {
    XObjectMap xobjects{{"Fm", form_entry(make_form("BT (A) Tj ET /Im Do BI ID xx EI", m))}};
    auto r = scan_content_stream_full("/Fm Do BT (B) Tj ET", {}, xobjects);
    ASSERT_EQ(r.chars.size(), 2u);
    EXPECT_EQ(r.images.size(), 2u);
    EXPECT_EQ(r.inline_image_count, 1u);
    expect_box(r.chars[1], 0, 0, 7.2, 12);  // the CTM comes back after the form
  }
}

TEST(Forms, ManyNestedDrawsStayWithinTheWorkBound) {
  // Three levels of forms, each drawing the next a thousand times, would be a billion draws.
  std::string draw_b, draw_c;
  for (int i = 0; i < 1000; ++i) draw_b += "/B Do ", draw_c += "/C Do ";
  XObjectMap xobjects{{"A", form_entry(make_form(draw_b))},
                      {"B", form_entry(make_form(draw_c))},
                      {"C", form_entry(make_form("BT (x) Tj ET %" + std::string(1 << 16, '.')))}};
  auto r = scan_content_stream_full("/A Do", {}, xobjects);
  EXPECT_GT(r.chars.size(), 0u);
  EXPECT_LT(r.chars.size(), 10000u);
}

// ---- hostile streams ----

TEST(HostileStreams, DegradeWithoutFailing) {
  XObjectMap xobjects{{"Fm", form_entry(make_form("Q Q Q q q q (A) Tj"))}};
  struct Case {
    std::string content;
    std::string text;
  };
  const Case cases[] = {
      {"Q Q Q BT (A) Tj ET", "A"},
      {"cm Tm Td TD Tf Tj TJ ' \" Do Tc Tw Tz TL q Q BT ET T* (A) Tj", "A"},
      {"BT (abc Tj ET", ""},      // the string runs to the end
      {"BT <4142 Tj ET", ""},     // the hex string runs to the end
      {"BT [(A) (B) TJ ET", ""},  // an unterminated array swallows the rest
      {"BT (A) Tj %comment runs to the end", "A"},
      {"BT 1e400 0 0 1 0 0 cm (A) Tj ET", "A"},
      {"/Fm Do /Fm Do (B) Tj", "AAB"},
      {"<< /A 1 >> BDC (A) Tj EMC", "A"},
      {"\x80\xFF\x0C{}) ]>(A) Tj", "A"},
      {std::string("BT\0(A)\0Tj", 9), "A"},
  };
  for (const Case& c : cases) {
    auto r = scan_content_stream_full(c.content, {}, xobjects);
    EXPECT_EQ(text_of(r), c.text) << c.content;
  }
}

TEST(HostileStreams, LongOperandRunsKeepOnlyWhatOperatorsRead) {
  std::string content = "BT ";
  for (int i = 0; i < 200000; ++i) content += "(junk) 1 ";
  content += "7 Td (A) Tj ET";
  auto r = scan_content_stream_full(content, {}, {});
  ASSERT_EQ(r.chars.size(), 1u);
  expect_box(r.chars[0], 1, 7, 8.2, 19);
}

TEST(HostileStreams, DeepArraysAndEmptyInput) {
  EXPECT_TRUE(scan_content_stream_full("", {}, {}).chars.empty());
  std::string deep = std::string(100000, '[') + "(A)" + std::string(100000, ']') + " TJ (B) Tj";
  auto r = scan_content_stream_full(deep, {}, {});
  EXPECT_EQ(text_of(r), "B");
}

}  // namespace

// ---- painted paths ----

namespace {

ScanOptions drawing_options() {
  ScanOptions o;
  o.record_drawings = true;
  return o;
}

using Kind = PathItem::Kind;

struct DrawingCase {
  const char* name;
  const char* content;
  std::uint8_t paint;
  Rect bbox;
  double width;
  std::vector<std::pair<Kind, std::vector<double>>> items;
};

}  // namespace

TEST(Drawings, PathsArePaintedUnderTheCtm) {
  const DrawingCase cases[] = {
      // A rectangle under a scaled, flipped CTM stays a rectangle, normalised.
      {"flipped rect", "2 0 0 -2 100 800 cm 0.5 w 10 20 30 40 re S", Drawing::kStroke,
       {120, 680, 180, 760}, 1.0, {{Kind::Rect, {120, 680, 180, 760}}}},
      {"lines closed by s", "1 0 0 1 5 5 cm 0 0 m 10 0 l 10 10 l s", Drawing::kStroke,
       {5, 5, 15, 15}, 1.0,
       {{Kind::Line, {5, 5, 15, 5}}, {Kind::Line, {15, 5, 15, 15}}, {Kind::Line, {15, 15, 5, 5}}}},
      {"curves c v y", "0 0 m 1 2 3 4 5 6 c 7 8 9 10 v 11 12 13 14 y f", Drawing::kFill,
       {0, 0, 13, 14}, 1.0,
       {{Kind::Curve, {0, 0, 1, 2, 3, 4, 5, 6}},
        {Kind::Curve, {5, 6, 5, 6, 7, 8, 9, 10}},
        {Kind::Curve, {9, 10, 11, 12, 13, 14, 13, 14}}}},
      // A rectangle turned by a right angle stays one; a sheared one is its four sides.
      {"rotated rect", "0 1 -1 0 0 0 cm 3 w 0 0 10 20 re b*", Drawing::kStroke | Drawing::kFill,
       {-20, 0, 0, 10}, 3.0,
       {{Kind::Rect, {-20, 0, 0, 10}}}},
      {"sheared rect", "1 0 1 1 0 0 cm 0 0 10 10 re B", Drawing::kStroke | Drawing::kFill,
       {0, 0, 20, 10}, 1.0,
       {{Kind::Line, {0, 0, 10, 0}}, {Kind::Line, {10, 0, 20, 10}},
        {Kind::Line, {20, 10, 10, 10}}, {Kind::Line, {10, 10, 0, 0}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = scan_content_stream_full(c.content, {}, {}, 0, nullptr, drawing_options());
    ASSERT_EQ(r.drawings.size(), 1u);
    const Drawing& d = r.drawings[0];
    EXPECT_EQ(d.paint, c.paint);
    EXPECT_EQ(d.bbox, c.bbox);
    EXPECT_DOUBLE_EQ(d.width, c.width);
    ASSERT_EQ(d.items.size(), c.items.size());
    for (std::size_t i = 0; i < c.items.size(); ++i) {
      EXPECT_EQ(d.items[i].kind, c.items[i].first) << i;
      for (std::size_t k = 0; k < c.items[i].second.size(); ++k)
        EXPECT_NEAR(d.items[i].v[k], c.items[i].second[k], 1e-9) << i << " " << k;
    }
  }
}

TEST(Drawings, ColoursClipsAndWhatIsNotRecorded) {
  // Without the flag nothing is kept.
  EXPECT_TRUE(scan_content_stream_full("0 0 10 10 re f", {}, {}).drawings.empty());
  auto r = scan_content_stream_full(
      "1 0 0 RG 0 0 1 rg 0 0 10 10 re B "  // stroke red, fill blue
      "q 0 0 50 50 re W n 0.5 G 0 0 100 100 re S Q "  // clipped to 0 0 50 50, grey stroke
      "0 0 100 100 re S "                             // clip gone with Q
      "0 0 m 5 5 l n",                                // ended without painting
      {}, {}, 0, nullptr, drawing_options());
  ASSERT_EQ(r.drawings.size(), 3u);
  EXPECT_EQ(r.drawings[0].stroke_color, 0xFF0000u);
  EXPECT_EQ(r.drawings[0].fill_color, 0x0000FFu);
  EXPECT_EQ(r.drawings[1].stroke_color, 0x808080u);
  EXPECT_EQ(r.drawings[1].clip, (Rect{0, 0, 50, 50}));
  EXPECT_EQ(r.drawings[2].clip[2], GraphicsState::kUnbounded);
  EXPECT_EQ(r.drawings[2].stroke_color, 0xFF0000u);
  // A form's paths land in user space, clipped by its box.
  auto form = std::make_shared<FormXObject>();
  form->content = "0 0 m 20 0 l S";
  form->matrix = Matrix{1, 0, 0, 1, 100, 0};
  form->bbox = {0, 0, 10, 10};
  XObjectMap xobjects{{"Fm", XObjectData{XObjectData::Kind::Form, form}}};
  r = scan_content_stream_full("2 0 0 2 0 0 cm /Fm Do", {}, xobjects, 0, nullptr, drawing_options());
  ASSERT_EQ(r.drawings.size(), 1u);
  EXPECT_EQ(r.drawings[0].bbox, (Rect{200, 0, 240, 0}));
  EXPECT_EQ(r.drawings[0].clip, (Rect{200, 0, 220, 20}));
  EXPECT_DOUBLE_EQ(r.drawings[0].width, 2.0);
}

TEST(Drawings, HostilePathsStayBounded) {
  // Non-finite points are dropped, and a path of very many items is cut at the budget.
  auto r = scan_content_stream_full("0 0 m 1e400 5 l 5 5 l S", {}, {}, 0, nullptr, drawing_options());
  ASSERT_EQ(r.drawings.size(), 1u);
  EXPECT_EQ(r.drawings[0].items.size(), 1u);
  std::string many = "0 0 m ";
  for (int i = 0; i < 600000; ++i) many += "1 1 l ";
  many += "S";
  r = scan_content_stream_full(many, {}, {}, 0, nullptr, drawing_options());
  ASSERT_EQ(r.drawings.size(), 1u);
  EXPECT_LE(r.drawings[0].items.size(), std::size_t{1} << 19);
}
