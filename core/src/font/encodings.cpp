// Glyph names, the standard Latin encodings, the built-in Symbol and dingbat tables, and the
// built-in encoding of embedded Type 1 programs.

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "font_internal.hpp"
#include "quorvane/font.hpp"

namespace quorvane_core {
namespace font_detail {

bool is_white_space(char32_t c) {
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

bool decode_utf8_at(std::string_view s, std::size_t i, char32_t* out, std::size_t* consumed) {
  auto b = static_cast<unsigned char>(s[i]);
  *consumed = 1;
  *out = kReplacementChar;
  if (b < 0x80) {
    *out = b;
    return true;
  }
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
  for (; k <= need; ++k) {
    if (i + k >= s.size()) break;
    auto c = static_cast<unsigned char>(s[i + k]);
    if (c < lo || c > hi) break;
    cp = (cp << 6) | (c & 0x3F);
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
  while (bytes.size() - pos >= 6 && static_cast<unsigned char>(bytes[pos]) == 0x80) {
    std::uint32_t len = 0;
    for (int k = 3; k >= 0; --k)
      len = (len << 8) | static_cast<unsigned char>(bytes[pos + 2 + static_cast<std::size_t>(k)]);
    pos += 6;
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
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  if (!is_scalar(v)) return std::nullopt;
  return static_cast<char32_t>(v);
}

// "u" followed by four to six hex digits.
std::optional<char32_t> u_name(std::string_view name) {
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
  if (const GlyphEntry* e = find_glyph(name)) {
    if (e->count == 1) {
      out.push_back(e->value);
    } else {
      auto seq = font_detail::glyph_sequences().subspan(e->value, e->count);
      for (char32_t c : seq) out.push_back(c);
    }
    return true;
  }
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
  return false;
}

struct CodeRun {
  std::uint8_t lo, hi;
  char32_t first;
};

// The program's own Symbol table (it differs from the Symbol encoding of ISO 32000 in places).
constexpr CodeRun kSymbolRuns[] = {
    {0x20, 0x21, 0x0020}, {0x22, 0x22, 0x2200}, {0x23, 0x23, 0x0023}, {0x24, 0x24, 0x2203},
    {0x25, 0x26, 0x0025}, {0x27, 0x27, 0x220B}, {0x28, 0x29, 0x0028}, {0x2A, 0x2A, 0x2217},
    {0x2B, 0x2C, 0x002B}, {0x2D, 0x2D, 0x2212}, {0x2E, 0x3F, 0x002E}, {0x40, 0x40, 0x2245},
    {0x41, 0x42, 0x0391}, {0x43, 0x43, 0x03A7}, {0x44, 0x45, 0x0394}, {0x46, 0x46, 0x03A6},
    {0x47, 0x47, 0x0393}, {0x48, 0x48, 0x0397}, {0x49, 0x49, 0x0399}, {0x4A, 0x4A, 0x03D1},
    {0x4B, 0x4E, 0x039A}, {0x4F, 0x50, 0x039F}, {0x51, 0x51, 0x0398}, {0x52, 0x52, 0x03A1},
    {0x53, 0x55, 0x03A3}, {0x56, 0x56, 0x03C2}, {0x57, 0x57, 0x03A9}, {0x58, 0x58, 0x039E},
    {0x59, 0x59, 0x03A8}, {0x5A, 0x5A, 0x0396}, {0x5B, 0x5B, 0x005B}, {0x5C, 0x5C, 0x2234},
    {0x5D, 0x5D, 0x005D}, {0x5E, 0x5E, 0x22A5}, {0x5F, 0x5F, 0x005F}, {0x60, 0x60, 0x2500},
    {0x61, 0x62, 0x03B1}, {0x63, 0x63, 0x03C7}, {0x64, 0x65, 0x03B4}, {0x66, 0x66, 0x03C6},
    {0x67, 0x67, 0x03B3}, {0x68, 0x68, 0x03B7}, {0x69, 0x69, 0x03B9}, {0x6A, 0x6A, 0x03D5},
    {0x6B, 0x6E, 0x03BA}, {0x6F, 0x70, 0x03BF}, {0x71, 0x71, 0x03B8}, {0x72, 0x72, 0x03C1},
    {0x73, 0x75, 0x03C3}, {0x76, 0x76, 0x03D6}, {0x77, 0x77, 0x03C9}, {0x78, 0x78, 0x03BE},
    {0x79, 0x79, 0x03C8}, {0x7A, 0x7A, 0x03B6}, {0x7B, 0x7D, 0x007B}, {0x7E, 0x7E, 0x223C},
    {0xA1, 0xA1, 0x2135}, {0xA2, 0xA2, 0x211C}, {0xA3, 0xA3, 0x2111}, {0xA4, 0xA4, 0x2113},
    {0xA5, 0xA5, 0x2118}, {0xA6, 0xA6, 0x2295}, {0xA7, 0xA7, 0x2297}, {0xA8, 0xA8, 0x2205},
    {0xA9, 0xAA, 0x2229}, {0xAB, 0xAB, 0x2283}, {0xAC, 0xAC, 0x2287}, {0xAD, 0xAD, 0x2284},
    {0xAE, 0xAE, 0x2286}, {0xAF, 0xAF, 0x2208}, {0xB0, 0xB0, 0x2220}, {0xB1, 0xB1, 0x2207},
    {0xB2, 0xB2, 0x220F}, {0xB3, 0xB3, 0x221A}, {0xB4, 0xB4, 0x22C5}, {0xB5, 0xB5, 0x00AC},
    {0xB6, 0xB7, 0x2227}, {0xB8, 0xB8, 0x21D4}, {0xB9, 0xB9, 0x21D0}, {0xBA, 0xBA, 0x21D2},
    {0xBB, 0xBC, 0x2194}, {0xBD, 0xC0, 0x2190}, {0xC1, 0xC4, 0x2196}, {0xC5, 0xC5, 0x2202},
    {0xC6, 0xC6, 0x25A0}, {0xC7, 0xC7, 0x2510}, {0xC8, 0xC8, 0x2514}, {0xC9, 0xC9, 0x2518},
    {0xCA, 0xCA, 0x250C}, {0xCB, 0xCB, 0x253C}, {0xCC, 0xCC, 0x23AF}, {0xCD, 0xCD, 0x2500},
    {0xCE, 0xCE, 0x2588}, {0xD0, 0xD6, 0x0391}, {0xD7, 0xD8, 0x00D7}, {0xE0, 0xE9, 0x03B1},
    {0xEA, 0xEA, 0x2208}, {0xEB, 0xEB, 0x222A}, {0xEC, 0xEC, 0x221D}, {0xED, 0xED, 0x223C},
    {0xEE, 0xEE, 0x224D}, {0xEF, 0xEF, 0x2248}, {0xF0, 0xF0, 0x2261}, {0xF1, 0xF1, 0x2260},
    {0xF2, 0xF2, 0x2265}, {0xF3, 0xF3, 0x2264}, {0xF4, 0xF4, 0x003E}, {0xF5, 0xF5, 0x220B},
    {0xF6, 0xF6, 0x2200}, {0xF7, 0xF7, 0x2202}, {0xF8, 0xF8, 0x222B}, {0xF9, 0xF9, 0x00F7},
    {0xFA, 0xFA, 0x221A}, {0xFB, 0xFB, 0x2207}, {0xFC, 0xFC, 0x230B}, {0xFD, 0xFD, 0x2308},
    {0xFE, 0xFE, 0x2229},
};

// The program's own dingbat table; codes 0x7F-0xA0 lie outside it.
constexpr CodeRun kDingbatRuns[] = {
    {0x20, 0x20, 0x0020}, {0x21, 0x24, 0x2701}, {0x25, 0x25, 0x260E}, {0x26, 0x47, 0x2706},
    {0x48, 0x48, 0x2605}, {0x49, 0x6B, 0x2729}, {0x6C, 0x6C, 0x25CF}, {0x6D, 0x6D, 0x274D},
    {0x6E, 0x6E, 0x25A0}, {0x6F, 0x72, 0x274F}, {0x73, 0x73, 0x25B2}, {0x74, 0x74, 0x25BC},
    {0x75, 0x75, 0x25C6}, {0x76, 0x76, 0x2756}, {0x77, 0x77, 0x25C4}, {0x78, 0x78, 0x25BA},
    {0x79, 0x7E, 0x2758}, {0xA1, 0xA1, 0x275E}, {0xA2, 0xA6, 0x2761}, {0xA7, 0xA7, 0x2710},
    {0xA8, 0xD4, 0x2767}, {0xD5, 0xDC, 0x2504}, {0xDD, 0xDE, 0x254C}, {0xDF, 0xDF, 0x2550},
    {0xE0, 0xE0, 0x2502}, {0xE1, 0xE1, 0x2551}, {0xE2, 0xE4, 0x2591}, {0xE5, 0xE5, 0x2588},
    {0xE6, 0xE6, 0x258C}, {0xE7, 0xE7, 0x2590}, {0xE8, 0xE8, 0x2580}, {0xE9, 0xE9, 0x2584},
    {0xEA, 0xEB, 0x25C6}, {0xEC, 0xEC, 0x25CB}, {0xED, 0xF7, 0x25CF}, {0xF8, 0xF8, 0x25E2},
};

template <std::size_t N>
constexpr std::array<char32_t, 256> expand_runs(const CodeRun (&runs)[N]) {
  std::array<char32_t, 256> t{};
  for (const CodeRun& r : runs)
    for (unsigned c = r.lo; c <= r.hi; ++c) t[c] = r.first + (c - r.lo);
  return t;
}

constexpr auto kSymbol = expand_runs(kSymbolRuns);
constexpr auto kDingbats = expand_runs(kDingbatRuns);

bool is_type1_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

}  // namespace

std::optional<DecodedChars> adobe_glyph_to_chars(std::string_view name) {
  if (!is_valid_utf8(name)) return std::nullopt;
  // A suffix after the first "." only names a variant of the glyph.
  if (auto dot = name.find('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  if (name.empty()) return std::nullopt;
  DecodedChars out;
  // Ligature names join their components with "_"; every component must be known.
  std::size_t pos = 0;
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
  if (!chars || chars->size() != 1) return std::nullopt;
  return (*chars)[0];
}

std::optional<char32_t> standard_encoding_decode(BaseEncoding encoding, std::uint8_t code) {
  const char32_t* table = font_detail::standard_encoding_table(encoding);
  if (!table || table[code] == 0) return std::nullopt;
  return table[code];
}

std::optional<char32_t> builtin_font_decode(std::string_view font_name, std::uint8_t code) {
  if (auto plus = font_name.find('+'); plus != std::string_view::npos)
    font_name = font_name.substr(plus + 1);
  const std::array<char32_t, 256>* table = nullptr;
  if (font_name == "ZapfDingbats" || font_name == "Dingbats")
    table = &kDingbats;
  else if (font_name == "Symbol")
    table = &kSymbol;
  else if (font_name.starts_with("CMSY")) {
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
  if (!table || (*table)[code] == 0) return std::nullopt;
  return (*table)[code];
}

std::optional<std::unordered_map<std::uint8_t, std::string>> parse_type1_encoding(
    std::string_view text) {
  std::unordered_map<std::uint8_t, std::string> map;
  std::size_t pos = 0;
  const std::size_t n = text.size();
  while (pos < n) {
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
    map.insert_or_assign(static_cast<std::uint8_t>(code), std::string(name));
  }
  if (map.empty()) return std::nullopt;
  return map;
}

std::string strip_pfb_header(std::string_view bytes) {
  return utf8_lossy_text(font_detail::strip_pfb_segments(bytes));
}

}  // namespace quorvane_core
