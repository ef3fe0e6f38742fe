/*
 * Tests the Arrow row interface: the schema of each row level, streams of rows built from
 * in-memory PDFs, and the per-page character counts and OCR verdict. Small PDFs are assembled with
 * PdfWriter, wrapped as RowSource values and passed to open_row_stream. read_all then drains the
 * resulting C stream through nanoarrow views, with full validation, into a Table of Cells. Each
 * test compares cells by column name, and some also compare the length of each batch.
 */
#include "quorvane/arrow.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "support/pdf_writer.hpp"

using namespace quorvane_core;
using qv_test::PdfWriter;

namespace {

// Sets font F1 at 12 points, moves to (x, y) and draws the text. The text goes inside the
// parentheses unescaped, so callers pass text without parentheses or backslashes.
std::string show(double x, double y, const std::string& text) {
  return "BT /F1 12 Tf " + std::to_string(x) + " " + std::to_string(y) + " Td (" + text + ") Tj ET";
}

// A document whose page i shows "<name> page <i>".
std::string document(const std::string& name, int pages) {
  std::vector<std::string> contents;
  // Each page draws a single line at (72, 700), so the page-level text expected later is "<name>
  // page <i>" followed by "\n\n".
  for (int i = 0; i < pages; ++i) contents.push_back(show(72, 700, name + " page " + std::to_string(i)));
  return PdfWriter::simple_document(contents);
}

// Two pages: the first draws text, the second's content stream is an object that does not parse.
std::string document_with_failing_page() {
  PdfWriter w;
  // The catalog and page-tree numbers are reserved first because each page dictionary must name
  // the tree as /Parent before the tree's own dictionary is written by set below.
  const std::uint32_t catalog = w.reserve(), pages = w.reserve();
  const std::uint32_t font = w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  const std::uint32_t good = w.add_stream("", show(72, 300, "fine"), true);
  // The page whose contents point here fails to extract, while page 0 still succeeds, so one
  // document yields one good row and one failed row.
  const std::uint32_t bad = w.add(")");
  // Every page gets a 300 by 400 MediaBox and /Rotate 90. The test below expects width 300 and
  // height 400, so rotation does not swap the reported sizes.
  auto page = [&](std::uint32_t contents) {
    return w.add("<< /Type /Page /Parent " + std::to_string(pages) +
                 " 0 R /MediaBox [0 0 300 400] /Rotate 90 /Resources << /Font << /F1 " +
                 std::to_string(font) + " 0 R >> >> /Contents " + std::to_string(contents) +
                 " 0 R >>");
  };
  const std::uint32_t p0 = page(good), p1 = page(bad);
  w.set(catalog, "<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
  w.set(pages, "<< /Type /Pages /Kids [" + std::to_string(p0) + " 0 R " + std::to_string(p1) +
                   " 0 R] /Count 2 >>");
  return w.finish(catalog);
}

// Wraps raw bytes as a mapped file so a source needs no file on disk.
RowSource bytes_source(std::string name, std::string bytes) {
  return RowSource{std::move(name), MappedFile::from_bytes(std::move(bytes))};
}

// One cell as the tests compare it: null, an integer, a number, a text or a list of texts.
struct Cell {
  // Starts true, so read_cell returns it untouched for a null slot. Only the field matching the
  // column's format is filled.
  bool null = true;
  std::int64_t i = 0;
  double d = 0;
  std::string s;
  std::vector<std::string> list;
};

// A record batch read back through nanoarrow's array view: rows of cells by column name.
struct Table {
  std::vector<std::string> names;
  std::vector<std::vector<Cell>> rows;
  // Length of each batch in arrival order, while rows flattens all batches together, so tests can
  // check batching separately from content.
  std::vector<std::int64_t> batch_rows;

  // Linear search by name. An unknown column throws out_of_range, which fails the calling test.
  const Cell& at(std::size_t row, const std::string& name) const {
    for (std::size_t c = 0; c < names.size(); ++c)
      if (names[c] == name) return rows.at(row)[c];
    throw std::out_of_range(name);
  }
};

// Chooses a getter from the Arrow format string: "u" is UTF-8 text, "g" is a double, and "+l" is a
// list whose child is read as strings. Every other format, such as "i", "l" or "b", is read as an
// integer. The unsafe getters do no bounds checks and rely on the view being validated first.
Cell read_cell(const ArrowSchema* schema, const ArrowArrayView* view, std::int64_t row) {
  Cell cell;
  if (ArrowArrayViewIsNull(view, row)) return cell;
  cell.null = false;
  const std::string format = schema->format;
  if (format == "u") {
    ArrowStringView s = ArrowArrayViewGetStringUnsafe(view, row);
    cell.s.assign(s.data, static_cast<std::size_t>(s.size_bytes));
  } else if (format == "g") {
    cell.d = ArrowArrayViewGetDoubleUnsafe(view, row);
  } else if (format == "+l") {
    const std::int64_t begin = ArrowArrayViewListChildOffset(view, row);
    const std::int64_t end = ArrowArrayViewListChildOffset(view, row + 1);
    for (std::int64_t k = begin; k < end; ++k) {
      ArrowStringView s = ArrowArrayViewGetStringUnsafe(view->children[0], k);
      cell.list.emplace_back(s.data, static_cast<std::size_t>(s.size_bytes));
    }
  } else {  // integers and booleans
    cell.i = ArrowArrayViewGetIntUnsafe(view, row);
  }
  return cell;
}

// Reads a whole stream, then releases it.
Table read_all(ArrowArrayStream& stream) {
  Table table;
  ArrowSchema schema;
  EXPECT_EQ(stream.get_schema(&stream, &schema), 0);
  // Names follow the schema's child order, so index c in each row matches names[c].
  for (std::int64_t c = 0; c < schema.n_children; ++c) table.names.push_back(schema.children[c]->name);
  while (true) {
    ArrowArray batch;
    const int code = stream.get_next(&stream, &batch);
    EXPECT_EQ(code, 0) << (stream.get_last_error(&stream) ? stream.get_last_error(&stream) : "");
    // A null release on a zero return marks the end of the stream under the Arrow C stream
    // interface. A nonzero code stops the loop after the failure is recorded.
    if (code != 0 || batch.release == nullptr) break;
    ArrowArrayView view;
    ArrowError error;
    EXPECT_EQ(ArrowArrayViewInitFromSchema(&view, &schema, &error), NANOARROW_OK);
    // Full validation: offsets, lengths and UTF-8 of every string.
    EXPECT_EQ(ArrowArrayViewSetArray(&view, &batch, &error), NANOARROW_OK) << error.message;
    EXPECT_EQ(ArrowArrayViewValidate(&view, NANOARROW_VALIDATION_LEVEL_FULL, &error), NANOARROW_OK)
        << error.message;
    table.batch_rows.push_back(batch.length);
    for (std::int64_t r = 0; r < batch.length; ++r) {
      std::vector<Cell> row;
      for (std::int64_t c = 0; c < schema.n_children; ++c)
        row.push_back(read_cell(schema.children[c], view.children[c], r));
      table.rows.push_back(std::move(row));
    }
    // The view borrows the batch's buffers, so it is reset before the batch is released.
    ArrowArrayViewReset(&view);
    batch.release(&batch);
  }
  schema.release(&schema);
  // Releases the caller's stream, so a stream passed to read_all cannot be used afterwards.
  stream.release(&stream);
  return table;
}

Table rows_of(std::vector<RowSource> sources, RowOptions options = {}) {
  ArrowArrayStream stream;
  auto opened = open_row_stream(std::move(sources), options, &stream);
  EXPECT_TRUE(opened);
  // The failure is already recorded by EXPECT_TRUE; the empty table makes later size assertions
  // fail instead of reading an unopened stream.
  if (!opened) return {};
  return read_all(stream);
}

// Page rows have 13 columns and span rows 15. Both begin with a non-nullable source column and end
// with a nullable error column.
TEST(RowSchema, ColumnsAndTypesOfEachLevel) {
  struct Case {
    RowLevel level;
    std::vector<std::pair<std::string, std::string>> columns;  // name, Arrow format
  };
  const Case cases[] = {
      {RowLevel::Page,
       {{"source", "u"}, {"page", "i"}, {"width", "g"}, {"height", "g"}, {"rotation", "i"},
        {"label", "u"}, {"text", "u"}, {"char_count", "l"}, {"undecoded_char_count", "l"},
        {"image_count", "l"}, {"needs_ocr", "b"}, {"warnings", "+l"}, {"error", "u"}}},
      {RowLevel::Span,
       {{"source", "u"}, {"page", "i"}, {"block", "i"}, {"line", "i"}, {"span", "i"},
        {"x0", "g"}, {"y0", "g"}, {"x1", "g"}, {"y1", "g"}, {"text", "u"}, {"font", "u"},
        {"size", "g"}, {"color", "i"}, {"flags", "i"}, {"error", "u"}}},
  };
  for (const Case& c : cases) {
    ArrowSchema schema;
    ASSERT_TRUE(row_schema(c.level, &schema));
    EXPECT_STREQ(schema.format, "+s");
    ASSERT_EQ(static_cast<std::size_t>(schema.n_children), c.columns.size());
    for (std::size_t i = 0; i < c.columns.size(); ++i) {
      EXPECT_EQ(schema.children[i]->name, c.columns[i].first);
      EXPECT_EQ(schema.children[i]->format, c.columns[i].second) << c.columns[i].first;
    }
    EXPECT_FALSE(schema.children[0]->flags & ARROW_FLAG_NULLABLE);  // source
    EXPECT_TRUE(schema.children[c.columns.size() - 1]->flags & ARROW_FLAG_NULLABLE);  // error
    schema.release(&schema);
  }
  EXPECT_EQ(row_level_named("span"), RowLevel::Span);
  EXPECT_EQ(row_level_named("markdown"), RowLevel::Markdown);
  // Level names are case-sensitive: "Page" is rejected.
  EXPECT_FALSE(row_level_named("Page"));
}

// The sources are a two-page document, an absent path, non-PDF bytes and a one-page document,
// giving 2 + 1 + 1 + 1 = 5 rows in four batches. The same result is expected for every prefetch
// setting, including 8, which exceeds the number of sources.
TEST(RowStream, FilesThatFailGiveOneRowWithTheirErrorAndTheRestGoesOn) {
  std::vector<RowSource> sources;
  sources.push_back(bytes_source("a.pdf", document("alpha", 2)));
  // Built from a path string, not bytes, so the file is opened by path and fails to open.
  sources.push_back(RowSource{"missing", std::string("/nonexistent/dir/missing.pdf")});
  sources.push_back(bytes_source("junk\xFF", "this is not a PDF file"));  // a name not in UTF-8
  sources.push_back(bytes_source("b.pdf", document("beta", 1)));
  for (std::size_t prefetch : {1, 3, 8}) {
    RowOptions options;
    options.prefetch = prefetch;
    Table t = rows_of(sources, options);
    ASSERT_EQ(t.rows.size(), 5u) << prefetch;
    EXPECT_EQ(t.batch_rows, (std::vector<std::int64_t>{2, 1, 1, 1}));
    // The 0xFF byte in the name comes back as U+FFFD, which keeps the source column valid under
    // full UTF-8 validation.
    const char* sources_seen[] = {"a.pdf", "a.pdf", "missing", "junk\xEF\xBF\xBD", "b.pdf"};
    for (std::size_t r = 0; r < 5; ++r) EXPECT_EQ(t.at(r, "source").s, sources_seen[r]);
    EXPECT_EQ(t.at(0, "text").s, "alpha page 0\n\n");
    EXPECT_EQ(t.at(1, "page").i, 1);
    EXPECT_EQ(t.at(4, "text").s, "beta page 0\n\n");
    for (std::size_t r : {2u, 3u}) {
      EXPECT_FALSE(t.at(r, "error").null);
      EXPECT_TRUE(t.at(r, "page").null);
      EXPECT_TRUE(t.at(r, "text").null);
      EXPECT_TRUE(t.at(r, "warnings").list.empty());
    }
    EXPECT_NE(t.at(2, "error").s.find("cannot open"), std::string::npos) << t.at(2, "error").s;
    EXPECT_TRUE(t.at(4, "error").null);
  }
}

// Row 0 counts "fine\n\n" as 6 characters. The failed row 1 keeps its zero-based page number 1,
// while its warning calls it "page 2", one-based.
TEST(RowStream, PageRowsCarryTheirMeasuresAndAFailedPageItsError) {
  Table t = rows_of({bytes_source("doc", document_with_failing_page())});
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.at(0, "width").d, 300);
  EXPECT_EQ(t.at(0, "height").d, 400);
  EXPECT_EQ(t.at(0, "rotation").i, 90);
  EXPECT_TRUE(t.at(0, "label").null);
  EXPECT_EQ(t.at(0, "text").s, "fine\n\n");
  EXPECT_EQ(t.at(0, "char_count").i, 6);
  EXPECT_EQ(t.at(0, "undecoded_char_count").i, 0);
  EXPECT_EQ(t.at(0, "image_count").i, 0);
  EXPECT_EQ(t.at(0, "needs_ocr").i, 0);
  EXPECT_TRUE(t.at(0, "error").null);

  EXPECT_EQ(t.at(1, "page").i, 1);
  EXPECT_FALSE(t.at(1, "error").null);
  for (const char* col : {"width", "text", "char_count", "needs_ocr"}) EXPECT_TRUE(t.at(1, col).null) << col;
  ASSERT_FALSE(t.at(1, "warnings").list.empty());
  EXPECT_NE(t.at(1, "warnings").list[0].find("page 2 failed"), std::string::npos);
}

// With batch_pages 2, the documents split as 5 → 2, 2, 1, then 1 → 1, then 3 → 2, 1. A batch never
// mixes documents, and page order holds whether pages are extracted in parallel or not.
TEST(RowStream, ManyLongDocumentsComeInBatchesOfPagesAndKeepTheirOrder) {
  std::vector<RowSource> sources;
  sources.push_back(bytes_source("long", document("long", 5)));
  sources.push_back(bytes_source("short", document("short", 1)));
  sources.push_back(bytes_source("mid", document("mid", 3)));
  for (bool parallel : {false, true}) {
    RowOptions options;
    options.batch_pages = 2;
    options.extract.page_parallel = parallel;
    Table t = rows_of(sources, options);
    EXPECT_EQ(t.batch_rows, (std::vector<std::int64_t>{2, 2, 1, 1, 2, 1}));
    std::vector<std::string> texts;
    for (std::size_t r = 0; r < t.rows.size(); ++r) texts.push_back(t.at(r, "text").s);
    EXPECT_EQ(texts, (std::vector<std::string>{"long page 0\n\n", "long page 1\n\n", "long page 2\n\n",
                                               "long page 3\n\n", "long page 4\n\n", "short page 0\n\n",
                                               "mid page 0\n\n", "mid page 1\n\n", "mid page 2\n\n"}));
  }
}

TEST(RowStream, SpanRowsNumberBlocksLinesAndSpans) {
  const std::string content = show(72, 700, "Heading") + " " + show(72, 500, "First line") + " " +
                              show(72, 486, "second line");
  RowOptions options;
  options.level = RowLevel::Span;
  Table t = rows_of({bytes_source("s", PdfWriter::simple_document({content})),
                     bytes_source("bad", "%PDF-1.7 nothing else")},
                    options);
  ASSERT_EQ(t.rows.size(), 4u);
  struct Want {
    std::int64_t block, line;
    const char* text;
  };
  const Want want[] = {{0, 0, "Heading"}, {1, 0, "First line"}, {1, 1, "second line"}};
  for (std::size_t r = 0; r < 3; ++r) {
    EXPECT_EQ(t.at(r, "block").i, want[r].block) << r;
    EXPECT_EQ(t.at(r, "line").i, want[r].line) << r;
    EXPECT_EQ(t.at(r, "span").i, 0);
    EXPECT_EQ(t.at(r, "text").s, want[r].text);
    EXPECT_EQ(t.at(r, "font").s, "Helvetica");
    EXPECT_NEAR(t.at(r, "size").d, 12, 1e-9);
    EXPECT_EQ(t.at(r, "color").i, 0);
    EXPECT_TRUE(t.at(r, "error").null);
  }
  EXPECT_NEAR(t.at(0, "x0").d, 72, 1e-6);
  // y0 at or below the baseline 700 and y1 above it shows the box spans the glyph height above the
  // text origin.
  EXPECT_LE(t.at(0, "y0").d, 700);
  EXPECT_GT(t.at(0, "y1").d, 700);
  EXPECT_GT(t.at(0, "x1").d, t.at(0, "x0").d);
  EXPECT_EQ(t.at(3, "source").s, "bad");
  EXPECT_TRUE(t.at(3, "page").null);
  EXPECT_TRUE(t.at(3, "block").null);
  EXPECT_FALSE(t.at(3, "error").null);
}

// The default level is Page, so the schema still has its 13 columns although no batch is produced.
TEST(RowStream, AnEmptyListOfSourcesHasTheSchemaAndNoBatches) {
  Table t = rows_of({});
  EXPECT_EQ(t.names.size(), 13u);
  EXPECT_TRUE(t.batch_rows.empty());
}

// Twenty 30-page documents with batch_pages 4. Only the first batch of 4 rows is read before the
// stream is released.
TEST(RowStream, ReleasedBeforeTheEndStopsItsConcurrentWork) {
  std::vector<RowSource> sources;
  for (int i = 0; i < 20; ++i) sources.push_back(bytes_source("d" + std::to_string(i), document("d", 30)));
  RowOptions options;
  options.batch_pages = 4;
  ArrowArrayStream stream;
  ASSERT_TRUE(open_row_stream(std::move(sources), options, &stream));
  ArrowArray batch;
  ASSERT_EQ(stream.get_next(&stream, &batch), 0);
  ASSERT_NE(batch.release, nullptr);
  EXPECT_EQ(batch.length, 4);
  batch.release(&batch);
  stream.release(&stream);  // items in flight are waited for; nothing leaks (ASan)
  // Release sets the stream's release pointer to null, as the Arrow C stream interface requires.
  EXPECT_EQ(stream.release, nullptr);
}

// Markdown rows reuse the page columns. The 20-point line becomes a "#" heading, and the two body
// lines join with a space.
TEST(RowStream, MarkdownRowsHoldEachPagesMarkdown) {
  const std::string heading = "BT /F1 20 Tf 72 700 Td (Results) Tj ET";
  const std::string body = show(72, 600, "The first line of the body") + " " +
                           show(72, 586, "and its second line.");
  RowOptions options;
  options.level = RowLevel::Markdown;
  Table t = rows_of({bytes_source("m", PdfWriter::simple_document({heading + " " + body, body})),
                     bytes_source("bad", "%PDF-1.7 nothing else")},
                    options);
  ASSERT_EQ(t.rows.size(), 3u);
  EXPECT_EQ(t.names.size(), 13u);  // the columns of page rows
  EXPECT_EQ(t.at(0, "text").s, "# Results\n\nThe first line of the body and its second line.");
  EXPECT_EQ(t.at(1, "text").s, "The first line of the body and its second line.");
  // Counts the Markdown text: "# Results\n\n" is 11 characters and the body sentence is 47, giving
  // 58.
  EXPECT_EQ(t.at(0, "char_count").i, 58);
  EXPECT_FALSE(t.at(2, "error").null);
}

// count_chars counts code points and U+FFFD replacements. The OCR verdict is true for any scanned
// page, even one with empty text.
TEST(RowMeasures, CharactersUndecodedAndOcrVerdict) {
  struct Case {
    std::string text;
    std::uint64_t chars, undecoded;
    bool scanned, needs_ocr;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  // "café €\n" has 7 code points. The 2-of-6 and 3-of-7 cases agree with judging among
  // non-whitespace characters, where 2 of 4 is half and 3 of 5 is most.
  const Case cases[] = {
      {"", 0, 0, false, false},
      {"", 0, 0, true, true},  // the scanned verdict alone
      {"caf\xC3\xA9 \xE2\x82\xAC\n", 7, 0, false, false},
      {fffd + fffd + "ab\n\n", 6, 2, false, false},  // half undecodable: not most
      {fffd + fffd + fffd + "ab \n", 7, 3, false, true},
      {"\xFF" "a", 2, 1, false, false},  // bytes that are not UTF-8 count as replaced
  };
  for (const Case& c : cases) {
    CharCounts counts = count_chars(c.text);
    EXPECT_EQ(counts.chars, c.chars) << c.text;
    EXPECT_EQ(counts.undecoded, c.undecoded) << c.text;
    PageResult page;
    page.is_scanned = c.scanned;
    EXPECT_EQ(page_needs_ocr(page, counts), c.needs_ocr) << c.text;
  }
}

}  // namespace
