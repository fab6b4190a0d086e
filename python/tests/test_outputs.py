"""Map files read back: every value bit for bit, and the georeferencing of each format."""

import os
from pathlib import Path

import numpy as np
import pytest

import gdopmap
from gdopmap import outputs
from gdopmap.cli import formats, options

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


@pytest.mark.parametrize("engine", ["netcdf4", "h5netcdf"])
def test_netcdf_follows_cf_and_keeps_every_bit(tmp_path, engine, monkeypatch):
    xr = pytest.importorskip("xarray")
    pytest.importorskip("netCDF4" if engine == "netcdf4" else "h5netcdf")
    if engine == "h5netcdf":
        import builtins

        real_import = builtins.__import__

        def without_netcdf4(name, *args, **kwargs):
            if name == "netCDF4":
                raise ImportError(name)
            return real_import(name, *args, **kwargs)

        monkeypatch.setattr(builtins, "__import__", without_netcdf4)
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
