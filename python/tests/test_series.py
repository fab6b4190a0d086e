"""Maps over time: each map bit for bit compute_map's at its instant, the summaries
against NumPy on the series, the file streamed map by map, and refusals."""

from __future__ import annotations

import tracemalloc
import warnings
from datetime import datetime

import numpy as np
import pytest

import gdopmap
from gdopmap import series
from conftest import assert_same_bits
from series_cases import AREA, STEP, TIMES, series_systems

xr = pytest.importorskip("xarray")
pytest.importorskip("skyfield")

SYSTEMS = series_systems()


@pytest.fixture(scope="module", params=list(SYSTEMS))
def case(request):
    systems = SYSTEMS[request.param]
    return systems, gdopmap.map_series(systems, area=AREA, step_deg=STEP, times=TIMES)


def test_each_time_is_the_single_map_at_that_instant(case):
    systems, ds = case
    assert [v for v in ds.data_vars if ds[v].ndim == 3] == ["gdop"]
    assert ds["gdop"].dims == ("time", "latitude", "longitude")
    lat, lon = gdopmap.grid_axes(AREA, STEP)
    assert_same_bits(ds["latitude"].values, lat)
    assert_same_bits(ds["longitude"].values, lon)
    expected_times = np.array([t.replace(tzinfo=None) for t in TIMES], dtype="datetime64[ns]")
    assert np.array_equal(ds["time"].values, expected_times)
    for k, system in enumerate(systems):
        assert_same_bits(ds["gdop"].values[k], gdopmap.compute_map(system, AREA, STEP).values)
    # Any thread count gives the same series.
    one = gdopmap.map_series(systems, area=AREA, step_deg=STEP, times=TIMES, threads=1)
    assert_same_bits(one["gdop"].values, ds["gdop"].values)


def test_moving_parameters_are_variables_over_time_and_fixed_ones_attributes():
    ds = gdopmap.map_series(SYSTEMS["TdoaFdoa"], area=AREA, step_deg=STEP, times=TIMES)
    assert ds.attrs["system"] == "TdoaFdoa" and ds.attrs["sigma_freq_hz"] == 0.05
    assert ds.attrs["reference_lon_deg"] == 105.0 and ds.attrs["step_deg"] == STEP
    for k, system in enumerate(SYSTEMS["TdoaFdoa"]):
        assert ds["sat1_vz_mps"].values[k] == system.sat1[1][2]
        assert ds["sat2_x_m"].values[k] == system.sat2[0][0]


def test_the_series_holds_receivers_and_no_fix_as_the_maps_do():
    ground = gdopmap.map_series(SYSTEMS["SatelliteGroundTdoa"], area=AREA, step_deg=STEP, times=TIMES)
    assert np.isnan(ground["gdop"].values).sum() == len(TIMES)
    blind = gdopmap.map_series(SYSTEMS["no fix"], area=AREA, step_deg=STEP, times=TIMES)
    assert np.isposinf(blind["gdop"].values).all()


def numpy_summary(values: np.ndarray, threshold: float) -> dict[str, np.ndarray]:
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        flat = values.reshape(values.shape[0], -1)
        return {
            "worst_m": np.nanmax(values, axis=0),
            "median_m": np.nanmedian(values, axis=0),
            "best_m": np.nanmin(values, axis=0),
            "fraction_below": np.count_nonzero(values < threshold, axis=0) / values.shape[0],
            "region_median_m": np.array([np.nanmedian(row) for row in flat]),
            "region_p90_m": np.array([np.sort(row[~np.isnan(row)])[
                int(np.ceil(0.9 * np.count_nonzero(~np.isnan(row)))) - 1] for row in flat]),
        }


def test_summaries_against_numpy(case):
    _, ds = case
    values = ds["gdop"].values
    threshold = float(np.nanmedian(values[np.isfinite(values)])) if np.isfinite(values).any() else 1e3
    summary = gdopmap.series_summary(ds, threshold_m=threshold)
    for name, expected in numpy_summary(values, threshold).items():
        assert_same_bits(summary[name].values, expected)
    assert summary["fraction_below"].attrs["threshold_m"] == threshold
    assert 0.0 < summary["fraction_below"].values.mean() < 1.0 or not np.isfinite(values).any()
    assert "fraction_below" not in gdopmap.series_summary(ds)


def test_streamed_file_reads_back_bit_for_bit(case, tmp_path):
    systems, ds = case
    path = tmp_path / "series.nc"
    series.write_netcdf(path, systems, AREA, STEP, TIMES, title="test series")
    plain = tmp_path / "plain.nc"
    series.write_netcdf(plain, systems, AREA, STEP, TIMES, compress=False)
    with xr.open_dataset(plain) as back:
        assert_same_bits(back["gdop"].values, ds["gdop"].values)
    with xr.open_dataset(path) as back:
        assert_same_bits(back["gdop"].values, ds["gdop"].values)
        assert np.array_equal(back["time"].values, ds["time"].values)
        assert back.attrs["Conventions"] == "CF-1.8" and back["gdop"].attrs["units"] == "m"
        assert back["gdop"].attrs["grid_mapping"] == "crs"
        for name in ds.data_vars:
            assert_same_bits(back[name].values, ds[name].values)


def test_streaming_holds_one_map_not_the_series(tmp_path):
    systems = SYSTEMS["TdoaFdoa"] * 4
    times = [TIMES[0].replace(year=2027 + k // len(TIMES), minute=0, hour=k % 24) for k in range(len(systems))]
    area, step = (15.0, 25.0, 100.0, 112.5), 0.05  # 201 x 251 nodes, 0.4 MB a map
    map_bytes = 201 * 251 * 8
    tracemalloc.start()
    try:
        series.write_netcdf(tmp_path / "long.nc", systems, area, step, times)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert peak < 3 * map_bytes < len(systems) * map_bytes / 5


@pytest.mark.parametrize("systems, times, error, words", [
    (SYSTEMS["TdoaFdoa"][0], TIMES[:1], TypeError, "systems: expected a sequence"),
    (SYSTEMS["TdoaFdoa"][:3], TIMES[:2], ValueError, "got 3 systems and 2 times"),
    (SYSTEMS["TdoaFdoa"][:1] + SYSTEMS["ThreeSatelliteTdoa"][:1], TIMES[:2], TypeError,
     "systems[1]: a ThreeSatelliteTdoa among TdoaFdoa"),
    (SYSTEMS["TdoaFdoa"][:1], [datetime(2026, 12, 24)], ValueError, "times[0]: 2026-12-24T00:00:00 is a naive"),
    (["system"], TIMES[:1], TypeError, "systems[0]: expected one of the gdopmap system classes"),
])
def test_refusals(systems, times, error, words):
    with pytest.raises(error) as raised:
        gdopmap.map_series(systems, area=AREA, step_deg=STEP, times=times)
    assert words in str(raised.value)
