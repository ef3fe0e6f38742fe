"""Shared fixtures: PDF files written by tests/pdfgen.py, and the PDFium library for rendering."""

import os
import sys
from pathlib import Path

import pytest

sys.path.insert(0, os.path.dirname(__file__))

from pdfgen import Image, Link, Outline, Page, Text, build_pdf, paragraph_page  # noqa: E402


def _find_pdfium():
    """The folder holding libpdfium: PDFIUM_PATH when set, else the pypdfium2 wheel's copy."""
    env = os.environ.get("PDFIUM_PATH")
    if env:
        p = Path(env)
        folder = p.parent if p.is_file() else p
        return folder if (folder / "libpdfium.so").is_file() else None
    try:
        import pypdfium2_raw
    except ImportError:
        return None
    folder = Path(pypdfium2_raw.__file__).parent
    if (folder / "libpdfium.so").is_file():
        os.environ["PDFIUM_PATH"] = str(folder)
        return folder
    return None


PDFIUM_DIR = _find_pdfium()


@pytest.fixture
def pdfium():
    """Rendering tests run whenever PDFium is found; in CI a missing library is a failure."""
    if PDFIUM_DIR is None:
        if os.environ.get("CI"):
            pytest.fail("PDFium not found: set PDFIUM_PATH to the folder of libpdfium.so")
        pytest.skip("PDFium not found (set PDFIUM_PATH)")
    return PDFIUM_DIR


@pytest.fixture
def write_pdf(tmp_path):
    """Writes PDF bytes to a fresh file and returns its path as a str."""
    counter = iter(range(1_000_000))

    def write(data: bytes, name: str = "") -> str:
        path = tmp_path / (name or "doc%d.pdf" % next(counter))
        path.write_bytes(data)
        return str(path)

    return write


def three_page_pdf() -> bytes:
    """Page 0: two text blocks, an image and two links; pages 1 and 2: one block each.
    Outline: Intro (page 0, XYZ) > Details (page 1); Summary (page 2); Notes (no destination)."""
    first = Page(
        texts=[
            Text(72, 720, "Hello world"),
            Text(72, 706, "Second line"),
            Text(72, 600, "Another block"),
        ],
        images=[Image(300, 300, 100, 50)],
        links=[
            Link((72, 700, 200, 720), action="<< /S /URI /URI (https://example.com/a) >>"),
            Link((72, 680, 200, 700), dest="[{p1} /XYZ 72 700 0]"),
        ],
    )
    return build_pdf(
        [first, paragraph_page(["Page two text", "more"]), paragraph_page(["Page three"])],
        outline=[
            Outline("Intro", 0, (72, 720), children=[Outline("Details", 1)]),
            Outline("Summary", 2),
            Outline("Notes"),
        ],
        info={"Title": "Three pages", "Author": "Tester", "CreationDate": "D:20240102030405Z"},
        version="1.6",
    )


@pytest.fixture(scope="session")
def three_pages(tmp_path_factory) -> str:
    path = tmp_path_factory.mktemp("pdf") / "three.pdf"
    path.write_bytes(three_page_pdf())
    return str(path)


@pytest.fixture(scope="session")
def letter_and_a4(tmp_path_factory) -> str:
    """Two pages: US Letter (612 x 792) and A4 (595 x 842)."""
    path = tmp_path_factory.mktemp("pdf") / "sizes.pdf"
    path.write_bytes(
        build_pdf(
            [
                Page(texts=[Text(72, 720, "Letter")]),
                Page(texts=[Text(72, 720, "A4")], width=595, height=842),
            ]
        )
    )
    return str(path)
