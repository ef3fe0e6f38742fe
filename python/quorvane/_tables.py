"""Tables found by the core, as objects: rows of text, Markdown, HTML and pandas frames."""

from __future__ import annotations

import html
from typing import Any, Dict, List, Optional, Sequence, Tuple

Rect = Tuple[float, float, float, float]


class TableCell:
    """One cell: its box, its top-left grid position, how many rows and columns it covers, its
    text (lines joined by line feeds) and the page it lies on."""

    __slots__ = ("bbox", "row", "col", "rowspan", "colspan", "text", "page")

    def __init__(self, d: Dict[str, Any]) -> None:
        self.bbox: Rect = d["bbox"]
        self.row: int = d["row"]
        self.col: int = d["col"]
        self.rowspan: int = d["rowspan"]
        self.colspan: int = d["colspan"]
        self.text: str = d["text"]
        self.page: int = d["page"]

    def __repr__(self) -> str:
        return "TableCell(row=%d, col=%d, rowspan=%d, colspan=%d, text=%r)" % (
            self.row, self.col, self.rowspan, self.colspan, self.text)  # fmt: skip


class Table:
    """A table of a page (or of several pages, when it runs over page breaks)."""

    __slots__ = ("bbox", "page", "pages", "row_count", "col_count", "header_rows", "cells")

    def __init__(self, d: Dict[str, Any]) -> None:
        self.bbox: Rect = d["bbox"]
        self.page: int = d["page"]
        self.pages: List[int] = d["pages"]
        self.row_count: int = d["row_count"]
        self.col_count: int = d["col_count"]
        self.header_rows: int = d["header_rows"]
        self.cells: List[TableCell] = [TableCell(c) for c in d["cells"]]

    def __repr__(self) -> str:
        return "Table(page=%d, rows=%d, cols=%d, bbox=%r)" % (
            self.page, self.row_count, self.col_count, self.bbox)  # fmt: skip

    def _grid(self) -> List[List[Optional[TableCell]]]:
        """Each position's cell: the cell itself at its top left, the spanning cell elsewhere."""
        grid: List[List[Optional[TableCell]]] = [[None] * self.col_count for _ in range(self.row_count)]
        for c in self.cells:
            for r in range(c.row, min(c.row + c.rowspan, self.row_count)):
                for k in range(c.col, min(c.col + c.colspan, self.col_count)):
                    grid[r][k] = c
        return grid

    def extract(self) -> List[List[Optional[str]]]:
        """Rows of cell texts; None where a spanning cell covers a position it does not start."""
        rows: List[List[Optional[str]]] = []
        for r, line in enumerate(self._grid()):
            row: List[Optional[str]] = []
            for k, c in enumerate(line):
                if c is None:
                    row.append("")
                elif c.row == r and c.col == k:
                    row.append(c.text)
                else:
                    row.append(None)
            rows.append(row)
        return rows

    def to_markdown(self) -> str:
        """A pipe table; a spanning cell's text is repeated in every position it covers. Without
        header rows the first row heads the table."""
        grid = self._grid()

        def cell(c: Optional[TableCell]) -> str:
            if c is None:
                return ""
            return c.text.replace("|", "\\|").replace("\n", "<br>")

        lines = []
        head = max(self.header_rows, 1)
        for r, row in enumerate(grid):
            lines.append("|" + "|".join(cell(c) for c in row) + "|")
            if r == head - 1:
                lines.append("|" + "|".join("---" for _ in row) + "|")
        return "\n".join(lines) + "\n"

    def to_html(self) -> str:
        """An HTML table; header rows in <thead> with <th> cells, spans kept as rowspan/colspan."""
        by_row: Dict[int, List[TableCell]] = {}
        for c in self.cells:
            by_row.setdefault(c.row, []).append(c)
        out = ["<table>"]
        for r in range(self.row_count):
            if r == 0 and self.header_rows:
                out.append("<thead>")
            if r == self.header_rows:
                out.append("<tbody>")
            tag = "th" if r < self.header_rows else "td"
            parts = []
            for c in sorted(by_row.get(r, []), key=lambda c: c.col):
                attrs = ""
                if c.rowspan > 1:
                    attrs += ' rowspan="%d"' % c.rowspan
                if c.colspan > 1:
                    attrs += ' colspan="%d"' % c.colspan
                text = html.escape(c.text).replace("\n", "<br>")
                parts.append("<%s%s>%s</%s>" % (tag, attrs, text, tag))
            out.append("<tr>" + "".join(parts) + "</tr>")
            if r == self.header_rows - 1:
                out.append("</thead>")
        if self.row_count > self.header_rows:
            out.append("</tbody>")
        out.append("</table>")
        return "\n".join(out) + "\n"

    def to_pandas(self) -> Any:
        """A pandas DataFrame (pandas is imported only here); header rows become the columns."""
        import pandas

        grid = self._grid()
        texts = [[c.text if c is not None else "" for c in row] for row in grid]
        head, body = texts[: self.header_rows], texts[self.header_rows :]
        if not head:
            return pandas.DataFrame(body)
        if len(head) == 1:
            columns: Sequence[Any] = head[0]
        else:
            columns = pandas.MultiIndex.from_arrays(head)
        return pandas.DataFrame(body, columns=columns)


def page_find_tables(self: Any, strategy: str = "auto", clip: Optional[Sequence[float]] = None) -> List[Table]:
    """The page's tables, top to bottom. strategy: "auto" (ruled grids, tables between
    horizontal rules, borderless tables of aligned words), "lines" (grids of drawn edges only) or
    "text" (word alignment only); clip: only text and edges within (x0, y0, x1, y1) count."""
    return [Table(d) for d in self._find_tables(strategy, clip)]


def document_find_tables(self: Any, strategy: str = "auto") -> List[Table]:
    """The tables of every page; a table that runs on from the bottom of one page to the top of
    the next with the same columns is one table with its `pages` (a repeated header dropped)."""
    return [Table(d) for d in self._find_tables(strategy)]
