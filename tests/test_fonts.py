"""Text decoded through embedded font programs (made here with fontTools), for fonts whose
dictionaries give no usable ToUnicode map or encoding."""

import io

import pytest

import quorvane
from pdfgen import PdfWriter

fontTools = pytest.importorskip("fontTools")
from fontTools.fontBuilder import FontBuilder  # noqa: E402
from fontTools.pens.t2CharStringPen import T2CharStringPen  # noqa: E402
from fontTools.pens.ttGlyphPen import TTGlyphPen  # noqa: E402
from fontTools.ttLib.tables._c_m_a_p import cmap_format_4  # noqa: E402

GLYPHS = [".notdef", "H", "e", "l", "o", "i"]


def _box(pen):
    pen.moveTo((50, 0))
    pen.lineTo((50, 700))
    pen.lineTo((450, 700))
    pen.lineTo((450, 0))
    pen.closePath()


def truetype(cmaps, glyph_names=True, code_pages=0) -> bytes:
    """A TrueType program with the given cmap subtables: {(platform, encoding): {code: glyph}};
    `code_pages` is the OS/2 table's ulCodePageRange1."""
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(GLYPHS)
    fb.setupCharacterMap({})
    glyphs = {}
    for name in GLYPHS:
        pen = TTGlyphPen(None)
        _box(pen)
        glyphs[name] = pen.glyph()
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics({n: (500, 50) for n in GLYPHS})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Test", "styleName": "Regular"})
    fb.setupOS2(ulCodePageRange1=code_pages)
    fb.setupPost(keepGlyphNames=glyph_names)
    tables = []
    for (platform, encoding), mapping in cmaps.items():
        sub = cmap_format_4(4)
        sub.platformID, sub.platEncID, sub.language, sub.cmap = platform, encoding, 0, mapping
        tables.append(sub)
    fb.font["cmap"].tables = tables
    out = io.BytesIO()
    fb.save(out)
    return out.getvalue()


def bare_cff(encoding) -> bytes:
    """A bare CFF program (as FontFile3 /Type1C holds it) with a built-in encoding {code: glyph}."""
    fb = FontBuilder(1000, isTTF=False)
    fb.setupGlyphOrder(GLYPHS)
    fb.setupCharacterMap({})
    charstrings = {}
    for name in GLYPHS:
        pen = T2CharStringPen(500, None)
        _box(pen)
        charstrings[name] = pen.getCharString()
    fb.setupCFF("TestCFF", {"FullName": "TestCFF"}, charstrings, {})
    cff = fb.font["CFF "].cff
    top = cff.topDictIndex[0]
    top.Encoding = [".notdef"] * 256
    for code, name in encoding.items():
        top.Encoding[code] = name
    out = io.BytesIO()
    cff.compile(out, fb.font)
    return out.getvalue()


def pdf_with_font(font_dict: str, program: bytes, program_key: str, shown: bytes,
                  descendant: str = "") -> bytes:
    w = PdfWriter()
    catalog, pages, page = w.reserve(), w.reserve(), w.reserve()
    prog = w.add_stream("/Length1 %d" % len(program) if program_key == "FontFile2" else
                        "/Subtype /Type1C", program, compress=True)
    desc = w.add("<< /Type /FontDescriptor /FontName /ABCDEF+Test /Flags 4 /FontBBox [0 0 500 700]"
                 " /ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /%s %d 0 R >>"
                 % (program_key, prog))
    if descendant:
        cid = w.add(descendant % desc)
        font = w.add(font_dict % cid)
    else:
        font = w.add(font_dict % desc)
    content = w.add_stream("", b"BT /F1 12 Tf 72 700 Td <" + shown.hex().encode() + b"> Tj ET")
    w.set(page, "<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
                "/Resources << /Font << /F1 %d 0 R >> >> >>" % (pages, content, font))
    w.set(pages, "<< /Type /Pages /Kids [%d 0 R] /Count 1 >>" % page)
    w.set(catalog, "<< /Type /Catalog /Pages %d 0 R >>" % pages)
    return w.finish(catalog)


def page_text(data: bytes) -> str:
    with quorvane.open(data) as doc:
        return doc[0].get_text("text").strip()


SIMPLE_TT = ("<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Test /FirstChar 32 /LastChar 126"
             " /Widths [" + " ".join(["500"] * 95) + "] /FontDescriptor %d 0 R >>")


def test_symbolic_truetype_with_only_a_symbol_cmap():
    # The codes sit at U+F000 + code in the (3,0) subtable; the glyphs' names give the text.
    program = truetype({(3, 0): {0xF000 + ord(c): c if c != "l" else "l" for c in "Helo"}})
    assert page_text(pdf_with_font(SIMPLE_TT, program, "FontFile2", b"Hello")) == "Hello"


def test_truetype_mac_roman_cmap_and_unicode_cmap_read_backwards():
    # Codes through the (1,0) subtable; glyph names left out, so the (3,1) subtable read backwards
    # gives the characters.
    program = truetype({(1, 0): {0x41: "H", 0x42: "i"}, (3, 1): {ord("H"): "H", ord("i"): "i"}},
                       glyph_names=False)
    assert page_text(pdf_with_font(SIMPLE_TT, program, "FontFile2", b"AB")) == "Hi"


def test_cff_built_in_encoding_without_encoding_entry():
    program = bare_cff({1: "H", 2: "e", 3: "l", 4: "o"})
    font = ("<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+TestCFF /FirstChar 0 /LastChar 4"
            " /Widths [500 500 500 500 500] /FontDescriptor %d 0 R >>")
    assert page_text(pdf_with_font(font, program, "FontFile3", b"\x01\x02\x03\x03\x04")) == "Hello"


def test_identity_cid_font_without_tounicode_reads_the_programs_cmap():
    program = truetype({(3, 1): {ord(c): c for c in "Helo"}})
    font = ("<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+Test /Encoding /Identity-H"
            " /DescendantFonts [%d 0 R] >>")
    descendant = ("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /ABCDEF+Test /CIDSystemInfo"
                  " << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /DW 500"
                  " /CIDToGIDMap /Identity /FontDescriptor %d 0 R >>")
    shown = bytes([0, 1, 0, 2, 0, 3, 0, 3, 0, 4])  # glyph ids of H e l l o
    assert page_text(pdf_with_font(font, program, "FontFile2", shown, descendant)) == "Hello"


@pytest.mark.parametrize("cut", [12, 100, 400])
def test_truncated_programs_fall_back(cut):
    program = truetype({(3, 0): {0xF000 + ord(c): c for c in "Helo"}})[:cut]
    text = page_text(pdf_with_font(SIMPLE_TT, program, "FontFile2", b"Hello\x01"))
    assert text.startswith("Hello") and not any(ord(c) < 0x20 for c in text)


CJK_TT = ("<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+SimSun /Encoding /WinAnsiEncoding"
          " /FirstChar 32 /LastChar 255 /Widths [" + " ".join(["500"] * 224) + "]"
          " /FontDescriptor %d 0 R >>")


@pytest.mark.parametrize("cmaps, code_pages", [
    ({(3, 3): {0xC4E3: "H", 0xBAC3: "e", 0x41: "i"}}, 0),  # a GBK subtable
    ({(3, 1): {0x4F60: "H", 0x597D: "e", 0x41: "i"}}, 1 << 18),  # Unicode, code page 936
], ids=["gbk-subtable", "unicode-subtable-with-code-page"])
def test_simple_truetype_showing_two_byte_gbk_text(cmaps, code_pages):
    program = truetype(cmaps, code_pages=code_pages)
    text = page_text(pdf_with_font(CJK_TT, program, "FontFile2", b"\xc4\xe3\xba\xc3A"))
    assert text == "\u4f60\u597dA"


def test_latin_truetype_under_winansi_keeps_its_one_byte_codes():
    program = truetype({(3, 1): {0xC4: "H", 0xE3: "e", 0x4F60: "i"}}, code_pages=1 << 18)
    assert page_text(pdf_with_font(CJK_TT, program, "FontFile2", b"\xc4\xe3")) == "\u00c4\u00e3"
