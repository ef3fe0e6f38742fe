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

`extract_arrow` gives the columnar rows instead: a Dask DataFrame whose partitions are the page
(or span) rows of `quorvane.extract_arrow`, built by the core, with Arrow-backed columns (the same
schema as the Spark and Ray recipes).

Requires dask with its bag and dataframe parts (`pip install 'quorvane[dask]'` brings them, pandas
included); `extract_arrow` also needs pyarrow.
"""

import importlib
import os
from typing import TYPE_CHECKING, Any, Dict, Iterable, List, Literal, Optional, TypedDict, Union

import quorvane

if TYPE_CHECKING:
    from quorvane import MetadataDict, Source

__all__ = ["Record", "extract_record", "extract_bag", "extract_dataframe", "extract_arrow"]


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


Level = Literal["page", "span", "markdown"]


def _rows_frame(names: List[str], sources: List["Source"], level: Level, options: Dict[str, Any]) -> Any:
    """One partition: the rows of its documents as a pandas DataFrame of Arrow-backed columns."""
    pd = _module("pandas")
    pa = _module("pyarrow")
    table = pa.table(quorvane.extract_arrow(sources, level, names=names, **options))
    return table.to_pandas(types_mapper=pd.ArrowDtype)


def extract_arrow(
    sources: Iterable["Source"], level: Level = "page", npartitions: Optional[int] = None, **options: Any
) -> Any:
    """A Dask DataFrame of the rows of `sources` (paths or bytes): one partition per group of
    documents, each the rows `quorvane.extract_arrow` builds for them (page rows, or span rows with
    level="span"), in input order. `source` is the path, or the document's position in `sources`
    for bytes. A document that cannot be read is one row with its `error`. `npartitions` defaults
    to about one per 4 documents, at most 100; `options` go to `quorvane.extract_arrow`."""
    dd = _module("dask.dataframe")
    items = list(sources)
    names = [_name(s) or str(i) for i, s in enumerate(items)]
    if npartitions is None:
        npartitions = max(1, min(100, len(items) // 4))
    npartitions = max(1, min(npartitions, len(items) or 1))
    step = -(-len(items) // npartitions) if items else 1
    starts: Iterable[int] = range(0, len(items), step) if items else [0]
    name_parts = [names[i : i + step] for i in starts]
    source_parts = [items[i : i + step] for i in range(0, len(items), step)] if items else [[]]
    meta = _rows_frame([], [], level, options)
    return dd.from_map(
        _rows_frame, name_parts, source_parts, level=level, options=options, meta=meta, enforce_metadata=False
    )
