"""Drawings and tables of a page."""

from __future__ import annotations

import pytest

import quorvane
from pdfgen import Page, Text, build_pdf


def open_pages(*pages: Page) -> quorvane.Document:
    return quorvane.Document(build_pdf(list(pages)))


def test_drawings_under_a_scaled_flipped_ctm():
    paths = (
        b"q 2 0 0 -2 100 800 cm 0.5 w 1 0 0 RG 10 20 30 40 re S Q "
        b"q 0 0 0.5 rg 0 0 200 100 re W n 0 0 m 300 0 l 300 50 l h f Q "
        b"0 0 m 10 10 20 10 30 0 c B"
    )
    doc = open_pages(Page(paths=paths))
    rect, filled, curve = doc[0].get_drawings()
    assert rect == {
        "type": "s", "rect": (120.0, 680.0, 180.0, 760.0), "width": 1.0, "color": 0xFF0000,
        "fill": None, "even_odd": False, "clip": None,
        "items": [("re", (120.0, 680.0, 180.0, 760.0))],
    }  # fmt: skip
    assert filled["type"] == "f" and filled["fill"] == 0x000080 and filled["color"] is None
    assert filled["clip"] == (0.0, 0.0, 200.0, 100.0)
    assert [i[0] for i in filled["items"]] == ["l", "l", "l"]
    assert filled["items"][2] == ("l", (300.0, 50.0), (0.0, 0.0))
    assert curve["type"] == "fs"
    assert curve["items"] == [("c", (0.0, 0.0), (10.0, 10.0), (20.0, 10.0), (30.0, 0.0))]
    # Text extraction is untouched by the recording.
    assert doc[0].get_text("text") == ""


def grid_paths(xs, ys):
    """Lines over the whole grid at each of xs and ys."""
    out = [b"0.5 w"]
    for x in xs:
        out.append(b"%g %g m %g %g l S" % (x, ys[0], x, ys[-1]))
    for y in ys:
        out.append(b"%g %g m %g %g l S" % (xs[0], y, xs[-1], y))
    return b" ".join(out) + b" "


# A ruled table whose header "Fruit" spans two columns and whose "Note" cell spans two rows:
# columns at 90 | 190 | 290 | 390, rows at 720 | 700 | 680 | 660.
MERGED_PATHS = (
    b"0.5 w 90 720 m 390 720 l S 90 700 m 390 700 l S 90 680 m 290 680 l S 90 660 m 390 660 l S "
    b"90 720 m 90 660 l S 190 700 m 190 660 l S 290 720 m 290 660 l S 390 720 m 390 660 l S"
)
MERGED_TEXT = [
    Text(95, 706, "Fruit"), Text(295, 706, "Note"),
    Text(95, 686, "apple"), Text(195, 686, "red"), Text(295, 676, "both ripe"),
    Text(95, 666, "pear"), Text(195, 666, "green"),
]  # fmt: skip


def test_merged_cells_through_the_api():
    doc = open_pages(Page(texts=[Text(90, 760, "Fruit list")] + MERGED_TEXT, paths=MERGED_PATHS))
    (table,) = doc[0].find_tables()
    assert (table.page, table.row_count, table.col_count) == (0, 3, 3)
    assert table.bbox == (90.0, 660.0, 390.0, 720.0)
    spans = {(c.row, c.col): (c.rowspan, c.colspan, c.text) for c in table.cells}
    assert spans[(0, 0)] == (1, 2, "Fruit") and spans[(1, 2)] == (2, 1, "both ripe")
    assert table.extract() == [["Fruit", None, "Note"], ["apple", "red", "both ripe"], ["pear", "green", None]]
    assert table.to_markdown() == (
        "|Fruit|Fruit|Note|\n|---|---|---|\n|apple|red|both ripe|\n|pear|green|both ripe|\n"
    )
    assert table.to_html() == (
        "<table>\n<tbody>\n"
        '<tr><td colspan="2">Fruit</td><td>Note</td></tr>\n'
        '<tr><td>apple</td><td>red</td><td rowspan="2">both ripe</td></tr>\n'
        "<tr><td>pear</td><td>green</td></tr>\n"
        "</tbody>\n</table>\n"
    )
    # A clip away from the table finds nothing; a strategy that is not known is refused.
    assert doc[0].find_tables(clip=(0, 0, 80, 80)) == []
    with pytest.raises(ValueError, match="strategy"):
        doc[0].find_tables(strategy="grid")


def test_extract_with_tables_gives_table_blocks_and_no_repeated_words():
    pdf = build_pdf([Page(texts=[Text(90, 760, "Fruit list")] + MERGED_TEXT, paths=MERGED_PATHS)])
    blocks, _ = quorvane.extract(pdf, tables=True)
    tables = [b for b in blocks if b["type"] == 2]
    texts = " ".join(s["text"] for b in blocks if b["type"] == 0 for l in b["lines"] for s in l["spans"])
    assert len(tables) == 1 and tables[0]["page"] == 0
    assert [c["text"] for c in tables[0]["cells"]][:2] == ["Fruit", "Note"]
    assert texts == "Fruit list"
    # Without the flag the text blocks hold everything and no table block appears.
    blocks, _ = quorvane.extract(pdf)
    assert all(b["type"] == 0 for b in blocks) and "apple" in str(blocks)


def _ruled_page(rows, top):
    xs, ys = [90, 190, 290, 390], [top - 20 * i for i in range(len(rows) + 1)]
    texts = [Text(95 + 100 * c, top - 14 - 20 * r, s) for r, row in enumerate(rows) for c, s in enumerate(row)]
    return texts, grid_paths(xs, ys)


def test_table_over_two_pages_is_stitched(tmp_path, capsys):
    head = ["Name", "Kind", "Count"]
    t1, p1 = _ruled_page([head, ["ax", "tool", "2"], ["saw", "tool", "1"]], 740)
    t2, p2 = _ruled_page([head, ["nail", "part", "90"]], 780)
    pdf = build_pdf([Page(texts=[Text(95, 760, "Inventory")] + t1, paths=p1), Page(texts=t2, paths=p2)])
    doc = quorvane.Document(pdf)
    (table,) = doc.find_tables()
    assert table.pages == [0, 1] and table.header_rows == 1
    assert table.extract() == [head, ["ax", "tool", "2"], ["saw", "tool", "1"], ["nail", "part", "90"]]
    assert [c.page for c in table.cells if c.text == "nail"] == [1]
    # The command line prints the stitched table.
    from quorvane.__main__ import main

    path = tmp_path / "inventory.pdf"
    path.write_bytes(pdf)
    assert main(["tables", str(path), "--format", "csv"]) == 0
    assert capsys.readouterr().out == "# page 1, table 1\nName,Kind,Count\nax,tool,2\nsaw,tool,1\nnail,part,90\n"
    assert main(["tables", str(path), "--format", "md"]) == 0
    assert capsys.readouterr().out.splitlines()[:2] == ["|Name|Kind|Count|", "|---|---|---|"]


def test_to_pandas_uses_the_header_rows():
    pandas = pytest.importorskip("pandas")
    head = ["Name", "Kind", "Count"]
    texts, paths = _ruled_page([head, ["ax", "tool", "2"]], 740)
    (table,) = open_pages(Page(texts=texts, paths=paths))[0].find_tables()
    table.header_rows = 1  # a plain first row: no header is found by itself
    frame = table.to_pandas()
    assert isinstance(frame, pandas.DataFrame)
    assert list(frame.columns) == head and frame.values.tolist() == [["ax", "tool", "2"]]
