#pragma once
// The 14 standard fonts: glyph widths by name, the glyph names of the standard encodings, and the
// Symbol and ZapfDingbats encodings. The tables are generated (standard_font_data.cpp).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/font.hpp"

namespace quorvane_core::font_detail {

// The encodings whose glyph names are tabled, in table order.
enum class StandardGlyphEncoding : std::uint8_t { Standard, MacRoman, WinAnsi, Symbol, Dingbats };

inline constexpr std::uint16_t kNoStandardGlyph = 0xFFFF;

// Glyph names known to the tables, sorted byte-wise.
std::size_t standard_glyph_count();
std::string_view standard_glyph_name(std::size_t i);
// The width of glyph i in `font` in thousandths of an em, or kNoStandardGlyph.
std::uint16_t standard_width_units(StandardFont font, std::size_t glyph);
// The glyph (name index) of a code in an encoding, or kNoStandardGlyph.
std::uint16_t standard_encoding_glyph(StandardGlyphEncoding e, std::uint8_t code);
// 256 code points of the fonts' built-in encodings (0: no glyph at that code).
const char32_t* symbol_encoding_unicode();
const char32_t* dingbats_encoding_unicode();

// The index of a glyph name in the tables, or kNoStandardGlyph.
std::uint16_t find_standard_glyph(std::string_view name);

}  // namespace quorvane_core::font_detail
