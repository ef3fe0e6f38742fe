#pragma once
// Tables of a page, found from its laid-out text and its painted paths.
//
// find_tables(blocks, drawings, options) is the entry point for callers that hold an extracted
// page: pass PageResult::blocks and PageResult::drawings (extract with
// ExtractOptions::include_drawings, or no ruled table can be seen) and get the tables in reading
// order (top to bottom), each with its grid, header rows and cells with their text. Coordinates
// are PDF user space (y up); row 0 is the top row.
//
// Strategies:
// - Lines: a grid of edges (stroked axis-aligned segments, rectangle borders, filled
//   rectangles at most 3 pt thick). Edges are snapped, joined and intersected; a boundary
//   missing between two grid cells merges them (rowspan / colspan).
// - Text: columns from word alignment across consecutive text rows, whose gutters are wider
//   than the word gaps of running text; rows from baselines, a wrapped cell kept as one cell.
// - Auto: a grid where edges form one; horizontal rules alone (rules above, between and below
//   the rows, or striped row backgrounds) bound a table whose columns come from the text;
//   elsewhere the text strategy, only where at least two columns of aligned words run over at
//   least three text rows and the cells are not running prose.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quorvane/content.hpp"
#include "quorvane/layout.hpp"

namespace quorvane_core {

enum class TableStrategy : std::uint8_t { Auto, Lines, Text };

struct TableOptions {
  TableStrategy strategy = TableStrategy::Auto;
  // Only text and edges within this box count.
  std::optional<Rect> clip;
};

struct TableCell {
  Rect bbox{};
  std::uint32_t row = 0, col = 0;
  std::uint32_t rowspan = 1, colspan = 1;
  // Words joined by spaces, the cell's lines by line feeds.
  std::string text;
  // The page the cell lies on (a table stitched over pages has cells on several).
  std::uint32_t page = 0;
};

struct Table {
  Rect bbox{};  // on the first page of the table
  std::uint32_t page = 0;
  std::vector<std::uint32_t> pages;  // every page the table lies on, in order
  std::uint32_t row_count = 0, col_count = 0;
  std::uint32_t header_rows = 0;
  // Column boundaries, left to right (col_count + 1 of them).
  std::vector<double> col_edges;
  // Cells ordered by row, then column; a spanning cell appears once, at its top left position.
  std::vector<TableCell> cells;
};

// The tables of one page. `page` is stored in the tables and their cells.
std::vector<Table> find_tables(std::span<const TextBlock> blocks, std::span<const Drawing> drawings,
                               const TableOptions& options = {}, std::uint32_t page = 0);

// Joins tables that run over a page break: the last table of a page that ends near the bottom
// of its page (`page_rects` gives each page's box) and the first table of the next page that
// starts near its top, with the same column boundaries, become one table (a repeated header row
// on the later page is dropped). `per_page[i]` holds the tables of page i.
std::vector<Table> stitch_tables(std::vector<std::vector<Table>> per_page,
                                 std::span<const Rect> page_rects,
                                 std::span<const std::vector<TextBlock>* const> page_blocks);

// Removes from `blocks` the spans that lie inside a table (their centre in the table's box), so
// the tables' text is not given twice; lines and blocks left empty are dropped, boxes shrink.
void remove_table_text(std::vector<TextBlock>& blocks, std::span<const Table> tables);

}  // namespace quorvane_core
