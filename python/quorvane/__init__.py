"""Quorvane — high-performance PDF text and image extraction."""

from . import quorvane as _native
from .quorvane import (
    extract,
    extract_many,
    extract_arrow,
    extract_links,
    open,
    set_log_level,
    ArrowRows,
    Document,
    Page,
    PdfError,
    PasswordError,
    UnsupportedError,
    LimitError,
    FileNotFound,
    PermissionDenied,
    ReadError,
    IsADirectory,
    __version__,
)

from ._tables import Table, TableCell, document_find_tables, page_find_tables

Page.find_tables = page_find_tables  # type: ignore[attr-defined]
Document.find_tables = document_find_tables  # type: ignore[attr-defined]
del page_find_tables, document_find_tables

__doc__ = _native.__doc__


# ---- Pages and files one at a time ---------------------------------------------------------------


def iter_pages(src, **options):
    """Yields the pages of one document in order, each extracted when its turn comes (the next few
    are extracted ahead on the worker pool); at most a few extracted pages are held at a time.
    `options` are those of `open` (lazy is implied)."""
    options["lazy"] = True
    doc = open(src, **options)
    for index in range(len(doc)):
        yield doc[index]


def iter_extract(sources, *, ordered=False, jobs=None, **options):
    """Extracts many documents and yields `(source, payload)` pairs as files finish: `payload` is
    what `extract(source, **options)` returns, or the exception it raised (`PdfError`, `OSError`).
    At most `jobs` files (default: the number of processors) are extracted or waiting at a time,
    so memory stays bounded however many sources there are. `ordered=True` yields in input order.
    `page_parallel` defaults to False here (the files run in parallel instead)."""
    import collections
    import concurrent.futures
    import os

    options.setdefault("page_parallel", False)
    width = max(1, jobs or os.cpu_count() or 1)

    def one(source):
        try:
            return source, extract(source, **options)
        except (PdfError, OSError) as error:
            return source, error

    with concurrent.futures.ThreadPoolExecutor(max_workers=width) as pool:
        running = collections.deque()
        for source in sources:
            running.append(pool.submit(one, source))
            while len(running) >= 2 * width:
                yield from _finished(running, ordered, block=True)
        while running:
            yield from _finished(running, ordered, block=True)


def _finished(running, ordered, block):
    """Takes finished futures off `running` and yields their results: the first (waiting for it)
    when `ordered`, else whichever finished (waiting for one when `block`)."""
    import concurrent.futures

    if ordered:
        yield running.popleft().result()
        return
    done, _ = concurrent.futures.wait(
        running, timeout=None if block else 0, return_when=concurrent.futures.FIRST_COMPLETED
    )
    for future in list(running):
        if future in done:
            running.remove(future)
            yield future.result()


__all__ = [
    "extract",
    "extract_many",
    "extract_arrow",
    "extract_links",
    "open",
    "iter_pages",
    "iter_extract",
    "set_log_level",
    "ArrowRows",
    "Document",
    "Page",
    "Table",
    "TableCell",
    "PdfError",
    "PasswordError",
    "UnsupportedError",
    "LimitError",
    "FileNotFound",
    "PermissionDenied",
    "ReadError",
    "IsADirectory",
    "__version__",
]
