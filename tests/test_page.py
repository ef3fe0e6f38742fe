"""The Page class: properties, get_text modes, images, links, lifetime and rendering."""

import gc
import os
import struct
import subprocess
import sys
import zlib

import pytest

import quorvane
from pdfgen import HELVETICA_WIDTHS, Image, Page, PdfWriter, Text, build_pdf, paragraph_page

SPAN_KEYS = ["bbox", "text", "font", "size", "color", "flags"]
IMAGE_KEYS = ["bbox", "width", "height", "bpc", "colorspace", "xref", "ext", "image"]


@pytest.fixture(scope="module")
def doc(three_pages):
    return quorvane.open(three_pages)


def test_page_cannot_be_constructed():
    with pytest.raises(TypeError) as info:
        quorvane.Page()
    assert str(info.value) == "No constructor defined for Page"


def test_page_outlives_document(three_pages):
    d = quorvane.open(three_pages)
    page = d[-1]
    expected = page.get_text("dict")
    del d
    gc.collect()
    assert page.get_text("dict") == expected and page.number == 2
    assert page.get_text("text") == "Page three\n\n"


def test_properties(doc):
    p = doc[1]
    assert p.number == 1
    assert p.rect == p.bbox == [0.0, 0.0, 612.0, 792.0]
    assert p.rect is not p.bbox and p.rect is not p.rect
    assert p.is_scanned is False
    assert list(p.diagnostics) == [
        "rotated_char_count", "type3_char_count", "undecoded_byte_count",
        "out_of_page_char_count", "inline_image_count", "overprinted_char_count",
        "hidden_char_count", "warnings", "error",
    ]  # fmt: skip
    assert p.diagnostics is not p.diagnostics


def test_get_text_dict(doc, three_pages):
    p = doc[0]
    assert p.get_text() == p.get_text("dict") == p.get_text(mode="dict")
    d = p.get_text("dict")
    assert list(d) == ["blocks"]
    text_blocks = [b for b in d["blocks"] if b["type"] == 0]
    image_blocks = [b for b in d["blocks"] if b["type"] == 1]
    assert d["blocks"] == text_blocks + image_blocks and len(text_blocks) == 2 and len(image_blocks) == 1
    for b in text_blocks:
        assert list(b) == ["type", "bbox", "number", "lines"] and b["number"] == 0
        for line in b["lines"]:
            assert list(line) == ["bbox", "spans"]
            assert all(list(s) == SPAN_KEYS for s in line["spans"])
    assert list(image_blocks[0]) == IMAGE_KEYS + ["type"]
    assert doc[2].get_text("dict")["blocks"][0]["number"] == 2
    # The page view and the module function agree.
    blocks, images = quorvane.extract(three_pages)
    assert [b["lines"] for b in blocks if b["page"] == 0] == [b["lines"] for b in text_blocks]
    assert images == p.get_images() and p.get_images()[0]["image"] == image_blocks[0]["image"]


def test_get_text_text(doc):
    assert doc[0].get_text("text") == "Hello world\nSecond line\n\nAnother block\n\n"
    assert doc[1].get_text("text") == "Page two text\nmore\n\n"


def test_get_text_text_without_blocks(write_pdf):
    d = quorvane.open(write_pdf(build_pdf([Page()])))
    assert d[0].get_text("text") == "" and d[0].get_text("blocks") == []


def test_get_text_words(write_pdf):
    d = quorvane.open(write_pdf(build_pdf([Page(texts=[Text(72, 720, "Hello world"), Text(72, 600, "again")])])))
    words = d[0].get_text("words")
    assert [w[4:] for w in words] == [("Hello", 0, 0, 0), ("world", 0, 0, 1), ("again", 1, 0, 0)]
    (hx0, hy0, hx1, hy1), (wx0, wy0, wx1, wy1) = words[0][:4], words[1][:4]
    assert all(type(v) is float for w in words for v in w[:4])
    # Side by side on one baseline, the second word right of the first.
    assert hx0 == 72.0 and hx0 < hx1 < wx0 < wx1 and (hy0, hy1) == (wy0, wy1)
    assert d[0].get_text("blocks")[0][4] == "Hello world"


def test_get_text_blocks(doc):
    out = doc[0].get_text("blocks")
    assert [type(t) for t in out] == [tuple] * 3
    # A block's lines are joined with a line feed, so words of adjacent lines stay apart.
    assert [(t[4], t[5], t[6]) for t in out] == [("Hello world\nSecond line", 0, 0), ("Another block", 1, 0), ("", 2, 1)]
    assert out[2][:4] == (300.0, 300.0, 400.0, 350.0)
    assert all(len(t) == 7 and all(type(v) is float for v in t[:4]) for t in out)


@pytest.mark.parametrize(
    "mode, shown",
    [
        ("Dict", '"Dict"'),
        ("", '""'),
        ("html", '"html"'),
        ("TEXT ", '"TEXT "'),
        ('a"b\\c\nd', '"a\\"b\\\\c\\nd"'),
        ("tab\there", '"tab\\there"'),
    ],
)
def test_get_text_unknown_mode(doc, mode, shown):
    with pytest.raises(ValueError) as info:
        doc[0].get_text(mode)
    assert str(info.value) == "unknown get_text mode: %s (expected 'dict', 'text', 'blocks', 'words', 'chars', or 'markdown')" % shown


def test_images_are_png_files(write_pdf):
    pixels = bytes(range(0, 240, 10)) + bytes(range(3, 243, 10))  # 4 x 4 RGB
    d = quorvane.open(write_pdf(build_pdf([Page(images=[Image(0, 0, 40, 40, 4, 4, pixels)])])))
    (im,) = d[0].get_images()
    assert im["ext"] == "png" and im["colorspace"] == "DeviceRGB"
    assert png_info(im["image"]) == (4, 4, 8, 2)
    assert png_pixels(im["image"]) == pixels


def test_get_images_and_links(doc):
    images = doc[0].get_images()
    assert len(images) == 1 and list(images[0]) == IMAGE_KEYS
    assert images[0]["width"] == 2 and images[0]["height"] == 2
    assert doc[1].get_images() == [] and doc[1].get_links() == []
    links = doc[0].get_links()
    assert [(l["kind"], l["uri"], l["to"]) for l in links] == [("uri", "https://example.com/a", None), ("goto", None, 1)]


# ------------------------------------------------------------------------------------------------
# Rendering


def png_info(data: bytes):
    """(width, height, bit depth, colour type) from the IHDR chunk of a PNG file."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    length, kind = struct.unpack(">I4s", data[8:16])
    assert kind == b"IHDR" and length == 13
    width, height, depth, color = struct.unpack(">IIBB", data[16:26])
    return width, height, depth, color


def png_pixels(data: bytes) -> bytes:
    """The samples of an 8-bit gray, RGB or RGBA PNG, scanline filters undone (zlib only)."""
    width, height, depth, color = png_info(data)
    assert depth == 8 and color in (0, 2, 6)
    bpp = {0: 1, 2: 3, 6: 4}[color]
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos : pos + 8])
        if kind == b"IDAT":
            idat += data[pos + 8 : pos + 8 + length]
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = bpp * width
    assert len(raw) == (stride + 1) * height
    out = bytearray()
    prev = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1 : (y + 1) * (stride + 1)])
        for i in range(stride):
            a = row[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                row[i] = (row[i] + a) & 0xFF
            elif kind == 2:
                row[i] = (row[i] + b) & 0xFF
            elif kind == 3:
                row[i] = (row[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
            else:
                assert kind == 0
        out += row
        prev = row
    return bytes(out)


@pytest.mark.parametrize(
    "page, dpi, size",
    [(0, 72, (612, 792)), (0, 150, (1275, 1650)), (1, 150, (1240, 1754)), (1, 36, (298, 421))],
)
def test_get_pixmap_sizes(pdfium, letter_and_a4, page, dpi, size):
    png = quorvane.open(letter_and_a4, render_only=True)[page].get_pixmap(dpi=dpi)
    assert type(png) is bytes
    assert png_info(png) == size + (8, 6)


def test_get_pixmap_pixels(pdfium, write_pdf):
    # A blank page is opaque white; a red image covering the left half shows as red (RGBA order).
    red = Image(0, 0, 10, 10, 1, 1, bytes([255, 0, 0]))
    path = write_pdf(build_pdf([Page(width=20, height=10), Page(width=20, height=10, images=[red])]))
    doc = quorvane.open(path)
    assert png_pixels(doc[0].get_pixmap(72)) == b"\xff" * (20 * 10 * 4)
    pixels = png_pixels(doc[1].get_pixmap(72))
    row = [pixels[4 * x : 4 * x + 4] for x in range(20)]
    assert row[2] == b"\xff\x00\x00\xff" and row[17] == b"\xff\xff\xff\xff"


def test_get_pixmap_output(pdfium, three_pages, tmp_path):
    page = quorvane.open(three_pages)[0]
    out = tmp_path / "page.png"
    png = page.get_pixmap(dpi=30, output=str(out))
    assert out.read_bytes() == png and png_info(png)[:2] == (255, 330)
    out.unlink()
    assert page.get_pixmap(dpi=30, output=out) == png and out.read_bytes() == png  # a PathLike
    with pytest.raises(OSError):
        page.get_pixmap(dpi=30, output=str(tmp_path / "no" / "such" / "dir.png"))


def test_get_pixmap_errors(pdfium, write_pdf):
    path = write_pdf(build_pdf([paragraph_page(["a"]), paragraph_page(["b"]), paragraph_page(["c"])]))
    d = quorvane.open(path)
    with pytest.raises(ValueError, match="argument 'dpi': must be between 1 and 2400, not 0"):
        d[0].get_pixmap(dpi=0)
    # The document holds its file open: PDFium reads the very file that was extracted, also
    # once it is deleted.
    os.rename(path, path + ".moved")
    os.remove(path + ".moved")
    assert d[2].get_pixmap(dpi=10).startswith(b"\x89PNG")
    # Rewritten in place, the file shows PDFium one page where the document had three.
    path2 = write_pdf(build_pdf([paragraph_page(["a"]), paragraph_page(["b"]), paragraph_page(["c"])]))
    d2 = quorvane.open(path2)
    with open(path2, "wb") as f:
        f.write(build_pdf([paragraph_page(["only"])]))
    with pytest.raises(RuntimeError) as info:
        d2[2].get_pixmap(dpi=10)
    assert str(info.value) == "page index 2 out of range (pdf has 1 pages)"
    # Closed, the document opens its file again by path for rendering.
    d2.close()
    os.remove(path2)
    with pytest.raises(RuntimeError) as info:
        d2[0].get_pixmap(dpi=10)
    assert str(info.value).startswith("pdfium load failed for " + path2 + ": ")


def test_pdfium_path_without_library(pdfium, three_pages, tmp_path):
    # Library loading is once per process, so this runs in a fresh interpreter.
    code = "import quorvane\ntry:\n    quorvane.open(%r)[0].get_pixmap(72)\nexcept RuntimeError as e:\n    print(e)\n" % three_pages
    env = dict(os.environ, PDFIUM_PATH=str(tmp_path))
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=120)
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith("PDFIUM_PATH=%s: failed to bind (" % tmp_path)


@pytest.mark.parametrize(
    "prelude, expected",
    [
        # Without PDFIUM_PATH, the PDFium of the installed pypdfium2 is found.
        ("", "png"),
        # With no pypdfium2 either, the message says what to do.
        ("import sys; sys.modules['pypdfium2_raw'] = None\n", "PDFium dynamic library not found. To render, install it with pip install 'quorvane[render]'"),
    ],
)
def test_pdfium_found_in_pypdfium2(pdfium, three_pages, prelude, expected):
    code = prelude + (
        "import quorvane\ntry:\n    png = quorvane.open(%r)[0].get_pixmap(20)\n    print('png' if png[:4] == b'\\x89PNG' else png[:8])\n"
        "except RuntimeError as e:\n    print(e)\n" % three_pages
    )
    env = dict(os.environ)
    env.pop("PDFIUM_PATH", None)
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=120, cwd="/")
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith(expected), r.stdout


def _styled_pdf(tmp_path):
    """One A4 page printed the way browsers do (flipped, scaled CTM, 1 pt font under a scaled
    text matrix), with a bold red heading, body text and a rotated margin note (running down the
    page, so turned on the displayed page too); /Rotate and the media box sit on the page tree
    node."""
    w = PdfWriter()
    catalog, pages, page = w.reserve(), w.reserve(), w.reserve()
    widths = " ".join(str(v) for v in HELVETICA_WIDTHS)
    bold = w.add(
        "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Arimo-Bold /FirstChar 32 "
        "/LastChar 126 /Widths [%s] /FontDescriptor %d 0 R >>"
        % (widths, w.add("<< /Type /FontDescriptor /Flags 32 /FontWeight 700 >>"))
    )
    body = w.add(
        "<< /Type /Font /Subtype /TrueType /BaseFont /QWERTY+Arimo /FirstChar 32 /LastChar 126 "
        "/Widths [%s] >>" % widths
    )
    content = (
        b"1 0 0 -1 0 842 cm 0.75 0 0 0.75 0 0 cm "
        b"BT 1 0 0 rg 24 0 0 -24 100 100 Tm /B 1 Tf (Heading) Tj ET "
        b"BT 0 g 12 0 0 -12 100 160 Tm /R 1 Tf [(Body)-300(text)] TJ ET "
        b"BT 0 g 0 12 12 0 40 700 Tm /R 1 Tf (Margin note) Tj ET"
    )
    stream = w.add_stream("", content)
    w.set(page, "<< /Type /Page /Parent %d 0 R /Contents %d 0 R >>" % (pages, stream))
    w.set(
        pages,
        "<< /Type /Pages /Kids [%d 0 R] /Count 1 /MediaBox [0 0 595 842] /Rotate 90 "
        "/Resources << /Font << /B %d 0 R /R %d 0 R >> >> >>" % (page, bold, body),
    )
    w.set(catalog, "<< /Type /Catalog /Pages %d 0 R >>" % pages)
    path = tmp_path / "styled.pdf"
    path.write_bytes(w.finish(catalog))
    return str(path)


def test_spans_report_their_own_styles_in_user_space(tmp_path):
    path = _styled_pdf(tmp_path)
    page = quorvane.open(path)[0]
    assert page.rect == [0.0, 0.0, 595.0, 842.0] and page.rotation == 90
    spans = [s for b in page.get_text("dict")["blocks"] for l in b.get("lines", []) for s in l["spans"]]
    heading, body = spans[0], spans[1]
    assert heading["text"] == "Heading" and heading["font"] == "Arimo-Bold"
    assert heading["size"] == pytest.approx(18) and heading["color"] == 0xFF0000
    assert heading["flags"] & 16
    assert heading["bbox"][0] == pytest.approx(75) and heading["bbox"][1] == pytest.approx(767)
    assert body["text"] == "Body text"
    assert body["font"] == "Arimo" and body["size"] == pytest.approx(9) and body["color"] == 0
    assert body["bbox"][1] < heading["bbox"][1]  # below the heading: y grows upward
    assert page.get_text("text").split() == ["Heading", "Body", "text"]
    # The margin note is rotated: left out by default, recovered with include_rotated.
    assert "Margin" not in page.get_text("text")
    rotated = quorvane.open(path, include_rotated=True)[0].get_text("text")
    assert "Margin note" in rotated
