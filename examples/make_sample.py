"""Writes examples/sample.pdf, the document `make demo` runs on: three pages, a two-column page, a
web link and an internal link, a nested outline, an RGB image and an Info dictionary.

Run from anywhere: python examples/make_sample.py
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))

from pdfgen import Image, Link, Outline, Page, Text, build_pdf  # noqa: E402

INTRO = [
    "Quorvane turns PDF files into positioned text.",
    "Every page yields spans, lines and blocks in",
    "reading order, with images, links and a few",
    "diagnostic counters.",
]
LEFT = [
    "The left column starts here. Text that",
    "flows down one column is kept together",
    "before the reader moves to the next one.",
    "Layout splits two columns by the gap",
    "between them.",
]
RIGHT = [
    "The right column comes second. Its lines",
    "are read only after the whole left column,",
    "even though they sit at the same heights.",
    "That is the reading order a person uses.",
]
CLOSING = [
    "The last page closes the sample. The outline",
    "of this document points at each page.",
]


def gradient(width, height):
    rows = []
    for y in range(height):
        for x in range(width):
            rows.append(bytes((x * 255 // (width - 1), y * 255 // (height - 1), 160)))
    return b"".join(rows)


def lines_at(x, top, lines, size=12, leading=15):
    return [Text(x, top - i * leading, line, size) for i, line in enumerate(lines)]


def build():
    page1 = Page(
        texts=[Text(72, 720, "Quorvane sample document", 20)]
        + lines_at(72, 680, INTRO)
        + [Text(72, 560, "Project page: https://example.org/quorvane"), Text(72, 540, "Continue on page 2")],
        images=[Image(72, 300, 160, 160, 32, 32, gradient(32, 32))],
        links=[
            Link((72, 556, 340, 572), action="<< /S /URI /URI (https://example.org/quorvane) >>"),
            Link((72, 536, 190, 552), dest="[{p1} /XYZ 72 720 0]"),
        ],
    )
    page2 = Page(texts=[Text(72, 720, "Two columns", 16)] + lines_at(72, 680, LEFT) + lines_at(330, 680, RIGHT))
    page3 = Page(texts=[Text(72, 720, "Closing", 16)] + lines_at(72, 680, CLOSING))
    outline = [
        Outline("Introduction", 0, (72, 720), children=[Outline("The image", 0, (72, 460))]),
        Outline("Two columns", 1, (72, 720)),
        Outline("Closing", 2),
    ]
    info = {"Title": "Quorvane sample", "Author": "The quorvane developers", "Creator": "examples/make_sample.py"}
    return build_pdf([page1, page2, page3], outline=outline, info=info)


if __name__ == "__main__":
    out = os.path.join(HERE, "sample.pdf")
    with open(out, "wb") as f:
        f.write(build())
    print("wrote", os.path.relpath(out))
