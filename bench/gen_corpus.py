"""Writes the generated corpus of the end-to-end benchmark: text-heavy PDF files.

    python bench/gen_corpus.py OUT_DIR [--files N] [--pages N]

Every page carries about 3,500 characters of text in several fonts, each with a ToUnicode CMap: three
simple fonts (Helvetica, Times-Roman and Courier with WinAnsi encoding, Widths and a ToUnicode
CMap that also maps a ligature code) and one composite font (Identity-H, two-byte codes, CID widths
in a W array). Content streams are Flate-compressed and show text with Tj and with TJ kerning
arrays; every other page has two columns. A form XObject (running header and footer) and a logo
image are drawn on every page; every fifth page also draws an image of its own. Each page holds a
URI link and a link to the next page; the document has an outline. The output is deterministic.
"""

import argparse
import random
import zlib
from pathlib import Path

VERSION = "1"  # bump when the output changes, so stale corpora are rewritten

WORDS = (
    "extraction layout reading order column span block glyph font encoding stream filter object "
    "reference catalog outline annotation image page content operator matrix width height kerning "
    "ligature baseline paragraph heading footnote caption table figure section chapter index "
    "künftige Straße déjà naïve façade élan über Größe coöperation résumé"
).split()

# Approximate advance widths (thousandths of an em) for the printable WinAnsi range.
NARROW = set("il.,;:!|'`")
WIDE = set("mwMW@")


def simple_widths(monospace):
    widths = []
    for code in range(32, 256):
        ch = bytes([code]).decode("cp1252", errors="replace")
        if monospace:
            widths.append(600)
        elif ch == " ":
            widths.append(278)
        elif ch in NARROW:
            widths.append(250)
        elif ch in WIDE:
            widths.append(833)
        elif ch.isupper():
            widths.append(667)
        else:
            widths.append(500)
    return widths


LIGATURE_CODE = 0x1F  # shown for "fi" in the Times font; its ToUnicode maps it to "fi"


def simple_tounicode():
    lines = [
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap",
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def",
        "/CMapName /Gen-WinAnsi-UCS def /CMapType 2 def",
        "1 begincodespacerange <00> <FF> endcodespacerange",
        "2 beginbfrange <20> <7E> <0020> <A0> <FF> <00A0> endbfrange",
        "1 beginbfchar <%02X> <00660069> endbfchar" % LIGATURE_CODE,
        "endcmap CMapName currentdict /CMap defineresource pop end end",
    ]
    return "\n".join(lines).encode()


def cid_tounicode():
    lines = [
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap",
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def",
        "/CMapName /Gen-Identity-UCS def /CMapType 2 def",
        "1 begincodespacerange <0000> <FFFF> endcodespacerange",
        "2 beginbfrange <0020> <007E> <0020> <00A0> <00FF> <00A0> endbfrange",
        "endcmap CMapName currentdict /CMap defineresource pop end end",
    ]
    return "\n".join(lines).encode()


class Writer:
    def __init__(self):
        self.objects = {}
        self.next = 1

    def reserve(self):
        n = self.next
        self.next += 1
        return n

    def set(self, num, body):
        self.objects[num] = body if isinstance(body, bytes) else body.encode("latin-1")

    def add(self, body):
        n = self.reserve()
        self.set(n, body)
        return n

    def add_stream(self, entries, data, compress=True):
        if compress:
            data = zlib.compress(data, 6)
            entries += " /Filter /FlateDecode"
        head = "<< /Length %d %s >>\nstream\n" % (len(data), entries)
        return self.add(head.encode("latin-1") + data + b"\nendstream")

    def finish(self, root, info):
        out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
        offsets = {}
        for num in sorted(self.objects):
            offsets[num] = len(out)
            out += b"%d 0 obj\n" % num + self.objects[num] + b"\nendobj\n"
        xref = len(out)
        size = max(self.objects) + 1
        out += b"xref\n0 %d\n0000000000 65535 f\r\n" % size
        for num in range(1, size):
            if num in offsets:
                out += b"%010d 00000 n\r\n" % offsets[num]
            else:
                out += b"0000000000 00000 f\r\n"
        out += b"trailer\n<< /Size %d /Root %d 0 R /Info %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
            size, root, info, xref)  # fmt: skip
        return bytes(out)


def pdf_string(text, font):
    """A literal string of `text` for a simple font (WinAnsi bytes) or the CID font (2-byte CIDs)."""
    if font == "F4":
        data = b"".join(ord(c).to_bytes(2, "big") for c in text)
    else:
        data = text.encode("cp1252")
        if font == "F2":
            data = data.replace(b"fi", bytes([LIGATURE_CODE]))
    out = bytearray(b"(")
    for b in data:
        if b in (0x28, 0x29, 0x5C):
            out += b"\\" + bytes([b])
        elif b < 0x20 or b > 0x7E:
            out += b"\\%03o" % b
        else:
            out.append(b)
    return bytes(out + b")")


def text_width(text, size, monospace):
    if monospace:
        return len(text) * 0.6 * size
    w = 0
    for ch in text:
        w += 0.278 if ch == " " else 0.25 if ch in NARROW else 0.833 if ch in WIDE else (
            0.667 if ch.isupper() else 0.5)  # fmt: skip
    return w * size


def make_line(rng, width, size, monospace):
    words = []
    while True:
        word = rng.choice(WORDS)
        candidate = " ".join(words + [word])
        if words and text_width(candidate, size, monospace) > width:
            return " ".join(words)
        words.append(word)


def show(rng, text, font):
    """Tj for most lines, a TJ array with kerning for some."""
    if font != "F4" and rng.random() < 0.4 and " " in text:
        parts = text.split(" ")
        items = []
        for i, part in enumerate(parts):
            items.append(pdf_string(part + (" " if i + 1 < len(parts) else ""), font))
            if i + 1 < len(parts) and rng.random() < 0.5:
                items.append(b"%d" % rng.choice([-15, 10, 20, 35]))
        return b"[" + b" ".join(items) + b"] TJ"
    return pdf_string(text, font) + b" Tj"


FONTS = [("F1", 10, False), ("F2", 10.5, False), ("F3", 9, True), ("F4", 10, False)]


def column_text(rng, x, top, width, lines, leading):
    out = []
    y = top
    for i in range(lines):
        if i % 12 == 0:
            font, size, mono = "F1", 13, False
            text = make_line(rng, width * 0.6, size, mono).title()
        else:
            font, size, mono = FONTS[(i // 12 + i // 4) % len(FONTS)]
            text = make_line(rng, width, size, mono)
        out.append(b"BT /%s %g Tf %g %g Td %s ET" % (font.encode(), size, x, y, show(rng, text, font)))
        y -= leading
    return out


def page_content(rng, page_no, own_image):
    ops = [b"q 1 0 0 1 0 0 cm /Head Do Q", b"q 48 0 0 48 500 730 cm /Logo Do Q"]
    if page_no % 2 == 0:
        ops += column_text(rng, 72, 700, 468, 48, 13)
    else:
        ops += column_text(rng, 54, 700, 240, 52, 12.2)
        ops += column_text(rng, 318, 700, 240, 52, 12.2)
    if own_image:
        ops.append(b"q 120 0 0 90 420 40 cm /Pic Do Q")
    return b"\n".join(ops)


def image_bytes(rng, w, h, channels):
    return bytes(rng.randrange(256) if rng.random() < 0.1 else (x * 7 + y * 3) % 256
                 for y in range(h) for x in range(w * channels))  # fmt: skip


def build_document(seed, pages):
    rng = random.Random(seed)
    w = Writer()
    catalog, tree, outlines = w.reserve(), w.reserve(), w.reserve()
    page_nums = [w.reserve() for _ in range(pages)]

    widths = simple_widths(False)
    mono_widths = simple_widths(True)
    to_unicode = w.add_stream("", simple_tounicode())
    fonts = {}
    for name, base, wl in (("F1", "Helvetica", widths), ("F2", "Times-Roman", widths),
                           ("F3", "Courier", mono_widths)):  # fmt: skip
        fonts[name] = w.add(
            "<< /Type /Font /Subtype /Type1 /BaseFont /%s /Encoding /WinAnsiEncoding "
            "/FirstChar 32 /LastChar 255 /Widths [%s] /ToUnicode %d 0 R >>"
            % (base, " ".join(map(str, wl)), to_unicode))  # fmt: skip
    cid_widths = "32 [278] 33 126 500 160 255 520"
    descendant = w.add(
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /GenSans /CIDSystemInfo << /Registry "
        "(Adobe) /Ordering (Identity) /Supplement 0 >> /DW 1000 /W [%s] >>" % cid_widths)
    fonts["F4"] = w.add(
        "<< /Type /Font /Subtype /Type0 /BaseFont /GenSans /Encoding /Identity-H "
        "/DescendantFonts [%d 0 R] /ToUnicode %d 0 R >>"
        % (descendant, w.add_stream("", cid_tounicode())))  # fmt: skip

    head_fonts = "<< /Font << /H1 %d 0 R >> >>" % fonts["F1"]
    head = w.add_stream(
        "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources %s" % head_fonts,
        b"BT /H1 8 Tf 72 760 Td (quorvane generated corpus) Tj ET\n"
        b"BT /H1 8 Tf 72 30 Td (Benchmark document, text-heavy pages) Tj ET\n"
        b"0.5 w 72 752 m 540 752 l S")
    logo = w.add_stream(
        "/Type /XObject /Subtype /Image /Width 32 /Height 32 /BitsPerComponent 8 "
        "/ColorSpace /DeviceRGB", image_bytes(rng, 32, 32, 3))
    font_entries = " ".join("/%s %d 0 R" % (k, v) for k, v in fonts.items())

    kids = []
    for i, num in enumerate(page_nums):
        own_image = i % 5 == 0
        xobjects = "/Head %d 0 R /Logo %d 0 R" % (head, logo)
        if own_image:
            pic = w.add_stream(
                "/Type /XObject /Subtype /Image /Width 64 /Height 48 /BitsPerComponent 8 "
                "/ColorSpace /DeviceGray", image_bytes(rng, 64, 48, 1))
            xobjects += " /Pic %d 0 R" % pic
        content = w.add_stream("", page_content(rng, i, own_image))
        annots = ["<< /Type /Annot /Subtype /Link /Rect [72 40 200 52] /Border [0 0 0] "
                  "/A << /S /URI /URI (https://example.org/page/%d) >> >>" % i]
        if i + 1 < pages:
            annots.append("<< /Type /Annot /Subtype /Link /Rect [400 40 540 52] /Border [0 0 0] "
                          "/Dest [%d 0 R /XYZ 72 720 0] >>" % page_nums[i + 1])
        w.set(num, "<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Resources << /Font << %s >> "
                   "/XObject << %s >> >> /Contents %d 0 R /Annots [%s] >>"
              % (tree, font_entries, xobjects, content, " ".join(annots)))  # fmt: skip
        kids.append("%d 0 R" % num)

    # Outline: one item per ten pages.
    items = [w.reserve() for _ in range(0, pages, 10)]
    for k, item in enumerate(items):
        links = "/Parent %d 0 R" % outlines
        if k > 0:
            links += " /Prev %d 0 R" % items[k - 1]
        if k + 1 < len(items):
            links += " /Next %d 0 R" % items[k + 1]
        w.set(item, "<< /Title (Part %d) %s /Dest [%d 0 R /Fit] >>" % (k + 1, links, page_nums[k * 10]))
    w.set(outlines, "<< /Type /Outlines /First %d 0 R /Last %d 0 R /Count %d >>"
          % (items[0], items[-1], len(items)))  # fmt: skip
    w.set(tree, "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join(kids), pages))
    w.set(catalog, "<< /Type /Catalog /Pages %d 0 R /Outlines %d 0 R >>" % (tree, outlines))
    info = w.add("<< /Title (Generated corpus %d) /Producer (bench/gen_corpus.py) >>" % seed)
    return w.finish(catalog, info)


def generate(out_dir, files=8, pages=60):
    """Writes the corpus unless an up-to-date one is there; returns the file paths."""
    out = Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)
    stamp = out / "VERSION"
    wanted = "%s %d %d" % (VERSION, files, pages)
    paths = [out / ("generated-%02d.pdf" % i) for i in range(files)]
    if stamp.exists() and stamp.read_text() == wanted and all(p.exists() for p in paths):
        return [str(p) for p in paths]
    for old in out.glob("generated-*.pdf"):
        old.unlink()
    for i, path in enumerate(paths):
        path.write_bytes(build_document(1000 + i, pages))
    stamp.write_text(wanted)
    return [str(p) for p in paths]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("out_dir")
    parser.add_argument("--files", type=int, default=8)
    parser.add_argument("--pages", type=int, default=60)
    args = parser.parse_args()
    for p in generate(args.out_dir, args.files, args.pages):
        print(p)


if __name__ == "__main__":
    main()
