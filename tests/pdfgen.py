"""A small PDF writer for test fixtures.

`PdfWriter` writes numbered objects, streams (optionally Flate-compressed) and a classic
cross-reference table with correct offsets. `build_pdf` lays out whole documents from plain
descriptions: pages with text runs, images and link annotations, an outline and an Info dictionary.
"""

from __future__ import annotations

import zlib
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Sequence, Tuple

# Advance widths (1/1000 text space units) of Helvetica for the codes 32..126.
HELVETICA_WIDTHS = [
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,
    333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,
    556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584,
]  # fmt: skip


def pdf_string(text: str) -> bytes:
    """A literal string with parentheses and backslashes escaped (Latin-1 bytes)."""
    raw = text.encode("latin-1")
    out = raw.replace(b"\\", b"\\\\").replace(b"(", b"\\(").replace(b")", b"\\)")
    return b"(" + out + b")"


def text_width(text: str, size: float) -> float:
    return sum(HELVETICA_WIDTHS[ord(c) - 32] if 32 <= ord(c) <= 126 else 556 for c in text) * size / 1000


class PdfWriter:
    def __init__(self, version: str = "1.7") -> None:
        self.header = b"%PDF-" + version.encode() + b"\n%\xe2\xe3\xcf\xd3\n"
        self.objects: Dict[int, bytes] = {}
        self.next = 1

    def reserve(self) -> int:
        n = self.next
        self.next += 1
        return n

    def set(self, num: int, body) -> None:
        self.objects[num] = body.encode("latin-1") if isinstance(body, str) else body

    def add(self, body) -> int:
        n = self.reserve()
        self.set(n, body)
        return n

    @staticmethod
    def stream_body(dict_entries: str, data: bytes, compress: bool = False) -> bytes:
        if compress:
            data = zlib.compress(data)
            dict_entries += " /Filter /FlateDecode"
        head = "<< %s /Length %d >>\nstream\n" % (dict_entries, len(data))
        return head.encode("latin-1") + data + b"\nendstream"

    def add_stream(self, dict_entries: str, data: bytes, compress: bool = False) -> int:
        return self.add(self.stream_body(dict_entries, data, compress))

    def finish(self, root: int, trailer_extra: str = "") -> bytes:
        out = bytearray(self.header)
        offsets = {}
        for num in sorted(self.objects):
            offsets[num] = len(out)
            out += b"%d 0 obj\n" % num + self.objects[num] + b"\nendobj\n"
        size = max(self.objects, default=0) + 1
        xref = len(out)
        out += b"xref\n0 %d\n0000000000 65535 f \n" % size
        for num in range(1, size):
            if num in offsets:
                out += b"%010d 00000 n \n" % offsets[num]
            else:
                out += b"0000000000 65535 f \n"
        trailer = "trailer\n<< /Size %d /Root %d 0 R %s >>\nstartxref\n%d\n%%%%EOF\n" % (
            size,
            root,
            trailer_extra,
            xref,
        )
        out += trailer.encode("latin-1")
        return bytes(out)


@dataclass
class Text:
    x: float
    y: float
    text: str
    size: float = 12.0
    font: str = "F1"  # F1 Helvetica; STYLE_FONTS name the others


# Standard fonts a Text may name besides F1; a page's resources list them only when it uses them.
STYLE_FONTS = {"F2": "Helvetica-Bold", "F3": "Helvetica-Oblique", "F4": "Courier"}


@dataclass
class Image:
    """An RGB image drawn into the box (x, y, w, h); `pixels` is row-major RGB, 8 bits each."""

    x: float
    y: float
    w: float
    h: float
    px_width: int = 2
    px_height: int = 2
    pixels: Optional[bytes] = None


@dataclass
class Link:
    """A link annotation. `action` or `dest` is PDF source in which "{pN}" stands for the
    reference of page N (0-based), e.g. dest="[{p1} /XYZ 72 700 0]"."""

    rect: Tuple[float, float, float, float]
    action: Optional[str] = None
    dest: Optional[str] = None


@dataclass
class Page:
    texts: List[Text] = field(default_factory=list)
    images: List[Image] = field(default_factory=list)
    links: List[Link] = field(default_factory=list)
    width: float = 612
    height: float = 792
    raw_content: Optional[bytes] = None  # replaces the generated content stream
    paths: bytes = b""  # path operators drawn before the text
    rotate: int = 0  # the page's /Rotate


@dataclass
class Outline:
    title: str
    page: Optional[int] = None  # 0-based target; None: no destination
    xyz: Optional[Tuple[float, float]] = None
    children: List["Outline"] = field(default_factory=list)
    dest: Optional[str] = None  # raw destination (with "{pN}" placeholders) instead of page/xyz


def _content(page: Page) -> bytes:
    if page.raw_content is not None:
        return page.raw_content
    parts = [page.paths] if page.paths else []
    for t in page.texts:
        parts.append(
            b"BT /%s %g Tf %g %g Td " % (t.font.encode(), t.size, t.x, t.y) + pdf_string(t.text) + b" Tj ET"
        )
    for i, im in enumerate(page.images):
        parts.append(b"q %g 0 0 %g %g %g cm /Im%d Do Q" % (im.w, im.h, im.x, im.y, i))
    return b"\n".join(parts) + b"\n"


def build_pdf(
    pages: Sequence[Page],
    outline: Sequence[Outline] = (),
    info: Optional[Dict[str, str]] = None,
    compress: bool = True,
    version: str = "1.7",
    catalog_extra: str = "",
) -> bytes:
    """A complete PDF file for the described pages; `catalog_extra` is added to the catalog as it
    is (PDF source, such as "/PageLabels << ... >>")."""
    w = PdfWriter(version)
    catalog = w.reserve()
    pages_root = w.reserve()
    font = w.add(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding "
        "/FirstChar 32 /LastChar 126 /Widths [%s] >>" % " ".join(map(str, HELVETICA_WIDTHS))
    )
    page_nums = [w.reserve() for _ in pages]
    refs = {"p%d" % i: "%d 0 R" % n for i, n in enumerate(page_nums)}
    style_fonts: Dict[str, int] = {}

    for page, num in zip(pages, page_nums):
        xobjects = []
        for i, im in enumerate(page.images):
            pixels = im.pixels
            if pixels is None:
                pixels = bytes([200, 30, 30]) * (im.px_width * im.px_height)
            img = w.add_stream(
                "/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
                "/BitsPerComponent 8" % (im.px_width, im.px_height),
                pixels,
                compress,
            )
            xobjects.append("/Im%d %d 0 R" % (i, img))
        content = w.add_stream("", _content(page), compress)
        annots = []
        for link in page.links:
            body = "<< /Type /Annot /Subtype /Link /Rect [%g %g %g %g] /Border [0 0 0]" % link.rect
            if link.action is not None:
                body += " /A " + link.action.format(**refs)
            if link.dest is not None:
                body += " /Dest " + link.dest.format(**refs)
            annots.append("%d 0 R" % w.add(body + " >>"))
        fonts = "/F1 %d 0 R" % font
        for name in sorted({t.font for t in page.texts} & set(STYLE_FONTS)):
            if name not in style_fonts:
                style_fonts[name] = w.add(
                    "<< /Type /Font /Subtype /Type1 /BaseFont /%s /Encoding /WinAnsiEncoding >>" % STYLE_FONTS[name]
                )
            fonts += " /%s %d 0 R" % (name, style_fonts[name])
        resources = "/Font << %s >>" % fonts
        if xobjects:
            resources += " /XObject << %s >>" % " ".join(xobjects)
        body = "<< /Type /Page /Parent %d 0 R /MediaBox [0 0 %g %g] /Resources << %s >> /Contents %d 0 R" % (
            pages_root,
            page.width,
            page.height,
            resources,
            content,
        )
        if annots:
            body += " /Annots [%s]" % " ".join(annots)
        if page.rotate:
            body += " /Rotate %d" % page.rotate
        w.set(num, body + " >>")

    kids = " ".join("%d 0 R" % n for n in page_nums)
    w.set(pages_root, "<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, len(page_nums)))

    cat = "<< /Type /Catalog /Pages %d 0 R" % pages_root
    if outline:
        root_num = w.reserve()
        first, last, count = _write_outline(w, outline, root_num, refs, page_nums)
        w.set(root_num, "<< /Type /Outlines /First %d 0 R /Last %d 0 R /Count %d >>" % (first, last, count))
        cat += " /Outlines %d 0 R /PageMode /UseOutlines" % root_num
    w.set(catalog, cat + " " + catalog_extra + " >>")

    trailer = ""
    if info:
        entries = " ".join("/%s %s" % (k, pdf_string(v).decode("latin-1")) for k, v in info.items())
        trailer = "/Info %d 0 R" % w.add("<< %s >>" % entries)
    return w.finish(catalog, trailer)


def _write_outline(w: PdfWriter, items, parent: int, refs, page_nums) -> Tuple[int, int, int]:
    nums = [w.reserve() for _ in items]
    total = len(items)
    for i, (item, num) in enumerate(zip(items, nums)):
        body = "<< /Title %s /Parent %d 0 R" % (pdf_string(item.title).decode("latin-1"), parent)
        if i > 0:
            body += " /Prev %d 0 R" % nums[i - 1]
        if i + 1 < len(nums):
            body += " /Next %d 0 R" % nums[i + 1]
        if item.dest is not None:
            body += " /Dest " + item.dest.format(**refs)
        elif item.page is not None:
            if item.xyz is not None:
                body += " /Dest [%d 0 R /XYZ %g %g 0]" % (page_nums[item.page], item.xyz[0], item.xyz[1])
            else:
                body += " /Dest [%d 0 R /Fit]" % page_nums[item.page]
        if item.children:
            first, last, count = _write_outline(w, item.children, num, refs, page_nums)
            body += " /First %d 0 R /Last %d 0 R /Count %d" % (first, last, count)
            total += count
        w.set(num, body + " >>")
    return nums[0], nums[-1], total


def paragraph_page(lines: Sequence[str], x: float = 72, top: float = 720, leading: float = 14) -> Page:
    """A page with one text run per line, top to bottom."""
    return Page(texts=[Text(x, top - i * leading, line) for i, line in enumerate(lines)])
