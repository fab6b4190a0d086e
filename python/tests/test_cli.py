"""The gdopmap command: outputs read back, refusals with their exit codes, nothing written
on failure, nothing fetched from anywhere."""

import contextlib
import os
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import numpy as np
import pytest

import gdopmap
from gdopmap import catalogue, cli, outputs, scenario

EXAMPLES = Path(gdopmap.__file__).parent / "scenarios"
SMALL_AREA = """[area]
lat_min_deg = 35.0
lat_max_deg = 37.0
lon_min_deg = 27.0
lon_max_deg = 30.0
step_deg = 0.1
"""


def same_bits(a, b):
    a = np.ascontiguousarray(a, dtype=np.float64)
    b = np.ascontiguousarray(b, dtype=np.float64)
    return a.shape == b.shape and np.array_equal(a.view(np.uint64), b.view(np.uint64))


def small(name):
    """An example scenario over a smaller area, so that a test renders it quickly."""
    text = (EXAMPLES / f"{name}.toml").read_text()
    return text[: text.index("[area]")] + SMALL_AREA


@pytest.fixture
def tdoa_bearing(tmp_path):
    path = tmp_path / "scenario.toml"
    # The direction-finding station on the first node: the map holds a NaN there.
    path.write_text(small("tdoa_bearing").replace("lon_deg = 28.1", "lon_deg = 27.0")
                    .replace("lat_deg = 36.3", "lat_deg = 35.0").replace("height_m = 200.0", "height_m = 0.0"))
    return path


def run(*args):
    return cli.main([str(a) for a in args])


def test_every_output_reads_back_as_the_map_of_the_python_api(tmp_path, tdoa_bearing, capsys):
    rasterio = pytest.importorskip("rasterio")
    xr = pytest.importorskip("xarray")
    out = tmp_path / "out"
    out.mkdir()
    names = ["map.png", "map.svg", "map.pdf", "map.nc", "map.tif", "map.csv"]
    assert run("run", tdoa_bearing, *[x for n in names for x in ("-o", out / n)], "--threads", 2) == 0
    assert sorted(p.name for p in out.iterdir()) == sorted(names)

    chosen = scenario.load(tdoa_bearing)
    expected = gdopmap.compute_map(chosen.system, chosen.area, chosen.step_deg)
    assert np.isnan(expected.values).sum() == 1
    table = np.loadtxt(out / "map.csv", delimiter=",", skiprows=1)
    assert same_bits(table[:, 2].reshape(expected.shape), expected.values)
    with rasterio.open(out / "map.tif") as raster:
        assert same_bits(raster.read(1)[::-1], expected.values)
        assert raster.crs.to_epsg() == 4326
        assert raster.transform.c == expected.lon_deg[0] - 0.05
        assert raster.transform.f == expected.lat_deg[-1] + 0.05
    with xr.open_dataset(out / "map.nc") as read:
        assert same_bits(read["gdop"].values, expected.values)
        assert read["gdop"].attrs["c_export"] == "GDOP_Matrix_XD_CX"
    assert (out / "map.png").read_bytes()[:4] == b"\x89PNG"

    line = capsys.readouterr().out.strip()
    assert line.startswith("TdoaBearing: 21 x 31 nodes, GDOP min ")
    assert "0 without a fix, 1 on a receiver" in line and str(out / "map.csv") in line


def test_no_progress_bar_when_stderr_is_not_a_terminal(tmp_path, tdoa_bearing):
    done = subprocess.run([sys.executable, "-m", "gdopmap.cli", "run", str(tdoa_bearing), "-o",
                           str(tmp_path / "map.csv")], capture_output=True, text=True, check=True)
    assert done.stderr == ""
    assert done.stdout.count("\n") == 1


@pytest.mark.parametrize("dpi", [None, 96, 72])
def test_the_picture_is_written_at_its_expected_size(tmp_path, tdoa_bearing, dpi):
    pytest.importorskip("matplotlib")
    from gdopmap import plot

    assert run("run", tdoa_bearing, "-o", tmp_path / "map.png", *(["--dpi", dpi] if dpi else [])) == 0
    header = (tmp_path / "map.png").read_bytes()[16:24]
    expected = plot.picture_size_px((35.0, 37.0), (27.0, 30.0), dpi or 150)
    assert (int.from_bytes(header[:4], "big"), int.from_bytes(header[4:], "big")) == expected
    if dpi is None:
        assert expected[0] == 1080  # 7.2 inches at 150 pixels per inch


# Each case: (text to replace in the tdoa_bearing example, its replacement, the message).
BAD_SCENARIOS = [
    ("[system]", "[system", "TOML syntax error: "),
    ('kind = "TdoaBearing"', 'kind = "TdoaBearing"\nkind = "TdoaFdoa"', "(at line 7, column"),
    ('kind = "TdoaBearing"', 'kind = "Tdoa"', "[system] kind = 'Tdoa': unknown system"),
    ('kind = "TdoaBearing"', "", "[system]: missing key 'kind'"),
    ("sigma_time_s = 100e-9", "", "[system]: missing key 'sigma_time_s' (time-difference error, s)"),
    ("sigma_time_s = 100e-9", 'sigma_time_s = "100 ns"', "[system] sigma_time_s: expected a number, got str"),
    ("sigma_time_s = 100e-9", "sigma_time_s = true", "[system] sigma_time_s: expected a number, got bool"),
    ("sigma_time_s = 100e-9", "sigma_time_s = 100", "[system] sigma_time_s: 100.0 s is not a timing error"),
    ("sigma_bearing_deg = 1.0", "sigma_bearing_deg = -1.0", "[system] sigma_bearing_deg: a standard deviation is not negative"),
    ("sigma_bearing_deg = 1.0", "sigma_bearing_deg = 1.0\nsigma_bearing1_deg = 1.0", "[system]: unknown key 'sigma_bearing1_deg'"),
    ("[system.reference]", "[system.reference_station]", "unknown key 'reference_station'"),
    ("lat_deg = 36.9", "lat_deg = 136.9", "[system.reference]: latitude 136.9 deg is outside [-90, 90]"),
    ("lat_deg = 36.9", "", "[system.reference]: missing key 'lat_deg'"),
    ("lat_deg = 36.9", "lat_deg = 36.9\nalt_m = 3", "[system.reference]: unknown key 'alt_m'"),
    ("lat_deg = 36.9", "lat_deg = 36.9\nreference = 'none'", "reference belongs to [system]"),
    ("lat_deg = 36.9", 'lat_deg = "36.9"', "[system.reference] lat_deg: expected a number, got str"),
    ("[system.reference]", "[system.elsewhere]", "[system]: unknown key 'elsewhere'"),
    ("slot_lon_deg = 28.2", "position_m = [4.2e4, 0.0, 0.0]", "[system.satellite] position_m: (42000.0, 0.0, 0.0) lies inside the Earth"),
    ("slot_lon_deg = 28.2", "position_m = [4.2e7, 0.0]", "[system.satellite] position_m: expected an array of three numbers"),
    ("slot_lon_deg = 28.2", "slot_lon_deg = 28.2\ninclination_deg = 95", "[system.satellite] inclination_deg: expected degrees within [0, 90]"),
    ("slot_lon_deg = 28.2", "", "[system.satellite]: missing key 'slot_lon_deg' or 'position_m'"),
    ("[system.satellite]                 # geostationary at 28.2 E, Earth-centred position from the slot\nslot_lon_deg = 28.2",
     "satellite = 28.2", "[system] satellite: expected a table [system.satellite], got float"),
    ("[system.satellite]", "[system.satellite.position_m]", "[system.satellite] position_m: expected an array of three numbers"),
    ("lat_min_deg = 35.0", "lat_min_deg = 38.0", "[area] lat_min_deg 38.0 is above lat_max_deg 37.0"),
    ("lat_max_deg = 37.0", "lat_max_deg = 97.0", "[area] lat_max_deg 97.0 deg lies beyond the pole"),
    ("step_deg = 0.1", "step_deg = 0.0", "[area] step_deg: expected a positive grid step"),
    ("step_deg = 0.1", "step_deg = 1e-5", "exceed the largest map of 2^31 - 1 nodes"),
    ("step_deg = 0.1", "", "[area]: missing key 'step_deg'"),
    ("[area]", "[areas]", "top level: unknown key 'areas'"),
]


@pytest.mark.parametrize("old, new, message", BAD_SCENARIOS)
def test_bad_scenarios_exit_2_naming_table_and_key_and_write_nothing(tmp_path, capsys, old, new, message):
    text = small("tdoa_bearing")
    assert old in text
    path = tmp_path / "bad.toml"
    path.write_text(text.replace(old, new, 1))
    out = tmp_path / "out"
    out.mkdir()
    assert run("run", path, "-o", out / "map.png", "-o", out / "map.csv") == 2
    error = capsys.readouterr().err
    assert error.startswith(f"gdopmap: error: {path}: ")
    assert message in error
    assert list(out.iterdir()) == []


def test_a_toml_syntax_error_gives_its_line(tmp_path, capsys):
    path = tmp_path / "bad.toml"
    path.write_text('[system]\nkind = "TwoStationBearing"\nsigma_bearing1_deg = 1.0.0\n')
    assert run("run", path, "-o", tmp_path / "map.csv") == 2
    assert "(at line 3, column" in capsys.readouterr().err
    assert not (tmp_path / "map.csv").exists()


def test_a_forgotten_reference_is_refused_rather_than_dropped(tmp_path, capsys):
    text = small("three_satellite_tdoa")
    start = text.index("[system.reference]")
    path = tmp_path / "s.toml"
    path.write_text(text[:start] + text[text.index("[area]"):])
    assert run("run", path, "-o", tmp_path / "map.csv") == 2
    assert "missing key 'reference': give a [system.reference] table, or reference = \"none\"" in (
        capsys.readouterr().err)


@pytest.mark.parametrize(
    "args, message",
    [
        (["-o", "map.xyz"], "unknown output suffix '.xyz'"),
        (["-o", "missing/map.png"], "does not exist"),
        (["-o", "map.csv", "--threads", "-1"], "expected 0 (all hardware threads) or more"),
        (["-o", "map.csv", "--threads", "two"], "expected a whole number of threads"),
        (["-o", "map.png", "--dpi", "5"], "expected 20 to 1200 pixels per inch"),
        ([], "the following arguments are required: -o/--output"),
        (["-o", "map.csv", "--quantity", "cep"], "argument --quantity: invalid choice: 'cep'"),
        (["-o", "map.png", "--ellipses", "1.5"], "expected the probability the ellipses hold"),
        (["-o", "map.png", "--ellipses", "0"], "expected the probability the ellipses hold"),
        (["-o", "map.png", "--ellipses", "0.9", "--no-ellipses"], "not allowed with argument"),
    ],
)
def test_bad_command_lines_exit_2_and_write_nothing(tmp_path, monkeypatch, capsys, tdoa_bearing, args, message):
    monkeypatch.chdir(tmp_path)
    before = sorted(tmp_path.iterdir())
    assert run("run", tdoa_bearing, *args) == 2
    assert message in capsys.readouterr().err
    assert sorted(tmp_path.iterdir()) == before


def test_a_missing_scenario_file_exits_2(tmp_path, capsys):
    assert run("run", tmp_path / "none.toml", "-o", tmp_path / "map.csv") == 2
    assert "cannot read the scenario" in capsys.readouterr().err


def test_a_failure_while_writing_leaves_no_output(tmp_path, tdoa_bearing, monkeypatch, capsys):
    def broken(*args, **kwargs):
        raise OSError(28, "No space left on device")

    monkeypatch.setattr(outputs, "write_geotiff", broken)
    assert run("run", tdoa_bearing, "-o", tmp_path / "map.csv", "-o", tmp_path / "map.tif") == 1
    assert "No space left on device" in capsys.readouterr().err
    assert sorted(p.name for p in tmp_path.iterdir()) == ["scenario.toml"]


def test_an_interrupted_run_exits_130_and_leaves_no_output(tmp_path, tdoa_bearing, monkeypatch, capsys):
    def interrupted(*args, **kwargs):
        raise KeyboardInterrupt

    monkeypatch.setattr(cli.run, "compute_map", interrupted)
    assert run("run", tdoa_bearing, "-o", tmp_path / "map.csv") == 130
    assert "interrupted" in capsys.readouterr().err
    assert not (tmp_path / "map.csv").exists()


def test_systems_lists_every_system_with_its_parameters_and_units(capsys):
    assert run("systems") == 0
    text = capsys.readouterr().out
    for cls in gdopmap.SYSTEMS:
        assert cls.describe() in text
        for field in cls.FIELDS:
            assert f"  {field.name} " in text
    for unit in ("deg, deg, m", "m, m/s", " s ", "Hz", "m/s"):
        assert unit in text
    assert "6378137.4" in text and "sign convention" in text


def test_the_examples_cover_every_export_and_print_ready_to_run(tmp_path, capsys):
    exports, networks = set(), set()
    for name in catalogue.example_names():
        assert run("example", name) == 0
        printed = capsys.readouterr().out
        assert printed == (EXAMPLES / f"{name}.toml").read_text()
        path = tmp_path / f"{name}.toml"
        path.write_text(printed)
        system = scenario.load(path).system
        if isinstance(system, gdopmap.Network):
            networks.add(name)
        else:
            exports.add(system.c_export)
    assert exports == {e for cls in gdopmap.SYSTEMS for e in (cls.C_EXPORT, cls.C_EXPORT_NO_REFERENCE) if e}
    assert networks == {"network_df_four_stations", "network_four_satellite_tdoa",
                        "network_tdoa_fdoa_three_satellites", "network_ground_multilateration",
                        "network_links_vhf_df", "network_links_ground_tdoa", "network_links_satellite_tdoa_fdoa"}
    assert run("example", "network_df") == 0  # a name's unique beginning
    assert capsys.readouterr().out == (EXAMPLES / "network_df_four_stations.toml").read_text()
    for cls in gdopmap.SYSTEMS:  # a class name gives its form with a reference station
        assert run("example", cls.__name__) == 0
        assert f'kind = "{cls.__name__}"' in capsys.readouterr().out
    assert run("example", "FourSatelliteMagic") == 2
    assert f"unknown (one of: {', '.join(catalogue.example_names())})" in capsys.readouterr().err


@pytest.mark.parametrize("name", ["three_satellite_tdoa", "tdoa_fdoa", "two_station_bearing"])
def test_examples_are_realistic(name):
    chosen = scenario.load(EXAMPLES / f"{name}.toml")
    lat_min, lat_max, lon_min, lon_max = chosen.area
    assert (lat_max - lat_min, lon_max - lon_min, chosen.step_deg) == (10.0, 10.0, 0.05)
    for field, value in chosen.system.parameters().items():
        if field.startswith("sat"):
            position = value[0] if isinstance(value[0], tuple) else value
            assert np.linalg.norm(position) == pytest.approx(42_164_172.0)
            if isinstance(value[0], tuple):
                assert 1.0 < np.linalg.norm(value[1]) < 60.0  # inclined: m/s, Earth-fixed
        if field == "sigma_time_s":
            assert 10e-9 <= value <= 1e-6
        if field == "sigma_freq_hz":
            assert 0.01 <= value <= 1.0


def test_nothing_is_fetched_and_nothing_written_outside_the_output_folder(tmp_path, tdoa_bearing):
    """A fresh home and cache, sockets that refuse to connect: every output still appears,
    and nothing else does anywhere but matplotlib's font list."""
    home, cache, mpl, work, out = (tmp_path / n for n in ("home", "cache", "mpl", "work", "out"))
    for folder in (home, cache, mpl, work, out):
        folder.mkdir()
    program = textwrap.dedent(f"""
        import socket, sys
        def refuse(*args, **kwargs):
            raise OSError("no network in this test")
        socket.socket.connect = refuse
        socket.create_connection = refuse
        from gdopmap.cli import main
        sys.exit(main(["run", {str(tdoa_bearing)!r}, "-o", {str(out / "m.png")!r},
                       "-o", {str(out / "m.pdf")!r}, "-o", {str(out / "m.nc")!r},
                       "-o", {str(out / "m.tif")!r}, "-o", {str(out / "m.csv")!r}]))
    """)
    env = {**os.environ, "HOME": str(home), "XDG_CACHE_HOME": str(cache), "MPLCONFIGDIR": str(mpl),
           "XDG_CONFIG_HOME": str(home / ".config")}
    done = subprocess.run([sys.executable, "-c", program], cwd=work, env=env, capture_output=True,
                          text=True)
    assert done.returncode == 0, done.stderr
    assert sorted(p.name for p in out.iterdir()) == ["m.csv", "m.nc", "m.pdf", "m.png", "m.tif"]
    assert list(home.rglob("*")) == [] and list(cache.rglob("*")) == [] and list(work.iterdir()) == []
    assert all(p.name.startswith("fontlist") for p in mpl.rglob("*") if p.is_file())


def test_the_documented_scenario_runs(tmp_path):
    docs = Path(__file__).resolve().parents[2] / "docs" / "scenarios.md"
    if not docs.is_file():
        pytest.skip("run from a checkout of the repository")
    text = docs.read_text()
    start = text.index("```toml\n") + len("```toml\n")
    path = tmp_path / "documented.toml"
    path.write_text(text[start:text.index("```", start)])
    assert run("run", path, "-o", tmp_path / "map.csv") == 0


def test_matplotlib_is_imported_only_for_a_picture(tmp_path, tdoa_bearing):
    program = textwrap.dedent(f"""
        import sys
        from gdopmap.cli import main
        assert main(["run", {str(tdoa_bearing)!r}, "-o", {str(tmp_path / "m.csv")!r}]) == 0
        assert "matplotlib" not in sys.modules
        assert main(["run", {str(tdoa_bearing)!r}, "-o", {str(tmp_path / "m.png")!r}]) == 0
        assert "matplotlib" in sys.modules
    """)
    subprocess.run([sys.executable, "-c", program], check=True, capture_output=True)


@pytest.mark.parametrize("args, code", [(["--help"], 0), ([], 2), (["draw"], 2), (["example"], 2)])
def test_usage(capsys, args, code):
    assert run(*args) == code
    captured = capsys.readouterr()
    assert "usage: gdopmap" in captured.out + captured.err


def test_a_missing_optional_package_is_named_and_nothing_is_written(tmp_path, tdoa_bearing, monkeypatch, capsys):
    import builtins

    real_import = builtins.__import__

    def without_rasterio(name, *args, **kwargs):
        if name.split(".")[0] == "rasterio":
            raise ModuleNotFoundError(f"No module named {name!r}", name=name)
        return real_import(name, *args, **kwargs)

    monkeypatch.setattr(builtins, "__import__", without_rasterio)
    assert run("run", tdoa_bearing, "-o", tmp_path / "map.csv", "-o", tmp_path / "map.tif") == 1
    assert "rasterio is needed for this output: pip install 'gdopmap[all]'" in capsys.readouterr().err
    assert sorted(p.name for p in tmp_path.iterdir()) == ["scenario.toml"]


@pytest.mark.parametrize("quantity", ["cep50", "cep90", "semi-major", "semi-minor",
                                      "orientation", "sigma-up"])
def test_a_quantity_is_what_the_files_hold_and_the_netcdf_holds_every_product(
        tmp_path, tdoa_bearing, capsys, quantity):
    rasterio = pytest.importorskip("rasterio")
    xr = pytest.importorskip("xarray")
    names = ["map.nc", "map.tif", "map.csv"]
    assert run("run", tdoa_bearing, *[x for n in names for x in ("-o", tmp_path / n)],
               "--quantity", quantity) == 0
    chosen = scenario.load(tdoa_bearing)
    expected = gdopmap.error_maps(chosen.system, chosen.area, chosen.step_deg)
    product = gdopmap._error_maps.QUANTITIES[quantity]
    assert product.label in capsys.readouterr().out

    with open(tmp_path / "map.csv") as text:
        assert text.readline() == f"lat_deg,lon_deg,{product.variable}\n"
    table = np.loadtxt(tmp_path / "map.csv", delimiter=",", skiprows=1)
    assert same_bits(table[:, 2], expected[product.variable].values.ravel())

    with rasterio.open(tmp_path / "map.tif") as raster:
        assert raster.descriptions[0] == f"{product.label} ({product.units})"
        assert same_bits(raster.read(1)[::-1], expected[product.variable].values)

    with xr.open_dataset(tmp_path / "map.nc") as stored:
        for p in gdopmap.PRODUCTS:
            assert same_bits(stored[p.variable].values, expected[p.variable].values)
            assert stored[p.variable].attrs["units"] == p.units
            assert stored[p.variable].attrs["grid_mapping"] == "crs"
        assert stored.attrs["Conventions"] == "CF-1.8"
        assert stored.attrs["system"] == "TdoaBearing"


def test_the_gdop_quantity_writes_the_gdop_alone_with_or_without_ellipses(tmp_path, tdoa_bearing):
    xr = pytest.importorskip("xarray")
    chosen = scenario.load(tdoa_bearing)
    gdop = gdopmap.compute_map(chosen.system, chosen.area, chosen.step_deg).values
    assert run("run", tdoa_bearing, "-o", tmp_path / "a.nc", "-o", tmp_path / "a.png") == 0
    assert run("run", tdoa_bearing, "-o", tmp_path / "b.csv", "--no-ellipses") == 0
    with xr.open_dataset(tmp_path / "a.nc") as stored:
        assert list(stored.data_vars) == ["gdop", "crs"]
        assert stored["gdop"].dims == ("latitude", "longitude")
        assert same_bits(stored["gdop"].values, gdop)
    assert same_bits(np.loadtxt(tmp_path / "b.csv", delimiter=",", skiprows=1)[:, 2], gdop.ravel())


@pytest.mark.parametrize("args", [["--quantity", "cep90"], ["--quantity", "orientation",
                                                             "--ellipses", "0.5"],
                                  ["--quantity", "semi-minor", "--no-ellipses"]])
def test_a_picture_of_any_quantity_is_written_at_its_expected_size(tmp_path, tdoa_bearing, args):
    pytest.importorskip("matplotlib")
    from gdopmap import plot

    assert run("run", tdoa_bearing, "-o", tmp_path / "map.png", *args) == 0
    header = (tmp_path / "map.png").read_bytes()[16:24]
    expected = plot.picture_size_px((35.0, 37.0), (27.0, 30.0))
    assert (int.from_bytes(header[:4], "big"), int.from_bytes(header[4:], "big")) == expected


# Each command with one output: the command and its options, the output's option and file.
WRITE_CASES = [
    (["run", "--no-ellipses"], "-o", "map.csv"),
    (["run", "--no-ellipses"], "-o", "map.tif"),
    (["run", "--no-ellipses"], "-o", "map.nc"),
    (["run", "--no-ellipses"], "-o", "map.png"),
    (["run", "--no-ellipses"], "-o", "map.svg"),
    (["run", "--no-ellipses"], "-o", "map.pdf"),
    (["series"], "-o", "series.nc"),
    (["series"], "--worst", "worst.tif"),
    (["series", "--threshold-m", "5e4"], "--fraction", "fraction.nc"),
    (["series"], "--timeline", "timeline.csv"),
    (["series"], "--animation", "maps.gif"),
    (["sweep", "--vary", "sigma_time_s=10e-9:100e-9:5"], "-o", "sweep.csv"),
    (["sweep", "--vary", "sigma_time_s=10e-9:100e-9:5"], "-o", "sweep.nc"),
    (["sweep", "--vary", "sigma_time_s=10e-9:100e-9:5"], "-o", "sweep.png"),
]
WRITE_IDS = [" ".join([c[0], o, n]) for c, o, n in WRITE_CASES]
OVER_TIME = """[time]
start = 2026-12-24T00:00:00Z
stop = 2026-12-24T01:00:00Z
step_min = 20
"""


@pytest.fixture(scope="module")
def over_time(tmp_path_factory):
    """The small tdoa_bearing example over an hour: every command runs on it."""
    path = tmp_path_factory.mktemp("scenario") / "over_time.toml"
    text = small("tdoa_bearing")
    path.write_text(text.replace("[area]", OVER_TIME + "[area]"))
    return path


def command_line(case, scenario, path) -> list[str]:
    (command, *options), option, _name = case
    return [command, str(scenario), *options, option, str(path)]


@pytest.mark.parametrize("case", WRITE_CASES, ids=WRITE_IDS)
@pytest.mark.parametrize("obstacle, words", [
    ("folder in the way", "a folder of that name is in the way"),
    ("missing folder", "folder '{folder}' does not exist"),
])
def test_an_output_that_cannot_be_written_is_refused_before_any_map_is_computed(
        tmp_path, monkeypatch, capsys, over_time, case, obstacle, words):
    def computed(*args, **kwargs):
        raise AssertionError("a map was computed")

    for cls in (*gdopmap.SYSTEMS, gdopmap.Network):
        monkeypatch.setattr(cls, "_compute", computed)
        monkeypatch.setattr(cls, "_compute_error_maps", computed)
    path = tmp_path / case[2]
    if obstacle == "folder in the way":
        path.mkdir()
    else:
        path = tmp_path / "missing" / case[2]
    assert cli.main(command_line(case, over_time, path)) == 2
    err = capsys.readouterr().err
    assert f"gdopmap: error: {case[1]} {path}: {words.format(folder=path.parent)}" in err
    assert sorted(p.name for p in tmp_path.iterdir()) == [p.name for p in [path] if p.exists()]


@pytest.mark.parametrize("case", WRITE_CASES, ids=WRITE_IDS)
def test_a_folder_that_vanishes_before_its_file_is_written_is_named(
        tmp_path, monkeypatch, capsys, over_time, case):
    staged = outputs.staged

    @contextlib.contextmanager
    def folder_removed(paths):
        with staged(paths) as parts:
            shutil.rmtree(paths[0].parent)
            yield parts

    monkeypatch.setattr(outputs, "staged", folder_removed)
    out = tmp_path / "out"
    out.mkdir()
    path = out / case[2]
    assert cli.main(command_line(case, over_time, path)) == 1
    err = capsys.readouterr().err
    assert err == (f"gdopmap: error: cannot write {path}: folder {str(out)!r} does not exist; "
                   f"nothing written\n")
    assert list(tmp_path.iterdir()) == []


# Every command of WRITE_CASES under a file-size limit, as ``ulimit -f`` sets it: a write
# past it fails as on a full disk (with EFBIG rather than ENOSPC) through each writer's
# own error path, C libraries' included; with no byte allowed, the file cannot even be
# begun. One process runs them all.
FILE_SIZE_LIMITS = (0, 256)
_FILE_SIZE_LIMITED = """
import contextlib, io, json, resource, sys
import matplotlib.pyplot, netCDF4, PIL.Image, rasterio, xarray  # imported before the limit
from gdopmap import cli, plot
_soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
for limit, arguments in json.loads(sys.argv[1]):
    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, hard))
    err = io.StringIO()
    with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(err):
        code = cli.main(arguments)
    print(json.dumps([code, err.getvalue()]), flush=True)
"""
FULL_DISK_CASES = [(limit, case) for limit in FILE_SIZE_LIMITS for case in WRITE_CASES]


@pytest.fixture(scope="module")
def full_disk_runs(tmp_path_factory, over_time):
    """Per case of FULL_DISK_CASES: its output path and the run's exit code and stderr."""
    pytest.importorskip("resource")
    root = tmp_path_factory.mktemp("full")
    paths = [root / f"case{k}" / case[2] for k, (_limit, case) in enumerate(FULL_DISK_CASES)]
    for path in paths:
        path.parent.mkdir()
    runs = [(limit, command_line(case, over_time, path))
            for (limit, case), path in zip(FULL_DISK_CASES, paths)]
    import json

    done = subprocess.run([sys.executable, "-c", _FILE_SIZE_LIMITED, json.dumps(runs)],
                          capture_output=True, text=True, timeout=300)
    results = [json.loads(line) for line in done.stdout.splitlines()]
    return paths, results, done


@pytest.mark.parametrize("k", range(len(FULL_DISK_CASES)),
                         ids=[f"{limit} bytes: {name}" for limit in FILE_SIZE_LIMITS for name in WRITE_IDS])
def test_a_full_disk_is_told_alike_by_every_writer_naming_the_file(full_disk_runs, k):
    paths, results, done = full_disk_runs
    assert k < len(results), f"the run ended with {done.returncode}: {done.stderr[-2000:]}"
    code, err = results[k]
    assert (code, err) == (1, f"gdopmap: error: cannot write {paths[k]}: File too large; "
                              f"nothing written\n")
    assert list(paths[k].parent.iterdir()) == []
