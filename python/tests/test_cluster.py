"""The same work on a Dask cluster of two worker processes on the loopback interface: a
series, a banded map, the summaries and the streamed file, bit for bit the in-process
results."""

from __future__ import annotations

import pytest

import gdopmap
from gdopmap import cluster, series
from conftest import SYSTEM_CASES, assert_same_bits
from series_cases import AREA, STEP, TIMES, series_systems

distributed = pytest.importorskip("dask.distributed")
xr = pytest.importorskip("xarray")
pytest.importorskip("skyfield")


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=True,
                                  host="127.0.0.1", dashboard_address=None) as local, \
            distributed.Client(local, set_as_default=False) as connected:
        yield connected


@pytest.fixture(scope="module")
def systems():
    return series_systems()["TdoaFdoa"]


def test_series_on_the_cluster_is_the_in_process_series(client, systems):
    here = gdopmap.map_series(systems, area=AREA, step_deg=STEP, times=TIMES)
    lazy = gdopmap.map_series(systems, area=AREA, step_deg=STEP, times=TIMES, client=client,
                              rows_per_band=12)
    assert lazy["gdop"].chunks == ((1,) * len(TIMES), (12, 12, 12, 5), (51,))
    there = client.compute(lazy).result()
    assert_same_bits(there["gdop"].values, here["gdop"].values)
    assert there.attrs == here.attrs
    summary = client.compute(gdopmap.series_summary(lazy, threshold_m=2e4)).result()
    for name, expected in gdopmap.series_summary(here, threshold_m=2e4).data_vars.items():
        assert_same_bits(summary[name].values, expected.values)


@pytest.mark.parametrize("system", SYSTEM_CASES[::2], ids=lambda s: s.c_export or type(s).__name__)
def test_banded_map_on_the_cluster_is_the_whole_map(client, system):
    from conftest import AREA as MAP_AREA, STEP as MAP_STEP

    lazy = cluster.banded_map(system, MAP_AREA, MAP_STEP, client=client, rows_per_band=7)
    assert len(lazy.chunks[0]) == 6
    there = client.compute(lazy).result()
    whole = gdopmap.compute_map(system, MAP_AREA, MAP_STEP)
    assert_same_bits(there.values, whole.values)
    assert_same_bits(there["latitude"].values, whole.lat_deg)


def test_streamed_file_from_the_cluster(client, systems, tmp_path):
    path = tmp_path / "series.nc"
    series.write_netcdf(path, systems, AREA, STEP, TIMES, client=client)
    here = gdopmap.map_series(systems, area=AREA, step_deg=STEP, times=TIMES)
    with xr.open_dataset(path) as back:
        assert_same_bits(back["gdop"].values, here["gdop"].values)


def test_band_rows_give_every_thread_several_chunks():
    assert cluster.band_rows(4001, 4001, 1, 14) == 143  # 28 bands
    assert cluster.band_rows(1001, 1001, 144, 14) == 1001  # one chunk a time
    assert cluster.band_rows(64801, 36001, 1, 2) == 116  # capped at 4 Mi nodes
    assert cluster.band_rows(3, 10, 1, 64) == 1


def test_sweep_on_the_cluster_is_the_in_process_sweep(client):
    from gdopmap import sweep
    from conftest import AREA as MAP_AREA, STEP as MAP_STEP

    system = SYSTEM_CASES[2]
    parameters = {"df_station.lon_deg": [109.0, 110.5, 112.0], "sigma_bearing_deg": [0.5, 2.0]}
    here = sweep.sweep(system, MAP_AREA, MAP_STEP, parameters)
    there = sweep.sweep(system, MAP_AREA, MAP_STEP, parameters, client)
    for name in ("region_median_m", "region_p90_m"):
        assert_same_bits(there[name].values, here[name].values)


def test_command_line_on_a_scheduler(client, tmp_path):
    from gdopmap import cli
    from test_series_cli import SCENARIO

    (tmp_path / "scenario.toml").write_text(SCENARIO)
    address = client.scheduler.address
    assert cli.main(["series", str(tmp_path / "scenario.toml"), "-o", str(tmp_path / "here.nc")]) == 0
    assert cli.main(["series", str(tmp_path / "scenario.toml"), "-o", str(tmp_path / "there.nc"),
                     "--scheduler", address]) == 0
    assert cli.main(["series", str(tmp_path / "scenario.toml"), "--timeline", str(tmp_path / "t.csv"),
                     "--scheduler", address]) == 0
    with xr.open_dataset(tmp_path / "here.nc") as here, xr.open_dataset(tmp_path / "there.nc") as there:
        assert_same_bits(there["gdop"].values, here["gdop"].values)
    assert cli.main(["sweep", str(tmp_path / "scenario.toml"), "--vary", "sigma_freq_hz=0.01:0.1:3",
                     "-o", str(tmp_path / "s.csv"), "--scheduler", address]) == 0
    assert len((tmp_path / "s.csv").read_text().splitlines()) == 4


def test_an_unanswered_scheduler_is_refused(tmp_path, capsys, monkeypatch):
    from gdopmap import cli
    from test_series_cli import SCENARIO

    monkeypatch.setattr(cluster, "CONNECT_TIMEOUT_S", 1.0)
    (tmp_path / "scenario.toml").write_text(SCENARIO)
    code = cli.main(["series", str(tmp_path / "scenario.toml"), "-o", str(tmp_path / "s.nc"),
                     "--scheduler", "tcp://127.0.0.1:9"])
    assert code == 2
    assert "--scheduler tcp://127.0.0.1:9: no Dask scheduler answers there" in capsys.readouterr().err
    assert not (tmp_path / "s.nc").exists()


def test_banded_map_written_to_zarr_by_the_workers(client, tmp_path):
    pytest.importorskip("zarr")
    from conftest import AREA as MAP_AREA, STEP as MAP_STEP

    system = SYSTEM_CASES[0]
    lazy = cluster.banded_map(system, MAP_AREA, MAP_STEP, client=client, rows_per_band=7)
    path = tmp_path / "map.zarr"
    # Each band is written by the worker that computed it: the whole map is never in one
    # process.
    client.compute(lazy.to_dataset(name="gdop").to_zarr(path, compute=False, consolidated=False)).result()
    with xr.open_zarr(path, consolidated=False) as back:
        assert back["gdop"].encoding["chunks"][0] == 7
        assert_same_bits(back["gdop"].values, gdopmap.compute_map(system, MAP_AREA, MAP_STEP).values)


def test_placement_on_the_cluster_is_the_in_process_search(client):
    pytest.importorskip("cma")
    pytest.importorskip("shapely")
    from gdopmap import Network, Region, Station

    network = Network(receivers={name: Station(position=position, sigma_bearing_deg=1.0) for name, position in
                                 (("a", (28.98, 41.01, 120.0)), ("b", (28.65, 44.17, 30.0)), ("c", (36.33, 41.29, 60.0)))},
                      measurements=[("bearing", "a"), ("bearing", "b"), ("bearing", "c")])
    move = {"b": Region.box(27.5, 31.0, 43.0, 44.9), "c": Region.box(33.0, 38.0, 41.0, 42.0)}
    area = (40.0, 45.0, 27.0, 42.0)
    here = gdopmap.optimize_placement(network, area, 0.5, move, budget=40, progress=False)
    there = gdopmap.optimize_placement(network, area, 0.5, move, budget=40, progress=False, client=client)
    assert there.positions == here.positions and (there.history == here.history).all()
