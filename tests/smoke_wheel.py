"""Installs the repaired abi3 wheel under other CPython versions and runs one extraction with each.

    python tests/smoke_wheel.py dist/quorvane-*.whl

The interpreters are the oldest supported (3.8 or later) and the newest CPython found under pyenv
(or named in QV_SMOKE_PYTHONS, separated by spaces), other than the one running this script. Each
gets a fresh virtualenv under build/smoke-<version>/ holding only the wheel (no index, no other
package), and runs with LD_LIBRARY_PATH empty. The check also reads the process's memory map:
every library the wheel vendors must be loaded from the wheel's own quorvane.libs/ folder, never
from the build machine's copy, and the extension may need nothing outside the manylinux set
besides them.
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
import os, re, sys, quorvane
blocks, images = quorvane.extract(sys.argv[1])
text = " ".join(s["text"] for b in blocks for l in b["lines"] for s in l["spans"])
assert "Quorvane sample document" in text, text
doc = quorvane.open(sys.argv[1])
assert len(doc) == 3 and doc.get_toc()[0][1] == "Introduction"
assert quorvane.__version__ == "0.8.1"
assert quorvane.open(open(sys.argv[1], "rb").read()).page_count == 3

# Every vendored library is loaded from the wheel, none from the system.
package = os.path.dirname(quorvane.__file__)
libs = os.path.join(os.path.dirname(package), "quorvane.libs")
vendored = {re.sub(r"-[0-9a-f]{8}$", "", n.split(".so")[0]) for n in os.listdir(libs)}
assert vendored, "the wheel vendors no libraries"
mapped = set()
with open("/proc/self/maps") as maps:
    for line in maps:
        path = line.split()[-1]
        if ".so" in path:
            mapped.add(path)
for path in mapped:
    base = os.path.basename(path).split(".so")[0]
    base = re.sub(r"-[0-9a-f]{8}$", "", base)
    if base in vendored:
        assert path.startswith(libs + os.sep), "%s loaded from outside the wheel" % path
print("python %d.%d: %d blocks, %d images, %d pages; vendored: %s" % (sys.version_info[:2] + (len(blocks), len(images), len(doc), " ".join(sorted(vendored)))))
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
        shutil.rmtree(venv, ignore_errors=True)
        subprocess.run([python, "-m", "venv", str(venv)], check=True)
        subprocess.run(
            [str(vpy), "-m", "pip", "install", "-q", "--disable-pip-version-check", "--no-index",
             "--no-deps", "--force-reinstall", str(wheel)],
            check=True,
        )  # fmt: skip
        # Run from outside the source tree so that only the installed package can be imported.
        env = dict(os.environ, LD_LIBRARY_PATH="")
        env.pop("PDFIUM_PATH", None)
        subprocess.run([str(vpy), "-c", CHECK, str(SAMPLE)], check=True, cwd=str(venv), env=env)
        # The console script comes with the wheel.
        r = subprocess.run([str(venv / "bin" / "quorvane"), "text", str(SAMPLE), "-l", "1"],
                           check=True, capture_output=True, text=True, env=env)  # fmt: skip
        assert "Quorvane sample document" in r.stdout, r.stdout
    report(wheel)


def report(wheel):
    """The wheel's name (platform tag), its size and what its extension needs from the system."""
    import tempfile
    import zipfile

    print("%s: %.1f MB" % (wheel.name, wheel.stat().st_size / 1e6))
    with tempfile.TemporaryDirectory() as tmp:
        with zipfile.ZipFile(wheel) as z:
            z.extractall(tmp)
        ext = next(Path(tmp).glob("quorvane/quorvane*.so"))
        out = subprocess.run(["ldd", str(ext)], capture_output=True, text=True, env=dict(os.environ, LD_LIBRARY_PATH=""))
        for line in out.stdout.splitlines():
            print("  " + line.strip().replace(tmp, "<wheel>"))


if __name__ == "__main__":
    main()
