"""Map files read back: every value bit for bit, and the georeferencing of each format."""

import os
import shutil
from pathlib import Path

import numpy as np
import pytest

import gdopmap
from gdopmap import cli, outputs
from gdopmap.cli import formats, options
from series_cases import SAT_A, SAT_B

STEP = 0.05
# A station on a node, so the map holds a NaN.
SYSTEM = gdopmap.TwoStationBearing(station1=(25.1, 30.1, 0.0), station2=(25.3, 30.2, 0.0),
                                   sigma_bearing1_deg=1.0, sigma_bearing2_deg=2.0)


def _grid(lat0=30.0, lon0=25.0, rows=7, cols=9):
    # Accumulated axes, as the library lays them out.
    lat = np.empty(rows)
    lon = np.empty(cols)
    lat[0], lon[0] = lat0, lon0
    for i in range(1, rows):
        lat[i] = lat[i - 1] + STEP
    for j in range(1, cols):
        lon[j] = lon[j - 1] + STEP
    values = np.random.default_rng(7).uniform(100.0, 5e4, (rows, cols))
    values[rows // 2, 3] = np.nan  # on a receiver
    values[rows - 1, 0] = np.inf  # no fix
    values[0, 1] = 0.0
    values[-1, -1] = 5e-324  # smallest subnormal: text must keep every bit
    return values, lat, lon


def same_bits(a, b):
    a = np.ascontiguousarray(a, dtype=np.float64)
    b = np.ascontiguousarray(b, dtype=np.float64)
    return a.shape == b.shape and np.array_equal(a.view(np.uint64), b.view(np.uint64))


def test_csv_holds_one_row_a_node_with_every_bit(tmp_path):
    values, lat, lon = _grid()
    path = tmp_path / "map.csv"
    outputs.write_csv(path, values, lat, lon)
    lines = path.read_text().splitlines()
    assert lines[0] == "lat_deg,lon_deg,gdop_m"
    assert len(lines) == 1 + values.size
    table = np.loadtxt(path, delimiter=",", skiprows=1)
    assert same_bits(table[:, 0], np.repeat(lat, lon.size))
    assert same_bits(table[:, 1], np.tile(lon, lat.size))
    # NaN is written as "nan"; loadtxt reads the canonical quiet NaN, the library's too.
    assert same_bits(table[:, 2], values.ravel())
    assert lines[1 + 3 * lon.size + 3].endswith(",nan") and lines[1 + 6 * lon.size].endswith(",inf")


@pytest.mark.parametrize("rows", [7, 1])
def test_geotiff_is_north_up_epsg4326_with_pixel_centres_on_the_nodes(tmp_path, rows):
    rasterio = pytest.importorskip("rasterio")
    values, lat, lon = _grid(rows=rows)
    path = tmp_path / "map.tif"
    outputs.write_geotiff(path, values, lat, lon, STEP, description="test")
    with rasterio.open(path) as raster:
        assert raster.crs.to_epsg() == 4326
        assert (raster.width, raster.height, raster.count) == (lon.size, lat.size, 1)
        assert raster.dtypes == ("float64",)
        t = raster.transform
        assert (t.a, t.b, t.d, t.e) == (STEP, 0.0, 0.0, -STEP)  # north-up, square pixels
        assert t.c == lon[0] - STEP / 2
        assert t.f == lat[-1] + STEP / 2
        # Row 0 is the northernmost latitude; pixel centres fall on the nodes.
        x, y = raster.xy(0, 0)
        assert x == pytest.approx(lon[0], abs=1e-12) and y == pytest.approx(lat[-1], abs=1e-12)
        x, y = raster.xy(rows - 1, lon.size - 1)
        assert x == pytest.approx(lon[-1], abs=1e-9) and y == pytest.approx(lat[0], abs=1e-9)
        # The raster covers the area and half a step beyond its outer nodes.
        assert raster.bounds == pytest.approx(
            (lon[0] - STEP / 2, lat[0] - STEP / 2, lon[-1] + STEP / 2, lat[-1] + STEP / 2), abs=1e-9)
        band = raster.read(1)
        assert np.isnan(raster.nodata)
        assert raster.tags(1)["units"] == "m"
    assert same_bits(band[::-1], values)  # NaN stays NaN, +inf stays +inf


def _without_netcdf4(monkeypatch) -> None:
    """Imports as on a machine without netCDF4, where xarray writes with h5netcdf."""
    import builtins

    real_import = builtins.__import__

    def without_netcdf4(name, *args, **kwargs):
        if name == "netCDF4":
            raise ImportError(name)
        return real_import(name, *args, **kwargs)

    monkeypatch.setattr(builtins, "__import__", without_netcdf4)


@pytest.mark.parametrize("engine", ["netcdf4", "h5netcdf"])
def test_netcdf_follows_cf_and_keeps_every_bit(tmp_path, engine, monkeypatch):
    xr = pytest.importorskip("xarray")
    pytest.importorskip("netCDF4" if engine == "netcdf4" else "h5netcdf")
    if engine == "h5netcdf":
        _without_netcdf4(monkeypatch)
    gdop_map = gdopmap.compute_map(SYSTEM, (30.0, 30.3, 25.0, 25.4), STEP)
    values, lat, lon = gdop_map.values, gdop_map.lat_deg, gdop_map.lon_deg
    array = gdop_map.to_xarray()
    path = tmp_path / "map.nc"
    outputs.write_netcdf(path, array, title="a test map")
    monkeypatch.undo()
    with xr.open_dataset(path, engine=engine) as read:
        assert read.attrs["Conventions"] == "CF-1.8"
        assert read.attrs["title"] == "a test map"
        assert same_bits(read["gdop"].values, values)
        assert read["gdop"].dims == ("latitude", "longitude")
        assert same_bits(read["latitude"].values, lat) and same_bits(read["longitude"].values, lon)
        assert read["latitude"].attrs["standard_name"] == "latitude"
        assert read["latitude"].attrs["units"] == "degrees_north"
        assert read["longitude"].attrs["units"] == "degrees_east"
        gdop = read["gdop"]
        assert gdop.attrs["units"] == "m" and gdop.attrs["grid_mapping"] == "crs"
        assert gdop.attrs["system"] == "TwoStationBearing"
        assert gdop.attrs["station1_lat_deg"] == 30.1 and gdop.attrs["sigma_bearing2_deg"] == 2.0
        crs = read["crs"].attrs
        assert crs["grid_mapping_name"] == "latitude_longitude"
        assert crs["semi_major_axis"] == 6378137.4


@pytest.mark.parametrize("engine", ["netcdf4", "h5netcdf"])
def test_every_variable_of_a_map_reads_back_with_its_type(tmp_path, engine, monkeypatch):
    # A network's map holds besides its values the flags of the nodes seen and the count
    # of the measurements each node uses: each stored as the type it has in memory.
    xr = pytest.importorskip("xarray")
    pytest.importorskip("netCDF4" if engine == "netcdf4" else "h5netcdf")
    network = gdopmap.Network(
        receivers={"df1": gdopmap.Station(position=(25.1, 30.1, 0.0), sigma_bearing_deg=1.0),
                   "df2": gdopmap.Station(position=(25.3, 30.2, 0.0), sigma_bearing_deg=2.0)},
        measurements=[("bearing", "df1"), ("bearing", "df2")])
    data = gdopmap.compute_map(network, (30.0, 30.3, 25.0, 25.4), STEP).to_xarray()
    if engine == "h5netcdf":
        _without_netcdf4(monkeypatch)
    outputs.write_netcdf(tmp_path / "map.nc", data)
    monkeypatch.undo()
    with xr.open_dataset(tmp_path / "map.nc", engine=engine) as read:
        for name, variable in data.to_dataset().variables.items():
            assert read[name].dtype == variable.dtype, name
            assert np.array_equal(read[name].values, variable.values, equal_nan=True), name


# Receiver names NetCDF cannot hold at the start of an attribute or variable name: a slash,
# a backslash (CDL's escape), a first character it refuses, a control character, and a
# name too long once an attribute's suffix is added.
ODD_NAMES = ["DF-1/North", "DF\\1", "-1 West", "tab\there", "N" * 250]


@pytest.mark.parametrize("name", ODD_NAMES, ids=ascii)
def test_a_receiver_name_netcdf_cannot_hold_is_encoded_and_reads_back(tmp_path, name):
    xr = pytest.importorskip("xarray")
    network = gdopmap.Network(
        receivers={name: gdopmap.Station(position=(25.1, 30.1, 0.0), sigma_bearing_deg=1.0),
                   "df2": gdopmap.Station(position=(25.3, 30.2, 0.0), sigma_bearing_deg=2.0)},
        measurements=[("bearing", name), ("bearing", "df2")])
    gdop_map = gdopmap.compute_map(network, (30.0, 30.3, 25.0, 25.4), STEP)
    outputs.write_netcdf(tmp_path / "map.nc", gdop_map.to_xarray())
    with xr.open_dataset(tmp_path / "map.nc") as read:
        assert same_bits(read["gdop"].values, gdop_map.values)
        attrs = read["gdop"].attrs
    assert attrs["receiver1_name"] == name
    assert (attrs["receiver1_lat_deg"], attrs["receiver1_sigma_bearing_deg"]) == (30.1, 1.0)
    assert attrs["df2_lat_deg"] == 30.2  # a name NetCDF holds stays as it is
    assert attrs["measurements"] == f"bearing {name}; bearing df2"


# A network whose satellites move: in a series their states are variables over time, and
# a sweep's dimensions are named by the receiver's parameter.
NETWORK_OVER_TIME = f"""[system]
kind = "network"
measurements = [["tdoa", "S/1", "S2"], ["tdoa", "S/1", "S3"]]
[system.receivers."S/1"]
type = "satellite"
tle = ["{SAT_A[0]}", "{SAT_A[1]}"]
sigma_time_s = 30e-9
[system.receivers.S2]
type = "satellite"
tle = ["{SAT_B[0]}", "{SAT_B[1]}"]
sigma_time_s = 30e-9
[system.receivers.S3]
type = "satellite"
slot_lon_deg = 125.0
sigma_time_s = 30e-9
[system.reference]
lon_deg = 105.0
lat_deg = 20.0
[time]
start = 2026-12-24T00:00:00Z
stop = 2026-12-24T02:00:00Z
step_min = 60
[area]
lat_min_deg = 15.0
lat_max_deg = 25.0
lon_min_deg = 100.0
lon_max_deg = 110.0
step_deg = 0.5
"""


@pytest.mark.parametrize("arguments", [
    ["run", "-o"],
    ["run", "--quantity", "cep50", "-o"],
    ["series", "-o"],
    ["series", "--worst"],
    ["sweep", "--vary", "S/1.sigma_time_s=10e-9:50e-9:3", "-o"],
], ids=" ".join)
def test_every_netcdf_writer_encodes_a_receiver_name_it_cannot_hold(tmp_path, arguments):
    xr = pytest.importorskip("xarray")
    pytest.importorskip("skyfield")
    scenario = tmp_path / "network.toml"
    scenario.write_text(NETWORK_OVER_TIME)
    path = tmp_path / "out.nc"
    assert cli.main([arguments[0], str(scenario), *arguments[1:], str(path)]) == 0
    with xr.open_dataset(path) as read:
        attrs = [read.attrs, *(read[name].attrs for name in read.variables)]
        names = {a["receiver1_name"] for a in attrs if "receiver1_name" in a}
        variables, dims = set(read.variables), set(read.dims)
    assert names == {"S/1"}
    if arguments[:2] == ["series", "-o"]:
        assert {"receiver1_x_m", "receiver1_vz_mps", "S2_x_m"} <= variables
    if arguments[0] == "sweep":
        assert "receiver1.sigma_time_s" in dims


def test_outputs_appear_together_or_not_at_all(tmp_path):
    old = tmp_path / "b.csv"
    old.write_text("an older file\n")
    paths = [tmp_path / "a.csv", old]

    def fails_second(part, path):
        if path == old:
            raise OSError("disk full")
        part.write_text("complete\n")

    with pytest.raises(OSError, match="disk full"):
        formats.write_all(paths, {"csv": fails_second})
    assert sorted(p.name for p in tmp_path.iterdir()) == ["b.csv"]
    assert old.read_text() == "an older file\n"

    formats.write_all(paths, {"csv": lambda part, path: part.write_text(path.name)})
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.csv", "b.csv"]
    assert old.read_text() == "b.csv"
    umask = os.umask(0)
    os.umask(umask)
    assert (old.stat().st_mode & 0o777) == 0o666 & ~umask


@pytest.mark.parametrize("obstacle, reason", [
    (lambda path: path.mkdir(), "a folder of that name is in the way"),
    (lambda path: shutil.rmtree(path.parent), "folder '{folder}' does not exist"),
], ids=["a folder made in its place", "its folder removed"])
def test_an_obstacle_met_once_the_files_are_written_is_told_by_the_file(tmp_path, obstacle, reason):
    first, second = tmp_path / "a.csv", tmp_path / "sub" / "b.csv"
    second.parent.mkdir()
    with pytest.raises(outputs.OutputError) as raised:
        with outputs.staged([first, second]) as parts:
            for part in parts:
                part.write_text("complete\n")
            obstacle(second)
    assert raised.value.filename == str(second)
    assert raised.value.strerror == reason.format(folder=second.parent)
    assert not first.exists()  # all the files or none
    assert not [p for p in tmp_path.rglob("*") if p.is_file()]


@pytest.mark.parametrize(
    "names, message",
    [
        (["map.png", "map.xyz"], "unknown output suffix '.xyz'"),
        (["map"], r"unknown output suffix '\(none\)'"),
        (["no-such-folder/map.png"], "does not exist"),
        (["map.csv", "./map.csv"], "given twice"),
    ],
)
def test_bad_output_names_are_refused_before_anything_is_computed(tmp_path, monkeypatch, names, message):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(options.UsageError, match=message):
        options.output_paths("-o", names, formats.SUFFIXES)


def test_every_suffix_has_a_writer():
    for suffix in formats.SUFFIXES:
        assert formats.format_of(Path("x" + suffix)) in {"picture", "netcdf", "geotiff", "csv"}
        assert formats.format_of(Path("x" + suffix.upper())) == formats.format_of(Path("x" + suffix))
