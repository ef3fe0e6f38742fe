"""What a page draws reaches the result: resources given by reference, forms nested in forms with
their own resources, and the images they place."""

import pytest

import quorvane
from pdfgen import HELVETICA_WIDTHS, PdfWriter

HELVETICA = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 126 /Widths [%s] >>" % " ".join(
    map(str, HELVETICA_WIDTHS)
)
# The same font, but code 72 ("H") drawn as the glyph "X": text shown with it differs visibly.
X_FOR_H = HELVETICA[:-3] + " /Encoding << /Differences [72 /X] >> >>"


def _page_pdf(w: PdfWriter, content: bytes, resources: str, extra: str = "") -> bytes:
    """One 612 x 792 page of `w` with the given content and resources (PDF source)."""
    catalog, pages, page = w.reserve(), w.reserve(), w.reserve()
    stream = w.add_stream("", content)
    w.set(
        page,
        "<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Resources %s /Contents %d 0 R %s >>"
        % (pages, resources, stream, extra),
    )
    w.set(pages, "<< /Type /Pages /Kids [%d 0 R] /Count 1 >>" % page)
    w.set(catalog, "<< /Type /Catalog /Pages %d 0 R >>" % pages)
    return w.finish(catalog)


def _text(path, **options):
    blocks, _ = quorvane.extract(path, **options)
    return " ".join(s["text"] for b in blocks for l in b.get("lines", []) for s in l["spans"])


def test_nested_forms_draw_with_their_own_resources(write_pdf):
    # Page resources by reference (the /Font and /XObject dictionaries too); three forms nested in
    # each other, each naming the next in its own resources (by reference or direct); the
    # innermost places an image. The outer form's /F1 is not the page's /F1.
    w = PdfWriter()
    page_font, form_font = w.add(X_FOR_H), w.add(HELVETICA)
    image = w.add_stream(
        "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
        b"\x80",
    )
    inner_resources = w.add("<< /XObject << /Im %d 0 R >> >>" % image)
    inner = w.add_stream(
        "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources %d 0 R" % inner_resources,
        b"BT /F1 12 Tf 0 200 Td (Hidden inner) Tj ET q 50 0 0 40 10 20 cm /Im Do Q",
    )
    middle = w.add_stream(
        "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Matrix [1 0 0 1 0 100] "
        "/Resources << /XObject << /Inner %d 0 R >> >>" % inner,
        b"BT /F1 12 Tf 0 400 Td (Hidden middle) Tj ET /Inner Do",
    )
    outer_resources = w.add("<< /Font << /F1 %d 0 R >> /XObject << /Mid %d 0 R >> >>" % (form_font, middle))
    outer = w.add_stream(
        "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Matrix [1 0 0 1 100 0] "
        "/Resources %d 0 R" % outer_resources,
        b"BT /F1 12 Tf 0 600 Td (Hidden outer) Tj ET /Mid Do",
    )
    fonts, xobjects = w.add("<< /F1 %d 0 R >>" % page_font), w.add("<< /Outer %d 0 R >>" % outer)
    path = write_pdf(
        _page_pdf(
            w,
            b"BT /F1 12 Tf 72 720 Td (Hello page) Tj ET /Outer Do",
            "%d 0 R" % w.add("<< /Font %d 0 R /XObject %d 0 R >>" % (fonts, xobjects)),
        )
    )
    blocks, images = quorvane.extract(path)
    lines = [" ".join(s["text"] for s in l["spans"]) for b in blocks for l in b["lines"]]
    # The page's F1 draws "H" as X; the forms' text is drawn with the outer form's own F1.
    assert lines == ["Xello page", "Hidden outer", "Hidden middle", "Hidden inner"]
    (im,) = images
    assert im["xref"] == image and im["width"] == 1
    # Placed under the matrices of all three forms.
    assert im["bbox"] == pytest.approx([110, 120, 160, 160])


def test_inline_images_come_with_the_others_in_drawing_order(write_pdf):
    w = PdfWriter()
    image = w.add_stream("/Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", b"\x40")
    content = (
        b"q 20 0 0 10 100 600 cm BI /W 2 /H 1 /BPC 8 /CS /G ID \x00\xff EI Q\n"
        b"q 30 0 0 30 100 500 cm /Im Do Q\n"
        b"q 8 0 0 8 100 400 cm BI /W 8 /H 1 /IM true /BPC 1 /F /AHx ID 0F> EI Q\n"
    )
    path = write_pdf(_page_pdf(w, content, "<< /XObject << /Im %d 0 R >> >>" % image))
    first, xobject, mask = quorvane.extract(path)[1]
    assert first["inline"] is True and first["xref"] == 0
    assert (first["width"], first["height"], first["bpc"], first["colorspace"]) == (2, 1, 8, "DeviceGray")
    assert first["ext"] == "png" and first["bbox"] == pytest.approx([100, 600, 120, 610])
    assert "inline" not in xobject and xobject["xref"] == image
    assert mask["inline"] is True and (mask["width"], mask["bpc"]) == (8, 1)
    page = quorvane.open(path)[0]
    assert [im.get("inline", False) for im in page.get_images()] == [True, False, True]
    assert page.diagnostics["inline_image_count"] == 2
    # The flag keeps only the image XObjects; inline images are still counted.
    (only,) = quorvane.extract(path, include_inline_images=False)[1]
    assert only["xref"] == image
    page = quorvane.open(path, include_inline_images=False)[0]
    assert len(page.get_images()) == 1 and page.diagnostics["inline_image_count"] == 2


def test_hidden_optional_content_is_left_out(write_pdf):
    # Two layers, one turned off by the default configuration: marked content, a form and an image
    # of the hidden layer are left out and their characters counted; a membership dictionary
    # that needs all of its layers on is hidden too.
    w = PdfWriter()
    font = w.add(HELVETICA)
    shown, hidden = w.add("<< /Type /OCG /Name (Shown) >>"), w.add("<< /Type /OCG /Name (Hidden) >>")
    all_on = w.add("<< /Type /OCMD /OCGs [%d 0 R %d 0 R] /P /AllOn >>" % (shown, hidden))
    form = w.add_stream(
        "/Subtype /Form /BBox [0 0 612 792] /OC %d 0 R" % hidden,
        b"BT /F1 12 Tf 72 500 Td (Form layer) Tj ET",
    )
    image = w.add_stream(
        "/Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /OC %d 0 R" % hidden,
        b"\x40",
    )
    content = (
        b"BT /F1 12 Tf 72 700 Td (Always here) Tj ET\n"
        b"/OC /L1 BDC BT /F1 12 Tf 72 650 Td (Shown layer) Tj ET EMC\n"
        b"/OC /L2 BDC BT /F1 12 Tf 72 600 Td (Watermark) Tj ET q 50 0 0 50 0 0 cm /Im Do Q EMC\n"
        b"/OC /Both BDC BT /F1 12 Tf 72 550 Td (Both) Tj ET EMC\n"
        b"/Fm Do q 20 0 0 20 300 300 cm /Im Do Q\n"
    )
    resources = "<< /Font << /F1 %d 0 R >> /XObject << /Fm %d 0 R /Im %d 0 R >> /Properties << /L1 %d 0 R /L2 %d 0 R /Both %d 0 R >> >>" % (
        font, form, image, shown, hidden, all_on)
    catalog_extra = "/OCProperties << /OCGs [%d 0 R %d 0 R] /D << /OFF [%d 0 R] >> >>" % (shown, hidden, hidden)
    catalog, pages, page = w.reserve(), w.reserve(), w.reserve()
    stream = w.add_stream("", content)
    w.set(page, "<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Resources %s /Contents %d 0 R >>"
          % (pages, resources, stream))
    w.set(pages, "<< /Type /Pages /Kids [%d 0 R] /Count 1 >>" % page)
    w.set(catalog, "<< /Type /Catalog /Pages %d 0 R %s >>" % (pages, catalog_extra))
    path = write_pdf(w.finish(catalog))
    page = quorvane.open(path)[0]
    assert page.get_text("text").split() == ["Always", "here", "Shown", "layer"]
    assert page.get_images() == []
    assert page.diagnostics["hidden_char_count"] == len("WatermarkBothForm layer")


def _catalog_pdf(w: PdfWriter, content: bytes, resources: str, page_extra: str = "", catalog_extra: str = "") -> bytes:
    catalog, pages, page = w.reserve(), w.reserve(), w.reserve()
    stream = w.add_stream("", content)
    w.set(
        page,
        "<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Resources %s /Contents %d 0 R %s >>"
        % (pages, resources, stream, page_extra),
    )
    w.set(pages, "<< /Type /Pages /Kids [%d 0 R] /Count 1 >>" % page)
    w.set(catalog, "<< /Type /Catalog /Pages %d 0 R %s >>" % (pages, catalog_extra))
    return w.finish(catalog)


def test_field_values_and_free_text_without_appearances(write_pdf):
    # With /NeedAppearances the viewer draws a text field from its value: the stale appearance
    # ("Old value") is not shown. A free-text note without an appearance shows its contents.
    w = PdfWriter()
    font = w.add(HELVETICA)
    stale = w.add_stream(
        "/Subtype /Form /BBox [0 0 200 20] /Resources << /Font << /Helv %d 0 R >> >>" % font,
        b"/Tx BMC BT /Helv 10 Tf 2 5 Td (Old value) Tj ET EMC",
    )
    field = w.add(
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (New value) /DA (/Helv 10 Tf 0 g) "
        "/Rect [72 600 272 620] /AP << /N %d 0 R >> >>" % stale
    )
    note = w.add("<< /Type /Annot /Subtype /FreeText /Rect [72 400 300 420] /DA (/Helv 12 Tf) /Contents (Reviewed) >>")
    for need, expected in (("true", ["New", "value", "Reviewed"]), ("false", ["Old", "value", "Reviewed"])):
        pdf = _catalog_pdf(
            w,
            b"",
            "<< /Font << /Helv %d 0 R >> >>" % font,
            page_extra="/Annots [%d 0 R %d 0 R]" % (field, note),
            catalog_extra="/AcroForm << /Fields [%d 0 R] /NeedAppearances %s >>" % (field, need),
        )
        assert quorvane.open(write_pdf(pdf))[0].get_text("text").split() == expected, need


def _truetype_program(advances):
    """A TrueType program whose glyphs have the given advances (1000 units per em), mapped from
    their characters."""
    import io

    from fontTools.fontBuilder import FontBuilder
    from fontTools.pens.ttGlyphPen import TTGlyphPen

    names = {c: "g%02X" % ord(c) for c in advances}
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder([".notdef"] + list(names.values()))
    fb.setupCharacterMap({ord(c): n for c, n in names.items()})
    pen = TTGlyphPen(None)
    pen.moveTo((0, 0)), pen.lineTo((0, 500)), pen.lineTo((300, 500)), pen.closePath()
    glyph = pen.glyph()
    fb.setupGlyf({n: glyph for n in [".notdef"] + list(names.values())})
    metrics = {n: (advances[c], 0) for c, n in names.items()}
    metrics[".notdef"] = (500, 0)
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Narrow", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost()
    out = io.BytesIO()
    fb.save(out)
    return out.getvalue()


def test_embedded_font_without_widths_measures_its_program(write_pdf):
    pytest.importorskip("fontTools")
    advances = {c: 250 for c in "Hello,8647"}
    w = PdfWriter()
    program = _truetype_program(advances)
    file = w.add_stream("/Length1 %d" % len(program), program)
    descriptor = w.add(
        "<< /Type /FontDescriptor /FontName /Narrow /Flags 32 /FontBBox [0 -200 1000 800] "
        "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 %d 0 R >>" % file
    )
    font = w.add("<< /Type /Font /Subtype /TrueType /BaseFont /Narrow /FontDescriptor %d 0 R >>" % descriptor)
    # "Hello," is 18 pt wide at 12 pt; the next word starts 6 pt after it. A default width of one
    # em per glyph would run the two together.
    content = b"BT /F1 12 Tf 72 700 Td (Hello,) Tj 24 0 Td (864847) Tj ET"
    path = write_pdf(_catalog_pdf(w, content, "<< /Font << /F1 %d 0 R >> >>" % font))
    page = quorvane.open(path)[0]
    assert page.get_text("text").split() == ["Hello,", "864847"]
    spans = [s for b in page.get_text("dict")["blocks"] for l in b["lines"] for s in l["spans"]]
    right = max(s["bbox"][2] for s in spans)
    assert right == pytest.approx(72 + 24 + 6 * 3, abs=0.5)


def test_inline_image_colour_space_named_in_the_resources(write_pdf):
    w = PdfWriter()
    content = b"q 10 0 0 10 100 100 cm BI /W 2 /H 1 /BPC 8 /CS /P0 ID \x01\x00 EI Q"
    palette = "[/Indexed /DeviceRGB 1 <FF000000FF00>]"
    for spaces in ("<< /P0 %s >>" % palette, "%d 0 R" % w.add("<< /P0 %s >>" % palette)):
        path = write_pdf(_page_pdf(w, content, "<< /ColorSpace %s >>" % spaces))
        (im,) = quorvane.extract(path)[1]
        assert im["inline"] and im["colorspace"] == "Indexed(DeviceRGB)" and im["ext"] == "png"
