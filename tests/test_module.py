"""Module contents, argument conversion, the module functions and their result shapes."""

import inspect
import io
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

import quorvane
from pdfgen import Link, Page, Text, build_pdf, paragraph_page

BLOCK_KEYS = ["type", "page", "bbox", "lines"]
LINE_KEYS = ["bbox", "spans"]
SPAN_KEYS = ["bbox", "text", "font", "size", "color", "flags"]
IMAGE_KEYS = ["bbox", "width", "height", "bpc", "colorspace", "xref", "ext", "image"]
PAGE_INFO_KEYS = ["page", "is_scanned", "diagnostics"]
DIAGNOSTICS_KEYS = [
    "rotated_char_count",
    "type3_char_count",
    "undecoded_byte_count",
    "out_of_page_char_count",
    "inline_image_count",
    "overprinted_char_count",
    "hidden_char_count",
    "warnings",
    "error",
]
LINK_KEYS = ["kind", "from", "bbox", "page", "uri", "to", "to_point", "name", "file", "remote_page"]


def test_module_contents():
    native = quorvane.quorvane
    names = ["extract", "extract_many", "extract_links", "open", "set_log_level", "Document", "Page", "__version__"]
    assert [n for n in vars(native) if n in names] == names
    assert quorvane.__doc__ == "Quorvane \u2014 high-performance PDF text and image extraction."
    assert native.__name__.split(".")[0] == "quorvane"
    assert quorvane.__version__ == "0.8.1"
    assert os.path.dirname(quorvane.__file__) == os.path.dirname(native.__file__)
    assert quorvane.Document.__module__ == "quorvane" and quorvane.Page.__module__ == "quorvane"


@pytest.mark.parametrize(
    "obj, signature",
    [
        (quorvane.extract, "(path, page_parallel=True, include_images=True, gpu=False, batch_size=50, with_page_info=False, include_rotated=False, *, password=None, include_inline_images=True, tables=False, coordinates='pdf')"),
        (quorvane.extract_many, "(paths, file_parallel=True, page_parallel=False, include_images=False, gpu=False, batch_size=50, with_page_info=False, include_rotated=False, *, with_errors=False, password=None, include_inline_images=True, coordinates='pdf')"),
        (quorvane.extract_links, "(path, *, password=None)"),
        (quorvane.open, "(path, include_images=True, include_rotated=False, render_only=False, *, password=None, include_inline_images=True, lazy=False, coordinates='pdf')"),
        (quorvane.set_log_level, "(level='off')"),
        pytest.param(
            quorvane.Document,
            "(path, include_images=True, include_rotated=False, render_only=False, *, password=None, include_inline_images=True, lazy=False, coordinates='pdf')",
            marks=pytest.mark.skipif(
                sys.version_info < (3, 10),
                reason="before 3.10, PyType_FromSpec drops the text signature of a class docstring",
            ),
        ),
        (quorvane.Document.get_toc, "(self, /, simple=True)"),
        (quorvane.Document.close, "(self, /)"),
        (quorvane.Document.__enter__, "(self, /)"),
        (quorvane.Document.__exit__, "(self, /, _exc_type, _exc_val, _tb)"),
        (quorvane.Page.get_text, "(self, /, mode='dict', *, clip=None, order='reading', expand_ligatures=False, dehyphenate=False)"),
        (quorvane.Page.search_for, "(self, /, text, ignore_case=True, *, clip=None)"),
        (quorvane.Page.get_images, "(self, /)"),
        (quorvane.Page.get_links, "(self, /)"),
        (quorvane.Page.get_pixmap, "(self, /, dpi=150, output=None)"),
    ],
    ids=lambda v: getattr(v, "__qualname__", None) if callable(v) else "",
)
def test_text_signatures(obj, signature):
    assert str(inspect.signature(obj)) == signature


def test_docstrings():
    assert quorvane.extract_links.__doc__ == "Extract hyperlinks from a PDF file."
    assert "Document" in quorvane.open.__doc__
    assert "0-based" in quorvane.Page.number.__doc__
    assert "rect" in quorvane.Page.bbox.__doc__
    for counter in DIAGNOSTICS_KEYS:
        assert counter in quorvane.Page.diagnostics.__doc__


class FakeNumpyBool:
    """Looks like a numpy boolean scalar to the argument converter."""

    __module__ = "numpy"

    def __init__(self, value):
        self.value = value

    def __bool__(self):
        return self.value


FakeNumpyBool.__name__ = "bool_"


@pytest.fixture(scope="module")
def page(three_pages):
    return quorvane.open(three_pages)[0]


# (call, exception type, message prefix); `p` is a readable PDF, `doc` an open Document.
ARGUMENT_ERRORS = [
    (lambda p, doc: quorvane.extract(12), TypeError, "argument 'path': "),
    (lambda p, doc: quorvane.extract(io.StringIO("%PDF-1.4")), TypeError, "argument 'path': "),
    (lambda p, doc: quorvane.extract(p + "\0x"), ValueError, "argument 'path': "),
    (lambda p, doc: quorvane.extract(p, page_parallel=1), TypeError, "argument 'page_parallel': "),
    (lambda p, doc: quorvane.extract(p, include_images=1), TypeError, "argument 'include_images': "),
    (lambda p, doc: quorvane.extract(p, gpu="yes"), TypeError, "argument 'gpu': "),
    (lambda p, doc: quorvane.extract(p, with_page_info=None), TypeError, "argument 'with_page_info': "),
    (lambda p, doc: quorvane.extract(p, include_rotated=0), TypeError, "argument 'include_rotated': "),
    (lambda p, doc: quorvane.extract(p, batch_size=-1), OverflowError, "argument 'batch_size': "),
    (lambda p, doc: quorvane.extract(p, batch_size=2**64), OverflowError, "argument 'batch_size': "),
    (lambda p, doc: quorvane.extract(p, batch_size=1.5), TypeError, "argument 'batch_size': "),
    # Arguments are converted before any core work: the missing file is never opened.
    (lambda p, doc: quorvane.extract("/nonexistent.pdf", include_images=1), TypeError, "argument 'include_images': "),
    (lambda p, doc: quorvane.extract_many(p), TypeError, "argument 'paths': "),
    (lambda p, doc: quorvane.extract_many(5), TypeError, "argument 'paths': "),
    (lambda p, doc: quorvane.extract_many(b"%PDF-1.4"), TypeError, "argument 'paths': "),
    (lambda p, doc: quorvane.extract_many([p, 7]), TypeError, "argument 'paths': "),
    (lambda p, doc: quorvane.extract_many([p], file_parallel=1), TypeError, "argument 'file_parallel': "),
    (lambda p, doc: quorvane.extract_many([p], batch_size=-5), OverflowError, "argument 'batch_size': "),
    (lambda p, doc: quorvane.extract_links(None), TypeError, "argument 'path': "),
    (lambda p, doc: quorvane.open(p, render_only=1), TypeError, "argument 'render_only': "),
    (lambda p, doc: quorvane.open(p, include_images="x"), TypeError, "argument 'include_images': "),
    (lambda p, doc: quorvane.Document(p, include_rotated=1.0), TypeError, "argument 'include_rotated': "),
    (lambda p, doc: quorvane.set_log_level(3), TypeError, "argument 'level': "),
    (lambda p, doc: doc["0"], TypeError, "argument 'idx': "),
    (lambda p, doc: doc[0:2:0], ValueError, "slice step cannot be zero"),
    (lambda p, doc: doc[2**70], OverflowError, "argument 'idx': "),
    (lambda p, doc: doc.get_toc(simple=1), TypeError, "argument 'simple': "),
    (lambda p, doc: doc[0].get_text(1), TypeError, "argument 'mode': "),
    (lambda p, doc: doc[0].get_pixmap(dpi=-1), ValueError, "argument 'dpi': must be between 1 and 2400"),
    (lambda p, doc: doc[0].get_pixmap(dpi=2401), ValueError, "argument 'dpi': must be between 1 and 2400"),
    (lambda p, doc: doc[0].get_pixmap(dpi=2**70), OverflowError, "argument 'dpi': "),
    (lambda p, doc: doc[0].get_pixmap(dpi="72"), TypeError, "argument 'dpi': "),
    (lambda p, doc: doc[0].get_pixmap(output=b"x.png"), TypeError, "argument 'output': "),
    (lambda p, doc: doc[0].get_pixmap(output="page.jpg"), ValueError, "argument 'output': "),
    (lambda p, doc: doc[0].get_pixmap(output="png"), ValueError, "argument 'output': "),
]


@pytest.mark.parametrize("call, exc, prefix", ARGUMENT_ERRORS)
def test_argument_errors(three_pages, call, exc, prefix):
    doc = quorvane.open(three_pages)
    with pytest.raises(exc) as info:
        call(three_pages, doc)
    assert type(info.value) is exc
    assert str(info.value).startswith(prefix), str(info.value)


@pytest.mark.parametrize(
    "call",
    [
        lambda p: quorvane.extract(),
        lambda p: quorvane.extract(p, path=p),
        lambda p: quorvane.extract(p, True, True, False, 50, False, False, True),
        lambda p: quorvane.extract(p, bogus=True),
        lambda p: quorvane.extract_links(p, p),
        lambda p: quorvane.open(),
        lambda p: quorvane.Document(p, foo=1),
        lambda p: quorvane.set_log_level("off", "x"),
    ],
)
def test_arity_errors(three_pages, call):
    with pytest.raises(TypeError):
        call(three_pages)


def test_numpy_style_bools_are_accepted(three_pages):
    r = quorvane.extract(three_pages, with_page_info=FakeNumpyBool(True), include_images=FakeNumpyBool(False))
    assert len(r) == 3 and r[1] == []


def test_extract_shapes(three_pages):
    r = quorvane.extract(three_pages)
    assert type(r) is list and len(r) == 2
    blocks, images = r
    assert [b["page"] for b in blocks] == [0, 0, 1, 2]
    for b in blocks:
        assert list(b) == BLOCK_KEYS and b["type"] == 0
        assert len(b["bbox"]) == 4 and all(type(v) is float for v in b["bbox"])
        for line in b["lines"]:
            assert list(line) == LINE_KEYS
            for span in line["spans"]:
                assert list(span) == SPAN_KEYS
                assert [type(span[k]) for k in SPAN_KEYS] == [list, str, str, float, int, int]
    assert [[s["text"] for l in b["lines"] for s in l["spans"]] for b in blocks] == [
        ["Hello world", "Second line"],
        ["Another block"],
        ["Page two text", "more"],
        ["Page three"],
    ]
    assert len(images) == 1 and list(images[0]) == IMAGE_KEYS
    im = images[0]
    assert (im["bbox"], im["width"], im["height"], im["bpc"], im["colorspace"]) == (
        [300.0, 300.0, 400.0, 350.0], 2, 2, 8, "DeviceRGB",
    )
    assert type(im["image"]) is bytes and type(im["xref"]) is int and type(im["ext"]) is str


def test_extract_with_page_info(three_pages):
    blocks, images, pages = quorvane.extract(three_pages, with_page_info=True, include_images=False)
    assert images == []
    assert [p["page"] for p in pages] == [0, 1, 2]
    for p in pages:
        assert list(p) == PAGE_INFO_KEYS and p["is_scanned"] is False
        assert list(p["diagnostics"]) == DIAGNOSTICS_KEYS
        counters = list(p["diagnostics"].values())[:-2]
        assert all(type(v) is int and v >= 0 for v in counters)
        assert p["diagnostics"]["warnings"] == [] and p["diagnostics"]["error"] is None


@pytest.mark.parametrize("options", [{}, {"page_parallel": False}, {"batch_size": 1}, {"batch_size": 0}])
def test_extract_options_do_not_change_results(three_pages, options):
    assert quorvane.extract(three_pages, **options) == quorvane.extract(three_pages)


def test_extract_errors(tmp_path):
    with pytest.raises(ValueError, match="No such file or directory"):
        quorvane.extract(str(tmp_path / "missing.pdf"))
    junk = tmp_path / "junk.pdf"
    junk.write_bytes(b"this is not a pdf at all")
    with pytest.raises(ValueError):
        quorvane.extract(str(junk))


@pytest.mark.parametrize("file_parallel", [True, False])
def test_extract_many_order_and_failures(tmp_path, write_pdf, file_parallel):
    paths = []
    for i in range(9):
        if i == 4:
            paths.append(str(tmp_path / "missing.pdf"))
        else:
            paths.append(write_pdf(build_pdf([paragraph_page(["File %d" % i]) for _ in range(i % 3 + 1)])))
    out = quorvane.extract_many(tuple(paths), file_parallel=file_parallel, with_page_info=True)
    assert [entry[0] for entry in out] == paths
    assert all(type(entry) is list and len(entry) == 2 for entry in out)
    assert out[4][1] == []
    for i, (path, payload) in enumerate(out):
        if i != 4:
            assert payload == quorvane.extract(path, with_page_info=True, include_images=False)
            assert payload[0][0]["lines"][0]["spans"][0]["text"] == "File %d" % i
            assert len(payload[2]) == i % 3 + 1
    assert quorvane.extract_many([]) == []


# (link annotation, expected link dict without "from"/"bbox"/"page")
LINK_CASES = [
    (Link((10, 20, 30, 40), action="<< /S /URI /URI (https://x.org/a) >>"),
     {"kind": "uri", "uri": "https://x.org/a", "to": None, "to_point": None, "name": None, "file": None, "remote_page": None}),
    (Link((10, 20, 30, 40), action="<< /S /URI /URI () >>"),
     {"kind": "uri", "uri": None, "to": None, "to_point": None, "name": None, "file": None, "remote_page": None}),
    (Link((10, 20, 30, 40), action="<< /S /GoTo /D [{p1} /XYZ 10 20 0] >>"),
     {"kind": "goto", "uri": None, "to": 1, "to_point": [10.0, 20.0], "name": None, "file": None, "remote_page": None}),
    (Link((10, 20, 30, 40), dest="[{p0} /FitH 500]"),
     {"kind": "goto", "uri": None, "to": 0, "to_point": None, "name": None, "file": None, "remote_page": None}),
    (Link((10, 20, 30, 40), dest="[99 0 R /Fit]"),
     {"kind": "goto", "uri": None, "to": None, "to_point": None, "name": None, "file": None, "remote_page": None}),
    (Link((10, 20, 30, 40), dest="(chapter1)"),
     {"kind": "named", "uri": None, "to": None, "to_point": None, "name": "chapter1", "file": None, "remote_page": None}),
    (Link((10, 20, 30, 40), action="<< /S /GoToR /F (other.pdf) /D [3 /Fit] >>"),
     {"kind": "gotor", "uri": None, "to": None, "to_point": None, "name": None, "file": "other.pdf", "remote_page": 3}),
    (Link((10, 20, 30, 40), action="<< /S /Launch /F << /Type /Filespec /F (x.exe) >> >>"),
     {"kind": "launch", "uri": None, "to": None, "to_point": None, "name": None, "file": "x.exe", "remote_page": None}),
    (Link((10, 20, 30, 40), action="<< /S /GoToR /F <612E706466> /D -1 >>"),
     {"kind": "gotor", "uri": None, "to": None, "to_point": None, "name": None, "file": "a.pdf", "remote_page": None}),
]


@pytest.mark.parametrize("link, expected", LINK_CASES)
def test_extract_links(write_pdf, link, expected):
    path = write_pdf(build_pdf([Page(texts=[Text(72, 720, "x")]), Page(links=[link])]))
    links = quorvane.extract_links(path)
    assert len(links) == 1 and list(links[0]) == LINK_KEYS
    got = links[0]
    assert got["from"] == got["bbox"] == [10.0, 20.0, 30.0, 40.0] and got["from"] is not got["bbox"]
    assert got["page"] == 1
    assert {k: got[k] for k in expected} == expected
    # The page view of the same document gives the same dictionaries.
    assert quorvane.open(path)[1].get_links() == links


def test_extract_links_errors(tmp_path):
    with pytest.raises(ValueError, match="No such file or directory"):
        quorvane.extract_links(str(tmp_path / "missing.pdf"))


def run_python(code: str) -> subprocess.CompletedProcess:
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=120
    )


@pytest.mark.parametrize(
    "calls, logs",
    [
        # Nothing is printed until a level is set.
        ([], False),
        (["debug"], True),
        (["off"], False),
        # A later call changes the level.
        (["debug", "off"], False),
        (["off", "debug"], True),
        # A refused level installs nothing.
        (["verbose", "debug"], True),
    ],
)
def test_set_log_level(three_pages, calls, logs):
    code = """
        import sys, quorvane
        for level in %r:
            try:
                assert quorvane.set_log_level(level) is None
                print("ok", level, flush=True)
            except ValueError as e:
                print("refused", level, bool(str(e)), flush=True)
        quorvane.extract(%r)
    """ % (calls, three_pages)
    r = run_python(code)
    assert r.returncode == 0, r.stderr
    out = r.stdout.splitlines()
    status = [l for l in out if l.startswith(("ok ", "refused "))]
    assert status == [("refused %s True" if c == "verbose" else "ok %s") % c for c in calls]
    assert out == status
    # Without logging configured, the lines of the logger "quorvane" go to standard error.
    log_lines = r.stderr.splitlines()
    assert bool(log_lines) == logs, r.stderr
    if logs:
        assert any(l.startswith("quorvane DEBUG") and "starting extract" in l for l in log_lines)


def test_log_records_reach_python_logging(three_pages):
    r = run_python(
        """
        import logging, quorvane
        records = []
        class Keep(logging.Handler):
            def emit(self, record):
                records.append((record.name, record.levelname, record.getMessage()))
        logging.getLogger().addHandler(Keep())
        quorvane.set_log_level("debug")
        quorvane.open(%r)
        assert records and all(name == "quorvane" for name, _, _ in records), records
        assert any(level == "DEBUG" and "starting extract" in msg for _, level, msg in records), records
        records.clear()
        quorvane.set_log_level("warn")
        quorvane.extract(%r)
        assert records == [], records
        print("ok")
        """
        % (three_pages, three_pages)
    )
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "ok" and r.stderr == ""


def test_set_log_level_default_and_errors():
    r = run_python(
        """
        import quorvane
        quorvane.set_log_level()
        try:
            quorvane.set_log_level("loud")
        except ValueError as e:
            print("ValueError", str(e) != "")
        """
    )
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "ValueError True"


@pytest.mark.parametrize("enabled", [True, False])
def test_garbage_collector_state_is_kept(three_pages, enabled):
    # The conversion pauses the cyclic collector and must leave it as it found it.
    import gc

    was = gc.isenabled()
    try:
        gc.enable() if enabled else gc.disable()
        quorvane.extract(three_pages)
        quorvane.extract_many([three_pages])
        quorvane.open(three_pages)[0].get_text("dict")
        assert gc.isenabled() is enabled
    finally:
        gc.enable() if was else gc.disable()
