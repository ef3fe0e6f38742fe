"""Table benchmark: tables with known cells set by real producers, found by quorvane, PyMuPDF and
pdfplumber, and scored against the known cells.

    python bench/tables/run.py [--out build/tables] [--producer NAME ...]

Each producer writes its documents under OUT/pdf/<producer>/ together with the expected tables
(the cells as the source gives them). A producer that is not installed or fails is skipped with
its reason. Scores per file: table recall and precision (a found table matches an expected one
when at least half of the expected cells are found at the same row and column with the same text,
NFKC-normalised, white space collapsed) and cell accuracy (expected cells found so, over all
expected cells); files without tables count the tables invented on them. Prints a table per
producer and writes it as Markdown to OUT/report.md.
"""

import argparse
import json
import re
import sys
import time
import unicodedata
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import producers  # noqa: E402


def norm(text):
    if text is None:
        return ""
    return re.sub(r"\s+", " ", unicodedata.normalize("NFKC", text)).strip()


# ------------------------------------------------------------------------------------------------
# Finders: each returns a list of tables, a table being a list of rows of texts (None where a
# spanning cell covers a position it does not start).


def find_quorvane(path):
    import quorvane

    doc = quorvane.open(str(path), include_images=False)
    try:
        return [t.extract() for t in doc.find_tables()]
    finally:
        doc.close()


def find_pymupdf(path):
    import pymupdf

    out = []
    with pymupdf.open(str(path)) as doc:
        for page in doc:
            out += [t.extract() for t in page.find_tables().tables]
    return out


def find_pymupdf_text(path):
    import pymupdf

    out = []
    with pymupdf.open(str(path)) as doc:
        for page in doc:
            out += [t.extract() for t in page.find_tables(strategy="text").tables]
    return out


def find_pdfplumber(path):
    import pdfplumber

    out = []
    with pdfplumber.open(str(path)) as pdf:
        for page in pdf.pages:
            out += page.extract_tables()
    return out


FINDERS = {
    "quorvane": ("quorvane", find_quorvane),
    "pymupdf": ("pymupdf", find_pymupdf),
    "pymupdf-text": ("pymupdf", find_pymupdf_text),
    "pdfplumber": ("pdfplumber", find_pdfplumber),
}


# ------------------------------------------------------------------------------------------------
# Scoring


def cells_of(rows):
    """{(row, col): text} of the positions where a cell starts."""
    out = {}
    for r, row in enumerate(rows or []):
        for c, text in enumerate(row or []):
            if text is not None:
                out[(r, c)] = norm(text)
    return out


def matched(expected, found):
    """How many expected cells `found` has at the same position with the same text."""
    return sum(1 for pos, text in expected.items() if found.get(pos) == text)


def score_file(expected_tables, found_tables):
    exp = [cells_of(t) for t in expected_tables]
    got = [cells_of(t) for t in found_tables]
    used = set()
    hits = 0
    good_cells = 0
    for e in exp:
        best, best_n = None, 0
        for i, g in enumerate(got):
            if i in used:
                continue
            n = matched(e, g)
            if n > best_n:
                best, best_n = i, n
        if best is not None and best_n * 2 >= len(e):
            used.add(best)
            hits += 1
            good_cells += best_n
    return {
        "expected": len(exp),
        "found": len(got),
        "hits": hits,
        "cells": sum(len(e) for e in exp),
        "good_cells": good_cells,
    }


# ------------------------------------------------------------------------------------------------


def run(args):
    out = Path(args.out)
    results = {}  # producer -> finder -> totals
    files_report = []
    for name, produce in producers.PRODUCERS.items():
        if args.producer and name not in args.producer:
            continue
        folder = out / "pdf" / name
        folder.mkdir(parents=True, exist_ok=True)
        try:
            docs = produce(folder)
        except Exception as e:  # a producer missing or failing is skipped
            print("%s: skipped (%s)" % (name, str(e).splitlines()[0] if str(e) else type(e).__name__))
            continue
        for finder_name, (module, finder) in FINDERS.items():
            try:
                __import__(module)
            except ImportError:
                continue
            tot = results.setdefault(name, {}).setdefault(
                finder_name,
                {"expected": 0, "found": 0, "hits": 0, "cells": 0, "good_cells": 0, "invented": 0,
                 "pages": 0, "seconds": 0.0},
            )  # fmt: skip
            for doc in docs:
                times = []
                found = []
                for _ in range(args.repeat):
                    t0 = time.perf_counter()
                    try:
                        found = finder(doc["path"])
                    except Exception as e:
                        print("  %s on %s failed: %s" % (finder_name, doc["path"].name, e))
                        found = []
                    times.append(time.perf_counter() - t0)
                times.sort()
                s = score_file(doc["tables"], found)
                for k in ("expected", "found", "hits", "cells", "good_cells"):
                    tot[k] += s[k]
                if not doc["tables"]:
                    tot["invented"] += s["found"]
                tot["pages"] += doc["pages"]
                tot["seconds"] += times[len(times) // 2]
                files_report.append((name, doc["path"].name, finder_name, s))
    lines = []
    header = "| producer | finder | tables | recall | precision | cell accuracy | invented | pages/s |"
    lines.append(header)
    lines.append("|---|---|---|---|---|---|---|---|")
    overall = {}
    for name, per in results.items():
        for finder_name, t in per.items():
            o = overall.setdefault(finder_name, {k: 0 for k in t})
            for k in t:
                o[k] += t[k]
            lines.append(row(name, finder_name, t))
    for finder_name, t in overall.items():
        lines.append(row("**all**", finder_name, t))
    text = "\n".join(lines) + "\n"
    print(text)
    if args.verbose:
        for name, file, finder_name, s in files_report:
            print(name, file, finder_name, json.dumps(s))
    (out / "report.md").write_text(text)


def row(name, finder_name, t):
    recall = t["hits"] / t["expected"] if t["expected"] else 1.0
    precision = t["hits"] / t["found"] if t["found"] else (1.0 if not t["expected"] else 0.0)
    cells = t["good_cells"] / t["cells"] if t["cells"] else 1.0
    speed = t["pages"] / t["seconds"] if t["seconds"] else 0.0
    return "| %s | %s | %d | %.2f | %.2f | %.2f | %d | %.3g |" % (
        name, finder_name, t["expected"], recall, precision, cells, t["invented"], speed)  # fmt: skip


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", default="build/tables")
    ap.add_argument("--producer", action="append")
    ap.add_argument("--repeat", type=int, default=3, help="runs per file; the median time counts")
    ap.add_argument("-v", "--verbose", action="store_true", help="scores of every file")
    run(ap.parse_args())


if __name__ == "__main__":
    main()
