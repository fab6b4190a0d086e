"""Satellites below the horizon: which nodes see every satellite, what the summaries count,
the reference station that must see them all, and the values left as the library's."""

from __future__ import annotations

import math
from pathlib import Path

import numpy as np
import pytest

import gdopmap
from gdopmap import scenario, visibility

from conftest import REPO, assert_same_bits

EXAMPLE = REPO / "examples" / "scenarios" / "three_satellite_tdoa.toml"
GEO = gdopmap.geostationary
# A low satellite, 800 km over 10 E 20 N: its horizon is about 27 degrees away.
LEO = gdopmap.geodetic_to_ecef(10.0, 20.0, 800e3)
PART_SEEN = gdopmap.ThreeSatelliteTdoa(sat1=GEO(21.5)[0], sat2=LEO, sat3=GEO(-30.0)[0],
                                       reference=None, sigma_time_s=50e-9, sigma_sat_pos_m=300.0)
WIDE = (-10.0, 60.0, -30.0, 60.0)


def behind_the_earth(text: str) -> str:
    """The shipped example with sat3 at 200 E, 170 degrees from the area."""
    changed = text.replace("[system.sat3]\nslot_lon_deg = 36.0", "[system.sat3]\nslot_lon_deg = 200.0")
    assert changed != text
    return changed


def without_reference(text: str) -> str:
    head, _, rest = text.partition("[system.reference]")
    return head.replace('kind = "ThreeSatelliteTdoa"',
                        'kind = "ThreeSatelliteTdoa"\nreference = "none"') + rest[rest.index("[area]"):]


def elevations(system, lat, lon) -> np.ndarray:
    """The lowest elevation of the system's satellites at each node, point by point."""
    return np.min([[[visibility.elevation_deg(S, (x, y, 0.0)) for x in lon] for y in lat]
                   for _, S in visibility.satellites(system)], axis=0)


@pytest.mark.parametrize("mask", [0.0, 5.0, 20.0, -5.0])
def test_visible_is_every_satellite_at_or_above_the_mask(mask):
    m = gdopmap.compute_map(PART_SEEN, WIDE, 2.0, elevation_mask_deg=mask)
    lowest = elevations(PART_SEEN, m.lat_deg, m.lon_deg)
    assert np.array_equal(m.visible, lowest >= mask)
    assert 0 < m.visible.sum() < m.visible.size and not m.visible.flags.writeable
    seen_by = {name: sum(visibility.elevation_deg(S, (x, y, 0.0)) < mask
                         for x in m.lon_deg for y in m.lat_deg)
               for name, S in visibility.satellites(PART_SEEN)}
    assert dict(m.summary.hidden) == {k: v for k, v in seen_by.items() if v}


def test_the_summary_is_over_the_visible_nodes_and_the_values_are_untouched(clib):
    m = gdopmap.compute_map(PART_SEEN, WIDE, 1.0)
    every = gdopmap.compute_map(PART_SEEN, WIDE, 1.0, elevation_mask_deg=None)
    assert every.visible.all() and every.summary.hidden == ()
    assert_same_bits(m.values, clib.system_map(PART_SEEN, WIDE, 1.0))
    assert_same_bits(m.values, every.values)
    seen = m.values[m.visible]
    s = m.summary
    assert s.visible_count == seen.size and s.fix_count == np.isfinite(seen).sum()
    assert (s.min_m, s.median_m, s.max_m) == (seen.min(), np.median(seen), seen.max())
    assert s.median_m != every.summary.median_m
    text = str(s)
    count = dict(s.hidden)["sat2"]
    assert f"{count:,} nodes not seen by sat2 (elevation < 0 deg)" in text
    assert f"; over the {seen.size:,} nodes seen by every satellite: GDOP min" in text


def test_a_satellite_behind_the_earth_leaves_no_visible_node():
    chosen = scenario.parse(without_reference(behind_the_earth(EXAMPLE.read_text())))
    m = gdopmap.compute_map(chosen.system, chosen.area, chosen.step_deg)
    assert not m.visible.any()
    assert str(m.summary) == ("201 x 201 nodes, no node seen by every satellite: 40,401 nodes "
                              "not seen by sat3 (elevation < 0 deg)")
    assert math.isnan(m.summary.median_m) and m.summary.fix_count == 0


def test_a_reference_below_a_satellites_horizon_is_refused_by_name():
    text = EXAMPLE.read_text()
    chosen = scenario.parse(text)
    with pytest.raises(ValueError, match=r"reference is below sat3's horizon, elevation -56\.5 deg"):
        chosen.system.replace(sat3=GEO(200.0)[0])
    with pytest.raises(scenario.ScenarioError,
                       match=r"^scenario: \[system\.reference\]: reference is below sat3's horizon"):
        scenario.parse(behind_the_earth(text))
    # Low over the horizon is seen; a low satellite far off is not.
    chosen.system.replace(sat3=GEO(95.0)[0])
    with pytest.raises(ValueError, match="below sat2's horizon"):
        chosen.system.replace(sat2=gdopmap.geodetic_to_ecef(-20.0, 10.0, 800e3))


@pytest.mark.parametrize("mask, error, words", [
    ("5", TypeError, "elevation_mask_deg: expected a real number"),
    (math.nan, ValueError, "elevation_mask_deg: expected a finite number"),
    (91.0, ValueError, r"elevation_mask_deg: expected an elevation in degrees within \[-90, 90\]"),
])
def test_a_bad_mask_is_refused_before_computing(mask, error, words):
    for call in (gdopmap.compute_map, gdopmap.error_maps):
        with pytest.raises(error, match=words):
            call(PART_SEEN, WIDE, 1.0, elevation_mask_deg=mask)


def test_error_maps_bands_and_the_banded_map_carry_the_same_visible():
    xr = pytest.importorskip("xarray")
    m = gdopmap.compute_map(PART_SEEN, WIDE, 1.0, elevation_mask_deg=10.0)
    ds = gdopmap.error_maps(PART_SEEN, WIDE, 1.0, elevation_mask_deg=10.0)
    assert np.array_equal(ds["visible"].values, m.visible) and ds["visible"].dtype == bool
    assert ds.attrs["elevation_mask_deg"] == 10.0
    assert_same_bits(ds["gdop_m"].values, m.values)
    rows = [0, 3, 3, 40, m.shape[0]]
    bands = [gdopmap.visible_band(PART_SEEN, WIDE, 1.0, b, e, 10.0) for b, e in zip(rows, rows[1:])]
    assert np.array_equal(np.concatenate(bands), m.visible)
    values = [gdopmap.compute_band(PART_SEEN, WIDE, 1.0, b, e, elevation_mask_deg=10.0)
              for b, e in zip(rows, rows[1:])]
    assert_same_bits(np.concatenate(values), m.values)
    with pytest.raises(ValueError, match="elevation_mask_deg"):
        gdopmap.compute_band(PART_SEEN, WIDE, 1.0, 0, 1, elevation_mask_deg=91.0)
    pytest.importorskip("dask")
    from gdopmap import cluster

    lazy = cluster.banded_map(PART_SEEN, WIDE, 1.0, rows_per_band=9, elevation_mask_deg=10.0)
    assert np.array_equal(lazy["visible"].values, m.visible)
    assert isinstance(m.to_xarray()["visible"], xr.DataArray)


def test_a_series_counts_each_time_over_its_visible_nodes(tmp_path):
    xr = pytest.importorskip("xarray")
    pytest.importorskip("netCDF4")
    from datetime import datetime, timedelta, timezone

    from gdopmap import series

    times = [datetime(2026, 12, 24, tzinfo=timezone.utc) + timedelta(hours=k) for k in range(3)]
    # The low satellite stands still over three places: each time sees its own part of the area.
    systems = [PART_SEEN.replace(sat2=gdopmap.geodetic_to_ecef(lon, 20.0, 800e3))
               for lon in (0.0, 10.0, 40.0)]
    ds = gdopmap.map_series(systems, WIDE, 2.0, times)
    for k, system in enumerate(systems):
        m = gdopmap.compute_map(system, WIDE, 2.0)
        assert np.array_equal(ds["visible"].values[k], m.visible)
        assert_same_bits(ds["gdop"].values[k], m.values)
    summary = gdopmap.series_summary(ds, threshold_m=1e4)
    values, seen = ds["gdop"].values, ds["visible"].values
    masked = np.where(seen, values, np.nan)
    with np.errstate(invalid="ignore"), pytest.warns(RuntimeWarning):
        assert_same_bits(summary["worst_m"].values, np.nanmax(masked, axis=0))
    for k in range(len(times)):
        assert summary["region_median_m"].values[k] == np.median(values[k][seen[k]])
    below = ((values < 1e4) & seen).sum(axis=0)
    with np.errstate(invalid="ignore", divide="ignore"):
        expected = np.where(seen.any(axis=0), below / seen.sum(axis=0), np.nan)
    assert_same_bits(summary["fraction_below"].values, expected)
    series.write_netcdf(tmp_path / "s.nc", systems, WIDE, 2.0, times)
    with xr.open_dataset(tmp_path / "s.nc") as back:
        assert back["visible"].dtype == bool and np.array_equal(back["visible"].values, seen)
        assert_same_bits(back["gdop"].values, values)


@pytest.mark.parametrize("line, expected", [
    ("", 0.0),
    ("elevation_mask_deg = 7.5", 7.5),
    ('elevation_mask_deg = "none"', None),
    ('elevation_mask_deg = "5"', r'\[area\] elevation_mask_deg: expected degrees, or "none"'),
    ("elevation_mask_deg = -91", r"\[area\] elevation_mask_deg: expected an elevation in degrees "
                                 r"within \[-90, 90\] \(0: the horizon\), or \"none\""),
])
def test_the_scenario_area_holds_the_mask(line, expected):
    text = EXAMPLE.read_text().replace("step_deg = 0.05", f"step_deg = 0.05\n{line}")
    if isinstance(expected, str):
        with pytest.raises(scenario.ScenarioError, match=expected):
            scenario.parse(text)
    else:
        assert scenario.parse(text).elevation_mask_deg == expected


def test_the_command_line_leaves_the_unseen_nodes_out_of_every_file(tmp_path, capsys):
    rasterio = pytest.importorskip("rasterio")
    xr = pytest.importorskip("xarray")
    from gdopmap import cli

    # sat3 low in the east: the west of a wider area does not see it above 10 degrees.
    text = (EXAMPLE.read_text().replace("slot_lon_deg = 36.0", "slot_lon_deg = 95.0")
            .replace("lon_max_deg = 35.0", "lon_max_deg = 75.0").replace("step_deg = 0.05", "step_deg = 0.5"))
    path = tmp_path / "low.toml"
    path.write_text(text)
    outputs = [tmp_path / f"map.{suffix}" for suffix in ("csv", "tif", "nc", "png")]
    assert cli.main(["run", str(path), *[x for o in outputs for x in ("-o", str(o))],
                     "--elevation-mask", "10", "--no-ellipses"]) == 0
    chosen = scenario.load(path)
    m = gdopmap.compute_map(chosen.system, chosen.area, chosen.step_deg, elevation_mask_deg=10.0)
    hidden = dict(m.summary.hidden)["sat3"]
    assert 0 < hidden < m.visible.size
    assert f"{hidden:,} nodes not seen by sat3 (elevation < 10 deg)" in capsys.readouterr().out
    cells = [line.rsplit(",", 1)[1] for line in outputs[0].read_text().splitlines()[1:]]
    assert [c == "" for c in cells] == (~m.visible).ravel().tolist()
    with rasterio.open(outputs[1]) as tif:
        north_up = tif.read(1)[::-1]
    assert_same_bits(north_up, np.where(m.visible, m.values, np.nan))
    with xr.open_dataset(outputs[2]) as nc:
        assert np.array_equal(nc["visible"].values, m.visible)
        assert_same_bits(nc["gdop"].values, m.values)


@pytest.mark.parametrize("edit, words", [
    (without_reference, "201 x 201 nodes, no node seen by every satellite: 40,401 nodes not seen "
                        "by sat3 (elevation < 0 deg); nothing written"),
    (lambda text: text, "[system.reference]: reference is below sat3's horizon, elevation -56.5 deg"),
])
def test_a_satellite_behind_the_earth_exits_2_with_nothing_written(tmp_path, capsys, edit, words):
    from gdopmap import cli

    path = tmp_path / "behind.toml"
    path.write_text(edit(behind_the_earth(EXAMPLE.read_text())))
    assert cli.main(["run", str(path), "-o", str(tmp_path / "map.png")]) == 2
    assert words in capsys.readouterr().err
    assert sorted(p.name for p in tmp_path.iterdir()) == ["behind.toml"]


def short_day(tmp_path) -> Path:
    """The shipped day of TDOA/FDOA over three times on a coarse grid."""
    text = (REPO / "examples" / "series" / "tdoa_fdoa_day.toml").read_text()
    text = text.replace("stop = 2026-12-25T00:00:00Z", "stop = 2026-12-24T02:00:00Z")
    text = text.replace("step_min = 30", "step_min = 60").replace("step_deg = 0.05", "step_deg = 0.5")
    path = tmp_path / "day.toml"
    path.write_text(text)
    return path


def test_series_and_sweep_count_only_the_nodes_seen(tmp_path, capsys):
    pytest.importorskip("xarray")
    pytest.importorskip("skyfield")
    from gdopmap import cli

    path = short_day(tmp_path)
    # The satellites stand about 45 degrees high over the north of the area, 55 over its south.
    worst, timeline = tmp_path / "worst.csv", tmp_path / "timeline.csv"
    assert cli.main(["series", str(path), "--worst", str(worst), "--timeline", str(timeline),
                     "--elevation-mask", "46"]) == 0
    assert "not seen by every satellite (elevation < 46 deg) left out" in capsys.readouterr().out
    chosen = scenario.load(path)
    ds = gdopmap.map_series(chosen.systems(), chosen.area, chosen.step_deg, chosen.times,
                            elevation_mask_deg=46.0)
    ever = ds["visible"].values.any(axis=0)
    assert 0 < ever.sum() < ever.size
    cells = [line.rsplit(",", 1)[1] for line in worst.read_text().splitlines()[1:]]
    assert [c == "" for c in cells] == (~ever).ravel().tolist()
    rows = [line.split(",") for line in timeline.read_text().splitlines()[1:]]
    for k, row in enumerate(rows):
        seen = ds["visible"].values[k]
        assert float(row[1]) == np.median(ds["gdop"].values[k][seen])

    # At 80 degrees no node sees the satellites, nor does the reference (it sees them at
    # about 47 degrees): either refusal writes nothing.
    for command, words in ((["series", str(path), "--worst", str(tmp_path / "w.png")], "nothing written"),
                           (["sweep", str(path), "--vary", "sigma_time_s=1e-8:5e-8:2", "-o",
                             str(tmp_path / "s.csv")], "reference is seen by sat1 at elevation 47.3 deg, "
                                                       "below the mask of 80 deg")):
        assert cli.main([*command, "--elevation-mask", "80"]) == 2
        assert words in capsys.readouterr().err
    assert sorted(p.name for p in tmp_path.iterdir()) == ["day.toml", "timeline.csv", "worst.csv"]

    result = gdopmap.parameter_sweep(chosen.system, chosen.area, chosen.step_deg,
                                     {"sigma_time_s": [5e-8]}, elevation_mask_deg=46.0)
    m = gdopmap.compute_map(chosen.system, chosen.area, chosen.step_deg, elevation_mask_deg=46.0)
    assert result["region_median_m"].values[0] == np.median(m.values[m.visible])
