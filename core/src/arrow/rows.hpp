#pragma once
// Building record batches of page and span rows (inside the arrow module).

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "quorvane/arrow.hpp"

namespace quorvane_core {

// Column positions of page rows.
namespace PageCol {
enum : int {
  kSource, kPage, kWidth, kHeight, kRotation, kLabel, kText, kCharCount, kUndecodedCharCount,
  kImageCount, kNeedsOcr, kWarnings, kError, kCount
};
}  // namespace PageCol

// Column positions of span rows.
namespace SpanCol {
enum : int {
  kSource, kPage, kBlock, kLine, kSpan, kX0, kY0, kX1, kY1, kText, kFont, kSize, kColor, kFlags,
  kError, kCount
};
}  // namespace SpanCol

// Appends rows to one record batch of a level. `source` texts must be UTF-8 (open_row_stream
// makes them so). Failures to grow the buffers throw std::bad_alloc
// (any other nanoarrow failure std::runtime_error); the stream turns them into its error.
class BatchBuilder {
 public:
  explicit BatchBuilder(RowLevel level);
  ~BatchBuilder();
  BatchBuilder(const BatchBuilder&) = delete;
  BatchBuilder& operator=(const BatchBuilder&) = delete;

  // The one row of a document that could not be read.
  void document_error(std::string_view source, const ParseError& error);
  // The rows of one page (0-based `index`): one page row, or its span rows (one row carrying the
  // error for a failed page). `page_warnings` go to a page row's `warnings`, `label` (null when
  // the document has no labels) to its `label`; `text`, when given, is a page row's text (its
  // Markdown) instead of the plain text.
  void page_rows(std::string_view source, const PageResult& page, std::uint32_t index,
                 const std::vector<const Warning*>& page_warnings, const std::string* label,
                 const std::string* text = nullptr);

  std::int64_t rows() const { return rows_; }
  // Moves the finished batch (a struct array) into `out`; the builder is spent.
  void finish(ArrowArray* out);

 private:
  void page_row(std::string_view source, const PageResult& page, std::uint32_t index,
                const std::vector<const Warning*>& page_warnings, const std::string* label,
                const std::string* text);
  void span_rows(std::string_view source, const PageResult& page, std::uint32_t index);

  ArrowArray* column(int col) { return array_.children[col]; }
  void str(int col, std::string_view s);
  // Text that comes from the file (names, messages, paths): replaced where it is not UTF-8.
  void text_from_file(int col, std::string_view s);
  void i64(int col, std::int64_t v);
  void f64(int col, double v);
  void null(int col);
  void nulls(int from, int to);  // columns [from, to)
  void warnings(int col, const std::vector<const Warning*>& list);
  void end_row();

  RowLevel level_;
  ArrowArray array_{};
  std::int64_t rows_ = 0;
};

}  // namespace quorvane_core
