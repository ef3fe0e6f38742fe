"""Pages on demand: open(lazy=True), load_page, iter_pages and iter_extract."""

import pytest

import quorvane
from pdfgen import build_pdf, paragraph_page


@pytest.fixture(scope="module")
def many_pages(tmp_path_factory):
    path = tmp_path_factory.mktemp("lazy") / "many.pdf"
    path.write_bytes(build_pdf([paragraph_page(["page %d" % i, "more of %d" % i]) for i in range(40)]))
    return str(path)


def test_lazy_keeps_a_bounded_number_of_pages(many_pages):
    eager = quorvane.open(many_pages)
    doc = quorvane.open(many_pages, lazy=True)
    assert doc._cache_info() == {"cached": 0, "alive": 0, "extracted": 0} and eager._cache_info() is None
    assert len(doc) == 40 and doc.metadata == eager.metadata and doc.get_toc() == eager.get_toc()
    for page, same in zip(doc, eager):
        assert page.get_text("dict") == same.get_text("dict") and page.rect == same.rect
        info = doc._cache_info()
        assert info["cached"] <= 8 and info["alive"] <= 8
    assert doc._cache_info()["extracted"] == 40  # each page once: sequential reading hits read-ahead
    # A Page object outlives the cache: it extracts its page again when asked.
    first = doc.load_page(0)
    assert first.get_text("text") == "page 0\nmore of 0\n\n" and doc._cache_info()["extracted"] > 40
    assert doc._cache_info()["alive"] <= 8
    assert [p.number for p in doc[38:]] == [38, 39]


def test_iter_pages(many_pages):
    texts = [page.get_text("text") for page in quorvane.iter_pages(many_pages, include_images=False)]
    assert texts == [p.get_text("text") for p in quorvane.open(many_pages)]


@pytest.mark.parametrize("ordered", [False, True])
def test_iter_extract(tmp_path, many_pages, three_pages, ordered):
    missing = str(tmp_path / "missing.pdf")
    sources = [many_pages, missing, three_pages] * 3
    pairs = list(quorvane.iter_extract(sources, ordered=ordered, jobs=2, include_images=False))
    assert sorted(map(str, (s for s, _ in pairs))) == sorted(sources)
    if ordered:
        assert [s for s, _ in pairs] == sources
    for source, payload in pairs:
        if source == missing:
            assert isinstance(payload, FileNotFoundError)
        else:
            assert payload == quorvane.extract(source, include_images=False)


def test_lazy_random_access_extracts_one_page(many_pages):
    doc = quorvane.open(many_pages, lazy=True)
    assert doc[17].get_text("text") == "page 17\nmore of 17\n\n"
    assert doc[5].rect == doc[5].rect
    assert doc._cache_info()["extracted"] == 2
