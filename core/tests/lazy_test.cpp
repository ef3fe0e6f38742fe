/*
 * Checks LazyDocument on a 20-page document whose pages each show "page i": reading the pages in
 * order must keep cached() at 4 or less and alive() at 5 or less, and extract each page once.
 * Asking for page 0 again after it was evicted must extract it anew.
 */
#include "quorvane/lazy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvane/query.hpp"
#include "support/pdf_writer.hpp"

using namespace quorvane_core;
using qv_test::PdfWriter;

TEST(LazyDocument, KeepsABoundedCacheAndExtractsAgain) {
  std::vector<std::string> contents;
  for (int i = 0; i < 20; ++i)
    contents.push_back("BT /F1 12 Tf 72 700 Td (page " + std::to_string(i) + ") Tj ET");
  auto doc = Document::from_mmap(MappedFile::from_bytes(PdfWriter::simple_document(contents)));
  ASSERT_TRUE(doc.has_value());
  ExtractOptions options;
  LazyDocument lazy(std::move(*doc), options, 4, 2);
  ASSERT_EQ(lazy.page_count(), 20u);
  for (std::size_t i = 0; i < 20; ++i) {
    auto page = lazy.page(i);
    EXPECT_EQ(plain_text(page->blocks), "page " + std::to_string(i) + "\n\n");
    EXPECT_LE(lazy.cached(), 4u);
    EXPECT_LE(lazy.alive(), 5u);  // the cache and the page in hand
  }
  EXPECT_EQ(lazy.extractions(), 20u);  // read-ahead: each page once when read in order
  auto first = lazy.page(0);           // evicted long ago: extracted again
  // Re-reading page 0 raises the count from 20 to 23: page 0 itself and two pages more.
  EXPECT_EQ(lazy.extractions(), 21u + 2u);
  EXPECT_EQ(plain_text(first->blocks), "page 0\n\n");
  first.reset();
  EXPECT_LE(lazy.alive(), 4u);
}
