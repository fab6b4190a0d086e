"""Elevation rasters: heights on a geoid turned into ellipsoidal ones as Debian's own PROJ
tools turn them; cells placed where the raster puts them on any CRS and orientation;
no-data kept; every bad input refused by its argument before anything is read."""

from __future__ import annotations

import os
import shutil
import subprocess

import numpy as np
import pytest

pytest.importorskip("rasterio")
pytest.importorskip("pyproj")

import pyproj  # noqa: E402
import rasterio  # noqa: E402
from rasterio.transform import Affine, from_origin  # noqa: E402

from gdopmap import _dem, memory, synthetic_terrain  # noqa: E402
from gdopmap._checks import ArgumentTypeError, ArgumentValueError  # noqa: E402

EGM96_GRID = "/usr/share/proj/egm96_15.gtx"  # Debian's proj-data


@pytest.fixture(scope="module")
def hills(tmp_path_factory):
    """The synthetic DEM, SRTM-like: 300 x 300 cells of 0.01 deg with voids."""
    return synthetic_terrain.write_synthetic_dem(tmp_path_factory.mktemp("dem") / "hills.tif", voids=6)


def _write(path, values, transform, crs="EPSG:4326", nodata=None):
    values = np.asarray(values)
    with rasterio.open(path, "w", driver="GTiff", width=values.shape[1], height=values.shape[0], count=1,
                       dtype=values.dtype, crs=crs, transform=transform, nodata=nodata) as raster:
        raster.write(values, 1)
    return path


def test_heights_on_egm96_become_ellipsoidal_as_debians_gdaltransform_makes_them(hills):
    gdaltransform = shutil.which("gdaltransform")
    if gdaltransform is None or not os.path.exists(EGM96_GRID):
        pytest.skip("gdal-bin and proj-data are not installed (scripts/install-deps.sh)")
    grid = _dem.read_geotiff(hills, vertical_datum="egm96")
    with rasterio.open(hills) as raster:
        file_heights = raster.read(1)
    # Cells with distinct rows and columns, in each part of the raster.
    cells = [(0, 0), (17, 251), (150, 149), (233, 41), (299, 299)]
    cells = [(i, j) for i, j in cells if file_heights[i, j] != synthetic_terrain.NO_DATA]
    points = [(grid.west_lon_deg + j * grid.cell_lon_deg, grid.north_lat_deg - i * grid.cell_lat_deg,
               float(file_heights[i, j])) for i, j in cells]
    # Debian's GDAL and PROJ, with the grid of proj-data: no part of pyproj's own build.
    printed = subprocess.run([gdaltransform, "-s_srs", "EPSG:4326+5773", "-t_srs", "EPSG:4979"],
                             input="".join(f"{lon!r} {lat!r} {h!r}\n" for lon, lat, h in points),
                             capture_output=True, text=True, check=True, timeout=60).stdout
    expected = [float(line.split()[2]) for line in printed.splitlines()]
    assert len(expected) == len(cells)
    actual = [float(grid.heights_m[i, j]) for i, j in cells]
    assert actual == pytest.approx(expected, abs=0.01)
    # Not the ballpark transformation: the geoid here lies 20 to 40 m above the ellipsoid.
    assert min(a - h for a, (_, _, h) in zip(actual, points)) > 15.0


def test_a_geoid_grid_the_user_names_gives_what_proj_finds_for_itself(hills, tmp_path):
    if not os.path.exists(EGM96_GRID):
        pytest.skip("proj-data is not installed (scripts/install-deps.sh)")
    folder = tmp_path / "my grids"  # a space, which PROJ's own parser splits on
    folder.mkdir()
    named = folder / "egm 96.gtx"
    shutil.copyfile(EGM96_GRID, named)
    by_proj = _dem.read_geotiff(hills, vertical_datum="egm96")
    by_name = _dem.read_geotiff(hills, vertical_datum="egm96", geoid_grid=named)
    np.testing.assert_array_equal(by_name.heights_m, by_proj.heights_m)
    assert "egm 96.gtx" in by_name.source and "EGM96" in by_name.source


# A plane of heights over the raster's own cells, which bilinear resampling keeps
# exactly: read back at each cell's place it must be the plane's there, whatever the
# raster's CRS and the order of its rows and columns.
@pytest.mark.parametrize("crs, transform", [
    ("EPSG:4326", from_origin(36.0, 41.0, 0.01, 0.008)),                       # north up
    ("EPSG:4326", Affine(0.01, 0.0, 36.0, 0.0, 0.008, 40.8)),                  # south up
    ("EPSG:4326", Affine(-0.01, 0.0, 36.4, 0.0, -0.008, 41.0)),                # east to west
    ("EPSG:4284", from_origin(30.0, 50.0, 0.01, 0.008)),                       # Pulkovo 1942: another datum
    ("EPSG:32637", from_origin(330_000.0, 4_540_000.0, 900.0, 900.0)),         # UTM 37N, metres
    ("EPSG:3857", Affine(900.0, 150.0, 4_007_000.0, 150.0, -900.0, 5_010_000.0)),  # rotated cells
])
def test_cells_lie_where_the_raster_puts_them(tmp_path, crs, transform):
    rows, cols = 25, 40

    def plane(col, row):  # of the pixel coordinates of a place, 0.5 at the first centre
        return 400.0 + 3.0 * col + 7.0 * row

    col, row = np.meshgrid(np.arange(cols) + 0.5, np.arange(rows) + 0.5)
    path = _write(tmp_path / "plane.tif", plane(col, row).astype(np.float32), transform, crs)
    grid = _dem.read_geotiff(path, vertical_datum="ellipsoid")
    heights = grid.heights_m
    assert heights.dtype == np.float32 and heights.flags.c_contiguous
    lon_axis = grid.west_lon_deg + np.arange(heights.shape[1]) * grid.cell_lon_deg
    lat_axis = grid.north_lat_deg - np.arange(heights.shape[0]) * grid.cell_lat_deg
    to_raster = pyproj.Transformer.from_crs("EPSG:4326", crs, always_xy=True)
    at_col, at_row = ~transform @ to_raster.transform(*np.meshgrid(lon_axis, lat_axis))
    # Where the raster's cell centres surround a place, the plane (to float32's rounding
    # of some hundred metres); beyond its cells, no data.
    within = (0.0 <= at_col) & (at_col <= cols) & (0.0 <= at_row) & (at_row <= rows)
    between = (0.5 <= at_col) & (at_col <= cols - 0.5) & (0.5 <= at_row) & (at_row <= rows - 0.5)
    assert between.mean() > 0.5
    np.testing.assert_allclose(heights[between], plane(at_col, at_row)[between], atol=0.01)
    assert np.isnan(heights[~within]).all() and np.isfinite(heights[between]).all()


def test_a_projected_raster_is_resampled_no_coarser_than_its_cells(tmp_path):
    transform = from_origin(520_000.0, 4_620_000.0, 250.0, 250.0)
    path = _write(tmp_path / "utm.tif", np.zeros((120, 160), np.float32), transform, "EPSG:32636")
    grid = _dem.read_geotiff(path, vertical_datum="ellipsoid")
    # The least distance on the ground between neighbouring cell centres of the raster,
    # over all of them: about 250 m, by UTM's scale there.
    geod = pyproj.Geod(ellps="WGS84")
    to_lon_lat = pyproj.Transformer.from_crs("EPSG:32636", "EPSG:4326", always_xy=True)
    col, row = np.meshgrid(np.arange(160) + 0.5, np.arange(120) + 0.5)
    lon, lat = to_lon_lat.transform(*(transform @ (col, row)))
    cell_m = min(geod.inv(lon[:, :-1], lat[:, :-1], lon[:, 1:], lat[:, 1:])[2].min(),
                 geod.inv(lon[:-1], lat[:-1], lon[1:], lat[1:])[2].min())
    # The lon/lat cells' sides where they are longest: the east side at the south edge
    # (nearer the equator), the north side at the north edge.
    rows, cols = grid.heights_m.shape
    west, north = grid.west_lon_deg, grid.north_lat_deg
    south = north - (rows - 1) * grid.cell_lat_deg
    east_side = geod.inv(west, south, west + grid.cell_lon_deg, south)[2]
    north_side = geod.inv(west, north - grid.cell_lat_deg, west, north)[2]
    assert max(east_side, north_side) <= cell_m
    assert min(east_side, north_side) > 0.8 * cell_m  # and not needlessly finer


def test_no_data_cells_are_kept_as_no_data(tmp_path):
    values = np.arange(30 * 40, dtype=np.int16).reshape(30, 40) + 100
    void = np.zeros(values.shape, bool)
    void[5:8, 10:14] = True
    void[29, 0] = True
    values[void] = -32768
    geographic = _write(tmp_path / "void.tif", values, from_origin(30.0, 40.0, 0.01, 0.01), nodata=-32768)
    grid = _dem.read_geotiff(geographic, vertical_datum="egm96")
    np.testing.assert_array_equal(np.isnan(grid.heights_m), void)
    # Resampled, a void stays no data (no cell takes -32768 m, nor a blend with it).
    projected = _write(tmp_path / "void_utm.tif", values, from_origin(500_000.0, 4_400_000.0, 1000.0, 1000.0),
                       "EPSG:32636", nodata=-32768)
    heights = _dem.read_geotiff(projected, vertical_datum="ellipsoid").heights_m
    finite = heights[np.isfinite(heights)]
    assert finite.size and finite.min() >= 100.0 and finite.max() <= values.max()
    assert np.isnan(heights[1:-1, 1:-1]).any()


def test_a_scaled_raster_gives_its_heights_in_metres(tmp_path):
    path = _write(tmp_path / "decimetres.tif", np.full((4, 5), 1234, np.int16), from_origin(30.0, 40.0, 0.1, 0.1))
    with rasterio.open(path, "r+") as raster:
        raster.scales, raster.offsets = (0.1,), (5.0,)
    heights = _dem.read_geotiff(path, vertical_datum="ellipsoid").heights_m
    np.testing.assert_allclose(heights, 128.4, rtol=1e-6)


@pytest.fixture
def without_debians_grids(monkeypatch, tmp_path):
    """PROJ as pyproj's wheel has it, finding no geoid grid: Debian's folder replaced by an
    empty one, pyproj's search path set back before and after."""
    own = pyproj.datadir.get_data_dir().split(":")[0]
    pyproj.datadir.set_data_dir(own)
    empty = tmp_path / "no grids"
    empty.mkdir()
    monkeypatch.setattr(_dem, "DEBIAN_PROJ_DATA", str(empty))
    yield
    pyproj.datadir.set_data_dir(own)


def _text_file(tmp_path):
    path = tmp_path / "notes.tif"
    path.write_text("heights: high\n")
    return path


def _truncated(tmp_path, hills):
    path = tmp_path / "cut.tif"
    data = hills.read_bytes()
    path.write_bytes(data[: len(data) // 2])
    return path


def _without_crs(tmp_path):
    with rasterio.open(tmp_path / "nowhere.tif", "w", driver="GTiff", width=3, height=3, count=1,
                       dtype="int16") as raster:
        raster.write(np.zeros((3, 3), np.int16), 1)
    return tmp_path / "nowhere.tif"


def _on_egm2008(tmp_path):
    return _write(tmp_path / "copernicus.tif", np.zeros((3, 3), np.float32), from_origin(30.0, 40.0, 0.1, 0.1),
                  "EPSG:4326+3855")


# (case, keyword arguments made from tmp_path and the synthetic DEM, the refusal's class,
# its argument, words of its reason)
REFUSALS = [
    ("missing file", lambda t, h: dict(path=t / "absent.tif", vertical_datum="egm96"),
     ArgumentValueError, "path", "No such file"),
    ("a folder", lambda t, h: dict(path=t, vertical_datum="egm96"), ArgumentValueError, "path", "is a folder"),
    ("not a path", lambda t, h: dict(path=42, vertical_datum="egm96"), ArgumentTypeError, "path",
     "expected the path of a raster file"),
    ("not a raster", lambda t, h: dict(path=_text_file(t), vertical_datum="egm96"), ArgumentValueError,
     "path", "cannot be read as a raster"),
    ("truncated", lambda t, h: dict(path=_truncated(t, h), vertical_datum="egm96"), ArgumentValueError,
     "path", "cannot be read as a raster"),
    ("no CRS", lambda t, h: dict(path=_without_crs(t), vertical_datum="egm96"), ArgumentValueError, "path",
     "has no coordinate reference system"),
    ("unknown datum", lambda t, h: dict(path=h, vertical_datum="wgs84"), ArgumentValueError,
     "vertical_datum", "unknown vertical datum 'wgs84': expected one of 'egm96', 'egm2008', 'ellipsoid'"),
    ("datum not a name", lambda t, h: dict(path=h, vertical_datum=96), ArgumentTypeError, "vertical_datum",
     "expected one of"),
    ("datum other than declared", lambda t, h: dict(path=_on_egm2008(t), vertical_datum="egm96"),
     ArgumentValueError, "vertical_datum", "declares its heights on EGM2008 height (EPSG:3855)"),
    ("no EGM2008 grid", lambda t, h: dict(path=h, vertical_datum="egm2008"), ArgumentValueError, "geoid_grid",
     "needs PROJ's geoid grid us_nga_egm08_25.tif, which PROJ does not find"),
    ("missing grid file", lambda t, h: dict(path=h, vertical_datum="egm2008", geoid_grid=t / "egm08_25.gtx"),
     ArgumentValueError, "geoid_grid", "No such file"),
    ("not a grid", lambda t, h: dict(path=h, vertical_datum="egm2008", geoid_grid=_text_file(t)),
     ArgumentValueError, "geoid_grid", "is not a geoid grid PROJ reads"),
    ("grid for the ellipsoid", lambda t, h: dict(path=h, vertical_datum="ellipsoid", geoid_grid=EGM96_GRID),
     ArgumentValueError, "geoid_grid", "heights above the ellipsoid take no geoid grid"),
]


@pytest.mark.parametrize("case, arguments, error, name, words", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_bad_input_is_refused_by_its_argument(tmp_path, hills, case, arguments, error, name, words):
    with pytest.raises(error) as refused:
        _dem.read_geotiff(**arguments(tmp_path, hills))
    assert refused.value.argument.name == name
    assert words in refused.value.reason


def test_a_missing_egm96_grid_is_refused_never_taken_as_zero(hills, without_debians_grids):
    with pytest.raises(ArgumentValueError) as refused:
        _dem.read_geotiff(hills, vertical_datum="egm96")
    assert refused.value.argument.name == "geoid_grid"
    assert "needs PROJ's geoid grid us_nga_egm96_15.tif" in refused.value.reason
    assert "proj-data" in refused.value.reason


def test_a_grid_on_projs_network_is_not_fetched(hills, without_debians_grids):
    # PROJ_NETWORK=ON would let PROJ download the grid; the reader still refuses.
    pyproj.network.set_network_enabled(True)
    try:
        with pytest.raises(ArgumentValueError) as refused:
            _dem.read_geotiff(hills, vertical_datum="egm96")
    finally:
        pyproj.network.set_network_enabled(False)
    assert refused.value.argument.name == "geoid_grid"
    assert "needs PROJ's geoid grid us_nga_egm96_15.tif" in refused.value.reason


@pytest.fixture(scope="module")
def hills_on_utm(tmp_path_factory):
    return synthetic_terrain.write_synthetic_dem(tmp_path_factory.mktemp("dem") / "utm.tif", rows=200, cols=100,
                                                 crs="EPSG:32636", west=500_000.0, north=4_600_000.0, cell=500.0)


@pytest.mark.parametrize("raster, room, words", [
    # 90,000 cells at 9 bytes each while they are read
    ("hills", 500_000, "its 300 x 300 cells need about 810 kB"),
    # resampled through GDAL's warper: its 64 MiB and 4 bytes a lon/lat cell
    ("hills_on_utm", 60_000_000, "lon/lat cells, need about 67.2 MB"),
])
def test_a_raster_too_large_for_memory_is_refused_before_a_cell_is_read(request, monkeypatch, raster, room, words):
    path = request.getfixturevalue(raster)
    monkeypatch.setattr(memory, "available_bytes", lambda: memory.BASELINE_BYTES + room)

    def never(*args):
        raise AssertionError("read although it cannot fit")

    monkeypatch.setattr(_dem, "_band", never)
    with pytest.raises(ArgumentValueError) as refused:
        _dem.read_geotiff(path, vertical_datum="egm96")
    assert refused.value.argument.name == "path"
    assert words in refused.value.reason
    assert "gdal_translate -projwin" in refused.value.reason


def test_the_synthetic_dem_is_the_same_for_a_seed_and_shaped_like_relief():
    a, b = synthetic_terrain.synthetic_heights(seed=4), synthetic_terrain.synthetic_heights(seed=4)
    np.testing.assert_array_equal(a, b)
    assert not np.array_equal(a, synthetic_terrain.synthetic_heights(seed=5))
    assert 40.0 <= a.min() and 1500.0 < a.max() < 2500.0
    # Relief: a plain, slopes of a few tens of metres a cell, and no cliff.
    slope = np.abs(np.diff(a, axis=1))
    assert (a < 150.0).mean() > 0.1
    assert 5.0 < np.median(slope) < 60.0 and slope.max() < 600.0
