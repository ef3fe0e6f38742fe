"""Extraction in Ray Data: page or span rows from the rows of `read_binary_files`.

    import ray
    from quorvane.ray import extract_batch

    files = ray.data.read_binary_files("s3://bucket/pdfs/", include_paths=True)
    pages = files.map_batches(extract_batch, batch_format="pyarrow", batch_size=16)
    spans = files.map_batches(extract_batch, batch_format="pyarrow", fn_kwargs={"level": "span"})
    pages.write_parquet("pages/")

Each batch of (bytes, path) rows goes to `quorvane.extract_arrow` as bytes (no temporary file) and
comes back as a pyarrow Table of the rows of that level, built by the core: the same columns as
`extract_arrow`, with `source` the file's path. A file that cannot be read is one row with its
`error`, so one bad file never fails a task.

Needs pyarrow (Ray Data needs it too).
"""

import quorvane

__all__ = ["extract_batch"]


def _column(batch, name):
    column = batch[name]
    return column.to_pylist() if hasattr(column, "to_pylist") else list(column)


def extract_batch(batch, level="page", path_column="path", bytes_column="bytes", **options):
    """The rows of the files in `batch` as a pyarrow Table. `batch` is a pyarrow Table (or any
    mapping of columns, such as Ray's dict of arrays or a pandas DataFrame) with the files' bytes
    in `bytes_column` and, when present, their paths in `path_column`; `options` go to
    `quorvane.extract_arrow`."""
    import pyarrow as pa

    contents = _column(batch, bytes_column)
    names = None
    columns = batch.column_names if hasattr(batch, "column_names") else list(batch.keys())
    if path_column in columns:
        names = [str(p) for p in _column(batch, path_column)]
    return pa.table(quorvane.extract_arrow(contents, level, names=names, **options))
