"""Memory of quorvane: resident memory over 2,000 extractions in one process, and peak memory for
the largest file against PyMuPDF's get_text("dict").

    python bench/memory.py [FILE.pdf ...]

Without files it uses ../shared/corpus/*.pdf, else the generated benchmark corpus. Each
measurement runs in a fresh interpreter so that one library's memory does not count for another.
`make bench` runs it through bench/python_bench.py, in the benchmark virtualenv that has PyMuPDF.
"""

import glob
import json
import subprocess
import sys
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

# Runs in a child interpreter: the peak resident memory of reading every page of one file as
# dictionaries, and the same peak just before (after the imports). The peak is the process's
# VmHWM, which starts afresh with the new program; getrusage's ru_maxrss would carry over the
# peak of the benchmark process that started the child.
PEAK = r"""
import json, sys

def hwm():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    return 0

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


def main():
    files = sys.argv[1:] or sorted(glob.glob(str(SHARED / "*.pdf")))
    if not files:
        sys.path.insert(0, str(ROOT / "bench"))
        import gen_corpus

        files = gen_corpus.generate(ROOT / "build" / "bench-corpus")
    report(files)


if __name__ == "__main__":
    main()
