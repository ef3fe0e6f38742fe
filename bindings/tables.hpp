// Conversion of a page's drawings and tables into Python objects.
#pragma once

#include <optional>
#include <vector>

#include "py_support.hpp"
#include "quorvane/content.hpp"
#include "quorvane/tables.hpp"

namespace quorvane_py {

// One dict per painted path: "type" ("s", "f" or "fs"), "rect", "width", "color" and "fill"
// (sRGB integers, None for the part not painted), "even_odd", "clip" (None when nothing clips)
// and "items": ("l", p1, p2), ("re", rect) and ("c", p1, p2, p3, p4) tuples of float tuples.
PyObject* drawings_list(const std::vector<qc::Drawing>& drawings);

// One table: "page", "pages", "bbox", "row_count", "col_count", "header_rows" and "cells" (dicts
// with "bbox", "row", "col", "rowspan", "colspan", "text" and "page"); with `as_block`, "type" = 2
// first (a table among the text blocks of extract).
PyObject* table_dict(const qc::Table& table, bool as_block);
PyObject* tables_list(const std::vector<qc::Table>& tables);
// The strategy argument: "auto", "lines" or "text"; false with ValueError set otherwise.
bool arg_strategy(PyObject* value, qc::TableStrategy* out);
// The clip argument: None, or four numbers x0, y0, x1, y1.
bool arg_clip(PyObject* value, std::optional<qc::Rect>* out);

}  // namespace quorvane_py
