"""gdopmap series and gdopmap sweep: outputs read back against the Python API, scenarios
with satellites from two-line elements and a time span, and refusals (exit code 2,
nothing written)."""

from __future__ import annotations

from pathlib import Path

import numpy as np
import pytest

import gdopmap
from gdopmap import cli, scenario, series, sweep
from conftest import assert_same_bits
from series_cases import SAT_A, SAT_B

pytest.importorskip("skyfield")
xr = pytest.importorskip("xarray")

SCENARIO = f"""title = "Two satellites from their elements"
[system]
kind = "TdoaFdoa"
sigma_time_s = 50e-9
sigma_freq_hz = 0.05
sigma_sat_pos_m = 300.0
sigma_sat_vel_mps = 0.005
emitter_carrier_hz = 3.95e9
reference_carrier_hz = 4.05e9
[system.sat1]
tle = ["{SAT_A[0]}",
       "{SAT_A[1]}"]
[system.sat2]
tle = ["{SAT_B[0]}", "{SAT_B[1]}"]
[system.reference]
lon_deg = 105.0
lat_deg = 20.0
[time]
start = 2026-12-24T00:00:00Z
stop = 2026-12-24T03:00:00Z
step_min = 45
[area]
lat_min_deg = 15.0
lat_max_deg = 25.0
lon_min_deg = 100.0
lon_max_deg = 110.0
step_deg = 0.2
"""


@pytest.fixture
def folder(tmp_path):
    (tmp_path / "scenario.toml").write_text(SCENARIO)
    return tmp_path


def loaded(folder: Path):
    chosen = scenario.load(folder / "scenario.toml")
    return chosen, chosen.systems()


def test_span_and_elements_in_a_scenario(folder):
    chosen, systems = loaded(folder)
    assert len(chosen.times) == 5 and chosen.times[-1].hour == 3
    assert [name for name, _ in chosen.elements] == ["sat1", "sat2"]
    positions, velocities = gdopmap.states_from_tle(*SAT_B, chosen.times)
    for k, system in enumerate(systems):
        assert system.sat2 == (tuple(positions[k]), tuple(velocities[k]))
    assert chosen.system.sat1 == systems[0].sat1


def test_series_outputs_read_back(folder):
    out = folder / "out"
    out.mkdir()
    code = cli.main([
        "series", str(folder / "scenario.toml"), "-o", str(out / "s.nc"),
        "--worst", str(out / "worst.tif"), "--median", str(out / "median.png"),
        "--best", str(out / "best.csv"), "--fraction", str(out / "fraction.nc"),
        "--threshold-m", "2e4", "--timeline", str(out / "timeline.csv"),
        "--timeline", str(out / "timeline.svg"), "--animation", str(out / "anim.gif"),
        "--threads", "2"])
    assert code == 0
    chosen, systems = loaded(folder)
    expected = gdopmap.map_series(systems, area=chosen.area, step_deg=chosen.step_deg,
                                  times=chosen.times)
    summary = gdopmap.series_summary(expected, threshold_m=2e4)
    with xr.open_dataset(out / "s.nc") as back:
        assert_same_bits(back["gdop"].values, expected["gdop"].values)
    import rasterio

    with rasterio.open(out / "worst.tif") as tif:
        assert_same_bits(tif.read(1)[::-1], summary["worst_m"].values)
    best = np.loadtxt(out / "best.csv", delimiter=",", skiprows=1)
    assert_same_bits(best[:, 2].reshape(summary["best_m"].shape), summary["best_m"].values)
    with xr.open_dataset(out / "fraction.nc") as back:
        assert_same_bits(back["fraction_below"].values, summary["fraction_below"].values)
    rows = np.loadtxt(out / "timeline.csv", delimiter=",", skiprows=1, usecols=(1, 2))
    assert_same_bits(rows[:, 0], summary["region_median_m"].values)
    assert_same_bits(rows[:, 1], summary["region_p90_m"].values)
    from PIL import Image

    with Image.open(out / "anim.gif") as gif:
        assert gif.n_frames == len(chosen.times)
    with Image.open(out / "median.png") as png:
        assert png.size[0] > 800
    assert sorted(p.name for p in out.iterdir()) == sorted(
        ["s.nc", "worst.tif", "median.png", "best.csv", "fraction.nc", "timeline.csv",
         "timeline.svg", "anim.gif"])


def test_run_on_a_scenario_with_elements_maps_its_start(folder):
    out = folder / "start.nc"
    assert cli.main(["run", str(folder / "scenario.toml"), "-o", str(out)]) == 0
    chosen, systems = loaded(folder)
    with xr.open_dataset(out) as back:
        assert_same_bits(back["gdop"].values,
                         gdopmap.compute_map(systems[0], chosen.area, chosen.step_deg).values)


BAD_CHECKSUM = SAT_A[1][:-1] + str((int(SAT_A[1][-1]) + 1) % 10)


@pytest.mark.parametrize("change, words", [
    ((SAT_A[1], BAD_CHECKSUM), "[system.sat1] tle line2: wrong checksum"),
    ((SAT_B[0], SAT_B[0][:-2] + SAT_B[0][-1]), "[system.sat2] tle line1: expected a line of 69 characters, got 68"),
    (("stop = 2026-12-24T03:00:00Z", "stop = 2026-12-23T23:00:00Z"),
     "[time] stop: 2026-12-23T23:00:00+00:00 precedes start 2026-12-24T00:00:00+00:00"),
    (("start = 2026-12-24T00:00:00Z", "start = 2026-12-24T00:00:00"), "[time] start: 2026-12-24T00:00:00 has no time zone"),
    (("step_min = 45", "step_min = 0"), "[time] step_min: expected a positive number of minutes"),
    (("step_min = 45", "step_s = 45"), "[time]: unknown key 'step_s'"),
    (('tle = ["' + SAT_B[0] + '", "' + SAT_B[1] + '"]', 'tle = ["' + SAT_B[0] + '"]'),
     "[system.sat2] tle: expected an array of the two lines"),
])
def test_refused_scenarios_write_nothing(folder, capsys, change, words):
    text = SCENARIO.replace(*change)
    assert text != SCENARIO
    (folder / "scenario.toml").write_text(text)
    out = folder / "out"
    out.mkdir()
    for command in (["series", str(folder / "scenario.toml"), "-o", str(out / "s.nc"),
                     "--timeline", str(out / "t.png")],
                    ["run", str(folder / "scenario.toml"), "-o", str(out / "m.nc")]):
        assert cli.main(command) == 2
        assert words in capsys.readouterr().err
        assert list(out.iterdir()) == []


def test_elements_need_a_time_and_a_series_a_span(folder, capsys):
    text = SCENARIO[:SCENARIO.index("[time]")] + SCENARIO[SCENARIO.index("[area]"):]
    (folder / "scenario.toml").write_text(text)
    assert cli.main(["run", str(folder / "scenario.toml"), "-o", str(folder / "m.nc")]) == 2
    assert "[system.sat1] tle: a satellite given by its elements needs a time" in capsys.readouterr().err
    one = SCENARIO.replace("stop = 2026-12-24T03:00:00Z\nstep_min = 45\n", "")
    (folder / "scenario.toml").write_text(one)
    assert cli.main(["series", str(folder / "scenario.toml"), "-o", str(folder / "s.nc")]) == 2
    assert "a series needs a span" in capsys.readouterr().err
    assert not (folder / "s.nc").exists() and not (folder / "m.nc").exists()


@pytest.mark.parametrize("arguments, words", [
    (["-o", "s.txt"], "-o s.txt: unknown output suffix '.txt'"),
    (["--fraction", "f.png"], "--fraction: needs --threshold-m"),
    (["--animation", "a.png"], "--animation a.png: unknown output suffix"),
    (["-o", "s.nc", "--worst", "s.nc"], "the same file is given twice"),
    ([], "no output"),
])
def test_refused_series_outputs(folder, capsys, monkeypatch, arguments, words):
    monkeypatch.chdir(folder)
    assert cli.main(["series", "scenario.toml", *arguments]) == 2
    assert words in capsys.readouterr().err
    assert sorted(p.name for p in folder.iterdir()) == ["scenario.toml"]


def test_sweep_of_one_and_two_parameters(folder):
    chosen, _ = loaded(folder)
    result = gdopmap.parameter_sweep(chosen.system, chosen.area, chosen.step_deg,
                         {"reference.lat_deg": [16.0, 20.0, 24.0], "reference.lon_deg": [102.0, 108.0]})
    assert result["region_median_m"].dims == ("reference.lat_deg", "reference.lon_deg")
    for i, lat in enumerate([16.0, 20.0, 24.0]):
        for j, lon in enumerate([102.0, 108.0]):
            moved = chosen.system.replace(reference=(lon, lat, 0.0))
            values = gdopmap.compute_map(moved, chosen.area, chosen.step_deg).values
            median, p90 = series.region_statistics(values)
            assert result["region_median_m"].values[i, j] == median
            assert result["region_p90_m"].values[i, j] == p90
    out = folder / "out"
    out.mkdir()
    code = cli.main(["sweep", str(folder / "scenario.toml"), "--vary", "sigma_time_s=10e-9:100e-9:4",
                     "-o", str(out / "sweep.csv"), "-o", str(out / "sweep.png")])
    assert code == 0
    table = np.loadtxt(out / "sweep.csv", delimiter=",", skiprows=1)
    assert np.array_equal(table[:, 0], np.linspace(10e-9, 100e-9, 4))
    for row in table:
        values = gdopmap.compute_map(chosen.system.replace(sigma_time_s=row[0]), chosen.area,
                                     chosen.step_deg).values
        assert tuple(row[1:]) == series.region_statistics(values)


def test_satellite_slot_turns_the_state_about_the_axis(folder):
    chosen, _ = loaded(folder)
    moved = sweep.vary(chosen.system, "sat2.slot_lon_deg", 120.0)
    (p, v), (p0, v0) = moved.sat2, chosen.system.sat2
    assert np.degrees(np.arctan2(p[1], p[0])) == pytest.approx(120.0, abs=1e-12)
    assert np.hypot(p[0], p[1]) == pytest.approx(np.hypot(p0[0], p0[1]), rel=1e-15)
    assert p[2] == p0[2] and v[2] == v0[2]
    assert np.linalg.norm(v) == pytest.approx(np.linalg.norm(v0), rel=1e-14)


@pytest.mark.parametrize("vary, words", [
    ("reference.lon=1:2:3", "--vary reference.lon: not a parameter of TdoaFdoa (one of: sat1.slot_lon_deg"),
    ("sigma_time_s=1:2", "expected NAME=FIRST:LAST:COUNT"),
    ("sigma_time_s=-1:2:3", "sigma_time_s"),
])
def test_refused_sweeps(folder, capsys, vary, words):
    out = folder / "out"
    out.mkdir()
    code = cli.main(["sweep", str(folder / "scenario.toml"), "--vary", vary, "-o", str(out / "s.png")])
    assert code == 2
    assert words in capsys.readouterr().err
    assert list(out.iterdir()) == []
