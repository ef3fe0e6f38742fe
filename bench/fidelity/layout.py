"""A small page layout for the producers that draw text themselves (Ghostscript from PostScript,
cairo, mutool create): it wraps the blocks of a document into lines on A4 pages and returns one
`Line` per drawn line, in PDF coordinates (points, y up, origin at the bottom left).

The fonts object given to `layout` tells which font draws which character and how wide a run is:
    fonts.runs(text, style) -> [(font_key, text)]   # style: "regular" or "bold"
    fonts.width(font_key, text, size) -> points
"""

import re
from dataclasses import dataclass

PAGE_W, PAGE_H = 595.0, 842.0
MARGIN = 72.0
BODY = 10.5
HEADING_SIZES = {1: 20.0, 2: 15.0, 3: 12.5}


# A unit of line breaking: a CJK character with the punctuation after it, or a word; each with
# the spaces before it.
_BREAKABLE = re.compile(
    r"\s*(?:[\u3040-\u30ff\u3400-\u9fff\uac00-\ud7af][\u3000-\u303f\uff00-\uffef]*|[^\s\u3040-\u30ff\u3400-\u9fff\uac00-\ud7af]+)"
)


@dataclass
class Line:
    page: int
    x: float
    y: float  # baseline
    size: float
    runs: list  # [(font_key, text)], drawn one after the other from (x, y)
    angle: int = 0  # 90: drawn upwards, anticlockwise
    word_space: float = 0.0  # added to each space (justified lines), in points
    char_space: float = 0.0  # added to each character (letter-spaced lines), in points


class _Pen:
    def __init__(self, fonts):
        self.fonts = fonts
        self.lines: list = []
        self.page = 0
        self.y = PAGE_H - MARGIN
        self.top = self.y  # top of the current page's body, where a new column starts

    def width(self, text, style, size):
        return sum(self.fonts.width(k, t, size) for k, t in self.fonts.runs(text, style))

    def advance(self, dy):
        if self.y - dy < MARGIN:
            self.page += 1
            self.y = PAGE_H - MARGIN
            self.top = self.y
        self.y -= dy

    def put(self, x, text, style, size):
        self.lines.append(Line(self.page, x, self.y, size, self.fonts.runs(text, style)))

    def wrap(self, text, style, size, width, char_space=0.0):
        """Greedy line breaking at spaces, and between the characters of CJK text."""
        lines, current = [], ""
        for m in _BREAKABLE.finditer(text):
            word = m.group(0).strip()
            trial = (f"{current} {word}" if m.group(0)[0].isspace() else current + word) if current else word
            if current and self.width(trial, style, size) + char_space * len(trial) > width:
                lines.append(current)
                current = word
            else:
                current = trial
        if current:
            lines.append(current)
        return lines

    def paragraph(self, x, width, text, style="regular", size=BODY, after=6.0, spacing=""):
        """Wrapped lines; spacing "justify" stretches the spaces of every line but the last to the
        full width, "spaced" adds a tenth of an em after every character (tracking)."""
        lead = size * 1.35
        char_space = size * 0.1 if spacing == "spaced" else 0.0
        lines = self.wrap(text, style, size, width, char_space)
        for i, line in enumerate(lines):
            self.advance(lead)
            self.put(x, line, style, size)
            self.lines[-1].char_space = char_space
            if spacing == "justify" and i + 1 < len(lines) and line.count(" "):
                natural = self.width(line, style, size)
                self.lines[-1].word_space = (width - natural) / line.count(" ")
        self.y -= after

    def blocks(self, blocks, x, width):
        for b in blocks:
            if b.kind == "heading":
                size = HEADING_SIZES.get(b.level, BODY)
                self.y -= size * 0.4
                self.paragraph(x, width, b.text, "bold", size, after=size * 0.3)
            elif b.kind == "para":
                self.paragraph(x, width, b.text, spacing=b.style)
            elif b.kind == "bullets":
                for level, text in b.items:
                    indent = 18.0 * level
                    first = len(self.lines)
                    self.paragraph(x + indent, width - indent, text, after=1.0)
                    ln = self.lines[first]
                    bullet = "\u2022" if level == 1 else "\u2013"
                    self.lines.insert(
                        first,
                        Line(ln.page, x + indent - 11.0, ln.y, BODY, self.fonts.runs(bullet, "regular")),
                    )
                self.y -= 5.0
            elif b.kind == "table":
                cols = len(b.items[0])
                unit = width / (cols + 0.5)
                xs = [x] + [x + unit * (i + 1.5) for i in range(cols - 1)]
                for r, row in enumerate(b.items):
                    self.advance(BODY * 1.6)
                    for cx, cell in zip(xs, row):
                        self.put(cx, cell, "bold" if r == 0 else "regular", BODY)
                self.y -= 8.0
            elif b.kind == "columns":
                gap = 24.0
                cw = (width - gap) / 2
                start_page, start_y = self.page, self.y
                self.blocks(b.columns[0], x, cw)
                end_left = (self.page, self.y)
                self.page, self.y = start_page, start_y
                self.blocks(b.columns[1], x + cw + gap, cw)
                self.page, self.y = min(end_left, (self.page, self.y), key=lambda p: (-p[0], p[1]))
            elif b.kind == "note":
                # Upwards along the right margin of the current page, starting low on the page.
                x_note = PAGE_W - MARGIN / 2
                self.lines.append(Line(self.page, x_note, 260.0, 9.0, self.fonts.runs(b.text, "regular"), 90))


def layout(doc, fonts) -> list:
    pen = _Pen(fonts)
    pen.blocks(doc.blocks, MARGIN, PAGE_W - 2 * MARGIN)
    return pen.lines
