"""The Spark, Ray and Dask recipes for real, on this machine: PySpark in local[2] mode, Ray on a
local 2-CPU instance and a Dask LocalCluster of two processes, each over a folder of sample PDFs
and one broken file. Every engine must give the rows that quorvane.extract_arrow gives in this
process, with the same schema, and the broken file's error row. DuckDB queries the rows in place.

Run by `make test-engines` in its own virtualenv (.engines-venv), where a missing engine is a
failure (QV_ENGINES_REQUIRED=1); elsewhere an engine that is not installed skips its tests.
"""

import importlib
import os
import sys

import pytest
import quorvane


def need(module):
    """The module, or a skip when it is missing (a failure under QV_ENGINES_REQUIRED=1)."""
    if os.environ.get("QV_ENGINES_REQUIRED") == "1":
        return importlib.import_module(module)
    return pytest.importorskip(module)


pa = need("pyarrow")

from pdfgen import Image, Page, build_pdf, paragraph_page  # noqa: E402

BROKEN = "broken.pdf"


@pytest.fixture(scope="module")
def samples(tmp_path_factory):
    """A folder of PDFs of 1 to 4 pages (one a scanned page) and one file that is not a PDF."""
    folder = tmp_path_factory.mktemp("engine-samples")
    for n in range(1, 5):
        pages = [paragraph_page(["file %d page %d" % (n, i), "second line %d" % i]) for i in range(n)]
        (folder / ("doc%d.pdf" % n)).write_bytes(build_pdf(pages))
    (folder / "scan.pdf").write_bytes(build_pdf([Page(images=[Image(0, 0, 612, 792)])]))
    (folder / BROKEN).write_bytes(b"%PDF-1.7\nthis file stops here")
    return folder


def sample_paths(folder):
    return sorted(str(p) for p in folder.iterdir())


def keyed(rows):
    """Rows by (file name, page), with `source` reduced to the file name (engines give URIs)."""
    out = {}
    for row in rows:
        row = dict(row)
        row["source"] = os.path.basename(row["source"])
        out[(row["source"], row["page"])] = row
    return out


def expected_rows(folder, level):
    return keyed(pa.table(quorvane.extract_arrow(sample_paths(folder), level)).to_pylist())


def local_schema(level):
    return pa.RecordBatchReader.from_stream(quorvane.extract_arrow([], level)).schema


def check_rows(got, folder, level):
    expected = expected_rows(folder, level) if level == "page" else None
    if level == "page":
        assert got == expected
        assert len(got) == 1 + 2 + 3 + 4 + 1 + 1
    broken = got[(BROKEN, None)]
    assert broken["error"] and broken["text"] is None


# ------------------------------------------------------------------------------------------------
# Spark


@pytest.fixture(scope="module")
def spark():
    need("pyspark")
    from pyspark.sql import SparkSession

    # The Python workers run this interpreter (the one with quorvane installed), not `python3`.
    os.environ["PYSPARK_PYTHON"] = sys.executable
    os.environ["PYSPARK_DRIVER_PYTHON"] = sys.executable

    session = (
        SparkSession.builder.master("local[2]")
        .appName("quorvane-engines")
        .config("spark.ui.enabled", "false")
        .config("spark.sql.shuffle.partitions", "2")
        # A few files per Arrow batch, so that several batches reach the function.
        .config("spark.sql.execution.arrow.maxRecordsPerBatch", "3")
        .getOrCreate()
    )
    yield session
    session.stop()


@pytest.mark.parametrize("level", ["page", "span"])
def test_spark_map_in_arrow(spark, samples, level):
    from quorvane.spark import extract_udf, spark_schema

    files = spark.read.format("binaryFile").option("pathGlobFilter", "*.pdf").load(str(samples))
    udf = extract_udf(level=level)
    rows_df = files.select("path", "content").mapInArrow(udf, udf.schema)
    names = [f.name for f in rows_df.schema.fields]
    assert names == local_schema(level).names
    assert udf.schema == spark_schema(level)
    rows = [r.asDict(recursive=True) for r in rows_df.collect()]
    if level == "span":
        local = pa.table(quorvane.extract_arrow(sample_paths(samples), "span")).to_pylist()
        assert len(rows) == len(local)
        strip = lambda rs: sorted(  # noqa: E731
            (os.path.basename(r["source"]), r["page"] if r["page"] is not None else -1, r["block"] or 0,
             r["line"] or 0, r["span"] or 0, r["text"] or "", r["error"] or "")
            for r in rs
        )
        assert strip(rows) == strip(local)
        assert any(os.path.basename(r["source"]) == BROKEN and r["error"] for r in rows)
    else:
        check_rows(keyed(rows), samples, level)


# ------------------------------------------------------------------------------------------------
# Ray


@pytest.fixture(scope="module")
def ray_local():
    ray = need("ray")
    need("ray.data")
    ray.init(num_cpus=2, include_dashboard=False, log_to_driver=False, object_store_memory=200 * 2**20)
    yield ray
    ray.shutdown()


def test_ray_map_batches(ray_local, samples):
    from quorvane.ray import extract_batch

    files = ray_local.data.read_binary_files(str(samples), include_paths=True)
    pages = files.map_batches(extract_batch, batch_format="pyarrow", batch_size=2)
    table = pa.concat_tables(ray_local.get(pages.to_arrow_refs()))
    assert table.schema.names == local_schema("page").names
    assert table.schema.equals(local_schema("page"), check_metadata=False)
    check_rows(keyed(table.to_pylist()), samples, "page")


# ------------------------------------------------------------------------------------------------
# Dask


@pytest.fixture(scope="module")
def dask_client():
    distributed = need("dask.distributed")
    need("dask.dataframe")
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None
    ) as cluster:
        with distributed.Client(cluster) as client:
            yield client


def test_dask_extract_arrow(dask_client, samples):
    from quorvane.dask import extract_arrow

    paths = sample_paths(samples)
    frame = extract_arrow(paths, npartitions=3)
    assert frame.npartitions == 3
    table = pa.Table.from_pandas(frame.compute(), preserve_index=False)
    # pandas keeps the Arrow types of the columns, not whether a column may hold nulls.
    assert [(f.name, f.type) for f in table.schema] == [(f.name, f.type) for f in local_schema("page")]
    check_rows(keyed(table.to_pylist()), samples, "page")
    # Bytes carry their position in the input as source.
    data = [open(p, "rb").read() for p in paths]
    sources = extract_arrow(data, npartitions=2).compute()["source"].tolist()
    assert sorted(set(sources)) == sorted(str(i) for i in range(len(paths)))


# ------------------------------------------------------------------------------------------------
# DuckDB


def test_duckdb_reads_the_rows_in_place(samples):
    duckdb = need("duckdb")
    rows = quorvane.extract_arrow(sample_paths(samples))  # noqa: F841 (DuckDB finds it by name)
    got = duckdb.sql("select source, page, text, error from rows").fetchall()
    local = pa.table(quorvane.extract_arrow(sample_paths(samples))).select(["source", "page", "text", "error"])
    assert sorted(got, key=repr) == sorted((tuple(r.values()) for r in local.to_pylist()), key=repr)
    failed = duckdb.sql("select source from rows where page is null and error is not null").fetchall()
    assert [os.path.basename(s) for (s,) in failed] == [BROKEN]
