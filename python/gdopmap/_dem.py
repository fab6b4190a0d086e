"""Elevation rasters: a digital elevation model read from a GeoTIFF onto a regular lon/lat
grid of heights above the WGS-84 ellipsoid.

DEMs give heights above a geoid (EGM96 for SRTM, GMTED2010 and DTED; EGM2008 for
Copernicus), which lies tens of metres above or below the ellipsoid; the heights are
turned into ellipsoidal ones once, here, with the geoid undulation N that PROJ
interpolates in its own grid (h = H + N). A raster on a projected CRS, or on another
datum, is resampled onto a lon/lat grid no coarser than its own cells.
"""

from __future__ import annotations

import math
import os
import warnings
from dataclasses import dataclass
from typing import NamedTuple

import numpy as np

from . import memory
from ._checks import Argument, ArgumentTypeError, ArgumentValueError, describe

class VerticalDatum(NamedTuple):
    """What a DEM's heights may be above: ``epsg`` the EPSG code of the vertical CRS of a
    geoid's heights (None: the ellipsoid's), ``proj_grid`` the name PROJ finds the geoid's
    grid by, ``words`` how a source is told."""

    epsg: int | None
    proj_grid: str | None
    words: str


VERTICAL_DATUMS = {
    "egm96": VerticalDatum(5773, "us_nga_egm96_15.tif", "heights on EGM96"),
    "egm2008": VerticalDatum(3855, "us_nga_egm08_25.tif", "heights on EGM2008"),
    "ellipsoid": VerticalDatum(None, None, "ellipsoidal heights"),
}

# Debian's proj-data puts PROJ's grids here; pyproj's wheels carry their own PROJ, which
# looks only in its own folder and ignores PROJ_DATA.
DEBIAN_PROJ_DATA = "/usr/share/proj"

# Bytes a cell costs while it is read: its height as float32, rasterio's mask byte and
# the copy with no-data cells set to NaN. A resampled raster is read through GDAL's warper
# a chunk at a time; its lon/lat cells cost their float32 height, the warper its chunk.
_READ_BYTES_PER_CELL = 9
_WARPED_BYTES_PER_CELL = 4
_WARPER_BYTES = 64 << 20  # GDAL's default working memory
# The warper's greatest error, in source cells, where it interpolates the CRS's
# transformation along a row instead of computing it at every cell: GDAL's default of
# 1/8 would move the heights of 30 m cells by up to 4 m; a thousandth moves them by 3 cm
# and costs a fifth more time (computing every cell, four times more).
_WARP_TOLERANCE_CELLS = 1e-3
# Cells whose geoid undulation PROJ computes at a time: a few megabytes of float64
# longitudes, latitudes and heights.
_GEOID_BLOCK_CELLS = 1 << 18

PATH = Argument("path")
DATUM = Argument("vertical_datum")
GEOID_GRID = Argument("geoid_grid")


@dataclass(frozen=True)
class ElevationGrid:
    """Heights above the WGS-84 ellipsoid on a regular lon/lat grid. Element [i, j] of
    ``heights_m`` (float32, C-contiguous; NaN where the raster has no data) lies at
    lon = west_lon_deg + j * cell_lon_deg, lat = north_lat_deg - i * cell_lat_deg: row 0 is
    the northernmost, column 0 the westernmost. ``source`` names the file and its datum."""

    heights_m: np.ndarray
    west_lon_deg: float
    north_lat_deg: float
    cell_lon_deg: float
    cell_lat_deg: float
    source: str


def read_geotiff(path, *, vertical_datum: str, geoid_grid=None) -> ElevationGrid:
    """The DEM in the GeoTIFF (or any raster GDAL reads) at ``path``, band 1, as heights
    above the ellipsoid.

    Parameters
    ----------
    path : str or os.PathLike
        The raster; its CRS may be geographic or projected.
    vertical_datum : {"egm96", "egm2008", "ellipsoid"}
        What the raster's heights are above: SRTM, GMTED2010 and DTED are on EGM96,
        Copernicus GLO-30/90 on EGM2008.
    geoid_grid : str or os.PathLike, optional
        A geoid grid file PROJ reads (GeoTIFF or GTX) giving the undulation of the datum's
        geoid, in metres, in place of PROJ's own grid for it. EGM2008's is not in Debian's
        proj-data, so egm2008 needs it unless PROJ finds us_nga_egm08_25.tif itself.

    Raises ``ArgumentValueError`` or ``ArgumentTypeError`` naming ``path``,
    ``vertical_datum`` or ``geoid_grid``: a missing, unreadable or non-raster file, a
    raster without a CRS, an unknown datum, a geoid grid that is missing or does not cover
    the raster, and a raster whose reading would not fit in the memory available.
    """
    import rasterio
    from rasterio.errors import RasterioError

    datum = _datum(vertical_datum, geoid_grid)
    file_name = _readable_file(PATH, path, "a raster file (GeoTIFF)")
    grid_name = None if geoid_grid is None else _readable_file(GEOID_GRID, geoid_grid, "a geoid grid file")
    # The geoid is found before the raster is read, so that a missing grid costs nothing.
    to_ellipsoid = None if VERTICAL_DATUMS[datum].epsg is None else _geoid_transformer(datum, grid_name)
    try:
        with rasterio.open(file_name) as raster:
            crs = _horizontal_crs(raster, file_name, datum)
            t = raster.transform
            if _is_wgs84_lon_lat(crs) and t.b == 0.0 and t.d == 0.0:
                grid = _read_lon_lat(raster)
            else:
                grid = _read_resampled(raster, crs)
    except RasterioError as error:
        raise ArgumentValueError(PATH, f"{file_name!r} cannot be read as a raster ({error})") from None
    heights, west, north, cell_lon, cell_lat = grid
    if to_ellipsoid is not None:
        _add_geoid(heights, west, north, cell_lon, cell_lat, to_ellipsoid, grid_name or datum)
    source = f"{os.path.basename(file_name)} ({VERTICAL_DATUMS[datum].words}"
    source += f", geoid {os.path.basename(grid_name)})" if grid_name else ")"
    return ElevationGrid(heights, west, north, cell_lon, cell_lat, source)


def _datum(vertical_datum: object, geoid_grid: object) -> str:
    names = ", ".join(repr(name) for name in VERTICAL_DATUMS)
    if not isinstance(vertical_datum, str):
        raise ArgumentTypeError(DATUM, f"expected one of {names}, got {describe(vertical_datum)}")
    datum = vertical_datum.lower()
    if datum not in VERTICAL_DATUMS:
        raise ArgumentValueError(DATUM, f"unknown vertical datum {vertical_datum!r}: expected one "
                                        f"of {names} (SRTM is on EGM96, Copernicus on EGM2008)")
    if VERTICAL_DATUMS[datum].epsg is None and geoid_grid is not None:
        raise ArgumentValueError(GEOID_GRID, "heights above the ellipsoid take no geoid grid; give "
                                             "the datum the heights are on as vertical_datum")
    return datum


def _readable_file(argument: Argument, value: object, what: str) -> str:
    if not isinstance(value, (str, os.PathLike)):
        raise ArgumentTypeError(argument, f"expected the path of {what}, got {describe(value)}")
    name = os.fspath(value)
    if isinstance(name, bytes):
        name = os.fsdecode(name)
    try:
        with open(name, "rb") as file:
            file.read(1)
    except IsADirectoryError:
        raise ArgumentValueError(argument, f"{name!r} is a folder, not {what}") from None
    except OSError as error:
        raise ArgumentValueError(argument, f"cannot read {name!r}: {error.strerror}") from None
    return name


def _geoid_transformer(datum: str, grid_name: str | None):
    """A transformer from (lon, lat, height on the datum's geoid) to (lon, lat, height
    above the ellipsoid) that certainly interpolates a geoid grid: the user's, or PROJ's.
    Without its grid PROJ would fall back on a "ballpark" transformation with N = 0
    everywhere, which is refused here naming the grid."""
    import pyproj
    from pyproj.exceptions import ProjError
    from pyproj.transformer import TransformerGroup

    if grid_name is not None:
        # PROJ's vertical grid shift adds the grid's value, N, to the height; the path is
        # quoted for PROJ's parser, which splits on spaces.
        quoted = grid_name.replace('"', '""')
        pipeline = ("+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad "
                    f'+step +proj=vgridshift +grids="{quoted}" +multiplier=1 '
                    "+step +proj=unitconvert +xy_in=rad +xy_out=deg")
        try:
            return pyproj.Transformer.from_pipeline(pipeline)
        except ProjError:
            raise ArgumentValueError(GEOID_GRID, f"{grid_name!r} is not a geoid grid PROJ reads "
                                                 f"(GeoTIFF or GTX)") from None
    if DEBIAN_PROJ_DATA not in pyproj.datadir.get_data_dir().split(os.pathsep):
        pyproj.datadir.append_data_dir(DEBIAN_PROJ_DATA)
    epsg, proj_grid, _ = VERTICAL_DATUMS[datum]
    with warnings.catch_warnings():  # pyproj's of a missing grid: refused below, in words
        warnings.simplefilter("ignore", UserWarning)
        # From WGS 84 with the geoid's heights to WGS 84 with the ellipsoid's.
        group = TransformerGroup(f"EPSG:4326+{epsg}", "EPSG:4979", always_xy=True)
    for transformer in group.transformers:
        grids = [g for op in transformer.operations for g in getattr(op, "grids", ())]
        # With PROJ's network on (PROJ_NETWORK=ON), a grid on PROJ's CDN counts as available
        # with no file name: nothing is downloaded here, so only a grid on disk counts.
        if grids and all(g.available and g.full_name and os.path.isfile(g.full_name) for g in grids):
            return transformer
    remedy = ("install Debian's proj-data, which holds it as egm96_15.gtx, or name a grid file of "
              "the EGM96 geoid with geoid_grid" if datum == "egm96" else
              "Debian's proj-data does not hold it: name a grid file of the EGM2008 geoid "
              "(us_nga_egm08_25.tif or egm08_25.gtx) with geoid_grid")
    raise ArgumentValueError(GEOID_GRID, f"vertical_datum {datum!r} needs PROJ's geoid grid {proj_grid}, "
                                         f"which PROJ does not find; {remedy}")


def _horizontal_crs(raster, file_name: str, datum: str):
    """The raster's horizontal CRS as pyproj's; refused when it has none, or when the
    vertical CRS it declares is not ``datum``."""
    import pyproj

    if raster.crs is None:
        raise ArgumentValueError(PATH, f"{file_name!r} has no coordinate reference system: "
                                       f"a DEM must say where its cells are (gdal_edit -a_srs "
                                       f"EPSG:4326 sets one)")
    crs = pyproj.CRS.from_wkt(raster.crs.to_wkt())
    if not crs.is_compound:
        return crs
    horizontal, vertical = crs.sub_crs_list[0], crs.sub_crs_list[-1]
    code = vertical.to_epsg()
    declared = next((name for name, d in VERTICAL_DATUMS.items() if code and d.epsg == code), None)
    if declared is not None and declared != datum:
        raise ArgumentValueError(DATUM, f"{file_name!r} declares its heights on {vertical.name} "
                                        f"(EPSG:{vertical.to_epsg()}), not on {datum.upper()}: give "
                                        f"vertical_datum={declared!r}")
    return horizontal


def _is_wgs84_lon_lat(crs) -> bool:
    return crs.is_geographic and crs.datum.name.startswith("World Geodetic System 1984")


def _refuse_unless_fits(raster, warped_cells: int | None = None) -> None:
    """Refuses a raster whose reading (or resampling onto ``warped_cells``) would not
    fit in the memory available, before any cell is read."""
    if warped_cells is None:
        need = raster.height * raster.width * _READ_BYTES_PER_CELL
    else:
        need = warped_cells * _WARPED_BYTES_PER_CELL + _WARPER_BYTES
    available = memory.available_bytes()
    if available is None or need + memory.BASELINE_BYTES <= available:
        return
    cells = f"{raster.height:,} x {raster.width:,} cells"
    if warped_cells:
        cells += f", resampled onto {warped_cells:,} lon/lat cells,"
    raise ArgumentValueError(PATH, f"{raster.name!r}: its {cells} need about {memory.size_text(need)} "
                                   f"and the program itself about {memory.size_text(memory.BASELINE_BYTES)}, "
                                   f"more than the {memory.size_text(available)} of memory available; "
                                   f"crop it to the area (gdal_translate -projwin) or take coarser cells "
                                   f"(gdalwarp -tr)")


def _band(raster) -> np.ndarray:
    """Band 1 as float32 in the raster's own rows, NaN where it has no data."""
    return raster.read(1, out_dtype="float32", masked=True).filled(np.nan)


def _in_metres(heights: np.ndarray, raster) -> np.ndarray:
    """The band's values as heights: its scale and offset applied (they commute with the
    bilinear weights of resampling)."""
    scale, offset = raster.scales[0], raster.offsets[0]
    if scale != 1.0 or offset != 0.0:
        heights = heights * np.float32(scale) + np.float32(offset)
    return heights


def _read_lon_lat(raster):
    """A raster on WGS 84 lon/lat with rows along parallels, read as it is: its rows
    turned north to south and its columns west to east where they run the other way.
    Cell centres are the grid's nodes (GDAL has already put a point-sampled raster's
    corner half a cell off)."""
    _refuse_unless_fits(raster)
    t = raster.transform
    heights = _in_metres(_band(raster), raster)
    if t.e > 0.0:
        heights = heights[::-1]
    if t.a < 0.0:
        heights = heights[:, ::-1]
    rows, cols = heights.shape
    west = t.c + t.a * (0.5 if t.a > 0.0 else cols - 0.5)
    north = t.f + t.e * (0.5 if t.e < 0.0 else rows - 0.5)
    return np.ascontiguousarray(heights), west, north, abs(t.a), abs(t.e)


def _read_resampled(raster, crs):
    """A raster on a projected CRS, another datum or rotated axes, resampled bilinearly
    onto WGS 84 lon/lat cells that are nowhere coarser than its own; cells beyond it, and
    those whose neighbours have no data, are NaN."""
    from rasterio.transform import from_origin
    from rasterio.vrt import WarpedVRT
    from rasterio.warp import Resampling, transform_bounds

    # The horizontal CRS alone: GDAL would otherwise also shift the heights of a
    # compound one's vertical CRS.
    horizontal = crs.to_wkt()
    cell_lon, cell_lat = _lon_lat_cells(raster, horizontal)
    west, south, east, north = transform_bounds(horizontal, "EPSG:4326", *raster.bounds, densify_pts=21)
    cols = max(1, math.ceil((east - west) / cell_lon))
    rows = max(1, math.ceil((north - south) / cell_lat))
    _refuse_unless_fits(raster, rows * cols)
    with WarpedVRT(raster, src_crs=horizontal, crs="EPSG:4326", transform=from_origin(west, north, cell_lon, cell_lat),
                   width=cols, height=rows, resampling=Resampling.bilinear, tolerance=_WARP_TOLERANCE_CELLS,
                   nodata=np.nan, dtype="float32") as warped:
        heights = _in_metres(_band(warped), raster)
    return heights, west + cell_lon / 2.0, north - cell_lat / 2.0, cell_lon, cell_lat


def _lon_lat_cells(raster, horizontal: str) -> tuple[float, float]:
    """Lon/lat cells no coarser than the raster's own anywhere: its least distance between
    neighbouring cell centres, over a lattice of places across it, in degrees of latitude
    and of longitude where each degree is longest there."""
    import pyproj
    from rasterio.warp import transform

    geod = pyproj.Geod(ellps="WGS84")
    places = np.linspace(0.0, 1.0, 9)
    col, row = np.meshgrid(places * raster.width, places * raster.height)
    col, row = col.ravel(), row.ravel()
    t = raster.transform

    def lon_lat(c, r):
        x, y = t @ (c, r)
        lon, lat = transform(horizontal, "EPSG:4326", np.atleast_1d(x), np.atleast_1d(y))
        return np.asarray(lon), np.asarray(lat)

    lon, lat = lon_lat(col, row)
    cell_m = min(geod.inv(lon, lat, *lon_lat(col + dc, row + dr))[2].min()
                 for dc, dr in ((1.0, 0.0), (0.0, 1.0)))
    half = 0.5
    lat_degree_m = geod.inv(lon, np.clip(lat - half, -90, 90), lon, np.clip(lat + half, -90, 90))[2].max()
    lon_degree_m = geod.inv(lon - half, lat, lon + half, lat)[2].max()
    return float(cell_m / lon_degree_m), float(cell_m / lat_degree_m)


def _add_geoid(heights: np.ndarray, west: float, north: float, cell_lon: float, cell_lat: float,
               to_ellipsoid, grid: str) -> None:
    """Adds the geoid undulation N at every cell to its height, in place, in blocks of
    rows; refuses a grid that leaves some cell of the raster without N."""
    rows, cols = heights.shape
    lon_axis = west + np.arange(cols) * cell_lon
    step = max(1, _GEOID_BLOCK_CELLS // cols)
    for begin in range(0, rows, step):
        block = heights[begin:begin + step]
        lat_axis = north - np.arange(begin, begin + block.shape[0]) * cell_lat
        lon, lat = np.meshgrid(lon_axis, lat_axis)
        _, _, h = to_ellipsoid.transform(lon.ravel(), lat.ravel(), np.zeros(lon.size))
        undulation = np.asarray(h).reshape(block.shape)
        if not np.isfinite(undulation).all():
            k = np.unravel_index(np.flatnonzero(~np.isfinite(undulation))[0], block.shape)
            raise ArgumentValueError(GEOID_GRID, f"the geoid grid {grid!r} does not cover the "
                                                 f"raster: no undulation at lon {lon[k]:.6g}, "
                                                 f"lat {lat[k]:.6g} deg")
        # Summed in double, rounded once to the raster's float32.
        block[...] = block + undulation
