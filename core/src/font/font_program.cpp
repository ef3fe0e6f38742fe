// Embedded font programs read with FreeType: the built-in encoding of Type 1 and CFF programs,
// TrueType cmaps and glyph names for simple fonts, and glyph id -> character for CID fonts.

#include "font_program.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CID_H
#include FT_TRUETYPE_IDS_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>

#include "font_internal.hpp"
#include "predefined_cmaps.hpp"
#include "quorvane/document.hpp"

namespace quorvane_core {
namespace {

// CIDs and glyph ids are 16-bit in every font format FreeType reads; larger values are damage.
constexpr std::uint32_t kMaxGlyphs = 65536;

// A character a font program may give: not a control character, not a surrogate, not U+FFFD.
bool usable(char32_t c) {
  return c >= 0x20 && !(c >= 0x7F && c <= 0x9F) && !(c >= 0xD800 && c <= 0xDFFF) &&
         c != 0xFFFD && c <= 0x10FFFF;
}

// Owns a FreeType library and face for the time of one read.
struct Face {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  ~Face() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
  bool open(std::string_view data) {
    if (data.empty() || FT_Init_FreeType(&library) != 0) return false;
    return FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(data.data()),
                              static_cast<FT_Long>(data.size()), 0, &face) == 0;
  }
};

// The glyph's name as characters (Adobe glyph list and uniXXXX rules); false when it has none.
bool glyph_name_chars(FT_Face face, FT_UInt gid, DecodedChars& out) {
  if (!FT_HAS_GLYPH_NAMES(face)) return false;
  char name[128];
  if (FT_Get_Glyph_Name(face, gid, name, sizeof name) != 0 || name[0] == 0) return false;
  auto chars = adobe_glyph_to_chars(name);
  if (!chars || chars->size() == 0) return false;
  for (char32_t c : *chars)
    if (!usable(c)) return false;
  out = *chars;
  return true;
}

FT_CharMap find_charmap(FT_Face face, FT_UShort platform, int encoding) {
  for (FT_Int i = 0; i < face->num_charmaps; ++i) {
    FT_CharMap cm = face->charmaps[i];
    if (cm->platform_id == platform && (encoding < 0 || cm->encoding_id == encoding)) return cm;
  }
  return nullptr;
}

// Glyph id -> the smallest character a Unicode cmap maps to it (0: none).
std::vector<char32_t> invert_unicode_cmap(FT_Face face) {
  std::vector<char32_t> by_gid(static_cast<std::size_t>(std::max<FT_Long>(face->num_glyphs, 0)));
  if (by_gid.empty() || FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) return by_gid;
  FT_UInt gid = 0;
  FT_ULong c = FT_Get_First_Char(face, &gid);
  for (std::size_t guard = 0; gid != 0 && guard < (1u << 21); ++guard) {
    if (gid < by_gid.size() && usable(static_cast<char32_t>(c)) &&
        (by_gid[gid] == 0 || c < by_gid[gid]))
      by_gid[gid] = static_cast<char32_t>(c);
    c = FT_Get_Next_Char(face, c, &gid);
  }
  return by_gid;
}

// Microsoft cmap encodings of the CJK character sets (3,2 ... 3,5), the predefined CMap that
// reads their codes, and the OS/2 code page bit of each set.
struct LegacySet {
  FT_UShort encoding;
  const char* cmap;
  int code_page_bit;
};
constexpr LegacySet kLegacySets[] = {
    {2, "90ms-RKSJ-H", 17}, {3, "GBK-EUC-H", 18}, {4, "ETen-B5-H", 20}, {5, "KSCms-UHC-H", 19}};

// Whether the selected charmap maps any code for which `wanted` holds.
template <class F>
bool maps_any(FT_Face face, F wanted) {
  FT_UInt gid = 0;
  FT_ULong c = FT_Get_First_Char(face, &gid);
  for (std::size_t guard = 0; gid != 0 && guard < (1u << 17); ++guard) {
    if (wanted(c)) return true;
    c = FT_Get_Next_Char(face, c, &gid);
  }
  return false;
}

// The predefined CMap whose codes the program's cmap is keyed by, for a simple font showing
// two-byte CJK text: a legacy subtable with two-byte codes, or a Unicode subtable with CJK
// characters whose OS/2 code pages name one set. None when the Unicode subtable maps Latin
// letters above ASCII, which a one-byte reading of the codes would show.
int find_legacy_cmap(FT_Face face) {
  FT_CharMap unicode = find_charmap(face, TT_PLATFORM_MICROSOFT, TT_MS_ID_UNICODE_CS);
  if (unicode && FT_Set_Charmap(face, unicode) == 0 &&
      maps_any(face, [](FT_ULong c) { return c >= 0xC0 && c <= 0x24F; }))
    return -1;
  for (const LegacySet& set : kLegacySets) {
    FT_CharMap cm = find_charmap(face, TT_PLATFORM_MICROSOFT, set.encoding);
    if (cm && FT_Set_Charmap(face, cm) == 0 && maps_any(face, [](FT_ULong c) { return c > 0xFF; }))
      return font_detail::find_predefined_cmap(set.cmap);
  }
  if (!unicode || FT_Set_Charmap(face, unicode) != 0 ||
      !maps_any(face, [](FT_ULong c) { return c >= 0x3000 && c <= 0xFFEF; }))
    return -1;
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  if (!os2) return -1;
  for (const LegacySet& set : kLegacySets)
    if (os2->ulCodePageRange1 & (1ul << set.code_page_bit))
      return font_detail::find_predefined_cmap(set.cmap);
  return -1;
}

}  // namespace

int FontProgram::legacy_cmap() const {
  read_once();
  return legacy_cmap_;
}

FontProgram::FontProgram(const Document& doc, std::uint32_t stream_num, bool cid,
                         std::uint32_t cid_to_gid_num)
    : doc_(&doc), stream_num_(stream_num), cid_to_gid_num_(cid_to_gid_num), cid_(cid) {}

bool FontProgram::readable() const {
  read_once();
  return readable_;
}

bool FontProgram::decode_code(std::uint8_t code, DecodedChars& out) const {
  read_once();
  if (by_code_.empty()) return false;
  const char32_t c = by_code_[code];
  if (c == 0) return false;
  if (c >= kDecodeMulti) {
    for (char32_t m : by_code_multi_[c - kDecodeMulti]) out.push_back(m);
  } else {
    out.push_back(c);
  }
  return true;
}

bool FontProgram::decode_cid(std::uint32_t cid, DecodedChars& out) const {
  read_once();
  std::uint32_t gid = cid;
  if (!cid_to_gid_.empty()) gid = cid < cid_to_gid_.size() ? cid_to_gid_[cid] : 0;
  if (gid == 0 || gid >= by_gid_.size() || by_gid_[gid] == 0) return false;
  out.push_back(by_gid_[gid]);
  return true;
}

std::vector<double> FontProgram::simple_advances(
    const std::unordered_map<std::uint8_t, std::string>& glyph_names) const {
  std::vector<double> widths;
  if (cid_) return widths;
  auto object = doc_->get_object(stream_num_);
  const PdfStream* stream = object ? object->as_stream() : nullptr;
  if (!stream) return widths;
  const std::string data = font_detail::stream_bytes(*stream, *doc_);
  Face f;
  if (!f.open(data)) return widths;
  FT_Face face = f.face;
  const double units = face->units_per_EM > 0 ? face->units_per_EM : 1000.0;
  auto advance = [&](FT_UInt gid) -> std::optional<double> {
    FT_Fixed a = 0;
    if (FT_Get_Advance(face, gid, FT_LOAD_NO_SCALE, &a) != 0) return std::nullopt;
    const double w = static_cast<double>(a) * 1000.0 / units;
    return w >= 0 && w < 100000 ? std::optional<double>(w) : std::nullopt;
  };
  FT_CharMap builtin = find_charmap(face, TT_PLATFORM_ADOBE, -1);
  FT_CharMap symbol = find_charmap(face, TT_PLATFORM_MICROSOFT, TT_MS_ID_SYMBOL_CS);
  FT_CharMap mac = find_charmap(face, TT_PLATFORM_MACINTOSH, TT_MAC_ID_ROMAN);
  FT_CharMap unicode = find_charmap(face, TT_PLATFORM_MICROSOFT, TT_MS_ID_UNICODE_CS);
  FT_CharMap chosen = builtin ? builtin : symbol ? symbol : mac ? mac : unicode;
  if (chosen && FT_Set_Charmap(face, chosen) != 0) chosen = nullptr;
  widths.assign(256, advance(0).value_or(0));
  for (std::uint32_t code = 0; code < 256; ++code) {
    FT_UInt gid = 0;
    if (auto it = glyph_names.find(static_cast<std::uint8_t>(code));
        it != glyph_names.end() && FT_HAS_GLYPH_NAMES(face))
      gid = FT_Get_Name_Index(face, it->second.c_str());
    if (gid == 0 && chosen) {
      gid = FT_Get_Char_Index(face, code);
      if (gid == 0 && chosen == symbol)
        for (std::uint32_t base : {0xF000u, 0xF100u, 0xF200u})
          if ((gid = FT_Get_Char_Index(face, base + code)) != 0) break;
    }
    if (gid == 0) continue;
    if (auto w = advance(gid)) widths[code] = *w;
  }
  return widths;
}

void FontProgram::read() const {
  auto object = doc_->get_object(stream_num_);
  const PdfStream* stream = object ? object->as_stream() : nullptr;
  if (!stream) return;
  const std::string data = font_detail::stream_bytes(*stream, *doc_);
  Face f;
  if (!f.open(data)) {
    // A Type 1 program FreeType cannot read may still list its encoding in clear text.
    if (cid_) return;
    std::string text = !data.empty() && static_cast<unsigned char>(data[0]) == 0x80
                           ? font_detail::strip_pfb_segments(data)
                           : data;
    auto names = parse_type1_encoding(text);
    if (!names) return;
    by_code_.assign(256, 0);
    for (const auto& [code, name] : *names) {
      auto chars = adobe_glyph_to_chars(name);
      if (!chars || chars->size() == 0) continue;
      if (chars->size() == 1) {
        if (usable((*chars)[0])) by_code_[code] = (*chars)[0];
      } else {
        by_code_[code] = kDecodeMulti + static_cast<char32_t>(by_code_multi_.size());
        by_code_multi_.emplace_back(chars->begin(), chars->end());
      }
    }
    return;
  }
  readable_ = true;
  FT_Face face = f.face;
  const auto glyph_count =
      static_cast<std::uint32_t>(std::clamp<FT_Long>(face->num_glyphs, 0, kMaxGlyphs));

  if (cid_) {
    // CID -> glyph id: the /CIDToGIDMap stream, the charset of a CID-keyed CFF program, or the
    // identity.
    if (cid_to_gid_num_ != 0) {
      auto map = doc_->get_object(cid_to_gid_num_);
      if (const PdfStream* s = map ? map->as_stream() : nullptr) {
        const std::string bytes = font_detail::stream_bytes(*s, *doc_);
        const std::size_t n = std::min<std::size_t>(bytes.size() / 2, kMaxGlyphs);
        cid_to_gid_.resize(n);
        for (std::size_t i = 0; i < n; ++i)
          cid_to_gid_[i] = static_cast<std::uint16_t>(
              static_cast<unsigned char>(bytes[2 * i]) << 8 |
              static_cast<unsigned char>(bytes[2 * i + 1]));
      }
    } else {
      FT_Bool cid_keyed = 0;
      if (FT_Get_CID_Is_Internally_CID_Keyed(face, &cid_keyed) == 0 && cid_keyed) {
        for (std::uint32_t gid = 1; gid < glyph_count; ++gid) {
          FT_UInt cid = 0;
          if (FT_Get_CID_From_Glyph_Index(face, gid, &cid) != 0 || cid >= kMaxGlyphs) continue;
          if (cid_to_gid_.size() <= cid) cid_to_gid_.resize(cid + 1);
          cid_to_gid_[cid] = static_cast<std::uint16_t>(gid);
        }
      }
    }
    by_gid_ = invert_unicode_cmap(face);
    by_gid_.resize(glyph_count);
    for (std::uint32_t gid = 1; gid < glyph_count; ++gid) {
      if (by_gid_[gid] != 0) continue;
      DecodedChars chars;
      if (glyph_name_chars(face, gid, chars) && chars.size() == 1) by_gid_[gid] = chars[0];
    }
    return;
  }

  // A simple font: code -> glyph id through the program's own encoding (Type 1, CFF), or its
  // symbol, Mac Roman or Unicode cmap (TrueType); then glyph id -> characters through the
  // glyph's name or the Unicode cmap read backwards.
  if (FT_IS_SFNT(face)) legacy_cmap_ = find_legacy_cmap(face);
  FT_CharMap builtin = find_charmap(face, TT_PLATFORM_ADOBE, -1);
  FT_CharMap symbol = find_charmap(face, TT_PLATFORM_MICROSOFT, TT_MS_ID_SYMBOL_CS);
  FT_CharMap mac = find_charmap(face, TT_PLATFORM_MACINTOSH, TT_MAC_ID_ROMAN);
  FT_CharMap unicode = find_charmap(face, TT_PLATFORM_MICROSOFT, TT_MS_ID_UNICODE_CS);
  const std::vector<char32_t> by_gid = invert_unicode_cmap(face);
  FT_CharMap chosen = builtin ? builtin : symbol ? symbol : mac ? mac : unicode;
  if (!chosen || FT_Set_Charmap(face, chosen) != 0) return;
  by_code_.assign(256, 0);
  for (std::uint32_t code = 0; code < 256; ++code) {
    FT_UInt gid = FT_Get_Char_Index(face, code);
    if (gid == 0 && chosen == symbol) {
      // Symbol cmaps usually place the codes at U+F000 + code (or U+F100, U+F200).
      for (std::uint32_t base : {0xF000u, 0xF100u, 0xF200u})
        if ((gid = FT_Get_Char_Index(face, base + code)) != 0) break;
    }
    if (gid == 0) continue;
    DecodedChars chars;
    if (!glyph_name_chars(face, gid, chars)) {
      if (gid >= by_gid.size() || by_gid[gid] == 0) continue;
      chars.push_back(by_gid[gid]);
    }
    if (chars.size() == 1) {
      by_code_[code] = chars[0];
    } else {
      by_code_[code] = kDecodeMulti + static_cast<char32_t>(by_code_multi_.size());
      by_code_multi_.emplace_back(chars.begin(), chars.end());
    }
  }
}

}  // namespace quorvane_core
