// The columns of page and span rows and the building of one record batch from extracted pages.

#include "rows.hpp"

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

#include "quorvane/parser/strings.hpp"

namespace quorvane_core {

namespace {

// One field of a row schema: the name row_schema gives the child and the Arrow type it sets on it;
// for a LIST entry row_schema also gives the list a string child.
struct Column {
  const char* name;
  ArrowType type;  // NANOARROW_TYPE_LIST is a list of strings
};

// Column order here is the order of the Col* constants in rows.hpp.
constexpr Column kPageColumns[] = {
    {"source", NANOARROW_TYPE_STRING},     {"page", NANOARROW_TYPE_INT32},
    {"width", NANOARROW_TYPE_DOUBLE},      {"height", NANOARROW_TYPE_DOUBLE},
    {"rotation", NANOARROW_TYPE_INT32},    {"label", NANOARROW_TYPE_STRING},
    {"text", NANOARROW_TYPE_STRING},       {"char_count", NANOARROW_TYPE_INT64},
    {"undecoded_char_count", NANOARROW_TYPE_INT64}, {"image_count", NANOARROW_TYPE_INT64},
    {"needs_ocr", NANOARROW_TYPE_BOOL},    {"warnings", NANOARROW_TYPE_LIST},
    {"error", NANOARROW_TYPE_STRING},
};

// Order must match the SpanCol constants in rows.hpp, since span rows address their columns by
// those positions.
constexpr Column kSpanColumns[] = {
    {"source", NANOARROW_TYPE_STRING}, {"page", NANOARROW_TYPE_INT32},
    {"block", NANOARROW_TYPE_INT32},   {"line", NANOARROW_TYPE_INT32},
    {"span", NANOARROW_TYPE_INT32},    {"x0", NANOARROW_TYPE_DOUBLE},
    {"y0", NANOARROW_TYPE_DOUBLE},     {"x1", NANOARROW_TYPE_DOUBLE},
    {"y1", NANOARROW_TYPE_DOUBLE},     {"text", NANOARROW_TYPE_STRING},
    {"font", NANOARROW_TYPE_STRING},   {"size", NANOARROW_TYPE_DOUBLE},
    {"color", NANOARROW_TYPE_INT32},   {"flags", NANOARROW_TYPE_INT32},
    {"error", NANOARROW_TYPE_STRING},
};

// Keeps each table's length equal to its enum's kCount, so every index passed to column() names an
// existing child of the struct array.
static_assert(std::size(kPageColumns) == PageCol::kCount);
static_assert(std::size(kSpanColumns) == SpanCol::kCount);

// Markdown falls through to the page table, so Markdown batches share the page schema and only
// their text column differs.
std::span<const Column> columns_of(RowLevel level) {
  if (level == RowLevel::Span) return kSpanColumns;
  return kPageColumns;  // Markdown rows are page rows
}

// nanoarrow reports failures as errno codes: memory, or a value its type cannot hold.
void check(ArrowErrorCode code) {
  // ENOMEM becomes std::bad_alloc so the stream can report ENOMEM; any other code is thrown with
  // its strerror text.
  if (code == NANOARROW_OK) return;
  if (code == ENOMEM) throw std::bad_alloc();
  throw std::runtime_error(std::string("building a record batch failed: ") + std::strerror(code));
}

// Wraps the bytes without copying; the size becomes the signed 64-bit length that nanoarrow takes.
ArrowStringView view(std::string_view s) {
  return ArrowStringView{s.data(), static_cast<std::int64_t>(s.size())};
}

// Counts as blank the ASCII whitespace, U+00A0, U+3000 and the range U+2000 to U+200B, which takes
// in the zero-width space; blanks are left out of the visible count in page_needs_ocr.
bool is_blank(char32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == 0xA0 || c == 0x3000 ||
         (c >= 0x2000 && c <= 0x200B);
}

}  // namespace

// Exact, case-sensitive match; any other name gives nullopt.
std::optional<RowLevel> row_level_named(std::string_view name) {
  if (name == "page") return RowLevel::Page;
  if (name == "span") return RowLevel::Span;
  if (name == "markdown") return RowLevel::Markdown;
  return std::nullopt;
}

// On success the caller owns `out` and must release it; on failure the partly built schema is
// released here, so the caller has nothing to free.
Result<void> row_schema(RowLevel level, ArrowSchema* out) {
  const std::span<const Column> columns = columns_of(level);
  ArrowSchemaInit(out);
  auto build = [&]() -> ArrowErrorCode {
    NANOARROW_RETURN_NOT_OK(ArrowSchemaSetTypeStruct(out, static_cast<std::int64_t>(columns.size())));
    for (std::size_t i = 0; i < columns.size(); ++i) {
      ArrowSchema* child = out->children[i];
      NANOARROW_RETURN_NOT_OK(ArrowSchemaSetType(child, columns[i].type));
      NANOARROW_RETURN_NOT_OK(ArrowSchemaSetName(child, columns[i].name));
      if (columns[i].type == NANOARROW_TYPE_LIST) {
        // The list itself is never null (an empty list when there is nothing); nor are its items.
        child->flags &= ~ARROW_FLAG_NULLABLE;
        NANOARROW_RETURN_NOT_OK(ArrowSchemaSetType(child->children[0], NANOARROW_TYPE_STRING));
        child->children[0]->flags &= ~ARROW_FLAG_NULLABLE;
      }
    }
    // Column 0 is "source" in both tables, so this one line covers every level.
    out->children[0]->flags &= ~ARROW_FLAG_NULLABLE;  // every row names its source
    return NANOARROW_OK;
  };
  // The steps run in a lambda so that each NANOARROW_RETURN_NOT_OK leads to this single cleanup
  // point.
  if (ArrowErrorCode code = build(); code != NANOARROW_OK) {
    out->release(out);
    return fail_msg(std::string("cannot build the row schema: ") + std::strerror(code),
                    ErrorKind::Internal);
  }
  return {};
}

// Counts code points in one pass, with a fast path for ASCII. Example: "a", C3 A9, " " gives 'a'
// (ASCII); then, taken as a 2-byte sequence, C3 masks to 0x03 and (0x03<<6)|0x29 = U+00E9; then
// the blank space. Result: chars 3, blank 1, undecoded 0.
CharCounts count_chars(std::string_view s) {
  CharCounts counts;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      counts.chars += 1;
      counts.blank += is_blank(b) ? 1 : 0;
      ++i;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t len = utf8_sequence(s, i, bad);
    counts.chars += 1;
    // A byte that does not start a sequence counts as one character and one undecoded; the step is
    // `bad` bytes, or at least 1, so the loop always advances.
    if (len == 0) {  // not UTF-8 (never from the core's own text): one replacement character
      counts.undecoded += 1;
      i += bad ? bad : 1;
      continue;
    }
    // 0xFF >> (len+1) keeps the payload bits of the lead byte: 5 bits for len 2, 4 for len 3, 3
    // for len 4.
    char32_t c = b & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    // A decoded U+FFFD already in the text counts as undecoded, the same as invalid bytes.
    counts.undecoded += c == 0xFFFD ? 1 : 0;
    counts.blank += is_blank(c) ? 1 : 0;
    i += len;
  }
  return counts;
}

// A scanned page always needs OCR. Otherwise it needs OCR when more than half of the non-blank
// characters are undecoded. With 10 chars and 2 blank, visible is 8: 5 undecoded gives 10 > 8
// (true), 4 gives 8 > 8 (false). A page that is all blank gives false. Blanks are also counted in
// chars, so the subtraction cannot wrap.
bool page_needs_ocr(const PageResult& page, const CharCounts& counts) {
  if (page.is_scanned) return true;
  const std::uint64_t visible = counts.chars - counts.blank;
  return visible > 0 && counts.undecoded * 2 > visible;
}

// Makes two passes: the first sums the final size so the second fills a single allocation. Each
// line ends in '\n' and each block adds one more, so blocks are separated by an empty line. The
// level is not used.
std::string page_row_text(const PageResult& page, RowLevel) {
  std::string out;
  std::size_t size = 0;
  for (const auto& b : page.blocks) {
    for (const auto& l : b.lines) {
      for (const auto& s : l.spans) size += s.text.size();
      size += 1;
    }
    size += 1;
  }
  out.reserve(size);
  for (const auto& b : page.blocks) {
    for (const auto& l : b.lines) {
      for (const auto& s : l.spans) out += s.text;
      out += '\n';
    }
    out += '\n';
  }
  return out;
}

// ---------------------------------------------------------------------------------------------

BatchBuilder::BatchBuilder(RowLevel level) : level_(level) {
  ArrowSchema schema;
  // Until ArrowArrayInitFromSchema succeeds there is nothing to release beyond the schema, which
  // row_schema frees itself on failure.
  if (auto ok = row_schema(level, &schema); !ok) throw std::runtime_error(ok.error().display());
  ArrowError error;
  const ArrowErrorCode code = ArrowArrayInitFromSchema(&array_, &schema, &error);
  schema.release(&schema);
  check(code);
  // A constructor that throws never runs the destructor, so the initialised array is released here
  // before check throws.
  if (ArrowErrorCode started = ArrowArrayStartAppending(&array_); started != NANOARROW_OK) {
    array_.release(&array_);
    check(started);
  }
}

// After finish has moved the array out, release is null, so this does nothing.
BatchBuilder::~BatchBuilder() {
  if (array_.release) array_.release(&array_);
}

void BatchBuilder::str(int col, std::string_view s) { check(ArrowArrayAppendString(column(col), view(s))); }

void BatchBuilder::text_from_file(int col, std::string_view s) {
  // Checks validity first so that valid text is appended without building a replacement copy.
  if (is_valid_utf8(s))
    str(col, s);
  else
    str(col, utf8_lossy_text(s));
}

void BatchBuilder::i64(int col, std::int64_t v) { check(ArrowArrayAppendInt(column(col), v)); }

void BatchBuilder::f64(int col, double v) { check(ArrowArrayAppendDouble(column(col), v)); }

void BatchBuilder::null(int col) { check(ArrowArrayAppendNull(column(col), 1)); }

void BatchBuilder::nulls(int from, int to) {
  for (int c = from; c < to; ++c) null(c);
}

// Appends each message to the list's string child, then closes one list element. An empty vector
// gives an empty, non-null list, which the non-nullable schema requires.
void BatchBuilder::warnings(int col, const std::vector<const Warning*>& list) {
  ArrowArray* items = column(col)->children[0];
  for (const Warning* w : list) {
    if (is_valid_utf8(w->message))
      check(ArrowArrayAppendString(items, view(w->message)));
    else
      check(ArrowArrayAppendString(items, view(utf8_lossy_text(w->message))));
  }
  check(ArrowArrayFinishElement(column(col)));
}

// Each column must have received exactly one value since the previous end_row; otherwise the child
// lengths no longer match the struct's length.
void BatchBuilder::end_row() {
  check(ArrowArrayFinishElement(&array_));
  ++rows_;
}

void BatchBuilder::finish(ArrowArray* out) {
  // Buffers grow by doubling while rows are appended; a reader that keeps batches (a Parquet
  // writer filling a row group) should hold only what the rows use.
  check(ArrowArrayShrinkToFit(&array_));
  ArrowError error;
  // After the move `array_` has no release, so the destructor leaves it alone and the builder
  // cannot append any more.
  check(ArrowArrayFinishBuildingDefault(&array_, &error));
  ArrowArrayMove(&array_, out);
}

// ---------------------------------------------------------------------------------------------

void BatchBuilder::document_error(std::string_view source, const ParseError& error) {
  // In both layouts the error is the last column (count-1). Every column in between is null except
  // a page row's warnings, which gets an empty list because that column cannot be null. Markdown
  // takes the page branch.
  const int count =
      level_ == RowLevel::Span ? static_cast<int>(SpanCol::kCount) : static_cast<int>(PageCol::kCount);
  str(0, source);
  for (int c = 1; c < count - 1; ++c) {
    if (level_ != RowLevel::Span && c == PageCol::kWarnings)
      warnings(c, {});
    else
      null(c);
  }
  text_from_file(count - 1, error.display());
  end_row();
}

void BatchBuilder::page_rows(std::string_view source, const PageResult& page, std::uint32_t index,
                             const std::vector<const Warning*>& page_warnings,
                             const std::string* label, const std::string* text) {
  if (level_ == RowLevel::Span)
    span_rows(source, page, index);
  else
    page_row(source, page, index, page_warnings, label, text);
}

void BatchBuilder::page_row(std::string_view source, const PageResult& page, std::uint32_t index,
                            const std::vector<const Warning*>& page_warnings,
                            const std::string* label, const std::string* given_text) {
  using namespace PageCol;
  str(kSource, source);
  i64(kPage, index);
  // A failed page fills width through needs_ocr with nulls (the half-open range stops before
  // warnings) but still records its warnings and error.
  if (page.error) {
    nulls(kWidth, kWarnings);
    warnings(kWarnings, page_warnings);
    text_from_file(kError, page.error->display());
    end_row();
    return;
  }
  // Width and height are the differences of the rect's coordinates, so a rect whose x1 is below x0
  // gives a negative width.
  f64(kWidth, page.rect[2] - page.rect[0]);
  f64(kHeight, page.rect[3] - page.rect[1]);
  i64(kRotation, page.rotation);
  if (label)
    text_from_file(kLabel, *label);
  else
    null(kLabel);
  // The counts are taken on the text that is actually stored, Markdown included, so char_count
  // always describes the text column of its own row.
  const std::string text = given_text ? *given_text : page_row_text(page, level_);
  const CharCounts counts = count_chars(text);
  str(kText, text);
  i64(kCharCount, static_cast<std::int64_t>(counts.chars));
  i64(kUndecodedCharCount, static_cast<std::int64_t>(counts.undecoded));
  i64(kImageCount, static_cast<std::int64_t>(page.image_count));
  i64(kNeedsOcr, page_needs_ocr(page, counts) ? 1 : 0);
  warnings(kWarnings, page_warnings);
  null(kError);
  end_row();
}

void BatchBuilder::span_rows(std::string_view source, const PageResult& page, std::uint32_t index) {
  using namespace SpanCol;
  // A failed page still yields one row. A page with no spans yields no rows at all.
  if (page.error) {
    str(kSource, source);
    i64(kPage, index);
    nulls(kBlock, kError);
    text_from_file(kError, page.error->display());
    end_row();
    return;
  }
  // Spans repeat their font name: the check for valid UTF-8 runs once per distinct name in a row.
  std::string_view last_font;
  bool last_font_valid = true;
  for (std::size_t b = 0; b < page.blocks.size(); ++b) {
    const auto& lines = page.blocks[b].lines;
    for (std::size_t l = 0; l < lines.size(); ++l) {
      const auto& spans = lines[l].spans;
      for (std::size_t s = 0; s < spans.size(); ++s) {
        const TextSpan& span = spans[s];
        str(kSource, source);
        i64(kPage, index);
        i64(kBlock, static_cast<std::int64_t>(b));
        i64(kLine, static_cast<std::int64_t>(l));
        i64(kSpan, static_cast<std::int64_t>(s));
        f64(kX0, span.bbox[0]);
        f64(kY0, span.bbox[1]);
        f64(kX1, span.bbox[2]);
        f64(kY1, span.bbox[3]);
        str(kText, span.text);
        // The font cache compares pointer and length, not content: the same name held in another
        // buffer is checked again, and only a name that repeats from the same bytes skips the
        // check.
        if (span.font.data() != last_font.data() || span.font.size() != last_font.size()) {
          last_font = span.font;
          last_font_valid = is_valid_utf8(last_font);
        }
        if (last_font_valid)
          str(kFont, span.font);
        else
          str(kFont, utf8_lossy_text(span.font));
        f64(kSize, span.size);
        // Masking keeps both values non-negative in their int32 columns: color keeps its low 24
        // bits, so 0xFF123456 becomes 0x123456; flags drops the sign bit.
        i64(kColor, static_cast<std::int64_t>(span.color & 0xFFFFFF));
        i64(kFlags, static_cast<std::int64_t>(span.flags & 0x7FFFFFFF));
        null(kError);
        end_row();
      }
    }
  }
}

}  // namespace quorvane_core
