"""quorvane.extract_arrow: rows as Arrow record batches read by pyarrow and polars, and the Parquet
output of `quorvane batch`."""

import io
import pathlib
import subprocess
import sys

import pytest
import quorvane

pa = pytest.importorskip("pyarrow")
pq = pytest.importorskip("pyarrow.parquet")

from conftest import three_page_pdf  # noqa: E402
from pdfgen import Image, Page, PdfWriter, build_pdf, paragraph_page  # noqa: E402

PAGE_SCHEMA = [
    ("source", pa.string()),
    ("page", pa.int32()),
    ("width", pa.float64()),
    ("height", pa.float64()),
    ("rotation", pa.int32()),
    ("label", pa.string()),
    ("text", pa.string()),
    ("char_count", pa.int64()),
    ("undecoded_char_count", pa.int64()),
    ("image_count", pa.int64()),
    ("needs_ocr", pa.bool_()),
    ("warnings", pa.list_(pa.field("item", pa.string(), nullable=False))),
    ("error", pa.string()),
]
SPAN_SCHEMA = [
    ("source", pa.string()),
    ("page", pa.int32()),
    ("block", pa.int32()),
    ("line", pa.int32()),
    ("span", pa.int32()),
    ("x0", pa.float64()),
    ("y0", pa.float64()),
    ("x1", pa.float64()),
    ("y1", pa.float64()),
    ("text", pa.string()),
    ("font", pa.string()),
    ("size", pa.float64()),
    ("color", pa.int32()),
    ("flags", pa.int32()),
    ("error", pa.string()),
]


def scanned_page_pdf() -> bytes:
    """One page without text, covered by an image: a scan waiting for OCR."""
    return build_pdf([Page(images=[Image(0, 0, 612, 792)])])


@pytest.mark.parametrize("level, columns", [("page", PAGE_SCHEMA), ("span", SPAN_SCHEMA)])
def test_schema_of_each_level(level, columns):
    schema = pa.RecordBatchReader.from_stream(quorvane.extract_arrow([], level)).schema
    assert [(f.name, f.type) for f in schema] == columns
    assert not schema.field("source").nullable and schema.field("error").nullable


def test_many_documents_with_failures_in_the_middle(tmp_path, three_pages):
    good = pathlib.Path(three_pages)
    missing = tmp_path / "missing.pdf"
    sources = [good, str(missing), b"not a pdf at all", io.BytesIO(scanned_page_pdf()), three_pages]
    table = pa.table(quorvane.extract_arrow(sources))
    rows = table.to_pylist()
    assert [r["source"] for r in rows] == [three_pages] * 3 + [str(missing), "2", "3"] + [three_pages] * 3
    assert [r["page"] for r in rows] == [0, 1, 2, None, None, 0, 0, 1, 2]
    for failed in rows[3:5]:
        assert failed["error"] and failed["text"] is None and failed["warnings"] == []
    assert "cannot open" in rows[3]["error"]
    assert all(r["error"] is None for r in rows[:3] + rows[5:])
    # The rows agree with the page objects.
    doc = quorvane.open(three_pages)
    assert [r["text"] for r in rows[:3]] == [p.get_text("text") for p in doc]
    assert [r["char_count"] for r in rows[:3]] == [len(p.get_text("text")) for p in doc]
    assert rows[0]["image_count"] == 1 and rows[1]["image_count"] == 0
    assert (rows[0]["width"], rows[0]["height"], rows[0]["rotation"]) == (612, 792, 0)
    assert rows[5]["needs_ocr"] is True and rows[5]["text"] == "" and rows[5]["image_count"] == 1
    assert not any(r["needs_ocr"] for r in rows[:3])


def test_polars_and_pyarrow_read_the_same_table(three_pages):
    pl = pytest.importorskip("polars")
    rows = quorvane.extract_arrow([three_pages, b"broken", three_pages], names=["a", "b", "c"])
    via_arrow = pl.from_arrow(pa.table(rows))
    direct = pl.DataFrame(rows)  # reads the stream again
    assert direct.equals(via_arrow)
    assert direct.shape == (7, len(PAGE_SCHEMA))
    assert direct["source"].to_list() == ["a"] * 3 + ["b"] + ["c"] * 3


def test_span_rows_are_the_spans_of_the_dict_output(three_pages):
    rows = pa.table(quorvane.extract_arrow(three_pages, level="span")).to_pylist()
    blocks, _ = quorvane.extract(three_pages, include_images=False)
    expected = []
    counters = {}
    for block in blocks:
        b = counters.setdefault(block["page"], 0)
        counters[block["page"]] = b + 1
        for li, line in enumerate(block["lines"]):
            for si, span in enumerate(line["spans"]):
                x0, y0, x1, y1 = span["bbox"]
                expected.append(
                    dict(page=block["page"], block=b, line=li, span=si, x0=x0, y0=y0, x1=x1, y1=y1,
                         text=span["text"], font=span["font"], size=span["size"], color=span["color"],
                         flags=span["flags"])
                )
    got = [{k: v for k, v in r.items() if k not in ("source", "error")} for r in rows]
    assert got == expected and len(got) > 3
    assert {r["source"] for r in rows} == {three_pages}


def test_long_documents_stream_in_batches_of_pages(tmp_path):
    doc = build_pdf([paragraph_page(["page %d" % i]) for i in range(7)])
    reader = pa.RecordBatchReader.from_stream(
        quorvane.extract_arrow([doc, doc], batch_pages=3, names=["x", "y"])
    )
    batches = list(reader)
    assert [b.num_rows for b in batches] == [3, 3, 1, 3, 3, 1]
    table = pa.Table.from_batches(batches)
    assert table.column("page").to_pylist() == list(range(7)) * 2
    assert table.column("text").to_pylist()[:2] == ["page 0\n\n", "page 1\n\n"]


def failing_page_pdf() -> bytes:
    """Two pages: the first shows "fine", the second's content stream is an object that does not
    parse, so that page fails."""
    w = PdfWriter()
    catalog, pages = w.reserve(), w.reserve()
    font = w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    good = w.add_stream("", b"BT /F1 12 Tf 72 700 Td (fine) Tj ET")
    bad = w.add(")")
    kids = []
    for contents in (good, bad):
        kids.append(
            w.add(
                "<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 %d 0 R >> >> "
                "/Contents %d 0 R >>" % (pages, font, contents)
            )
        )
    w.set(catalog, "<< /Type /Catalog /Pages %d 0 R >>" % pages)
    w.set(pages, "<< /Type /Pages /Kids [%s] /Count 2 >>" % " ".join("%d 0 R" % k for k in kids))
    return w.finish(catalog)


def test_a_failed_page_is_a_row_with_its_error():
    rows = pa.table(quorvane.extract_arrow(failing_page_pdf())).to_pylist()
    assert [r["page"] for r in rows] == [0, 1]
    assert rows[0]["text"] == "fine\n\n" and rows[0]["error"] is None
    assert rows[1]["error"] and rows[1]["text"] is None and rows[1]["width"] is None
    assert any("page 2 failed" in w for w in rows[1]["warnings"])
    spans = pa.table(quorvane.extract_arrow(failing_page_pdf(), "span")).to_pylist()
    assert [(r["page"], r["text"], r["error"] is None) for r in spans] == [(0, "fine", True), (1, None, False)]


def test_arguments():
    with pytest.raises(ValueError, match="argument 'level'"):
        quorvane.extract_arrow([], level="pages")
    with pytest.raises(ValueError, match="argument 'names': 1 names for 2 documents"):
        quorvane.extract_arrow([b"a", b"b"], names=["a"])
    with pytest.raises(ValueError, match="argument 'batch_pages'"):
        quorvane.extract_arrow([], batch_pages=0)
    with pytest.raises(TypeError, match="argument 'sources'"):
        quorvane.extract_arrow(12)
    with pytest.raises(TypeError, match="extract_arrow"):
        quorvane.ArrowRows()
    rows = quorvane.extract_arrow(x for x in [b"a"])  # any iterable of documents
    assert rows.level == "page" and "sources=1" in repr(rows)
    assert pa.table(rows).column("source").to_pylist() == ["0"]


def test_rows_can_be_read_again_and_an_unread_capsule_is_released(three_pages):
    rows = quorvane.extract_arrow([three_pages] * 3)
    capsule = rows.__arrow_c_stream__()
    del capsule  # never imported: the stream is released with the capsule
    assert pa.table(rows).equals(pa.table(rows))


def run_cli(*args, env_code=""):
    code = env_code + "import sys, quorvane.__main__ as m; sys.exit(m.main(sys.argv[1:]))"
    return subprocess.run([sys.executable, "-c", code, *args], capture_output=True, timeout=300)


def test_batch_to_parquet_round_trip(tmp_path, three_pages):
    folder = tmp_path / "in"
    folder.mkdir()
    (folder / "a.pdf").write_bytes(three_page_pdf())
    (folder / "b.pdf").write_bytes(b"%PDF-1.7 broken")
    (folder / "c.pdf").write_bytes(scanned_page_pdf())
    out = tmp_path / "rows.parquet"
    r = run_cli("batch", str(folder), "--format", "parquet", "--out", str(out))
    assert r.returncode == 1, r.stderr
    assert "1 of 3 files failed" in r.stderr.decode() and "b.pdf" in r.stderr.decode()
    files = sorted(str(p) for p in folder.iterdir())
    expected = pa.table(quorvane.extract_arrow(files))
    assert pq.read_table(out).equals(expected)
    assert not (tmp_path / "rows.parquet.part").exists()

    spans = tmp_path / "spans.parquet"
    r = run_cli("batch", str(folder / "a.pdf"), "--format", "parquet", "--level", "span", "--out", str(spans))
    assert r.returncode == 0, r.stderr
    assert pq.read_table(spans).equals(pa.table(quorvane.extract_arrow([str(folder / "a.pdf")], "span")))


def test_batch_to_parquet_without_pyarrow_says_so(tmp_path, three_pages):
    block = (
        "import sys\n"
        "class NoArrow:\n"
        "    def find_spec(self, name, path=None, target=None):\n"
        "        if name.split('.')[0] == 'pyarrow': raise ImportError('no pyarrow here')\n"
        "sys.meta_path.insert(0, NoArrow())\n"
    )
    r = run_cli("batch", three_pages, "--format", "parquet", "--out", str(tmp_path / "x.parquet"), env_code=block)
    assert r.returncode == 2
    assert b"needs pyarrow" in r.stderr and b"pip install pyarrow" in r.stderr
