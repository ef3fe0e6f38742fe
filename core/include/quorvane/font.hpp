#pragma once
// Font records: how character codes split, decode to Unicode, and measure.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quorvane/parser/object.hpp"

namespace quorvane_core {

class Document;
class FontProgram;

// One bfrange entry. Codes lo ... hi map either to `dest` plus the code's offset from lo, or, for
// the array form `<lo> <hi> [<d0> <d1> ...]`, to `dests[offset]` (codes past the array's end are
// not mapped by this entry).
struct CMapRange {
  std::string first, last, dest;   // byte lists; dest is UTF-16BE
  std::vector<std::string> dests;  // array form only (then `dest` is empty)
};

// Hash of byte strings that also accepts string_view keys, so lookups need no temporary string.
struct BytesHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    return std::hash<std::string_view>{}(s);
  }
};

// A run of codes of one length (1 to 4 bytes), lo ... hi as big-endian numbers, decoded by
// ranges[range]; key = (length << 32) | lo.
struct CMapSegment {
  std::uint64_t key = 0;
  std::uint32_t hi = 0;
  std::uint32_t range = 0;
};

// A slot of the bfchar lookup table: key = (code length << 32) | code as a big-endian number,
// 0 for an empty slot; the destination is char_dests[offset, offset + length).
struct CMapCharSlot {
  std::uint64_t key = 0;
  std::uint32_t offset = 0, length = 0;
};

struct CMap {
  std::vector<CMapRange> ranges;  // file order
  // bfchar: code -> UTF-16BE destination; a later entry for a code replaces the earlier one.
  // An empty destination (written "<>") maps the code to no text.
  std::unordered_map<std::string, std::string, BytesHash, std::equal_to<>> char_map;
  // Lookup table over the char_map entries with codes of 1 to 4 bytes, built by build_cmap_index:
  // open addressing with linear probing, a power-of-two number of slots at most half full. Used
  // only while `indexed_chars` equals char_map.size(); otherwise lookups go to char_map.
  std::vector<CMapCharSlot> char_index;
  std::string char_dests;
  std::size_t indexed_chars = SIZE_MAX;
  // Search index over `ranges` built by build_cmap_index: disjoint segments sorted by key, each
  // naming the first-written range that covers it. Ranges with codes longer than 4 bytes are
  // not indexed and are searched in file order. The index is used only while `indexed_ranges`
  // equals ranges.size(); otherwise lookups scan `ranges` in order.
  std::vector<CMapSegment> index;
  std::size_t indexed_ranges = 0;
  bool has_long_ranges = false;
};

// A /W entry. Either `widths` are the widths of the consecutive CIDs start, start + 1, ...
// ("c [w0 w1 ...]"), or, when `repeat` is set, widths[0] is the width of every CID from start to
// `last` inclusive ("c c_last w"; never expanded, so a range of 2^32 CIDs costs one number).
struct CIDWidthRange {
  std::vector<double> widths;
  std::uint32_t start = 0;
  std::uint32_t last = 0;
  bool repeat = false;
};

// A /W2 entry: vertical metrics (w1y, vx, vy in thousandths of text space) of CIDs from `start`.
// Either `values` holds one triple per consecutive CID ("c [w1 vx vy w1 vx vy ...]"), or, when
// `repeat` is set, one triple for every CID from start to `last` ("c c_last w1 vx vy").
struct CIDVerticalRange {
  std::vector<double> values;
  std::uint32_t start = 0;
  std::uint32_t last = 0;
  bool repeat = false;
};

// How a glyph of vertical writing sits: the pen moves by w1 (negative: down) per glyph, and the
// glyph's horizontal origin lies (vx, vy) before the pen, so its box is centred on the pen's line
// when vx is half the glyph's width.
struct VerticalMetric {
  double w1 = -1000.0;
  double vx = 500.0;
  double vy = 880.0;
};

struct CIDFontInfo {
  double default_width = 1000.0;
  std::vector<CIDWidthRange> widths;  // sorted by start (stable)
  // /DW2 [vy w1] and /W2, read for vertical writing.
  double default_vy = 880.0;
  double default_w1 = -1000.0;
  std::vector<CIDVerticalRange> vertical;  // sorted by start (stable)
};

// The standard Latin encoding a simple font names in /Encoding or /Encoding /BaseEncoding.
enum class BaseEncoding : std::uint8_t { None, Standard, MacRoman, WinAnsi };

// The 14 standard fonts every PDF reader provides (aliases such as Arial, TimesNewRoman and
// CourierNew map onto them).
enum class StandardFont : std::uint8_t {
  Helvetica, HelveticaBold, HelveticaOblique, HelveticaBoldOblique,
  TimesRoman, TimesBold, TimesItalic, TimesBoldItalic,
  Courier, CourierBold, CourierOblique, CourierBoldOblique,
  Symbol, ZapfDingbats,
};

// A Type0 font's /Encoding given as an embedded CMap program: how codes split (code space) and
// which CID each code selects (cidrange, cidchar), extending a predefined CMap it names with
// usecmap.
struct EmbeddedCMap {
  struct Run {
    std::uint8_t length = 0;          // code length in bytes, 1 to 4
    std::uint32_t first = 0, last = 0;  // codes as big-endian numbers
    std::uint32_t cid = 0;              // the CID of `first`
  };
  std::array<std::uint8_t, 256> lengths{};  // code length by first byte; 0: outside the code space
  std::vector<Run> runs;                    // sorted by (length, first); a later entry wins ties
  std::int16_t parent = -1;                 // predefined CMap named by usecmap, or -1
  bool vertical = false;                    // /WMode 1
};

// Reads an embedded CMap program (bytes as stored, decoded). `used` is the CMap it extends when
// the stream names another embedded CMap in /UseCMap (its entries come first, its own win).
EmbeddedCMap parse_embedded_cmap(std::string_view bytes, const EmbeddedCMap* used = nullptr);
// The CID of a code of `length` bytes (value `code`) through an embedded CMap and the predefined
// CMap it extends; absent when neither maps it.
std::optional<std::uint32_t> embedded_cmap_cid(const EmbeddedCMap& cmap, std::size_t length,
                                               std::uint32_t code);

// One entry of FontInfo::code_table.
struct PreparedCode {
  double width = 0;  // glyph_width of the code
  char32_t c = 0;    // the one character of the code, or kCodeSlow
};

struct FontInfo {
  std::optional<CIDFontInfo> cid_info;
  std::string base_font = "Unknown";
  std::vector<double> widths;
  std::optional<CMap> to_unicode;
  double default_width = 1000.0;
  std::unordered_map<std::uint8_t, std::string> differences;
  std::uint32_t first_char = 0;
  std::uint32_t flags = 0;
  // Vertical extent of the glyphs as fractions of the em (descent ≤ 0 < ascent), from the font
  // descriptor; both 0 when the font gives none (glyph boxes then span 0 to 1 em).
  double ascent = 0, descent = 0;
  // Glyph widths times this are thousandths of text space: 1 except for Type3 fonts, whose
  // /FontMatrix scales glyph space (its first entry times 1000).
  double width_scale = 1.0;
  bool is_type0 = false;
  bool is_type3 = false;
  // Type3 fonts named as TeX text fonts: codes whose glyph names say nothing read in that TeX
  // encoding (1 OT1, 2 T1/Cork; 0 none).
  std::uint8_t tex_encoding = 0;
  BaseEncoding base_encoding = BaseEncoding::None;
  // Set when the font has no /Widths and `widths` were filled from this standard font's metrics.
  std::optional<StandardFont> standard_widths;
  // The embedded font program (FontFile, FontFile2 or FontFile3 of the font's or, for a Type0
  // font, its descendant's descriptor), read on the first code that needs it; null when none.
  std::shared_ptr<const FontProgram> program;
  // Type0 fonts: the predefined CMap /Encoding names (an index into the built-in CMaps), or -1
  // for Identity-H/V and embedded CMaps (codes are CIDs). Simple TrueType fonts showing two-byte
  // CJK text: the CMap of that character set (their two-byte codes decode through it).
  std::int16_t predefined_cmap = -1;
  // Type0 fonts whose /Encoding is an embedded CMap stream (then predefined_cmap is -1).
  std::shared_ptr<const EmbeddedCMap> embedded_cmap;
  // Type0 fonts: the Adobe character collection of the descendant's /CIDSystemInfo /Ordering
  // (0 Japan1, 1 GB1, 2 CNS1, 3 Korea1), or -1.
  std::int8_t cid_collection = -1;
  // Type0 fonts whose CMap writes vertically (Identity-V and the other -V CMaps): characters
  // run top to bottom.
  bool vertical = false;
  // Code length by first byte, for Type0 fonts whose CMap has codes other than two bytes long
  // and simple fonts showing two-byte CJK text (null otherwise: two-byte codes for Type0 fonts,
  // one-byte codes for simple fonts).
  const std::uint8_t* code_lengths = nullptr;
  // What a one-byte code without a ToUnicode mapping decodes to (differences, base encoding,
  // built-in tables, byte value), filled by prepare_decoding from the fields above. An entry of
  // kDecodeMulti + i stands for the several characters byte_decode_multi[i] (ligature names).
  // Call prepare_decoding again after changing differences, base_font or base_encoding.
  std::array<char32_t, 256> byte_decode{};
  std::vector<std::u32string> byte_decode_multi;
  bool byte_decode_ready = false;
  // Whole-code decoding prepared by prepare_code_table: code_blocks[high byte] is 0 or names the
  // block (1-based) of 256 entries in code_table for that high byte. An entry holds the code's
  // glyph_width and the one character decode_chars gives it, or kCodeSlow when decode_chars must
  // be asked (several characters or none). Type0 fonts cover two-byte codes, other fonts one-byte
  // codes (block of high byte 0). Call prepare_code_table again after changing anything decoding
  // or widths depend on.
  std::vector<PreparedCode> code_table;
  std::array<std::uint16_t, 256> code_blocks{};
};

inline constexpr char32_t kDecodeMulti = 0x80000000;
inline constexpr char32_t kCodeSlow = 0xFFFFFFFF;
// A byte_decode entry for a code that only the font program can decode (read when it is shown).
inline constexpr char32_t kDecodeProgram = 0x7FFFFFFF;

// Resource name -> font record. Records are shared so that one font object used on many pages is
// parsed once per document.
using FontMap = std::unordered_map<std::string, std::shared_ptr<const FontInfo>>;

// The Unicode scalar values one character code decodes to. Empty only when the font's ToUnicode
// CMap maps the code to no text (an empty destination, as producers write for the parts of a
// ligature whose text another code carries). Short results (the common case) are held inline
// without allocating.
class DecodedChars {
 public:
  void push_back(char32_t c) {
    if (n_ < kInline)
      inline_[n_] = c;
    else {
      if (n_ == kInline) heap_.assign(inline_, inline_ + kInline);
      heap_.push_back(c);
    }
    ++n_;
  }
  std::size_t size() const { return n_; }
  const char32_t* begin() const { return n_ > kInline ? heap_.data() : inline_; }
  const char32_t* end() const { return begin() + n_; }
  char32_t operator[](std::size_t i) const { return begin()[i]; }

 private:
  static constexpr std::size_t kInline = 6;
  char32_t inline_[kInline] = {};
  std::size_t n_ = 0;
  std::vector<char32_t> heap_;
};

// The font map of a resource dictionary (or of a stream's dictionary). Never fails; fonts that
// cannot be read are left out. Records of indirect font objects are cached in the document.
FontMap build_font_map(const PdfObject& resources, const Document& document);
// The record built from the direct entries of a font dictionary (defaults for anything else).
FontInfo extract_font_info(const PdfObject& font);
std::uint32_t compute_font_flags(std::string_view name, bool has_descriptor_flags,
                                 std::uint32_t descriptor_flags);
// Fills font.byte_decode from the font's fields.
void prepare_decoding(FontInfo& font);
// `code` is one character code as one or two bytes.
DecodedChars decode_chars(const FontInfo& font, std::string_view code);
// Fills font.code_table from the font's decoding (call after prepare_decoding and after setting
// to_unicode). Covers at most a bounded number of high bytes; other codes stay on decode_chars.
void prepare_code_table(FontInfo& font);
// The prepared entry of the code of `code_len` bytes (1 or 2, value `code`), or null when the
// table does not cover it (then use decode_chars and glyph_width).
inline const PreparedCode* find_prepared(const FontInfo& font, std::uint32_t code,
                                         std::size_t code_len) {
  if (font.code_table.empty() || (code_len == 2) != font.is_type0) return nullptr;
  const std::uint16_t block = font.code_blocks[(code >> 8) & 0xFF];
  if (block == 0) return nullptr;
  return &font.code_table[(static_cast<std::size_t>(block) - 1) * 256 + (code & 0xFF)];
}
// Width of a code in thousandths of text space (the byte, or two bytes big-endian for Type0).
double glyph_width(const FontInfo& font, std::uint32_t code);
// The number of bytes of the character code at the start of `bytes` (not empty): 1 for simple
// fonts; for Type0 fonts 2, or what the code space of the font's CMap gives; never more than
// bytes.size().
inline std::size_t code_length(const FontInfo& font, std::string_view bytes) {
  if (!font.is_type0 && !font.code_lengths) return 1;
  std::size_t n = 2;
  if (font.code_lengths) {
    n = font.code_lengths[static_cast<std::uint8_t>(bytes[0])];
    if (n == 0) n = 1;
  }
  return n < bytes.size() ? n : bytes.size();
}
// Where a font's text comes from, for inspection: "ToUnicode", "encoding", "font program",
// "predefined CMap", "fallback" (several when codes differ), as decoding would take it for each
// code. Reads the font program if the font has one.
std::vector<std::string> decoding_sources(const FontInfo& font);
// The name of the predefined CMap a Type0 font decodes through (empty when none).
std::string_view predefined_cmap_name(const FontInfo& font);

// A font name without its subset tag: "ABCDEF+Name" (six capital letters and "+") gives "Name";
// any other name is returned whole.
std::string_view strip_subset_prefix(std::string_view name);
// The standard font a base font name stands for: the 14 standard names and their usual aliases
// (Arial, ArialMT, Arial,Bold, Arial-BoldItalicMT, TimesNewRoman, TimesNewRomanPS-BoldMT,
// CourierNew, CourierNewPSMT, ...), after removing a subset tag. Absent for any other font.
std::optional<StandardFont> match_standard_font(std::string_view base_font);
// The advance width of a named glyph in a standard font, in thousandths of an em; absent when the
// font has no such glyph.
std::optional<double> standard_glyph_width(StandardFont font, std::string_view glyph_name);
// For a simple font without /Widths whose name is a standard font: fills `widths` (codes 0-255,
// first_char 0) from the standard metrics through the font's encoding (/Encoding base encoding and
// /Differences; StandardEncoding by default for the Latin fonts, the built-in encodings of Symbol
// and ZapfDingbats), and sets standard_widths. Leaves any other font unchanged.
void apply_standard_widths(FontInfo& font);

// Reads the bfchar and bfrange sections of a CMap program (bytes; the syntax is ASCII). Always
// succeeds; the result is indexed (build_cmap_index).
Result<CMap> parse_cmap(std::string_view bytes);
// Builds the lookup tables of `cmap` (char_index, index). Call it again after editing char_map or
// ranges; lookups stay correct without it but are slower.
void build_cmap_index(CMap& cmap);
std::vector<std::string> extract_hex_tokens(std::string_view text);
// The destination bytes of a code (empty: the code maps to no text), or absent.
std::optional<std::string> lookup(const CMap& cmap, std::string_view code);

// Glyph name -> character: the Adobe Glyph List, "uniXXXX", "uXXXX" ... "uXXXXXX", a suffix after
// "." ignored. Absent when the name is unknown or stands for several characters.
std::optional<char32_t> adobe_glyph_to_char(std::string_view name);
// The same rules, plus names that stand for several characters (list entries such as
// "dalethatafpatah", ligature names joined with "_" such as "f_f_i").
std::optional<DecodedChars> adobe_glyph_to_chars(std::string_view name);
// A code of a standard Latin encoding (ISO 32000-1 Annex D); absent for undefined codes.
std::optional<char32_t> standard_encoding_decode(BaseEncoding encoding, std::uint8_t code);
std::optional<char32_t> builtin_font_decode(std::string_view font_name, std::uint8_t code);
std::optional<std::unordered_map<std::uint8_t, std::string>> parse_type1_encoding(
    std::string_view text);
std::string strip_pfb_header(std::string_view bytes);

CIDFontInfo extract_cid_font_info(const PdfObject& font);
// Width of a CID: the last range starting at or below it when it covers the CID, else the default.
double cid_width(const CIDFontInfo& info, std::uint32_t cid);
// Vertical metrics of a CID whose horizontal width is w0: its /W2 entry, else /DW2 with vx = w0/2.
VerticalMetric cid_vertical_metric(const CIDFontInfo& info, std::uint32_t cid, double w0);
// Vertical metrics of a code of a Type0 font whose glyph_width is `w0` (defaults for other fonts).
VerticalMetric vertical_metric(const FontInfo& font, std::uint32_t code, double w0);

}  // namespace quorvane_core
