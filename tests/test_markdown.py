"""Markdown from real files: get_text("markdown"), Document.to_markdown and the CLI command."""

import json
import os
import subprocess
import sys

import pytest
import quorvane

from pdfgen import Image, Link, Outline, Page, Text, build_pdf, text_width

# Helvetica-Bold advance widths of the few letters the bold runs below use.
BOLD_WIDTHS = {"k": 556, "e": 556, "y": 556}


def bold_width(text, size):
    return sum(BOLD_WIDTHS[c] for c in text) * size / 1000


def styled_page():
    x_key = 72 + text_width("The ", 12)
    x_rest = x_key + bold_width("key", 12)
    x_home = 72 + text_width("Visit the ", 12)
    w_home = text_width("homepage", 12)
    return Page(
        texts=[
            Text(72, 720, "Annual Review", 24),
            Text(72, 680, "Methods", font="F2"),
            Text(72, 640, "The "),
            Text(x_key, 640, "key", font="F2"),
            Text(x_rest, 640, " result holds for every case we tried."),
            Text(72, 600, "an inter-"),
            Text(72, 586, "national team of well-known"),
            Text(72, 572, "Researchers from many places."),
            Text(72, 530, "1. First"),
            Text(90, 516, "- Sub"),
            Text(72, 502, "2. Second"),
            Text(72, 460, "Visit the homepage now."),
        ],
        links=[Link((x_home - 1, 456, x_home + w_home + 1, 472), action="<< /S /URI /URI (https://example.org/) >>")],
    )


def test_page_markdown_rules(tmp_path):
    path = tmp_path / "styled.pdf"
    path.write_bytes(build_pdf([styled_page()]))
    doc = quorvane.open(str(path))
    assert doc[0].get_text("markdown") == (
        "# Annual Review\n\n"
        "## Methods\n\n"
        "The **key** result holds for every case we tried.\n\n"
        "an international team of well-known Researchers from many places.\n\n"
        "1. First\n"
        "   - Sub\n"
        "2. Second\n\n"
        "Visit the [homepage](https://example.org/) now."
    )
    assert doc.to_markdown() == doc[0].get_text("markdown")


def test_outline_sets_heading_levels(tmp_path):
    page = Page(
        texts=[
            Text(72, 720, "Introduction"),
            Text(72, 690, "Scope of the work"),
            Text(72, 660, "Body text of the introduction, long enough to be the body."),
        ]
    )
    outline = [Outline("Introduction", page=0, children=[Outline("Scope of the work", page=0)])]
    doc = quorvane.open(build_pdf([page], outline=outline))
    assert doc.to_markdown() == (
        "# Introduction\n\n## Scope of the work\n\nBody text of the introduction, long enough to be the body."
    )


def report_pdf():
    """Four pages with a running header and a "Page N of 4" footer; page 2 also has a line at its
    foot that is not furniture."""
    bodies = [
        [Text(72, 700, "Overview", 18), Text(72, 660, "The overview starts the report with plain words.")],
        [Text(72, 700, "The second page carries on in the same plain words."), Text(72, 50, "Figures are preliminary.")],
        [Text(72, 700, "Details", 18), Text(72, 660, "The details follow here in their own plain words.")],
        [Text(72, 700, "The last page closes the report in plain words.")],
    ]
    pages = []
    for n, body in enumerate(bodies):
        texts = [Text(72, 760, "Quarterly Report 2026", 9)] + body + [Text(280, 30, "Page %d of 4" % (n + 1), 9)]
        pages.append(Page(texts=texts))
    return build_pdf(pages)


def test_furniture_and_chunks():
    doc = quorvane.open(report_pdf())
    text = doc.to_markdown()
    assert "Quarterly Report" not in text and "of 4" not in text
    assert "Figures are preliminary." in text
    assert "Page 2 of 4" in doc.to_markdown(keep_furniture=True)

    chunks = doc.to_markdown(page_chunks=True)
    assert [c["page"] for c in chunks] == [0, 1, 2, 3]
    second = chunks[1]
    assert second["text"] == "The second page carries on in the same plain words.\n\nFigures are preliminary."
    assert second["headings"] == {"section": [{"level": 1, "text": "Overview"}], "on_page": []}
    assert second["furniture"] == ["Quarterly Report 2026", "Page 2 of 4"]
    assert second["tables"] == {"count": 0, "boxes": []}
    assert chunks[3]["headings"]["section"] == [{"level": 1, "text": "Details"}]
    # A chosen page keeps the document's furniture, found from all pages.
    assert doc.to_markdown(pages=[-1]) == "The last page closes the report in plain words."
    assert doc[3].get_text("markdown") == "The last page closes the report in plain words."


def test_artifacts_are_furniture():
    content = (
        b"/Artifact <</Type /Pagination /Subtype /Header>> BDC BT /F1 9 Tf 72 760 Td (Running title) Tj ET EMC\n"
        b"/P <</MCID 0>> BDC BT /F1 12 Tf 72 700 Td (The body of a one-page file.) Tj ET EMC\n"
        b"/Artifact BMC BT /F1 9 Tf 300 30 Td (7) Tj ET EMC\n"
    )
    doc = quorvane.open(build_pdf([Page(raw_content=content)]))
    assert doc.to_markdown() == "The body of a one-page file."
    assert doc.to_markdown(page_chunks=True)[0]["furniture"] == ["Running title", "7"]
    assert doc.to_markdown(keep_furniture=True) == "Running title\n\nThe body of a one-page file.\n\n7"


def test_image_refs_and_files(tmp_path):
    page = Page(texts=[Text(72, 400, "The caption under the picture.")], images=[Image(72, 450, 100, 100)])
    doc = quorvane.open(build_pdf([page]))
    assert doc.to_markdown() == "The caption under the picture."
    refs = doc.to_markdown(images="refs", image_dir=tmp_path / "img")
    name = doc.to_markdown(page_chunks=True)[0]["images"][0]["name"]
    assert name.startswith("page-1-image-1.")
    assert refs == "![](%s)\n\nThe caption under the picture." % name
    assert (tmp_path / "img" / name).read_bytes() == doc[0].get_images()[0]["image"]


@pytest.mark.parametrize(
    "kwargs, error",
    [
        ({"images": "inline"}, ValueError),
        ({"pages": [7]}, IndexError),
        ({"pages": 3}, TypeError),
    ],
)
def test_bad_arguments(kwargs, error):
    doc = quorvane.open(report_pdf())
    with pytest.raises(error):
        doc.to_markdown(**kwargs)


def test_cli_markdown(tmp_path):
    path = tmp_path / "report.pdf"
    path.write_bytes(report_pdf())
    cli = [sys.executable, "-m", "quorvane", "markdown", str(path)]
    r = subprocess.run(cli + ["-f", "3", "-l", "3"], capture_output=True, text=True, check=True)
    assert r.stdout == "# Details\n\nThe details follow here in their own plain words.\n"
    r = subprocess.run(cli + ["--chunks"], capture_output=True, text=True, check=True)
    lines = [json.loads(line) for line in r.stdout.splitlines()]
    assert [c["page"] for c in lines] == [0, 1, 2, 3]
    assert lines[2]["headings"]["on_page"] == [{"level": 1, "text": "Details"}]
    out = tmp_path / "out.md"
    subprocess.run(cli + [str(out)], check=True)
    assert out.read_text(encoding="utf-8").startswith("# Overview\n\nThe overview starts")
    batch = [sys.executable, "-m", "quorvane", "batch", str(path), "--out", str(tmp_path / "b"), "--format", "markdown"]
    subprocess.run(batch, check=True)
    assert (tmp_path / "b" / "report.md").read_text(encoding="utf-8") == out.read_text(encoding="utf-8")


def test_markdown_rows_match_chunks():
    pa = pytest.importorskip("pyarrow")
    data = report_pdf()
    rows = pa.table(quorvane.extract_arrow([data], level="markdown"))
    chunks = quorvane.open(data).to_markdown(page_chunks=True)
    assert rows.column("text").to_pylist() == [c["text"] for c in chunks]
    assert rows.column("page").to_pylist() == [0, 1, 2, 3]
