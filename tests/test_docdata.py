"""Document data: form fields, embedded files, XMP metadata, annotations, and their CLI commands."""

import subprocess
import sys

import pytest

import quorvane
from pdfgen import HELVETICA_WIDTHS, PdfWriter, pdf_string

XMP = '<x:xmpmeta xmlns:x="adobe:ns:meta/"><dc:title>Forms</dc:title></x:xmpmeta>'
ATTACHED = b"name,count\nalpha,3\n"


def rich_pdf() -> bytes:
    """One page with a line of text and a highlight over "middle"; a form of text, password,
    checkbox, radio and choice fields; an embedded CSV; an attached note; an XMP stream."""
    w = PdfWriter()
    catalog, pages, page = w.reserve(), w.reserve(), w.reserve()
    font = w.add(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding "
        "/FirstChar 32 /LastChar 126 /Widths [%s] >>" % " ".join(map(str, HELVETICA_WIDTHS))
    )
    content = w.add_stream("", b"BT /F1 12 Tf 72 700 Td (left middle right) Tj ET\n")
    p = "%d 0 R" % page

    def widget(rect, extra=""):
        return "/Type /Annot /Subtype /Widget /Rect [%s] /P %s %s" % (rect, p, extra)

    name = w.add("<< /T (name) /FT /Tx /V (Ada Lovelace) /DV (nobody) /Ff 2 %s >>" % widget("72 600 272 620"))
    secret = w.add("<< /T (secret) /FT /Tx /V (hunter2) /Ff 8192 %s >>" % widget("72 570 272 590"))
    agree = w.add("<< /T (agree) /FT /Btn /V /Yes /Ff 1 %s /AS /Yes >>" % widget("72 540 90 558"))
    radio = w.reserve()
    r1 = w.add("<< /Parent %d 0 R %s /AS /Off >>" % (radio, widget("72 510 90 528")))
    r2 = w.add("<< /Parent %d 0 R %s /AS /Blue >>" % (radio, widget("100 510 118 528")))
    w.set(radio, "<< /T (colour) /FT /Btn /Ff 49152 /V /Blue /Kids [%d 0 R %d 0 R] >>" % (r1, r2))
    group = w.reserve()
    pick = w.add(
        "<< /Parent %d 0 R /T (size) /FT /Ch /V (M) /Opt [(S) [(M) (Medium)] (L)] %s >>" % (group, widget("72 480 172 500"))
    )
    w.set(group, "<< /T (order) /Kids [%d 0 R] >>" % pick)

    csv = w.add_stream(
        "/Type /EmbeddedFile /Subtype /text#2Fcsv /Params << /Size %d /CreationDate (D:20240102030405Z) >>" % len(ATTACHED),
        ATTACHED,
        compress=True,
    )
    spec = w.add("<< /Type /Filespec /F (data.csv) /UF (data.csv) /Desc (Counts) /EF << /F %d 0 R >> >>" % csv)
    note_data = w.add_stream("/Type /EmbeddedFile", b"note")
    note = w.add(
        "<< /Type /Annot /Subtype /FileAttachment /Rect [300 700 320 720] /Contents (see note) "
        "/FS << /Type /Filespec /F (note.txt) /EF << /F %d 0 R >> >> >>" % note_data
    )
    # "middle " runs from about 91.3 to 130 at 12 pt from x 72.
    highlight = w.add(
        "<< /Type /Annot /Subtype /Highlight /Rect [92 695 130 712] /T (Reviewer) /Contents %s "
        "/M (D:20240305060708Z) /QuadPoints [92 712 130 712 92 695 130 695] >>" % pdf_string("check this").decode()
    )
    xmp = w.add_stream("/Type /Metadata /Subtype /XML", XMP.encode())
    annots = " ".join("%d 0 R" % n for n in (name, secret, agree, r1, r2, pick, note, highlight))
    w.set(
        page,
        "<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 %d 0 R >> >> "
        "/Contents %d 0 R /Annots [%s] >>" % (pages, font, content, annots),
    )
    w.set(pages, "<< /Type /Pages /Kids [%s] /Count 1 >>" % p)
    fields = " ".join("%d 0 R" % n for n in (name, secret, agree, radio, group))
    w.set(
        catalog,
        "<< /Type /Catalog /Pages %d 0 R /AcroForm << /Fields [%s] >> /Metadata %d 0 R "
        "/Names << /EmbeddedFiles << /Names [(data) %d 0 R] >> >> >>" % (pages, fields, xmp, spec),
    )
    return w.finish(catalog)


@pytest.fixture(scope="module")
def rich(tmp_path_factory):
    path = tmp_path_factory.mktemp("docdata") / "rich.pdf"
    path.write_bytes(rich_pdf())
    return str(path)


@pytest.mark.parametrize("lazy", [False, True])
def test_form_fields(rich, lazy):
    fields = {f["name"]: f for f in quorvane.open(rich, lazy=lazy).get_form_fields()}
    assert list(fields) == ["name", "secret", "agree", "colour", "order.size"]
    table = [
        # name, type, value, default, options, read_only, required, password, widgets
        ("name", "text", "Ada Lovelace", "nobody", [], False, True, False, 1),
        ("secret", "text", None, None, [], False, False, True, 1),
        ("agree", "checkbox", "Yes", None, [], True, False, False, 1),
        ("colour", "radio", "Blue", None, [], False, False, False, 2),
        ("order.size", "choice", "M", None, ["S", "Medium", "L"], False, False, False, 1),
    ]
    for name, kind, value, default, options, read_only, required, password, widgets in table:
        f = fields[name]
        assert (f["type"], f["value"], f["default"], f["options"]) == (kind, value, default, options), name
        assert (f["read_only"], f["required"], f["password"]) == (read_only, required, password), name
        assert len(f["widgets"]) == widgets and all(w["page"] == 0 for w in f["widgets"]), name
    assert fields["name"]["widgets"][0]["rect"] == [72.0, 600.0, 272.0, 620.0]


def test_embedded_files_and_xmp(rich):
    doc = quorvane.open(rich)
    files = doc.embedded_files()
    assert [(f["name"], f["filename"], f["page"]) for f in files] == [("data", "data.csv", None), ("note.txt", "note.txt", 0)]
    csv = files[0]
    assert (csv["description"], csv["size"], csv["subtype"], csv["creationDate"]) == ("Counts", len(ATTACHED), "text/csv", "D:20240102030405Z")
    assert "data" not in csv
    assert [f["data"] for f in doc.embedded_files(data=True)] == [ATTACHED, b"note"]
    assert doc.xmp_metadata == XMP
    with open(rich, "rb") as f:
        assert quorvane.open(f.read()).xmp_metadata == XMP


def test_annotations(rich):
    annots = quorvane.open(rich)[0].get_annotations()
    assert [a["type"] for a in annots] == ["Widget"] * 6 + ["FileAttachment", "Highlight"]
    mark = annots[-1]
    assert (mark["author"], mark["contents"], mark["modDate"], mark["text"]) == ("Reviewer", "check this", "D:20240305060708Z", "middle")
    assert annots[-2]["text"] is None and annots[-2]["contents"] == "see note"


def test_cli(rich, tmp_path):
    def run(*args):
        r = subprocess.run([sys.executable, "-m", "quorvane", *args], capture_output=True, text=True, timeout=60)
        assert r.returncode == 0, r.stderr
        return r.stdout

    assert run("fields", rich).splitlines()[0] == "name\ttext\tAda Lovelace"
    assert "secret\ttext\t\n" in run("fields", rich)
    assert run("attachments", rich, "--save", str(tmp_path)).splitlines() == ["data\t%d\ttext/csv\tCounts" % len(ATTACHED), "note.txt\t4\t\t"]
    assert (tmp_path / "data.csv").read_bytes() == ATTACHED and (tmp_path / "note.txt").read_bytes() == b"note"
    run("attachments", rich, "--save", str(tmp_path))  # again: new names, nothing overwritten
    assert (tmp_path / "data-2.csv").read_bytes() == ATTACHED
    info = run("info", rich)
    assert "Form fields: 5\n" in info and "Attachments: data, note.txt\n" in info
