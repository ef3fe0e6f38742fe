#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "quorvane/parser/strings.hpp"

using namespace quorvane_core;
using namespace std::literals;

namespace {

TEST(UnescapeLiteralString, Table) {
  const struct {
    std::string raw, expected;
  } cases[] = {
      {"plain", "plain"},
      {R"(\n\r\t\b\f)", "\n\r\t\b\f"},
      {R"(\(\)\\)", "()\\"},
      {"a\\\nb", "ab"},
      {"a\\\rb", "ab"},
      {"a\\\r\nb", "ab"},
      {"a\\\n\rb", "a\rb"},  // only CR LF is one line end; LF CR is two
      {"line\r\nkept", "line\r\nkept"},
      {R"(\351)", "\xE9"},
      {R"(\0)", "\0"s},
      {R"(\53x)", "+x"},
      {R"(\0053)", "\0053"s},  // three digits at most: \005 then "3"
      {R"(\777)", ""},  // above 255: no byte, digits consumed
      {R"(a\8)", "a8"},
      {R"(\q)", "q"},
      {"end\\", "end\\"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(unescape_literal_string(c.raw), c.expected) << c.raw;
}

TEST(HexDecode, Table) {
  const struct {
    std::string text;
    std::optional<std::string> expected;
  } cases[] = {
      {"4142", "AB"},
      {"41 42\n\t\r\0 43"s, "ABC"},
      {"6a6B", "jk"},
      {"417", "A\x70"},
      {"7", "\x70"},
      {"", ""},
      {"  ", ""},
      {"4G", std::nullopt},
      {"41\x0c", "A"},  // form feed is PDF white space
  };
  for (const auto& c : cases) EXPECT_EQ(hex_decode(c.text), c.expected) << c.text;
}

TEST(Utf8, AppendEncodesEachLengthAtItsBounds) {
  const struct {
    char32_t cp;
    std::string expected;
  } cases[] = {
      {0x00, "\0"s},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    append_utf8(out, c.cp);
    EXPECT_EQ(out, "x" + c.expected) << static_cast<unsigned>(c.cp);
    EXPECT_TRUE(is_valid_utf8(out)) << static_cast<unsigned>(c.cp);
  }
}

TEST(Utf8, SequenceLengthsAndValidity) {
  const struct {
    std::string text;
    std::size_t length, bad_len;  // of the sequence at 0; bad_len only when length is 0
  } cases[] = {
      {"A", 1, 0},
      {"\xC3\xA9", 2, 0},
      {"\xE2\x82\xAC", 3, 0},
      {"\xF0\x9F\x98\x80", 4, 0},
      {"\x80", 0, 1},              // continuation byte alone
      {"\xC1\xBF", 0, 1},          // overlong lead
      {"\xE0\x9F\xBF", 0, 1},      // overlong three-byte form
      {"\xED\xA0\x80", 0, 1},      // surrogate
      {"\xF4\x90\x80\x80", 0, 1},  // above U+10FFFF
      {"\xF5\x80\x80\x80", 0, 1},  // no such lead byte
      {"\xE2\x82", 0, 2},          // truncated at the end
      {"\xE2\x82\x41", 0, 2},      // truncated before ASCII ("A")
      {"\xF0\x9F\x98", 0, 3},
  };
  for (const auto& c : cases) {
    std::size_t bad = 0;
    EXPECT_EQ(utf8_sequence(c.text, 0, bad), c.length) << c.text;
    if (c.length == 0) {
      EXPECT_EQ(bad, c.bad_len) << c.text;
    }
    EXPECT_EQ(is_valid_utf8(c.text), c.length == c.text.size()) << c.text;
    EXPECT_EQ(is_valid_utf8("plain ascii " + c.text), c.length == c.text.size()) << c.text;
  }
  EXPECT_TRUE(is_valid_utf8(""));
}

TEST(HexDigitValue, EveryByte) {
  for (int b = 0; b < 256; ++b) {
    int expected = -1;
    if (b >= '0' && b <= '9') expected = b - '0';
    if (b >= 'a' && b <= 'f') expected = b - 'a' + 10;
    if (b >= 'A' && b <= 'F') expected = b - 'A' + 10;
    EXPECT_EQ(hex_digit_value(static_cast<std::uint8_t>(b)), expected) << b;
  }
}

TEST(DecodePdfString, Table) {
  const struct {
    std::string bytes, expected;
  } cases[] = {
      // UTF-16BE with its mark.
      {"\xFE\xFF\x00H\x00i"s, "Hi"},
      {"\xFE\xFF\x00\xE9"s, "\xC3\xA9"},
      {"\xFE\xFF\xD8\x3D\xDE\x00"s, "\xF0\x9F\x98\x80"},  // surrogate pair
      {"\xFE\xFF\xD8\x3D\x00" "A"s, "\xEF\xBF\xBD" "A"},  // lone high surrogate
      {"\xFE\xFF\xDE\x00"s, "\xEF\xBF\xBD"},  // lone low surrogate
      {"\xFE\xFF\x00H\x00"s, "H"},  // odd final byte ignored
      {"\xFE\xFF", ""},
      // UTF-8 with its mark: the mark is dropped, bad sequences replaced.
      {"\xEF\xBB\xBF" "Caf\xC3\xA9", "Caf\xC3\xA9"},
      {"\xEF\xBB\xBF" "a\xE9" "b", "a\xEF\xBF\xBD" "b"},
      // Unmarked UTF-8.
      {"Caf\xC3\xA9", "Caf\xC3\xA9"},
      {"plain ASCII", "plain ASCII"},
      {"", ""},
      // Everything else is PDFDocEncoding: Latin-1 with its own codes in 0x18-0x1F, 0x7F-0xA0.
      {"Caf\xE9", "Caf\xC3\xA9"},
      {"\xC9t\xE9 \xFF", "\xC3\x89t\xC3\xA9 \xC3\xBF"},
      {"\x80\x84\x92\xA0\xE9", "\xE2\x80\xA2\xE2\x80\x94\xE2\x84\xA2\xE2\x82\xAC\xC3\xA9"},
      {"\x18\x1F\xE9", "\xCB\x98\xCB\x9C\xC3\xA9"},
      {"\x7F\x9F\xAD\xE9", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xC3\xA9"},
      {"\xC3", "\xC3\x83"},  // a truncated UTF-8 lead byte is not UTF-8
      {"\xED\xA0\x80", "\xC3\xAD\xE2\x82\xAC\xE2\x80\xA2"},  // an encoded surrogate is not UTF-8
      // A UTF-16LE mark is not recognised.
      {"\xFF\xFEH\x00"s, "\xC3\xBF\xC3\xBEH\x00"s},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_pdf_string(c.bytes), c.expected) << c.bytes;
}

TEST(DecodePdfString, ThroughEscapesAndHex) {
  // A Latin-1 title written as a literal string with an octal escape keeps its letters.
  EXPECT_EQ(decode_pdf_string(unescape_literal_string(R"(Caf\351)")), "Caf\xC3\xA9");
  EXPECT_EQ(decode_pdf_string(*hex_decode("FEFF00480069")), "Hi");
  EXPECT_EQ(decode_pdf_string(*hex_decode("FEFF 0048 0069")), "Hi");
  EXPECT_EQ(decode_pdf_string(*hex_decode("FEFF00E9")), "\xC3\xA9");
}

}  // namespace
