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
      {"41\x0c", std::nullopt},  // form feed is not PDF whitespace
  };
  for (const auto& c : cases) EXPECT_EQ(hex_decode(c.text), c.expected) << c.text;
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
