"""Installs one abi3 wheel under other CPython versions and runs one extraction with each.

    python tests/smoke_wheel.py dist/quorvane-*.whl

The interpreters are the oldest supported (3.8 or later) and the newest CPython found under pyenv
(or named in QV_SMOKE_PYTHONS, separated by spaces), other than the one running this script. Each
gets a throwaway virtualenv under build/smoke-<version>/.
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SAMPLE = ROOT / "examples" / "sample.pdf"

CHECK = r"""
import sys, quorvane
blocks, images = quorvane.extract(sys.argv[1])
text = " ".join(s["text"] for b in blocks for l in b["lines"] for s in l["spans"])
assert "Quorvane sample document" in text, text
doc = quorvane.open(sys.argv[1])
assert len(doc) == 3 and doc.get_toc()[0][1] == "Introduction"
assert quorvane.__version__ == "0.8.1"
print("python %d.%d: %d blocks, %d images, %d pages" % (sys.version_info[:2] + (len(blocks), len(images), len(doc))))
"""


def version_of(python: str):
    out = subprocess.run(
        [python, "-c", "import sys; print('%d.%d.%d' % sys.version_info[:3])"],
        capture_output=True,
        text=True,
    )
    if out.returncode != 0:
        return None
    return tuple(int(x) for x in out.stdout.strip().split("."))


def candidates():
    listed = os.environ.get("QV_SMOKE_PYTHONS")
    if listed:
        return listed.split()
    found = []
    try:
        root = subprocess.run(["pyenv", "root"], capture_output=True, text=True).stdout.strip()
    except OSError:
        root = ""
    root = root or os.path.expanduser("~/.pyenv")
    versions = Path(root) / "versions"
    if versions.is_dir():
        for d in sorted(versions.iterdir()):
            if re.fullmatch(r"3\.\d+\.\d+", d.name) and (d / "bin" / "python").exists():
                found.append(str(d / "bin" / "python"))
    for minor in range(8, 20):
        exe = shutil.which("python3.%d" % minor)
        if exe:
            found.append(exe)
    return found


def pick_interpreters():
    """The oldest supported and the newest interpreter that differ from the running one."""
    mine = sys.version_info[:2]
    by_minor = {}
    for python in candidates():
        v = version_of(python)
        if v and v >= (3, 8) and v[:2] != mine and v[:2] not in by_minor:
            by_minor[v[:2]] = python
    keys = sorted(by_minor)
    if not os.environ.get("QV_SMOKE_PYTHONS") and len(keys) > 2:
        keys = [keys[0], keys[-1]]
    return [by_minor[k] for k in keys]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    wheel = Path(sys.argv[1]).resolve()
    pythons = pick_interpreters()
    if len(pythons) < 2:
        sys.exit("smoke test: need two other CPython versions (3.8 or later); found %r" % pythons)
    for python in pythons:
        v = version_of(python)
        venv = ROOT / "build" / ("smoke-%d.%d" % v[:2])
        vpy = venv / "bin" / "python"
        if not vpy.exists():
            subprocess.run([python, "-m", "venv", str(venv)], check=True)
        subprocess.run(
            [str(vpy), "-m", "pip", "install", "-q", "--disable-pip-version-check", "--no-index",
             "--no-deps", "--force-reinstall", str(wheel)],
            check=True,
        )  # fmt: skip
        # Run from outside the source tree so that only the installed package can be imported.
        subprocess.run([str(vpy), "-c", CHECK, str(SAMPLE)], check=True, cwd=str(venv))


if __name__ == "__main__":
    main()
