// Damaged-file recovery: the header scan, the tolerant dictionary reader, and hostile inputs.

#include "quorvane/parser/recovery.hpp"

#include <gtest/gtest.h>

#include "quorvane/document.hpp"
#include "quorvane/extract.hpp"
#include "support/pdf_writer.hpp"

namespace qc = quorvane_core;
namespace qr = quorvane_core::recovery;

namespace {

std::uint32_t offset_of(const qc::XrefTable& t, std::uint32_t num) {
  return std::get<qc::XrefInUse>(t.entries.at(num)).offset;
}

TEST(RecoverXref, FileWithoutCrossReferenceData) {
  const std::string file =
      "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
      "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
      "3 0 obj << /Type /Page /Parent 2 0 R >> endobj\n";
  auto t = qc::recover_xref_by_scan(file);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->root, (qc::ObjectId{1, 0}));
  EXPECT_EQ(t->size, 4u);
  EXPECT_EQ(offset_of(*t, 2), file.find("2 0 obj"));
  EXPECT_FALSE(t->info || t->encrypt || t->id || t->prev || t->trailer_offset);
  EXPECT_FALSE(t->encrypt_present);

  auto doc = qc::Document::from_mmap(qc::MappedFile::from_bytes(file));
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ((*doc)->page_refs().value().size(), 1u);
}

TEST(RecoverXref, HeaderMatching) {
  const std::string file =
      "%PDF-1.4\n"
      "12 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"  // recorded at its first digit
      "\t13\t2   obj << >>\n"                                  // tabs and spaces
      "14\n0 obj << >>\n"                                      // broken across lines
      "x15 0 obj << >>\n"                                      // preceded by a letter
      "16 99999 obj << >>\n"                                   // generation too large
      "99999999999 0 obj << >>\n"                              // number too large
      "17 0obj<<>>\n"                                          // no space before obj
      "stream data 5 0 obj inside a stream\n";
  auto t = qc::recover_xref_by_scan(file);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(offset_of(*t, 12), file.find("12 0 obj"));
  EXPECT_EQ(offset_of(*t, 13), file.find("13\t2"));
  EXPECT_EQ(std::get<qc::XrefInUse>(t->entries.at(13)).gen, 2u);
  EXPECT_EQ(offset_of(*t, 17), file.find("17 0obj"));
  EXPECT_EQ(offset_of(*t, 5), file.find("5 0 obj inside"));
  for (std::uint32_t missing : {14u, 15u, 16u}) EXPECT_FALSE(t->entries.contains(missing));
  EXPECT_EQ(t->entries.size(), 4u);
  EXPECT_EQ(t->size, 18u);
}

TEST(RecoverXref, LaterDefinitionWinsAndFirstCatalogWins) {
  const std::string file =
      "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
      "2 0 obj << /Type /Pages /Kids [] >> endobj\n"
      "2 0 obj << /Type /Pages /Kids [3 0 R] >> endobj\n"
      "5 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n";
  auto t = qc::recover_xref_by_scan(file);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->root.num, 1u);
  EXPECT_EQ(offset_of(*t, 2), file.rfind("2 0 obj"));
}

TEST(RecoverXref, CatalogFallbackAndFailure) {
  // "Pages" written across lines is a reference to the reader as well.
  const std::string fallback =
      "%PDF-1.4\n7 3 obj << /Type /Catalog /Pages 2\n0 R >> endobj\n2 0 obj << >> endobj\n";
  auto t = qc::recover_xref_by_scan(fallback);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->root, (qc::ObjectId{7, 3}));

  const std::string no_catalog[] = {"", "x", "%PDF-1.4\n1 0 obj << /Type /Pages >> endobj\n",
                                    "%PDF-1.4\n1 0 obj << /Type (Catalog) >> endobj\n",
                                    "obj obj obj"};
  for (const auto& file : no_catalog) {
    auto r = qc::recover_xref_by_scan(file);
    ASSERT_FALSE(r.has_value()) << file;
    EXPECT_EQ(r.error().display(), "recovery: could not find Catalog root");
  }
}

TEST(RecoveryReader, TopLevelEntries) {
  struct Case {
    std::string text;                                 // starts with "obj"
    std::optional<std::vector<std::string>> entries;  // "key=kind" with kind N:name, R:n.g, O
  };
  const Case cases[] = {
      {"obj << /Type /Catalog /Pages 2 0 R >>", {{"Type=N:Catalog", "Pages=R:2.0"}}},
      {"obj\r\n<</A 1 /B (x)y) /C <</D 1 0 R>> /E <41> /F [1 [2] (]) <<>>] /G true>>",
       {{"A=O", "B=O", "C=O", "E=O", "F=O", "G=O"}}},
      {"obj << /A 1 2 /B 3 4 R /C 5 >>", {{"A=O", "B=R:3.4", "C=O"}}},
      {"obj << junk /A /x ) /B 1 0 R", {{"A=N:x", "B=R:1.0"}}},  // unterminated: what was read
      {"obj << /A 99999999999 0 R >>", std::nullopt},            // number too large
      {"obj << /A 1 99999 R >>", std::nullopt},
      {"obj [1 2]", std::nullopt},
      {"obj <<", std::nullopt},  // fewer than four bytes from "<<"
      {"obj", std::nullopt},
      {"obj << /% /A >>", {{"%=N:A"}}},  // comments are ordinary bytes
      {"obj << > /A /B >>", {{"A=N:B"}}},
  };
  for (const auto& c : cases) {
    auto dict = qr::try_parse_object_at(c.text, 0);
    ASSERT_EQ(dict.has_value(), c.entries.has_value()) << c.text;
    if (!dict) continue;
    std::vector<std::string> got;
    for (const auto& [key, value] : *dict) {
      std::string s = std::string(key) + "=";
      if (auto* n = std::get_if<qr::RecoveredName>(&value))
        s += "N:" + std::string(n->bytes);
      else if (auto* r = std::get_if<qc::ObjectId>(&value))
        s += "R:" + std::to_string(r->num) + "." + std::to_string(r->gen);
      else
        s += "O";
      got.push_back(s);
    }
    EXPECT_EQ(got, *c.entries) << c.text;
  }
}

TEST(RecoveryReader, SkipDict) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"<< /A << /B (>>) >> >> tail", 22},
      {"<< /A <3E3E> >>x", 15},
      {"<< (unclosed", 12},
      {"<<", 2},
  };
  for (const auto& [text, end] : cases) EXPECT_EQ(qr::skip_dict(text), end) << text;
}

TEST(RecoverXref, HostileInputsStayLinear) {
  // Many headers each followed by an unterminated string: the reader may not rescan the rest of
  // the file for every header. Ends without a catalog, in bounded time.
  std::string file = "%PDF-1.4\n";
  for (int i = 0; i < 200000; ++i) file += "1 0 obj<</A(\n";
  auto r = qc::recover_xref_by_scan(file);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "recovery: could not find Catalog root");

  // The same garbage before a real catalog that comes first in the file still opens.
  std::string with_catalog = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n" + file;
  EXPECT_TRUE(qc::recover_xref_by_scan(with_catalog).has_value());
}

TEST(RecoverXref, EncryptedFileThroughRecoveryHasNoDecryptor) {
  qv_test::PdfWriter w;
  w.add("<< /Type /Catalog /Pages 2 0 R >>");
  w.add("<< /Type /Pages /Kids [] >>");
  w.add("<< /Filter /Standard /V 2 /R 3 >>");
  std::string file = w.finish(1, "/Encrypt 3 0 R");
  file.replace(file.rfind("startxref\n") + 10, 1, "8");  // damage the pointer
  auto doc = qc::Document::from_mmap(qc::MappedFile::from_bytes(file));
  ASSERT_TRUE(doc.has_value()) << doc.error().display();
  EXPECT_FALSE((*doc)->decryptor().has_value());
}

// Damaged files that open through the scan: each is a repair, reported as a warning, and the
// document's pages are still found.
TEST(RecoverXref, DamagedFilesOpenAsRepaired) {
  const std::string good = qv_test::PdfWriter::simple_document({"BT (a) Tj ET", "BT (b) Tj ET"});
  std::string bad_startxref = good;
  const std::size_t at = bad_startxref.rfind("startxref\n") + 10;
  bad_startxref.replace(at, bad_startxref.find('\n', at) - at, "77");

  qv_test::PdfWriter w;
  const std::uint32_t pages = w.reserve();
  const std::uint32_t page = w.add("<< /Type /Page /Parent " + std::to_string(pages) + " 0 R >>");
  w.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
  const std::uint32_t catalog =
      w.add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
  const std::string broken_index = w.finish_xref_stream(catalog, "/Index [0 99999]");

  const std::string no_catalog =
      "%PDF-1.4\n4 0 obj << /Type /Page /MediaBox [0 0 200 200] >> endobj\n"
      "9 0 obj << /Type /Page /MediaBox [0 0 300 300] >> endobj\n";
  // A catalog whose /Pages reference is broken across lines is still the catalog of the scan.
  const std::string pages_across_lines =
      "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2\n0 R >> endobj\n"
      "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
      "3 0 obj << /Type /Page /Parent 2 0 R >> endobj\n";

  struct Case {
    const char* label;
    std::string file;
    std::size_t pages;
    const char* warning;
  } cases[] = {
      {"broken startxref", bad_startxref, 2, "cross-reference section at offset 77 unreadable"},
      {"broken /Index", broken_index, 1, "xref stream data too short"},
      {"no catalog", no_catalog, 2, "no catalog found"},
      {"no startxref", pages_across_lines, 1, "startxref not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto doc = qc::Document::from_mmap(qc::MappedFile::from_bytes(c.file));
    ASSERT_TRUE(doc.has_value()) << doc.error().display();
    auto result = qc::extract_doc(**doc, {});
    EXPECT_TRUE(result.repaired);
    EXPECT_EQ(result.pages.size(), c.pages);
    ASSERT_FALSE(result.warnings.empty());
    EXPECT_NE(result.warnings[0].message.find(c.warning), std::string::npos)
        << result.warnings[0].message;
    EXPECT_NE(result.warnings[0].message.find("rebuilt by scanning"), std::string::npos);
  }
  // The page objects of a file without a catalog come in file order.
  auto doc = qc::Document::from_mmap(qc::MappedFile::from_bytes(no_catalog));
  ASSERT_TRUE(doc.has_value());
  auto result = qc::extract_doc(**doc, {});
  ASSERT_EQ(result.pages.size(), 2u);
  EXPECT_EQ(result.pages[0].rect[2], 200.0);
  EXPECT_EQ(result.pages[1].rect[2], 300.0);
  // A file without page objects or a catalog still fails.
  EXPECT_FALSE(qc::Document::from_mmap(
                   qc::MappedFile::from_bytes("%PDF-1.4\n1 0 obj << /Type /Font >> endobj\n"))
                   .has_value());
}

}  // namespace
