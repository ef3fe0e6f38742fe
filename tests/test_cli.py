"""The command line: python -m quorvane FILE [--json] [--render PAGE --dpi N -o OUT.png]."""

import json
import subprocess
import sys


def run_cli(*args):
    return subprocess.run([sys.executable, "-m", "quorvane", *args], capture_output=True, text=True, timeout=120)


def test_text_and_outline(three_pages):
    r = run_cli(three_pages)
    assert r.returncode == 0, r.stderr
    assert "--- page 1 ---\nHello world\nSecond line\n\nAnother block\n\n--- page 2 ---" in r.stdout
    assert r.stdout.endswith(
        "--- outline (4 entries) ---\nIntro (page 1)\n  Details (page 2)\nSummary (page 3)\nNotes (no target)\n"
    )


def test_json(three_pages):
    r = run_cli(three_pages, "--json")
    assert r.returncode == 0, r.stderr
    data = json.loads(r.stdout)
    assert data["page_count"] == 3 and data["metadata"]["title"] == "Three pages"
    assert data["pages"][0]["blocks"][-1]["image"] == 12  # 2 x 2 RGB pixels, given as a length
    assert [t["title"] for t in data["toc"]] == ["Intro", "Details", "Summary", "Notes"]


def test_render(pdfium, three_pages, tmp_path):
    out = tmp_path / "p1.png"
    r = run_cli(three_pages, "--render", "1", "--dpi", "20", "-o", str(out))
    assert r.returncode == 0, r.stderr
    assert out.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_errors(tmp_path, three_pages):
    r = run_cli(str(tmp_path / "missing.pdf"))
    assert r.returncode == 1 and "cannot open file" in r.stderr
    r = run_cli(three_pages, "--render", "4")
    assert r.returncode == 2 and "between 1 and 3" in r.stderr
