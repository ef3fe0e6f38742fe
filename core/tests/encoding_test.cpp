// Glyph names, standard Latin encodings, built-in Symbol/dingbat tables, Type 1 encodings.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvane/font.hpp"

namespace qc = quorvane_core;

namespace {

// Each name goes through adobe_glyph_to_char, which must give exactly one code point or nothing.
// The uni form allows leading zeros: "uni000000041" gives A. It refuses surrogates such as D800,
// values past 10FFFF, and eight digits that spell two code points. The u form takes only four to
// six digits, so "u041" and "u0000041" both fail. A suffix after the first dot is dropped; a name
// that is only a suffix names nothing.
TEST(GlyphNames, SingleCharacter) {
  // An empty want means the name must decode to nothing at all, not to some fallback character.
  struct Case {
    std::string name;
    std::optional<char32_t> want;
  } cases[] = {
      // Names of the Adobe Glyph List, short ones included.
      {"quoteright", U'\u2019'},
      {"A", U'A'},
      {"g", U'g'},
      {"H", U'H'},
      {"one", U'1'},
      {"zero", U'0'},
      {"fi", U'\uFB01'},
      {"ff", U'\uFB00'},
      {"Euro", U'\u20AC'},
      {"afii10017", U'\u0410'},
      {"dotlessi", U'\u0131'},
      {"alefhebrew", U'\u05D0'},
      // Our own readings where the list prefers another character, and names it lacks.
      {"Delta", U'\u0394'},
      {"Omega", U'\u03A9'},
      {"mu", U'\u03BC'},
      {"prime", U'\u2032'},
      {"sim", U'\u223C'},
      {"epsilon1", U'\u03F5'},
      // uniXXXX: one code point, any case, optional "+".
      {"uni0041", U'A'},
      {"uni+0041", U'A'},
      {"uni00e9", U'\u00E9'},
      {"uni1D7FF", U'\U0001D7FF'},
      {"uniD800", std::nullopt},
      {"uni110000", std::nullopt},
      {"uni00410042", std::nullopt},
      {"uni004G", std::nullopt},
      {"uni000000041", U'A'},
      {"uni0000000000041", U'A'},
      {"uni1000000000", std::nullopt},
      // uXXXX ... uXXXXXX.
      {"u0041", U'A'},
      {"u1F600", U'\U0001F600'},
      {"u10FFFF", U'\U0010FFFF'},
      {"u110000", std::nullopt},
      {"uDC00", std::nullopt},
      {"u041", std::nullopt},
      {"u0000041", std::nullopt},
      // Suffixes name variants of the base glyph.
      {"a.sc", U'a'},
      {"one.oldstyle", U'1'},
      {"uni0041.alt", U'A'},
      {"Aacute.001", U'\u00C1'},
      {".notdef", std::nullopt},
      {".sc", std::nullopt},
      // Names of the TeX maths fonts: symbols, and size variants read as their base shape;
      // pieces of big delimiters stand for nothing.
      {"squaresolid", U'\u25A0'},
      {"negationslash", U'\u0338'},
      {"parenleftBigg", U'('},
      {"summationdisplay", U'\u2211'},
      {"integraltext", U'\u222B'},
      {"tildewider", U'\u02DC'},
      {"bracehtipdownleft", std::nullopt},
      // A capitalised word reads as the list's lower-case name; capitals that are names stay.
      {"Bullet", U'\u2022'},
      {"Eth", U'\u00D0'},
      {"Nosuchglyph", std::nullopt},
      // Ligatures decode to several characters: not one.
      {"f_i", std::nullopt},
      // Unknown names stay absent.
      {"g123", std::nullopt},
      {"cid1234", std::nullopt},
      {"glyph5", std::nullopt},
      {"", std::nullopt},
      {"a\xFF", std::nullopt},
      {"a.\xFF", std::nullopt},
  };
  // Streaming c.name into the expectation shows which table row failed, since every row runs
  // through this one line.
  for (const auto& c : cases) EXPECT_EQ(qc::adobe_glyph_to_char(c.name), c.want) << c.name;
}

// Here adobe_glyph_to_chars splits a name on underscores and decodes each part, after dropping a
// dot suffix as in "T_h.liga". A single unknown part ("g123") or an empty part (the double
// underscore in "f__i") makes the whole name absent.
TEST(GlyphNames, Sequences) {
  struct Case {
    std::string name;
    // Because empty stands for absent, this table cannot describe a name that decodes to an empty
    // sequence.
    std::u32string want;  // empty = absent
  } cases[] = {
      {"f_i", U"fi"},
      {"f_f_i", U"ffi"},
      {"T_h.liga", U"Th"},
      {"uni0066_uni0069", U"fi"},
      {"dalethatafpatah", U"\u05D3\u05B2"},
      {"f_g123", U""},
      {"f__i", U""},
      {"A", U"A"},
  };
  for (const auto& c : cases) {
    auto got = qc::adobe_glyph_to_chars(c.name);
    if (c.want.empty()) {
      EXPECT_FALSE(got.has_value()) << c.name;
    } else {
      // ASSERT leaves the whole test on failure, so got is never dereferenced while empty; the
      // rows after it are skipped too.
      ASSERT_TRUE(got.has_value()) << c.name;
      // The decoded sequence is copied into a u32string through its iterators, so both sides
      // compare as plain strings.
      EXPECT_EQ(std::u32string(got->begin(), got->end()), c.want) << c.name;
    }
  }
}

// standard_encoding_decode maps one byte through a named base encoding. In WinAnsi the unassigned
// codes 0x7F, 0x81 and 0x9D show the bullet, while a control byte such as 0x05 gives nothing.
// BaseEncoding::None decodes no code at all.
TEST(StandardEncodings, AnnexDTables) {
  using E = qc::BaseEncoding;
  struct Case {
    E enc;
    std::uint8_t code;
    std::optional<char32_t> want;
  } cases[] = {
      {E::WinAnsi, 0x41, U'A'},
      {E::WinAnsi, 0x27, U'\''},
      {E::WinAnsi, 0x80, U'\u20AC'},
      {E::WinAnsi, 0x91, U'\u2018'},
      {E::WinAnsi, 0x92, U'\u2019'},
      {E::WinAnsi, 0x93, U'\u201C'},
      {E::WinAnsi, 0x94, U'\u201D'},
      {E::WinAnsi, 0x95, U'\u2022'},
      {E::WinAnsi, 0x96, U'\u2013'},
      {E::WinAnsi, 0x97, U'\u2014'},
      {E::WinAnsi, 0x9F, U'\u0178'},
      {E::WinAnsi, 0xA0, U' '},
      {E::WinAnsi, 0xAD, U'-'},
      {E::WinAnsi, 0xE9, U'\u00E9'},
      {E::WinAnsi, 0x81, U'\u2022'},  // the unused codes show the bullet
      {E::WinAnsi, 0x7F, U'\u2022'},
      {E::WinAnsi, 0x9D, U'\u2022'},
      {E::WinAnsi, 0x05, std::nullopt},
      {E::MacRoman, 0x8E, U'\u00E9'},
      {E::MacRoman, 0xD2, U'\u201C'},
      {E::MacRoman, 0xD5, U'\u2019'},
      {E::MacRoman, 0xCA, U' '},
      {E::MacRoman, 0xDB, U'\u00A4'},
      {E::MacRoman, 0xDE, U'\uFB01'},
      {E::MacRoman, 0xB9, std::nullopt},  // pi is not part of MacRomanEncoding
      {E::MacRoman, 0xF0, std::nullopt},
      {E::Standard, 0x27, U'\u2019'},
      {E::Standard, 0x60, U'\u2018'},
      {E::Standard, 0xAE, U'\uFB01'},
      {E::Standard, 0xE8, U'\u0141'},
      {E::Standard, 0x80, std::nullopt},
      {E::None, 0x41, std::nullopt},
  };
  // The enum class and the uint8_t are cast to int so the failure message prints numbers and not a
  // raw byte.
  for (const auto& c : cases)
    EXPECT_EQ(qc::standard_encoding_decode(c.enc, c.code), c.want)
        << static_cast<int>(c.enc) << " " << int(c.code);
}

// builtin_font_decode picks a table by the font's base name. A six-letter subset prefix before "+"
// is ignored, as the second row shows, and "Dingbats" reads like "ZapfDingbats". Any other name
// gives nothing, including styled variants such as "Symbol-Bold", names in other case such as
// "cmsy10", and plain text fonts.
TEST(BuiltinTables, SymbolDingbatsCmsy) {
  struct Case {
    std::string font;
    std::uint8_t code;
    std::optional<char32_t> want;
  } cases[] = {
      {"Symbol", 0x61, U'\u03B1'},
      {"ABCDEF+Symbol", 0x61, U'\u03B1'},
      {"Symbol", 0x20, U' '},
      {"Symbol", 0x44, U'\u0394'},
      {"Symbol", 0xD7, U'\u22C5'},
      {"Symbol", 0xFE, U'\uF8FE'},  // a piece of a big brace: private use
      {"Symbol", 0xCF, U'\u2209'},
      {"Symbol", 0xA3, U'\u2264'},
      {"Symbol", 0xF0, U'\uF8FF'},
      {"Symbol", 0x80, std::nullopt},
      {"Symbol", 0xFF, std::nullopt},
      {"Symbol", 0x10, std::nullopt},
      {"Symbol-Bold", 0x61, std::nullopt},
      {"ZapfDingbats", 0x21, U'\u2701'},
      {"Dingbats", 0x48, U'\u2605'},
      {"ZapfDingbats", 0x90, std::nullopt},
      {"ZapfDingbats", 0xA0, std::nullopt},
      {"ZapfDingbats", 0xA1, U'\u2761'},
      {"ZapfDingbats", 0x8D, U'\u2775'},
      {"ZapfDingbats", 0x8E, std::nullopt},
      {"ZapfDingbats", 0xF8, U'\u27B8'},
      {"ZapfDingbats", 0xF9, U'\u27B9'},
      {"ZapfDingbats", 0xFF, std::nullopt},
      {"CMSY10", 2, U'\u00D7'},
      {"CMSY10", 15, U'\u2022'},
      {"CMSY10", 3, std::nullopt},
      {"cmsy10", 2, std::nullopt},
      {"Helvetica", 0x41, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qc::builtin_font_decode(c.font, c.code), c.want) << c.font << " " << int(c.code);
}

using Encoding = std::unordered_map<std::uint8_t, std::string>;

// parse_type1_encoding collects "dup code /name put" entries. A .notdef entry is left out, a later
// entry for the same code replaces an earlier one, and entries with a code past 255, a code too
// large to read or no name are skipped. A name ends at the next slash. Text with no usable entry
// gives nullopt rather than an empty map.
TEST(Type1Encoding, DupEntries) {
  struct Case {
    std::string text;
    std::optional<Encoding> want;
  } cases[] = {
      {"dup 65 /A put dup 66 /B put dup 0 /.notdef put", Encoding{{65, "A"}, {66, "B"}}},
      {"/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n"
       "dup 32 /space put\ndup 39 /quoteright put\nreadonly def",
       Encoding{{32, "space"}, {39, "quoteright"}}},
      {"dup 300 /x put", std::nullopt},
      {"dup 99999999999999999999999 /x put dup 7 /seven put", Encoding{{7, "seven"}}},
      {"dup 5 put dup 6 /six put", Encoding{{6, "six"}}},
      {"dup  9\n/tab/next put", Encoding{{9, "tab"}}},
      {"dup\t9 /tab put", std::nullopt},
      {"dup 1 /a put dup 1 /b put", Encoding{{1, "b"}}},
      {"/Encoding StandardEncoding def", std::nullopt},
      {"dup ", std::nullopt},
      {"dup 12", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(qc::parse_type1_encoding(c.text), c.want) << c.text;
}

// Builds one PFB segment: the 0x80 marker, the type byte, a four-byte length and the data. The
// declared length may differ from data.size(), so tests can state a length that runs past the end.
std::string pfb_segment(int type, std::string_view data, std::uint32_t declared) {
  std::string s;
  s.push_back('\x80');
  s.push_back(static_cast<char>(type));
  // Little-endian: with declared = 0x00000102, the bytes written are 02 01 00 00.
  for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>((declared >> (8 * k)) & 0xFF));
  s += data;
  return s;
}

// strip_pfb_header joins the payloads of the segments up to the type-3 end marker and returns them
// as text.
TEST(Type1Encoding, SegmentedFiles) {
  std::string clear = "%!PS-AdobeFont-1.0\n/Encoding 256 array\ndup 39 /quoteright put\n";
  // A type-1 (ASCII) segment is followed by a type-2 (binary) one, then the two-byte end marker.
  std::string file = pfb_segment(1, clear, static_cast<std::uint32_t>(clear.size())) +
                     pfb_segment(2, "\x01\x02\xFF", 3) + "\x80\x03";
  std::string text = qc::strip_pfb_header(file);
  // The binary bytes 01 and 02 pass through unchanged, while FF becomes EF BF BD, the UTF-8 form
  // of U+FFFD.
  EXPECT_EQ(text, clear + "\x01\x02\xEF\xBF\xBD");
  // The encoding line sits in the clear part, so parsing still finds it even though binary bytes
  // follow.
  EXPECT_EQ(qc::parse_type1_encoding(text), (Encoding{{39, "quoteright"}}));

  // Input that does not start with the 0x80 marker, or whose six-byte header is cut short, gives
  // an empty string.
  EXPECT_EQ(qc::strip_pfb_header("%!PS not segmented"), "");
  EXPECT_EQ(qc::strip_pfb_header("\x80\x01\x05"), "");
  // A length past the end of the file is cut at the end.
  EXPECT_EQ(qc::strip_pfb_header(pfb_segment(1, "dup 1 /a", 0xFFFFFFFFu)), "dup 1 /a");
}

}  // namespace
