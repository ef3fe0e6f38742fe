/*
 * Tests the PDF object parser, which reads one object from a Cursor and leaves the cursor where
 * the next token begins. Most of the tests check both the value and that cursor position. A table
 * runs through show(), which turns any parsed object into a short string, so one column can state
 * the expected value for every kind. Further tests check where parsed bytes live, the bound on
 * nesting, the keyword, integer and white-space helpers, stream bodies with right and wrong
 * /Length, and the context kept with an error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quorvane/parser/object.hpp"
#include "quorvane/types.hpp"

using namespace quorvane_core;
using namespace std::literals;

namespace {

// A compact rendering of a parsed object, so one table can state expectations for every kind.
std::string show(const PdfObject& o) {
  switch (o.kind()) {
    case PdfObject::Kind::Null: return "null";
    case PdfObject::Kind::Bool: return *o.as_bool() ? "true" : "false";
    case PdfObject::Kind::Integer: return "i" + std::to_string(*o.as_int());
    case PdfObject::Kind::Real: {
      char buf[64];
      // %g drops trailing zeros and prints infinities as "inf", so 1500.0 shows as "r1500" and 5.0
      // as "r5".
      std::snprintf(buf, sizeof buf, "r%g", *o.as_real());
      return buf;
    }
    case PdfObject::Kind::String: return "(" + std::string(o.as_string()->bytes) + ")";
    case PdfObject::Kind::HexString: return "<" + std::string(o.as_hex_string()->bytes) + ">";
    case PdfObject::Kind::Name: return "/" + std::string(o.as_name()->bytes);
    case PdfObject::Kind::Array: {
      std::string s = "[";
      // Puts a space before each element after the first, since s holds only "[" until then.
      for (const auto& e : *o.as_array()) s += (s.size() > 1 ? " " : "") + show(e);
      return s + "]";
    }
    case PdfObject::Kind::Dict: {
      std::string s = "<<";
      // Entries appear in the dictionary's own order, duplicates included, each followed by ';'.
      for (const auto& [k, v] : *o.as_dict()) s += "/" + std::string(k) + " " + show(v) + ";";
      return s + ">>";
    }
    case PdfObject::Kind::Ref:
      // A reference shows as number_generation followed by R, for example "5_0R".
      return std::to_string(o.as_ref()->num) + "_" + std::to_string(o.as_ref()->gen) + "R";
    case PdfObject::Kind::Stream: return "stream";
  }
  return "?";
}

// One row of the table. Leading white space is skipped but trailing white space is not: "  true "
// stops at 6, right after the keyword. A token that fails, such as ")" or "abc", leaves the cursor
// at 0.
struct ParseCase {
  std::string input;
  std::string expected;  // show() of the value, or "error: " + display text
  std::size_t end_pos = std::string::npos;  // cursor after a success, when checked
};

// Reports where the cursor ended on success or failure, so error rows can pin the cursor too.
std::string parse_show(const std::string& input, std::size_t* end = nullptr) {
  Cursor c(input);
  auto r = parse_object(c);
  if (end) *end = c.pos;
  return r ? show(*r) : "error: " + r.error().display();
}

// Each kCases row runs as its own test, so one failing row does not hide the others.
class ParseObjectTest : public ::testing::TestWithParam<ParseCase> {};

// Strings keep their nesting and escapes as raw bytes, and hex strings keep their digits, spaces
// included. A name decodes #XX only when two characters follow the '#': a short "#4" stays literal
// and non-hex digits fail. Dictionaries keep duplicate keys and need name keys. They stop right
// after ">>", leaving "stream" for parse_stream.
TEST_P(ParseObjectTest, Parses) {
  const ParseCase& pc = GetParam();
  std::size_t end = 0;
  EXPECT_EQ(parse_show(pc.input, &end), pc.expected) << "input: " << pc.input;
  if (pc.end_pos != std::string::npos) {
    EXPECT_EQ(end, pc.end_pos) << "input: " << pc.input;
  }
}

// Integers too large for 64 bits read as 0, while reals go to inf or 0. A reference needs two
// integers and an R followed by a delimiter. Without one, only the first integer counts ("5 0 Rx"
// and "1 0 obj" end at 1), but a lone integer keeps the white space and comments skipped while
// looking ahead ("7 %c\n x" ends at 6). Reference parts wrap: 4294967297 gives object 1, 65537
// gives generation 1, and -1 gives 4294967295.
const ParseCase kCases[] = {
    // Scalars and keywords.
    {"null", "null", 4},
    {"  true ", "true", 6},
    {"false]", "false", 5},
    {"truex", "error: unexpected byte: 0x74 ('t')", std::string::npos},
    {"nul", "error: unexpected byte: 0x6e ('n')"},
    {")", "error: unexpected byte: 0x29 (')')", 0},
    {"} ", "error: unexpected byte: 0x7d ('}')", 0},
    {"abc", "error: unexpected byte: 0x61 ('a')", 0},
    {"\x0c 1", "i1", 3},  // form feed is white space
    {"", "error: unexpected end of input"},
    {" % only a comment", "error: unexpected end of input"},
    // Numbers.
    {"42", "i42", 2},
    {"-17", "i-17"},
    {"+5", "i5"},
    {"12345678901234567890", "i0"},
    {"-9223372036854775807", "i-9223372036854775807"},
    {"9223372036854775808", "i0"},
    {"1.5e3", "r1500"},
    {"5.", "r5", 2},
    {"5.]", "r5", 2},
    {"-.5", "r-0.5"},
    {".25", "r0.25"},
    {"+.5", "r0.5"},
    {"1E2", "r100"},
    {"5e", "error: invalid number format"},
    {"5e+", "error: invalid number format"},
    {"-.", "error: invalid number format"},
    {"+", "error: invalid number format"},
    {"1.x", "i1", 1},
    {"1e999", "rinf"},
    {"-1e999", "r-inf"},
    {"1e-999", "r0"},
    // References and integer runs.
    {"5 0 R", "5_0R", 5},
    {"5 0 Rx", "i5", 1},
    {"5 0 R/", "5_0R", 5},
    {"1 0 obj", "i1", 1},
    {"4294967297 65537 R", "1_1R"},
    {"-1 0 R", "4294967295_0R"},
    {"7 ", "i7", 2},
    {"7 %c\n x", "i7", 6},
    {"7 + R", "i7", 1},
    // Strings.
    {"(a(b)c\\)d)", "(a(b)c\\)d)", 10},
    {"(line\r\nbreak)", "(line\r\nbreak)"},
    {"()", "()"},
    {"(unterminated", "error: unexpected end of input"},
    {"(a\\", "error: unexpected end of input"},
    {"(a(b)", "error: unexpected end of input"},
    {"<41 42>", "<41 42>", 7},
    {"<>", "<>"},
    {"<abc>", "<abc>"},
    {"<4G>", "error: invalid hex string"},
    {"<41", "error: unexpected end of input"},
    {"<", "error: unexpected end of input"},
    // Names.
    {"/Type", "/Type", 5},
    {"/A#42", "/AB"},
    {"/A#4", "/A#4"},
    {"/A#", "/A#"},
    {"/A#zz1", "error: invalid #XX escape in name"},
    {"/A#4g", "error: invalid #XX escape in name"},
    {"/#2f#2F", "///"},
    {"/", "/", 1},
    {"/ x", "/", 1},
    {"/Name/Other", "/Name", 5},
    {"/a\x0c" "b", "/a", 2},
    // Arrays.
    {"[1 2 3]", "[i1 i2 i3]"},
    {"[1 0 R 2]", "[1_0R i2]"},
    {"[0 -.5]", "[i0 r-0.5]"},
    {"[1 2", "error: unexpected end of input"},
    {"[", "error: unexpected end of input"},
    {"[1 )]", "error: unexpected byte: 0x29 (')')"},
    {"[[]%c\n[/x]]", "[[] [/x]]"},
    {"[1 2 R]", "[1_2R]"},
    // Dictionaries.
    {"<< /A 1 /A 2 >>", "<</A i1;/A i2;>>"},
    {"<</Type/Page/Kids[3 0 R]>>", "<</Type /Page;/Kids [3_0R];>>"},
    {"<<>>", "<<>>", 4},
    {"<< >> x", "<<>>", 6},
    {"<< /A 1 >>\nstream\n", "<</A i1;>>", 10},
    {"<< /A#42 (x) >>", "<</AB (x);>>"},
    {"<< 1 2 >>", "error: unexpected byte: 0x31 ('1')"},
    {"<< /A", "error: unexpected end of input"},
    {"<< /A 1", "error: unexpected end of input"},
    {"<< /A >>", "error: unexpected byte: 0x3e ('>')"},
    {"<</A<</B<</C[null]>>>>>>", "<</A <</B <</C [null];>>;>>;>>"},
};

// Instantiates the table. gtest names the rows by index, since ParseCase carries no label.
INSTANTIATE_TEST_SUITE_P(Table, ParseObjectTest, ::testing::ValuesIn(kCases));

// Strings, hex strings, names and dictionary keys all point into the input buffer, so the input
// must outlive the parsed object.
TEST(ParseObject, ByteViewsPointIntoInput) {
  std::string input = "<< /K (str) /H <ab> /N /Plain >>";
  Cursor c(input);
  auto r = parse_object(c);
  ASSERT_TRUE(r);
  auto inside = [&](std::string_view v) {
    return v.data() >= input.data() && v.data() + v.size() <= input.data() + input.size();
  };
  EXPECT_TRUE(inside(r->get("K")->as_string()->bytes));
  EXPECT_TRUE(inside(r->get("H")->as_hex_string()->bytes));
  EXPECT_TRUE(inside(r->get("N")->as_name()->bytes));
  EXPECT_TRUE(inside(r->as_dict()->front().first));
}

// A name with #XX escapes cannot point into the input, so its decoded bytes go to the arena given
// to the Cursor. The input here leaves scope before the check.
TEST(ParseObject, EscapedNamesGoToTheCursorArenaAndOutliveTheInput) {
  ByteArena arena;
  PdfObject name;
  {
    std::string input = "/A#20B";
    Cursor c(input, 0, &arena);
    auto r = parse_object(c);
    ASSERT_TRUE(r);
    name = *r;
  }
  EXPECT_EQ(name.as_name()->bytes, "A B");
  // Also without an arena (the process arena).
  std::string input = "/x#41";
  Cursor c(input);
  auto r = parse_object(c);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->as_name()->bytes, "xA");
}

// Depth is bounded by a counter, not by the stack. 100000 openers fail with a Message error, and
// c.depth is back to 0, so the counter unwinds on failure too.
TEST(ParseObject, NestingIsBoundedWithoutExhaustingTheStack) {
  for (std::string open : {"[", "<</A "}) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += open;
    Cursor c(deep);
    auto r = parse_object(c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ParseError::Kind::Message);
    EXPECT_EQ(c.depth, 0u);
  }
  // Exactly the bound is still accepted.
  std::string ok(kDefaultLimits.nesting_depth, '[');
  ok += std::string(kDefaultLimits.nesting_depth, ']');
  Cursor c(ok);
  EXPECT_TRUE(parse_object(c));
  // One level past the bound fails.
  std::string over(kDefaultLimits.nesting_depth + 1, '[');
  over += std::string(kDefaultLimits.nesting_depth + 1, ']');
  Cursor c2(over);
  EXPECT_FALSE(parse_object(c2));
}

// A keyword matches only when a delimiter follows it. On a mismatch the cursor stays at 0 and the
// error names the token's first byte.
TEST(ParseLiteral, MatchesKeywordAtDelimiterOnly) {
  std::string in = "null/";
  Cursor c(in);
  auto r = parse_literal(c, "null", PdfObject());
  ASSERT_TRUE(r);
  EXPECT_EQ(c.pos, 4u);
  std::string bad = "nullx";
  Cursor c2(bad);
  auto r2 = parse_literal(c2, "null", PdfObject());
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().byte(), 'n');
  EXPECT_EQ(c2.pos, 0u);
}

// A sign with no digits is InvalidNumber, and the cursor returns to the sign.
TEST(ParseIntegerRaw, RestoresCursorWithoutDigits) {
  std::string in = "-x";
  Cursor c(in);
  auto r = parse_integer_raw(c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ParseError::Kind::InvalidNumber);
  EXPECT_EQ(c.pos, 0u);
}

// NUL counts as white space. A comment ends at CR or LF, and a CRLF after it is consumed whole, so
// "% c\r\nx" stops at 5. A comment that runs to the end of input stops there.
TEST(SkipWs, SkipsWhitespaceAndComments) {
  struct Case {
    std::string in;
    std::size_t pos;
  } cases[] = {
      {" \t\r\n\0x"s, 5}, {"% c\rx", 4}, {"% c\r\nx", 5}, {"%c", 2}, {"\x0c", 1}, {"%a\n %b\n7", 7},
  };
  for (const auto& cs : cases) {
    Cursor c(cs.in);
    c.skip_ws();
    EXPECT_EQ(c.pos, cs.pos) << cs.in;
  }
}

struct StreamCase {
  std::string dict;      // dictionary text parsed first
  std::string rest;      // bytes after the dictionary
  std::string expected;  // data, or "error: " + display
  std::string after;     // what remains after the cursor on success
  bool repaired = false;  // the data was taken up to "endstream" instead of /Length
};

// Each row parses the dictionary, then parse_stream reads from the cursor left after ">>". A
// direct integer /Length reads that many bytes after the end of line that follows "stream", which
// may be LF, CRLF or CR alone. It then consumes an end of line and "endstream" when present. A
// missing "endstream" is tolerated.
TEST(ParseStream, Table) {
  const StreamCase cases[] = {
      {"<</Length 5>>", "\nstream\nhelloendstream tail", "hello", " tail"},
      {"<</Length 5>>", "stream\r\nhello\nendstream", "hello", ""},
      {"<</Length 5>>", "stream\rhello  ", "hello", ""},  // missing endstream tolerated
      {"<</Length 0>>", "stream\nendstream", "", ""},
      {"<</Length 6>>", "stream\nhello", "error: unexpected end of input", ""},
      {"<</Length 9 0 R>>", "stream\nab\ncd\r\nendstream\nX", "ab\ncd\r\n", "\nX"},
      {"<</Length -3>>", "stream\nabcendstream", "abc", ""},
      {"<</Length 1.5>>", "stream\nabcendstream", "abc", ""},
      {"<<>>", "stream\nabc", "error: stream missing /Length", ""},
      {"<</Length 3>>", "strea", "error: expected 'stream' keyword", ""},
      {"<</Length 9223372036854775807>>", "stream\nabc", "error: unexpected end of input", ""},
      // A wrong /Length: the data runs to "endstream" (its end of line left out).
      {"<</Length 3>>", "stream\nhello world\r\nendstream\nendobj", "hello world", "\nendobj",
       true},
      {"<</Length 20>>", "stream\nhello\nendstream\nendobj\n3 0 obj", "hello", "\nendobj\n3 0 obj",
       true},
      {"<</Length 50>>", "stream\nab\nendstream", "ab", "", true},
      // ... but not into a later object: the declared length stands.
      {"<</Length 2>>", "stream\nabcd\nendobj\n4 0 obj<<>>stream\nx\nendstream", "ab",
       "cd\nendobj\n4 0 obj<<>>stream\nx\nendstream"},
  };
  // When the declared length does not end at "endstream", the data is taken up to a nearby
  // "endstream" without its end of line, and length_repaired is set; a later object in between
  // leaves the declared length in force. A referenced, negative or non-integer /Length gives data
  // up to "endstream" with its end of line kept, and no flag. A huge length fails as end of input.
  for (const auto& cs : cases) {
    std::string input = cs.dict + cs.rest;
    Cursor c(input);
    auto d = parse_object(c);
    ASSERT_TRUE(d) << input;
    auto s = parse_stream(c, *d->as_dict());
    std::string got = s ? std::string(s->as_stream()->data) : "error: " + s.error().display();
    EXPECT_EQ(got, cs.expected) << input;
    if (s) {
      EXPECT_EQ(input.substr(c.pos), cs.after) << input;
      // The stream keeps its dictionary, so /Length can still be read from it.
      EXPECT_EQ(s->get("Length") != nullptr, cs.dict != "<<>>");
      EXPECT_EQ(s->as_stream()->length_repaired, cs.repaired) << input;
    }
  }
}

// The context is up to 16 bytes on each side of the position, clamped to the input. At 5 it covers
// bytes 0 to 21, at 34 it runs from 18 to the end, and at 500, past the end, it is empty.
TEST(ParseError, AtKeepsContextWithinInput) {
  std::string src = "0123456789abcdefghijklmnopqrstuvwxyz";
  auto e = ParseError::at(ParseError::unexpected_eof(), 5, src);
  EXPECT_EQ(e.text(), src.substr(0, 21));
  auto e2 = ParseError::at(ParseError::unexpected_eof(), 34, src);
  EXPECT_EQ(e2.text(), src.substr(18));
  auto e3 = ParseError::at(ParseError::unexpected_eof(), 500, src);
  EXPECT_EQ(e3.display(), "error at byte 500: unexpected end of input\n  context: \"\"");
}

}  // namespace
