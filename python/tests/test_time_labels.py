"""Maps over time say which instant or span they show: a single map of a scenario over time
its instant, each animation frame its own satellites, stale elements a warning."""

from __future__ import annotations

import pytest

import gdopmap
from gdopmap import cli, scenario

from conftest import REPO

DAY = REPO / "examples" / "series" / "tdoa_fdoa_day.toml"
pytest.importorskip("skyfield")


def short_day(tmp_path, start="2026-12-24T00:00:00Z", stop="2026-12-24T02:00:00Z"):
    text = (DAY.read_text().replace("start = 2026-12-24T00:00:00Z", f"start = {start}")
            .replace("stop = 2026-12-25T00:00:00Z", f"stop = {stop}")
            .replace("step_min = 30", "step_min = 60").replace("step_deg = 0.05", "step_deg = 0.5"))
    path = tmp_path / "day.toml"
    path.write_text(text)
    return path


def test_a_single_map_of_a_span_records_its_instant(tmp_path, capsys):
    xr = pytest.importorskip("xarray")
    path = short_day(tmp_path, "2026-12-24T15:00:00Z", "2026-12-24T16:00:00Z")
    assert cli.main(["run", str(path), "-o", str(tmp_path / "map.nc")]) == 0
    assert capsys.readouterr().out.startswith("TdoaFdoa at 2026-12-24 15:00 UTC: 21 x 21 nodes")
    with xr.open_dataset(tmp_path / "map.nc") as nc:
        assert nc.attrs["time_utc"] == "2026-12-24T15:00:00Z"
        assert "at 2026-12-24 15:00 UTC" in nc.attrs["title"]


def test_each_animation_frame_marks_its_own_satellites(tmp_path, monkeypatch):
    pytest.importorskip("matplotlib")
    from gdopmap.plot import animation

    drawn = []
    original = animation.draw_marks
    monkeypatch.setattr(animation, "draw_marks",
                        lambda ax, marks, *a: drawn.append(marks) or original(ax, marks, *a))
    path = short_day(tmp_path)
    assert cli.main(["series", str(path), "--animation", str(tmp_path / "day.gif")]) == 0
    chosen = scenario.load(path)
    expected = [[(m.name, m.lat_deg) for m in gdopmap.plot.marks(s)] for s in chosen.systems()]
    assert [[(m.name, m.lat_deg) for m in frame] for frame in drawn] == expected
    assert expected[0] != expected[-1]  # the satellites move between frames


def test_elements_far_from_their_epoch_are_warned_of_by_satellite():
    text = (DAY.read_text().replace("start = 2026-12-24T00:00:00Z", "start = 2027-03-01T00:00:00Z")
            .replace("stop = 2026-12-25T00:00:00Z", "stop = 2027-03-01T01:00:00Z"))
    with pytest.warns(gdopmap.StaleElementsWarning) as caught:
        scenario.parse(text)
    assert [str(w.message)[:62] for w in caught] == [
        "[system.sat1] tle: the elements' epoch 2026-12-23 12:00 UTC is",
        "[system.sat2] tle: the elements' epoch 2026-12-23 12:00 UTC is"]
    assert "68 days from 2027-03-01 01:00 UTC" in str(caught[0].message)
