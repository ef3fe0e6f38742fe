"""Streams, strings and fonts that other readers show although they are slightly off: each is read
through quorvane.extract, and each repair is reported in the document's warnings."""

import zlib

import pytest

import quorvane
from pdfgen import PdfWriter

HELVETICA = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"


def one_page(content: bytes, font: str = HELVETICA, content_dict: str = None, extra=(),
             xobjects: str = "") -> bytes:
    """One page showing `content` with font /F1. `content_dict` replaces the content stream's
    dictionary. The objects `extra` are added first; "{0}", "{1}", ... in the font, the content
    dictionary and `xobjects` stand for their object numbers."""
    w = PdfWriter()
    catalog, pages, page = w.reserve(), w.reserve(), w.reserve()
    nums = [w.add(body) for body in extra]

    def refs(text: str) -> str:
        for i, n in enumerate(nums):
            text = text.replace("{%d}" % i, str(n))
        return text

    font_num = w.add(refs(font))
    if content_dict is None:
        stream = w.stream_body("", content)
    else:
        stream = refs(content_dict).encode() + b"\nstream\n" + content + b"\nendstream"
    contents = w.add(stream)
    resources = "/Font << /F1 %d 0 R >>" % font_num
    if xobjects:
        resources += " /XObject << %s >>" % refs(xobjects)
    w.set(page, "<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
                "/Resources << %s >> >>" % (pages, contents, resources))
    w.set(pages, "<< /Type /Pages /Kids [%d 0 R] /Count 1 >>" % page)
    w.set(catalog, "<< /Type /Catalog /Pages %d 0 R >>" % pages)
    return w.finish(catalog)


def text_and_warnings(data: bytes):
    with quorvane.open(data) as doc:
        return doc[0].get_text("text").strip(), list(doc.warnings)


SHOW = b"BT /F1 12 Tf 72 700 Td (Hello world) Tj ET"
Z = zlib.compress(SHOW)
BAD_SUM = Z[:-1] + bytes([Z[-1] ^ 1])

TYPE3_NUMBERED = (
    "<< /Type /Font /Subtype /Type3 /Name /Fa /FontBBox [0 0 10 10] /FontMatrix [0.1 0 0 0.1 0 0]"
    " /CharProcs << /a72 {0} 0 R /a105 {0} 0 R >> /Encoding << /Type /Encoding /Differences"
    " [72 /a72 105 /a105] >> /FirstChar 72 /LastChar 105 /Widths [6 %s 3] /Resources << >> >>"
    % " ".join(["0"] * 32))

EMBEDDED_CMAP = (
    "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding {0} 0 R /DescendantFonts [<< /Type /Font"
    " /Subtype /CIDFontType0 /BaseFont /X /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1)"
    " /Supplement 6 >> /DW 600 >>] >>")
ONE_BYTE_CMAP = PdfWriter.stream_body(
    "/Type /CMap", b"begincmap 1 begincodespacerange <00> <FF> endcodespacerange\n"
    b"2 begincidrange <41> <5A> 34 <61> <7A> 66 endcidrange\n"
    b"1 begincidchar <20> 1 endcidchar endcmap")


@pytest.mark.parametrize("content, font, content_dict, extra, text, warning", [
    # Filter and decode parameters given as references.
    (Z, HELVETICA, "<< /Length %d /Filter {0} 0 R /DecodeParms {1} 0 R >>" % len(Z),
     ["/FlateDecode", "<< >>"], "Hello world", None),
    # /Length too short: the data runs on to endstream.
    (Z, HELVETICA, "<< /Length 7 /Filter /FlateDecode >>", [], "Hello world",
     "/Length does not end at endstream"),
    # A damaged checksum keeps what was inflated.
    (BAD_SUM, HELVETICA, "<< /Length %d /Filter /FlateDecode >>" % len(BAD_SUM), [], "Hello world",
     "flate data damaged"),
    # String escapes: line continuations (LF, CR, CR LF) join the parts.
    (b"BT /F1 12 Tf 72 700 Td (Hel\\\nlo wo\\\rr\\\r\nld) Tj ET", HELVETICA, None, [],
     "Hello world", None),
    # A standard font without an encoding reads StandardEncoding: quotes are typographic.
    (b"BT /F1 12 Tf 72 700 Td (It's `quoted') Tj ET", HELVETICA, None, [],
     "It\u2019s \u2018quoted\u2019", None),
    # ToUnicode /Identity-H: two-byte codes are Unicode values.
    (b"BT /F1 12 Tf 72 700 Td <00480069> Tj ET",
     "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /ToUnicode /Identity-H"
     " /DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /CIDSystemInfo"
     " << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> >>] >>", None, [], "Hi", None),
    # TeX bitmap fonts number their glyphs: /a72 is code 72 of the TeX encoding.
    (b"BT /F1 12 Tf 72 700 Td (Hi) Tj ET", TYPE3_NUMBERED, None,
     [b"<< /Length 0 >>\nstream\n\nendstream"], "Hi", None),
    # An embedded CMap with a one-byte code space.
    (b"BT /F1 12 Tf 72 700 Td (Hi there) Tj ET", EMBEDDED_CMAP, None, [ONE_BYTE_CMAP], "Hi there",
     None),
], ids=["filter-references", "short-length", "damaged-checksum", "line-continuations",
        "standard-encoding", "identity-tounicode", "tex-numbered-glyphs", "embedded-cmap"])
def test_read_with_repairs(content, font, content_dict, extra, text, warning):
    got, warnings = text_and_warnings(one_page(content, font, content_dict, extra))
    assert got == text
    if warning is None:
        assert warnings == []
    else:
        assert any(warning in w for w in warnings), warnings


def test_image_mask_without_bits_per_component_has_one_bit():
    mask = PdfWriter.stream_body(
        "/Type /XObject /Subtype /Image /Width 8 /Height 1 /ImageMask true", b"\xAA")
    data = one_page(b"q 10 0 0 10 72 700 cm /Im0 Do Q", extra=[mask], xobjects="/Im0 {0} 0 R")
    _, images = quorvane.extract(data)
    assert [im["bpc"] for im in images] == [1]
