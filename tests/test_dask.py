"""quorvane.dask on a dask.distributed LocalCluster of two worker processes: the same records as
one process, from paths and from bytes."""

import os
from pathlib import Path

import pytest

distributed = pytest.importorskip("dask.distributed")

from quorvane.dask import extract_bag, extract_record  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
SAMPLE = ROOT / "examples" / "sample.pdf"
CORPUS = ROOT.parent / "shared" / "corpus"


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with distributed.Client(cluster) as c:
            yield c


def documents():
    paths = [str(SAMPLE)]
    if CORPUS.is_dir():
        paths += sorted(str(p) for p in CORPUS.iterdir() if p.suffix.lower() == ".pdf")
    return paths


def test_bag_of_paths_matches_one_process(client):
    paths = documents()
    expected = [extract_record(p) for p in paths]
    got = extract_bag(paths, npartitions=4).compute()
    assert got == expected
    assert got[0]["source"] == str(SAMPLE) and got[0]["page_count"] == 3 and got[0]["error"] is None


def test_bag_of_bytes_matches_paths(client, tmp_path):
    paths = documents()[:6]
    data = [Path(p).read_bytes() for p in paths] + [b"not a pdf"]
    got = extract_bag(data, npartitions=2).compute()
    expected = [dict(extract_record(p), source=None) for p in paths]
    assert got[:-1] == expected
    assert got[-1]["error"] and got[-1]["pages"] == []


def test_dataframe(client):
    dd = pytest.importorskip("dask.dataframe")
    pd = pytest.importorskip("pandas")
    from quorvane.dask import extract_dataframe

    paths = documents()[:4]
    df = dd.from_pandas(pd.DataFrame({"path": paths}), npartitions=2)
    out = extract_dataframe(df).compute()
    assert list(out["page_count"]) == [extract_record(p)["page_count"] for p in paths]
    assert out["text"].iloc[0] == "\f".join(extract_record(paths[0])["pages"])
