#pragma once
// PDF text strings: literal-string escapes, hexadecimal strings, and text-string decoding.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane_core {

// Value of a hexadecimal digit (either case), or -1 for any other byte.
inline int hex_digit_value(std::uint8_t b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  return -1;
}

// Appends code point `cp` (at most U+10FFFF) in UTF-8.
inline void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Length of the well-formed UTF-8 sequence at `i` of `s` (`i` < `s.size()`), or 0 when the bytes
// there are ill-formed (overlong forms, surrogates and values above U+10FFFF included); in that
// case `bad_len` is the length of the maximal ill-formed prefix (at least 1), which a lossy decoder
// replaces by one U+FFFD.
inline std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad_len) {
  const auto b0 = static_cast<std::uint8_t>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t need;
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    bad_len = 1;
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      bad_len = k;
      return 0;
    }
    const auto b = static_cast<std::uint8_t>(s[i + k]);
    const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) {
      bad_len = k;
      return 0;
    }
  }
  return need + 1;
}

// Whether `s` is well-formed UTF-8 throughout.
bool is_valid_utf8(std::string_view s);
// Bytes as UTF-8 text, each maximal ill-formed sequence replaced by one U+FFFD.
std::string utf8_lossy_text(std::string_view bytes);

// Raw bytes of a literal string (between the parentheses) -> the bytes they stand for.
std::string unescape_literal_string(std::string_view raw);
// Raw characters of a hexadecimal string -> bytes; absent on a character that is neither a hex
// digit nor whitespace.
std::optional<std::string> hex_decode(std::string_view text);
// A text string's bytes -> UTF-8 text (UTF-16BE with BOM, UTF-8, or PDFDocEncoding). Never fails.
std::string decode_pdf_string(std::string_view bytes);
// UTF-8 text -> PDFDocEncoding bytes; absent when the text is not UTF-8 or holds a character the
// encoding lacks.
std::optional<std::string> encode_pdf_doc(std::string_view text);
// `text` as a double-quoted string for messages: quotes, backslashes and control characters are
// escaped with a backslash (\n, \r, \t, \0, others as \u{hex}); other bytes are kept.
std::string quote_for_message(std::string_view text);

}  // namespace quorvane_core
