"""Terrain: the ground under a network's radio paths, and who sees the emitter over it.

A ``Terrain`` holds ground heights above the ellipsoid on a regular longitude/latitude
raster (row 0 northernmost, column 0 westernmost, heights between elements bilinear, NaN
for no data). A ``Network`` given one tests every station's path to every node: the ray
between the antenna and the emitter must clear the ground, raised by the Earth's bulge
d1 d2 / (2 k R), by ``fresnel_clearance`` times the first Fresnel radius
sqrt(lambda d1 d2 / d). ``gdopmap.line_of_sight`` gives one station's view alone.
"""

from __future__ import annotations

import math
from typing import Any

import numpy as np

from . import _checks, _core

# The k-factor of the standard atmosphere's refraction: radio paths bend over a sphere of
# 4/3 of the Earth's radius.
STANDARD_EARTH_RADIUS_FACTOR = 4.0 / 3.0
# The share of the first Fresnel zone a path must keep clear to lose no power to the ground.
STANDARD_FRESNEL_CLEARANCE = 0.6
# How far along a satellite's azimuth the ground is searched for a ridge that hides it.
STANDARD_TERRAIN_HORIZON_M = 100e3
# A point this close to the raster's edge, in cells, is on it (as the engine has it).
_EDGE_CELLS = 1e-6


def _owner(name: str) -> _checks.Argument:
    return _checks.Argument(name, owner="Terrain")


class Terrain:
    """Ground heights above the ellipsoid (m) on a regular longitude/latitude raster.

    Element ``[i, j]`` of ``heights_m`` stands at lon ``west_lon_deg + j * cell_lon_deg``,
    lat ``north_lat_deg - i * cell_lat_deg``; heights between elements are bilinear, NaN
    is no data. Immutable, picklable; equal when the rasters are.
    """

    __slots__ = ("_heights", "_west", "_north", "_cell_lon", "_cell_lat", "_source")

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        raise TypeError("make a Terrain with Terrain.from_array(...) or Terrain.from_geotiff(...)")

    @classmethod
    def from_array(cls, heights_m: Any, *, west_lon_deg: float, north_lat_deg: float, cell_lon_deg: float,
                   cell_lat_deg: float, source: str = "array") -> Terrain:
        """A terrain from a 2-D array of heights above the ellipsoid (copied once, as
        float32) and the position of its element [0, 0] and its spacings (degrees)."""
        try:
            heights = np.array(heights_m, dtype=np.float32, order="C", copy=True)
        except (TypeError, ValueError):
            raise _checks.ArgumentTypeError(_owner("heights_m"), f"expected a 2-D array of heights in metres, "
                                                                 f"got {_checks.describe(heights_m)}") from None
        if heights.ndim != 2 or heights.shape[0] < 2 or heights.shape[1] < 2:
            raise _checks.ArgumentValueError(_owner("heights_m"), f"expected a 2-D array of at least 2 x 2 "
                                                                  f"heights, got the shape {heights.shape}")
        west = _checks.real(_owner("west_lon_deg"), west_lon_deg)
        north = _checks.real(_owner("north_lat_deg"), north_lat_deg)
        cell_lon = _checks.real(_owner("cell_lon_deg"), cell_lon_deg)
        cell_lat = _checks.real(_owner("cell_lat_deg"), cell_lat_deg)
        for name, cell in (("cell_lon_deg", cell_lon), ("cell_lat_deg", cell_lat)):
            if not cell > 0.0:
                raise _checks.ArgumentValueError(_owner(name), f"expected a positive spacing in degrees, got {cell!r}")
        south = north - (heights.shape[0] - 1) * cell_lat
        if north > 90.0 or south < -90.0:
            raise _checks.ArgumentValueError(_owner("north_lat_deg"),
                                             f"the raster spans latitudes {south:g} to {north:g} deg, beyond a pole")
        if not isinstance(source, str):
            raise _checks.ArgumentTypeError(_owner("source"), f"expected a str, got {_checks.describe(source)}")
        heights.flags.writeable = False
        terrain = object.__new__(cls)
        for slot, value in zip(cls.__slots__, (heights, west, north, cell_lon, cell_lat, source)):
            object.__setattr__(terrain, slot, value)
        return terrain

    @classmethod
    def from_geotiff(cls, path: Any, vertical_datum: str = "egm96", geoid_grid: Any = None) -> Terrain:
        """A terrain read from a GeoTIFF, its heights turned into heights above the
        ellipsoid from ``vertical_datum`` ("egm96", "egm2008" or "ellipsoid"; egm2008 needs
        ``geoid_grid``, a PROJ grid file)."""
        from . import _dem

        grid = _dem.read_geotiff(path, vertical_datum=vertical_datum, geoid_grid=geoid_grid)
        return cls.from_array(grid.heights_m, west_lon_deg=grid.west_lon_deg, north_lat_deg=grid.north_lat_deg,
                              cell_lon_deg=grid.cell_lon_deg, cell_lat_deg=grid.cell_lat_deg, source=grid.source)

    def __setattr__(self, name: str, value: object) -> None:
        raise AttributeError("Terrain is immutable")

    @property
    def heights_m(self) -> np.ndarray:
        """The heights (read-only float32, row 0 northernmost)."""
        return self._heights

    @property
    def west_lon_deg(self) -> float:
        return self._west

    @property
    def north_lat_deg(self) -> float:
        return self._north

    @property
    def cell_lon_deg(self) -> float:
        return self._cell_lon

    @property
    def cell_lat_deg(self) -> float:
        return self._cell_lat

    @property
    def source(self) -> str:
        return self._source

    @property
    def bounds(self) -> tuple[float, float, float, float]:
        """(lat_min, lat_max, lon_min, lon_max) of the elements' positions, as an area."""
        rows, cols = self._heights.shape
        return (self._north - (rows - 1) * self._cell_lat, self._north, self._west,
                self._west + (cols - 1) * self._cell_lon)

    def height(self, lon_deg: Any, lat_deg: Any) -> Any:
        """The ground's height above the ellipsoid (m) at the points, bilinear between the
        elements as the engine reads it; NaN off the raster or beside no data. Arrays
        broadcast; a pair of numbers gives a float."""
        lon = np.asarray(lon_deg, dtype=float)
        lat = np.asarray(lat_deg, dtype=float)
        rows, cols = self._heights.shape
        x = (lon - self._west) / self._cell_lon
        y = (self._north - lat) / self._cell_lat
        off = ~((x >= -_EDGE_CELLS) & (y >= -_EDGE_CELLS) & (x <= cols - 1 + _EDGE_CELLS)
                & (y <= rows - 1 + _EDGE_CELLS))
        x = np.clip(np.where(off, 0.0, x), 0.0, cols - 1)
        y = np.clip(np.where(off, 0.0, y), 0.0, rows - 1)
        j = np.minimum(x.astype(np.int64), cols - 2)
        i = np.minimum(y.astype(np.int64), rows - 2)
        fx, fy = x - j, y - i
        h = self._heights
        top0, top1 = h[i, j].astype(float), h[i, j + 1].astype(float)
        bottom0, bottom1 = h[i + 1, j].astype(float), h[i + 1, j + 1].astype(float)
        north = top0 + (top1 - top0) * fx
        south = bottom0 + (bottom1 - bottom0) * fx
        value = np.where(off, np.nan, north + (south - north) * fy)
        return float(value) if value.ndim == 0 else value

    def on_ground(self, lon_deg: float, lat_deg: float, agl_m: float) -> tuple[float, float, float]:
        """(lon, lat, height above the ellipsoid) of a mast ``agl_m`` above the ground."""
        lon = _checks.real("lon_deg", lon_deg)
        lat = _checks.real("lat_deg", lat_deg)
        agl = _checks.real("agl_m", agl_m)
        ground = self.height(lon, lat)
        if math.isnan(ground):
            raise _checks.ArgumentValueError(_checks.Argument("lon_deg"), f"no ground under lon {lon:g}, lat "
                                                                          f"{lat:g} deg: off the raster or on no data "
                                                                          f"({self._source})")
        return lon, lat, ground + agl

    def _core(self, earth_radius_factor: float, fresnel_clearance: float, horizon_m: float,
              allow_partial: bool = False) -> _core.Terrain:
        """The terrain as the engine takes it, reading these heights where they lie;
        ``allow_partial`` lets stations and the area lie off the raster."""
        return _core.Terrain(heights_m=self._heights, west_lon_deg=self._west, north_lat_deg=self._north,
                             cell_lon_deg=self._cell_lon, cell_lat_deg=self._cell_lat,
                             earth_radius_factor=earth_radius_factor, fresnel_clearance=fresnel_clearance,
                             terrain_horizon_m=horizon_m, allow_partial=allow_partial)

    def _numbers(self) -> tuple:
        return (self._heights.shape, self._west, self._north, self._cell_lon, self._cell_lat)

    def __eq__(self, other: object) -> bool:
        if type(other) is not Terrain:
            return NotImplemented
        return other is self or (self._numbers() == other._numbers()
                                 and np.array_equal(self._heights, other._heights, equal_nan=True))

    def __hash__(self) -> int:
        return hash(("Terrain", self._numbers()))

    def __reduce__(self) -> tuple:
        return (_rebuilt, (self._heights, self._west, self._north, self._cell_lon, self._cell_lat, self._source))

    def __repr__(self) -> str:
        rows, cols = self._heights.shape
        lat_min, lat_max, lon_min, lon_max = self.bounds
        return (f"Terrain({rows} x {cols} heights, lat {lat_min:g} to {lat_max:g}, lon {lon_min:g} to "
                f"{lon_max:g} deg, from {self._source})")


def _rebuilt(heights: np.ndarray, west: float, north: float, cell_lon: float, cell_lat: float,
             source: str) -> Terrain:
    return Terrain.from_array(heights, west_lon_deg=west, north_lat_deg=north, cell_lon_deg=cell_lon,
                              cell_lat_deg=cell_lat, source=source)


def check_options(owner: str, earth_radius_factor: object, fresnel_clearance: object,
                  terrain_horizon_m: object) -> tuple[float, float, float]:
    """The paths' options, refused by name unless the factor and the horizon are positive
    and the Fresnel share is not negative."""
    k = _checks.real(_checks.Argument("earth_radius_factor", owner=owner), earth_radius_factor)
    if not k > 0.0:
        raise _checks.ArgumentValueError(_checks.Argument("earth_radius_factor", owner=owner),
                                         f"expected a positive factor on the Earth's radius (4/3 for the standard "
                                         f"atmosphere), got {k!r}")
    f = _checks.real(_checks.Argument("fresnel_clearance", owner=owner), fresnel_clearance)
    if not f >= 0.0:
        raise _checks.ArgumentValueError(_checks.Argument("fresnel_clearance", owner=owner),
                                         f"expected the share of the first Fresnel zone kept clear, 0 or more "
                                         f"(0.6 is usual), got {f!r}")
    horizon = _checks.real(_checks.Argument("terrain_horizon_m", owner=owner), terrain_horizon_m)
    if not horizon > 0.0:
        raise _checks.ArgumentValueError(_checks.Argument("terrain_horizon_m", owner=owner),
                                         f"expected a positive distance in metres, got {horizon!r}")
    return k, f, horizon


def check_terrain(owner: str, terrain: object) -> Terrain:
    if not isinstance(terrain, Terrain):
        raise _checks.ArgumentTypeError(_checks.Argument("terrain", owner=owner),
                                        f"expected a gdopmap.Terrain (Terrain.from_geotiff or Terrain.from_array), "
                                        f"got {_checks.describe(terrain)}")
    return terrain
