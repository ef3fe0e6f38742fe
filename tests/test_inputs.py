"""Documents given as a path, an os.PathLike, bytes, bytearray, memoryview or a binary file object."""

import io
import os
import pathlib
import sys

import pytest
import quorvane

from conftest import three_page_pdf


def _kinds(path):
    data = pathlib.Path(path).read_bytes()
    return {
        "str": lambda: path,
        "PathLike": lambda: pathlib.Path(path),
        "bytes path": lambda: _BytesPath(path),
        "bytes": lambda: data,
        "bytearray": lambda: bytearray(data),
        "memoryview": lambda: memoryview(data),
        "file": lambda: io.BytesIO(data),
        "open file": lambda: open(path, "rb"),
    }


class _BytesPath:
    """An os.PathLike whose __fspath__ gives bytes."""

    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path.encode()


KINDS = ["str", "PathLike", "bytes path", "bytes", "bytearray", "memoryview", "file", "open file"]


def _summary(doc):
    return (
        [p.get_text("dict") for p in doc],
        doc.get_toc(simple=False),
        doc.metadata,
        [p.get_links() for p in doc],
    )


@pytest.mark.parametrize("kind", KINDS)
def test_every_function_accepts_every_kind(three_pages, kind):
    make = _kinds(three_pages)[kind]
    assert quorvane.extract(make(), with_page_info=True) == quorvane.extract(three_pages, with_page_info=True)
    assert quorvane.extract_links(make()) == quorvane.extract_links(three_pages)
    assert _summary(quorvane.open(make())) == _summary(quorvane.open(three_pages))
    assert _summary(quorvane.Document(make())) == _summary(quorvane.open(three_pages))
    assert quorvane.open(make(), render_only=True).page_count == 3
    expected = quorvane.extract(three_pages, page_parallel=False, include_images=False)
    for n in (2, 9):  # sequential with prefetch, and file-parallel
        pairs = quorvane.extract_many([make() for _ in range(n)])
        assert [payload for _, payload in pairs] == [expected] * n


def test_extract_many_pairs_name_their_inputs(three_pages):
    data = pathlib.Path(three_pages).read_bytes()
    inputs = [three_pages, pathlib.Path(three_pages), data, b"not a pdf"]
    pairs = quorvane.extract_many(inputs)
    # Paths come back as str; bytes inputs as the very object given.
    assert pairs[0][0] == three_pages and pairs[1][0] == three_pages
    assert pairs[2][0] is data and pairs[3][0] == b"not a pdf"
    assert pairs[2][1] == pairs[0][1] and pairs[3][1] == []


def test_document_keeps_its_own_reference_to_bytes():
    data = bytes(three_page_pdf())
    before = sys.getrefcount(data)
    doc = quorvane.open(data)
    page = doc[0]
    assert sys.getrefcount(data) == before + 1  # shared, not copied
    del doc
    assert page.get_text("text").startswith("Hello world")
    del page
    assert sys.getrefcount(data) == before  # released with the last page


def test_mutable_buffers_are_copied():
    data = bytearray(three_page_pdf())
    doc = quorvane.open(data)
    data[:] = b"\0" * len(data)
    assert doc[1].get_text("text") == "Page two text\nmore\n\n"


def test_file_object_is_read_once_from_its_position():
    stream = io.BytesIO(b"junk" + three_page_pdf())
    stream.seek(4)
    assert len(quorvane.open(stream)) == 3
    assert stream.read() == b""


@pytest.mark.parametrize(
    "value, message",
    [
        (io.StringIO("%PDF-1.4"), "read() returned 'str', not bytes (open the file in binary mode)"),
        (3.5, "expected str, os.PathLike, bytes, bytearray, memoryview or a binary file object, not 'float'"),
    ],
)
def test_refused_inputs(value, message):
    with pytest.raises(TypeError) as info:
        quorvane.open(value)
    assert str(info.value) == "argument 'path': " + message


def test_unreadable_bytes_raise_value_error():
    with pytest.raises(ValueError):
        quorvane.open(b"")
    with pytest.raises(ValueError):
        quorvane.extract(b"%PDF-1.4\nnothing else")


def test_rendering_from_bytes(pdfium):
    data = three_page_pdf()
    png = quorvane.open(data)[0].get_pixmap(dpi=36)
    assert png.startswith(b"\x89PNG\r\n\x1a\n")
    del data


def test_file_descriptors_are_released(three_pages):
    def open_fds():
        return len(os.listdir("/proc/self/fd"))

    before = open_fds()
    for _ in range(20):
        with quorvane.open(three_pages) as doc:
            page = doc[0]
    assert open_fds() == before  # __exit__ closed the file though a page still lives
    docs = [quorvane.open(three_pages) for _ in range(5)]
    assert open_fds() == before + 5  # each document holds its one file
    del docs
    assert open_fds() == before and page.get_text("text").startswith("Hello world")
