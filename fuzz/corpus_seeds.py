#!/usr/bin/env python3
"""Adds seeds taken from real PDFs: their decoded content streams and CMaps.

qpdf writes every stream of each file, decoded, into a scratch directory; streams that read as
CMaps (they hold "begincmap") become seeds of the CMap target, streams that hold text operators
become seeds of the content target. A few per file and at most --limit per target keep the
seed corpus small. Nothing happens when qpdf is missing.
"""

from __future__ import annotations

import argparse
import hashlib
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

TEXT_OPERATORS = (b"Tj", b"TJ", b"Tf")


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("corpus", type=Path)
    p.add_argument("seeds", type=Path)
    p.add_argument("--limit", type=int, default=200)
    p.add_argument("--max-bytes", type=int, default=64 * 1024)
    args = p.parse_args()
    if shutil.which("qpdf") is None or not args.corpus.is_dir():
        return 0
    counts = {"content": 0, "cmap": 0}
    for target in counts:
        (args.seeds / target).mkdir(parents=True, exist_ok=True)
    for pdf in sorted(args.corpus.rglob("*.pdf")):
        if all(n >= args.limit for n in counts.values()):
            break
        with tempfile.TemporaryDirectory() as tmp:
            out = Path(tmp)
            try:
                subprocess.run(["qpdf", "--json-output", "--decode-level=generalized",
                                "--json-stream-data=file", f"--json-stream-prefix={out}/s",
                                str(pdf), str(out / "x.json")],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
            except subprocess.TimeoutExpired:
                continue
            per_file = {"content": 0, "cmap": 0}
            for stream in sorted(out.glob("s-*")):
                data = stream.read_bytes()[: args.max_bytes]
                if b"begincmap" in data:
                    target = "cmap"
                elif any(op in data for op in TEXT_OPERATORS) and b"BT" in data:
                    target = "content"
                else:
                    continue
                if counts[target] >= args.limit or per_file[target] >= 3:
                    continue
                name = hashlib.sha1(data).hexdigest()[:16]
                (args.seeds / target / f"real-{name}").write_bytes(data)
                counts[target] += 1
                per_file[target] += 1
    print(f"real-file seeds: {counts['content']} content streams, {counts['cmap']} CMaps")
    return 0


if __name__ == "__main__":
    sys.exit(main())
