"""The PDF producers of the fidelity benchmark.

Each producer turns a document of docs.py into a PDF with a real tool. `source(doc)` returns the
input the tool reads (HTML, LaTeX, groff, PostScript, a content stream, or for the Python libraries
the code that draws), which keys the cache together with the producer's name and version;
`render(doc, out_pdf, work)` writes the PDF. `unsupported(doc)` names what the producer cannot draw
(a script its fonts lack), or returns None.
"""

import html
import inspect
import shutil
import subprocess
from pathlib import Path

import layout as lay
import score

DEJAVU = Path("/usr/share/fonts/truetype/dejavu")
URW = Path("/usr/share/fonts/type1/urw-base35")
WQY = Path("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc")


def run(cmd, cwd=None, timeout=180):
    res = subprocess.run(cmd, cwd=cwd, capture_output=True, timeout=timeout)
    if res.returncode != 0:
        tail = (res.stderr or res.stdout).decode("utf-8", "replace").strip().splitlines()[-5:]
        raise RuntimeError(f"{cmd[0]} exited with {res.returncode}: " + " | ".join(tail))
    return res


def tool_version(cmd) -> str:
    try:
        res = subprocess.run(cmd, capture_output=True, timeout=60)
        return (res.stdout or res.stderr).decode("utf-8", "replace").strip().splitlines()[0]
    except (OSError, IndexError, subprocess.TimeoutExpired):
        return ""


def has_cjk(text):
    return any(score.is_cjk(ch) for ch in text)


def latin1_only(doc):
    """None when every character has a Windows-1252 code, else the first that has none."""
    for ch in sorted(doc.chars()):
        try:
            ch.encode("cp1252")
        except UnicodeEncodeError:
            return f"no Latin glyph for {ch!r}"
    return None


# ------------------------------------------------------------------------------------------------
# Markup writers shared by several producers


def to_html(doc, engine="") -> str:
    e = html.escape
    body = []

    def blocks(bs):
        for b in bs:
            if b.kind == "heading":
                body.append(f"<h{b.level}>{e(b.text)}</h{b.level}>")
            elif b.kind == "para":
                body.append(f'<p class="{b.style}">{e(b.text)}</p>' if b.style else f"<p>{e(b.text)}</p>")
            elif b.kind == "bullets":
                depth = 0
                for level, text in b.items:
                    while depth < level:
                        body.append("<ul>")
                        depth += 1
                    while depth > level:
                        body.append("</ul>")
                        depth -= 1
                    body.append(f"<li>{e(text)}</li>")
                body.append("</ul>" * depth)
            elif b.kind == "table":
                body.append("<table>")
                for r, row in enumerate(b.items):
                    tag = "th" if r == 0 else "td"
                    body.append("<tr>" + "".join(f"<{tag}>{e(c)}</{tag}>" for c in row) + "</tr>")
                body.append("</table>")
            elif b.kind == "columns":
                body.append('<div class="cols"><div>')
                blocks(b.columns[0])
                body.append('</div><div class="right">')
                blocks(b.columns[1])
                body.append("</div></div>")
            elif b.kind == "note":
                body.append(f'<div class="note">{e(b.text)}</div>')

    blocks(doc.blocks)
    style = """
@page { size: A4; margin: 20mm }
body { font-family: "DejaVu Serif", serif; font-size: 10.5pt; line-height: 1.35; margin: 0;
       padding-right: 14mm; position: relative; hyphens: manual }
h1 { font-size: 20pt } h2 { font-size: 15pt } h3 { font-size: 12.5pt }
.justify { text-align: justify } .spaced { letter-spacing: 0.1em }
.cols { column-count: 2; column-gap: 24pt }
.cols .right { break-before: column }
table { border-collapse: collapse } th, td { text-align: left; padding: 2pt 12pt 2pt 0 }
.note { position: absolute; top: 60mm; right: 0; font-size: 9pt; white-space: nowrap;
        transform: rotate(-90deg); transform-origin: right bottom }
"""
    return (
        f'<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8"><title>{e(doc.name)}</title>'
        f"<style>{style}</style></head>\n<body>\n" + "\n".join(body) + "\n</body></html>\n"
    )


FODT_HEAD = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:font-face-decls>
 <style:font-face style:name="Body" svg:font-family="'%(body)s'"/>
 <style:font-face style:name="Head" svg:font-family="'%(head)s'"/>
</office:font-face-decls>
<office:styles>
 <style:style style:name="Standard" style:family="paragraph">
  <style:paragraph-properties fo:margin-bottom="6pt" fo:hyphenate="false"/>
  <style:text-properties style:font-name="Body" style:font-name-asian="Body" style:font-name-complex="Body"
   fo:font-size="10.5pt" style:font-size-asian="10.5pt"/>
 </style:style>
 <style:style style:name="H1" style:family="paragraph" style:parent-style-name="Standard">
  <style:text-properties style:font-name="Head" style:font-name-asian="Head" fo:font-size="20pt"
   style:font-size-asian="20pt" fo:font-weight="bold" style:font-weight-asian="bold"/></style:style>
 <style:style style:name="H2" style:family="paragraph" style:parent-style-name="Standard">
  <style:text-properties style:font-name="Head" style:font-name-asian="Head" fo:font-size="15pt"
   style:font-size-asian="15pt" fo:font-weight="bold" style:font-weight-asian="bold"/></style:style>
 <style:style style:name="H3" style:family="paragraph" style:parent-style-name="Standard">
  <style:text-properties style:font-name="Head" style:font-name-asian="Head" fo:font-size="12.5pt"
   style:font-size-asian="12.5pt" fo:font-weight="bold" style:font-weight-asian="bold"/></style:style>
 <text:list-style style:name="Bullets">
  <text:list-level-style-bullet text:level="1" text:bullet-char="\u2022">
   <style:list-level-properties text:space-before="0.3cm" text:min-label-width="0.4cm"/></text:list-level-style-bullet>
  <text:list-level-style-bullet text:level="2" text:bullet-char="\u25e6">
   <style:list-level-properties text:space-before="0.9cm" text:min-label-width="0.4cm"/></text:list-level-style-bullet>
 </text:list-style>
</office:styles>
<office:automatic-styles>
 <style:style style:name="Cols" style:family="section">
  <style:section-properties><style:columns fo:column-count="2" fo:column-gap="0.8cm"/></style:section-properties>
 </style:style>
 <style:style style:name="ColBreak" style:family="paragraph" style:parent-style-name="Standard">
  <style:paragraph-properties fo:break-before="column"/></style:style>
 <style:style style:name="Bold" style:family="text"><style:text-properties fo:font-weight="bold"/></style:style>
 <style:style style:name="Justify" style:family="paragraph" style:parent-style-name="Standard">
  <style:paragraph-properties fo:text-align="justify"/></style:style>
 <style:style style:name="Spaced" style:family="text"><style:text-properties fo:letter-spacing="0.037cm"/></style:style>
 <style:style style:name="Note" style:family="text"><style:text-properties fo:font-size="9pt"/></style:style>
 <style:style style:name="NoteShape" style:family="graphic">
  <style:graphic-properties draw:fill="none" draw:stroke="none" style:wrap="none"/></style:style>
 <style:page-layout style:name="A4"><style:page-layout-properties fo:page-width="21cm" fo:page-height="29.7cm"
  fo:margin-top="2cm" fo:margin-bottom="2cm" fo:margin-left="2cm" fo:margin-right="2cm"/></style:page-layout>
</office:automatic-styles>
<office:master-styles><style:master-page style:name="Standard" style:page-layout-name="A4"/></office:master-styles>
<office:body><office:text>
"""


def to_fodt(doc) -> str:
    """Flat OpenDocument text: headings, paragraphs, lists, a table, a two-column section with a
    column break, and the margin note in a rotated shape anchored to the page."""
    e = html.escape
    body = []

    def blocks(bs, first_style="Standard"):
        for i, b in enumerate(bs):
            style = first_style if i == 0 else "Standard"
            if b.kind == "heading":
                body.append(
                    f'<text:h text:style-name="H{min(b.level, 3)}" text:outline-level="{b.level}">{e(b.text)}</text:h>'
                )
            elif b.kind == "para":
                if b.style == "justify":
                    style = "Justify" if style == "Standard" else style
                text = (
                    f'<text:span text:style-name="Spaced">{e(b.text)}</text:span>'
                    if b.style == "spaced"
                    else e(b.text)
                )
                body.append(f'<text:p text:style-name="{style}">{text}</text:p>')
            elif b.kind == "bullets":
                body.append('<text:list text:style-name="Bullets">')
                depth = 1
                for j, (level, text) in enumerate(b.items):
                    while depth < level:
                        body.append("<text:list>")
                        depth += 1
                    while depth > level:
                        body.append("</text:list></text:list-item>")
                        depth -= 1
                    body.append(f"<text:list-item><text:p>{e(text)}</text:p>")
                    nxt = b.items[j + 1][0] if j + 1 < len(b.items) else 1
                    if nxt <= level:
                        body.append("</text:list-item>")
                body.append("</text:list></text:list-item>" * (depth - 1) + "</text:list>")
            elif b.kind == "table":
                cols = len(b.items[0])
                body.append(f'<table:table><table:table-column table:number-columns-repeated="{cols}"/>')
                for r, row in enumerate(b.items):
                    cells = "".join(
                        '<table:table-cell office:value-type="string"><text:p>'
                        + (f'<text:span text:style-name="Bold">{e(c)}</text:span>' if r == 0 else e(c))
                        + "</text:p></table:table-cell>"
                        for c in row
                    )
                    body.append(f"<table:table-row>{cells}</table:table-row>")
                body.append("</table:table>")
            elif b.kind == "columns":
                body.append('<text:section text:name="Columns" text:style-name="Cols">')
                blocks(b.columns[0])
                blocks(b.columns[1], "ColBreak")
                body.append("</text:section>")
            elif b.kind == "note":
                body.append(
                    '<text:p><draw:rect draw:style-name="NoteShape" text:anchor-type="page" '
                    'text:anchor-page-number="1" svg:width="8cm" svg:height="0.8cm" '
                    'draw:transform="rotate (1.5707963267949) translate (19.3cm 18cm)">'
                    f'<text:p><text:span text:style-name="Note">{e(b.text)}</text:span></text:p>'
                    "</draw:rect></text:p>"
                )

    blocks(doc.blocks)
    fonts = {"body": "DejaVu Serif", "head": "DejaVu Sans"}
    if has_cjk(doc.expected_text()):
        fonts = {"body": "WenQuanYi Micro Hei", "head": "WenQuanYi Micro Hei"}
    return FODT_HEAD % fonts + "\n".join(body) + "\n</office:text></office:body></office:document>\n"


LATEX_MATH = {
    "α": r"\alpha",
    "β": r"\beta",
    "γ": r"\gamma",
    "δ": r"\delta",
    "ε": r"\varepsilon",
    "θ": r"\theta",
    "λ": r"\lambda",
    "μ": r"\mu",
    "π": r"\pi",
    "σ": r"\sigma",
    "Ω": r"\Omega",
    "Δ": r"\Delta",
    "Σ": r"\Sigma",
    "∑": r"\sum",
    "∫": r"\int",
    "≤": r"\leq",
    "≥": r"\geq",
    "≠": r"\neq",
    "≈": r"\approx",
    "∞": r"\infty",
    "∈": r"\in",
    "±": r"\pm",
    "×": r"\times",
}
LATEX_SPECIAL = {
    "&": r"\&",
    "%": r"\%",
    "$": r"\$",
    "#": r"\#",
    "_": r"\_",
    "{": r"\{",
    "}": r"\}",
    "~": r"\textasciitilde{}",
    "^": r"\textasciicircum{}",
    "\\": r"\textbackslash{}",
}


def script(text):
    """'russian' or 'greek' when most letters of the text are Cyrillic or Greek, else None."""
    letters = [ch for ch in text if ch.isalpha()]
    cyr = sum(1 for ch in letters if "\u0400" <= ch <= "\u04ff")
    grk = sum(1 for ch in letters if "\u0370" <= ch <= "\u03ff" or "\u1f00" <= ch <= "\u1fff")
    if letters and cyr * 2 > len(letters):
        return "russian"
    if letters and grk * 2 > len(letters):
        return "greek"
    return None


def non_latin_tex():
    """None when pdfLaTeX has the Cyrillic (T2A) and Greek (LGR) encodings and babel languages."""
    for f in ("t2aenc.def", "lgrenc.def", "russianb.ldf", "greek.ldf"):
        if not subprocess.run(["kpsewhich", f], capture_output=True).stdout.strip():
            return f"{f} not installed"
    return None


def to_latex(doc, unicode_fonts: bool) -> str:
    languages = [] if unicode_fonts else sorted({script(b.text) for b in _all_blocks(doc.blocks)} - {None})
    spaced_any = any(b.style == "spaced" for b in _all_blocks(doc.blocks))

    def esc(text):
        lang = None if unicode_fonts else script(text)
        out = []
        for ch in text:
            if ch in LATEX_SPECIAL:
                out.append(LATEX_SPECIAL[ch])
            elif not unicode_fonts and not lang and ch in LATEX_MATH:
                out.append(f"${LATEX_MATH[ch]}$")
            else:
                out.append(ch)
        return r"\foreignlanguage{%s}{%s}" % (lang, "".join(out)) if lang else "".join(out)

    body = []

    def blocks(bs):
        for b in bs:
            if b.kind == "heading":
                cmd = {1: r"{\LARGE\bfseries %s\par}\bigskip", 2: r"\section*{%s}"}.get(
                    b.level, r"\subsection*{%s}"
                )
                body.append(cmd % esc(b.text))
            elif b.kind == "para" and b.style == "spaced":
                spaced = r"{\addfontfeatures{LetterSpace=10}%s}" if unicode_fonts else r"\textls[100]{%s}"
                body.append(spaced % esc(b.text) + "\n")
            elif b.kind == "para":
                body.append(esc(b.text) + "\n")
            elif b.kind == "bullets":
                depth = 0
                for level, text in b.items:
                    while depth < level:
                        body.append(r"\begin{itemize}")
                        depth += 1
                    while depth > level:
                        body.append(r"\end{itemize}")
                        depth -= 1
                    body.append(r"\item " + esc(text))
                body.append(r"\end{itemize}" * depth)
            elif b.kind == "table":
                cols = len(b.items[0])
                body.append(r"\begin{tabular}{l" + "r" * (cols - 1) + r"}\hline")
                for r, row in enumerate(b.items):
                    cells = [(r"\textbf{%s}" % esc(c)) if r == 0 else esc(c) for c in row]
                    body.append(" & ".join(cells) + r" \\" + (r"\hline" if r == 0 else ""))
                body.append(r"\hline\end{tabular}" + "\n")
            elif b.kind == "columns":
                body.append(r"\begin{multicols}{2}")
                blocks(b.columns[0])
                body.append(r"\columnbreak")
                blocks(b.columns[1])
                body.append(r"\end{multicols}")
            elif b.kind == "note":
                body.append(r"\marginpar{\rotatebox{90}{\small %s}}" % esc(b.text))

    blocks(doc.blocks)
    if unicode_fonts and has_cjk(doc.expected_text()):
        fonts = (
            "\\usepackage{fontspec}\n\\setmainfont{WenQuanYi Micro Hei}\n"
            '\\XeTeXlinebreaklocale "zh"\n\\XeTeXlinebreakskip=0pt plus 1pt\n'
        )
    elif unicode_fonts:
        fonts = "\\usepackage{fontspec}\n\\setmainfont{DejaVu Serif}\n"
    elif languages:
        encs = {"russian": "T2A", "greek": "LGR"}
        fonts = "\\usepackage[%s,T1]{fontenc}\n\\usepackage{lmodern}\n\\usepackage[%s,english]{babel}\n" % (
            ",".join(encs[lang] for lang in languages),
            ",".join(languages),
        )
    else:
        fonts = "\\usepackage[T1]{fontenc}\n\\usepackage{lmodern}\n"
    return (
        "\\documentclass[10pt,a4paper]{article}\n"
        + fonts
        + "\\usepackage[margin=25mm,marginparwidth=15mm]{geometry}\n"
        "\\usepackage{graphicx}\n\\usepackage{multicol}\n"
        + ("\\usepackage{microtype}\n" if not unicode_fonts and spaced_any else "")
        + "\\pagestyle{empty}\n\\hyphenpenalty=10000\n\\exhyphenpenalty=10000\n\\sloppy\n"
        "\\begin{document}\n" + "\n".join(body) + "\n\\end{document}\n"
    )


def to_groff(doc) -> str:
    def esc(text):
        text = text.replace("\\", "\\e")
        return ("\\&" + text) if text[:1] in ".'" else text

    out = [".nr HY 0", ".nh", ".ds CH", ".nr PS 10.5p", ".nr VS 14p", ".nr PI 2n"]

    def blocks(bs):
        for b in bs:
            if b.kind == "heading":
                size = {1: 20, 2: 15}.get(b.level, 12.5)
                out.extend([".SH", f"\\s[{size}]{esc(b.text)}\\s0"])
                out.append(".LP")
            elif b.kind == "para":
                out.extend([".LP", esc(b.text)])
            elif b.kind == "bullets":
                depth = 1
                for level, text in b.items:
                    while depth < level:
                        out.append(".RS")
                        depth += 1
                    while depth > level:
                        out.append(".RE")
                        depth -= 1
                    out.extend([".IP \\(bu 2", esc(text)])
                out.extend([".RE"] * (depth - 1))
            elif b.kind == "table":
                cols = len(b.items[0])
                out.extend(
                    [".LP", ".TS", "tab(|);", "lb" * 1 + " lb" * (cols - 1), "l" + " r" * (cols - 1) + "."]
                )
                out.extend("|".join(esc(c) for c in row) for row in b.items)
                out.append(".TE")
            elif b.kind == "columns":
                out.append(".2C")
                blocks(b.columns[0])
                blocks(b.columns[1])
                out.append(".1C")
            elif b.kind == "note":
                out.extend([".LP", "\\s[9]" + esc(b.text) + "\\s0"])

    blocks(doc.blocks)
    return "\n".join(out) + "\n"


def _all_blocks(blocks):
    for b in blocks:
        if b.kind == "columns":
            for col in b.columns:
                yield from _all_blocks(col)
        else:
            yield b


# ------------------------------------------------------------------------------------------------
# Fonts with AFM metrics (the URW base-35 fonts, metric twins of the standard 14)


class AfmFont:
    def __init__(self, path: Path):
        self.widths = {}
        for line in path.read_text(encoding="latin-1").splitlines():
            if line.startswith("C "):
                parts = dict(p.strip().split(" ", 1) for p in line.split(";") if p.strip().count(" ") >= 1)
                if "N" in parts and "WX" in parts:
                    self.widths[parts["N"].strip()] = float(parts["WX"])

        # Unicode of each glyph name (the Adobe glyph list, as ReportLab carries it), with the Greek
        # letters that the list maps to symbols (Delta: increment, Omega: ohm, mu: micro).
        from reportlab.pdfbase._glyphlist import _glyphname2unicode

        self.by_char = {}
        for name in self.widths:
            uv = _glyphname2unicode.get(name) or (
                int(name[3:], 16) if name.startswith("uni") and len(name) == 7 else 0
            )
            if uv:
                self.by_char.setdefault(chr(uv), name)
        for symbol, greek in (("\u2206", "\u0394"), ("\u2126", "\u03a9"), ("\u00b5", "\u03bc")):
            if symbol in self.by_char:
                self.by_char.setdefault(greek, self.by_char[symbol])

    def glyph(self, ch):
        return self.by_char.get(ch)


class AfmFonts:
    """Fonts for layout(): a main font per style and fallbacks for characters the main one lacks."""

    def __init__(self, styles: dict, fallbacks: list):
        self.fonts = {}
        self.styles = styles  # style -> font name
        self.fallbacks = fallbacks
        for name in list(styles.values()) + fallbacks:
            self.fonts[name] = AfmFont(URW / f"{name}.afm")
        self.cache = {}

    def font_for(self, ch, style):
        key = (ch, style)
        if key not in self.cache:
            self.cache[key] = None
            for name in [self.styles[style]] + self.fallbacks:
                g = self.fonts[name].glyph(ch)
                if g:
                    self.cache[key] = (name, g)
                    break
        return self.cache[key]

    def runs(self, text, style):
        out = []
        for ch in text:
            hit = self.font_for(ch, style)
            name = hit[0] if hit else self.styles[style]
            if out and out[-1][0] == name:
                out[-1][1] += ch
            else:
                out.append([name, ch])
        return [tuple(r) for r in out]

    def width(self, key, text, size):
        f = self.fonts[key]
        total = 0.0
        for ch in text:
            g = f.glyph(ch) if ch != " " else "space"
            total += f.widths.get(g, 500.0)
        return total * size / 1000.0

    def missing(self, doc, style="regular"):
        for ch in sorted(doc.chars()):
            if ch not in "\n\r\t" and not self.font_for(ch, style):
                return f"no glyph for {ch!r}"
        return None


# ------------------------------------------------------------------------------------------------
# Producers


class Producer:
    name = ""
    apt: tuple = ()  # what the Makefile installs for it (documentation; checked by available())
    suffix = ".txt"

    def available(self):
        """None when the producer can run, else why not."""
        return None

    def version(self) -> str:
        return ""

    def unsupported(self, doc):
        return None

    def source(self, doc) -> str:
        raise NotImplementedError

    def render(self, doc, out_pdf: Path, work: Path):
        raise NotImplementedError


def _which(*tools):
    for t in tools:
        if not shutil.which(t):
            return f"{t} not found"
    return None


def _module(name):
    try:
        __import__(name)
        return None
    except Exception as exc:  # an installed module that fails to load counts as missing
        return f"Python module {name} unavailable ({exc.__class__.__name__})"


class Chromium(Producer):
    name = "Chromium"
    suffix = ".html"

    def available(self):
        return _which("chromium")

    def version(self):
        return tool_version(["chromium", "--version"])

    def source(self, doc):
        return to_html(doc)

    def render(self, doc, out_pdf, work):
        src = work / "doc.html"
        src.write_text(self.source(doc), encoding="utf-8")
        run(
            [
                "chromium",
                "--headless",
                "--no-sandbox",
                "--disable-gpu",
                "--no-pdf-header-footer",
                f"--user-data-dir={work / 'profile'}",
                f"--print-to-pdf={out_pdf}",
                src.as_uri(),
            ]
        )


class WeasyPrint(Producer):
    name = "WeasyPrint"
    suffix = ".html"

    def available(self):
        return _module("weasyprint")

    def version(self):
        import weasyprint

        return weasyprint.__version__

    def source(self, doc):
        return to_html(doc)

    def render(self, doc, out_pdf, work):
        import weasyprint

        weasyprint.HTML(string=self.source(doc)).write_pdf(str(out_pdf))


class LibreOffice(Producer):
    """LibreOffice Writer, headless, from HTML or from a flat OpenDocument text (.fodt) with real
    sections of two columns and a rotated shape."""

    def __init__(self, fodt: bool):
        self.fodt = fodt
        self.name = "LibreOffice ODT" if fodt else "LibreOffice HTML"
        self.suffix = ".fodt" if fodt else ".html"

    def available(self):
        return _which("soffice")

    def version(self):
        return tool_version(["soffice", "--version"])

    def source(self, doc):
        return to_fodt(doc) if self.fodt else to_html(doc)

    def render(self, doc, out_pdf, work):
        src = work / f"{doc.name}{self.suffix}"
        src.write_text(self.source(doc), encoding="utf-8")
        cmd = ["soffice", f"-env:UserInstallation={(work / 'profile').as_uri()}", "--headless"]
        if not self.fodt:
            cmd.append("--infilter=HTML (StarWriter)")
        cmd += ["--convert-to", "pdf:writer_pdf_Export", "--outdir", str(work), str(src)]
        run(cmd, timeout=300)
        shutil.move(str(work / f"{doc.name}.pdf"), out_pdf)


class MutoolHtml(Producer):
    name = "mutool convert"
    suffix = ".html"

    def available(self):
        return _which("mutool")

    def version(self):
        return tool_version(["mutool", "-v"])

    def source(self, doc):
        return to_html(doc)

    def render(self, doc, out_pdf, work):
        src = work / "doc.html"
        src.write_text(self.source(doc), encoding="utf-8")
        run(["mutool", "convert", "-F", "pdf", "-o", str(out_pdf), str(src)])


class Latex(Producer):
    suffix = ".tex"

    def __init__(self, engine):
        self.engine = engine
        self.name = {"pdflatex": "pdfLaTeX", "xelatex": "XeLaTeX"}[engine]

    def available(self):
        return _which(self.engine)

    def version(self):
        return tool_version([self.engine, "--version"])

    def unsupported(self, doc):
        if has_cjk(doc.expected_text()):
            if self.engine == "pdflatex":
                return "no CJK fonts for pdfLaTeX"
            return None if WQY.exists() else "no CJK font"
        if self.engine == "pdflatex":
            for ch in sorted(doc.chars()):
                if ch not in LATEX_MATH and ord(ch) > 0x24F:
                    return non_latin_tex()
        return None

    def source(self, doc):
        return to_latex(doc, unicode_fonts=self.engine == "xelatex")

    def render(self, doc, out_pdf, work):
        (work / "doc.tex").write_text(self.source(doc), encoding="utf-8")
        run([self.engine, "-interaction=nonstopmode", "-halt-on-error", "doc.tex"], cwd=work)
        shutil.move(str(work / "doc.pdf"), out_pdf)


class Groff(Producer):
    name = "groff"
    suffix = ".ms"

    def available(self):
        return _which("groff") or (
            None if any(Path("/usr/share/groff").glob("*/font/devpdf")) else "groff has no PDF device"
        )

    def version(self):
        return tool_version(["groff", "--version"])

    def unsupported(self, doc):
        for ch in sorted(doc.chars()):
            if "\u0400" <= ch <= "\u04ff" or score.is_cjk(ch):
                return f"no glyph for {ch!r}"
        return None

    def source(self, doc):
        return to_groff(doc)

    def render(self, doc, out_pdf, work):
        res = subprocess.run(
            ["groff", "-k", "-t", "-ms", "-Tpdf", "-P-pa4", "-dpaper=a4"],
            input=self.source(doc).encode("utf-8"),
            capture_output=True,
            timeout=120,
        )
        if res.returncode != 0 or not res.stdout.startswith(b"%PDF"):
            raise RuntimeError("groff failed: " + res.stderr.decode("utf-8", "replace")[-300:])
        out_pdf.write_bytes(res.stdout)


class Ghostscript(Producer):
    """PostScript written here, with the URW fonts re-encoded for the document's characters, turned
    into PDF by ps2pdf."""

    name = "Ghostscript"
    suffix = ".ps"

    def __init__(self):
        self._fonts = None

    def fonts(self):
        if self._fonts is None:
            self._fonts = AfmFonts(
                {"regular": "NimbusRoman-Regular", "bold": "NimbusSans-Bold"},
                ["NimbusSans-Regular", "StandardSymbolsPS"],
            )
        return self._fonts

    def available(self):
        return (
            _which("ps2pdf")
            or _module("reportlab")
            or (None if (URW / "NimbusRoman-Regular.afm").exists() else "URW fonts missing")
        )

    def version(self):
        return tool_version(["gs", "--version"])

    def unsupported(self, doc):
        return self.fonts().missing(doc)

    def source(self, doc):
        fonts = self.fonts()
        lines = lay.layout(doc, fonts)
        # One encoding per font: ASCII where the font has it, other characters from code 128 on.
        encodings = {}
        for ln in lines:
            for key, text in ln.runs:
                enc = encodings.setdefault(key, {})
                for ch in text:
                    if ch not in enc:
                        g = fonts.fonts[key].glyph(ch) or ".notdef"
                        code = (
                            ord(ch)
                            if 32 <= ord(ch) < 127
                            else 128 + sum(1 for c in enc if not 32 <= ord(c) < 127)
                        )
                        if code > 255:
                            raise RuntimeError(f"too many characters for one encoding in {key}")
                        enc[ch] = (code, "space" if ch == " " else g)
        out = [
            "%!PS-Adobe-3.0",
            f"%%BoundingBox: 0 0 {int(lay.PAGE_W)} {int(lay.PAGE_H)}",
            "%%EndComments",
            "/reencode { findfont dup length dict begin { 1 index /FID ne { def } { pop pop } ifelse } forall",
            "  /Encoding exch def currentdict end definefont pop } def",
        ]
        fid = {}
        for i, (key, enc) in enumerate(sorted(encodings.items())):
            vec = [".notdef"] * 256
            for code, g in enc.values():
                vec[code] = g
            fid[key] = f"/F{i}"
            out.append(f"/F{i} [" + " ".join("/" + g for g in vec) + f"] /{key} reencode")
        out.append(f"<< /PageSize [{lay.PAGE_W:g} {lay.PAGE_H:g}] >> setpagedevice")

        def pstr(key, text):
            enc = encodings[key]
            s = []
            for ch in text:
                code = enc[ch][0]
                c = chr(code)
                s.append("\\" + c if c in "()\\" else c if 32 <= code < 127 else f"\\{code:03o}")
            return "(" + "".join(s) + ")"

        pages = max((ln.page for ln in lines), default=0) + 1
        for p in range(pages):
            out.append(f"%%Page: {p + 1} {p + 1}")
            for ln in (ln for ln in lines if ln.page == p):
                out.append(f"gsave {ln.x:.2f} {ln.y:.2f} translate {ln.angle} rotate 0 0 moveto")
                for key, text in ln.runs:
                    out.append(f"{fid[key]} findfont {ln.size:g} scalefont setfont")
                    if ln.word_space or ln.char_space:
                        space = encodings[key].get(" ", (32,))[0]
                        out.append(
                            f"{ln.word_space:.3f} 0 {space} {ln.char_space:.3f} 0 {pstr(key, text)} awidthshow"
                        )
                    else:
                        out.append(f"{pstr(key, text)} show")
                out.append("grestore")
            out.append("showpage")
        out.append("%%EOF")
        return "\n".join(out) + "\n"

    def render(self, doc, out_pdf, work):
        src = work / "doc.ps"
        src.write_text(self.source(doc), encoding="ascii")
        run(["ps2pdf", "-sPAPERSIZE=a4", str(src), str(out_pdf)])


class MutoolCreate(Producer):
    """A hand-written content stream with the standard 14 fonts (no /Widths), made by mutool create."""

    name = "mutool create"
    suffix = ".txt"

    def __init__(self):
        self._fonts = None

    def fonts(self):
        if self._fonts is None:
            self._fonts = AfmFonts({"regular": "NimbusSans-Regular", "bold": "NimbusSans-Bold"}, [])
        return self._fonts

    def available(self):
        return (
            _which("mutool")
            or _module("reportlab")
            or (None if (URW / "NimbusSans-Regular.afm").exists() else "URW fonts missing")
        )

    def version(self):
        return tool_version(["mutool", "-v"])

    def unsupported(self, doc):
        return latin1_only(doc)

    def pages(self, doc):
        lines = lay.layout(doc, self.fonts())
        pages = []
        base = {"NimbusSans-Regular": "/F1", "NimbusSans-Bold": "/F2"}
        for p in range(max((ln.page for ln in lines), default=0) + 1):
            out = [
                f"%%MediaBox 0 0 {lay.PAGE_W:g} {lay.PAGE_H:g}",
                "%%Font F1 Helvetica",
                "%%Font F2 Helvetica-Bold",
                "BT",
            ]
            for ln in (ln for ln in lines if ln.page == p):
                m = "0 1 -1 0" if ln.angle == 90 else "1 0 0 1"
                out.append(f"{m} {ln.x:.2f} {ln.y:.2f} Tm {ln.word_space:.3f} Tw {ln.char_space:.3f} Tc")
                for key, text in ln.runs:
                    raw = text.encode("cp1252")
                    s = "".join(
                        "\\" + chr(b) if chr(b) in "()\\" else chr(b) if 32 <= b < 127 else f"\\{b:03o}"
                        for b in raw
                    )
                    out.append(f"{base[key]} {ln.size:g} Tf ({s}) Tj")
            out.append("ET")
            pages.append("\n".join(out) + "\n")
        return pages

    def source(self, doc):
        return "\f".join(self.pages(doc))

    def render(self, doc, out_pdf, work):
        files = []
        for i, page in enumerate(self.pages(doc)):
            f = work / f"page{i}.txt"
            f.write_text(page, encoding="ascii")
            files.append(str(f))
        run(["mutool", "create", "-o", str(out_pdf)] + files)


class Cairo(Producer):
    """pycairo's text API with DejaVu fonts (WenQuanYi for CJK), laid out here."""

    name = "cairo"

    def unsupported(self, doc):
        return "no CJK font" if has_cjk(doc.expected_text()) and not WQY.exists() else None

    def available(self):
        return _module("cairo")

    def version(self):
        import cairo

        return f"pycairo {cairo.version} cairo {cairo.cairo_version_string()}"

    def source(self, doc):
        return doc.source + inspect.getsource(Cairo) + inspect.getsource(lay)

    def render(self, doc, out_pdf, work):
        import math

        import cairo

        surface = cairo.PDFSurface(str(out_pdf), lay.PAGE_W, lay.PAGE_H)
        ctx = cairo.Context(surface)
        faces = {
            "regular": ("DejaVu Serif", cairo.FONT_WEIGHT_NORMAL),
            "bold": ("DejaVu Sans", cairo.FONT_WEIGHT_BOLD),
        }
        if has_cjk(doc.expected_text()):
            faces = {k: ("WenQuanYi Micro Hei", w) for k, (_, w) in faces.items()}

        class Fonts:
            def runs(self, text, style):
                return [(style, text)]

            def width(self, key, text, size):
                ctx.select_font_face(faces[key][0], cairo.FONT_SLANT_NORMAL, faces[key][1])
                ctx.set_font_size(size)
                return ctx.text_extents(text).x_advance

        lines = lay.layout(doc, Fonts())
        for p in range(max((ln.page for ln in lines), default=0) + 1):
            for ln in (ln for ln in lines if ln.page == p):
                ctx.save()
                ctx.translate(ln.x, lay.PAGE_H - ln.y)
                ctx.rotate(-math.radians(ln.angle))
                ctx.move_to(0, 0)
                for key, text in ln.runs:
                    ctx.select_font_face(faces[key][0], cairo.FONT_SLANT_NORMAL, faces[key][1])
                    ctx.set_font_size(ln.size)
                    if ln.word_space or ln.char_space:
                        # cairo has no spacing operators: every character is placed on its own.
                        for ch in text:
                            ctx.show_text(ch)
                            extra = ln.char_space + (ln.word_space if ch == " " else 0.0)
                            ctx.rel_move_to(extra, 0)
                    else:
                        ctx.show_text(text)
                ctx.restore()
            ctx.show_page()
        surface.finish()


class ReportLab(Producer):
    """ReportLab's platypus: the standard 14 fonts (Greek and symbols from Symbol), or DejaVu TrueType."""

    def __init__(self, truetype: bool):
        self.truetype = truetype
        self.name = "ReportLab TrueType" if truetype else "ReportLab base14"

    def available(self):
        if self.truetype and not (DEJAVU / "DejaVuSerif.ttf").exists():
            return "DejaVu fonts missing"
        return _module("reportlab")

    def version(self):
        import reportlab

        return reportlab.Version

    def unsupported(self, doc):
        if self.truetype:
            return "no CJK font" if has_cjk(doc.expected_text()) and not WQY.exists() else None
        if has_cjk(doc.expected_text()):
            return (
                None
                if all(self.cid_font(b.text) for b in _all_blocks(doc.blocks) if b.text)
                else "no CID font"
            )
        symbols = set(AfmFont(URW / "StandardSymbolsPS.afm").by_char)
        for ch in sorted(doc.chars()):
            try:
                ch.encode("cp1252")
            except UnicodeEncodeError:
                if ch not in symbols:
                    return f"no standard-14 glyph for {ch!r}"
        return None

    @staticmethod
    def cid_font(text):
        """The Acrobat standard CJK font (not embedded, a predefined CMap) that has every character."""
        for font, codec in (("STSong-Light", "gb2312"), ("HeiseiMin-W3", "shift_jis")):
            try:
                text.encode(codec)
                return font
            except UnicodeEncodeError:
                pass
        return None

    def source(self, doc):
        return doc.source + inspect.getsource(ReportLab)

    def render(self, doc, out_pdf, work):
        from reportlab.lib.pagesizes import A4
        from reportlab.lib.styles import ParagraphStyle
        from reportlab.pdfbase import pdfmetrics
        from reportlab.pdfbase.ttfonts import TTFont
        from reportlab.lib.enums import TA_JUSTIFY
        from reportlab.platypus import Flowable, ListFlowable, Paragraph, SimpleDocTemplate, Spacer, Table

        if self.truetype:
            pdfmetrics.registerFont(TTFont("DejaVuSerif", str(DEJAVU / "DejaVuSerif.ttf")))
            pdfmetrics.registerFont(TTFont("DejaVuSans-Bold", str(DEJAVU / "DejaVuSans-Bold.ttf")))
            body_font, bold_font = "DejaVuSerif", "DejaVuSans-Bold"
        else:
            body_font, bold_font = "Times-Roman", "Helvetica-Bold"
        cjk = has_cjk(doc.expected_text())
        if cjk and self.truetype:
            pdfmetrics.registerFont(TTFont("WenQuanYi", str(WQY), subfontIndex=0))
            body_font = bold_font = "WenQuanYi"
        elif cjk:
            from reportlab.pdfbase.cidfonts import UnicodeCIDFont

            for f in ("STSong-Light", "HeiseiMin-W3"):
                pdfmetrics.registerFont(UnicodeCIDFont(f))
        body = ParagraphStyle(
            "body",
            fontName=body_font,
            fontSize=10.5,
            leading=14,
            spaceAfter=6,
            wordWrap="CJK" if cjk else None,
        )
        heads = {
            lv: ParagraphStyle(
                f"h{lv}",
                fontName=bold_font,
                fontSize=s,
                leading=s * 1.25,
                spaceBefore=s * 0.4,
                spaceAfter=s * 0.3,
            )
            for lv, s in lay.HEADING_SIZES.items()
        }
        cell = ParagraphStyle("cell", parent=body, spaceAfter=0)
        notes = []

        class SpacedLine(Flowable):
            """One line with character spacing (Tc), which platypus paragraphs do not offer."""

            def __init__(self, text, font, size, char_space):
                super().__init__()
                self.text, self.font, self.size, self.char_space = text, font, size, char_space

            def wrap(self, avail_width, avail_height):
                return avail_width, self.size * 1.35 + 6

            def draw(self):
                t = self.canv.beginText(0, 6 + self.size * 0.3)
                t.setFont(self.font, self.size)
                t.setCharSpace(self.char_space)
                t.textOut(self.text)
                self.canv.drawText(t)

        def markup(text):
            out = []
            for ch in html.escape(text, quote=False):
                try:
                    ch.encode("cp1252")
                    out.append(ch)
                except UnicodeEncodeError:
                    out.append(
                        ch
                        if self.truetype or score.is_cjk(ch) or ch in "，。、"
                        else f'<font name="Symbol">{ch}</font>'
                    )
            return "".join(out)

        def flow(bs):
            story = []
            for b in bs:
                if b.kind == "heading":
                    style = heads.get(b.level, heads[3])
                    if cjk and not self.truetype:
                        style = ParagraphStyle("cjk", parent=style, fontName=self.cid_font(b.text))
                    story.append(Paragraph(markup(b.text), style))
                elif b.kind == "para" and b.style == "spaced":
                    story.append(SpacedLine(b.text, body_font, 10.5, 10.5 * 0.1))
                elif b.kind == "para":
                    style = body
                    if b.style == "justify":
                        style = ParagraphStyle("justify", parent=body, alignment=TA_JUSTIFY)
                    if cjk and not self.truetype:
                        style = ParagraphStyle("cjk", parent=body, fontName=self.cid_font(b.text))
                    story.append(Paragraph(markup(b.text), style))
                elif b.kind == "bullets":

                    def items(level, entries):
                        out, i = [], 0
                        while i < len(entries):
                            lv, text = entries[i]
                            sub = []
                            i += 1
                            while i < len(entries) and entries[i][0] > level:
                                sub.append(entries[i])
                                i += 1
                            out.append(Paragraph(markup(text), cell))
                            if sub:
                                out.append(
                                    ListFlowable(
                                        items(level + 1, sub),
                                        bulletType="bullet",
                                        start="-",
                                        bulletFontName=body_font,
                                        leftIndent=14,
                                    )
                                )
                        return out

                    story.append(
                        ListFlowable(
                            items(1, b.items),
                            bulletType="bullet",
                            start="\u2022",
                            bulletFontName=body_font,
                            leftIndent=14,
                        )
                    )
                    story.append(Spacer(1, 6))
                elif b.kind == "table":
                    rows = [
                        [
                            Paragraph(
                                markup(c),
                                ParagraphStyle("th", parent=cell, fontName=bold_font) if r == 0 else cell,
                            )
                            for c in row
                        ]
                        for r, row in enumerate(b.items)
                    ]
                    story.append(Table(rows, hAlign="LEFT"))
                    story.append(Spacer(1, 8))
                elif b.kind == "columns":
                    half = (A4[0] - 144 - 24) / 2
                    story.append(
                        Table(
                            [[flow(b.columns[0]), flow(b.columns[1])]],
                            colWidths=[half + 24, half],
                            style=[
                                ("VALIGN", (0, 0), (-1, -1), "TOP"),
                                ("LEFTPADDING", (0, 0), (-1, -1), 0),
                                ("RIGHTPADDING", (0, 0), (0, 0), 24),
                            ],
                        )
                    )
                elif b.kind == "note":
                    notes.append(b.text)
            return story

        story = flow(doc.blocks)

        def on_page(canv, _doc):
            for text in notes:
                canv.saveState()
                canv.setFont(body_font, 9)
                canv.translate(A4[0] - 36, 260)
                canv.rotate(90)
                canv.drawString(0, 0, text)
                canv.restoreState()
            notes.clear()

        SimpleDocTemplate(
            str(out_pdf),
            pagesize=A4,
            leftMargin=72,
            rightMargin=72,
            topMargin=72,
            bottomMargin=72,
            title=doc.name,
        ).build(story, onFirstPage=on_page, onLaterPages=on_page)


def all_producers():
    return [
        Chromium(),
        WeasyPrint(),
        Cairo(),
        LibreOffice(False),
        LibreOffice(True),
        Latex("pdflatex"),
        Latex("xelatex"),
        Groff(),
        Ghostscript(),
        ReportLab(False),
        ReportLab(True),
        MutoolCreate(),
        MutoolHtml(),
    ]
