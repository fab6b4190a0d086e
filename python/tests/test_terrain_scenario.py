"""A network's terrain in a scenario file: [system.terrain], emitter_agl_m and a station's
height_agl_m read into the keyword arguments that build the network, paths from the
scenario's folder; their mistakes refused by table and key; --allow-partial-terrain
carried from every command that loads a scenario."""

from __future__ import annotations

import tomllib
from pathlib import Path

import pytest

from gdopmap import catalogue, cli, scenario
from gdopmap._network import Station

from conftest import REPO

DF = catalogue.example_text("network_df")
TERRAIN = '''
[system.terrain]
path = "dem/hills.tif"
'''


def _with(edit: str, terrain: str = TERRAIN) -> str:
    """The DF example with lines added under [system] (``edit``) and a terrain table."""
    text = DF.replace('["bearing", "Batumi"]]\n', f'["bearing", "Batumi"]]\n{edit}\n{terrain}', 1)
    assert text != DF
    return text


def _read(text: str, **options) -> scenario.NetworkKeywords:
    data = tomllib.loads(text)
    return scenario.network_keywords(data["system"], data.get("receivers"), **options)


@pytest.mark.parametrize("edit, terrain, folder, expected", [
    # path relative to the scenario's folder; the datum SRTM's unless given
    ("", TERRAIN, Path("/data/scenarios"),
     dict(terrain={"path": Path("/data/scenarios/dem/hills.tif"), "vertical_datum": "egm96", "geoid_grid": None})),
    # an absolute path stays; without a folder, paths are the working folder's
    ("", '[system.terrain]\npath = "/srv/dem/n41e036.tif"\ngeoid_grid = "grids/egm08_25.gtx"\n'
         'vertical_datum = "egm2008"\n', None,
     dict(terrain={"path": Path("/srv/dem/n41e036.tif"), "vertical_datum": "egm2008",
                   "geoid_grid": Path("grids/egm08_25.gtx")})),
    # the network's terrain figures and the emitter above the ground
    ("emitter_agl_m = 2.5",
     TERRAIN + "earth_radius_factor = 1.25\nfresnel_clearance = 0.0\nterrain_horizon_m = 50e3\n", Path("/x"),
     dict(network={"emitter_agl_m": 2.5, "earth_radius_factor": 1.25, "fresnel_clearance": 0.0,
                   "terrain_horizon_m": 50e3})),
], ids=["relative path", "absolute path", "figures"])
def test_the_terrain_table_gives_its_keywords(edit, terrain, folder, expected):
    read = _read(_with(edit, terrain), folder=folder)
    if "terrain" in expected:
        assert read.terrain == expected["terrain"]
    for key, value in expected.get("network", {}).items():
        assert read.network[key] == value
    assert "terrain" not in read.network and "allow_partial_terrain" not in read.network


def test_a_station_may_stand_above_the_ground():
    text = _with("").replace("lat_deg = 41.29\nheight_m = 60.0", "lat_deg = 41.29\nheight_agl_m = 12.0")
    cls, keywords = _read(text).receivers["Samsun"]
    assert cls is Station
    assert keywords == {"position": (36.33, 41.29), "height_agl_m": 12.0, "sigma_bearing_deg": 1.0}
    # The others keep their heights above the ellipsoid.
    assert _read(text).receivers["Istanbul"][1]["position"] == (28.98, 41.01, 120.0)


def test_a_network_without_terrain_reads_as_before():
    read = _read(DF)
    assert read.terrain is None
    receivers = {name: cls(**keywords) for name, (cls, keywords) in read.receivers.items()}
    assert scenario.parse(DF).system.parameters()["receivers"] == receivers


@pytest.mark.parametrize("given, expected", [(True, True), (False, None)])
def test_partial_terrain_is_allowed_only_when_asked(given, expected):
    assert _read(_with(""), allow_partial_terrain=given).network.get("allow_partial_terrain") == expected
    # Without terrain there is nothing to allow.
    assert "allow_partial_terrain" not in _read(DF, allow_partial_terrain=given).network


@pytest.mark.parametrize("edit, terrain, station, table, key, words", [
    ("", '[system.terrain]\nvertical_datum = "egm96"\n', None, "system.terrain", None, "missing key 'path'"),
    ("", "[system.terrain]\npath = 3\n", None, "system.terrain", "path",
     "expected the file's path as a string (relative to the scenario's folder), got 3"),
    ("", TERRAIN + "geoid_grid = true\n", None, "system.terrain", "geoid_grid", "expected the file's path"),
    ("", TERRAIN + "vertical_datum = 96\n", None, "system.terrain", "vertical_datum",
     'expected one of "egm96", "egm2008", "ellipsoid", got 96'),
    ("", TERRAIN + "vertical_datam = 'egm96'\n", None, "system.terrain", None,
     "unknown key 'vertical_datam' (expected one of: path, vertical_datum, geoid_grid, earth_radius_factor, "
     "fresnel_clearance, terrain_horizon_m); did you mean 'vertical_datum'?"),
    ("", TERRAIN + "earth_radius_factor = '4/3'\n", None, "system.terrain", "earth_radius_factor",
     "expected a number, got str '4/3'"),
    ("terrain = 'hills.tif'", "", None, "system", "terrain", "expected a table [system.terrain]"),
    ("emitter_agl_m = 'low'", TERRAIN, None, "system", "emitter_agl_m", "expected a number"),
    ("", TERRAIN, "height_m = 60.0\nheight_agl_m = 10.0", "system.receivers.Samsun", "height_agl_m",
     "give height_m (above the ellipsoid) or height_agl_m (above the ground), not both"),
    ("", TERRAIN, "height_agl_m = 'mast'", "system.receivers.Samsun", "height_agl_m", "expected a number"),
], ids=["no path", "path not text", "grid not text", "datum not text", "misspelt key", "factor not a number",
        "terrain not a table", "emitter height not a number", "both heights", "ground height not a number"])
def test_terrain_mistakes_are_refused_by_table_and_key(edit, terrain, station, table, key, words):
    text = _with(edit, terrain)
    if station is not None:  # Samsun's height
        text = text.replace("height_m = 60.0", station)
    with pytest.raises(scenario.ScenarioError) as refused:
        _read(text)
    assert (refused.value.table, refused.value.key) == (table, key)
    assert words in refused.value.reason


@pytest.mark.parametrize("command, source, extra", [
    ("run", REPO / "examples" / "scenarios" / "network_df_four_stations.toml", ["-o", "{out}/map.tif"]),
    ("series", REPO / "examples" / "series" / "tdoa_fdoa_day.toml", ["--worst", "{out}/worst.nc"]),
    ("sweep", REPO / "examples" / "scenarios" / "three_satellite_tdoa.toml",
     ["--vary", "sigma_time_s=1e-8:2e-8:2", "-o", "{out}/sweep.nc"]),
])
@pytest.mark.parametrize("given", [True, False])
def test_every_command_carries_allow_partial_terrain_to_the_scenario(tmp_path, monkeypatch, command, source,
                                                                     extra, given):
    asked = []

    def load(path, *, allow_partial_terrain=False):
        asked.append(allow_partial_terrain)
        raise scenario.ScenarioError(None, None, "stopped here", source=str(path))

    monkeypatch.setattr(scenario, "load", load)
    options = ["--allow-partial-terrain"] if given else []
    arguments = [command, str(source), *(a.format(out=tmp_path) for a in extra), *options]
    assert cli.main(arguments) == 2
    assert asked == [given]
    assert not any(tmp_path.iterdir())


def test_a_terrain_refusal_is_told_by_its_table_and_key(tmp_path):
    pytest.importorskip("gdopmap.terrain")
    path = tmp_path / "scenario.toml"
    path.write_text(_with(""))
    with pytest.raises(scenario.ScenarioError) as refused:
        scenario.load(path)
    assert (refused.value.table, refused.value.key) == ("system.terrain", "path")
    assert str(tmp_path / "dem" / "hills.tif") in refused.value.reason


def test_the_terrain_example_reads_its_raster_beside_it():
    folder = REPO / "examples" / "terrain"
    data = tomllib.loads((folder / "df_hills.toml").read_text())
    read = scenario.network_keywords(data["system"], folder=folder)
    assert read.terrain == {"path": folder / "hills.tif", "vertical_datum": "egm96", "geoid_grid": None}
    assert read.network["emitter_agl_m"] == 2.0
    assert all("height_agl_m" in keywords for _, keywords in read.receivers.values())


PARTIAL = '''
[system]
kind = "network"
measurements = [["bearing", "Inland"], ["bearing", "Offshore"]]
emitter_height_m = 900.0

[system.terrain]
path = "dem.tif"
vertical_datum = "ellipsoid"

[system.receivers.Inland]
type = "station"
lon_deg = 35.15
lat_deg = 41.45
height_agl_m = 20.0
sigma_bearing_deg = 1.0

[system.receivers.Offshore]           # east of the raster, its height above the ellipsoid
type = "station"
lon_deg = 35.55
lat_deg = 41.35
height_m = 30.0
sigma_bearing_deg = 1.0

[area]                                # reaching east beyond the raster
lat_min_deg = 41.3
lat_max_deg = 41.5
lon_min_deg = 35.1
lon_max_deg = 35.5
step_deg = 0.02
'''


@pytest.mark.parametrize("allowed, offshore_lon, refusal", [
    (True, "35.55", None),
    (False, "35.55", "the station stands off the terrain's raster"),
    (False, "35.35", "the area reaches beyond the raster"),  # the stations on it, the area not
])
def test_run_maps_a_scenario_off_its_raster_only_when_allowed(tmp_path, capsys, allowed, offshore_lon, refusal):
    pytest.importorskip("rasterio")
    from gdopmap import synthetic_terrain

    synthetic_terrain.write_synthetic_dem(tmp_path / "dem.tif", rows=40, cols=40, relief_m=400.0)  # to lon 35.4
    (tmp_path / "scenario.toml").write_text(PARTIAL.replace("lon_deg = 35.55", f"lon_deg = {offshore_lon}"))
    out = tmp_path / "out"
    out.mkdir()
    options = ["--allow-partial-terrain"] if allowed else []
    code = cli.main(["run", str(tmp_path / "scenario.toml"), "-o", str(out / "map.nc"), *options])
    told = capsys.readouterr()
    if allowed:
        assert code == 0 and [p.name for p in out.iterdir()] == ["map.nc"]
        assert "nodes' paths crossed no data or ground off the raster, counted clear" in told.out
    else:
        assert code == 2 and not any(out.iterdir())
        assert refusal in told.err and str(tmp_path / "scenario.toml") in told.err
