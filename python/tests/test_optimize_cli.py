"""``gdopmap optimize``: the best scenario keeps the input's comments and holds the places
the search found, the picture is written, and a bad --move exits 2 naming it."""

from __future__ import annotations

import json
from pathlib import Path

import pytest

import gdopmap
from gdopmap import Region, cli, scenario

pytest.importorskip("shapely")
pytest.importorskip("cma")
pytest.importorskip("tomlkit")

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"
COARSE = "step_deg = 0.5\n"


def _coarse(tmp_path: Path, name: str) -> Path:
    """An example scenario on a coarse grid, so that a search of a few dozen maps is quick."""
    text = (EXAMPLES / "scenarios" / f"{name}.toml").read_text()
    path = tmp_path / f"{name}.toml"
    path.write_text(text.replace("step_deg = 0.05\n", COARSE))
    return path


@pytest.mark.parametrize("name, moves", [
    ("network_df_four_stations", {"Samsun": (str(EXAMPLES / "placement" / "samsun.geojson"),
                                             lambda: Region.read(EXAMPLES / "placement" / "samsun.geojson")),
                                  "Constanta": ("box:27.5,30,43,45", lambda: Region.box(27.5, 30, 43, 45))}),
    ("network_four_satellite_tdoa", {"S4": ("slots:30,60", lambda: Region.slots(30, 60))}),
])
def test_the_best_scenario_keeps_its_comments_and_holds_the_best_places(tmp_path, capsys, name, moves):
    pytest.importorskip("matplotlib")
    source = _coarse(tmp_path, name)
    best, picture = tmp_path / "best.toml", tmp_path / "best.png"
    code = cli.main(["optimize", str(source), *(f"--move={n}={text}" for n, (text, _) in moves.items()),
                     "--budget", "40", "--seed", "3", "-o", str(best), "-o", str(picture)])
    assert code == 0
    printed = capsys.readouterr().out
    comments = [line for line in source.read_text().splitlines() if "#" in line]
    assert all(line in best.read_text() for line in comments)
    chosen = scenario.load(source)
    expected = gdopmap.optimize_placement(chosen.system, chosen.area, chosen.step_deg,
                                          {n: make() for n, (_, make) in moves.items()}, budget=40, seed=3,
                                          progress=False)
    written = scenario.load(best).system.parameters()["receivers"]
    for n, place in expected.positions.items():  # a slot read back is turned to its longitude afresh
        r = written[n]
        assert (r.position if hasattr(r, "position") else gdopmap.ecef_to_geodetic(*r.state[0])) == pytest.approx(
            place, abs=1e-6)
    assert {n: r for n, r in written.items() if n not in moves} == {
        n: r for n, r in expected.network.parameters()["receivers"].items() if n not in moves}
    assert f"as given {gdopmap.format_length(expected.initial_value)}" in printed
    assert f"best {gdopmap.format_length(expected.value)}" in printed
    assert picture.stat().st_size > 10_000


@pytest.mark.parametrize("move, told", [
    ("Nobody=box:27,28,40,41", "not a receiver"),
    ("Samsun=box:38,34,40,41", "inverted"),
    ("Samsun=box:34,34,40,41", "empty"),
    ("Samsun=box:34,38,40", "4 numbers"),
    ("Samsun=slots:30,40", "Region.slots is a satellite's"),
    ("Samsun", "NAME=REGION"),
    ("Samsun=nowhere.geojson", "no file"),
    ("Samsun=line.geojson", "expected a Polygon or MultiPolygon, got a LineString"),
])
def test_a_bad_move_exits_2_naming_it_and_writes_nothing(tmp_path, capsys, monkeypatch, move, told):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "line.geojson").write_text(json.dumps({"type": "LineString", "coordinates": [[30, 40], [31, 41]]}))
    source = _coarse(tmp_path, "network_df_four_stations")
    code = cli.main(["optimize", str(source), f"--move={move}", "--budget", "10", "-o", "best.toml"])
    assert code == 2
    error = capsys.readouterr().err
    assert f"--move {move}" in error and told in error
    assert not (tmp_path / "best.toml").exists()
