"""Where the text is: get_text(clip=...), search_for, get_text("chars") and order="stream"."""

import pytest

import quorvane
from pdfgen import Page, Text, build_pdf, paragraph_page


@pytest.fixture(scope="module")
def hyphenated(tmp_path_factory):
    path = tmp_path_factory.mktemp("query") / "hyphenated.pdf"
    page = paragraph_page(["Leftward words and an extra-", "ordinary case of", "Case studies"])
    path.write_bytes(build_pdf([page]))
    return str(path)


def test_clip_cuts_a_line_in_half(hyphenated):
    page = quorvane.open(hyphenated)[0]
    assert page.get_text("text").startswith("Leftward words and an extra-\n")
    # The first line only, up to the space after "Leftward" (49.4 points at 12 pt from x 72).
    clip = (60, 715, 123, 735)
    assert page.get_text("text", clip=clip) == "Leftward\n\n"
    blocks = page.get_text("dict", clip=clip)["blocks"]
    assert len(blocks) == 1 and blocks[0]["bbox"][2] <= 123
    assert [b[4] for b in page.get_text("blocks", clip=[0, 0, 10, 10])] == []
    with pytest.raises(TypeError, match="argument 'clip'"):
        page.get_text("text", clip=(1, 2, 3))


@pytest.mark.parametrize(
    "needle, ignore_case, lines",
    [
        ("extraordinary", True, [0, 1]),  # across the hyphen at a line end
        ("of case", True, [1, 2]),  # across a line break
        ("case", True, [1, 2]),
        ("case", False, [1]),
        ("nowhere", True, []),
    ],
)
def test_search_for(hyphenated, needle, ignore_case, lines):
    page = quorvane.open(hyphenated)[0]
    boxes = page.search_for(needle, ignore_case=ignore_case)
    line_tops = [720 + 12, 706 + 12, 692 + 12]  # baselines 720, 706, 692 at 12 pt
    found = [min(range(3), key=lambda i: abs(line_tops[i] - box[3])) for box in boxes]
    assert found == lines
    assert all(len(b) == 4 and b[0] < b[2] and b[1] < b[3] for b in boxes)


def test_chars_carry_their_place(hyphenated):
    page = quorvane.open(hyphenated)[0]
    chars = page.get_text("chars")
    assert "".join(c["c"] for c in chars if c["line"] == 0 and c["block"] == 0) == "Leftward words and an extra-"
    first = chars[0]
    assert list(first) == ["c", "bbox", "origin", "angle", "font", "size", "color", "flags", "block", "line", "span"]
    assert first["c"] == "L" and first["origin"] == [72.0, 720.0] and first["angle"] == 0.0
    assert first["size"] == 12.0 and first["span"] == 0 and first["block"] == 0
    spans = page.get_text("dict")["blocks"][0]["lines"][0]["spans"]
    assert first["font"] == spans[0]["font"] and first["flags"] == spans[0]["flags"]


def test_stream_order_differs_on_two_columns(write_pdf):
    # The right column is drawn first; reading order starts with the left one.
    right = [Text(330, 720 - 14 * i, "right %d" % i) for i in range(4)]
    left = [Text(72, 720 - 14 * i, "left %d" % i) for i in range(4)]
    page = quorvane.open(write_pdf(build_pdf([Page(texts=right + left)])))[0]
    reading = page.get_text("text")
    assert reading.index("left 0") < reading.index("right 0")
    stream = page.get_text("text", order="stream")
    assert stream.startswith("right 0\nright 1\n") and stream.index("right 3") < stream.index("left 0")
    assert "".join(c["c"] for c in page.get_text("chars", order="stream"))[:7] == "right 0"
    with pytest.raises(ValueError, match="argument 'order'"):
        page.get_text("text", order="sideways")


def test_dehyphenate(write_pdf):
    page = quorvane.open(write_pdf(build_pdf([paragraph_page(["An extra-", "ordinary fish", "well-", "Known"])])))[0]
    assert page.get_text("text") == "An extra-\nordinary fish\nwell-\nKnown\n\n"
    # Only a lower-case continuation is joined.
    assert page.get_text("text", dehyphenate=True) == "An extraordinary fish\nwell-\nKnown\n\n"
    assert page.get_text("text", expand_ligatures=True) == page.get_text("text")


def test_top_left_coordinates_match_the_rendered_page(pdfium, write_pdf):
    from pdfgen import Image
    from test_page import png_info, png_pixels

    # A 300 x 200 page shown turned a quarter clockwise: the rendered image is 200 wide, 300 high.
    red = Image(40, 120, 60, 30, 1, 1, bytes([255, 0, 0]))
    page_def = Page(texts=[Text(40, 60, "Turned")], images=[red], width=300, height=200, rotate=90)
    path = write_pdf(build_pdf([page_def]))
    pdf = quorvane.open(path)[0]
    page = quorvane.open(path, coordinates="top-left")[0]
    lazy = quorvane.open(path, coordinates="top-left", lazy=True)[0]
    assert pdf.rect == [0.0, 0.0, 300.0, 200.0] and page.rect == lazy.rect == [0.0, 0.0, 200.0, 300.0]
    assert page.get_text("dict") == lazy.get_text("dict")

    png = page.get_pixmap(dpi=72)
    width, height = png_info(png)[:2]
    assert (width, height) == (200, 300)
    pixels, bpp = png_pixels(png), {0: 1, 2: 3, 6: 4}[png_info(png)[3]]
    reds = [(i // bpp) for i in range(0, len(pixels), bpp) if pixels[i] > 200 and pixels[i + 1] < 60 and pixels[i + 2] < 60]
    xs, ys = [p % width for p in reds], [p // width for p in reds]
    x0, y0, x1, y1 = page.get_images()[0]["bbox"]
    assert abs(min(xs) - x0) <= 1 and abs(max(xs) + 1 - x1) <= 1
    assert abs(min(ys) - y0) <= 1 and abs(max(ys) + 1 - y1) <= 1
    # In user space the same image is 60 wide and 30 high; shown turned, 30 wide and 60 high.
    assert pdf.get_images()[0]["bbox"] == [40.0, 120.0, 100.0, 150.0] and [x0, y0, x1, y1] == [120.0, 40.0, 150.0, 100.0]
    # Text reads downward on the turned page: its boxes and search results are turned alike.
    word = page.search_for("Turned")[0]
    assert word[3] - word[1] > word[2] - word[0] and word[1] == pytest.approx(40, abs=1)
    char = page.get_text("chars")[0]
    assert char["angle"] == -90.0 and char["origin"][1] == pytest.approx(40, abs=0.01)
    with pytest.raises(ValueError, match="argument 'coordinates'"):
        quorvane.open(path, coordinates="bottom-right")
