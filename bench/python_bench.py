"""Python-level benchmark: quorvane against PyMuPDF, pypdfium2, pdfminer.six and pypdf.

    python bench/python_bench.py [--repeat N] [--quick]

Runs inside its own virtualenv, .bench-venv (created on first use with the peers from PyPI), with
the wheel of the current sources (`make wheel`). Two corpora: the text-heavy PDFs of
bench/gen_corpus.py, written into build/bench-corpus/, and the real-world files of
../shared/corpus/. For each library it reports pages per second (median of the repeats; files a
library cannot read are left out of its count), the ratio to quorvane.extract, and for quorvane the
share of the time spent converting core results into Python objects.
"""

import argparse
import glob
import os
import statistics
import subprocess
import sys
import time
import warnings
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
VENV = ROOT / ".bench-venv"
PEERS = ["pymupdf", "pdfminer.six", "pypdf", "pypdfium2"]
GENERATED = ROOT / "build" / "bench-corpus"
SHARED = ROOT.parent / "shared" / "corpus"


# ------------------------------------------------------------------------------------------------
# Environment


def in_bench_venv() -> bool:
    return Path(sys.prefix).resolve() == VENV.resolve()


def bootstrap(argv):
    """Creates .bench-venv when needed, installs the current wheel and re-runs this script there."""
    vpy = VENV / "bin" / "python"
    if not vpy.exists():
        subprocess.run([sys.executable, "-m", "venv", str(VENV)], check=True)
    check = subprocess.run([str(vpy), "-c", "import pymupdf, pdfminer, pypdf, pypdfium2"], capture_output=True)
    if check.returncode != 0:
        subprocess.run([str(vpy), "-m", "pip", "install", "-q", "--disable-pip-version-check"] + PEERS, check=True)
    # The wheel of the current sources (an incremental build when nothing changed).
    subprocess.run(["make", "-C", str(ROOT), "--no-print-directory", "wheel"], check=True, stdout=subprocess.DEVNULL)
    wheels = sorted(glob.glob(str(ROOT / "dist" / "quorvane-*.whl")))
    subprocess.run(
        [str(vpy), "-m", "pip", "install", "-q", "--disable-pip-version-check", "--no-deps",
         "--force-reinstall", wheels[-1]],
        check=True,
    )  # fmt: skip
    os.execv(str(vpy), [str(vpy), __file__] + argv)


# ------------------------------------------------------------------------------------------------
# Corpus


def generate_corpus():
    """The text-heavy corpus of bench/gen_corpus.py (several fonts with ToUnicode CMaps, two-column
    pages, forms, images, links); a simpler one from tests/pdfgen.py when that script is absent."""
    if (ROOT / "bench" / "gen_corpus.py").exists():
        sys.path.insert(0, str(ROOT / "bench"))
        import gen_corpus

        return gen_corpus.generate(GENERATED)
    sys.path.insert(0, str(ROOT / "tests"))
    from pdfgen import Page, Text, build_pdf

    words = "extraction layout reading order column span block glyph font encoding stream".split()

    def page(p):
        left = [Text(54, 740 - 12 * i, " ".join(words[(p + i + k) % 11] for k in range(6)), 9) for i in range(56)]
        right = [Text(320, 740 - 12 * i, " ".join(words[(p * 3 + i + k) % 11] for k in range(6)), 9) for i in range(56)]
        return Page(texts=left + right)

    GENERATED.mkdir(parents=True, exist_ok=True)
    paths = []
    for i in range(8):
        path = GENERATED / ("pdfgen-%02d.pdf" % i)
        if not path.exists():
            path.write_bytes(build_pdf([page(p + 60 * i) for p in range(60)]))
        paths.append(str(path))
    return paths


# ------------------------------------------------------------------------------------------------
# Libraries: each function extracts the text of every page of one file.


def run_quorvane_extract(path):
    import quorvane

    quorvane.extract(path)


def run_quorvane_extract_seq(path):
    import quorvane

    quorvane.extract(path, page_parallel=False)


def run_quorvane_pages(path):
    import quorvane

    for page in quorvane.open(path):
        page.get_text("dict")


def run_pymupdf(path):
    import pymupdf

    with pymupdf.open(path) as doc:
        for page in doc:
            page.get_text("dict")


def run_pypdfium2(path):
    import pypdfium2 as pdfium

    pdf = pdfium.PdfDocument(path)
    try:
        for i in range(len(pdf)):
            page = pdf[i]
            textpage = page.get_textpage()
            textpage.get_text_range()
            textpage.close()
            page.close()
    finally:
        pdf.close()


def run_pdfminer(path):
    from pdfminer.high_level import extract_pages

    for _ in extract_pages(path):
        pass


def run_pypdf(path):
    from pypdf import PdfReader

    for page in PdfReader(path).pages:
        page.extract_text()


LIBRARIES = [
    ("quorvane.extract", run_quorvane_extract),
    ("quorvane.extract (page_parallel=False)", run_quorvane_extract_seq),
    ('quorvane open()[i].get_text("dict")', run_quorvane_pages),
    ('PyMuPDF get_text("dict")', run_pymupdf),
    ("pypdfium2 text page", run_pypdfium2),
    ("pdfminer.six extract_pages", run_pdfminer),
    ("pypdf extract_text", run_pypdf),
]
SLOW = {"pdfminer.six extract_pages", "pypdf extract_text"}


def page_counts(files):
    """Pages per file as PDFium counts them (quorvane's count when PDFium cannot open the file)."""
    import pypdfium2 as pdfium
    import quorvane

    counts = {}
    for f in files:
        try:
            pdf = pdfium.PdfDocument(f)
            counts[f] = len(pdf)
            pdf.close()
        except Exception:
            try:
                counts[f] = quorvane.open(f, render_only=True).page_count
            except ValueError:
                counts[f] = 0
    return counts


def measure(fn, files, repeat):
    """(median seconds over the files the library read, pages of those files, failed files)."""
    ok, failed = [], []
    for f in files:
        try:
            fn(f)
            ok.append(f)
        except Exception:  # a peer that cannot read a file leaves it out of its own count
            failed.append(f)
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        for f in ok:
            fn(f)
        times.append(time.perf_counter() - t0)
    return statistics.median(times), ok, failed


def conversion_share(files, repeat):
    import quorvane

    core = conv = 0.0
    for f in files:
        try:
            samples = [quorvane.quorvane._extract_timed(f) for _ in range(repeat)]
        except ValueError:
            continue
        core += statistics.median(s[0] for s in samples)
        conv += statistics.median(s[1] for s in samples)
    return core, conv


def report(name, files, repeat, counts):
    print("\n### %s (%d files, %d pages)\n" % (name, len(files), sum(counts.values())))
    print("| library | pages/s | time (s) | quorvane.extract is ×faster | files read |")
    print("|---|---:|---:|---:|---:|")
    base = None
    for label, fn in LIBRARIES:
        seconds, ok, failed = measure(fn, files, 1 if label in SLOW else repeat)
        pages = sum(counts[f] for f in ok)
        if base is None:
            base = seconds / max(pages, 1)
        per_page = seconds / max(pages, 1)
        print("| %s | %.0f | %.3f | %s | %d/%d |" % (
            label, pages / seconds if seconds else float("inf"), seconds,
            "%.1f" % (per_page / base) if base else "-", len(ok), len(files)))  # fmt: skip
    core, conv = conversion_share(files, repeat)
    if core + conv:
        print("\nquorvane.extract: core %.3f s, conversion to Python objects %.3f s: conversion is %.1f%% of the total"
              % (core, conv, 100 * conv / (core + conv)))  # fmt: skip


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5, help="runs per fast library (median)")
    parser.add_argument("--quick", action="store_true", help="generated corpus only, 3 runs")
    args = parser.parse_args()
    if not in_bench_venv():
        bootstrap(sys.argv[1:])
    warnings.filterwarnings("ignore")
    import logging

    logging.disable(logging.CRITICAL)  # pdfminer and pypdf warn about odd files
    import pymupdf

    pymupdf.TOOLS.mupdf_display_errors(False)
    from importlib.metadata import version

    names = ["quorvane", "pymupdf", "pypdfium2", "pdfminer.six", "pypdf"]
    print(", ".join("%s %s" % (n, version(n)) for n in names) + ", %d CPUs" % os.cpu_count())
    repeat = 3 if args.quick else args.repeat
    generated = generate_corpus()
    report("Generated text-heavy corpus", generated, repeat, page_counts(generated))
    shared = sorted(glob.glob(str(SHARED / "*.pdf")))
    if shared and not args.quick:
        report("../shared/corpus", shared, repeat, page_counts(shared))
    sys.path.insert(0, str(ROOT / "bench"))
    import memory

    memory.report(shared if shared and not args.quick else generated)


if __name__ == "__main__":
    main()
