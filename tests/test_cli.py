"""The command line: `quorvane COMMAND ...` (also `python -m quorvane`)."""

import json
import os
import shutil
import subprocess
import sys

import pytest
import quorvane

from conftest import three_page_pdf

SAMPLE = os.path.join(os.path.dirname(__file__), os.pardir, "examples", "sample.pdf")


def run_cli(*args, stdin=None):
    return subprocess.run(
        [sys.executable, "-m", "quorvane", *args], input=stdin, capture_output=True, timeout=120
    )


def out(r):
    assert r.returncode == 0, r.stderr.decode()
    assert r.stderr == b""
    return r.stdout.decode()


def test_text_is_pages_joined_by_form_feeds():
    doc = quorvane.open(SAMPLE)
    pages = [p.get_text("text") for p in doc]
    assert out(run_cli("text", SAMPLE)) == "\f".join(pages)
    assert out(run_cli("text", SAMPLE, "-f", "2")) == "\f".join(pages[1:])
    assert out(run_cli("text", SAMPLE, "--first", "2", "--last", "2")) == pages[1]
    assert out(run_cli("text", SAMPLE, "-l", "1", "-")) == pages[0]
    assert out(run_cli("text", "-", stdin=open(SAMPLE, "rb").read())) == "\f".join(pages)


def test_text_to_file(tmp_path, three_pages):
    target = tmp_path / "out.txt"
    assert out(run_cli("text", three_pages, str(target))) == ""
    assert target.read_text(encoding="utf-8").startswith("Hello world\nSecond line\n")


def test_console_script_is_installed():
    exe = shutil.which("quorvane", path=os.path.dirname(sys.executable))
    assert exe is not None
    r = subprocess.run([exe, "--version"], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0 and r.stdout.strip() == "quorvane " + quorvane.__version__


def test_json_and_jsonl(three_pages):
    data = json.loads(out(run_cli("json", three_pages)))
    assert data["page_count"] == 3 and data["metadata"]["title"] == "Three pages"
    # The image (a PNG file) is given as its length.
    assert data["pages"][0]["blocks"][-1]["image"] == len(quorvane.open(three_pages)[0].get_images()[0]["image"])
    assert [t["title"] for t in data["toc"]] == ["Intro", "Details", "Summary", "Notes"]
    lines = out(run_cli("json", three_pages, "--jsonl", "-f", "2")).splitlines()
    assert [json.loads(line)["number"] for line in lines] == [1, 2]


def test_toc_links_info(three_pages):
    assert out(run_cli("toc", three_pages)) == "Intro\t1\n  Details\t2\nSummary\t3\nNotes\t0\n"
    assert out(run_cli("links", three_pages)) == "1\turi\thttps://example.com/a\n1\tgoto\tpage 2\n"
    info = out(run_cli("info", three_pages))
    assert "Pages:       3\n" in info and "Title:       Three pages\n" in info and "Encrypted:   no\n" in info


def test_render(pdfium, three_pages, tmp_path):
    target = tmp_path / "p1.png"
    assert out(run_cli("render", three_pages, "-p", "2", "--dpi", "20", "-o", str(target))) == ""
    assert target.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_batch(tmp_path, three_pages):
    folder = tmp_path / "in"
    (folder / "sub").mkdir(parents=True)
    (folder / "a.pdf").write_bytes(three_page_pdf())
    (folder / "b.pdf").write_bytes(b"not a pdf at all")
    (folder / "notes.txt").write_text("skipped")
    (folder / "sub" / "a.pdf").write_bytes(three_page_pdf())
    other = tmp_path / "other"
    other.mkdir()
    (other / "a.pdf").write_bytes(three_page_pdf())
    r = run_cli("batch", str(folder), three_pages, str(other), "--out", str(tmp_path / "out"), "--jobs", "2")
    assert r.returncode == 1 and r.stdout == b""
    # No progress bar when standard error is not a terminal; skipped entries and failures are listed.
    err = r.stderr.decode()
    assert "  %s: a folder (--recursive walks it)\n" % (folder / "sub") in err
    assert "  %s: not a .pdf file\n" % (folder / "notes.txt") in err
    assert "quorvane: 1 of 4 files failed:\n  %s: " % (folder / "b.pdf") in err, err
    # Two inputs named a.pdf: the second gets a numbered suffix instead of overwriting the first.
    assert sorted(os.listdir(tmp_path / "out")) == ["a-2.txt", "a.txt", "three.txt"]
    assert (tmp_path / "out" / "a.txt").read_text(encoding="utf-8") == out(run_cli("text", three_pages))

    # --recursive: subfolders are mirrored below the output folder.
    r = run_cli("batch", str(folder), "--recursive", "--format", "json", "--out", str(tmp_path / "rec"))
    assert r.returncode == 1
    assert sorted(os.listdir(tmp_path / "rec")) == ["a.json", "sub"]
    assert json.loads((tmp_path / "rec" / "sub" / "a.json").read_text(encoding="utf-8"))["page_count"] == 3


def test_render_to_standard_output(pdfium, three_pages, tmp_path):
    target = tmp_path / "p1.png"
    assert out(run_cli("render", three_pages, "--dpi", "20", "-o", str(target))) == ""
    r = run_cli("render", three_pages, "--dpi", "20", "-o", "-")
    assert r.returncode == 0 and r.stdout == target.read_bytes()


def test_rotated_text_option(write_pdf):
    from pdfgen import Page, build_pdf

    # "Upright" along the baseline, "Turned" drawn under a quarter-turn text matrix.
    content = b"BT /F1 12 Tf 72 700 Td (Upright) Tj ET BT /F1 12 Tf 0 1 -1 0 300 300 Tm (Turned) Tj ET\n"
    path = write_pdf(build_pdf([Page(raw_content=content)]))
    for command in ("text", "json"):
        plain, rotated = out(run_cli(command, path)), out(run_cli(command, path, "--rotated"))
        assert "Upright" in plain and "Turned" not in plain
        assert "Upright" in rotated and "Turned" in rotated


@pytest.mark.parametrize(
    "args, status, message",
    [
        (("text", "/nonexistent/missing.pdf"), 1, "No such file or directory"),
        (("text", "-"), 1, ""),  # empty standard input
        (("text",), 2, "usage:"),
        (("frobnicate", "x.pdf"), 2, "usage:"),
        (("text", "{pdf}", "-f", "0"), 2, "page range"),
        (("text", "{pdf}", "-f", "4"), 2, "first page 4 is beyond the last page (3)"),
        (("json", "{pdf}", "-f", "9", "-l", "12"), 2, "first page 9 is beyond the last page (3)"),
        (("render", "{pdf}", "--dpi", "0", "-o", "x.png"), 2, "between 1 and 2400"),
        (("render", "{pdf}", "-p", "4", "-o", "x.png"), 2, "between 1 and 3"),
        (("render", "{pdf}", "-o", "x.jpg"), 2, ".png"),
    ],
)
def test_exit_status(three_pages, args, status, message):
    r = run_cli(*(a.format(pdf=three_pages) for a in args), stdin=b"")
    assert r.returncode == status, r.stderr
    assert message in r.stderr.decode()


def test_password_error_exits_with_3(tmp_path, three_pages):
    if shutil.which("qpdf") is None:
        pytest.skip("qpdf not installed")
    locked = str(tmp_path / "locked.pdf")
    subprocess.run(["qpdf", "--encrypt", "user", "owner", "256", "--", three_pages, locked], check=True)
    try:
        quorvane.open(locked)
    except ValueError as e:
        if not hasattr(quorvane, "PasswordError") and "password" not in str(e).lower():
            pytest.skip("this build does not read AES-256 encryption")
    assert run_cli("text", locked).returncode == 3
    try:
        quorvane.open(locked, password="user")
    except TypeError:
        return  # this build takes no password yet
    assert run_cli("text", locked, "--password", "wrong").returncode == 3
    assert out(run_cli("text", locked, "--password", "user")) == out(run_cli("text", three_pages))


def test_closed_pipe_ends_quietly(tmp_path):
    # Many pages of text into a reader that stops after the first line.
    from pdfgen import build_pdf, paragraph_page

    big = tmp_path / "big.pdf"
    big.write_bytes(build_pdf([paragraph_page(["line %d of page %d" % (i, p) for i in range(40)]) for p in range(300)]))
    cmd = "%s -m quorvane text %s | head -n 1" % (sys.executable, big)
    r = subprocess.run(["bash", "-o", "pipefail", "-c", cmd], capture_output=True, text=True, timeout=120)
    assert r.stdout.startswith("line 0 of page 0") and r.stderr == "" and r.returncode == 0
