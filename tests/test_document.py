"""The Document class: construction, indexing, metadata, outline, render-only mode."""

import pytest

import quorvane
from pdfgen import Outline, PdfWriter, build_pdf, paragraph_page

METADATA_KEYS = [
    "title", "author", "subject", "keywords", "creator", "producer",
    "creationDate", "modDate", "format", "encryption", "size",
]  # fmt: skip
TOC_KEYS = ["level", "title", "page", "page0", "kind", "uri", "to_point", "name"]


@pytest.fixture(scope="module")
def doc(three_pages):
    return quorvane.open(three_pages)


def test_open_and_constructor_agree(three_pages, doc):
    other = quorvane.Document(three_pages)
    assert type(doc) is quorvane.Document and type(other) is quorvane.Document
    assert [p.get_text() for p in other] == [p.get_text() for p in doc]
    assert other.get_toc(False) == doc.get_toc(False) and other.metadata == doc.metadata


def test_length_and_iteration(doc):
    assert len(doc) == doc.page_count == 3
    pages = list(doc)
    assert [p.number for p in pages] == [0, 1, 2]
    assert all(type(p) is quorvane.Page for p in pages)


@pytest.mark.parametrize("idx, number", [(0, 0), (2, 2), (-1, 2), (-3, 0)])
def test_subscript(doc, idx, number):
    assert doc[idx].number == number


@pytest.mark.parametrize("idx", [3, -4, 100, -(2**63)])
def test_subscript_out_of_range(doc, idx):
    with pytest.raises(IndexError) as info:
        doc[idx]
    assert str(info.value) == "page index %d out of range for 3 pages (0..2)" % idx


@pytest.mark.parametrize("key", [slice(0, 2), slice(None), slice(1, None), slice(None, None, -1), slice(5, 9), slice(-2, None)])
def test_slice_gives_a_list_of_pages(doc, key):
    assert [p.number for p in doc[key]] == list(range(3))[key]


def test_repr(doc, three_pages):
    assert repr(doc) == "<Document %r 3 pages>" % three_pages
    assert repr(doc[1]) == "<Page 1 of %r>" % three_pages
    with open(three_pages, "rb") as f:
        data = f.read()
    assert repr(quorvane.open(data)) == "<Document (bytes) 3 pages>"


def test_each_subscript_is_a_new_page_with_equal_content(doc):
    a, b = doc[0], doc[0]
    assert a is not b
    assert a.get_text("dict") == b.get_text("dict") and a.rect == b.rect


def test_metadata(doc):
    m = doc.metadata
    assert list(m) == METADATA_KEYS
    assert m["title"] == "Three pages" and m["author"] == "Tester"
    assert m["creationDate"] == "D:20240102030405Z"
    assert m["subject"] is None and m["modDate"] is None
    assert m["format"] == "PDF 1.6" and m["encryption"] is None and m["size"] is None
    assert doc.metadata is not m
    assert doc.is_encrypted is False and doc.is_linearized is False


def test_metadata_without_info(write_pdf):
    m = quorvane.open(write_pdf(build_pdf([paragraph_page(["x"])]))).metadata
    assert list(m) == METADATA_KEYS
    assert all(m[k] is None for k in METADATA_KEYS[:8]) and m["size"] is None


def test_toc(doc):
    assert doc.get_toc() == [[1, "Intro", 1], [2, "Details", 2], [1, "Summary", 3], [1, "Notes", 0]]
    full = doc.get_toc(simple=False)
    assert all(list(entry) == TOC_KEYS for entry in full)
    assert full[0] == {
        "level": 1, "title": "Intro", "page": 1, "page0": 0, "kind": "goto",
        "uri": None, "to_point": [72.0, 720.0], "name": None,
    }  # fmt: skip
    assert full[1]["to_point"] is None and full[1]["page0"] == 1
    assert full[3] == {
        "level": 1, "title": "Notes", "page": 0, "page0": None, "kind": "",
        "uri": None, "to_point": None, "name": None,
    }  # fmt: skip
    assert doc.get_toc() is not doc.get_toc()


def test_toc_named_destination(write_pdf):
    path = write_pdf(build_pdf([paragraph_page(["a"])], outline=[Outline("Named", dest="/nowhere")]))
    entry = quorvane.open(path).get_toc(False)[0]
    assert (entry["kind"], entry["name"], entry["page"], entry["page0"]) == ("named", "nowhere", 0, None)


def test_damaged_outline_opens_with_empty_toc(write_pdf):
    # The outline dictionary cannot be parsed, so reading the outline fails.
    w = PdfWriter()
    catalog, pages, page, outlines = w.reserve(), w.reserve(), w.reserve(), w.reserve()
    content = w.add_stream("", b"BT /F1 12 Tf 72 720 Td (Body) Tj ET")
    font = w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    w.set(catalog, "<< /Type /Catalog /Pages %d 0 R /Outlines %d 0 R >>" % (pages, outlines))
    w.set(pages, "<< /Type /Pages /Kids [%d 0 R] /Count 1 >>" % page)
    w.set(page, "<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 %d 0 R >> >> /Contents %d 0 R >>" % (pages, font, content))
    w.set(outlines, "<< /Type /Outlines /First 77 0 R /Count 3 >>")
    data = w.finish(catalog)
    # Same length, so the cross-reference offsets stay valid.
    data = data.replace(b"<< /Type /Outlines /First 77 0 R", b"<< /Type /Outlines /First ((((( ")
    d = quorvane.open(write_pdf(data))
    assert d.get_toc() == [] and len(d) == 1
    assert "Body" in d[0].get_text("text")


def test_render_only(three_pages):
    d = quorvane.open(three_pages, render_only=True)
    assert len(d) == d.page_count == 3
    assert [p.get_text("text") for p in d] == ["", "", ""]
    assert d[0].get_text("dict") == {"blocks": []} and d[0].get_images() == [] and d[0].get_links() == []
    assert d[1].rect == [0.0, 0.0, 0.0, 0.0]
    assert d.get_toc() == []
    m = d.metadata
    assert m["format"] == "PDF" and m["encryption"] is None and m["title"] is None
    assert d.is_encrypted is False and d.is_linearized is False


def test_render_only_with_a_claimed_page_count(write_pdf):
    # The page tree claims two billion pages; render-only mode must not allocate per claimed page.
    data = build_pdf([paragraph_page(["x"])]).replace(b"/Count 1 >>", b"/Count 2000000000 >>")
    d = quorvane.open(write_pdf(data), render_only=True)
    assert len(d) == 2_000_000_000
    assert d[-1].number == 1_999_999_999 and d[-1].get_text("text") == ""


@pytest.mark.parametrize("render_only", [False, True])
def test_open_errors(tmp_path, render_only):
    with pytest.raises(ValueError, match="No such file or directory"):
        quorvane.open(str(tmp_path / "missing.pdf"), render_only=render_only)


def test_close_and_context_manager(three_pages):
    d = quorvane.open(three_pages)
    assert d.close() is None
    assert "Hello world" in d[0].get_text("text")
    with quorvane.open(three_pages) as inner:
        assert type(inner) is quorvane.Document and len(inner) == 3
    d2 = quorvane.open(three_pages)
    with d2 as same:
        assert same is d2
    with pytest.raises(KeyError):
        with quorvane.open(three_pages):
            raise KeyError("propagates")
    assert d2.__exit__(None, None, None) is None
