#pragma once
// Helpers shared by the font sources; not part of the public interface.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quorvane/font.hpp"
#include "quorvane/parser/strings.hpp"

namespace quorvane_core::font_detail {

// One glyph name of the generated table: kNames[name_offset, +name_length) -> either the code point
// `value` (count 1) or `count` code points starting at glyph_sequences()[value].
struct GlyphEntry {
  std::uint32_t name_offset;
  std::uint8_t name_length;
  std::uint8_t count;
  char32_t value;
};

// Generated tables (glyph_list.cpp). Entries are sorted by name, byte-wise.
std::span<const GlyphEntry> glyph_entries();
std::string_view glyph_name_blob();
std::span<const char32_t> glyph_sequences();
// 256 code points (0 = undefined) of a standard Latin encoding; null for BaseEncoding::None.
const char32_t* standard_encoding_table(BaseEncoding encoding);

inline constexpr char32_t kReplacementChar = 0xFFFD;

// The TeX text encodings, for Type3 fonts of TeX whose glyph names say nothing.
enum class TexEncoding : std::uint8_t { None, OT1, Cork };
// 256 code points (0: none) of a TeX encoding; null for None (generated, tex_encoding_data.cpp).
const char32_t* tex_encoding_table(TexEncoding e);
// The TeX encoding a font name says its font uses: Computer Modern text fonts (cmr10, cmbx12,
// ...; not the maths fonts) OT1, the EC fonts (ecrm1000, ...) T1 (Cork).
TexEncoding tex_encoding_of_name(std::string_view name);
// The code of a numbered glyph name of TeX's bitmap fonts: "a", "g" or "c" and a decimal number
// up to 255 ("a65" is 65); absent for any other name.
std::optional<std::uint8_t> numbered_glyph_code(std::string_view name);
// Sets tex_encoding of a Type3 font named `name` (its /Name, else its base font): the TeX encoding
// its name says, else OT1 when every glyph name of its differences is a numbered one and the name
// is not that of one of TeX's maths or symbol fonts. Call again when the differences change.
void settle_type3_tex_encoding(FontInfo& font, std::string_view name);
// The name a Type3 font goes by: /Name when it has no /BaseFont, else its base font.
std::string_view type3_font_name(const PdfObject& font, const FontInfo& info);

// Decodes the UTF-8 sequence at s[i] (i < s.size()) into *out and returns true; for an ill-formed
// sequence returns false with *out = U+FFFD. *consumed is the length of the sequence or of its
// maximal ill-formed subpart (at least 1).
bool decode_utf8_at(std::string_view s, std::size_t i, char32_t* out, std::size_t* consumed);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// The bytes of a segmented (PFB) Type 1 file without segment headers; empty when `bytes` is not
// one. No text conversion.
std::string strip_pfb_segments(std::string_view bytes);

// The destination a CMap gives `code`: a bfchar destination (offset 0) or a range destination plus
// `*offset` added big-endian; an empty destination maps the code to no text. Absent when unmapped.
std::optional<std::string_view> cmap_find(const CMap& cmap, std::string_view code,
                                          std::uint32_t* offset);

// A stream's data decoded through its /Filter within the document's limits; the stored bytes when
// decoding fails (the failure is in the document's diagnostics).
std::string stream_bytes(const PdfStream& stream, const Document& doc);

// Font dictionary pieces shared by the direct read and the font map's indirect reads.
void read_differences(const PdfObject& array, std::unordered_map<std::uint8_t, std::string>& out);
void read_encoding(const PdfObject& encoding, FontInfo& font);
void read_widths(const PdfObject& array, std::vector<double>& out);

}  // namespace quorvane_core::font_detail
