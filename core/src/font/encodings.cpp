// Glyph names, the standard Latin encodings, the Symbol and ZapfDingbats encodings, and the
// built-in encoding of embedded Type 1 programs.

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "font_internal.hpp"
#include "quorvane/font.hpp"
#include "standard_fonts.hpp"

namespace quorvane_core {
namespace font_detail {

bool is_white_space(char32_t c) {
  // The ASCII white space characters and NEL. Below 0xA0 nothing else qualifies, and values above
  // 0x10FFFF are rejected before they reach utf8proc.
  if (c == 0x09 || c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x20 || c == 0x85)
    return true;
  if (c < 0xA0 || c > 0x10FFFF) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

// Starts with consumed = 1 and *out = U+FFFD, so every early failure already reports a 1-byte
// ill-formed subpart.
bool decode_utf8_at(std::string_view s, std::size_t i, char32_t* out, std::size_t* consumed) {
  auto b = static_cast<unsigned char>(s[i]);
  *consumed = 1;
  *out = kReplacementChar;
  if (b < 0x80) {
    *out = b;
    return true;
  }
  // `lo` and `hi` bound only the first continuation byte. This rules out overlong forms after E0
  // and F0, surrogates after ED, and values above 0x10FFFF after F4. Lead bytes 0x80 to 0xC1 and
  // 0xF5 and above are rejected at once.
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp;
  if (b >= 0xC2 && b <= 0xDF)
    need = 1, cp = b & 0x1F;
  else if (b == 0xE0)
    need = 2, lo = 0xA0, cp = 0;
  else if (b >= 0xE1 && b <= 0xEC)
    need = 2, cp = b & 0x0F;
  else if (b == 0xED)
    need = 2, hi = 0x9F, cp = 0xD;
  else if (b >= 0xEE && b <= 0xEF)
    need = 2, cp = b & 0x0F;
  else if (b == 0xF0)
    need = 3, lo = 0x90, cp = 0;
  else if (b >= 0xF1 && b <= 0xF3)
    need = 3, cp = b & 0x07;
  else if (b == 0xF4)
    need = 3, hi = 0x8F, cp = 4;
  else
    return false;
  std::size_t k = 1;
  // Example: E2 82 AC builds 0x2, then 0x82, then 0x20AC. If E2 82 is followed by 'A', the loop
  // stops with k = 2, so two bytes are consumed and the call returns false.
  for (; k <= need; ++k) {
    if (i + k >= s.size()) break;
    auto c = static_cast<unsigned char>(s[i + k]);
    if (c < lo || c > hi) break;
    cp = (cp << 6) | (c & 0x3F);
    // Every continuation byte after the first accepts the full range 0x80 to 0xBF.
    lo = 0x80, hi = 0xBF;
  }
  *consumed = k;
  if (k != need + 1) return false;
  *out = cp;
  return true;
}


std::string strip_pfb_segments(std::string_view bytes) {
  std::string out;
  if (bytes.size() < 6 || static_cast<unsigned char>(bytes[0]) != 0x80) return out;
  std::size_t pos = 0;
  // Each segment has a 6-byte header: 0x80, a type byte that is not checked, and a little-endian
  // length. For example, 10 00 00 00 gives a length of 16. Parsing stops at a header that does not
  // start with 0x80, or when fewer than 6 bytes remain.
  while (bytes.size() - pos >= 6 && static_cast<unsigned char>(bytes[pos]) == 0x80) {
    std::uint32_t len = 0;
    for (int k = 3; k >= 0; --k)
      len = (len << 8) | static_cast<unsigned char>(bytes[pos + 2 + static_cast<std::size_t>(k)]);
    pos += 6;
    // A length past the end of the data takes only the bytes that remain.
    std::size_t take = std::min<std::size_t>(len, bytes.size() - pos);
    out.append(bytes.substr(pos, take));
    pos += take;
  }
  return out;
}

}  // namespace font_detail

namespace {

using font_detail::GlyphEntry;

std::string_view entry_name(const GlyphEntry& e) {
  return font_detail::glyph_name_blob().substr(e.name_offset, e.name_length);
}

const GlyphEntry* find_glyph(std::string_view name) {
  auto entries = font_detail::glyph_entries();
  // The binary search depends on glyph_entries() being sorted byte-wise by name.
  auto it =
      std::lower_bound(entries.begin(), entries.end(), name,
                       [](const GlyphEntry& e, std::string_view n) { return entry_name(e) < n; });
  if (it == entries.end() || entry_name(*it) != name) return nullptr;
  return &*it;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A Unicode scalar value: at most 0x10FFFF and not a surrogate.
bool is_scalar(std::uint64_t v) { return v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF); }

// "uni" [+] hex digits: one code point.
std::optional<char32_t> uni_name(std::string_view name) {
  std::string_view digits = name.substr(3);
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : digits) {
    int h = hex_value(c);
    if (h < 0) return std::nullopt;
    v = (v << 4) | static_cast<std::uint64_t>(h);
    // Caps the value so a long digit string cannot overflow. Any value this large then fails
    // is_scalar.
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  // Any number of digits is allowed, but the result must be one scalar: "uni20AC" gives U+20AC,
  // while "uni00410042" gives 0x410042 and is rejected.
  if (!is_scalar(v)) return std::nullopt;
  return static_cast<char32_t>(v);
}

// "u" followed by four to six hex digits.
std::optional<char32_t> u_name(std::string_view name) {
  // A length of 5 to 7 allows 4 to 6 hex digits: "u1F600" gives U+1F600.
  if (name.size() < 5 || name.size() > 7 || name[0] != 'u') return std::nullopt;
  std::uint64_t v = 0;
  for (char c : name.substr(1)) {
    int h = hex_value(c);
    if (h < 0) return std::nullopt;
    v = (v << 4) | static_cast<std::uint64_t>(h);
  }
  if (!is_scalar(v)) return std::nullopt;
  return static_cast<char32_t>(v);
}

bool component_to_chars(std::string_view name, DecodedChars& out) {
  if (name.empty()) return false;
  // A name in the glyph list wins over every pattern below.
  if (const GlyphEntry* e = find_glyph(name)) {
    if (e->count == 1) {
      out.push_back(e->value);
    } else {
      auto seq = font_detail::glyph_sequences().subspan(e->value, e->count);
      for (char32_t c : seq) out.push_back(c);
    }
    return true;
  }
  // A name of 7 or more characters that starts with "uni" is decided here alone, so a bad one
  // never falls through to the "u" or capitalised forms.
  if (name.size() >= 7 && name.starts_with("uni")) {
    auto c = uni_name(name);
    if (!c) return false;
    out.push_back(*c);
    return true;
  }
  if (auto c = u_name(name)) {
    out.push_back(*c);
    return true;
  }
  // A word capitalised by its producer ("Bullet", "Square" in drawing programs' Type3 fonts)
  // reads as the list's lower-case name when the capitalised one is not a glyph of its own.
  constexpr std::size_t kMaxFolded = 64;
  // Applies only to one capital followed by 2 to 63 lower-case ASCII letters, so the whole name
  // fits in `folded`. Only a list entry with a single code point is accepted: "Bullet" becomes
  // "bullet".
  if (name.size() >= 3 && name.size() <= kMaxFolded && name[0] >= 'A' && name[0] <= 'Z' &&
      std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
    char folded[kMaxFolded];
    std::copy(name.begin(), name.end(), folded);
    folded[0] = static_cast<char>(folded[0] - 'A' + 'a');
    if (const GlyphEntry* e = find_glyph(std::string_view(folded, name.size()));
        e && e->count == 1) {
      out.push_back(e->value);
      return true;
    }
  }
  return false;
}

// Unlike the CMap scanner's white space, NUL is not included.
bool is_type1_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

}  // namespace

std::optional<DecodedChars> adobe_glyph_to_chars(std::string_view name) {
  // A suffix of ".alt" is dropped, and a name such as ".notdef" becomes empty and gives no result.
  if (!is_valid_utf8(name)) return std::nullopt;
  // A suffix after the first "." only names a variant of the glyph.
  if (auto dot = name.find('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  if (name.empty()) return std::nullopt;
  DecodedChars out;
  // Ligature names join their components with "_"; every component must be known.
  std::size_t pos = 0;
  // For example, "f_f_i" appends f, f and i. An empty component, as in "a__b", makes
  // component_to_chars fail, which rejects the whole name.
  while (true) {
    std::size_t end = name.find('_', pos);
    std::string_view part = name.substr(pos, end == std::string_view::npos ? end : end - pos);
    if (!component_to_chars(part, out)) return std::nullopt;
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return out;
}

std::optional<char32_t> adobe_glyph_to_char(std::string_view name) {
  auto chars = adobe_glyph_to_chars(name);
  // Ligature names that decode to several code points give no result here.
  if (!chars || chars->size() != 1) return std::nullopt;
  return (*chars)[0];
}

std::optional<char32_t> standard_encoding_decode(BaseEncoding encoding, std::uint8_t code) {
  const char32_t* table = font_detail::standard_encoding_table(encoding);
  // A zero entry marks a code the encoding leaves undefined.
  if (!table || table[code] == 0) return std::nullopt;
  return table[code];
}

std::optional<char32_t> builtin_font_decode(std::string_view font_name, std::uint8_t code) {
  // Drops the subset tag before the first '+', so "ABCDEF+Symbol" is treated as "Symbol".
  if (auto plus = font_name.find('+'); plus != std::string_view::npos)
    font_name = font_name.substr(plus + 1);
  // The Symbol and ZapfDingbats encodings of ISO 32000-1 Annex D (the fonts' built-in ones).
  const char32_t* table = nullptr;
  if (font_name == "ZapfDingbats" || font_name == "Dingbats")
    table = font_detail::dingbats_encoding_unicode();
  else if (font_name == "Symbol")
    table = font_detail::symbol_encoding_unicode();
  else if (font_name.starts_with("CMSY")) {
    // Fonts whose names start with CMSY map only three codes: 1 to prime, 2 to multiplication sign
    // and 15 to bullet. Every other code is unmapped.
    switch (code) {
      case 1:
        return U'\u2032';
      case 2:
        return U'\u00D7';
      case 15:
        return U'\u2022';
      default:
        return std::nullopt;
    }
  }
  if (!table || table[code] == 0) return std::nullopt;
  return table[code];
}

std::optional<std::unordered_map<std::uint8_t, std::string>> parse_type1_encoding(
    std::string_view text) {
  std::unordered_map<std::uint8_t, std::string> map;
  std::size_t pos = 0;
  const std::size_t n = text.size();
  while (pos < n) {
    // Each entry has the form "dup <code> /<name>". "dup 65 /A put" maps 65 to "A". Text between
    // entries is ignored.
    std::size_t at = text.find("dup ", pos);
    if (at == std::string_view::npos) break;
    pos = at + 4;
    while (pos < n && is_type1_space(text[pos])) ++pos;
    std::size_t digits_start = pos;
    std::uint32_t code = 0;
    bool too_big = false;
    while (pos < n && text[pos] >= '0' && text[pos] <= '9') {
      if (!too_big) {
        code = code * 10 + static_cast<std::uint32_t>(text[pos] - '0');
        // Digits past the point of overflow are still consumed, so an entry such as "dup 300 /x"
        // is skipped as a whole.
        if (code > 255) too_big = true;
      }
      ++pos;
    }
    if (pos == digits_start || too_big) continue;
    while (pos < n && is_type1_space(text[pos])) ++pos;
    if (pos >= n || text[pos] != '/') continue;
    ++pos;
    std::size_t name_start = pos;
    while (pos < n && !is_type1_space(text[pos]) && text[pos] != '/') ++pos;
    std::string_view name = text.substr(name_start, pos - name_start);
    if (name.empty() || name == ".notdef") continue;
    // A later entry for the same code replaces the earlier one.
    map.insert_or_assign(static_cast<std::uint8_t>(code), std::string(name));
  }
  // With no usable entries, the result is absent rather than an empty map.
  if (map.empty()) return std::nullopt;
  return map;
}

std::string strip_pfb_header(std::string_view bytes) {
  // Input that is not segmented gives an empty string, which is then passed through
  // utf8_lossy_text.
  return utf8_lossy_text(font_detail::strip_pfb_segments(bytes));
}

}  // namespace quorvane_core
