"""Page labels: page.label, doc.page_labels, the label column of extract_arrow and quorvane info."""

import subprocess
import sys

import pytest

import quorvane
from pdfgen import build_pdf, paragraph_page

# Front matter in lower roman, the body in decimal, an appendix "A-" in letters from C.
LABELS = "/PageLabels << /Nums [0 << /S /r >> 2 << /S /D >> 5 << /S /A /P (A-) /St 3 >>] >>"
EXPECTED = ["i", "ii", "1", "2", "3", "A-C", "A-D"]


@pytest.fixture(scope="module")
def labelled(tmp_path_factory):
    path = tmp_path_factory.mktemp("labels") / "labelled.pdf"
    path.write_bytes(build_pdf([paragraph_page(["page %d" % i]) for i in range(7)], catalog_extra=LABELS))
    return str(path)


def test_labels_of_three_ranges(labelled):
    doc = quorvane.open(labelled)
    assert doc.page_labels == EXPECTED
    assert [page.label for page in doc] == EXPECTED
    assert doc[-1].label == "A-D"


def test_no_labels(three_pages):
    doc = quorvane.open(three_pages)
    assert doc.page_labels == [] and doc[0].label is None


def test_arrow_label_column(labelled, three_pages):
    pa = pytest.importorskip("pyarrow")
    table = pa.table(quorvane.extract_arrow([labelled, three_pages]))
    assert table.column("label").to_pylist() == EXPECTED + [None, None, None]


def test_info_shows_labels(labelled):
    r = subprocess.run([sys.executable, "-m", "quorvane", "info", labelled], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0 and "Page labels: i, ii, 1, 2, 3, A-C, A-D\n" in r.stdout
