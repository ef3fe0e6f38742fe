// The content-stream operand lexer, the operand stack and inline-image skipping.

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/content.hpp"

using namespace quorvane_core;

namespace quorvane_core {
// gtest finds this PrintTo through argument-dependent lookup in Operand's namespace, so a failed
// EXPECT_EQ on operands prints the kind and value rather than raw object bytes.
void PrintTo(const Operand& op, std::ostream* os) {
  switch (op.kind()) {
    case Operand::Kind::Real:
      *os << "Real(" << op.real_value() << ")";
      break;
    case Operand::Kind::Integer:
      *os << "Integer(" << op.integer_value() << ")";
      break;
    case Operand::Kind::String:
    case Operand::Kind::Name:
      *os << (op.kind() == Operand::Kind::String ? "String(" : "Name(")
          << testing::PrintToString(op.bytes()) << ")";
      break;
    case Operand::Kind::Array:
      *os << "Array[";
      // Arrays recurse item by item, and each item is followed by a space, so a nested array
      // prints as Array[Integer(1) Array[Integer(3) ] ].
      for (const Operand& item : op.items()) {
        PrintTo(item, os);
        *os << " ";
      }
      *os << "]";
      break;
  }
}
}  // namespace quorvane_core

namespace {

using namespace std::string_literals;

// These one-letter factories keep the expectation tables short. Each one just forwards to the
// matching Operand factory.
Operand I(std::int64_t v) { return Operand::integer(v); }
Operand R(double v) { return Operand::real(v); }
Operand S(std::string v) { return Operand::string(v); }
Operand N(std::string v) { return Operand::name(v); }
Operand A(std::vector<Operand> v) { return Operand::array(std::move(v)); }

// This is one lexer case: the input, the operand expected or nullopt when nothing is produced, and
// where pos must stand afterwards.
struct LexCase {
  std::string input;
  std::optional<Operand> expected;
  std::size_t end;  // position after the call
};

// Only the input is printed, so a failing parameter is named by its source text.
void PrintTo(const LexCase& c, std::ostream* os) { *os << testing::PrintToString(c.input); }

class LexOperand : public testing::TestWithParam<LexCase> {};

// Every case starts at position 0 and checks the position too. Callers loop on pos, so the advance
// matters even when nothing is returned.
TEST_P(LexOperand, ProducesOperandAndAdvances) {
  const LexCase& c = GetParam();
  std::size_t pos = 0;
  std::optional<Operand> got = parse_operand(c.input, pos);
  EXPECT_EQ(got, c.expected);
  EXPECT_EQ(pos, c.end);
}

const double kInf = std::numeric_limits<double>::infinity();

// Nested balanced parentheses stay in the string and only the balancing one ends it, so "(a)b)"
// stops at 3. Octal escapes take at most three digits: "\0053" reads 005 and then a plain '3'. A
// value above one byte keeps its low byte, so 0777 = 511 gives 0xFF. An unknown escape drops the
// backslash. A backslash before CR, LF or CRLF removes the line break, and a second newline is
// kept. Unterminated strings run to the end.
INSTANTIATE_TEST_SUITE_P(
    LiteralStrings, LexOperand,
    testing::Values(
        LexCase{"(a(b)c)", S("a(b)c"), 7}, LexCase{"(a\\)b) x", S("a)b"), 6},
        LexCase{"(abc", S("abc"), 4}, LexCase{"()", S(""), 2}, LexCase{"(\\101\\102)", S("AB"), 10},
        LexCase{"(\\0053)", S(std::string{0x05, '3'}), 7}, LexCase{"(\\9)", S("9"), 4},
        LexCase{"(\\777)", S("\xFF"), 6}, LexCase{"(\\18)", S(std::string{0x01, '8'}), 5},
        LexCase{"(\\b\\f\\q)", S("\b\fq"), 8},
        LexCase{"(\\n\\r\\t\\(\\)\\\\)", S("\n\r\t()\\"), 14},
        LexCase{"(a\\\nb)", S("ab"), 6}, LexCase{"(a\\\rb)", S("ab"), 6},
        LexCase{"(a\\\r\nb)", S("ab"), 7}, LexCase{"(a\\\n\nb)", S("a\nb"), 7},
        LexCase{"(ab\\", S("ab"), 4},
        LexCase{"((x)", S("(x)"), 4}, LexCase{"(a)b)", S("a"), 3},
        LexCase{"(\x80\x00\xFF)"s, S("\x80\x00\xFF"s), 5}));

// An odd final hex digit is padded with 0, which is why "<41 4>" gives 0x41, 0x40. Whitespace and
// non-hex bytes are skipped. "<<" opens a dictionary, yields nothing and consumes only two bytes,
// leaving the contents to be lexed one by one.
INSTANTIATE_TEST_SUITE_P(
    HexStringsAndDictionaries, LexOperand,
    testing::Values(LexCase{"<48656C6C6F>", S("Hello"), 12}, LexCase{"<41 4>", S("\x41\x40"), 6},
                    LexCase{"<>", S(""), 2}, LexCase{"<", S(""), 1}, LexCase{"<<", std::nullopt, 2},
                    LexCase{"<< /A 1 >>", std::nullopt, 2}, LexCase{"<4g1>x", S("\x41"), 5},
                    LexCase{"<6a6B", S("jk"), 5}));

// A name stops at '[', '/', '%' or any whitespace, including form feed. '#' escapes are not
// decoded and braces stay in the name. A bare '/' gives an empty name and consumes one byte.
INSTANTIATE_TEST_SUITE_P(Names, LexOperand,
                         testing::Values(LexCase{"/F1[", N("F1"), 3},
                                         LexCase{"/A#20B", N("A#20B"), 6}, LexCase{"/ x", N(""), 1},
                                         LexCase{"/", N(""), 1}, LexCase{"/a{b}", N("a{b}"), 5},
                                         LexCase{"/a%b", N("a"), 2}, LexCase{"/a\fb", N("a"), 2},
                                         LexCase{"/Name/Other", N("Name"), 5}));

// Keywords such as true are dropped from arrays, and comments are skipped to the end of the line.
// Dictionary brackets inside an array are skipped while their contents are kept. An unterminated
// array closes at the end of input, so "[[[" gives three nested arrays ending at 3.
INSTANTIATE_TEST_SUITE_P(
    Arrays, LexOperand,
    testing::Values(LexCase{"[1 2.5 (x) /N [3]]", A({I(1), R(2.5), S("x"), N("N"), A({I(3)})}), 18},
                    LexCase{"[1 true 2]", A({I(1), I(2)}), 10}, LexCase{"[]", A({}), 2},
                    LexCase{"[", A({}), 1}, LexCase{"[1 % c\n2]", A({I(1), I(2)}), 9},
                    LexCase{"[1 % c", A({I(1)}), 6},
                    LexCase{"[(a)-120(b)]", A({S("a"), I(-120), S("b")}), 12},
                    LexCase{"[<<1>>]", A({I(1)}), 7}, LexCase{"[[[", A({A({A({})})}), 3}));

// A '.' or an exponent makes a real, and otherwise the token is an integer. Integers outside int64
// give nullopt but still consume their digits (19 or 20 bytes), and leading zeros do not count
// toward overflow. A sign, dot or exponent with no digits gives nullopt. "--5" consumes just one
// byte. Lexing stops at the first byte that cannot continue, as in "12abc" at 2 and "1.2.3" at 3.
// Exponents out of range saturate to infinity or zero.
INSTANTIATE_TEST_SUITE_P(
    Numbers, LexOperand,
    testing::Values(
        LexCase{"12", I(12), 2}, LexCase{"12.", R(12.0), 3}, LexCase{".5", R(0.5), 2},
        LexCase{"-.5", R(-0.5), 3}, LexCase{"1e3", R(1000.0), 3}, LexCase{"+7", I(7), 2},
        LexCase{"-0", I(0), 2}, LexCase{"1.5E-2 x", R(0.015), 6}, LexCase{"2.e1", R(20.0), 4},
        LexCase{"+.25", R(0.25), 4}, LexCase{"0.1", R(0.1), 3},
        LexCase{"9223372036854775807", I(std::numeric_limits<std::int64_t>::max()), 19},
        LexCase{"-9223372036854775808", I(std::numeric_limits<std::int64_t>::min()), 20},
        LexCase{"9223372036854775808", std::nullopt, 19},
        LexCase{"99999999999999999999", std::nullopt, 20},
        LexCase{"0000000000000000000000042", I(42), 25}, LexCase{"-", std::nullopt, 1},
        LexCase{"+", std::nullopt, 1}, LexCase{"1e", std::nullopt, 2},
        LexCase{"1e+", std::nullopt, 3}, LexCase{".", std::nullopt, 1},
        LexCase{"-.", std::nullopt, 2}, LexCase{"--5", std::nullopt, 1},
        LexCase{"1e400", R(kInf), 5}, LexCase{"-1e400", R(-kInf), 6}, LexCase{"1e-400", R(0.0), 6},
        LexCase{"0.0000001e-400", R(0.0), 14},
        LexCase{"123456789012345678901234567890.5", R(123456789012345678901234567890.5), 32},
        LexCase{"12abc", I(12), 2}, LexCase{"1.2.3", R(1.2), 3}));

// A stray closing delimiter or a keyword byte yields nothing but consumes exactly one byte, so a
// caller's loop always moves on.
INSTANTIATE_TEST_SUITE_P(
    StrayBytes, LexOperand,
    testing::Values(LexCase{")", std::nullopt, 1}, LexCase{">", std::nullopt, 1},
                    LexCase{"]", std::nullopt, 1}, LexCase{"{", std::nullopt, 1},
                    LexCase{"}", std::nullopt, 1}, LexCase{"a", std::nullopt, 1},
                    LexCase{"\x80", std::nullopt, 1}, LexCase{"\f", std::nullopt, 1}));

// "-0" lexes as Integer 0, but a real negative zero must keep its sign bit.
TEST(LexOperand, NegativeZeroKeepsItsSign) {
  std::size_t pos = 0;
  auto op = parse_operand("-0.0", pos);
  ASSERT_TRUE(op && op->kind() == Operand::Kind::Real);
  EXPECT_TRUE(std::signbit(op->real_value()));
}

// 256 byte values times four tails, each lexed until the end. The cap of 100 steps only stops a
// runaway loop, and ASSERT_GT is what catches a stalled position. pos may land one past the end of
// the data, but no further.
TEST(LexOperand, AlwaysAdvancesOverArbitraryBytes) {
  // Every byte value, alone and followed by junk, makes the lexer move forward.
  for (int b = 0; b < 256; ++b) {
    for (std::string tail : {""s, "x"s, "(\\"s, "<"s}) {
      std::string data = std::string(1, static_cast<char>(b)) + tail;
      std::size_t pos = 0;
      int steps = 0;
      while (pos < data.size() && steps < 100) {
        std::size_t before = pos;
        parse_operand(data, pos);
        ASSERT_GT(pos, before) << "byte " << b;
        ASSERT_LE(pos, data.size() + 1);
        ++steps;
      }
    }
  }
}

// With 200000 opening brackets the lexer must still consume all of them and return one operand.
// The walk below counts the nesting that was actually built, which must stay under 1000, so deep
// input cannot recurse without limit.
TEST(LexOperand, DeepArraysAreBoundedAndDoNotExhaustTheStack) {
  std::string data(200000, '[');
  std::size_t pos = 0;
  auto op = parse_operand(data, pos);
  ASSERT_TRUE(op.has_value());
  EXPECT_EQ(pos, data.size());
  std::size_t depth = 0;
  const Operand* cur = &*op;
  // Follow the first item at each level until an array is empty or a non-array is reached.
  while (cur->kind() == Operand::Kind::Array && !cur->items().empty()) {
    cur = &cur->items()[0];
    ++depth;
  }
  EXPECT_LT(depth, 1000u);
}

// The three-argument form fills a caller-owned Operand. Switching between arrays, names and
// integers must not leave earlier items or bytes behind.
TEST(LexOperand, RefillingAnOperandClearsEarlierContent) {
  Operand op;
  std::size_t pos = 0;
  ASSERT_TRUE(parse_operand("[1 [2 3] (long string here)]", pos, op));
  pos = 0;
  ASSERT_TRUE(parse_operand("[[(y)]]", pos, op));
  EXPECT_EQ(op, A({A({S("y")})}));
  pos = 0;
  ASSERT_TRUE(parse_operand("/N", pos, op));
  EXPECT_EQ(op, N("N"));
  EXPECT_TRUE(op.items().empty());
  pos = 0;
  ASSERT_TRUE(parse_operand("7", pos, op));
  EXPECT_EQ(op, I(7));
  EXPECT_TRUE(op.bytes().empty());
}

// number() gives the numeric value of Integer and Real operands and 0.0 for every other kind, even
// a string or name spelled "5". is_number() tells those cases apart.
TEST(OperandAccess, NumberReadsIntegersAndRealsOnly) {
  EXPECT_EQ(I(3).number(), 3.0);
  EXPECT_EQ(R(2.5).number(), 2.5);
  EXPECT_EQ(S("5").number(), 0.0);
  EXPECT_EQ(N("5").number(), 0.0);
  EXPECT_EQ(A({I(1)}).number(), 0.0);
  EXPECT_TRUE(I(3).is_number());
  EXPECT_FALSE(S("x").is_number());
}

// Eight operands fit inline and the ninth spills. back(n) counts from the top, so back(9) of nine
// entries is the first one pushed. drop_front(95) removes the oldest 95 and keeps the order of the
// rest, which is why stack[i] is 95 + i afterwards.
TEST(OperandStackTest, KeepsEightInlineAndSpillsOnTheNinth) {
  OperandStack stack;
  for (int i = 0; i < 8; ++i) stack.push(I(i));
  EXPECT_FALSE(stack.spilled());
  stack.push(I(8));
  EXPECT_TRUE(stack.spilled());
  ASSERT_EQ(stack.size(), 9u);
  EXPECT_EQ(stack.back(), I(8));
  EXPECT_EQ(stack.back(9), I(0));
  for (int i = 9; i < 100; ++i) stack.push(I(i));
  EXPECT_EQ(stack.size(), 100u);
  stack.drop_front(95);
  ASSERT_EQ(stack.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(stack[i], I(95 + i));
  stack.clear();
  EXPECT_TRUE(stack.empty());
  stack.push(S("x"));
  EXPECT_EQ(stack.back(), S("x"));
  stack.pop_back();
  stack.pop_back();  // popping an empty stack does nothing
  EXPECT_TRUE(stack.empty());
}

// ---- inline images ----

struct InlineCase {
  std::string data;  // starts just past "BI"
  // This field says whether exactly one image entry should be added to the result.
  bool recorded;
  std::size_t end;
};

void PrintTo(const InlineCase& c, std::ostream* os) { *os << testing::PrintToString(c.data); }

class InlineImage : public testing::TestWithParam<InlineCase> {};

// The parser looks for an ID marker, then for an EI that ends the data. When it finds one it
// records an image named "inline", whose box comes from the CTM, and a default TextState gives the
// unit box. When it fails it consumes all remaining input and records nothing.
TEST_P(InlineImage, FindsDataEndOrConsumesTheRest) {
  const InlineCase& c = GetParam();
  TextState state;
  ContentResult result;
  std::size_t pos = 0;
  parse_inline_image(c.data, pos, state, result);
  EXPECT_EQ(pos, c.end);
  EXPECT_EQ(result.inline_image_count, c.recorded ? 1u : 0u);
  ASSERT_EQ(result.images.size(), c.recorded ? 1u : 0u);
  if (c.recorded) {
    EXPECT_EQ(result.images[0].name, "inline");
    EXPECT_EQ(result.images[0].bbox, (Rect{0, 0, 1, 1}));
  }
}

// Tracing the first case: " /W 1 /H 1 ID " is 14 bytes, the two data bytes and a space make 17,
// and "EI" ends at 19, so pos stops just past EI and before " Q". ID needs whitespace after it and
// whitespace or '/' before it. EI needs whitespace or the end of input after it, and at least two
// data bytes before it.
INSTANTIATE_TEST_SUITE_P(
    Markers, InlineImage,
    testing::Values(InlineCase{" /W 1 /H 1 ID \x01\x02 EI Q", true, 19},
                    InlineCase{" /W 1 /H 1 ID \x01\x02 E Q", false, 20},  // no EI
                    InlineCase{" /W 1 /H 1 \x01\x02 EI Q", false, 18},    // no ID
                    InlineCase{" ID abEIc EI\n", true, 12},        // EI inside a word is data
                    InlineCase{" ID EI EI ", true, 9},             // EI at the data start is data
                    InlineCase{" ID xx EI", true, 9},              // EI at the very end
                    InlineCase{" ID xx EIQ", false, 10},           // EI must be followed by space
                    InlineCase{" ID x", false, 5},                 // less than two data bytes
                    InlineCase{" IDx ID xy EI ", true, 13},        // ID must be followed by space
                    InlineCase{"/ID xy EI ", true, 9},             // "/" may precede ID
                    InlineCase{" XID xy EI ID zz EI ", true, 19},  // ID must follow space or "/"
                    InlineCase{" ", false, 1}, InlineCase{"", false, 0}));

// The box is the min and max of the images of (0,0) and (1,1) under the CTM. For
// {100,0,0,50,10,20} these are (10,20) and (110,70).
TEST(InlineImageBox, UsesTwoCornersOfTheUnitSquareThroughTheCtm) {
  struct Case {
    Matrix ctm;
    Rect box;
  };
  // For a 45-degree rotation, a = b = d = r and c = -r.
  const double r = std::sqrt(0.5);
  const Case cases[] = {
      {{100, 0, 0, 50, 10, 20}, {10, 20, 110, 70}},
      {{-100, 0, 0, -50, 10, 20}, {-90, -30, 10, 20}},
      // Rotated by 45 degrees: (0,0) and (1,1) map onto a vertical segment, narrower than the
      // true bounds of the rotated square.
      {{r, r, -r, r, 0, 0}, {0, 0, 0, 2 * r}},
      // A NaN coordinate loses to the other corner.
      {{std::nan(""), 0, 0, 1, 5, 5}, {5, 5, 5, 6}},
  };
  for (const Case& c : cases) {
    TextState state;
    state.ctm = c.ctm;
    ContentResult result;
    std::string data = " ID xy EI";
    std::size_t pos = 0;
    parse_inline_image(data, pos, state, result);
    ASSERT_EQ(result.images.size(), 1u);
    // Each of the four box coordinates is compared on its own within 1e-12, and a failure reports
    // the coordinate's index.
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(result.images[0].bbox[k], c.box[k], 1e-12) << k;
  }
}

}  // namespace

// Decimal reals take a shortcut (digits divided by a power of ten); the result must be the same
// correctly rounded double that a full decimal conversion gives, including near the shortcut's
// limits (2^53 as digits, 22 decimals) where it must hand over to the full conversion.
TEST(Lexer, DecimalRealsMatchFullConversion) {
  // The fixed inputs sit near the shortcut's limits: around 2^53 as digits, and fractions past 22
  // decimals.
  std::vector<std::string> texts = {
      "0.1",   "-0.1", "123.456", ".5", "-.5", "5.", "0.30000000000000004", "9007199254740992.5",
      "9007199254740993.0", "1.2345678901234567890123", "0.0000000000000000000001",
      "0.00000000000000000000001", "4503599627370495.5", "-17.000000000000000000001"};
  // A xorshift generator with a fixed seed makes the 20000 random inputs the same on every run.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int i = 0; i < 20000; ++i) {
    // Each random input has an optional minus sign, an integer part below 10^11 and a '.'. The
    // fraction is a prefix, 1 to 20 digits long, of a random 64-bit number's digits.
    std::string t = (next() & 1) ? "-" : "";
    t += std::to_string(next() % 100000000000ull);
    t += '.';
    std::string frac = std::to_string(next());
    t += frac.substr(0, 1 + next() % frac.size());
    texts.push_back(t);
  }
  for (const auto& text : texts) {
    // The trailing space ends the token, so the lexer does not stop merely at the end of the data.
    std::string content = text + " ";
    std::size_t pos = 0;
    auto op = parse_operand(content, pos);
    ASSERT_TRUE(op.has_value()) << text;
    ASSERT_EQ(op->kind(), Operand::Kind::Real) << text;
    double want = 0;
    std::string_view digits = text;
    // from_chars gives the correctly rounded reference double that the lexer's result must equal
    // exactly.
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), want);
    ASSERT_EQ(res.ec, std::errc()) << text;
    if (res.ptr != digits.data() + digits.size()) {  // "5." / ".5": from_chars needs the digits
      want = std::strtod(text.c_str(), nullptr);
    }
    EXPECT_EQ(op->real_value(), want) << text;
  }
}
