"""Typical use of quorvane, type-checked by `mypy --strict` in `make test` against the package's
stubs (it is also run, on the bundled sample)."""

import io
import pathlib
import sys
from typing import Dict, List, Optional, Tuple

import quorvane


def page_texts(path: pathlib.Path) -> List[str]:
    with quorvane.open(path) as doc:
        return [page.get_text("text") for page in doc]


def span_sizes(data: bytes) -> Dict[str, float]:
    sizes: Dict[str, float] = {}
    for block in quorvane.open(data)[0].get_text("dict")["blocks"]:
        if block["type"] == 0:
            for line in block["lines"]:
                for span in line["spans"]:
                    sizes[span["font"]] = max(sizes.get(span["font"], 0.0), span["size"])
    return sizes


def words(stream: io.BytesIO) -> List[Tuple[str, int, int, int]]:
    return [(w[4], w[5], w[6], w[7]) for page in quorvane.open(stream) for w in page.get_text("words")]


def block_texts(doc: quorvane.Document) -> List[str]:
    return [b[4] for b in doc[0].get_text("blocks") if b[6] == 0]


def outline(doc: quorvane.Document) -> List[Tuple[int, str, Optional[int]]]:
    return [(item["level"], item["title"], item["page0"]) for item in doc.get_toc(simple=False)]


def link_targets(doc: quorvane.Document) -> List[Optional[str]]:
    return [link["uri"] for page in doc for link in page.get_links()]


def images(doc: quorvane.Document) -> List[Tuple[str, int]]:
    return [(im["ext"], len(im["image"] or b"")) for page in doc for im in page.get_images()]


def title(doc: quorvane.Document) -> str:
    return doc.metadata["title"] or "(untitled)"


def markdown_sections(doc: quorvane.Document) -> List[Tuple[int, List[str]]]:
    text: str = doc.to_markdown(pages=[0]) + doc[0].get_text("markdown")
    assert text.startswith("#") or not text.startswith("##")
    return [(c["page"], [h["text"] for h in c["headings"]["section"]]) for c in doc.to_markdown(page_chunks=True)]


def labelled_pages(doc: quorvane.Document) -> List[Tuple[Optional[str], str]]:
    return [(page.label, repr(page)) for page in doc[:2]] + [("", label) for label in doc.page_labels]


def document_data(doc: quorvane.Document) -> Tuple[List[str], List[int], Optional[str], List[Optional[str]]]:
    names = [f["name"] for f in doc.get_form_fields()]
    sizes = [len(f.get("data") or b"") for f in doc.embedded_files(data=True)]
    texts = [a["text"] for a in doc[0].get_annotations()]
    return names, sizes, doc.xmp_metadata, texts


def where(path: str) -> Tuple[List[List[float]], str, List[str]]:
    page = quorvane.open(path, coordinates="top-left", lazy=True)[0]
    chars = [c["c"] for c in page.get_text("chars", order="stream")]
    return page.search_for("the"), page.get_text("text", clip=(0, 0, 300, 300), dehyphenate=True), chars


def main(sample: str) -> None:
    path = pathlib.Path(sample)
    data = path.read_bytes()
    assert page_texts(path)[0] == quorvane.open(sample)[0].get_text("text")
    assert span_sizes(data) and words(io.BytesIO(data))
    doc = quorvane.open(bytearray(data))
    print(len(block_texts(doc)), outline(doc)[0], link_targets(doc)[:1], images(doc), title(doc))
    print(markdown_sections(doc)[-1])
    print(labelled_pages(doc), document_data(doc), len(where(sample)[0]))
    for source, payload in quorvane.iter_extract([sample], ordered=True):
        assert not isinstance(payload, Exception), source
    print(sum(1 for _ in quorvane.iter_pages(sample)))


if __name__ == "__main__":
    main(sys.argv[1])
