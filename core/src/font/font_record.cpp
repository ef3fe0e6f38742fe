// Font records from font dictionaries, style flags, and per-code decoding and widths.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "font_internal.hpp"
#include "font_program.hpp"
#include "predefined_cmaps.hpp"
#include "quorvane/font.hpp"

namespace quorvane_core {
namespace {

using font_detail::kReplacementChar;

void lower_ascii(std::string& s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

bool contains_any(std::string_view s, std::initializer_list<std::string_view> needles) {
  for (auto n : needles)
    if (s.find(n) != std::string_view::npos) return true;
  return false;
}

bool starts_with_any(std::string_view s, std::initializer_list<std::string_view> prefixes) {
  for (auto p : prefixes)
    if (s.starts_with(p)) return true;
  return false;
}

// UTF-16BE destination bytes -> characters. A one-byte destination is the byte's code point.
void decode_utf16be(std::string_view d, DecodedChars& out) {
  if (d.size() == 1) {
    out.push_back(static_cast<unsigned char>(d[0]));
    return;
  }
  std::size_t i = 0;
  auto unit_at = [&](std::size_t k) {
    return static_cast<char32_t>((static_cast<unsigned char>(d[k]) << 8) |
                                 static_cast<unsigned char>(d[k + 1]));
  };
  while (i + 1 < d.size()) {
    char32_t u = unit_at(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < d.size()) {
      char32_t u2 = unit_at(i + 2);
      if (u2 >= 0xDC00 && u2 <= 0xDFFF) {
        out.push_back(0x10000 + ((u - 0xD800) << 10) + (u2 - 0xDC00));
        i += 4;
        continue;
      }
    }
    out.push_back(u >= 0xD800 && u <= 0xDFFF ? kReplacementChar : u);
    i += 2;
  }
  if (i < d.size()) out.push_back(static_cast<unsigned char>(d[i]));
}

// A range destination with `offset` added to it as a big-endian number, then decoded.
void decode_with_offset(std::string_view dest, std::uint32_t offset, DecodedChars& out) {
  if (offset == 0) {
    decode_utf16be(dest, out);
    return;
  }
  char local[64];
  std::string heap;
  char* buf = local;
  if (dest.size() > sizeof local) {
    heap = dest;
    buf = heap.data();
  } else {
    std::memcpy(local, dest.data(), dest.size());
  }
  std::uint64_t carry = offset;
  for (std::size_t k = dest.size(); k-- > 0 && carry != 0;) {
    std::uint64_t sum = static_cast<unsigned char>(buf[k]) + carry;
    buf[k] = static_cast<char>(sum & 0xFF);
    carry = sum >> 8;
  }
  decode_utf16be(std::string_view(buf, dest.size()), out);
}

// A code nothing maps: its byte value read as Latin-1 when that is a printable character (or a
// tab or line feed, which separate words) and the font plausibly uses a Latin encoding; otherwise
// U+FFFD, never a control character. Type3 fonts and the symbol fonts draw pictures, not Latin
// letters, at their codes.
char32_t byte_value_fallback(const FontInfo& font, std::uint8_t code) {
  const bool printable =
      (code >= 0x20 && code <= 0x7E) || code >= 0xA0 || code == '\t' || code == '\n';
  if (!printable || font.is_type3) return kReplacementChar;
  const auto standard = match_standard_font(font.base_font);
  if (standard == StandardFont::Symbol || standard == StandardFont::ZapfDingbats)
    return kReplacementChar;
  return code;
}

// The character a TeX font's numbered glyph name stands for ("a65", "g65", "c65": a letter, then
// the glyph's code in the font's TeX encoding, as TeX's bitmap fonts name their glyphs); 0 when
// the name is not of that form or the encoding has nothing at that code.
char32_t tex_numbered_glyph(const FontInfo& font, std::string_view name) {
  if (font.tex_encoding == 0) return 0;
  const auto code = font_detail::numbered_glyph_code(name);
  if (!code) return 0;
  const char32_t* table =
      font_detail::tex_encoding_table(static_cast<font_detail::TexEncoding>(font.tex_encoding));
  return table ? table[*code] : 0;
}

// The font dictionary's own encoding of a one-byte code: differences, then the named standard
// encoding. False when neither maps the code.
bool decode_by_encoding(const FontInfo& font, std::uint8_t code, DecodedChars& out) {
  if (!font.differences.empty()) {
    auto it = font.differences.find(code);
    if (it != font.differences.end()) {
      if (auto chars = adobe_glyph_to_chars(it->second)) {
        for (char32_t c : *chars) out.push_back(c);
        return true;
      }
      if (const char32_t c = tex_numbered_glyph(font, it->second)) {
        out.push_back(c);
        return true;
      }
    }
  }
  if (auto c = standard_encoding_decode(font.base_encoding, code)) {
    out.push_back(*c);
    return true;
  }
  return false;
}

// The last sources of a one-byte code: the built-in tables (for TeX's Type3 fonts the TeX
// encoding of the code's position), then the byte value.
void decode_builtin(const FontInfo& font, std::uint8_t code, DecodedChars& out) {
  if (auto c = builtin_font_decode(font.base_font, code)) {
    out.push_back(*c);
    return;
  }
  if (font.tex_encoding != 0) {
    const char32_t* table =
        font_detail::tex_encoding_table(static_cast<font_detail::TexEncoding>(font.tex_encoding));
    if (table && table[code] != 0) {
      out.push_back(table[code]);
      return;
    }
  }
  out.push_back(byte_value_fallback(font, code));
}

// Decoding of a one-byte code without a ToUnicode mapping: the font's encoding, its program, the
// built-in tables, the byte value. False (and nothing decoded) when the program would be asked
// but `allow_program` is false.
bool decode_simple(const FontInfo& font, std::uint8_t code, DecodedChars& out,
                   bool allow_program) {
  if (decode_by_encoding(font, code, out)) return true;
  if (font.program) {
    if (!allow_program) return false;
    if (font.program->decode_code(code, out)) return true;
  }
  decode_builtin(font, code, out);
  return true;
}

// A code of a Unicode-based CMap: UTF-16 (a lone surrogate gives U+FFFD).
void decode_utf16_code(std::string_view code, DecodedChars& out) {
  if (code.size() == 4) {
    const auto hi = static_cast<char32_t>(static_cast<std::uint8_t>(code[0]) << 8 |
                                          static_cast<std::uint8_t>(code[1]));
    const auto lo = static_cast<char32_t>(static_cast<std::uint8_t>(code[2]) << 8 |
                                          static_cast<std::uint8_t>(code[3]));
    if (hi >= 0xD800 && hi <= 0xDBFF && lo >= 0xDC00 && lo <= 0xDFFF) {
      out.push_back(0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00));
      return;
    }
  }
  std::uint32_t v = 0;
  for (char b : code) v = v << 8 | static_cast<std::uint8_t>(b);
  const bool ok = code.size() == 2 && (v < 0xD800 || v > 0xDFFF) && v >= 0x20 &&
                  !(v >= 0x7F && v <= 0x9F);
  out.push_back(ok ? static_cast<char32_t>(v) : kReplacementChar);
}

// A code of a Type0 font without a ToUnicode mapping: through a predefined CMap (Unicode-based:
// the code itself; legacy: code -> CID -> character of the collection), else the code is the CID:
// the font program's character for it, then the character collection's. U+FFFD when nothing
// maps it. False when the program would be asked but `allow_program` is false.
bool decode_composite(const FontInfo& font, std::string_view code, DecodedChars& out,
                      bool allow_program) {
  std::uint32_t v = 0;
  for (char b : code) v = v << 8 | static_cast<std::uint8_t>(b);
  if (font.predefined_cmap >= 0) {
    const auto& cmap = font_detail::predefined_cmap_infos()[font.predefined_cmap];
    if (cmap.unicode_based) {
      decode_utf16_code(code, out);
      return true;
    }
    const auto cid = font_detail::predefined_cid(font.predefined_cmap, code.size(), v);
    const char32_t c = cid ? font_detail::collection_char(cmap.collection, *cid) : 0;
    out.push_back(c != 0 ? c : kReplacementChar);
    return true;
  }
  if (font.embedded_cmap) {
    const auto cid = embedded_cmap_cid(*font.embedded_cmap, code.size(), v);
    if (!cid) {
      out.push_back(kReplacementChar);
      return true;
    }
    v = *cid;
  }
  if (font.program) {
    if (!allow_program) return false;
    if (font.program->decode_cid(v, out)) return true;
  }
  int collection = font.cid_collection;
  if (collection < 0 && font.embedded_cmap && font.embedded_cmap->parent >= 0)
    collection = font_detail::predefined_cmap_infos()[font.embedded_cmap->parent].collection;
  if (collection >= 0) {
    if (const char32_t c = font_detail::collection_char(collection, v)) {
      out.push_back(c);
      return true;
    }
  }
  out.push_back(kReplacementChar);
  return true;
}

BaseEncoding encoding_from_name(const PdfObject* o) {
  const PdfName* n = o ? o->as_name() : nullptr;
  if (!n) return BaseEncoding::None;
  if (n->bytes == "WinAnsiEncoding") return BaseEncoding::WinAnsi;
  if (n->bytes == "MacRomanEncoding") return BaseEncoding::MacRoman;
  if (n->bytes == "StandardEncoding") return BaseEncoding::Standard;
  return BaseEncoding::None;
}

}  // namespace

namespace font_detail {

TexEncoding tex_encoding_of_name(std::string_view name) {
  std::string n(strip_subset_prefix(name));
  lower_ascii(n);
  if (n.starts_with("ec")) return TexEncoding::Cork;
  if (n.starts_with("cm") && !starts_with_any(n, {"cmsy", "cmmi", "cmex", "cmbsy", "cmmib"}))
    return TexEncoding::OT1;
  return TexEncoding::None;
}

std::optional<std::uint8_t> numbered_glyph_code(std::string_view name) {
  if (name.size() < 2 || name.size() > 4 || (name[0] != 'a' && name[0] != 'g' && name[0] != 'c'))
    return std::nullopt;
  unsigned value = 0;
  for (char d : name.substr(1)) {
    if (d < '0' || d > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(d - '0');
  }
  if (value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

void settle_type3_tex_encoding(FontInfo& font, std::string_view name) {
  if (!font.is_type3) return;
  font.tex_encoding = static_cast<std::uint8_t>(tex_encoding_of_name(name));
  if (font.tex_encoding != 0 || font.differences.empty()) return;
  // TeX's maths and symbol fonts have encodings of their own: their numbered glyphs stay unknown.
  std::string n(strip_subset_prefix(name));
  lower_ascii(n);
  if (starts_with_any(n, {"cm", "ms", "eu", "lasy", "wasy", "rsfs", "stmary"})) return;
  // A font that names every glyph by its number (pdfTeX and dvipdfm name their bitmap fonts
  // /Fa, /Fb, ...) is a TeX text font; OT1 is the encoding of TeX's own text fonts.
  for (const auto& [code, glyph] : font.differences)
    if (!numbered_glyph_code(glyph)) return;
  font.tex_encoding = static_cast<std::uint8_t>(TexEncoding::OT1);
}

std::string_view type3_font_name(const PdfObject& font, const FontInfo& info) {
  if (const PdfObject* n = font.get("Name"); n && n->as_name() && !font.get("BaseFont"))
    return n->as_name()->bytes;
  return info.base_font;
}

// /Differences: an integer sets the current code (its low 8 bits), a name takes the current code
// and advances it (wrapping from 255 to 0).
void read_differences(const PdfObject& array, std::unordered_map<std::uint8_t, std::string>& out) {
  const PdfArray* arr = array.as_array();
  if (!arr) return;
  std::uint8_t code = 0;
  for (const PdfObject& e : *arr) {
    if (auto* i = e.as_int()) {
      code = static_cast<std::uint8_t>(static_cast<std::uint64_t>(*i) & 0xFF);
    } else if (auto* n = e.as_name()) {
      out.insert_or_assign(code, std::string(n->bytes));
      code = static_cast<std::uint8_t>(code + 1);
    }
  }
}

// Reads an /Encoding value (a name, or a dictionary with /BaseEncoding and /Differences) into
// `font`, filling only what is still unset.
void read_encoding(const PdfObject& encoding, FontInfo& font) {
  if (font.base_encoding == BaseEncoding::None) {
    font.base_encoding = encoding.as_name() ? encoding_from_name(&encoding)
                                            : encoding_from_name(encoding.get("BaseEncoding"));
  }
  if (font.differences.empty() && std::holds_alternative<PdfDict>(encoding.v)) {
    if (const PdfObject* d = encoding.get("Differences")) read_differences(*d, font.differences);
  }
}

void read_widths(const PdfObject& array, std::vector<double>& out) {
  const PdfArray* arr = array.as_array();
  if (!arr) return;
  out.reserve(arr->size());
  for (const PdfObject& e : *arr)
    if (auto v = e.as_number()) out.push_back(*v);
}

}  // namespace font_detail

std::uint32_t compute_font_flags(std::string_view name, bool has_descriptor_flags,
                                 std::uint32_t f) {
  // A subset tag ("ABCDEF+") is no part of the name: its letters could spell a style word.
  std::string n(strip_subset_prefix(name));
  lower_ascii(n);
  std::uint32_t flags = 0;
  if (has_descriptor_flags) {
    if (f & 2) flags |= 4;
    if (f & 1) flags |= 8;
    if (f & (64 | 8)) flags |= 2;
  }
  if (contains_any(n, {"bold", "black", "heavy", "demi", "semibold"})) flags |= 16;
  if (contains_any(n, {"italic", "oblique"})) flags |= 2;
  // URW's short style suffixes (NimbusRomNo9L-Medi, -MediItal, -ReguItal): "Medi" is their bold
  // weight, "Ital" their italic. Only the part after the last hyphen or comma is read, so a family
  // name such as "Digital" or "Media" says nothing.
  const std::size_t cut = n.find_last_of("-,");
  if (cut != std::string::npos) {
    const std::string_view style = std::string_view(n).substr(cut + 1);
    if (style.starts_with("medi") && !style.starts_with("medium")) flags |= 16;
    if (style.find("ital") != std::string_view::npos) flags |= 2;
  }
  // TeX's Computer Modern and EC names carry the style in their letters: bold extended (CMBX,
  // CMSSBX, SFBX, SFSX), bold (CMB10), text italic and slanted (CMTI, CMSL, CMBXTI, CMSSI, SFTI).
  if (starts_with_any(n, {"cmbx", "cmssbx", "sfbx", "sfsx", "sfbi"}) ||
      (n.starts_with("cmb") && n.size() > 3 && n[3] >= '0' && n[3] <= '9'))
    flags |= 16;
  if (starts_with_any(n, {"cmti", "cmsl", "cmbxti", "cmbxsl", "cmssi", "cmitt", "sfti", "sfsl",
                          "sfsi", "sfbi", "sfit"}))
    flags |= 2;
  if (contains_any(n, {"courier", "mono", "consolas", "menlo", "consol", "nimbusmono", "cmtt"}))
    flags |= 8;
  if (contains_any(n, {"times", "serif", "garamond", "palatino", "georgia", "songti", "simsun",
                       "mincho", "nimbusrom", "nimbusromno", "cambria"}) ||
      starts_with_any(n, {"cmr", "cmb", "cmti", "cmsl", "cmmi", "cmsy", "cmex"}))
    flags |= 4;
  if (starts_with_any(n, {"cmmi", "cmsy"})) flags |= 2;
  return flags;
}

FontInfo extract_font_info(const PdfObject& font) {
  FontInfo info;
  if (!font.as_dict()) {
    prepare_decoding(info);
    return info;
  }
  if (const PdfObject* bf = font.get("BaseFont"); bf && bf->as_name())
    info.base_font = utf8_lossy_text(bf->as_name()->bytes);
  if (const PdfObject* st = font.get("Subtype"); st && st->as_name()) {
    info.is_type0 = st->as_name()->bytes == "Type0";
    info.is_type3 = st->as_name()->bytes == "Type3";
  }
  if (const PdfObject* w = font.get("Widths")) font_detail::read_widths(*w, info.widths);
  if (const PdfObject* fc = font.get("FirstChar")) {
    if (auto v = fc->as_number()) {
      double d = *v;
      if (std::isnan(d) || d <= 0)
        info.first_char = 0;
      else if (d >= 4294967295.0)
        info.first_char = 4294967295u;
      else
        info.first_char = static_cast<std::uint32_t>(d);
    }
  }
  if (const PdfObject* dw = font.get("DW"); dw && dw->is_number())
    info.default_width = *dw->as_number();
  if (const PdfObject* enc = font.get("Encoding"); enc && !info.is_type0 && !enc->as_ref())
    font_detail::read_encoding(*enc, info);
  if (info.is_type3) {
    // Type3 glyph space is mapped to text space by /FontMatrix (usually 0.001 per unit, the
    // scale other fonts have built in).
    if (const PdfObject* fm = font.get("FontMatrix"); fm && fm->as_array() &&
                                                       !fm->as_array()->empty()) {
      const double a = (*fm->as_array())[0].as_number().value_or(0);
      if (std::isfinite(a) && a != 0 && std::fabs(a) < 1e3) info.width_scale = std::fabs(a) * 1000;
    }
  }
  // Type3 fonts often carry their name in /Name rather than /BaseFont.
  font_detail::settle_type3_tex_encoding(info, font_detail::type3_font_name(font, info));
  info.flags = compute_font_flags(info.base_font, false, 0);
  prepare_decoding(info);
  return info;
}

void prepare_decoding(FontInfo& font) {
  font.byte_decode_multi.clear();
  for (unsigned code = 0; code < 256; ++code) {
    DecodedChars chars;
    if (!decode_simple(font, static_cast<std::uint8_t>(code), chars, false)) {
      font.byte_decode[code] = kDecodeProgram;  // read the program when the code is shown
    } else if (chars.size() == 1) {
      font.byte_decode[code] = chars[0];
    } else {
      font.byte_decode[code] = kDecodeMulti + static_cast<char32_t>(font.byte_decode_multi.size());
      font.byte_decode_multi.emplace_back(chars.begin(), chars.end());
    }
  }
  font.byte_decode_ready = true;
}

namespace {

// decode_chars, except that a code needing the font program gives false (and nothing) unless
// `allow_program`.
bool decode_code(const FontInfo& font, std::string_view code, DecodedChars& out,
                 bool allow_program) {
  if (font.to_unicode) {
    std::uint32_t offset = 0;
    if (auto dest = font_detail::cmap_find(*font.to_unicode, code, &offset)) {
      decode_with_offset(*dest, offset, out);  // an empty destination: the code shows no text
      return true;
    }
  }
  if (font.is_type0 && (code.size() != 1 || font.code_lengths))
    return decode_composite(font, code, out, allow_program);
  if (code.size() == 2 && font.predefined_cmap >= 0)  // two-byte CJK text of a simple font
    return decode_composite(font, code, out, allow_program);
  if (code.size() != 1) {
    out.push_back(kReplacementChar);
    return true;
  }
  const auto b = static_cast<std::uint8_t>(code[0]);
  if (font.byte_decode_ready) {
    const char32_t c = font.byte_decode[b];
    if (c < kDecodeProgram) {
      out.push_back(c);
      return true;
    }
    if (c == kDecodeProgram) {
      if (!allow_program) return false;
      if (font.program && font.program->decode_code(b, out)) return true;
      decode_builtin(font, b, out);
      return true;
    }
    const std::size_t i = c - kDecodeMulti;
    if (i < font.byte_decode_multi.size()) {
      for (char32_t m : font.byte_decode_multi[i]) out.push_back(m);
      return true;
    }
  }
  return decode_simple(font, b, out, allow_program);
}

}  // namespace

DecodedChars decode_chars(const FontInfo& font, std::string_view code) {
  DecodedChars out;
  decode_code(font, code, out, true);
  return out;
}

void prepare_code_table(FontInfo& font) {
  // A two-byte table is built only for high bytes the ToUnicode CMap maps, and for a bounded
  // number of them (a block is 4 KiB), so a CMap that maps every code costs at most 64 KiB.
  constexpr std::size_t kMaxBlocks = 16;
  font.code_table.clear();
  font.code_blocks.fill(0);
  std::array<bool, 256> wanted{};
  if (!font.is_type0) {
    wanted[0] = true;
  } else if (font.to_unicode) {
    const CMap& cmap = *font.to_unicode;
    if (cmap.indexed_chars == cmap.char_map.size()) {
      for (const CMapCharSlot& slot : cmap.char_index)
        if (slot.key >> 32 == 2) wanted[(slot.key >> 8) & 0xFF] = true;
    }
    if (cmap.indexed_ranges == cmap.ranges.size()) {
      for (const CMapSegment& seg : cmap.index) {
        if (seg.key >> 32 != 2) continue;
        const std::uint32_t lo = static_cast<std::uint32_t>(seg.key) >> 8;
        const std::uint32_t hi = std::min<std::uint32_t>(seg.hi, 0xFFFF) >> 8;
        for (std::uint32_t h = lo; h <= hi && h < 256; ++h) wanted[h] = true;
      }
    }
  }
  const auto wanted_count =
      static_cast<std::size_t>(std::count(wanted.begin(), wanted.end(), true));
  font.code_table.reserve(std::min(wanted_count, kMaxBlocks) * 256);
  std::size_t blocks = 0;
  for (std::size_t h = 0; h < 256 && blocks < kMaxBlocks; ++h) {
    if (!wanted[h]) continue;
    font.code_table.resize((blocks + 1) * 256);
    PreparedCode* entry = font.code_table.data() + blocks * 256;
    for (std::size_t low = 0; low < 256; ++low) {
      const char bytes[2] = {static_cast<char>(h), static_cast<char>(low)};
      const std::string_view code =
          font.is_type0 ? std::string_view(bytes, 2) : std::string_view(bytes + 1, 1);
      // Codes the font program decodes stay slow: the program is read only when one is shown.
      DecodedChars chars;
      const bool complete = decode_code(font, code, chars, false);
      entry[low].c = complete && chars.size() == 1 ? chars[0] : kCodeSlow;
      entry[low].width = glyph_width(font, static_cast<std::uint32_t>(h << 8 | low));
    }
    font.code_blocks[h] = static_cast<std::uint16_t>(++blocks);
  }
}

namespace {

// The CID a Type0 font's code selects (the code itself under Identity).
std::uint32_t code_cid(const FontInfo& font, std::uint32_t code) {
  if (font.predefined_cmap >= 0)
    return font_detail::predefined_code_cid(font.predefined_cmap, code);
  if (font.embedded_cmap) {
    // Only the value is known here: a value below 256 is a one-byte code when its byte is one.
    std::size_t length = code <= 0xFFFF ? 2 : code <= 0xFFFFFF ? 3 : 4;
    if (code <= 0xFF && font.embedded_cmap->lengths[code] == 1) length = 1;
    return embedded_cmap_cid(*font.embedded_cmap, length, code).value_or(0);
  }
  return code;
}

}  // namespace

VerticalMetric vertical_metric(const FontInfo& font, std::uint32_t code, double w0) {
  if (!font.cid_info) return VerticalMetric{-1000.0, w0 / 2, 880.0};
  return cid_vertical_metric(*font.cid_info, code_cid(font, code), w0);
}

double glyph_width(const FontInfo& font, std::uint32_t code) {
  if (font.cid_info) return cid_width(*font.cid_info, code_cid(font, code));
  // A two-byte code of a simple font advances as far as its two bytes would.
  if (!font.is_type0 && font.predefined_cmap >= 0 && code > 0xFF && code <= 0xFFFF)
    return glyph_width(font, code >> 8) + glyph_width(font, code & 0xFF);
  if (code >= font.first_char) {
    std::uint64_t i = code - font.first_char;
    if (i < font.widths.size()) return font.widths[i];
  }
  return font.default_width;
}

}  // namespace quorvane_core

namespace quorvane_core {

std::vector<std::string> decoding_sources(const FontInfo& font) {
  std::vector<std::string> out;
  if (font.to_unicode) out.emplace_back("ToUnicode");
  if (font.is_type0) {
    if (font.predefined_cmap >= 0) out.emplace_back("predefined CMap");
  } else if (!font.differences.empty() || font.base_encoding != BaseEncoding::None) {
    out.emplace_back("encoding");
  }
  if (font.program && font.program->readable() && font.predefined_cmap < 0)
    out.emplace_back("font program");
  // Identity codes of a font naming an Adobe collection read as CIDs of its predefined tables.
  if (font.is_type0 && font.predefined_cmap < 0 && font.cid_collection >= 0)
    out.emplace_back("predefined CMap");
  out.emplace_back("fallback");
  return out;
}

std::string_view predefined_cmap_name(const FontInfo& font) {
  if (font.predefined_cmap < 0) return {};
  return font_detail::predefined_cmap_infos()[static_cast<std::size_t>(font.predefined_cmap)].name;
}

}  // namespace quorvane_core
