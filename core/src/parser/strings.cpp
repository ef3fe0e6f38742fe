// PDF text strings: escape processing of literal strings, decoding of hexadecimal strings, and
// the conversion of text-string bytes (UTF-16BE, UTF-8 or PDFDocEncoding) to UTF-8.

#include "quorvane/parser/strings.hpp"

#include <array>
#include <cstdint>

#include "quorvane/parser/object.hpp"

namespace quorvane_core {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Reads big-endian 16-bit units. A high surrogate followed by a low one combines into one code
// point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate left unpaired
// becomes U+FFFD.
std::string utf16be(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const std::size_t units = s.size() / 2;  // a final odd byte is ignored
  auto unit = [&](std::size_t k) -> char32_t {
    return (static_cast<std::uint8_t>(s[2 * k]) << 8) | static_cast<std::uint8_t>(s[2 * k + 1]);
  };
  for (std::size_t k = 0; k < units; ++k) {
    const char32_t u = unit(k);
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
      const char32_t v = unit(k + 1);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        ++k;
        continue;
      }
    }
    append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : u);
  }
  return out;
}

// PDFDocEncoding (ISO 32000-1, Annex D): Latin-1 except for the codes below; 0 marks the codes
// the encoding leaves undefined.
constexpr std::array<char16_t, 8> kDoc18To1F = {0x02D8, 0x02C7, 0x02C6, 0x02D9,
                                                0x02DD, 0x02DB, 0x02DA, 0x02DC};
constexpr std::array<char16_t, 34> kDoc7FToA0 = {
    0,      0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044,
    0x2039, 0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019,
    0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160, 0x0178, 0x017D,
    0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0,      0x20AC};

// Bytes 0x18–0x1F and 0x7F–0xA0 come from the tables, and a zero table entry or byte 0xAD yields
// U+FFFD. Every other byte maps to the code point of the same value.
char32_t pdf_doc_char(std::uint8_t b) {
  if (b >= 0x18 && b <= 0x1F) return kDoc18To1F[b - 0x18];
  if (b >= 0x7F && b <= 0xA0) {
    const char16_t c = kDoc7FToA0[b - 0x7F];
    return c ? c : kReplacement;
  }
  if (b == 0xAD) return kReplacement;
  return b;
}

}  // namespace

// Decodes each UTF-8 sequence, then searches all 256 bytes for the first whose pdf_doc_char equals
// that code point. It returns nullopt on invalid UTF-8 or on any character with no byte, and
// U+FFFD itself never encodes. Each character costs a scan of up to 256 table lookups.
std::optional<std::string> encode_pdf_doc(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t bad = 0;
    const std::size_t len = utf8_sequence(text, i, bad);
    if (len == 0) return std::nullopt;
    auto b0 = static_cast<std::uint8_t>(text[i]);
    // The mask keeps the payload bits of the lead byte: 0x1F for 2 bytes, 0x0F for 3 and 0x07 for
    // 4. Example "é" = C3 A9: 0xC3 & 0x1F = 3, then (3 << 6) | (0xA9 & 0x3F) = 0xE9.
    char32_t cp = len == 1 ? b0 : b0 & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<std::uint8_t>(text[i + k]) & 0x3F);
    i += len;
    int found = -1;
    for (int b = 0; b < 256 && found < 0; ++b)
      if (pdf_doc_char(static_cast<std::uint8_t>(b)) == cp && cp != kReplacement) found = b;
    if (found < 0) return std::nullopt;
    out += static_cast<char>(found);
  }
  return out;
}

namespace {

// Room for 1.5 times the input, since bytes at 0x80 and above expand to two or more UTF-8 bytes.
std::string pdf_doc_encoding(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 2);
  for (unsigned char b : s) append_utf8(out, pdf_doc_char(b));
  return out;
}

}  // namespace

// Fails as soon as utf8_sequence reports length 0 at some position. ASCII runs are skipped without
// calling it, and the empty string counts as valid.
bool is_valid_utf8(std::string_view s) {
  std::size_t bad = 0;
  for (std::size_t i = 0; i < s.size();) {
    // Runs of ASCII are the common case.
    while (i < s.size() && static_cast<std::uint8_t>(s[i]) < 0x80) ++i;
    if (i == s.size()) break;
    const std::size_t len = utf8_sequence(s, i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// Copies valid UTF-8 unchanged. Each invalid sequence becomes one U+FFFD and skips the `bad` bytes
// that utf8_sequence reports for it.
std::string utf8_lossy_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t ascii = i;  // runs of ASCII are the common case
    while (ascii < s.size() && static_cast<std::uint8_t>(s[ascii]) < 0x80) ++ascii;
    out.append(s.substr(i, ascii - i));
    i = ascii;
    if (i == s.size()) break;
    std::size_t bad = 0;
    const std::size_t len = utf8_sequence(s, i, bad);
    if (len) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      append_utf8(out, kReplacement);
      i += bad;
    }
  }
  return out;
}

// Octal escapes take one to three digits: "\101" gives 'A', "\0a" gives byte 0 followed by 'a',
// and "\777" (511) gives nothing. An escaped CR, LF or CRLF is a line continuation and produces no
// bytes.
std::string unescape_literal_string(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  const std::size_t n = raw.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char b = raw[i];
    if (b != '\\') {
      out += b;
      continue;
    }
    if (i + 1 >= n) {  // a backslash as the last byte stays
      out += '\\';
      break;
    }
    const char e = raw[++i];
    switch (e) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case '\n': break;  // line continuation
      case '\r':
        if (i + 1 < n && raw[i + 1] == '\n') ++i;
        break;
      default:
        if (e >= '0' && e <= '7') {
          unsigned value = static_cast<unsigned>(e - '0');
          for (int k = 0; k < 2 && i + 1 < n && raw[i + 1] >= '0' && raw[i + 1] <= '7'; ++k)
            value = value * 8 + static_cast<unsigned>(raw[++i] - '0');
          if (value <= 255) out += static_cast<char>(value);  // above 255: no byte at all
        } else {
          out += e;  // "(", ")", backslash, and every other byte stand for themselves
        }
    }
  }
  return out;
}

// Whitespace is skipped anywhere and any other non-hex byte fails the whole decode. With an odd
// digit count the last nibble is padded with zero: "ABC" gives 0xAB 0xC0. Empty input gives an
// empty string.
std::optional<std::string> hex_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 2 + 1);
  int high = -1;
  for (unsigned char b : text) {
    if (is_pdf_whitespace(b)) continue;
    const int v = hex_digit_value(b);
    if (v < 0) return std::nullopt;
    if (high < 0) {
      high = v;
    } else {
      out += static_cast<char>((high << 4) | v);
      high = -1;
    }
  }
  if (high >= 0) out += static_cast<char>(high << 4);
  return out;
}

// Checks in order: a UTF-16BE mark, a UTF-8 mark (rest decoded lossily), valid UTF-8, then
// PDFDocEncoding. Pure ASCII passes the UTF-8 check and is returned unchanged.
std::string decode_pdf_string(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<std::uint8_t>(bytes[0]) == 0xFE &&
      static_cast<std::uint8_t>(bytes[1]) == 0xFF)
    return utf16be(bytes.substr(2));
  if (bytes.starts_with("\xEF\xBB\xBF")) return utf8_lossy_text(bytes.substr(3));
  // Many producers write UTF-8 without a mark; bytes that are not UTF-8 are PDFDocEncoding.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return pdf_doc_encoding(bytes);
}

std::string quote_for_message(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >= 0x10) out += kHex[c >> 4];
          out += kHex[c & 15];
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace quorvane_core
