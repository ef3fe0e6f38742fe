"""Extraction in Spark: page or span rows from a DataFrame of PDF files, through `mapInArrow`.

    from quorvane.spark import extract_udf

    files = spark.read.format("binaryFile").option("pathGlobFilter", "*.pdf").load("s3://bucket/pdfs/")
    udf = extract_udf(level="page")
    pages = files.select("path", "content").mapInArrow(udf, udf.schema)
    pages.write.parquet("pages.parquet")

Each Arrow batch of (path, content) rows goes to `quorvane.extract_arrow` as bytes (no temporary
file) and comes back as the rows of that level, built by the core: the same columns as
`extract_arrow`, with `source` the file's path. A file that cannot be read is one row with its
`error`, so one bad file never fails a task. Spark hands `mapInArrow` up to
`spark.sql.execution.arrow.maxRecordsPerBatch` files at once (10,000 by default): with large
PDFs, lower it (say to 64) so that a task holds fewer files in memory.

Needs pyarrow on the workers (PySpark's Arrow support needs it too).
"""

import quorvane

__all__ = ["extract_udf", "spark_schema"]

# Spark SQL names of the Arrow types of the rows.
_SPARK_TYPES = {
    "string": "string",
    "int32": "int",
    "int64": "bigint",
    "double": "double",
    "bool": "boolean",
}


def _spark_type(arrow_type) -> str:
    import pyarrow as pa

    if pa.types.is_list(arrow_type):
        return "array<%s>" % _spark_type(arrow_type.value_type)
    return _SPARK_TYPES[str(arrow_type)]


def spark_schema(level: str = "page") -> str:
    """The rows of `level` as a Spark DDL schema ("source string, page int, ...")."""
    import pyarrow as pa

    schema = pa.RecordBatchReader.from_stream(quorvane.extract_arrow([], level)).schema
    return ", ".join("`%s` %s" % (field.name, _spark_type(field.type)) for field in schema)


class ExtractBatches:
    """The function `mapInArrow` calls: Arrow batches of files in, Arrow batches of rows out.
    Picklable, so Spark ships it to the executors."""

    def __init__(self, level="page", path_column="path", content_column="content", **options):
        self.level = level
        self.path_column = path_column
        self.content_column = content_column
        self.options = options
        self.schema = spark_schema(level)

    def __call__(self, batches):
        import pyarrow as pa

        for batch in batches:
            if batch.num_rows == 0:
                continue
            paths = batch.column(self.path_column).to_pylist()
            contents = batch.column(self.content_column).to_pylist()
            rows = quorvane.extract_arrow(contents, self.level, names=paths, **self.options)
            for out in pa.RecordBatchReader.from_stream(rows):
                yield out


def extract_udf(level="page", path_column="path", content_column="content", **options) -> ExtractBatches:
    """The function for `DataFrame.mapInArrow` over rows of a path column and a binary content
    column (what the binaryFile source gives); its `schema` attribute is the output schema to pass
    along. `options` go to `quorvane.extract_arrow` (password, batch_pages, include_rotated, ...)."""
    return ExtractBatches(level, path_column, content_column, **options)
