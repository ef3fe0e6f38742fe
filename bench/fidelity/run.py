"""Text fidelity benchmark: known texts rendered by real PDF producers, extracted by quorvane,
PyMuPDF and pdftotext, and scored against the known text.

    python bench/fidelity/run.py [--out build/fidelity] [--producer NAME ...] [--doc NAME ...]
                                 [--show PRODUCER/DOC]

Generated PDFs are cached under OUT/pdf/<producer>/<doc>.pdf, keyed by the producer's input (the
HTML, LaTeX, groff, PostScript or drawing code), its name and its version, so a rerun only
extracts. A producer that is not installed or fails is skipped with its reason. Prints a table per
producer (means over its files) and per file, and writes them as Markdown to OUT/report.md.
`--show` prints the expected text and each extractor's text of one file, for looking at faults.
"""

import argparse
import hashlib
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import docs as docs_mod  # noqa: E402
import producers as prod_mod  # noqa: E402
import score  # noqa: E402

ROOT = HERE.parent.parent


# ------------------------------------------------------------------------------------------------
# Extractors: each returns the text of every page, pages joined by a newline.


def extract_quorvane(path):
    import quorvane

    doc = quorvane.open(str(path), include_images=False, include_rotated=True)
    try:
        return "\n".join(page.get_text("text") for page in doc)
    finally:
        doc.close()


def extract_pymupdf(path):
    import pymupdf

    with pymupdf.open(str(path)) as doc:
        return "\n".join(page.get_text("text") for page in doc)


def extract_pdftotext(path):
    res = subprocess.run(["pdftotext", "-enc", "UTF-8", str(path), "-"], capture_output=True, timeout=120)
    if res.returncode != 0:
        raise RuntimeError(res.stderr.decode("utf-8", "replace").strip())
    return res.stdout.decode("utf-8", "replace")


EXTRACTORS = {"quorvane": extract_quorvane, "PyMuPDF": extract_pymupdf, "pdftotext": extract_pdftotext}


def extractor_missing(name):
    try:
        if name == "quorvane":
            import quorvane  # noqa: F401
        elif name == "PyMuPDF":
            import pymupdf  # noqa: F401
        elif not shutil.which("pdftotext"):
            return "pdftotext not found"
    except ImportError as exc:
        return str(exc)
    return None


# ------------------------------------------------------------------------------------------------
# Generation with a cache


def slug(name):
    return re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-")


_versions: dict = {}


def generate(producer, doc, out_dir: Path):
    """The PDF of `doc` by `producer`, from the cache when its key matches; None with the reason
    when the producer cannot make it."""
    why = producer.unsupported(doc)
    if why:
        return None, why
    source = producer.source(doc)
    if producer.name not in _versions:
        _versions[producer.name] = producer.version()
    key = hashlib.sha256(
        "\0".join([producer.name, _versions[producer.name], source]).encode("utf-8")
    ).hexdigest()
    pdir = out_dir / "pdf" / slug(producer.name)
    pdf = pdir / f"{doc.name}.pdf"
    stamp = pdir / f"{doc.name}.key"
    if pdf.exists() and stamp.exists() and stamp.read_text() == key:
        return pdf, None
    pdir.mkdir(parents=True, exist_ok=True)
    (pdir / f"{doc.name}{producer.suffix}").write_text(source, encoding="utf-8")
    with tempfile.TemporaryDirectory(prefix="fidelity-") as work:
        tmp = Path(work) / "out.pdf"
        try:
            producer.render(doc, tmp, Path(work))
        except Exception as exc:  # a failing producer is reported, not fatal
            return None, f"failed: {exc}"
        if not tmp.exists() or tmp.stat().st_size == 0:
            return None, "failed: no PDF written"
        shutil.move(str(tmp), pdf)
    stamp.write_text(key)
    return pdf, None


# ------------------------------------------------------------------------------------------------
# Report


def fmt(x):
    return "–" if x is None else f"{x:.3f}"


def mean(xs):
    xs = [x for x in xs if x is not None]
    return sum(xs) / len(xs) if xs else None


def tables(results, extractors):
    """Markdown tables: per producer (means) and per file."""
    head = "| producer | files | " + " | ".join(f"{e} F1 | {e} order" for e in extractors) + " |"
    sep = "|---|---:|" + "---:|---:|" * len(extractors)
    by_prod = {}
    for r in results:
        by_prod.setdefault(r["producer"], []).append(r)
    rows = [head, sep]
    all_rows = []
    for prod, rs in by_prod.items():
        cells = []
        for e in extractors:
            cells += [fmt(mean(r["scores"][e][0] for r in rs)), fmt(mean(r["scores"][e][1] for r in rs))]
        rows.append(f"| {prod} | {len(rs)} | " + " | ".join(cells) + " |")
        all_rows += rs
    cells = []
    for e in extractors:
        cells += [
            fmt(mean(r["scores"][e][0] for r in all_rows)),
            fmt(mean(r["scores"][e][1] for r in all_rows)),
        ]
    rows.append(f"| **all** | {len(all_rows)} | " + " | ".join(cells) + " |")
    per_file = [
        "| producer | file | words | " + " | ".join(f"{e} F1 | {e} order" for e in extractors) + " |",
        "|---|---|---:|" + "---:|---:|" * len(extractors),
    ]
    for r in results:
        cells = []
        for e in extractors:
            cells += [fmt(r["scores"][e][0]), fmt(r["scores"][e][1])]
        per_file.append(f"| {r['producer']} | {r['doc']} | {r['words']} | " + " | ".join(cells) + " |")
    return "\n".join(rows), "\n".join(per_file)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", default=str(ROOT / "build" / "fidelity"))
    ap.add_argument("--producer", action="append", help="only these producers (name, case-insensitive)")
    ap.add_argument("--doc", action="append", help="only these documents")
    ap.add_argument("--show", help="PRODUCER/DOC: print the expected and extracted texts of one file")
    args = ap.parse_args(argv)
    out_dir = Path(args.out)
    out_dir.mkdir(parents=True, exist_ok=True)

    documents = docs_mod.load_all()
    producers = prod_mod.all_producers()
    if args.show:
        pname, dname = args.show.rsplit("/", 1)
        args.producer, args.doc = [pname], [dname]
    if args.producer:
        wanted = {slug(p) for p in args.producer}
        producers = [p for p in producers if slug(p.name) in wanted]
    if args.doc:
        documents = [d for d in documents if d.name in args.doc]

    extractors = []
    for name in EXTRACTORS:
        why = extractor_missing(name)
        if why:
            print(f"extractor {name} skipped: {why}")
        else:
            extractors.append(name)

    results, skipped = [], []
    t0 = time.monotonic()
    for producer in producers:
        why = producer.available()
        if why:
            print(f"producer {producer.name} skipped: {why}")
            skipped.append((producer.name, "all", why))
            continue
        for doc in documents:
            pdf, why = generate(producer, doc, out_dir)
            if pdf is None:
                print(f"  {producer.name} / {doc.name} skipped: {why}")
                skipped.append((producer.name, doc.name, why))
                continue
            expected = score.tokens(doc.expected_text())
            r = {
                "producer": producer.name,
                "doc": doc.name,
                "pdf": pdf,
                "words": len(expected),
                "scores": {},
                "texts": {},
            }
            for e in extractors:
                try:
                    text = EXTRACTORS[e](pdf)
                except Exception as exc:  # an extractor that fails on a file scores zero
                    text = ""
                    print(f"  {e} failed on {pdf}: {exc}")
                got = score.tokens(text)
                r["texts"][e] = text
                r["scores"][e] = (score.f1(expected, got), score.order(expected, got))
            results.append(r)
            if args.show:
                print(f"== expected ({pdf})\n{doc.expected_text()}")
                for e in extractors:
                    print(f"== {e}\n{r['texts'][e]}")
                return 0

    summary, per_file = tables(results, extractors)
    print()
    print(summary)
    print()
    print(per_file)
    print(f"\n{len(results)} files in {time.monotonic() - t0:.1f} s")
    notes = "".join(f"- {p} / {d}: {w}\n" for p, d, w in skipped)
    (out_dir / "report.md").write_text(
        "## Per producer (mean over its files)\n\n"
        + summary
        + "\n\n## Per file\n\n"
        + per_file
        + "\n"
        + ("\n## Skipped\n\n" + notes if notes else ""),
        encoding="utf-8",
    )
    print(f"report: {out_dir / 'report.md'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
