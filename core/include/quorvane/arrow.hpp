#pragma once
// Columnar results: extraction rows as Arrow record batches, streamed through the Arrow C stream
// interface (plain C structs that pyarrow, polars, DuckDB and Spark read without copying).
//
// A stream reads its documents in order and yields one record batch per document, or per
// `batch_pages` pages of a long one, so memory stays bounded by the batches in flight. A few
// documents are extracted ahead of the reader on the worker pool. A document that cannot be read
// gives one row carrying its error, a page that failed one row carrying the page's error: nothing
// that a file holds ends the stream.
//
// Page rows (RowLevel::Page), one per page:
//   source utf8, page int32 (0-based), width float64, height float64, rotation int32, label utf8,
//   text utf8, char_count int64, undecoded_char_count int64, image_count int64, needs_ocr bool,
//   warnings list<utf8>, error utf8
// Span rows (RowLevel::Span), one per span in reading order:
//   source utf8, page int32, block int32, line int32, span int32, x0 y0 x1 y1 float64, text utf8,
//   font utf8, size float64, color int32 (0xRRGGBB), flags int32, error utf8
// A failed document's row has only `source` and `error` set (and an empty `warnings` list); a
// failed page's row has `source`, `page`, its warnings and `error`. Every other column is null
// in those rows and only there.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nanoarrow/nanoarrow.h>

#include "quorvane/extract.hpp"

namespace quorvane_core {

enum class RowLevel : std::uint8_t {
  Page,
  Span,
  // Page rows whose text is the page as Markdown. The document facts Markdown needs (body size,
  // heading sizes, outline entries, running headers and footers) are gathered per record batch,
  // from its pages, so a document longer than `batch_pages` is judged batch by batch.
  Markdown,
};

// "page", "span" or "markdown"; absent for any other name.
std::optional<RowLevel> row_level_named(std::string_view name);

// One document of a stream: what its rows carry in `source`, and where its bytes are.
struct RowSource {
  std::string name;
  ExtractInput input;
};

struct RowOptions {
  RowLevel level = RowLevel::Page;
  // Password, limits, rotated text, page parallelism and batch size of the extraction. Images are
  // counted, never decoded.
  ExtractOptions extract;
  // Pages per record batch of a long document (0 is taken as 1).
  std::size_t batch_pages = 100;
  // Documents extracted ahead of the reader; 0 picks twice the worker pool's threads.
  std::size_t prefetch = 0;
};

// The schema of a level's rows: a struct with the columns above. The caller releases it.
Result<void> row_schema(RowLevel level, ArrowSchema* out);

// Starts a stream of record batches over `sources` into `out` (which the caller releases). Fails
// only when memory runs out.
Result<void> open_row_stream(std::vector<RowSource> sources, const RowOptions& options,
                             ArrowArrayStream* out);

// The plain text of a page row: the spans of a line joined, a line feed after each line and
// another after each block. (Markdown rows take their text from the Markdown writer instead.)
std::string page_row_text(const PageResult& page, RowLevel level);

// Characters of UTF-8 text (as Python's len counts them), how many of them are U+FFFD (codes no
// font table decoded) and how many are white space.
struct CharCounts {
  std::uint64_t chars = 0;
  std::uint64_t undecoded = 0;
  std::uint64_t blank = 0;
};
CharCounts count_chars(std::string_view utf8);

// Whether a page wants optical character recognition: it reads as scanned (little text, an image
// over most of the page), or most of its visible characters are undecodable.
bool page_needs_ocr(const PageResult& page, const CharCounts& counts);

}  // namespace quorvane_core
