"""Python-level benchmark: quorvane against PyMuPDF, pypdfium2, pdfminer.six and pypdf.

    python bench/python_bench.py [--repeat N] [--quick]

Runs inside its own virtualenv, .bench-venv (created on first use with the peers from PyPI), with
the wheel of the current sources (`make wheel`). Two corpora: the text-heavy PDFs of
bench/gen_corpus.py, written into build/bench-corpus/, and the real-world files of
../shared/corpus/. For each library it reports pages per second (median of the repeats; files a
library cannot read are left out of its count), the ratio to quorvane.extract, and for quorvane the
share of the time spent converting core results into Python objects.

Then the columnar rows of quorvane.extract_arrow: span rows against quorvane.extract plus building
the same rows from its dictionaries in Python, page rows against the core's own extraction rate,
and the resident memory over a 10,000-file Parquet run (`quorvane batch --format parquet`'s loop).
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
# Not a peer: reads quorvane.extract_arrow's rows and writes Parquet.
ARROW = ["pyarrow"]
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
    check = subprocess.run([str(vpy), "-c", "import pymupdf, pdfminer, pypdf, pypdfium2, pyarrow"], capture_output=True)
    if check.returncode != 0:
        subprocess.run([str(vpy), "-m", "pip", "install", "-q", "--disable-pip-version-check"] + PEERS + ARROW, check=True)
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


# ------------------------------------------------------------------------------------------------
# Columnar rows


def span_rows_from_dicts(files):
    """The span rows of extract_arrow(level="span"), built in Python from quorvane.extract's
    dictionaries: one list per column."""
    import quorvane

    names = ("source", "page", "block", "line", "span", "x0", "y0", "x1", "y1", "text", "font", "size",
             "color", "flags", "error")  # fmt: skip
    cols = {n: [] for n in names}
    for path in files:
        try:
            blocks, _ = quorvane.extract(path, include_images=False)
        except quorvane.PdfError as e:
            for n in names:
                cols[n].append(path if n == "source" else str(e) if n == "error" else None)
            continue
        block_no, page = 0, -1
        for block in blocks:
            block_no = block_no + 1 if block["page"] == page else 0
            page = block["page"]
            for li, line in enumerate(block["lines"]):
                for si, span in enumerate(line["spans"]):
                    x0, y0, x1, y1 = span["bbox"]
                    for n, v in (("source", path), ("page", page), ("block", block_no), ("line", li),
                                 ("span", si), ("x0", x0), ("y0", y0), ("x1", x1), ("y1", y1),
                                 ("text", span["text"]), ("font", span["font"]), ("size", span["size"]),
                                 ("color", span["color"]), ("flags", span["flags"]), ("error", None)):  # fmt: skip
                        cols[n].append(v)
    return cols


def timed(fn, repeat):
    """Medians of (wall seconds, CPU seconds of the whole process, all threads) over `repeat` runs."""
    walls, cpus = [], []
    for _ in range(repeat):
        t0, c0 = time.perf_counter(), time.process_time()
        fn()
        walls.append(time.perf_counter() - t0)
        cpus.append(time.process_time() - c0)
    return statistics.median(walls), statistics.median(cpus)


def core_only(files, repeat):
    """The core's own extraction of `files` (no images, no conversion to Python objects): medians
    of the summed wall and CPU seconds of the core's part, measured inside each call."""
    import quorvane

    walls, cpus = [], []
    for _ in range(repeat):
        wall = cpu = 0.0
        for f in files:
            try:
                timing = quorvane.quorvane._extract_timed(f, include_images=False)
            except ValueError:
                continue
            wall += timing[0]
            cpu += timing[3]
        walls.append(wall)
        cpus.append(cpu)
    return statistics.median(walls), statistics.median(cpus)


def arrow_report(name, files, repeat, counts):
    import pyarrow as pa
    import quorvane

    pages = sum(counts.values())
    print("\n### Columnar rows, %s (%d files, %d pages)\n" % (name, len(files), pages))
    # CPU time is that of the whole process (every thread): steadier than the wall time on a
    # loaded machine.
    print("| what | pages/s | CPU ms/page | ratio (pages/s) |")
    print("|---|---:|---:|---:|")
    span_arrow = timed(lambda: pa.table(quorvane.extract_arrow(files, "span")), repeat)
    span_dicts = timed(lambda: span_rows_from_dicts(files), repeat)
    page_arrow = timed(lambda: pa.table(quorvane.extract_arrow(files, "page")), repeat)
    core = core_only(files, repeat)
    rows = (
        ('extract_arrow(level="span") -> pyarrow.table', span_arrow,
         "%.1f× the dict path (CPU: %.1f×)" % (span_dicts[0] / span_arrow[0], span_dicts[1] / span_arrow[1])),
        ("extract + the same span rows built from its dicts in Python", span_dicts, "1.0"),
        ('extract_arrow(level="page") -> pyarrow.table', page_arrow,
         "%.0f%% of the core's (CPU: %.0f%%)" % (100 * core[0] / page_arrow[0], 100 * core[1] / page_arrow[1])),
        ("the core's own extraction (no images, no conversion)", core, "100%"),
    )
    for label, (wall, cpu), ratio in rows:
        print("| %s | %.0f | %.2f | %s |" % (label, pages / wall if wall else float("inf"), 1000 * cpu / pages, ratio))


# Runs in a child interpreter: the Parquet writing of `quorvane batch --format parquet` over many
# files (the corpus repeated), recording the resident memory every STEP files.
PARQUET_LOOP = r"""
import json, os, sys
import pyarrow as pa
import quorvane
from quorvane.__main__ import write_parquet

def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

files, total, step, out = json.loads(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
inputs = [files[i % len(files)] for i in range(total)]
reader = pa.RecordBatchReader.from_stream(quorvane.extract_arrow(inputs, names=[str(i) for i in range(total)]))
curve, state = [], {"done": 0, "last": None}

def on_batch(batch):
    source = batch.column("source")[0].as_py()
    if source != state["last"]:
        state["last"], state["done"] = source, state["done"] + 1
        if state["done"] % step == 0:
            curve.append((state["done"], rss()))

write_parquet(reader, out, on_batch)
if not curve or curve[-1][0] != state["done"]:
    curve.append((state["done"], rss()))
import pyarrow.parquet as pq
print(json.dumps({"curve": curve, "rows": pq.ParquetFile(out).metadata.num_rows, "bytes": os.path.getsize(out)}))
"""


def parquet_rss_report(files, total=10_000, step=500):
    import json
    import tempfile

    with tempfile.TemporaryDirectory() as tmp:
        t0 = time.perf_counter()
        run = subprocess.run(
            [sys.executable, "-c", PARQUET_LOOP, json.dumps(files), str(total), str(step), os.path.join(tmp, "rows.parquet")],
            capture_output=True, text=True,
        )  # fmt: skip
        seconds = time.perf_counter() - t0
    if run.returncode != 0:
        print("\nParquet run failed: %s" % run.stderr[-2000:])
        return
    result = json.loads(run.stdout.strip().splitlines()[-1])
    print("\n### Resident memory of a %d-file Parquet run (%d files repeated; %d rows, %.1f MiB of Parquet, %.0f s)\n"
          % (total, len(files), result["rows"], result["bytes"] / (1 << 20), seconds))  # fmt: skip
    print("| files done | " + " | ".join(str(d) for d, _ in result["curve"]) + " |")
    print("|---|" + "---:|" * len(result["curve"]))
    print("| RSS (MiB) | " + " | ".join("%.0f" % (r / (1 << 20)) for _, r in result["curve"]) + " |")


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
    generated_counts = page_counts(generated)
    report("Generated text-heavy corpus", generated, repeat, generated_counts)
    shared = sorted(glob.glob(str(SHARED / "*.pdf")))
    if shared and not args.quick:
        report("../shared/corpus", shared, repeat, page_counts(shared))
    arrow_report("generated corpus", generated, repeat, generated_counts)
    if shared and not args.quick:
        arrow_report("../shared/corpus", shared, repeat, page_counts(shared))
        parquet_rss_report(shared)
    sys.path.insert(0, str(ROOT / "bench"))
    import memory

    memory.report(shared if shared and not args.quick else generated)
    memory.bombs(ROOT / "build" / "bench-bombs")


if __name__ == "__main__":
    main()
