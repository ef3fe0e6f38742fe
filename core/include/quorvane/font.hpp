#pragma once
// Font records: how character codes split, decode to Unicode, and measure.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quorvane/parser/object.hpp"

namespace quorvane_core {

class Document;

struct CMapRange {
  std::string first, last, dest;  // byte lists; dest is UTF-16BE
};

struct CMap {
  std::vector<CMapRange> ranges;                          // file order
  std::unordered_map<std::string, std::string> char_map;  // bfchar: code -> UTF-16BE destination
};

struct CIDWidthRange {
  std::vector<double> widths;
  std::uint32_t start = 0;
};

struct CIDFontInfo {
  double default_width = 1000.0;
  std::vector<CIDWidthRange> widths;  // sorted by start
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
  bool is_type0 = false;
  bool is_type3 = false;
};

// Resource name -> font record. Records are shared so that one font object used on many pages is
// parsed once per document.
using FontMap = std::unordered_map<std::string, std::shared_ptr<const FontInfo>>;

// The Unicode scalar values one character code decodes to; never empty. Short results (the common
// case) are held inline without allocating.
class DecodedChars {
 public:
  void push_back(char32_t c) {
    if (n_ < kInline) inline_[n_] = c;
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

FontMap build_font_map(const PdfObject& resources, const Document& document);
FontInfo extract_font_info(const PdfObject& font);
std::uint32_t compute_font_flags(std::string_view name, bool has_descriptor_flags,
                                 std::uint32_t descriptor_flags);
// `code` is one character code as one or two bytes.
DecodedChars decode_chars(const FontInfo& font, std::string_view code);
// Width of a code in thousandths of text space (the byte, or two bytes big-endian for Type0).
double glyph_width(const FontInfo& font, std::uint32_t code);

Result<CMap> parse_cmap(std::string_view bytes);
std::vector<std::string> extract_hex_tokens(std::string_view text);
std::optional<std::string_view> lookup(const CMap& cmap, std::string_view code);

std::optional<char32_t> adobe_glyph_to_char(std::string_view name);
std::optional<char32_t> builtin_font_decode(std::string_view font_name, std::uint8_t code);
std::optional<std::unordered_map<std::uint8_t, std::string>> parse_type1_encoding(
    std::string_view text);
std::string strip_pfb_header(std::string_view bytes);

CIDFontInfo extract_cid_font_info(const PdfObject& font);

}  // namespace quorvane_core
