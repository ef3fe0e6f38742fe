"""Memory of quorvane: resident memory over 2,000 extractions in one process, peak memory for
the largest file against PyMuPDF's get_text("dict"), and peak memory and time of hostile files
made to blow up (a few KB that show tens of millions of glyphs, an image whose pixels expand to
GiBs), which the bounds in `Limits` must hold to well under 1 GiB.

    python bench/memory.py [FILE.pdf ...]
    python bench/memory.py --bombs
    python bench/memory.py --lazy [FILE.pdf ...]

--lazy: only the peak memory and time of reading all text of a 2,000-page document (the longest
file repeated by qpdf) with open() against open(lazy=True) and PyMuPDF.

Without files it uses ../shared/corpus/*.pdf, else the generated benchmark corpus. Each
measurement runs in a fresh interpreter so that one library's memory does not count for another.
`make bench` runs it through bench/python_bench.py, in the benchmark virtualenv that has PyMuPDF.
"""

import glob
import json
import subprocess
import sys
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SHARED = ROOT.parent / "shared" / "corpus"
LOOP_DOCUMENTS = 2000
WARM_DOCUMENTS = 500

# Runs in a child interpreter: extracts LOOP_DOCUMENTS documents, cycling over the files, and prints
# the resident memory after the first pass over every file, after WARM documents (allocator and
# thread caches have reached their working size by then) and at the end.
LOOP = r"""
import json, os, sys
import quorvane

def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

files, total, warm = json.loads(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
done, failed, first, start = 0, 0, None, None
while done < total:
    for path in files:
        if done == total:
            break
        try:
            quorvane.extract(path)
        except quorvane.PdfError:
            failed += 1
        done += 1
        if done == warm:
            start = rss()
    if first is None:
        first = rss()
print(json.dumps({"first": first, "start": start, "end": rss(), "documents": done, "failed": failed}))
"""

# The child programs' peak resident memory: the process's VmHWM, in bytes.
HWM = r"""
def hwm():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    return 0
"""

# Runs in a child interpreter: the peak resident memory of reading every page of one file as
# dictionaries, and the same peak just before (after the imports). The peak is the process's
# VmHWM, which starts afresh with the new program; getrusage's ru_maxrss would carry over the
# peak of the benchmark process that started the child.
PEAK = HWM + r"""
import json, sys

library, path = sys.argv[1], sys.argv[2]
if library == "quorvane":
    import quorvane
    before = hwm()
    pages = [page.get_text("dict") for page in quorvane.open(path)]
else:
    import pymupdf
    pymupdf.TOOLS.mupdf_display_errors(False)
    before = hwm()
    with pymupdf.open(path) as doc:
        pages = [page.get_text("dict") for page in doc]
print(json.dumps({"before": before, "peak": hwm(), "pages": len(pages)}))
"""


# Runs in a child interpreter: one file extracted with images, its peak resident memory above the
# imports, the wall time, the characters kept and the warnings.
BOMB = HWM + r"""
import json, sys, time

import quorvane
before = hwm()
start = time.perf_counter()
doc = quorvane.open(sys.argv[1], include_images=True)
chars = sum(len(span["text"]) for page in doc for block in page.get_text("dict")["blocks"]
            for line in block.get("lines", []) for span in line["spans"])
images = [(im["ext"], len(im["image"])) for page in doc for im in page.get_images()]
seconds = time.perf_counter() - start
print(json.dumps({"before": before, "peak": hwm(), "seconds": seconds, "chars": chars,
                  "images": images, "warnings": list(doc.warnings)}))
"""


def pdf_file(objects):
    """A PDF file of `objects` (bodies of objects 1, 2, ...; bytes) with a classic xref table."""
    out = bytearray(b"%PDF-1.7\n")
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\n" % (len(objects) + 1)
    out += b"startxref\n%d\n%%%%EOF\n" % xref
    return bytes(out)


def stream(entries, data):
    packed = zlib.compress(data, 9)
    head = b"<< %s /Filter /FlateDecode /Length %d >>\nstream\n" % (entries, len(packed))
    return head + packed + b"\nendstream"


def one_page(content, resources, extra=()):
    return pdf_file([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << %s >> >>" % resources,
        stream(b"", content),
        *extra,
    ])  # fmt: skip


def glyph_bomb():
    """About 20 KB that show 20 million glyphs: one Tj string of 20 MB, Flate-compressed."""
    content = b"BT /F1 1 Tf 10 10 Td (" + b"A" * 20_000_000 + b") Tj ET\n"
    return one_page(content, b"/Font << /F1 5 0 R >>",
                    [b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"])


def image_bomb():
    """About 260 KB holding a 65,536 x 32,768 1-bit Indexed image: 256 MiB of samples, which
    expand to 6 GiB of RGB pixels."""
    width, height = 65_536, 32_768
    samples = bytes(width // 8) * height
    image = stream(b"/Type /XObject /Subtype /Image /Width %d /Height %d /BitsPerComponent 1 "
                   b"/ColorSpace [/Indexed /DeviceRGB 1 <FF000000FF00>]" % (width, height), samples)
    return one_page(b"q 612 0 0 792 0 0 cm /Im1 Do Q\n", b"/XObject << /Im1 5 0 R >>", [image])


def bombs(directory):
    """Peak RSS and time of the hostile files, made in `directory`."""
    directory = Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    print("\n== Hostile files (peak RSS above the imports, one run each)")
    for name, make in (("glyph bomb", glyph_bomb), ("image bomb", image_bomb)):
        path = directory / (name.replace(" ", "_") + ".pdf")
        path.write_bytes(make())
        r = child(BOMB, str(path))
        if r is None:
            print("  %-11s %s: failed" % (name, mib(path.stat().st_size)))
            continue
        print("  %-11s %s: peak %s, %.1f s, %d characters, images %s; warnings: %s"
              % (name, mib(path.stat().st_size), mib(r["peak"] - r["before"]), r["seconds"], r["chars"],
                 r["images"], "; ".join(r["warnings"]) or "none"))  # fmt: skip


# Runs in a child interpreter: the peak resident memory and the time of reading the plain text of
# every page of one file, with every page extracted at open ("eager") or each when first used
# ("lazy"), and with PyMuPDF.
TEXT_PEAK = HWM + r"""
import json, sys, time

mode, path = sys.argv[1], sys.argv[2]
if mode == "pymupdf":
    import pymupdf
    pymupdf.TOOLS.mupdf_display_errors(False)
    before = hwm()
    start = time.perf_counter()
    with pymupdf.open(path) as doc:
        chars = sum(len(page.get_text("text")) for page in doc)
else:
    import quorvane
    before = hwm()
    start = time.perf_counter()
    doc = quorvane.open(path, include_images=False, lazy=mode == "lazy")
    chars = sum(len(page.get_text("text")) for page in doc)
seconds = time.perf_counter() - start
print(json.dumps({"before": before, "peak": hwm(), "seconds": seconds, "chars": chars}))
"""

# Pages of the long document the lazy mode is measured on.
LONG_PAGES = 2000


def long_document(files):
    """A document of at least LONG_PAGES pages: the file with the most pages repeated (qpdf), in
    build/; None without qpdf."""
    import shutil

    if shutil.which("qpdf") is None:
        return None
    import quorvane

    def pages(path):
        try:
            return quorvane.open(path, render_only=True).page_count
        except quorvane.PdfError:
            return 0

    source = max(files, key=pages)
    count = pages(source)
    if count == 0:
        return None
    out = ROOT / "build" / ("long-%d.pdf" % LONG_PAGES)
    if not out.exists():
        out.parent.mkdir(parents=True, exist_ok=True)
        copies = -(-LONG_PAGES // count)
        run = subprocess.run(["qpdf", "--empty", "--pages", *([source] * copies), "--", str(out)], capture_output=True)
        if run.returncode not in (0, 3):
            return None
    return out


def report_lazy(files):
    """Peak memory and time of reading all text of a long document, eager and lazy."""
    path = long_document(files)
    if path is None:
        print("lazy pages: no long document (qpdf missing)")
        return
    runs = {}
    for mode in ("eager", "lazy", "pymupdf"):
        runs[mode] = child(TEXT_PEAK, mode, str(path))
    print("all text of %s (%s), peak RSS and time:" % (path.name, mib(path.stat().st_size)))
    for mode, label in (("eager", "quorvane open"), ("lazy", "quorvane open(lazy=True)"), ("pymupdf", "PyMuPDF")):
        run = runs[mode]
        if run is None:
            print("  %-28s not available" % label)
            continue
        print("  %-28s peak %s (%s above the imports), %.2f s" % (label, mib(run["peak"]), mib(run["peak"] - run["before"]), run["seconds"]))
    if runs["eager"] and runs["lazy"]:
        print("  lazy / eager: memory above the imports x%.2f, time x%.2f"
              % ((runs["lazy"]["peak"] - runs["lazy"]["before"]) / max(1, runs["eager"]["peak"] - runs["eager"]["before"]),
                 runs["lazy"]["seconds"] / runs["eager"]["seconds"]))  # fmt: skip


def child(code, *args):
    run = subprocess.run([sys.executable, "-c", code, *args], capture_output=True, text=True)
    if run.returncode != 0:
        return None
    return json.loads(run.stdout.strip().splitlines()[-1])


def mib(n):
    return "%.1f MiB" % (n / (1 << 20))


def report(files):
    """Prints the two measurements for `files` (a list of paths)."""
    files = [str(f) for f in files]
    if not files:
        print("memory: no files")
        return
    print("\n== Memory")
    loop = child(LOOP, json.dumps(files), str(LOOP_DOCUMENTS), str(WARM_DOCUMENTS))
    if loop:
        print(
            "%d extractions of %d files in one process (%d failed): RSS %s after the first pass, "
            "%s after %d, %s at the end (%+.1f MiB since %d)"
            % (loop["documents"], len(files), loop["failed"], mib(loop["first"]), mib(loop["start"]),
               WARM_DOCUMENTS, mib(loop["end"]), (loop["end"] - loop["start"]) / (1 << 20),
               WARM_DOCUMENTS)
        )  # fmt: skip
    import quorvane

    def pages(path):
        try:
            return quorvane.open(path, render_only=True).page_count
        except quorvane.PdfError:
            return 0

    largest = max(files, key=lambda f: Path(f).stat().st_size)
    longest = max(files, key=pages)
    for path, what in ((largest, "largest"), (longest, "most pages")):
        print('peak RSS reading every page as dicts, %s file %s (%s):' % (what, Path(path).name, mib(Path(path).stat().st_size)))
        for library, label in (("quorvane", 'quorvane open + get_text("dict")'), ("pymupdf", 'PyMuPDF get_text("dict")')):
            peak = child(PEAK, library, path)
            if peak is None:
                print("  %-36s not available" % label)
                continue
            print("  %-36s peak %s, %s above the imports (%d pages)"
                  % (label, mib(peak["peak"]), mib(peak["peak"] - peak["before"]), peak["pages"]))  # fmt: skip
    report_lazy(files)


def main():
    if sys.argv[1:] == ["--bombs"]:
        bombs(ROOT / "build" / "bench-bombs")
        return
    args = sys.argv[1:]
    lazy_only = "--lazy" in args  # only the long-document measurement
    args = [a for a in args if a != "--lazy"]
    files = args or sorted(glob.glob(str(SHARED / "*.pdf")))
    if lazy_only and files:
        report_lazy(files)
        return
    if not files:
        sys.path.insert(0, str(ROOT / "bench"))
        import gen_corpus

        files = gen_corpus.generate(ROOT / "build" / "bench-corpus")
    report(files)
    bombs(ROOT / "build" / "bench-bombs")


if __name__ == "__main__":
    main()
