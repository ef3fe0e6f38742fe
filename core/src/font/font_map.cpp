// The font map of a resource dictionary: font records completed from the objects they point to
// (descriptor flags, widths, encodings, font program encodings, ToUnicode CMaps, descendant CID
// fonts), cached per document by font object number.

#include <cmath>
#include <memory>

#include "font_internal.hpp"
#include "font_program.hpp"
#include "predefined_cmaps.hpp"
#include "quorvane/document.hpp"
#include "quorvane/font.hpp"
#include "quorvane/parser/filters.hpp"

namespace quorvane_core {
namespace {

// The object a reference points to; absent when it cannot be fetched or is missing (null). A
// non-reference gives absent too: callers decide which values they accept directly.
std::optional<PdfObject> fetch(const PdfObject* value, const Document& doc) {
  if (!value) return std::nullopt;
  const ObjectId* ref = value->as_ref();
  if (!ref) return std::nullopt;
  auto obj = doc.get_object(ref->num);
  if (!obj || obj->is_null()) return std::nullopt;
  return std::move(*obj);
}

// The embedded program of a font descriptor (the first of /FontFile, /FontFile2, /FontFile3 that
// is a reference), to be read when a code needs it; null when there is none. For CID fonts
// `cid_to_gid` is the object number of the /CIDToGIDMap stream (0: the identity).
std::shared_ptr<const FontProgram> font_program(const PdfObject& descriptor, const Document& doc,
                                                bool cid, std::uint32_t cid_to_gid) {
  for (auto key : {"FontFile", "FontFile2", "FontFile3"}) {
    if (const PdfObject* file = descriptor.get(key)) {
      if (const ObjectId* ref = file->as_ref())
        return std::make_shared<const FontProgram>(doc, ref->num, cid, cid_to_gid);
      return nullptr;
    }
  }
  return nullptr;
}

// The descendant CID font of a Type0 font: /DescendantFonts is an array (direct or indirect) whose
// first element is a reference or a dictionary. Indirect /W, /W2 and /DW2 arrays are resolved too.
std::optional<PdfObject> descendant_font(const PdfObject& font, const Document& doc) {
  const PdfObject* df = font.get("DescendantFonts");
  if (!df) return std::nullopt;
  std::optional<PdfObject> fetched_array;
  if (df->as_ref()) {
    fetched_array = fetch(df, doc);
    if (!fetched_array) return std::nullopt;
    df = &*fetched_array;
  }
  const PdfArray* arr = df->as_array();
  if (!arr || arr->empty()) return std::nullopt;
  const PdfObject& first = (*arr)[0];
  std::optional<PdfObject> descendant;
  if (first.as_ref()) {
    descendant = fetch(&first, doc);
    if (!descendant) return std::nullopt;
  } else if (first.as_dict()) {
    descendant = first;
  } else {
    return std::nullopt;
  }
  if (PdfDict* dict = descendant->as_dict()) {
    bool seen_w = false, seen_w2 = false, seen_dw2 = false;
    for (auto& [key, value] : *dict) {
      bool* seen = key == "W" ? &seen_w : key == "W2" ? &seen_w2 : key == "DW2" ? &seen_dw2 : nullptr;
      if (!seen || *seen) continue;  // the first of each key is the one read
      *seen = true;
      if (value.as_ref()) {
        auto w = fetch(&value, doc);
        value = w && w->as_array() ? std::move(*w) : PdfObject();
      }
    }
  }
  return descendant;
}

// An embedded CMap stream, after the CMap its /UseCMap names: a predefined name, or another
// embedded stream (followed one level only: a chain is rare, and a loop must end).
EmbeddedCMap read_embedded_cmap(const PdfObject& stream, const Document& doc) {
  const PdfStream* s = stream.as_stream();
  std::optional<EmbeddedCMap> used;
  if (const PdfObject* use = stream.get("UseCMap")) {
    if (const PdfName* name = use->as_name()) {
      std::string program(1, '/');
      program.append(name->bytes).append(" usecmap");
      used = parse_embedded_cmap(program);
    } else if (auto parent = fetch(use, doc); parent && parent->as_stream()) {
      used = parse_embedded_cmap(font_detail::stream_bytes(*parent->as_stream(), doc));
    }
  }
  return parse_embedded_cmap(font_detail::stream_bytes(*s, doc), used ? &*used : nullptr);
}

// What a Type0 font's text decoding needs beyond its ToUnicode map: the predefined CMap its
// /Encoding names (and whether it writes vertically), the descendant's character collection and
// its font program.
void read_composite_decoding(const PdfObject& font, const PdfObject& descendant,
                             const Document& doc, FontInfo& info) {
  if (const PdfObject* enc = font.get("Encoding"); enc && enc->as_name()) {
    const std::string_view name = enc->as_name()->bytes;
    info.predefined_cmap = static_cast<std::int16_t>(font_detail::find_predefined_cmap(name));
    if (info.predefined_cmap >= 0) {
      const auto& cmap = font_detail::predefined_cmap_infos()[info.predefined_cmap];
      info.vertical = cmap.wmode == 1;
      for (std::size_t b = 0; b < 256; ++b)
        if (cmap.lengths[b] != 2) info.code_lengths = cmap.lengths;
    } else {
      info.vertical = name == "Identity-V";
    }
  } else if (auto stream = fetch(font.get("Encoding"), doc); stream && stream->as_stream()) {
    info.embedded_cmap = std::make_shared<const EmbeddedCMap>(read_embedded_cmap(*stream, doc));
    info.vertical = info.embedded_cmap->vertical;
    for (std::size_t b = 0; b < 256; ++b)
      if (info.embedded_cmap->lengths[b] != 2)
        info.code_lengths = info.embedded_cmap->lengths.data();
  }
  PdfObject descriptor;
  if (auto fd = fetch(descendant.get("FontDescriptor"), doc); fd && fd->as_dict())
    descriptor = std::move(*fd);
  std::uint32_t cid_to_gid = 0;
  if (const PdfObject* map = descendant.get("CIDToGIDMap"); map && map->as_ref())
    cid_to_gid = map->as_ref()->num;
  info.program = font_program(descriptor, doc, true, cid_to_gid);
  // The CIDs of an embedded TrueType program read through the identity are its glyph ids, not
  // CIDs of the collection its /CIDSystemInfo names.
  const PdfObject* subtype = descendant.get("Subtype");
  const bool glyph_ids = subtype && subtype->as_name() &&
                         subtype->as_name()->bytes == "CIDFontType2" && info.program &&
                         cid_to_gid == 0;
  std::optional<PdfObject> fetched_info;
  const PdfObject* system_info = descendant.get("CIDSystemInfo");
  if (system_info && system_info->as_ref()) {
    fetched_info = fetch(system_info, doc);
    system_info = fetched_info ? &*fetched_info : nullptr;
  }
  const PdfObject* ordering = system_info ? system_info->get("Ordering") : nullptr;
  if (ordering && ordering->as_string() && !glyph_ids)
    info.cid_collection =
        static_cast<std::int8_t>(font_detail::find_cid_collection(ordering->as_string()->bytes));
}

// The descriptor of a Type0 font's descendant (Null when there is none).
PdfObject descendant_descriptor(const PdfObject& font, const Document& doc) {
  auto df = fetch(font.get("DescendantFonts"), doc);
  if (!df || !df->as_array() || df->as_array()->empty()) return {};
  auto descendant = fetch(&(*df->as_array())[0], doc);
  if (!descendant || !descendant->as_dict()) return {};
  auto fd = fetch(descendant->get("FontDescriptor"), doc);
  return fd && fd->as_dict() ? std::move(*fd) : PdfObject();
}

// What the descriptor says about the glyphs' look and vertical extent: style flags (italic,
// serif, fixed pitch; bold from /ForceBold or a /FontWeight of 600 or more; italic from a non-zero
// /ItalicAngle) and /Ascent and /Descent as fractions of the em. Implausible extents are ignored.
void read_descriptor_style(const PdfObject& descriptor, FontInfo& info) {
  constexpr std::uint32_t kForceBold = 1u << 18;
  constexpr std::uint32_t kBoldFlag = 16;
  if (const PdfObject* f = descriptor.get("Flags"); f && f->as_int()) {
    const auto bits = static_cast<std::uint32_t>(*f->as_int());
    info.flags |= compute_font_flags(info.base_font, true, bits);
    if (bits & kForceBold) info.flags |= kBoldFlag;
  }
  if (const PdfObject* w = descriptor.get("FontWeight"))
    if (auto weight = w->as_number(); weight && *weight >= 600) info.flags |= kBoldFlag;
  // A slanted design says so by its angle, whatever its flags and name (half a degree keeps
  // rounding noise upright).
  constexpr std::uint32_t kItalicFlag = 2;
  if (const PdfObject* angle = descriptor.get("ItalicAngle"))
    if (auto deg = angle->as_number(); deg && std::fabs(*deg) >= 0.5 && std::fabs(*deg) < 90)
      info.flags |= kItalicFlag;
  const PdfObject* a = descriptor.get("Ascent");
  const PdfObject* d = descriptor.get("Descent");
  const double ascent = a ? a->as_number().value_or(0) / 1000 : 0;
  const double descent = d ? d->as_number().value_or(0) / 1000 : 0;
  // Fonts whose glyphs hang below the origin (the big operators and delimiters of TeX's extension
  // font: /Ascent 40 /Descent -600) have a small ascent but a plausible height.
  if (ascent <= 3 && (ascent > 0.2 || (ascent >= 0 && ascent + std::fabs(descent) >= 0.5))) {
    info.ascent = ascent;
    // Descents are written negative; some producers write them positive.
    const double down = -std::fabs(descent);
    info.descent = down >= -2 ? down : 0;
  }
}

// Whether a font name suggests a CJK design: bytes beyond ASCII (names written in a legacy CJK
// encoding) or a family name of the common CJK fonts. Reading a font program costs time, so only
// such fonts have theirs checked for two-byte text.
bool looks_cjk(std::string_view base_font) {
  std::string n(strip_subset_prefix(base_font));
  for (char& c : n) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view family :
       {"sim", "song", "hei", "kai", "fang", "ming", "mincho", "gothic", "batang", "gulim",
        "dotum", "gungsuh", "yahei", "meiryo", "malgun", "msung", "mhei", "stxi", "dfkai",
        "biaukai", "ipa", "kozuka", "hiragino", "osaka", "myeongjo"})
    if (n.find(family) != std::string::npos) return true;
  return false;
}

FontInfo build_font_record(const PdfObject& font, const Document& doc) {
  FontInfo info = extract_font_info(font);
  if (!font.as_dict()) return info;

  // The descriptor (Null when absent or not a dictionary).
  PdfObject descriptor;
  if (auto fd = fetch(font.get("FontDescriptor"), doc); fd && fd->as_dict())
    descriptor = std::move(*fd);
  // A Type0 font describes its look in its descendant's descriptor (read for style only: its
  // program has no simple-font encoding).
  read_descriptor_style(info.is_type0 && !descriptor.as_dict() ? descendant_descriptor(font, doc)
                                                               : descriptor,
                        info);

  if (info.widths.empty()) {
    if (auto w = fetch(font.get("Widths"), doc)) font_detail::read_widths(*w, info.widths);
  }

  if (!info.is_type0) {
    if (auto enc = fetch(font.get("Encoding"), doc)) {
      if (enc->as_name() || std::holds_alternative<PdfDict>(enc->v)) {
        font_detail::read_encoding(*enc, info);
        font_detail::settle_type3_tex_encoding(info, font_detail::type3_font_name(font, info));
      }
    }
  }

  // The program decodes what the font's encoding leaves open; it is read when such a code is
  // shown.
  if (!info.is_type0) info.program = font_program(descriptor, doc, false, 0);

  // A Latin standard font shown without its program and without a base encoding uses its own
  // built-in encoding, StandardEncoding (0x27 is a right quote, 0x60 a left one), for the codes its
  // differences leave open; a font flagged symbolic keeps its codes.
  if (!info.is_type0 && !info.is_type3 && !info.program &&
      info.base_encoding == BaseEncoding::None) {
    const auto standard = match_standard_font(info.base_font);
    const PdfObject* flags = descriptor.get("Flags");
    const bool symbolic = flags && flags->as_int() && (*flags->as_int() & 4) != 0;
    if (standard && *standard != StandardFont::Symbol && *standard != StandardFont::ZapfDingbats &&
        !symbolic)
      info.base_encoding = BaseEncoding::Standard;
  }

  const PdfObject* to_unicode = font.get("ToUnicode");
  // A TrueType font under WinAnsi (or no encoding) whose codes are two-byte CJK text: when its
  // program says so, codes split and decode through that character set.
  if (info.program && !to_unicode && info.differences.empty() &&
      (info.base_encoding == BaseEncoding::WinAnsi || info.base_encoding == BaseEncoding::None) &&
      font.get("Subtype") && font.get("Subtype")->is_name("TrueType") &&
      looks_cjk(info.base_font)) {
    if (const int legacy = info.program->legacy_cmap(); legacy >= 0) {
      info.predefined_cmap = static_cast<std::int16_t>(legacy);
      info.code_lengths = font_detail::predefined_cmap_infos()[legacy].lengths;
    }
  }
  std::optional<PdfObject> fetched_tu = fetch(to_unicode, doc);
  if (fetched_tu) to_unicode = &*fetched_tu;
  if (const PdfStream* s = to_unicode ? to_unicode->as_stream() : nullptr) {
    if (auto cmap = parse_cmap(font_detail::stream_bytes(*s, doc)))
      info.to_unicode = std::move(*cmap);
  } else if (to_unicode &&
             (to_unicode->is_name("Identity-H") || to_unicode->is_name("Identity-V"))) {
    // The codes are Unicode values themselves (UTF-16 code units for two-byte codes).
    static const CMap identity =
        *parse_cmap("beginbfrange <00> <FF> <0000> <0000> <FFFF> <0000> endbfrange");
    info.to_unicode = identity;
  }

  if (info.is_type0) {
    if (auto descendant = descendant_font(font, doc)) {
      info.cid_info = extract_cid_font_info(*descendant);
      read_composite_decoding(font, *descendant, doc, info);
    }
  }

  // A standard font may leave out /Widths: its widths are the standard metrics.
  apply_standard_widths(info);
  // Another simple font without /Widths measures its glyphs in its embedded program.
  if (info.widths.empty() && !info.is_type0 && !info.is_type3 && info.program) {
    auto advances = info.program->simple_advances(info.differences);
    if (!advances.empty()) {
      info.widths = std::move(advances);
      info.first_char = 0;
    }
  }

  prepare_decoding(info);
  prepare_code_table(info);
  return info;
}

}  // namespace

namespace font_detail {

std::string stream_bytes(const PdfStream& stream, const Document& doc) {
  if (auto decoded = doc.decode_stream(stream, std::nullopt)) return std::move(*decoded);
  return std::string(stream.data);
}

}  // namespace font_detail

FontMap build_font_map(const PdfObject& resources, const Document& document) {
  FontMap map;
  const PdfObject* entry = resources.get("Font");
  if (!entry) return map;
  // /Font is normally a direct dictionary; an indirect one is followed once.
  std::optional<PdfObject> fetched;
  if (entry->as_ref()) {
    fetched = fetch(entry, document);
    if (!fetched) return map;
    entry = &*fetched;
  }
  const PdfDict* fonts = std::get_if<PdfDict>(&entry->v);
  if (!fonts) return map;
  for (const auto& [name, value] : *fonts) {
    std::shared_ptr<const FontInfo> record;
    if (value.as_dict()) {
      record = std::make_shared<const FontInfo>(build_font_record(value, document));
    } else if (const ObjectId* ref = value.as_ref()) {
      if (auto cached = document.find_derived(kDerivedFont, ref->num)) {
        record = std::static_pointer_cast<const FontInfo>(cached);
      } else {
        auto obj = document.get_object(ref->num);
        if (!obj) continue;
        record = std::make_shared<const FontInfo>(build_font_record(*obj, document));
        document.store_derived(kDerivedFont, ref->num, record);
      }
    } else {
      continue;
    }
    map.insert_or_assign(utf8_lossy_text(name), std::move(record));
  }
  return map;
}

}  // namespace quorvane_core
