// Opening documents (classic and stream cross-reference data, "Prev" chains, the root check and
// the recovery fallback), object access with its caches and object streams, the page tree, and
// metadata.

#include "quorvane/document.hpp"
#include "quorvane/extract.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "support/fixtures.hpp"
#include "support/pdf_writer.hpp"

namespace qc = quorvane_core;
using qv_test::open_bytes;
using qv_test::PdfWriter;

namespace {

// Opens the bytes from memory and turns the outcome into text: "(opened)" on success, otherwise
// the error's display string, so failures can be compared as strings.
std::string open_error(std::string bytes) {
  auto doc = qc::Document::from_mmap(qc::MappedFile::from_bytes(std::move(bytes)));
  return doc ? "(opened)" : doc.error().display();
}

// Text of a literal-string entry of object `num`.
std::string string_entry(const qc::Document& doc, std::uint32_t num, std::string_view key) {
  // A failed fetch and a missing or non-string value give different markers, so a mismatch shows
  // which step went wrong.
  auto o = doc.get_object(num);
  if (!o) return "(error)";
  const qc::PdfObject* v = o->get(key);
  return v && v->as_string() ? std::string(v->as_string()->bytes) : "(none)";
}

// A catalog, a pages node with one page, and a marker object 4 holding (Value).
PdfWriter base_writer() {
  PdfWriter w;
  // Objects are numbered in the order they are added: 1 catalog, 2 pages node, 3 page, 4 marker.
  w.add("<< /Type /Catalog /Pages 2 0 R >>");
  w.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  w.add("<< /Type /Page /Parent 2 0 R >>");
  // The marker text "base" shows that object 4 came from this writer's section, whether through
  // the table or through the scan.
  w.add("<< /Value (base) >>");
  return w;
}

// Keeps only the object numbers, so expected page lists can be written as plain integers.
std::vector<std::uint32_t> nums(const std::vector<qc::ObjectId>& ids) {
  std::vector<std::uint32_t> out;
  for (auto id : ids) out.push_back(id.num);
  return out;
}

// ---- open ------------------------------------------------------------------------------------

TEST(DocumentOpen, ClassicTable) {
  // Two content strings give a document with two pages.
  auto doc = open_bytes(PdfWriter::simple_document({"BT ET", "BT ET"}));
  ASSERT_TRUE(doc);
  // The catalog is written first, so the root is object 1, generation 0.
  EXPECT_EQ(doc->xref().root, (qc::ObjectId{1, 0}));
  EXPECT_TRUE(doc->xref().trailer_offset.has_value());  // read from the table, not the scan
  EXPECT_FALSE(doc->decryptor().has_value());
  auto pages = doc->page_refs();
  ASSERT_TRUE(pages.has_value());
  EXPECT_EQ(pages->size(), 2u);
  EXPECT_EQ(doc->page_count().value(), 2u);
}

TEST(DocumentOpen, FromFileAndFailures) {
  // `Document::open` is checked on a real path, then the same path is checked again after removal.
  const std::string path = qv_test::write_temp_file(PdfWriter::simple_document({"BT ET"}));
  auto doc = qc::Document::open(path);
  ASSERT_TRUE(doc.has_value()) << doc.error().display();
  EXPECT_EQ((*doc)->page_refs()->size(), 1u);
  EXPECT_TRUE((*doc)->data().starts_with("%PDF-1.7"));
  std::filesystem::remove(path);

  // A missing file, an empty file and a directory each give their own message; the directory case
  // also keeps the OS error code.
  EXPECT_EQ(qc::Document::open(path).error().display(), "cannot open file");
  const std::string empty = qv_test::write_temp_file("");
  EXPECT_EQ(qc::Document::open(empty).error().display(), "not a PDF: no header and no objects found");
  std::filesystem::remove(empty);
  const auto dir = qc::Document::open(std::filesystem::temp_directory_path().string());
  EXPECT_EQ(dir.error().display(), "is a directory");
  EXPECT_EQ(dir.error().os_error(), EISDIR);
}

TEST(DocumentOpen, TinyAndJunkInputs) {
  // Without a header and without objects the file is not taken for a damaged PDF.
  const std::string not_pdf[] = {"", "%", "startxref", "startxref\n999999\n%%EOF",
                                 "xref\n0 1\n0000000000 65535 f\ntrailer<</Root 1 0 R/Size 1>>"
                                 "startxref 0"};
  // None of these has a %PDF header or any object, not even the complete xref table, so each is
  // rejected before recovery is tried.
  for (const auto& input : not_pdf)
    EXPECT_EQ(open_error(input), "not a PDF: no header and no objects found") << input;
  // A header with nothing usable, or an object without a header, counts as a damaged PDF: recovery
  // runs but finds no catalog.
  const std::string damaged[] = {"%PDF-1.4\nstartxref\n9\n%%EOF", "1 0 obj << >> endobj"};
  for (const auto& input : damaged)
    EXPECT_EQ(open_error(input), "recovery: could not find Catalog root") << input;
}

TEST(DocumentOpen, XrefStreamWithObjectStreams) {
  PdfWriter w = base_writer();
  w.add("<< /Value (second) >>");
  // Objects 2, 4 and 5 go into an object stream, while 1 and 3 stay plain objects listed by the
  // stream section.
  const std::string file = w.finish_xref_stream(1, "/Info 5 0 R", {2, 4, 5});
  auto doc = open_bytes(file);
  ASSERT_TRUE(doc);
  // A stream section has no trailer keyword, so no trailer offset is recorded.
  EXPECT_FALSE(doc->xref().trailer_offset.has_value());
  EXPECT_TRUE(std::holds_alternative<qc::XrefCompressed>(doc->xref().entries.at(4)));
  EXPECT_EQ(string_entry(*doc, 4, "Value"), "base");
  EXPECT_EQ(string_entry(*doc, 5, "Value"), "second");
  EXPECT_EQ(nums(doc->page_refs().value()), (std::vector<std::uint32_t>{3}));
  // Object 3 is stored uncompressed and is read directly from its offset.
  EXPECT_TRUE(doc->get_object(3).value().as_dict());
}

TEST(DocumentOpen, XrefStreamDecodeParms) {
  struct Case {
    std::string extra;
    bool from_stream;  // false: the section failed and the scan took over (no Info then)
  };
  // A /DecodeParms array or a predictor below 10 leaves the section readable. A PNG predictor (12)
  // with zero, negative or oversized /Columns makes the section fail.
  const Case cases[] = {
      {"/Info 4 0 R", true},
      {"/Info 4 0 R /DecodeParms [<< /Predictor 12 /Columns 7 >>]", true},  // array: ignored
      {"/Info 4 0 R /DecodeParms << /Predictor 2 /Columns 7 >>", true},     // below 10: none
      {"/Info 4 0 R /DecodeParms << /Predictor 12 /Columns 0 >>", false},
      {"/Info 4 0 R /DecodeParms << /Predictor 12 /Columns -1 >>", false},
      {"/Info 4 0 R /DecodeParms << /Predictor 12 /Columns 99999999999 >>", false},
  };
  // /Info exists only in the stream section's dictionary, so its presence shows whether that
  // section was used. Object 4 reads "base" either way, because the scan also finds it.
  for (const auto& c : cases) {
    auto doc = open_bytes(base_writer().finish_xref_stream(1, c.extra));
    ASSERT_TRUE(doc) << c.extra;
    EXPECT_EQ(doc->xref().info.has_value(), c.from_stream) << c.extra;
    EXPECT_EQ(string_entry(*doc, 4, "Value"), "base") << c.extra;
  }
}

TEST(DocumentOpen, IncrementalUpdateNewestWins) {
  const std::string base = base_writer().finish(1);
  PdfWriter update;
  update.set(4, "<< /Value (updated) >>");
  // The update rewrites object 4 and lists object 3 as freed.
  const std::string file = update.append_update(base, 1, "", {3});
  auto doc = open_bytes(file);
  ASSERT_TRUE(doc);
  EXPECT_EQ(string_entry(*doc, 4, "Value"), "updated");
  EXPECT_TRUE(doc->get_object(3).value().is_null());  // freed in the update
  // Entries the update does not mention still come from the older section.
  EXPECT_TRUE(doc->get_object(2).value().as_dict());  // only in the older section
}

TEST(DocumentOpen, PrevChainLoopStops) {
  // The newest section's "Prev" names itself.
  std::string file = base_writer().finish(1);
  // The Prev value is the offset of the file's only xref table, spliced in just before the
  // trailer's closing >>.
  const std::size_t xref_at = file.find("xref\n");
  const std::string with_prev = "/Prev " + std::to_string(xref_at) + " >>";
  file.replace(file.find(">>\nstartxref"), 2, with_prev);
  auto doc = open_bytes(file);
  ASSERT_TRUE(doc);
  // The open must end despite the loop and still read the single section's objects.
  EXPECT_EQ(string_entry(*doc, 4, "Value"), "base");
}

TEST(DocumentOpen, ChainReadsAtMostHundredOlderSections) {
  // 150 updates, each redefining its own object 100 + i; the base defines 1 to 4.
  // The newest update also carries the catalog, so the root check passes without the base.
  std::string file = base_writer().finish(1);
  // Update i defines object 100 + i, so update 149 defines 249 and update 49 defines 149.
  for (std::uint32_t i = 0; i < 150; ++i) {
    PdfWriter update;
    update.set(100 + i, "<< /Value (u" + std::to_string(i) + ") >>");
    // Putting the catalog in the newest update lets the root check pass even though the base
    // section is never read.
    if (i == 149) update.set(1, "<< /Type /Catalog /Pages 2 0 R >>");
    file = update.append_update(file, 1);
  }
  auto doc = open_bytes(file);
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->xref().trailer_offset.has_value());
  // The newest section (update 149) and 100 older ones (updates 148 down to 49).
  EXPECT_EQ(string_entry(*doc, 249, "Value"), "u149");
  EXPECT_EQ(string_entry(*doc, 149, "Value"), "u49");
  // Object 148 belongs to update 48, which would be the 101st older section, so it is beyond the
  // limit and reads as null.
  EXPECT_TRUE(doc->get_object(148).value().is_null());
  // The base section, which holds object 4, is also beyond the limit.
  EXPECT_FALSE(doc->xref().entries.contains(4));
}

TEST(DocumentOpen, BrokenOlderSectionEndsChain) {
  std::string base = base_writer().finish(1);
  PdfWriter mid;
  mid.set(10, "<< /Value (mid) >>");
  std::string file = mid.append_update(base, 1);
  // The middle section's only entry loses its "n": it and everything older is dropped.
  const std::size_t mid_xref = file.rfind("\nxref\n");
  // Turning the row's " n" into " x" gives it an unknown entry type.
  file.replace(file.find(" n\r\n", mid_xref), 2, " x");
  PdfWriter top;
  top.set(1, "<< /Type /Catalog /Pages 2 0 R >>");
  top.set(11, "<< /Value (top) >>");
  file = top.append_update(file, 1);
  auto doc = open_bytes(file);
  ASSERT_TRUE(doc);
  // Only the top section survives: 11 is present, while 10 and the base's object 4 are gone.
  // Fetching 10 gives null, not an error.
  EXPECT_TRUE(doc->xref().trailer_offset.has_value());
  EXPECT_TRUE(doc->xref().entries.contains(11));
  EXPECT_FALSE(doc->xref().entries.contains(10));
  EXPECT_FALSE(doc->xref().entries.contains(4));
  EXPECT_TRUE(doc->get_object(10).value().is_null());
}

TEST(DocumentOpen, OlderTrailerWithoutRootStillAddsEntries) {
  // Like the main section of a linearized file: the newest (first-page) section names the
  // catalog, the older main section's trailer holds only "Size", or nothing at all.
  for (const std::string trailer : {"<< /Size 5 >>", "<< >>", "<< /Root (x) /Size /y >>"}) {
    std::string base = base_writer().finish(1);
    // 25 is the length of "<< /Size 5 /Root 1 0 R >>", the base trailer being replaced.
    base.replace(base.find("<< /Size 5 /Root 1 0 R >>"), 25, trailer);
    PdfWriter first_page;
    first_page.set(1, "<< /Type /Catalog /Pages 2 0 R >>");
    auto doc = open_bytes(first_page.append_update(base, 1));
    ASSERT_TRUE(doc) << trailer;
    EXPECT_TRUE(doc->xref().trailer_offset.has_value()) << trailer;
    EXPECT_EQ(string_entry(*doc, 4, "Value"), "base") << trailer;
    EXPECT_EQ(nums(doc->page_refs().value()), (std::vector<std::uint32_t>{3})) << trailer;
  }
}

TEST(DocumentOpen, RootCheckAndRecovery) {
  const std::string good = base_writer().finish(1);
  const std::size_t cat = good.find("1 0 obj");
  struct Case {
    std::string name;
    std::string file;
    bool from_table;  // read through the cross-reference data, not the scan
  };
  auto with_offset = [&](std::size_t offset) {
    std::string f = good;
    char digits[11];
    std::snprintf(digits, sizeof digits, "%010zu", offset);
    // "xref\n0 " is 7 bytes; the count "5\n" (2 bytes) and object 0's 20-byte row come next. So
    // the row of object 1 starts here, and its first 10 bytes are the offset.
    const std::size_t row = f.find("xref\n0 ") + 7 + 2 + 20;  // row of object 1
    f.replace(row, 10, digits);
    return f;
  };
  std::string bad_startxref = good;
  // Replaces the first digit of the startxref offset with 9, which points it away from the xref
  // table.
  bad_startxref.replace(bad_startxref.rfind("startxref\n") + 10, 1, "9");
  std::string root_missing = good;
  // The root names object 9, which the table does not list.
  root_missing.replace(root_missing.find("/Root 1 0 R"), 11, "/Root 9 0 R");
  // An offset 6 bytes short of the catalog header is still accepted through the table. An offset
  // into unrelated bytes or past the end fails the root check, and the scan is used instead.
  const Case cases[] = {
      {"intact", good, true},
      {"catalog a few bytes early", with_offset(cat - 6), true},
      {"catalog offset at unrelated bytes", with_offset(20), false},
      {"catalog offset past the end", with_offset(99999999), false},
      {"wrong startxref", bad_startxref, false},
      {"root not in xref", root_missing, false},
  };
  for (const auto& c : cases) {
    auto doc = open_bytes(c.file);
    ASSERT_TRUE(doc) << c.name;
    EXPECT_EQ(doc->xref().trailer_offset.has_value(), c.from_table) << c.name;
    EXPECT_EQ(string_entry(*doc, 4, "Value"), "base") << c.name;
    EXPECT_EQ(nums(doc->page_refs().value()), (std::vector<std::uint32_t>{3})) << c.name;
  }
}

TEST(DocumentOpen, EncryptionEntryErrors) {
  // The /Encrypt reference names object 9, which the table does not list.
  const std::string good = base_writer().finish(1, "/Encrypt 9 0 R");
  EXPECT_EQ(open_error(good), "encrypt dict ref not in xref");

  // Inline dictionaries are re-read from the classic trailer.
  EXPECT_EQ(open_error(base_writer().finish(1, "/Encrypt << /Filter /Foo >>")),
            "unsupported /Filter \"Foo\" (only /Standard is implemented)");
  // A cross-reference stream has no trailer to re-read.
  EXPECT_EQ(open_error(base_writer().finish_xref_stream(1, "/Encrypt << /Filter /Foo >>")),
            "inline /Encrypt dict but no trailer offset");

  // The encryption dictionary object cannot be parsed: the error carries its offset.
  PdfWriter w = base_writer();
  // A lone ")" cannot be parsed as an object.
  w.add(")");  // object 5
  const std::string file = w.finish(1, "/Encrypt 5 0 R");
  const std::string error = open_error(file);
  // `rfind(prefix, 0) == 0` checks that the message starts with the prefix, which contains the
  // object's byte offset.
  EXPECT_EQ(error.rfind("error at byte " + std::to_string(file.find("5 0 obj")) + ": ", 0), 0u)
      << error;
}

TEST(DocumentOpen, MutatedFilesNeverCrash) {
  // Deterministic byte damage to classic and stream-xref files: every open, page listing and
  // object fetch must end in a value or an error.
  PdfWriter w = base_writer();
  // Object 5 mixes hex strings, escaped strings and a reference, so that mutations hit varied
  // syntax.
  w.add("<< /Value (x) /A [1 2 <414243> (s\\)) 3 0 R] >>");
  w.add_stream("/Type /XObject", "q 1 0 0 1 0 0 cm Q", true);
  const std::string sources[] = {w.finish(1, "/Info 4 0 R"),
                                 w.finish_xref_stream(1, "/Info 4 0 R", {2, 3, 4, 5})};
  // A fixed seed and a linear congruential step make every run apply the same damage.
  std::uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (const auto& source : sources) {
    for (int round = 0; round < 300; ++round) {
      std::string file = source;
      // Each round makes 1 to 4 edits.
      const int flips = 1 + static_cast<int>(next() % 4);
      for (int i = 0; i < flips; ++i) {
        const std::size_t at = next() % file.size();
        // Each edit overwrites one byte, erases 1 to 8 bytes, or inserts one character drawn from
        // PDF syntax.
        const std::uint32_t how = next() % 3;
        if (how == 0)
          file[at] = static_cast<char>(next());
        else if (how == 1)
          file.erase(at, 1 + next() % 8);
        else
          file.insert(at, 1, "0123456789<>[]()/ R\n"[next() % 20]);
      }
      auto doc = qc::Document::from_mmap(qc::MappedFile::from_bytes(file));
      // Failing to open is an acceptable outcome; only documents that open are exercised further.
      if (!doc) continue;
      (void)(*doc)->page_refs();
      (void)(*doc)->page_count();
      (void)(*doc)->metadata();
      (void)(*doc)->is_linearized();
      // Every listed entry is fetched, including those whose offsets now point into damaged bytes.
      for (const auto& [num, entry] : (*doc)->xref().entries) (void)(*doc)->get_object(num);
    }
  }
}

// ---- object access ---------------------------------------------------------------------------

TEST(GetObject, MissingGarbageAndRetry) {
  PdfWriter w = base_writer();
  const std::string file = w.finish(1);
  std::string broken = file;
  const std::size_t obj4 = broken.find("4 0 obj");
  // The table entry stays in place, but the object at its offset can no longer be parsed.
  broken.replace(obj4, 7, "4 0 xyz");
  auto doc = open_bytes(broken);
  ASSERT_TRUE(doc);
  // An unlisted number reads as null, and asking a second time gives the same answer.
  EXPECT_TRUE(doc->get_object(77).value().is_null());
  EXPECT_TRUE(doc->get_object(77).value().is_null());
  EXPECT_TRUE(doc->get_object(0).value().is_null());  // a free entry
  for (int attempt = 0; attempt < 2; ++attempt) {     // errors are not cached
    auto r = doc->get_object(4);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display().rfind(
                  "error at byte " + std::to_string(obj4) + ": expected 'obj' keyword", 0),
              0u)
        << r.error().display();
  }
}

TEST(GetObject, HeaderNumbersAreNotCompared) {
  PdfWriter w = base_writer();
  std::string file = w.finish(1);
  // Object 4's header names object 40, generation 7, and has no space before "<<".
  file.replace(file.find("4 0 obj\n"), 8, "40 7 obj");
  auto doc = open_bytes(file);
  ASSERT_TRUE(doc);
  EXPECT_EQ(string_entry(*doc, 4, "Value"), "base");
}

TEST(GetObject, ParseObjectAt) {
  const std::string data = "xx 1 0 obj<</Length 3>>stream\nabc\nendstream endobj 2 0 obj [1 2";
  // Offset 3 is where "1 0 obj" begins; /Length 3 limits the stream body to "abc".
  auto stream = qc::parse_object_at(data, 3);
  ASSERT_TRUE(stream.has_value());
  ASSERT_TRUE(stream->as_stream());
  EXPECT_EQ(stream->as_stream()->data, "abc");
  auto eof = qc::parse_object_at(data, data.size());
  // At the end of input the message carries no byte position.
  EXPECT_EQ(eof.error().display(), "unexpected end of input");
  // Object 2 starts but its array never closes; the error names the offset where the object
  // starts.
  auto cut = qc::parse_object_at(data, data.find("2 0 obj"));
  const std::string cut_at = std::to_string(data.find("2 0 obj"));
  EXPECT_EQ(cut.error().display().rfind("error at byte " + cut_at + ": unexpected end of input", 0),
            0u)
      << cut.error().display();
  auto raw = qc::parse_object_stream_raw(data, data.find("2 0 obj"));
  // An array is not an object stream header, so this read fails as well.
  EXPECT_FALSE(raw.has_value());
  // An object stream must be a dictionary followed by the stream keyword; these two calls each
  // lack one part.
  auto not_dict = qc::parse_object_stream_raw("1 0 obj [1] stream", 0);
  EXPECT_EQ(not_dict.error().display(), "expected dict for ObjStm");
  auto no_stream = qc::parse_object_stream_raw("1 0 obj << >> endobj", 0);
  EXPECT_EQ(no_stream.error().display(), "expected stream after dict");
}

TEST(GetObject, UnreadableObjectStreamsReadAsNull) {
  PdfWriter w = base_writer();
  w.add("<< /Value (x) >>");  // 5
  std::string file = w.finish_xref_stream(1, "", {4, 5});
  // Break the object stream's /N so that its header cannot be read.
  const std::size_t n = file.find("/N 2");
  ASSERT_NE(n, std::string::npos);
  file.replace(n, 4, "/N 9");
  auto doc = open_bytes(file);
  ASSERT_TRUE(doc);
  // Both packed objects read as null, and plain object 1 is unaffected.
  EXPECT_TRUE(doc->get_object(4).value().is_null());
  EXPECT_TRUE(doc->get_object(5).value().is_null());
  EXPECT_TRUE(doc->get_object(1).value().as_dict());
}

// Every warning message of a document, one per line.
std::string warning_text(const qc::Document& doc) {
  std::string out;
  // Each warning's message is followed by a newline, so an empty result means no warnings.
  for (const auto& w : doc.diagnostics().warnings()) out += w.message + "\n";
  return out;
}

// The decoded data of stream object `num`, or "(error)".
std::string stream_text(const qc::Document& doc, std::uint32_t num) {
  auto o = doc.get_object(num);
  if (!o || !o->as_stream()) return "(error)";
  // The object number is passed along and appears in warnings as "stream 4".
  auto data = doc.decode_stream(*o->as_stream(), num);
  return data ? *data : "(error)";
}

// Streams that peers read although their dictionaries or data are off: filter entries given as
// references, a wrong /Length, damaged Flate data. Each is read, and each repair is a warning.
TEST(GetObject, StreamsRepairedOrResolvedAreReadWithAWarning) {
  const std::string text = "BT (kept) Tj ET";
  const std::string z = qv_test::flate(text);
  std::string bad_sum = z;
  // Flipping the last byte damages the trailing checksum, while the compressed body still decodes
  // completely.
  bad_sum.back() ^= 1;
  struct Case {
    std::string name, object, warning;  // warning: "" for none
  };
  // Objects 5 and 6 supply the filter name and an empty parms dictionary by reference, and those
  // resolve without a warning. A short /Length, or a bad checksum, is repaired with one warning.
  const Case cases[] = {
      {"filter reference", "<< /Length " + std::to_string(z.size()) +
           " /Filter 5 0 R /DecodeParms 6 0 R >>\nstream\n" + z + "\nendstream", ""},
      {"filter array of references", "<< /Length " + std::to_string(z.size()) +
           " /Filter [5 0 R] /DecodeParms [6 0 R] >>\nstream\n" + z + "\nendstream", ""},
      {"length too short", "<< /Length 4 /Filter /FlateDecode >>\nstream\n" + z + "\nendstream",
       "stream 4: /Length does not end at endstream; took the " + std::to_string(z.size()) +
           " bytes before the keyword"},
      {"damaged checksum", "<< /Length " + std::to_string(z.size()) +
           " /Filter /FlateDecode >>\nstream\n" + bad_sum + "\nendstream",
       "stream 4: flate data damaged after " + std::to_string(text.size()) +
           " decoded bytes; kept them"},
  };
  for (const auto& c : cases) {
    PdfWriter w;
    w.add("<< /Type /Catalog /Pages 2 0 R >>");
    w.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    w.add("<< /Type /Page /Parent 2 0 R >>");
    w.add(c.object);       // 4
    w.add("/FlateDecode");  // 5
    w.add("<< >>");         // 6
    auto doc = open_bytes(w.finish(1));
    ASSERT_TRUE(doc) << c.name;
    EXPECT_EQ(stream_text(*doc, 4), text) << c.name;
    // An empty expected warning means no warning output at all.
    EXPECT_EQ(warning_text(*doc), c.warning.empty() ? "" : c.warning + "\n") << c.name;
  }
}

// Object streams under Brotli are read; under a filter the library lacks, the loss is reported
// rather than leaving a silently empty document.
TEST(GetObject, ObjectStreamFilters) {
  for (const std::string filter : {"BrotliDecode", "FooDecode"}) {
    PdfWriter w = base_writer();
    w.set_object_stream_filter(filter);
    // All four objects, catalog included, are packed into the stream that uses the chosen filter.
    auto doc = open_bytes(w.finish_xref_stream(1, "", {1, 2, 3, 4}));
    ASSERT_TRUE(doc) << filter;
    if (filter == "BrotliDecode") {
      EXPECT_EQ(string_entry(*doc, 4, "Value"), "base");
      EXPECT_EQ(nums(doc->page_refs().value()), (std::vector<std::uint32_t>{3}));
      EXPECT_EQ(warning_text(*doc), "");
    } else {
      // With an unknown filter the stream stays encoded, so packed objects read as null.
      EXPECT_TRUE(doc->get_object(4).value().is_null());
      // With the catalog unreadable, extraction yields no pages, and its warnings name both the
      // filter and the page tree.
      const qc::ExtractResult result = qc::extract_doc(*doc, qc::ExtractOptions{});
      EXPECT_TRUE(result.pages.empty());
      std::string all;
      for (const auto& warning : result.warnings) all += warning.message + "\n";
      EXPECT_NE(all.find("unsupported filter /FooDecode; data left encoded"), std::string::npos)
          << all;
      EXPECT_NE(all.find("page tree unreadable (missing /Pages in catalog); no page objects found"),
                std::string::npos)
          << all;
    }
  }
}

TEST(GetObject, ConcurrentReaders) {
  PdfWriter w = base_writer();
  std::vector<std::uint32_t> packed;
  // `add` returns the new object's number, so entry i holds marker "v" followed by i.
  for (int i = 0; i < 200; ++i)
    packed.push_back(w.add("<< /Value (v" + std::to_string(i) + ") >>"));
  auto doc = open_bytes(w.finish_xref_stream(1, "", packed));
  ASSERT_TRUE(doc);
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round)
        for (std::size_t i = 0; i < packed.size(); ++i) {
          // Each thread walks the 200 objects in its own order (stride 7, offset 13 × t), so the
          // threads ask for different objects of the shared stream at the same time.
          const std::size_t k = (i * 7 + t * 13) % packed.size();
          // Any wrong or missing value during concurrent reads is counted rather than asserted
          // inside the thread.
          if (string_entry(*doc, packed[k], "Value") != "v" + std::to_string(k)) ++bad;
        }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(DerivedCache, StoreAndFind) {
  auto doc = open_bytes(PdfWriter::simple_document({"BT ET"}));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->find_derived(qc::kDerivedFont, 5), nullptr);
  auto value = std::make_shared<int>(42);
  // The cache keeps shared ownership, and the lookup returns the same pointer.
  doc->store_derived(qc::kDerivedFont, 5, value);
  EXPECT_EQ(doc->find_derived(qc::kDerivedFont, 5), value);
  EXPECT_EQ(doc->find_derived(qc::kDerivedForm, 5), nullptr);  // kinds are separate
}

// ---- page tree -------------------------------------------------------------------------------

struct TreeCase {
  std::string name;
  std::vector<std::string> objects;  // object i + 1; object 1 is the catalog
  std::vector<std::uint32_t> pages;  // expected page_refs, empty when it fails
  std::string error;                 // expected page_refs error
  // Expected `page_count`, or nullopt when it fails.
  std::optional<std::uint32_t> count;
  std::vector<std::uint32_t> recovered;  // expected recover_page_refs
};

TEST(PageTree, Shapes) {
  const std::string cat = "<< /Type /Catalog /Pages 2 0 R >>";
  const std::string page = "<< /Type /Page >>";
  // `page_count` reports the root's /Count unchecked, even past the tree (10) or negative (-1
  // becomes 4294967295); without /Count it counts by walking, and the walk can give a number even
  // when `page_refs` fails. `recover_page_refs` lists only objects typed /Page, so it finds pages
  // even when the tree is broken.
  const TreeCase cases[] = {
      {"two levels",
       {cat, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 4 >>",
        "<< /Type /Pages /Kids [5 0 R 6 0 R] >>", "<< /Type /Pages /Kids [7 0 R 8 0 R] >>", page,
        page, page, page},
       {5, 6, 7, 8},
       "",
       4,
       {5, 6, 7, 8}},
      {"count larger than the tree",
       {cat, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 10 >>", page, page, page},
       {3, 4, 5},
       "",
       10,
       {3, 4, 5}},
      {"negative count",
       {cat, "<< /Type /Pages /Kids [3 0 R] /Count -1 >>", page},
       {3},
       "",
       4294967295u,
       {3}},
      {"no count: the walk counts",
       {cat, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>", page, page},
       {3, 4},
       "",
       2,
       {3, 4}},
      {"missing kid, untyped page and other types skipped",
       {cat, "<< /Type /Pages /Kids [3 0 R 9 0 R 4 0 R 5 0 R 6 0 R] >>", page, "<< /Foo 1 >>",
        "<< /Type /Font >>", "<< /Type 3 >>"},
       {3},
       "",
       1,
       {3}},
      {"direct dictionary kid",
       {cat, "<< /Type /Pages /Kids [3 0 R << /Type /Page >>] /Count 2 >>", page},
       {},
       "Kid must be a reference",
       2,
       {3}},
      {"kids loop back to the root",
       {cat, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>", page, "<< /Type /Pages /Kids [2 0 R] >>"},
       {},
       "/Kids loop in page tree",
       1,
       {3}},
      {"kids loop to itself",
       {cat, "<< /Type /Pages /Kids [3 0 R] >>", "<< /Type /Pages /Kids [3 0 R] >>"},
       {},
       "/Kids loop in page tree",
       0,
       {}},
      {"catalog without pages",
       {"<< /Type /Catalog >>", page},
       {},
       "missing /Pages in catalog",
       std::nullopt,
       {2}},
      {"pages not a reference",
       {"<< /Type /Catalog /Pages 2 >>", page},
       {},
       "/Pages must be a reference",
       std::nullopt,
       {2}},
      {"pages root without kids",
       {cat, "<< /Type /Pages >>", page},
       {},
       "missing /Kids in Pages",
       1,
       {3}},
      {"kids not an array",
       {cat, "<< /Type /Pages /Kids 3 0 R >>", page},
       {},
       "/Kids must be an array",
       1,
       {3}},
      {"inner node without kids",
       {cat, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>", page, "<< /Type /Pages >>"},
       {},
       "Pages node missing /Kids",
       1,
       {3}},
      {"inner kids not an array",
       {cat, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>", page, "<< /Type /Pages /Kids (x) >>"},
       {},
       "/Kids must be an array",
       1,
       {3}},
      {"catalog is its own pages root",
       {"<< /Type /Catalog /Pages 1 0 R >>", page},
       {},
       "missing /Kids in Pages",
       1,
       {2}},
      {"catalog listed among the kids",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [1 0 R 3 0 R] >>", page},
       {3},
       "",
       1,
       {3}},
      {"no page anywhere", {cat, "<< /Type /Pages /Kids [] >>"}, {}, "", 0, {}},
  };
  for (const auto& c : cases) {
    PdfWriter w;
    for (const auto& o : c.objects) w.add(o);
    auto doc = open_bytes(w.finish(1));
    ASSERT_TRUE(doc) << c.name;
    auto refs = doc->page_refs();
    if (c.error.empty()) {
      ASSERT_TRUE(refs.has_value()) << c.name << ": " << refs.error().display();
      EXPECT_EQ(nums(*refs), c.pages) << c.name;
    } else {
      ASSERT_FALSE(refs.has_value()) << c.name;
      EXPECT_EQ(refs.error().display(), c.error) << c.name;
    }
    auto count = doc->page_count();
    // The expected-style result is turned into an optional, so success and failure compare in one
    // check.
    EXPECT_EQ(count.has_value() ? std::optional(*count) : std::nullopt, c.count) << c.name;
    EXPECT_EQ(nums(doc->recover_page_refs()), c.recovered) << c.name;
  }
}

TEST(PageTree, DeepTreeEndsWithError) {
  PdfWriter w;
  w.add("<< /Type /Catalog /Pages 2 0 R >>");
  const std::uint32_t depth = 2000;
  // Node i is object i + 2 and points at i + 3, so 2000 nodes form one chain that ends at the
  // page, object 2002.
  for (std::uint32_t i = 0; i < depth; ++i)
    w.add("<< /Type /Pages /Kids [" + std::to_string(i + 3) + " 0 R] >>");
  w.add("<< /Type /Page >>");
  auto doc = open_bytes(w.finish(1));
  ASSERT_TRUE(doc);
  auto refs = doc->page_refs();
  ASSERT_FALSE(refs.has_value());
  // The walk stops with a depth error, while recovery still finds the single page.
  EXPECT_EQ(refs.error().display(), "page tree too deep");
  EXPECT_EQ(doc->recover_page_refs().size(), 1u);
}

TEST(PageTree, RecoverOrdersByStorage) {
  // Pages 3 and 4 sit in an object stream written after page 6; page 5 is a plain object.
  PdfWriter w;
  w.add("<< /Type /Catalog /Pages 2 0 R >>");
  w.add("<< /Type /Pages /Kids [] >>");
  w.add("<< /Type /Page /N 1 >>");
  w.add("<< /Type /Page /N 2 >>");
  w.add("<< /Type /Page /N 3 >>");
  w.add("<< /Type /Page /N 4 >>");
  // Objects 4 and 3 are packed into the object stream in that order; 5 and 6 stay plain objects.
  auto doc = open_bytes(w.finish_xref_stream(1, "", {4, 3}));
  ASSERT_TRUE(doc);
  // Plain objects come first in file order; the packed ones follow in their order inside the
  // stream, because the stream is written after them.
  EXPECT_EQ(nums(doc->recover_page_refs()), (std::vector<std::uint32_t>{5, 6, 4, 3}));
  auto refs = doc->recover_page_refs();
  // Objects packed in a stream have generation 0.
  EXPECT_EQ(refs[2].gen, 0u);
}

// ---- metadata and linearization --------------------------------------------------------------

TEST(Metadata, Fields) {
  PdfWriter w = base_writer();
  w.add(
      "<< /Title <FEFF00480069> /Author () /Subject 4 0 R /Keywords (a\\(b\\)) "
      "/Creator (Tool) /Producer <> /CreationDate (D:20240101) /ModDate /Name >>");  // 5
  auto doc = open_bytes(w.finish(1, "/Info 5 0 R"));
  ASSERT_TRUE(doc);
  // Empty strings (Author, Producer), a reference to a dictionary (Subject) and a name (ModDate)
  // all read as absent. Escapes in literal strings are undone, and the hex title is read as text.
  const qc::DocumentMetadata m = doc->metadata();
  EXPECT_EQ(m.title, "Hi");
  EXPECT_EQ(m.author, std::nullopt);
  EXPECT_EQ(m.subject, std::nullopt);
  EXPECT_EQ(m.keywords, "a(b)");
  EXPECT_EQ(m.creator, "Tool");
  EXPECT_EQ(m.producer, std::nullopt);
  EXPECT_EQ(m.creation_date, "D:20240101");
  EXPECT_EQ(m.mod_date, std::nullopt);

  auto no_info = open_bytes(base_writer().finish(1));
  EXPECT_EQ(no_info->metadata().title, std::nullopt);
  // An /Info that points to a missing object gives empty metadata rather than an error.
  auto missing_info = open_bytes(base_writer().finish(1, "/Info 99 0 R"));
  EXPECT_EQ(missing_info->metadata().producer, std::nullopt);
}

TEST(Linearized, FirstObjectDecides) {
  const std::pair<std::string, bool> cases[] = {
      {"<< /Linearized 1 /L 100 >>", true},
      {"<< /Linearized 1.0 >>", false},
      {"<< /Linearized 2 >>", false},
      {"<< /Other 1 >>", false},
  };
  // Only the integer 1 as /Linearized in the first object counts; the real 1.0, the value 2 and a
  // dictionary without the key do not.
  for (const auto& [first, expected] : cases) {
    PdfWriter w;
    w.add(first);
    w.add("<< /Type /Catalog /Pages 3 0 R >>");
    w.add("<< /Type /Pages /Kids [] >>");
    // The catalog is object 2 here, because the object being tested must come first.
    auto doc = open_bytes(w.finish(2));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->is_linearized(), expected) << first;
  }
}

}  // namespace
