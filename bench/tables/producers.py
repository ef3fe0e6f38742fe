"""Producers of the table benchmark. Each takes a folder, writes its documents there and returns
one dict per document: "path", "pages" and "tables" (the expected tables, each a list of rows of
cell texts, None where a spanning cell covers a position it does not start). Documents without
tables are there to count invented tables."""

import random

WORDS = (
    "alder birch cedar maple oak pine spruce willow aspen beech elm fir hazel larch poplar rowan "
    "yew ash lime holly juniper walnut cherry plum apple pear quince olive laurel myrtle"
).split()

PROSE = (
    "The committee met on a grey morning to weigh the proposals that had come in over the winter. "
    "Most of them asked for more time, a few for more money, and one for nothing at all, which "
    "puzzled everyone until its author explained that the work was already done. Discussion ran "
    "long; the minutes record three adjournments and a vote that was taken twice because the "
    "first count was lost. In the afternoon the members walked the length of the old canal, "
    "noting where the banks had slipped and where new planting would hold them. "
)


def sample_rows(seed, rows, cols, header=True):
    rnd = random.Random(seed)
    out = []
    if header:
        out.append(["Name", "Region", "Count", "Share", "Price", "Note"][:cols])
    for _ in range(rows):
        row = [rnd.choice(WORDS).capitalize() + " " + rnd.choice(WORDS)]
        for c in range(1, cols):
            kind = c % 4
            if kind == 1:
                row.append(rnd.choice(WORDS))
            elif kind == 2:
                row.append(str(rnd.randint(1, 9999)))
            elif kind == 3:
                row.append("%.1f%%" % rnd.uniform(0, 100))
            else:
                row.append("%.2f" % rnd.uniform(1, 500))
        out.append(row)
    return out


# ------------------------------------------------------------------------------------------------
# ReportLab


def reportlab(folder):
    from reportlab.lib import colors
    from reportlab.lib.pagesizes import A4
    from reportlab.lib.styles import getSampleStyleSheet
    from reportlab.platypus import (
        BaseDocTemplate, Frame, PageTemplate, Paragraph, SimpleDocTemplate, Spacer, Table, TableStyle,
    )  # fmt: skip

    styles = getSampleStyleSheet()
    docs = []

    def page_count(path):
        import quorvane

        return len(quorvane.open(str(path), include_images=False))

    def add(name, story, tables, two_columns=False):
        path = folder / (name + ".pdf")
        if two_columns:
            doc = BaseDocTemplate(str(path), pagesize=A4)
            w = (doc.width - 18) / 2
            frames = [
                Frame(doc.leftMargin, doc.bottomMargin, w, doc.height, id="left"),
                Frame(doc.leftMargin + w + 18, doc.bottomMargin, w, doc.height, id="right"),
            ]
            doc.addPageTemplates([PageTemplate(id="two", frames=frames)])
        else:
            doc = SimpleDocTemplate(str(path), pagesize=A4)
        doc.build(story)
        docs.append({"path": path, "pages": page_count(path), "tables": tables})

    def para(n=1):
        return [Paragraph(PROSE * n, styles["BodyText"])]

    grid = [("GRID", (0, 0), (-1, -1), 0.5, colors.black)]

    data = sample_rows(1, 8, 5)
    add("grid", para() + [Table(data, style=grid)] + para(), [data])

    data = sample_rows(2, 10, 4)
    add("plain", para() + [Table(data)] + para(), [data])

    data = sample_rows(3, 9, 5)
    zebra = [("ROWBACKGROUNDS", (0, 1), (-1, -1), [colors.white, colors.HexColor("#e4e4ec")])]
    add("zebra", para() + [Table(data, style=zebra)] + para(), [data])

    data = sample_rows(4, 8, 4)
    rules = [
        ("LINEABOVE", (0, 0), (-1, 0), 1.2, colors.black),
        ("LINEBELOW", (0, 0), (-1, 0), 0.6, colors.black),
        ("LINEBELOW", (0, -1), (-1, -1), 1.2, colors.black),
    ]
    add("rules", para() + [Table(data, style=rules)] + para(), [data])

    data = sample_rows(5, 6, 4)
    data[0] = ["Tree", "", "Count", "Price"]
    data[1][3] = "12.00"
    data[2][3] = ""
    spans = grid + [("SPAN", (0, 0), (1, 0)), ("SPAN", (3, 1), (3, 2))]
    expected = [list(r) for r in data]
    expected[0][1] = None
    expected[2][3] = None
    add("spans", para() + [Table(data, style=spans)] + para(), [expected])

    data = sample_rows(6, 70, 4)
    add("two-pages", para() + [Table(data, style=grid, repeatRows=1)] + para(), [data])

    story = []
    for k in range(3):
        story += [Paragraph("Section %d" % (k + 1), styles["Heading2"])] + para(2)
    add("two-column-prose", story * 2, [], two_columns=True)

    items = [Paragraph("- " + " ".join(WORDS[k : k + 6]) + " and so on", styles["BodyText"]) for k in range(20)]
    add("list", para() + items, [])

    form = []
    for label in ("Name", "Street", "Town", "Postcode", "Telephone", "Signature"):
        form.append(Paragraph(label + ": ______________________________", styles["BodyText"]))
        form.append(Spacer(1, 12))
    add("form", para() + form, [])
    return docs


# ------------------------------------------------------------------------------------------------
# WeasyPrint


def html_table(rows, attrs="", spans=None):
    spans = spans or {}
    out = ["<table %s>" % attrs]
    for r, row in enumerate(rows):
        out.append("<tr>")
        for c, text in enumerate(row):
            if text is None:
                continue
            tag = "th" if r == 0 else "td"
            extra = "".join(' %s="%d"' % kv for kv in spans.get((r, c), {}).items())
            out.append("<%s%s>%s</%s>" % (tag, extra, text, tag))
        out.append("</tr>")
    out.append("</table>")
    return "".join(out)


def weasyprint(folder):
    import weasyprint as wp

    docs = []
    prose = "<p>%s</p>" % PROSE

    def add(name, body, tables, css=""):
        path = folder / (name + ".pdf")
        html = "<html><head><style>body{font-family:sans-serif;font-size:10pt} %s</style></head><body>%s</body></html>"
        document = wp.HTML(string=html % (css, body)).render()
        document.write_pdf(str(path))
        docs.append({"path": path, "pages": len(document.pages), "tables": tables})

    data = sample_rows(11, 8, 5)
    add("bordered", prose + html_table(data) + prose, [data],
        "table{border-collapse:collapse} td,th{border:1px solid black;padding:3px}")  # fmt: skip

    data = sample_rows(12, 8, 4)
    add("borderless", prose + html_table(data) + prose, [data], "td,th{padding:2px 8px;text-align:left}")

    data = sample_rows(13, 6, 4)
    data[0] = ["Tree", None, "Count", "Price"]
    data[2][3] = None
    spans = {(0, 0): {"colspan": 2}, (1, 3): {"rowspan": 2}}
    add("spans", prose + html_table(data, spans=spans) + prose, [data],
        "table{border-collapse:collapse} td,th{border:1px solid black;padding:3px}")  # fmt: skip

    data = sample_rows(14, 9, 5)
    add("zebra", prose + html_table(data) + prose, [data],
        "td,th{padding:3px 8px;text-align:left} tr:nth-child(even){background:#e4e4ec}")  # fmt: skip

    cols = "<div style='columns:2'>%s</div>" % (prose * 12)
    add("two-column-prose", cols, [])
    return docs


PRODUCERS = {"reportlab": reportlab, "weasyprint": weasyprint}


# ------------------------------------------------------------------------------------------------
# LaTeX (pdflatex)


def latex(folder):
    import shutil
    import subprocess

    if not shutil.which("pdflatex"):
        raise RuntimeError("pdflatex is not installed")
    has_booktabs = subprocess.run(["kpsewhich", "booktabs.sty"], capture_output=True).returncode == 0
    has_multirow = subprocess.run(["kpsewhich", "multirow.sty"], capture_output=True).returncode == 0
    docs = []
    prose = PROSE.replace("%", "\\%")

    def esc(text):
        return text.replace("%", "\\%")

    def add(name, body, tables, packages=()):
        tex = folder / (name + ".tex")
        pre = "\\documentclass{article}\n" + "".join("\\usepackage{%s}\n" % p for p in packages)
        tex.write_text(pre + "\\begin{document}\n" + body + "\n\\end{document}\n")
        res = subprocess.run(
            ["pdflatex", "-interaction=nonstopmode", "-halt-on-error", tex.name],
            cwd=folder, capture_output=True, timeout=120,
        )  # fmt: skip
        path = folder / (name + ".pdf")
        if res.returncode != 0 or not path.exists():
            raise RuntimeError("pdflatex failed on " + name)
        import quorvane

        docs.append({"path": path, "pages": len(quorvane.open(str(path), include_images=False)), "tables": tables})

    def body_rows(rows, sep):
        return "".join(" & ".join(esc(c) for c in row) + " \\\\" + sep + "\n" for row in rows)

    data = sample_rows(21, 8, 5)
    add("hline", prose + "\n\n\\begin{tabular}{|l|l|r|r|r|}\\hline\n" + body_rows(data, "\\hline")
        + "\\end{tabular}\n\n" + prose, [data])  # fmt: skip

    data = sample_rows(22, 8, 4)
    add("plain", prose + "\n\n\\begin{tabular}{llrr}\n" + body_rows(data, "") + "\\end{tabular}\n\n" + prose, [data])

    if has_booktabs:
        data = sample_rows(23, 8, 4)
        body = (
            "\\begin{tabular}{llrr}\\toprule\n" + body_rows(data[:1], "\\midrule")
            + body_rows(data[1:], "") + "\\bottomrule\\end{tabular}"
        )  # fmt: skip
        add("booktabs", prose + "\n\n" + body + "\n\n" + prose, [data], ["booktabs"])

    data = sample_rows(24, 5, 4)
    head = "\\multicolumn{2}{|c|}{Tree} & Count & Price \\\\\\hline\n"
    expected = [["Tree", None, "Count", "Price"]] + [list(r) for r in data[1:]]
    rows = head + body_rows(data[1:], "\\hline")
    packages = []
    if has_multirow:
        # The last column's first two body cells are one cell over two rows.
        packages = ["multirow"]
        rows = head
        for k, row in enumerate(data[1:]):
            cells = [esc(c) for c in row]
            if k == 0:
                cells[3] = "\\multirow{2}{*}{%s}" % cells[3]
            elif k == 1:
                cells[3] = ""
            sep = "\\cline{1-3}" if k == 0 else "\\hline"
            rows += " & ".join(cells) + " \\\\" + sep + "\n"
        expected[2][3] = None
    add("spans", prose + "\n\n\\begin{tabular}{|l|l|r|r|}\\hline\n" + rows + "\\end{tabular}\n\n" + prose,
        [expected], packages)  # fmt: skip
    return docs


PRODUCERS["latex"] = latex
