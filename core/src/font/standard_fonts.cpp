// The standard fonts: recognising their names (and the usual aliases), and glyph widths taken from
// their metrics for fonts that come without /Widths.

#include "standard_fonts.hpp"

#include <algorithm>
#include <array>

namespace quorvane_core {
namespace font_detail {

std::uint16_t find_standard_glyph(std::string_view name) {
  std::size_t lo = 0, hi = standard_glyph_count();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (standard_glyph_name(mid) < name)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo < standard_glyph_count() && standard_glyph_name(lo) == name)
    return static_cast<std::uint16_t>(lo);
  return kNoStandardGlyph;
}

}  // namespace font_detail

namespace {

using font_detail::kNoStandardGlyph;
using font_detail::StandardGlyphEncoding;

enum class Family : std::uint8_t { Helvetica, Times, Courier, Symbol, Dingbats };

// Family names as they appear once lower-cased and stripped of separators; a longer name comes
// before a shorter one it begins with.
constexpr std::pair<std::string_view, Family> kFamilies[] = {
    {"helvetica", Family::Helvetica}, {"arial", Family::Helvetica},
    {"timesnewroman", Family::Times}, {"timesroman", Family::Times},
    {"times", Family::Times},         {"couriernew", Family::Courier},
    {"courier", Family::Courier},     {"symbol", Family::Symbol},
    {"zapfdingbats", Family::Dingbats}, {"dingbats", Family::Dingbats},
};

// What may follow the family: style words and the suffixes of the TrueType clones' PostScript
// names ("psmt" before "ps").
constexpr std::string_view kStyleWords[] = {"bold",    "italic", "oblique", "roman", "regular",
                                            "normal",  "book",   "psmt",    "ps",    "mt"};

std::uint16_t glyph_of(StandardGlyphEncoding e, std::uint8_t code) {
  return font_detail::standard_encoding_glyph(e, code);
}

}  // namespace

std::string_view strip_subset_prefix(std::string_view name) {
  if (name.size() < 7 || name[6] != '+') return name;
  for (std::size_t i = 0; i < 6; ++i)
    if (name[i] < 'A' || name[i] > 'Z') return name;
  return name.substr(7);
}

std::optional<StandardFont> match_standard_font(std::string_view base_font) {
  const std::string_view name = strip_subset_prefix(base_font);
  std::array<char, 48> buf{};
  std::size_t n = 0;
  for (char c : name) {
    if (c == ' ' || c == '-' || c == ',' || c == '_') continue;
    if (n == buf.size()) return std::nullopt;
    buf[n++] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  std::string_view rest(buf.data(), n);
  const auto family = std::find_if(std::begin(kFamilies), std::end(kFamilies),
                                   [&](const auto& f) { return rest.starts_with(f.first); });
  if (family == std::end(kFamilies)) return std::nullopt;
  rest.remove_prefix(family->first.size());
  bool bold = false, italic = false;
  while (!rest.empty()) {
    const auto word = std::find_if(std::begin(kStyleWords), std::end(kStyleWords),
                                   [&](std::string_view w) { return rest.starts_with(w); });
    if (word == std::end(kStyleWords)) return std::nullopt;
    bold |= *word == "bold";
    italic |= *word == "italic" || *word == "oblique";
    rest.remove_prefix(word->size());
  }
  // The Latin families list regular, bold, italic and bold italic in that order.
  const int style = (bold ? 1 : 0) + (italic ? 2 : 0);
  auto styled = [style](StandardFont regular) {
    return static_cast<StandardFont>(static_cast<int>(regular) + style);
  };
  switch (family->second) {
    case Family::Helvetica:
      return styled(StandardFont::Helvetica);
    case Family::Times:
      return styled(StandardFont::TimesRoman);
    case Family::Courier:
      return styled(StandardFont::Courier);
    case Family::Symbol:
      return StandardFont::Symbol;
    case Family::Dingbats:
      return StandardFont::ZapfDingbats;
  }
  return std::nullopt;
}

std::optional<double> standard_glyph_width(StandardFont font, std::string_view glyph_name) {
  const std::uint16_t glyph = font_detail::find_standard_glyph(glyph_name);
  if (glyph == kNoStandardGlyph) return std::nullopt;
  const std::uint16_t units = font_detail::standard_width_units(font, glyph);
  if (units == kNoStandardGlyph) return std::nullopt;
  return units;
}

void apply_standard_widths(FontInfo& font) {
  if (!font.widths.empty() || font.is_type0 || font.is_type3) return;
  const auto standard = match_standard_font(font.base_font);
  if (!standard) return;
  const bool symbolic =
      *standard == StandardFont::Symbol || *standard == StandardFont::ZapfDingbats;
  StandardGlyphEncoding base = StandardGlyphEncoding::Standard;
  if (*standard == StandardFont::Symbol)
    base = StandardGlyphEncoding::Symbol;
  else if (*standard == StandardFont::ZapfDingbats)
    base = StandardGlyphEncoding::Dingbats;
  else if (font.base_encoding == BaseEncoding::WinAnsi)
    base = StandardGlyphEncoding::WinAnsi;
  else if (font.base_encoding == BaseEncoding::MacRoman)
    base = StandardGlyphEncoding::MacRoman;

  auto width_of = [&](std::uint16_t glyph) -> std::optional<double> {
    if (glyph == kNoStandardGlyph) return std::nullopt;
    const std::uint16_t units = font_detail::standard_width_units(*standard, glyph);
    if (units == kNoStandardGlyph) return std::nullopt;
    return units;
  };
  // A code with no glyph shows .notdef (as wide as a space in these fonts).
  const double notdef = standard_glyph_width(*standard, ".notdef").value_or(250);
  font.widths.assign(256, notdef);
  font.first_char = 0;
  for (unsigned code = 0; code < 256; ++code) {
    const auto byte = static_cast<std::uint8_t>(code);
    std::optional<double> w;
    if (auto it = font.differences.find(byte); it != font.differences.end()) {
      w = width_of(font_detail::find_standard_glyph(it->second));
    } else {
      w = width_of(glyph_of(base, byte));
      // A code the encoding leaves empty is read as its Latin-1 character; measure that glyph.
      if (!w && !symbolic) w = width_of(glyph_of(StandardGlyphEncoding::WinAnsi, byte));
    }
    if (w) font.widths[code] = *w;
  }
  font.standard_widths = standard;
}

}  // namespace quorvane_core
