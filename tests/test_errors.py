"""Exception classes by error kind, document and page warnings, and the error texts of extract_many."""

import errno
import os
import re

import pytest

import quorvane
from pdfgen import build_pdf, paragraph_page


def test_exception_hierarchy():
    assert issubclass(quorvane.PdfError, ValueError)
    for cls in (quorvane.PasswordError, quorvane.UnsupportedError, quorvane.LimitError):
        assert issubclass(cls, quorvane.PdfError)
    for cls, os_cls in (
        (quorvane.FileNotFound, FileNotFoundError),
        (quorvane.PermissionDenied, PermissionError),
        (quorvane.ReadError, OSError),
    ):
        assert issubclass(cls, os_cls) and issubclass(cls, quorvane.PdfError)
        assert cls.__module__ == "quorvane"


@pytest.mark.parametrize(
    "call",
    [
        lambda p: quorvane.extract(p),
        lambda p: quorvane.open(p),
        lambda p: quorvane.Document(p, render_only=True),
        lambda p: quorvane.extract_links(p),
    ],
)
def test_missing_file(tmp_path, call):
    path = str(tmp_path / "missing.pdf")
    with pytest.raises(quorvane.FileNotFound) as info:
        call(path)
    e = info.value
    assert isinstance(e, FileNotFoundError) and isinstance(e, ValueError)
    assert e.errno == errno.ENOENT and e.strerror == os.strerror(errno.ENOENT)
    assert e.filename == path


@pytest.mark.skipif(hasattr(os, "geteuid") and os.geteuid() == 0, reason="root reads every file")
def test_unreadable_file(tmp_path, write_pdf):
    path = write_pdf(build_pdf([paragraph_page(["x"])]))
    os.chmod(path, 0)
    with pytest.raises(quorvane.PermissionDenied) as info:
        quorvane.extract(path)
    assert isinstance(info.value, PermissionError) and info.value.errno == errno.EACCES


def test_directory_and_junk(tmp_path, write_pdf):
    for call in (quorvane.extract, quorvane.open):
        with pytest.raises(IsADirectoryError) as info:
            call(str(tmp_path))
        assert isinstance(info.value, quorvane.PdfError) and info.value.filename == str(tmp_path)
    # Bytes that are no PDF at all are told apart from a damaged PDF.
    for data, message in [
        (b"this is not a pdf at all", "not a PDF: no header and no objects found"),
        (b"", "not a PDF: no header and no objects found"),
        (b"%PDF-1.4\n1 0 obj << >> endobj\n", "recovery: could not find Catalog root"),
    ]:
        with pytest.raises(quorvane.PdfError) as info:
            quorvane.extract(write_pdf(data))
        assert type(info.value) is quorvane.PdfError and str(info.value) == message


def test_gpu_is_deprecated(three_pages):
    with pytest.warns(DeprecationWarning, match="gpu=True has no effect"):
        quorvane.extract(three_pages, gpu=True)
    with pytest.warns(DeprecationWarning, match="gpu=True has no effect"):
        quorvane.extract_many([three_pages], gpu=True)


def test_warnings_and_repaired(write_pdf):
    good = build_pdf([paragraph_page(["Hello"]), paragraph_page(["World"])], compress=False)
    doc = quorvane.open(write_pdf(good))
    assert doc.warnings == [] and doc.repaired is False

    # A broken startxref offset: the file opens through the scan and says so.
    at = good.rindex(b"startxref\n") + len(b"startxref\n")
    damaged = good[:at] + b"12" + good[good.index(b"\n", at) :]
    doc = quorvane.open(write_pdf(damaged))
    assert doc.repaired is True
    assert len(doc.warnings) == 1 and "rebuilt by scanning" in doc.warnings[0]
    assert doc[0].get_text("text").startswith("Hello")
    assert doc.warnings is not doc.warnings


def test_failed_page_reports_its_error(write_pdf):
    good = build_pdf([paragraph_page(["One"]), paragraph_page(["Two"])], compress=True)
    # Corrupt the second page's content stream (the last stream of the file) by flipping bytes in
    # the middle of its deflate data.
    streams = [m.end() for m in re.finditer(rb"(?<!end)stream\r?\n", good)]
    start = streams[-1]
    end = good.index(b"endstream", start)
    middle = bytes(b ^ 0x5A for b in good[start + 2 : end - 4])
    damaged = good[: start + 2] + middle + good[end - 4 :]
    path = write_pdf(damaged)
    doc = quorvane.open(path)
    failed = [p for p in doc if p.diagnostics["error"] is not None]
    assert len(failed) == 1
    page = failed[0]
    assert page.get_text("text") == "" and page.rect == [0.0, 0.0, 612.0, 792.0]
    assert "flate decompression failed" in page.diagnostics["error"]
    assert any("failed" in w for w in page.diagnostics["warnings"])
    assert any(w.startswith("page %d: " % (page.number + 1)) for w in doc.warnings)
    _, _, info = quorvane.extract(path, with_page_info=True)
    assert info[page.number]["diagnostics"]["error"] == page.diagnostics["error"]


@pytest.mark.parametrize("file_parallel", [True, False])
def test_extract_many_error_texts(tmp_path, write_pdf, file_parallel):
    good = write_pdf(build_pdf([paragraph_page(["x"])]))
    paths = [good, str(tmp_path / "missing.pdf"), write_pdf(b"junk")] + [good] * 6
    out = quorvane.extract_many(paths, file_parallel=file_parallel, with_errors=True)
    assert out[1][1] == "cannot open file"
    assert out[2][1] == "not a PDF: no header and no objects found"
    assert out[0][1] == quorvane.extract(good, include_images=False)
    assert quorvane.extract_many(paths, file_parallel=file_parallel)[1][1] == []
    with pytest.raises(TypeError):
        quorvane.extract_many(paths, False, False, False, False, 50, False, False, True)
