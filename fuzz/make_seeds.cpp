// Writes seed inputs for the fuzz targets into OUTDIR/<target>/: objects, encoded stream data,
// CMaps and content streams written out here, and whole files from the test PDF writer, also
// rewritten by qpdf (object streams, linearized, encrypted) when qpdf is installed.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "support/pdf_writer.hpp"

namespace fs = std::filesystem;

namespace {

// Output root set from the command line, and the number of seed files written so far, printed at
// the end.
fs::path g_out;
int g_count = 0;

// Creates the target's directory if needed and writes `bytes` unchanged in binary mode. A failed
// write is not detected but is still counted.
void seed(const std::string& target, const std::string& name, const std::string& bytes) {
  const fs::path dir = g_out / target;
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary) << bytes;
  ++g_count;
}

// Reads a whole file in binary. A file that cannot be opened gives an empty string.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// LZW codes of the bytes written one by one at 9 bits, after a clear code, before the end code.
std::string lzw_literal(const std::string& text) {
  // The clear code 256 comes first and the end code 257 last. Each code is written as 9 bits, most
  // significant first, and a final partial byte is padded with zero bits on the right. For
  // example, text "A" gives three codes, 27 bits, so three full bytes plus a fourth holding the
  // last 3 bits.
  std::vector<unsigned> codes{256};
  for (unsigned char c : text) codes.push_back(c);
  codes.push_back(257);
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (unsigned code : codes)
    for (int k = 8; k >= 0; --k) {
      acc = (acc << 1) | ((code >> k) & 1);
      if (++bits == 8) {
        out += static_cast<char>(acc);
        acc = 0;
        bits = 0;
      }
    }
  if (bits) out += static_cast<char>(acc << (8 - bits));
  return out;
}

// Writes two lowercase hex digits per byte and then '>', the ASCIIHexDecode end-of-data marker.
std::string hex(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out + ">";
}

// Besides serving as content seeds, entries 0, 1 and 4 are reused for the filter seeds and the
// whole-file seeds.
const char* const kContents[] = {
    "BT /F1 12 Tf 72 700 Td (Hello, world) Tj ET",
    "BT /F1 10 Tf 1 0 0 1 72 700 Tm [(Kern) -250 (ed) 120 (text)] TJ T* (next) ' 2 1 (x) \" ET",
    "q 0.5 0 0 0.5 10 10 cm BT /F2 9 Tf <00010002> Tj 3 Tr 2 Ts 110 Tz 1 Tc 2 Tw 14 TL ET Q",
    "BT /F3 1 Tf 10 0 0 10 0 0 Tm (aaa) Tj ET /Fm Do q 100 0 0 100 0 0 cm /Im Do Q",
    "BI /W 2 /H 2 /BPC 8 /CS /G ID \x01\x02\x03\x04 EI BT /F1 5 Tf 0 1 -1 0 300 300 Tm (rot) Tj ET",
    "[1 2 [3 <</A (b) /C <414243>>>]] pop 0 0 m 10 10 l re f* W n BDC EMC %comment\n",
};

const char* const kObjects[] = {
    "<< /Type /Page /MediaBox [0 0 612 792] /Kids [1 0 R 2 0 R] /N null /B true /R -3.5e0 >>",
    "[(lit\\(eral\\) \\101\\n) <48656C6C6F> /Na#20me 12 -7 .5 4. +3 1 0 R]",
    "<< /Length 5 >> stream\nhello\nendstream",
    "7 0 obj << /Filter /FlateDecode /Length 0 >> stream\n\nendstream endobj",
    "(unbalanced ( paren) <<< /K [[[[[]]]]] >>",
};

const char* const kCmaps[] = {
    "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
    "1 begincodespacerange <00> <FF> endcodespacerange\n"
    "2 beginbfchar <01> <0041> <02> <00660069> endbfchar\n"
    "1 beginbfrange <10> <1F> <0061> endbfrange\n"
    "1 beginbfrange <20> <22> [<0031> <0032> <D835DC00>] endbfrange\n"
    "endcmap CMapName currentdict /CMap defineresource pop end end",
    "2 begincodespacerange <00> <80> <8140> <FFFF> endcodespacerange\n"
    "1 begincidrange <8140> <817F> 633 endcidrange 1 usecmap",
};

void write_file_seeds(bool have_qpdf) {
  using qv_test::PdfWriter;
  std::vector<std::pair<std::string, std::string>> files;
  // The first file is a plain document built from two content streams.
  files.emplace_back("simple.pdf", PdfWriter::simple_document({kContents[0], kContents[1]}));
  {
    PdfWriter w;
    // The objects refer to one another as 1 to 7 in the order of the add calls: catalog, pages,
    // page, contents, font, outline root and outline item.
    w.add("<< /Type /Catalog /Pages 2 0 R /Outlines 6 0 R >>");
    w.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    w.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << "
          "/Font << /F1 5 0 R >> >> /Annots [<< /Subtype /Link /Rect [0 0 10 10] /A << /S /URI "
          "/URI (http://x) >> >>] >>");
    w.add_stream("", kContents[0], true);
    w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    w.add("<< /First 7 0 R /Last 7 0 R /Count 1 >>");
    w.add("<< /Title (Chapter) /Parent 6 0 R /Dest [3 0 R /XYZ 0 792 0] >>");
    files.emplace_back("outline-links.pdf", w.finish(1, "/Info << /Title (T) >>"));
    files.emplace_back("xref-stream.pdf", w.finish_xref_stream(1, "", {2, 5, 6, 7}));
  }
  // Each whole file seeds both the document target and the xref target.
  for (const auto& [name, bytes] : files) {
    seed("document", name, bytes);
    seed("xref", name, bytes);
  }
  if (!have_qpdf) return;
  const char* const variants[][2] = {
      {"objstm", "--object-streams=generate"},
      {"linearized", "--linearize"},
      {"rc4-40", "--allow-weak-crypto --encrypt '' o 40 --"},
      {"aes-128", "--encrypt '' o 128 --use-aes=y --"},
      {"aes-256", "--encrypt '' o 256 --"},
  };
  // Temporary input and output paths inside the output directory. Both are removed once every
  // variant has run.
  const fs::path in = g_out / "qpdf-in.pdf";
  const fs::path out = g_out / "qpdf-out.pdf";
  // files[1] is outline-links.pdf, the file that each qpdf variant rewrites.
  std::ofstream(in, std::ios::binary) << files[1].second;
  for (const auto& [name, args] : variants) {
    // Paths are wrapped in single quotes so the shell passes them as single arguments.
    const std::string cmd = std::string("qpdf ") + args + " '" + in.string() + "' '" +
                            out.string() + "' >/dev/null 2>&1";
    const int rc = std::system(cmd.c_str());
    // Besides exit status 0, a run whose exit status is 3 is kept as well. Any other failure skips
    // that variant.
    if (rc != 0 && WEXITSTATUS(rc) != 3) continue;
    const std::string bytes = read(out);
    seed("document", std::string(name) + ".pdf", bytes);
    seed("xref", std::string(name) + ".pdf", bytes);
  }
  fs::remove(in);
  fs::remove(out);
}

}  // namespace

// Exits with status 2 unless exactly one argument, the output directory, is given.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: qv_fuzz_seeds OUTDIR\n";
    return 2;
  }
  g_out = argv[1];
  fs::create_directories(g_out);
  int n = 0;
  // Seeds are numbered per target: content0, content1, and so on.
  for (const char* c : kContents) seed("content", "content" + std::to_string(n++), c);
  n = 0;
  for (const char* o : kObjects) seed("object_parser", "object" + std::to_string(n++), o);
  n = 0;
  for (const char* c : kCmaps) seed("cmap", "cmap" + std::to_string(n++), c);

  const std::string text = std::string(kContents[1]) + "\n" + kContents[4];
  // The first byte picks the filter: 0 Flate, 1 LZW, 2 ASCII85, 3 ASCIIHex, 4 RunLength,
  // 5 PNG predictor (whose next two bytes pick predictor and columns); bit 3 adds a second filter
  // picked by bits 4-6 (0x3B: ASCIIHex, then Flate).
  seed("filter", "flate", std::string(1, '\0') + qv_test::flate(text));
  seed("filter", "lzw", "\x01" + lzw_literal(text));
  seed("filter", "ascii85", "\x02" "87cURD]i,\"Ebo80~>");
  seed("filter", "ascii85_zeros", "\x02" "z!!*'!~>");
  seed("filter", "asciihex", "\x03" + hex(text));
  // Selector 0x0B: 0x0B & 7 = 3 picks ASCIIHex, bit 3 (8) is set, and (0x0B >> 4) & 7 = 0 picks
  // Flate for the second pass. So the hex text decodes to Flate data, which decodes back to
  // `text`.
  seed("filter", "hex_then_flate", "\x0B" + hex(qv_test::flate(text)));
  seed("filter", "runlength", std::string("\x04\x04hello\xFD!\x00x\x80", 12));
  // Predictor 12 (Up) over 4 columns, then Paeth.
  seed("filter", "up", std::string("\x05\x02\x03", 3) +
                           std::string("\x02\x01\x02\x03\x04\x02\x01\x01\x01\x01", 10));
  // Here 04 gives predictor 10 + 4 = 14 and 03 again gives 4 columns.
  seed("filter", "paeth", std::string("\x05\x04\x03", 3) +
                              std::string("\x04\x10\x20\x30\x40\x04\x01\x02\x03\x04", 10));

  // qpdf counts as available only when "qpdf --version" exits with status 0.
  const bool have_qpdf = std::system("qpdf --version >/dev/null 2>&1") == 0;
  write_file_seeds(have_qpdf);
  std::cout << "wrote " << g_count << " seeds to " << g_out.string() << "\n";
  return 0;
}
