"""Extraction over Dask collections: many files on many cores or machines.

    import dask.bag as db
    from quorvane.dask import extract_bag
    from dask.distributed import Client

    client = Client()                                   # or Client("scheduler:8786")
    records = extract_bag(paths_or_bytes, npartitions=16).compute()

Each document becomes one plain record (a dict of str, int and lists, cheap to pickle between
workers): see `extract_record`. Documents may be paths that every worker can read or bytes (read
from object storage, a database, ...), which travel with the task. A document that cannot be read
gives a record with its "error" set instead of failing the whole computation.

Requires dask with its bag and dataframe parts (`pip install 'quorvane[dask]'` brings them, pandas
included).
"""

import importlib
import os
from typing import TYPE_CHECKING, Any, Iterable, List, Optional, TypedDict, Union

import quorvane

if TYPE_CHECKING:
    from quorvane import MetadataDict, Source

__all__ = ["Record", "extract_record", "extract_bag", "extract_dataframe"]


class Record(TypedDict):
    """What `extract_record` makes of one document."""

    source: Optional[str]
    page_count: int
    pages: List[str]
    metadata: Optional["MetadataDict"]
    error: Optional[str]


def _module(name: str) -> Any:
    """Dask and pandas, imported when first needed (they are optional and carry no complete type
    information, so they are used untyped)."""
    return importlib.import_module(name)


def _name(source: "Source") -> Optional[str]:
    """The path of a path input as a str; None for bytes and file objects."""
    if isinstance(source, str):
        return source
    if isinstance(source, os.PathLike):
        return os.fsdecode(os.fspath(source))
    return None


def extract_record(source: "Source", include_images: bool = False, password: Optional[str] = None) -> Record:
    """One document as a record: {"source", "page_count", "pages", "metadata", "error"}.

    `source` is any input `quorvane.open` takes. "source" is the path (None for bytes), "pages"
    the plain text of every page (`get_text("text")`), "error" None or the reason the document
    could not be read (then "page_count" is 0 and "pages" empty).
    """
    record: Record = {"source": _name(source), "page_count": 0, "pages": [], "metadata": None, "error": None}
    try:
        doc = quorvane.open(source, include_images=include_images, password=password)
    except (ValueError, OSError) as e:
        record["error"] = str(e)
        return record
    with doc:
        record["page_count"] = doc.page_count
        record["pages"] = [page.get_text("text") for page in doc]
        record["metadata"] = doc.metadata
    return record


def extract_bag(sources: Union[Iterable["Source"], Any], npartitions: Optional[int] = None, **options: Any) -> Any:
    """A Dask bag of records (see `extract_record`), one per source, in input order.

    `sources` is a dask.bag.Bag of documents, or a sequence of them (paths or bytes), which is
    split into `npartitions` partitions (default: about one per 4 documents, at most 100).
    """
    db = _module("dask.bag")
    if not isinstance(sources, db.Bag):
        items = list(sources)
        if npartitions is None:
            npartitions = max(1, min(100, len(items) // 4))
        sources = db.from_sequence(items, npartitions=npartitions)
    return sources.map(extract_record, **options)


def extract_dataframe(df: Any, column: str = "path", **options: Any) -> Any:
    """The Dask dataframe `df` with the columns "text" (pages joined by form feeds), "page_count"
    and "error" added, extracted from the documents (paths or bytes) in `column`."""

    def add_columns(part: Any) -> Any:
        records = [extract_record(source, **options) for source in part[column]]
        part = part.copy()
        part["text"] = ["\f".join(r["pages"]) for r in records]
        part["page_count"] = [r["page_count"] for r in records]
        part["error"] = [r["error"] for r in records]
        return part

    return df.map_partitions(add_columns, meta=_meta(df))


def _meta(df: Any) -> Any:
    """The empty frame describing extract_dataframe's result."""
    pd = _module("pandas")
    meta = df._meta.copy()
    meta["text"] = pd.Series([], dtype=object)
    meta["page_count"] = pd.Series([], dtype="int64")
    meta["error"] = pd.Series([], dtype=object)
    return meta

