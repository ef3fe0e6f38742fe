"""The interpreter lock is released around core work: threads extract and render concurrently."""

import sys
import threading

import pytest

import quorvane
from pdfgen import build_pdf, paragraph_page


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("threads")
    paths = []
    for i in range(4):
        lines = ["File %d line %d with several words on it" % (i, n) for n in range(30)]
        path = folder / ("f%d.pdf" % i)
        path.write_bytes(build_pdf([paragraph_page(lines) for _ in range(5 + 10 * i)]))
        paths.append(str(path))
    return paths


@pytest.fixture(scope="module")
def long_pdf(tmp_path_factory):
    lines = ["Line %d of a long page with enough words to keep the layout busy" % n for n in range(50)]
    path = tmp_path_factory.mktemp("long") / "long.pdf"
    path.write_bytes(build_pdf([paragraph_page(lines) for _ in range(400)]))
    return str(path)


def run_all(files):
    return (
        [quorvane.extract(p, with_page_info=True) for p in files],
        quorvane.extract_many(files, include_images=True),
        [[page.get_text("text") for page in quorvane.open(p)] for p in files],
        [quorvane.extract_links(p) for p in files],
    )


def test_two_threads_match_a_sequential_run(files):
    expected = run_all(files)
    results = [None, None]
    barrier = threading.Barrier(2)

    def work(i):
        barrier.wait()
        results[i] = run_all(files)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results[0] == expected and results[1] == expected


def count_during(call):
    """How often a third thread ran while `call` was in progress. Forced thread switches are
    turned off, so the other thread only runs when the calling thread gives up the lock."""
    count = [0]
    stop = threading.Event()

    def spin():
        while not stop.wait(0.0002):
            count[0] += 1

    old = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    spinner = threading.Thread(target=spin)
    try:
        spinner.start()
        before = count[0]
        call()
        after = count[0]
    finally:
        stop.set()
        spinner.join()
        sys.setswitchinterval(old)
    return after - before


def test_another_thread_runs_during_a_long_extraction(long_pdf):
    # Control: pure Python work holds the lock, and the other thread does not run meanwhile.
    assert count_during(lambda: sum(range(3_000_000))) == 0
    assert count_during(lambda: quorvane.extract(long_pdf)) > 0
    assert count_during(lambda: quorvane.open(long_pdf)) > 0


def test_concurrent_rendering(pdfium, files):
    page = quorvane.open(files[0], render_only=True)[0]
    expected = page.get_pixmap(dpi=40)
    results = []

    def work():
        for _ in range(3):
            results.append(page.get_pixmap(dpi=40))

    threads = [threading.Thread(target=work) for _ in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [expected] * 9
