#!/usr/bin/env python3
"""Vendors nanoarrow's C library (Apache-2.0) into third_party/nanoarrow/.

The `nanoarrow` source distribution on PyPI carries the C sources and nanoarrow's own bundler
(`ci/scripts/bundle.py`), which writes the amalgamation: one header `nanoarrow.h` (with the
C++ helpers `nanoarrow.hpp`) and one source `nanoarrow.c`. This script

  1. downloads the pinned sdist with pip (`pip download --no-binary :all:`; pip prepares the
     package's metadata, which may take some minutes) or takes one given with --sdist,
  2. checks its SHA-256 against the pinned one,
  3. runs the bundler with the symbol prefix `QuorvaneArrow`, so that our copy cannot clash with
     another nanoarrow loaded into the same process (pyarrow, polars, DuckDB ...),
  4. writes third_party/nanoarrow/{include/nanoarrow/nanoarrow.h, include/nanoarrow/nanoarrow.hpp,
     src/nanoarrow.c, VERSION, LICENSE.txt, NOTICE.txt}.

The sdist holds no licence file of its own: LICENSE.txt is the Apache License 2.0 text that every
Debian system has (/usr/share/common-licenses/Apache-2.0), NOTICE.txt the Apache Arrow notice.

Run from the repository root:
    python3 tools/vendor_nanoarrow.py                 # the pinned version
    python3 tools/vendor_nanoarrow.py --sdist FILE    # a downloaded nanoarrow-VERSION.tar.gz
To move to another version, change VERSION and SHA256 below (the hash PyPI lists for the sdist).
The output is committed; building quorvane needs none of this.
"""

import argparse
import hashlib
import os
import pathlib
import shutil
import subprocess
import sys
import tarfile
import tempfile

VERSION = "0.9.0"
SHA256 = "1ce15bbed8532839347faa78824c5dbd3769bff60661003e34c6fba5dd881bd3"
SYMBOL_PREFIX = "QuorvaneArrow"
APACHE_LICENSE = pathlib.Path("/usr/share/common-licenses/Apache-2.0")
NOTICE = """Apache Arrow nanoarrow
Copyright 2022 The Apache Software Foundation

This product includes software developed at
The Apache Software Foundation (http://www.apache.org/).
"""

ROOT = pathlib.Path(__file__).resolve().parent.parent
DEST = ROOT / "third_party" / "nanoarrow"


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            digest.update(chunk)
    return digest.hexdigest()


def download(workdir):
    subprocess.run(
        [sys.executable, "-m", "pip", "download", "--no-deps", "--no-binary", ":all:",
         "--disable-pip-version-check", "-d", str(workdir), "nanoarrow==" + VERSION],
        check=True,
    )
    return workdir / ("nanoarrow-%s.tar.gz" % VERSION)


def safe_extract(archive, target):
    with tarfile.open(archive) as tar:
        for member in tar.getmembers():
            resolved = (target / member.name).resolve()
            if not str(resolved).startswith(str(target.resolve()) + os.sep):
                raise SystemExit("refusing archive member outside the folder: " + member.name)
            if member.issym() or member.islnk():
                raise SystemExit("refusing link in archive: " + member.name)
        tar.extractall(target)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sdist", type=pathlib.Path, help="use this sdist instead of downloading")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        work = pathlib.Path(tmp)
        sdist = args.sdist if args.sdist else download(work)
        got = sha256(sdist)
        if got != SHA256:
            raise SystemExit("%s: SHA-256 %s, expected %s" % (sdist, got, SHA256))
        safe_extract(sdist, work)
        c_root = work / ("nanoarrow-%s" % VERSION) / "subprojects" / "arrow-nanoarrow"
        out = work / "bundle"
        subprocess.run(
            [sys.executable, str(c_root / "ci" / "scripts" / "bundle.py"),
             "--output-dir", str(out), "--symbol-namespace", SYMBOL_PREFIX],
            check=True,
        )
        if DEST.exists():
            shutil.rmtree(DEST)
        (DEST / "include" / "nanoarrow").mkdir(parents=True)
        (DEST / "src").mkdir()
        for name in ("nanoarrow.h", "nanoarrow.hpp"):
            shutil.copyfile(out / "include" / "nanoarrow" / name, DEST / "include" / "nanoarrow" / name)
        shutil.copyfile(out / "src" / "nanoarrow.c", DEST / "src" / "nanoarrow.c")
        shutil.copyfile(APACHE_LICENSE, DEST / "LICENSE.txt")
        (DEST / "NOTICE.txt").write_text(NOTICE)
        (DEST / "VERSION").write_text(
            "nanoarrow %s (PyPI sdist nanoarrow-%s.tar.gz, sha256 %s), bundled by its "
            "ci/scripts/bundle.py with symbol prefix %s\n" % (VERSION, VERSION, SHA256, SYMBOL_PREFIX)
        )
    print("vendored nanoarrow %s into %s" % (VERSION, DEST.relative_to(ROOT)))


if __name__ == "__main__":
    main()
