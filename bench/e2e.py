"""End-to-end benchmark of the core extraction, driven through core/bench/extract_bench.

    python bench/e2e.py [--build DIR] [--min-time SECONDS] [--repetitions N] [--no-real]

Writes the generated corpus (bench/gen_corpus.py: text-heavy pages with several fonts carrying
ToUnicode CMaps, Flate content, forms, images and links) into build/e2e-corpus/ and reports, as
medians over the repetitions:

  - pages per second with page parallelism off on one thread, and with the worker pool on 1 and
    2 threads (and more where the machine has them), and the 1 -> 2 thread speed-up;
  - pages per second of extract_many with file parallelism;
  - the floor: inflating every content stream and form of the corpus, and the ratio of full
    single-thread extraction to it (wall time and CPU time);
  - the peak resident memory of extracting one large generated document, beside the size of its
    result, and of the largest corpus file.

The same table is printed for the real-world files of ../shared/corpus/ when that folder exists.
extract_bench is looked for in the given build directory and in build/bench/; when neither has it,
build/bench/ is configured and the program built there.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(Path(__file__).resolve().parent))
import gen_corpus  # noqa: E402

CORPUS = ROOT / "build" / "e2e-corpus"
LARGE_PAGES = 1500
SHARED = ROOT.parent / "shared" / "corpus"


def find_bench(build):
    for d in (Path(build), ROOT / "build" / "bench"):
        exe = (ROOT / d if not d.is_absolute() else d) / "core" / "extract_bench"
        if exe.exists():
            return exe
    bench_dir = ROOT / "build" / "bench"
    if not (bench_dir / "build.ninja").exists():
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(bench_dir), "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release", "-DQV_BUILD_BENCH=ON", "-DQV_BUILD_TESTS=OFF"],
                       check=True, stdout=subprocess.DEVNULL)  # fmt: skip
    subprocess.run(["cmake", "--build", str(bench_dir), "--target", "extract_bench", "-j",
                    str(os.cpu_count() or 2)], check=True, stdout=subprocess.DEVNULL)  # fmt: skip
    return bench_dir / "core" / "extract_bench"


def run_benchmarks(exe, corpus_args, min_time, repetitions):
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        cmd = [str(exe)] + ["--corpus=" + c for c in corpus_args] + [
            "--benchmark_min_time=%g" % min_time,
            "--benchmark_repetitions=%d" % repetitions,
            "--benchmark_report_aggregates_only=%s" % ("true" if repetitions > 1 else "false"),
            "--benchmark_out=" + out.name,
            "--benchmark_out_format=json",
        ]
        run = subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             text=True)  # fmt: skip
        data = json.load(open(out.name))
    notes = [l for l in run.stderr.splitlines() if l.startswith(("corpus:", "skipping"))]
    medians = {}
    for b in data["benchmarks"]:
        # With repetitions the medians are reported; a single run reports its one measurement.
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b["run_name"].replace("/real_time", "")
        scale = {"ms": 1e-3, "us": 1e-6, "ns": 1e-9, "s": 1.0}[b["time_unit"]]
        medians[name] = {
            "wall": b["real_time"] * scale,
            "cpu": b["cpu_time"] * scale,
            "pages_per_s": b.get("pages/s", 0.0),
        }
    return medians, notes


def peak_rss(exe, path):
    """Peak resident memory (bytes) of extracting `path` once, and what the program printed."""
    proc = subprocess.Popen([str(exe), "--extract-once=" + str(path)], stdout=subprocess.PIPE)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    if status != 0:
        return None, None
    return usage.ru_maxrss * 1024, json.loads(out)


def mib(n):
    return "%.1f MiB" % (n / (1 << 20))


def report(title, exe, corpus_args, args, memory_files):
    m, notes = run_benchmarks(exe, corpus_args, args.min_time, args.repetitions)
    print("\n== %s" % title)
    for n in notes:
        print("  " + n)
    rows = [("floor: inflate content streams", "floor/inflate_content"),
            ("extract, page_parallel off, 1 thread", "extract/sequential")]  # fmt: skip
    rows += [("extract, pool, %s thread(s)" % k.rsplit("/", 1)[1], k)
             for k in sorted((k for k in m if k.startswith("extract/pool/")),
                             key=lambda k: int(k.rsplit("/", 1)[1]))]  # fmt: skip
    rows += [("extract_many, file_parallel, %s thread(s)" % k.rsplit("/", 1)[1], k)
             for k in sorted((k for k in m if k.startswith("extract_many/")),
                             key=lambda k: int(k.rsplit("/", 1)[1]))]  # fmt: skip
    print("  %-44s %12s %12s %12s" % ("", "pages/s", "wall ms", "cpu ms"))
    for label, key in rows:
        if key in m:
            r = m[key]
            print("  %-44s %12.0f %12.1f %12.1f" % (label, r["pages_per_s"], r["wall"] * 1e3,
                                                    r["cpu"] * 1e3))  # fmt: skip
    seq, floor = m.get("extract/sequential"), m.get("floor/inflate_content")
    p1, p2 = m.get("extract/pool/threads/1"), m.get("extract/pool/threads/2")
    if p1 and p2:
        print("  speed-up 1 -> 2 threads (pool, wall): %.2fx" % (p1["wall"] / p2["wall"]))
    if seq and floor:
        print("  extraction / floor: %.1fx wall, %.1fx cpu (aim: 3x)"
              % (seq["wall"] / floor["wall"], seq["cpu"] / floor["cpu"]))  # fmt: skip
    for label, path in memory_files:
        rss, info = peak_rss(exe, path)
        if rss is None:
            print("  peak memory, %s: extraction failed" % label)
            continue
        print("  peak memory, %s (%s, %d pages): %s; result text+chars+images %s"
              % (label, mib(os.path.getsize(path)), info["pages"], mib(rss),
                 mib(info["result_payload_bytes"])))  # fmt: skip


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--min-time", type=float, default=0.5)
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--no-real", action="store_true", help="skip ../shared/corpus")
    args = parser.parse_args()

    generated = gen_corpus.generate(CORPUS)
    large = CORPUS / "large" / ("generated-large-%d.pdf" % LARGE_PAGES)
    if not large.exists():
        large.parent.mkdir(parents=True, exist_ok=True)
        large.write_bytes(gen_corpus.build_document(7, LARGE_PAGES))
    exe = find_bench(args.build)
    report("Generated corpus", exe, [str(CORPUS)], args,
           [("one generated file", generated[0]), ("large generated file", large)])

    real = sorted(str(p) for p in SHARED.glob("*.pdf")) if SHARED.is_dir() else []
    if real and not args.no_real:
        largest = max(real, key=os.path.getsize)
        report("../shared/corpus", exe, [str(SHARED)], args, [("largest file", largest)])


if __name__ == "__main__":
    main()
