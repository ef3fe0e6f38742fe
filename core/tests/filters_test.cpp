/*
 * Checks the stream decoders against known inputs and outputs. It covers flate and brotli on
 * whole, cut, damaged and capped streams, LZW code sequences built bit by bit, ASCII85, ASCIIHex,
 * RunLength, the PNG predictor, and how decompress_stream handles filter names and chains. Inputs
 * come from local helpers: sample_text makes repeatable text, raw_deflate and the qv_test
 * compressors encode it, and pack_lzw packs codes at chosen widths. Every result goes through
 * show, so a decoded string and an error message are compared the same way. The partial-output
 * cases also check the note written through the last out-parameter.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "quorvane/parser/filters.hpp"
#include "support/pdf_writer.hpp"

using namespace quorvane_core;
using namespace std::literals;

namespace {

// A success shows as the decoded bytes themselves and a failure as "error: " plus the message, so
// the expected column of each table can mix both; an empty success shows as an empty string, never
// as an error.
std::string show(const Result<std::string>& r) {
  return r ? *r : "error: " + r.error().display();
}

// Window bits of -15 make zlib write bare deflate data with no two-byte header and no Adler-32
// trailer, which decompress_flate rejects below. Return codes are not checked.
std::string raw_deflate(std::string_view data) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives an upper bound for this stream's settings, so one deflate call with
  // Z_FINISH has room to finish.
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  // total_out is the number of bytes actually written, so this trims the unused tail of the bound.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Text that compresses well but not absurdly, like a content stream.
std::string sample_text(std::size_t n) {
  // A fixed seed gives the same text on every run, so sizes and cut points stay reproducible.
  std::mt19937 rng(7);
  std::string s;
  while (s.size() < n) {
    s += "BT /F1 12 Tf " + std::to_string(rng() % 600) + " " + std::to_string(rng() % 800) +
         " Td (word" + std::to_string(rng() % 50) + ") Tj ET\n";
  }
  // Cuts the last record part-way so the length is exactly n; for n of 0 the loop never runs and
  // the result is empty.
  s.resize(n);
  return s;
}

// Packs LZW codes most significant bit first with the decoder's width schedule.
std::string pack_lzw(const std::vector<std::pair<unsigned, unsigned>>& codes_and_widths) {
  std::string out;
  // acc holds the bits of the byte being filled and bits counts them; each code is fed in from its
  // top bit down.
  unsigned acc = 0;
  int bits = 0;
  for (auto [code, width] : codes_and_widths) {
    for (int k = static_cast<int>(width) - 1; k >= 0; --k) {
      acc = (acc << 1) | ((code >> k) & 1);
      if (++bits == 8) {
        out += static_cast<char>(acc);
        acc = 0;
        bits = 0;
      }
    }
  }
  // Leftover bits go to the top of a final byte with zeros below: pack9({256}) fills the first
  // byte with 0x80, then the ninth bit, 0, shifted up by 7 gives a second byte of 0x00.
  if (bits) out += static_cast<char>(acc << (8 - bits));
  return out;
}

// Packs every code at 9 bits, the width the decoder reads while its table stays below 511 entries.
std::string pack9(const std::vector<unsigned>& codes) {
  std::vector<std::pair<unsigned, unsigned>> cw;
  for (unsigned c : codes) cw.emplace_back(c, 9);
  return pack_lzw(cw);
}

TEST(Flate, DecodesWholeTruncatedAndDamagedStreams) {
  // The sizes cover the empty stream, one byte, and an output far larger than the compressed
  // input.
  for (std::size_t n : {0uz, 1uz, 1000uz, 300000uz}) {
    const std::string text = sample_text(n);
    EXPECT_EQ(show(decompress_flate(qv_test::flate(text))), text) << n;
  }
  const std::string text = sample_text(200000);
  const std::string z = qv_test::flate(text);
  // Cut in the middle: what was decoded so far, a prefix of the original, with a note.
  std::string note;
  // kNoCap sets no output limit; the null pointer skips the truncation flag, and note receives the
  // message.
  auto cut = decompress_flate(z.substr(0, z.size() / 2), kNoCap, nullptr, &note);
  ASSERT_TRUE(cut);
  EXPECT_GT(cut->size(), 0u);
  EXPECT_LT(cut->size(), text.size());
  // The kept output must be an exact prefix of the original, not merely some decoded bytes.
  EXPECT_EQ(*cut, text.substr(0, cut->size()));
  EXPECT_EQ(note, "flate data cut short after " + std::to_string(cut->size()) +
                      " decoded bytes; kept them");
  // Cut inside the checksum: all the data.
  EXPECT_EQ(show(decompress_flate(z.substr(0, z.size() - 2))), text);
  // An empty input and a one-byte input decode to an empty success, unlike damage inside the first
  // block further down, which is an error.
  EXPECT_EQ(show(decompress_flate("")), "");
  EXPECT_EQ(show(decompress_flate("\x78")), "");
  // Trailing bytes after the stream are ignored.
  EXPECT_EQ(show(decompress_flate(z + "garbage")), text);

  const std::string failed = "error: flate decompression failed";
  // Bare deflate data without the zlib header is not accepted as a fallback.
  EXPECT_EQ(show(decompress_flate(raw_deflate(text))), failed);
  // A damaged checksum keeps all the data, and says so.
  std::string bad_sum = z;
  // Flips one bit of the checksum's last byte, leaving the deflate data itself whole.
  bad_sum.back() ^= 1;
  note.clear();
  EXPECT_EQ(show(decompress_flate(bad_sum, kNoCap, nullptr, &note)), text);
  EXPECT_EQ(note, "flate data damaged after " + std::to_string(text.size()) +
                      " decoded bytes; kept them");
  // Nothing decoded before the damage: still a failure.
  std::string bad_block = z;
  bad_block[2] = '\xFF';  // first block header: reserved block type
  EXPECT_EQ(show(decompress_flate(bad_block)), failed);
  EXPECT_EQ(show(decompress_flate("\x78\x9c\xff\xff\xff\xff\xff\xff"s)), failed);
}

// Brotli streams made by the library's own encoder: whole, cut short, damaged, and held to a cap.
TEST(Brotli, DecodesWholeCutAndCappedStreams) {
  const std::string text = sample_text(100000);
  const std::string b = qv_test::brotli(text);
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(show(decode_brotli(b)), text);
  // decompress_stream sends the /BrotliDecode name to the same decoder.
  EXPECT_EQ(show(decompress_stream(b, PdfObject(PdfName{"BrotliDecode"}))), text);

  std::string note;
  // Half the stream decodes to an exact prefix, reported through the note rather than as an error.
  auto cut = decode_brotli(b.substr(0, b.size() / 2), kNoCap, nullptr, &note);
  ASSERT_TRUE(cut);
  EXPECT_GT(cut->size(), 0u);
  EXPECT_EQ(*cut, text.substr(0, cut->size()));
  EXPECT_TRUE(note.starts_with("brotli data cut short after ")) << note;

  bool truncated = false;
  // A cap of 1000 stops output at exactly 1000 bytes, still a success, and sets the flag.
  auto capped = decode_brotli(b, 1000, &truncated);
  ASSERT_TRUE(capped);
  EXPECT_EQ(*capped, text.substr(0, 1000));
  EXPECT_TRUE(truncated);

  EXPECT_EQ(show(decode_brotli("\xff\xff\xff\xff"s)), "error: brotli decompression failed");
}

// Twenty million zero bytes compress to a tiny stream, so any output size guessed from the input
// size is far too small and the buffer has to keep growing until the whole output fits.
TEST(Flate, HighRatioOutputGrowsPastEveryGuess) {
  const std::string zeros(20'000'000, '\0');
  const std::string z = qv_test::flate(zeros);
  auto r = decompress_flate(z);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), zeros.size());
  EXPECT_EQ(*r, zeros);
}

// Code 256 clears the table, 257 ends the data, and each code after the first adds entry 258, 259
// and so on. In "table entries", A then B define 258 = AB; 258 outputs AB and defines 259 = BA;
// 260 is the entry being defined, AB plus its own first letter, so ABA; 259 outputs BA, giving
// ABABABABA. A code with no previous string, first or right after a clear, ends the data without
// an error.
TEST(Lzw, Table) {
  const struct {
    std::string name, data, expected;
  } cases[] = {
      {"clear AB end", pack9({256, 65, 66, 257}), "AB"},
      {"empty", "", ""},
      {"no end code", pack9({65, 66}), "AB"},
      {"data after end ignored", pack9({65, 257, 66}), "A"},
      // 258 = "AB", 259 = "BA"; 260 is being defined (prev "AB" + "A").
      {"table entries", pack9({65, 66, 258, 260, 259}), "ABABABABA"},
      {"code far beyond table", pack9({65, 500, 258}), "AAAAA"},
      {"first code not in table ends data", pack9({300, 65, 66}), ""},
      {"after clear, code not in table ends data", pack9({65, 256, 400, 66}), "A"},
      {"clear resets table", pack9({65, 66, 256, 258, 66}), "AB"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(decompress_lzw(c.data)), c.expected) << c.name;
}

TEST(Lzw, WidthGrowsWhenTableReaches511) {
  // 253 appended entries bring the table from 258 to 511 entries: the code after the 254th
  // code is read with 10 bits.
  std::vector<std::pair<unsigned, unsigned>> codes;
  std::string expected;
  for (int i = 0; i < 254; ++i) {
    codes.emplace_back('a' + i % 26, 9);
    expected += static_cast<char>('a' + i % 26);
  }
  // 'Z' is a literal below 256, so only its bit count matters: read at 9 bits, the stream would
  // fall out of step and the result would differ.
  codes.emplace_back('Z', 10);
  codes.emplace_back(257, 10);
  expected += 'Z';
  EXPECT_EQ(show(decompress_lzw(pack_lzw(codes))), expected);
}

TEST(Lzw, LongInputWithoutClearKeepsDecoding) {
  // Thousands of codes without a clear: the table passes 4096 entries and keeps working.
  std::vector<std::pair<unsigned, unsigned>> codes;
  std::string expected;
  unsigned size = 258;
  for (int i = 0; i < 6000; ++i) {
    // Mirrors the decoder's width schedule one entry early. Code i is read when 258 + (i − 1)
    // entries exist, so the 255th code (i = 254, 511 entries) is the first at 10 bits. Width 11
    // starts at 1023 entries and 12 at 2047, and 12 stays the width after the table passes 4096.
    unsigned width = size + 1 >= 2048 ? 12 : size + 1 >= 1024 ? 11 : size + 1 >= 512 ? 10 : 9;
    if (i == 0) width = 9;
    codes.emplace_back('x', width);
    expected += 'x';
    // The first code adds no entry, so size stays 258 until the second code.
    if (i > 0) ++size;
  }
  auto r = decompress_lzw(pack_lzw(codes));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, expected);
}

// Space, tab, newline and carriage return are skipped, while form feed, NUL and any character
// above 'u' are rejected. "z" stands for four zero bytes only at the start of a group, and "~"
// must be followed by ">". A final group of n characters gives n − 1 bytes, so one character gives
// nothing. For "uuuuu", 84 in every digit sums to 85^5 − 1 = 4,437,053,124; minus 2^32 leaves
// 142,085,828, which is 0x08780EC4.
TEST(Ascii85, Table) {
  const struct {
    std::string data, expected;
  } cases[] = {
      {"87cURD]i,\"Ebo80~>", "Hello World!"},
      {"z", "\0\0\0\0"s},
      {"z~>", "\0\0\0\0"s},
      {"!!z", "error: invalid ASCII85: z mid-group"},
      {"87~x", "error: invalid ASCII85: lone ~"},
      {"87~", "error: invalid ASCII85: lone ~"},
      {"87c\x0cURD", "error: invalid ASCII85 character"},
      {"87c\0URD"s, "error: invalid ASCII85 character"},
      {"abcv", "error: invalid ASCII85 character"},
      {"87", "H"},           // two characters: one byte
      {"8", ""},             // one character: nothing
      {"87 c\n\tU\rRD", "Hell"},
      {"87cURD~>garbage", "Hell"},
      {"uuuuu", "\x08\x78\x0e\xc4"s},  // above 2^32: wraps
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(show(decode_ascii85(c.data)), c.expected) << c.data;
}

// An odd final digit is padded with 0, so "4>" gives 0x40. Characters that are not hex digits are
// skipped, both letter cases are read, and data after ">" is ignored.
TEST(AsciiHexAndRunLength, Table) {
  EXPECT_EQ(show(decode_ascii_hex("4>")), "\x40");
  EXPECT_EQ(show(decode_ascii_hex("41 42 zz 43")), "ABC");
  EXPECT_EQ(show(decode_ascii_hex("6a6B>41")), "jk");
  EXPECT_EQ(show(decode_ascii_hex("")), "");

  // A length byte n up to 127 copies the next n + 1 bytes. An n from 129 up repeats the next byte
  // 257 − n times, so 0xFE gives 3 copies and 0x81 gives 128. 128 ends the data. A run that needs
  // more bytes than remain is an error.
  const struct {
    std::string data, expected;
  } rl[] = {
      {"\x02" "abc", "abc"},
      {"\xFE" "x", "xxx"},
      {"\x81" "y", std::string(128, 'y')},
      {"\x00" "a\x80" "\x00" "b"s, "a"},  // 128 ends the data
      {"\x01" "ab\xFF" "c", "abcc"},
      {"", ""},
      {"\x05" "ab", "error: RunLength: unexpected end of data"},
      {"\xFF", "error: RunLength: unexpected end of data"},
  };
  for (const auto& c : rl) EXPECT_EQ(show(decode_run_length(c.data)), c.expected);
}

// Each row is one type byte followed by /Columns data bytes; predictors 10 and up select PNG
// decoding and 2 leaves the data untouched. In "paeth", row two's first byte sees left 0, up 0x0A
// and upper-left 0, so the estimate 0x0A picks up and 1 + 0x0A gives 0x0B. In "average", its
// second byte adds (3 + 4) / 2 = 3 to 2, giving 5. A final piece shorter than a row is kept as
// stored, type byte included.
TEST(PngPredictor, Table) {
  const struct {
    std::string name, data;
    std::size_t columns;
    std::uint8_t predictor;
    std::string expected;
  } cases[] = {
      {"up", "\x02\x01\x01\x01\x01\x02\x01\x01\x01\x01"s, 4, 12,
       "\x01\x01\x01\x01\x02\x02\x02\x02"},
      {"none", "\x00\x05\x06"s, 2, 10, "\x05\x06"},
      {"sub", "\x01\x01\x01\x01"s, 3, 15, "\x01\x02\x03"},
      {"average", "\x00\x02\x04\x03\x02\x02"s, 2, 11, "\x02\x04\x03\x05"},
      {"paeth", "\x00\x0a\x14\x04\x01\x01"s, 2, 14, "\x0a\x14\x0b\x15"},
      {"unknown type as none", "\x07\x09"s, 1, 10, "\x09"},
      {"wraps modulo 256", "\x00\xff\x02\x02"s, 1, 10, "\xff\x01"},
      {"short trailing piece kept", "\x00\x01\x02\x02\x01"s, 2, 10, "\x01\x02\x02\x01"},
      {"predictor 2 untouched", "\x02\x01\x01"s, 2, 2, "\x02\x01\x01"},
      {"columns 0", "\x00\x01"s, 0, 12, "error: PNG predictor with /Columns 0"},
      {"columns beyond data", "\x00\x01\x02"s, 3, 12,
       "error: PNG predictor: /Columns 3 exceeds the data (3 bytes)"},
      {"columns that would overflow", "\x00\x01"s, SIZE_MAX, 12,
       "error: PNG predictor: /Columns " + std::to_string(SIZE_MAX) +
           " exceeds the data (2 bytes)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(show(apply_png_predictor(c.data, c.columns, c.predictor)), c.expected) << c.name;
}

PdfObject name(std::string_view n) { return PdfObject(PdfName{n}); }

TEST(DecompressStream, ChainsAndPassThrough) {
  const std::string text = "BT (chained) Tj ET";
  std::string hex;
  for (unsigned char b : qv_test::flate(text)) {
    static const char* digits = "0123456789ABCDEF";
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  hex += ">";
  // The integer between the two names is not a filter and is passed over; the hex text decodes to
  // the compressed bytes, which flate then decodes.
  PdfArray chain{name("ASCIIHexDecode"), PdfObject(std::int64_t{3}), name("FlateDecode")};
  EXPECT_EQ(show(decompress_stream(hex, PdfObject(chain))), text);

  const std::string jpeg = "\xFF\xD8\xFF\xE0 not decoded";
  // Image codecs, Crypt, the abbreviated name AHx and a lower-case name all leave the bytes as
  // stored, so names are matched exactly as written.
  for (const char* n : {"DCTDecode", "JPXDecode", "Crypt", "AHx", "flatedecode"})
    EXPECT_EQ(show(decompress_stream(jpeg, name(n))), jpeg) << n;
  // A null filter, an indirect reference and an empty array also leave the data as stored.
  EXPECT_EQ(show(decompress_stream(jpeg, PdfObject())), jpeg);
  EXPECT_EQ(show(decompress_stream(jpeg, PdfObject(ObjectId{4, 0}))), jpeg);
  EXPECT_EQ(show(decompress_stream(jpeg, PdfObject(PdfArray{}))), jpeg);

  // Unknown names are reported; image codecs and Crypt stay as stored without a word.
  for (auto [filter, expected] :
       {std::pair{"DCTDecode", ""}, {"JBIG2Decode", ""}, {"Crypt", ""},
        {"FooDecode", "unsupported filter /FooDecode; data left encoded"}}) {
    std::string damage;
    EXPECT_EQ(show(decompress_stream(jpeg, name(filter), kDefaultLimits, nullptr, &damage)), jpeg);
    EXPECT_EQ(damage, expected) << filter;
  }

  // The first failure ends the chain and is the result.
  PdfArray failing{name("ASCII85Decode"), name("FlateDecode")};
  EXPECT_EQ(show(decompress_stream("!!z", PdfObject(failing))),
            "error: invalid ASCII85: z mid-group");
  PdfArray late_fail{name("ASCIIHexDecode"), name("FlateDecode")};
  // ASCIIHex succeeds and gives AB, so the error reported is flate's, from the second filter.
  EXPECT_EQ(show(decompress_stream("4142>", PdfObject(late_fail))),
            "error: flate decompression failed");
}

}  // namespace
