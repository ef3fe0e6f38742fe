// Per-character decoding (decode_chars) for the common font kinds, and CMap parsing.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "quorvane/document.hpp"
#include "quorvane/font.hpp"

using namespace quorvane_core;

namespace {

// Writes `bytes` bytes of v as uppercase hex, high byte first, dropping higher bits: hex(0x3B1, 2)
// gives "03B1" and hex(0x12345, 2) gives "2345".
std::string hex(unsigned v, int bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (int k = (bytes - 1) * 8; k >= 0; k -= 8) {
    s.push_back(d[(v >> (k + 4)) & 15]);
    s.push_back(d[(v >> k) & 15]);
  }
  return s;
}

// A ToUnicode CMap as subset CID fonts write them: `chars` bfchar entries and `ranges` bfrange
// entries over two-byte codes, in sections of 100.
std::string make_cmap(int chars, int ranges) {
  // The codespace range <0000> <FFFF> declares every code as two bytes.
  std::string s =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  for (int i = 0; i < chars; i += 100) {
    s += "100 beginbfchar\n";
    // Code k maps to 0x4E00 + k, so code 5 is written as <0005> <4E05>.
    for (int k = i; k < i + 100 && k < chars; ++k)
      s.append("<")
          .append(hex(static_cast<unsigned>(k), 2))
          .append("> <")
          .append(hex(0x4E00u + k, 2))
          .append(">\n");
    s += "endbfchar\n";
  }
  for (int i = 0; i < ranges; i += 100) {
    s += "100 beginbfrange\n";
    for (int k = i; k < i + 100 && k < ranges; ++k) {
      // Range k covers 16 consecutive codes from 0x8000 + 16k and maps them from 0x3000 + 16k:
      // range 2 is <8020> <802F> <3020>.
      unsigned lo = 0x8000u + 16u * static_cast<unsigned>(k);
      s.append("<")
          .append(hex(lo, 2))
          .append("> <")
          .append(hex(lo + 15, 2))
          .append("> <")
          .append(hex(0x3000u + 16u * k, 2))
          .append(">\n");
    }
    s += "endbfrange\n";
  }
  s += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return s;
}

// Codes of a text: one-byte codes of printable Latin text, or two-byte codes drawn from the CMap.
std::vector<std::string> one_byte_codes() {
  // A fixed seed makes every run and every benchmark using it decode the same 4096 codes; each is
  // one character picked by position in text, so characters appearing more often in text are
  // picked more often.
  std::mt19937 rng(7);
  std::vector<std::string> codes;
  const std::string text =
      "The quick brown fox \x93jumps\x94 over the lazy dog \x96 caf\xE9 \x80 10, 20\x85 ";
  for (int i = 0; i < 4096; ++i) codes.emplace_back(1, text[rng() % text.size()]);
  return codes;
}

std::vector<std::string> two_byte_codes(int chars, int ranges, bool in_ranges) {
  std::mt19937 rng(9);
  std::vector<std::string> codes;
  for (int i = 0; i < 4096; ++i) {
    // Range codes fall in 0x8000 up to 0x8000 + 16*ranges - 1, all inside the generated ranges (20
    // ranges give 0x8000 to 0x813F); otherwise codes fall in 0 to chars - 1, all bfchar entries.
    unsigned v = in_ranges ? 0x8000u + rng() % (16u * static_cast<unsigned>(ranges))
                           : rng() % static_cast<unsigned>(chars);
    // The code string holds the high byte first.
    codes.push_back({static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)});
  }
  return codes;
}

void run_decode(benchmark::State& state, const FontInfo& font,
                const std::vector<std::string>& codes) {
  for (auto _ : state) {
    for (const auto& code : codes) {
      // Each code is decoded by its own call, so the per-call cost is part of what is measured.
      DecodedChars chars = decode_chars(font, code);
      benchmark::DoNotOptimize(chars);
    }
  }
  // Items are codes, 4096 per iteration.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * codes.size()));
}

void BM_DecodeSimpleWinAnsi(benchmark::State& state) {
  FontInfo font;
  font.base_font = "Arial";
  font.base_encoding = BaseEncoding::WinAnsi;
  // prepare_decoding runs once before the timed loop, so its cost is not measured.
  prepare_decoding(font);
  run_decode(state, font, one_byte_codes());
}
BENCHMARK(BM_DecodeSimpleWinAnsi);

// A one-page document whose font F1 has no /Encoding and an embedded Type 1 program listing its
// encoding, so every code is decoded through the program (read once, on the first code).
std::string program_font_document() {
  std::string program = "%!PS-AdobeFont-1.0: Bench\n/Encoding 256 array\n";
  // Codes 32 to 126 get names built from 0x3B1 + c % 24: code 65 gives 65 % 24 = 17 and so
  // /uni03C2.
  for (int c = 32; c < 127; ++c)
    program += "dup " + std::to_string(c) + " /uni" + hex(0x3B1u + static_cast<unsigned>(c % 24), 2) +
               " put\n";
  program += "readonly def\n";
  // Objects are numbered by position from 1: the resources (3) name font 4, whose descriptor 5
  // points at the program stream 6; the page tree has no kids.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [] /Count 0 >>",
      "<< /Font << /F1 4 0 R >> >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Bench /FontDescriptor 5 0 R >>",
      "<< /Type /FontDescriptor /Flags 4 /FontFile 6 0 R >>",
      "<< /Length " + std::to_string(program.size()) + " >>\nstream\n" + program + "\nendstream",
  };
  std::string out = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  // A classic xref table with a free entry for object 0; each snprintf row is exactly 20 bytes,
  // with a 10-digit offset.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char row[24];
    std::snprintf(row, sizeof row, "%010zu 00000 n \n", off);
    out += row;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

void BM_DecodeFontProgram(benchmark::State& state) {
  // The bytes are opened from memory, with no file on disk.
  auto doc = Document::from_mmap(MappedFile::from_bytes(program_font_document()));
  if (!doc) {
    state.SkipWithError("document did not open");
    return;
  }
  auto resources = (*doc)->get_object(3);
  FontMap fonts = build_font_map(*resources, **doc);
  // fonts.at throws if build_font_map produced no F1 entry.
  const FontInfo& font = *fonts.at("F1");
  run_decode(state, font, one_byte_codes());
}
BENCHMARK(BM_DecodeFontProgram);

void BM_DecodeSimpleDifferences(benchmark::State& state) {
  FontInfo font;
  font.base_font = "ABCDEF+Subset";
  const char* names[] = {"T", "h", "e", "space", "q", "u", "i", "c", "k", "quotedblleft", "f_i"};
  // Every one of the 256 codes gets a name, cycling through the 11 names: code 13 gives 13 % 11 =
  // 2 and so "e".
  for (int c = 0; c < 256; ++c) font.differences[static_cast<std::uint8_t>(c)] = names[c % 11];
  prepare_decoding(font);
  run_decode(state, font, one_byte_codes());
}
BENCHMARK(BM_DecodeSimpleDifferences);

void BM_DecodeToUnicodeBfchar(benchmark::State& state) {
  FontInfo font;
  font.is_type0 = true;
  // 2000 bfchar entries make 20 sections of 100, and the codes drawn are all among them.
  font.to_unicode = *parse_cmap(make_cmap(2000, 0));
  run_decode(state, font, two_byte_codes(2000, 0, false));
}
BENCHMARK(BM_DecodeToUnicodeBfchar);

// Range lookups with the index (arg 1) and with a plain scan of the ranges in file order (arg 0,
// the index switched off), over CMaps of state.range(1) ranges.
void BM_DecodeToUnicodeRanges(benchmark::State& state) {
  const int ranges = static_cast<int>(state.range(1));
  FontInfo font;
  font.is_type0 = true;
  font.to_unicode = *parse_cmap(make_cmap(0, ranges));
  if (state.range(0) == 0) font.to_unicode->indexed_ranges = 0;
  run_decode(state, font, two_byte_codes(0, ranges, true));
}
BENCHMARK(BM_DecodeToUnicodeRanges)
    ->ArgNames({"indexed", "ranges"})
    ->Args({0, 20})
    ->Args({1, 20})
    ->Args({0, 1000})
    ->Args({1, 1000});

void BM_ParseCMap(benchmark::State& state) {
  const std::string text =
      make_cmap(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    auto cmap = parse_cmap(text);
    benchmark::DoNotOptimize(cmap);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
// The larger case has 300 bfchar sections and 20 bfrange sections; bytes processed are counted
// from the CMap text length.
BENCHMARK(BM_ParseCMap)->ArgNames({"chars", "ranges"})->Args({200, 20})->Args({30000, 2000});

void BM_GlyphNames(benchmark::State& state) {
  const std::vector<std::string> names = {"A",    "quoteright", "Aacute",    "uni20AC",
                                          "a.sc", "f_i",        "afii10017", "g123",
                                          "zero", "emdash",     "u1F600"};
  for (auto _ : state) {
    // Each name is converted separately, and every result is kept from being optimized away.
    for (const auto& n : names) benchmark::DoNotOptimize(adobe_glyph_to_chars(n));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
}
BENCHMARK(BM_GlyphNames);

}  // namespace

BENCHMARK_MAIN();
