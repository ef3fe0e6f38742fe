#pragma once
// Embedded font programs (Type 1, TrueType, CFF, OpenType) read with FreeType for the decoding a
// font dictionary leaves open: the program's built-in encoding, its glyph names and its cmaps.
// A program is read at most once, on the first code that needs it; a program FreeType cannot read
// gives nothing, and decoding goes on with the next source.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "quorvane/font.hpp"

namespace quorvane_core {

class FontProgram {
 public:
  // `stream_num`: the object number of the FontFile, FontFile2 or FontFile3 stream. For the
  // descendant of a Type0 font (`cid`), codes are CIDs; `cid_to_gid_num` is the object number of
  // a /CIDToGIDMap stream, 0 for the identity.
  FontProgram(const Document& doc, std::uint32_t stream_num, bool cid,
              std::uint32_t cid_to_gid_num);
  FontProgram(const FontProgram&) = delete;
  FontProgram& operator=(const FontProgram&) = delete;

  // The characters the program gives a one-byte code of a simple font; false when it gives none.
  bool decode_code(std::uint8_t code, DecodedChars& out) const;
  // The character the program gives a CID; false when it gives none.
  bool decode_cid(std::uint32_t cid, DecodedChars& out) const;
  // Whether the program could be read (reads it if that has not happened yet).
  bool readable() const;
  // The advance widths (thousandths of the em) of the 256 codes of a simple font, from the
  // program's horizontal metrics. A code reaches its glyph by the name `glyph_names` gives it
  // (the font's differences), else through the program's own encoding or cmap. Codes without a
  // glyph get the width of .notdef. Empty when the program cannot be read.
  std::vector<double> simple_advances(
      const std::unordered_map<std::uint8_t, std::string>& glyph_names) const;
  // For a simple TrueType font whose text is two-byte CJK codes (the program's cmap maps such
  // codes, by a legacy Microsoft subtable or by its Unicode subtable and its code pages, and has
  // no Latin letters above ASCII for a one-byte reading): the index of the predefined CMap of that
  // character set (Shift-JIS, GBK, Big5 or Unified Hangul); -1 otherwise.
  int legacy_cmap() const;

 private:
  void read() const;
  void read_once() const { std::call_once(once_, [this] { read(); }); }

  const Document* doc_;
  std::uint32_t stream_num_;
  std::uint32_t cid_to_gid_num_;
  bool cid_;

  mutable std::once_flag once_;
  mutable bool readable_ = false;
  mutable int legacy_cmap_ = -1;
  // Simple fonts: code -> character (0: none), or kDecodeMulti + i for by_code_multi_[i].
  mutable std::vector<char32_t> by_code_;
  mutable std::vector<std::u32string> by_code_multi_;
  // CID fonts: CID -> glyph id (empty: the identity), glyph id -> character (0: none).
  mutable std::vector<std::uint16_t> cid_to_gid_;
  mutable std::vector<char32_t> by_gid_;
};

}  // namespace quorvane_core
