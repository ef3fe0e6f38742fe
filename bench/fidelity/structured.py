"""Structure fidelity: Markdown of documents with known structure, scored beside pymupdf4llm.

A source in structured/*.md (headings at three levels, paragraphs with bold and italic words and
links, nested bulleted and numbered lists, a ruled table ("| ..."), a borderless one ("|| ..."), a
code block) is rendered by each producer with a running header and a "Page N of M" footer. Each
extractor's Markdown is scored against the source:

    heading F1 (titles as multisets) and the share of found headings at the right level,
    list-item F1, emphasis F1 (bold and italic words), table-cell F1, the running header and footer
    lines left in, body word F1 and order after the Markdown syntax is stripped, pages per second
    (CPU time of one thread).

Run with `make fidelity` (after the text benchmark) or on its own:
    python bench/fidelity/structured.py [--out DIR]
"""

import argparse
import collections
import difflib
import re
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

HERE = Path(__file__).resolve().parent
SOURCES = HERE / "structured"
HEADER = "Field Survey Programme"


# ------------------------------------------------------------------------------------------------
# The source


@dataclass
class Source:
    name: str
    blocks: list  # (kind, payload)
    headings: list = field(default_factory=list)  # (level, text)
    items: list = field(default_factory=list)  # item texts
    bold: list = field(default_factory=list)
    italic: list = field(default_factory=list)
    cells: list = field(default_factory=list)
    words: list = field(default_factory=list)


INLINE = re.compile(r"\*\*(.+?)\*\*|_(.+?)_|\[(.+?)\]\((.+?)\)")


def plain(text):
    """Inline markup of the source removed."""
    return INLINE.sub(lambda m: m.group(1) or m.group(2) or m.group(3), text)


def parse(path):
    src = Source(path.stem, [])
    lines = path.read_text(encoding="utf-8").splitlines()
    i = 0
    para = []

    def flush():
        if para:
            text = " ".join(para)
            src.blocks.append(("para", text))
            para.clear()

    while i < len(lines):
        line = lines[i]
        if not line.strip():
            flush()
        elif line.startswith("#"):
            flush()
            level = len(line) - len(line.lstrip("#"))
            src.blocks.append(("heading", (level, line[level:].strip())))
        elif line.startswith("```"):
            flush()
            code = []
            i += 1
            while not lines[i].startswith("```"):
                code.append(lines[i])
                i += 1
            src.blocks.append(("code", code))
        elif line.startswith("|"):
            flush()
            ruled = not line.startswith("||")
            rows = []
            while i < len(lines) and lines[i].startswith("|"):
                rows.append([c.strip() for c in lines[i].lstrip("|").rstrip("|").split("|")])
                i += 1
            src.blocks.append(("table", (ruled, rows)))
            continue
        elif re.match(r"\s*(- |\d+\. )", line):
            flush()
            items = []
            while i < len(lines) and re.match(r"\s*(- |\d+\. )", lines[i]):
                ln = lines[i]
                depth = (len(ln) - len(ln.lstrip())) // 2
                numbered = ln.lstrip()[0].isdigit()
                items.append((depth, numbered, ln.strip().split(" ", 1)[1]))
                i += 1
            src.blocks.append(("list", items))
            continue
        else:
            para.append(line.strip())
        i += 1
    flush()

    for kind, payload in src.blocks:
        if kind == "heading":
            src.headings.append(payload)
            src.words += payload[1].split()
        elif kind == "para":
            for m in INLINE.finditer(payload):
                if m.group(1):
                    src.bold += m.group(1).split()
                if m.group(2):
                    src.italic += m.group(2).split()
            src.words += plain(payload).split()
        elif kind == "list":
            for _, _, text in payload:
                src.items.append(text)
                src.words += text.split()
        elif kind == "table":
            for row in payload[1]:
                src.cells += row
                src.words += " ".join(row).split()
        elif kind == "code":
            for ln in payload:
                src.words += ln.split()
    return src


# ------------------------------------------------------------------------------------------------
# Producers


def reportlab_render(src, out):
    from reportlab.lib import colors
    from reportlab.lib.pagesizes import A5
    from reportlab.lib.styles import getSampleStyleSheet
    from reportlab.lib.units import mm
    from reportlab.platypus import ListFlowable, ListItem, Paragraph, Preformatted, SimpleDocTemplate, Spacer, Table
    from reportlab.platypus import TableStyle

    styles = getSampleStyleSheet()

    def inline(text):
        text = text.replace("&", "&amp;").replace("<", "&lt;")
        text = re.sub(r"\*\*(.+?)\*\*", r"<b>\1</b>", text)
        text = re.sub(r"_(.+?)_", r"<i>\1</i>", text)
        return re.sub(r"\[(.+?)\]\((.+?)\)", r'<a href="\2" color="blue">\1</a>', text)

    def list_flow(items, start, depth):
        flows, k = [], start
        numbered = items[start][1]
        while k < len(items) and items[k][0] >= depth:
            if items[k][0] > depth:
                sub, k = list_flow(items, k, items[k][0])
                flows[-1] = ListItem([flows[-1]._flowables[0], sub])
                continue
            flows.append(ListItem(Paragraph(inline(items[k][2]), styles["Normal"])))
            k += 1
        kind = dict(bulletType="1") if numbered else dict(bulletType="bullet", start="\u2022")
        return ListFlowable(flows, leftIndent=14, **kind), k

    def story():
        flows = []
        for kind, payload in src.blocks:
            if kind == "heading":
                flows.append(Paragraph(payload[1], styles["Heading%d" % payload[0]]))
            elif kind == "para":
                flows.append(Paragraph(inline(payload), styles["Normal"]))
            elif kind == "list":
                flows.append(list_flow(payload, 0, 0)[0])
            elif kind == "code":
                flows.append(Preformatted("\n".join(payload), styles["Code"]))
            elif kind == "table":
                ruled, rows = payload
                t = Table(rows, colWidths=[60] * len(rows[0]))
                style = [("FONTNAME", (0, 0), (-1, 0), "Helvetica-Bold")]
                if ruled:
                    style.append(("GRID", (0, 0), (-1, -1), 0.5, colors.black))
                t.setStyle(TableStyle(style))
                flows.append(t)
            flows.append(Spacer(1, 4))
        return flows

    pages = []

    def furniture(canvas, doc):
        pages.append(doc.page)
        canvas.saveState()
        canvas.setFont("Helvetica", 8)
        canvas.drawString(15 * mm, A5[1] - 10 * mm, HEADER)
        canvas.drawRightString(A5[0] - 15 * mm, 8 * mm, "Page %d of %s" % (doc.page, total[0]))
        canvas.restoreState()

    total = ["?"]
    for _ in range(2):  # the second pass knows the page count
        pages.clear()
        doc = SimpleDocTemplate(str(out), pagesize=A5, topMargin=18 * mm, bottomMargin=18 * mm)
        doc.build(story(), onFirstPage=furniture, onLaterPages=furniture)
        total[0] = str(len(pages))
    return len(pages)


PRODUCERS = {"reportlab": reportlab_render}


# ------------------------------------------------------------------------------------------------
# Extractors


def quorvane_md(path):
    import quorvane

    return quorvane.open(str(path)).to_markdown()


def pymupdf4llm_md(path):
    import pymupdf4llm

    return pymupdf4llm.to_markdown(str(path), show_progress=False)


EXTRACTORS = {"quorvane": quorvane_md, "pymupdf4llm": pymupdf4llm_md}


# ------------------------------------------------------------------------------------------------
# Scoring


def norm(text):
    return " ".join(re.sub(r"[*_`#\[\]]", "", text).lower().split())


def f1(found, expected):
    found, expected = collections.Counter(found), collections.Counter(expected)
    hit = sum((found & expected).values())
    if not found and not expected:
        return 1.0
    p = hit / max(sum(found.values()), 1)
    r = hit / max(sum(expected.values()), 1)
    return 0.0 if p + r == 0 else 2 * p * r / (p + r)


MD_LINK = re.compile(r"!?\[([^\]]*)\]\([^)]*\)")


def strip_markdown(md):
    md = MD_LINK.sub(r"\1", md)
    out = []
    for line in md.splitlines():
        line = re.sub(r"^\s*(#{1,6}\s+|[-*+]\s+|\d+[.)]\s+)", "", line)
        if re.match(r"^\s*\|?\s*:?-{3,}", line) or line.strip().startswith("```"):
            continue
        out.append(line.replace("|", " "))
    text = "\n".join(out)
    text = re.sub(r"(\*\*|__|\*|`|<br>|</?\w+>)", " ", text)
    text = re.sub(r"(?<!\w)_|_(?!\w)", " ", text)
    return text


def score(md, src):
    headings = [(len(m.group(1)), norm(m.group(2))) for m in re.finditer(r"^(#{1,6})\s+(.+)$", md, re.M)]
    want = [(lv, norm(t)) for lv, t in src.headings]
    found_titles = [t for _, t in headings]
    want_titles = [t for _, t in want]
    level_ok = sum(1 for h in headings if h in want)
    matched = sum((collections.Counter(found_titles) & collections.Counter(want_titles)).values())
    items = [norm(m.group(1)) for m in re.finditer(r"^\s*(?:[-*+]|\d+[.)])\s+(.+)$", md, re.M)]
    bold, italic = [], []
    for m in re.finditer(r"\*\*\*(.+?)\*\*\*|\*\*(.+?)\*\*|(?<![\w*])[_*](?![_*\s])(.+?)(?<![\s_*])[_*](?![\w*])", md):
        if m.group(1):
            bold += norm(m.group(1)).split()
            italic += norm(m.group(1)).split()
        elif m.group(2):
            bold += norm(m.group(2)).split()
        else:
            italic += norm(m.group(3)).split()
    emph_found = [("b", w) for w in bold] + [("i", w) for w in italic]
    emph_want = [("b", norm(w)) for w in src.bold] + [("i", norm(w)) for w in src.italic]
    cells = []
    for line in md.splitlines():
        s = line.strip()
        if s.startswith("|") and not re.match(r"^\|\s*:?-{3,}", s):
            cells += [norm(c) for c in s.strip("|").split("|") if c.strip()]
    for m in re.finditer(r"<t[dh][^>]*>(.*?)</t[dh]>", md, re.S):
        cells.append(norm(m.group(1)))
    furniture = sum(1 for line in md.splitlines() if HEADER.lower() in line.lower() or re.search(r"page \d+ of \d+", line, re.I))
    words = [w.lower() for w in re.findall(r"\w[\w.'-]*\w|\w", strip_markdown(md))]
    want_words = [w.lower() for w in re.findall(r"\w[\w.'-]*\w|\w", " ".join(plain(w) for w in src.words))]
    order = difflib.SequenceMatcher(None, words, want_words, autojunk=False).ratio()
    return {
        "heading_f1": f1(found_titles, want_titles),
        "heading_level": level_ok / matched if matched else 0.0,
        "list_f1": f1(items, [norm(t) for t in src.items]),
        "emphasis_f1": f1(emph_found, emph_want),
        "cell_f1": f1(cells, [norm(c) for c in src.cells]),
        "furniture_left": furniture,
        "body_f1": f1(words, want_words),
        "order": order,
    }


# ------------------------------------------------------------------------------------------------


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", help="keep the PDFs and the Markdown here")
    ap.add_argument("--repeat", type=int, default=3, help="timed runs per extractor (median)")
    args = ap.parse_args(argv)
    work = Path(args.out) if args.out else Path(tempfile.mkdtemp(prefix="structured-"))
    work.mkdir(parents=True, exist_ok=True)
    rows = []
    for path in sorted(SOURCES.glob("*.md")):
        src = parse(path)
        for producer, render in PRODUCERS.items():
            pdf = work / ("%s-%s.pdf" % (src.name, producer))
            try:
                pages = render(src, pdf)
            except ImportError as e:
                print("skip %s: %s" % (producer, e), file=sys.stderr)
                continue
            for name, extract in EXTRACTORS.items():
                try:
                    md = extract(pdf)
                except ImportError as e:
                    print("skip %s: %s" % (name, e), file=sys.stderr)
                    continue
                times = []
                for _ in range(args.repeat):
                    t = time.process_time()
                    extract(pdf)
                    times.append(time.process_time() - t)
                times.sort()
                (work / ("%s-%s-%s.md" % (src.name, producer, name))).write_text(md, encoding="utf-8")
                s = score(md, src)
                s["ms_per_page"] = 1000 * times[len(times) // 2] / max(pages, 1)
                rows.append((src.name, producer, name, pages, s))
    cols = ["heading_f1", "heading_level", "list_f1", "emphasis_f1", "cell_f1", "furniture_left", "body_f1", "order", "ms_per_page"]
    print("| document | producer | extractor | pages | " + " | ".join(cols) + " |")
    print("|---" * 4 + "|---:" * len(cols) + "|")
    for doc, producer, name, pages, s in rows:
        vals = ["%d" % s[c] if c == "furniture_left" else "%.2f" % s[c] for c in cols]
        print("| %s | %s | %s | %d | %s |" % (doc, producer, name, pages, " | ".join(vals)))
    print("files in", work, file=sys.stderr)


if __name__ == "__main__":
    main()
