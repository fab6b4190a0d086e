"""A computed GDOP map: its values, grid and system, which nodes count, its summary, and
its form in xarray and files."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

import numpy as np

from . import _checks
from ._systems import System
from ._units import format_length
from .visibility import Dropped, Visibility, dropped_text, elevation_mask, hidden_text

# The grid's dimensions and coordinates in every xarray object and file the package makes,
# rows first: objects made by different calls then align instead of broadcasting.
GRID_DIMS = ("latitude", "longitude")
# What the two values that are not lengths mean, for every file and picture.
NO_VALUE_NOTE = "+inf: no fix at the node; NaN: the node lies on a receiver"


@dataclass(frozen=True)
class MapSummary:
    """What a map holds over its visible nodes (those where every satellite is at or above
    the elevation mask): min / median / max GDOP over the visible nodes with a fix (metres;
    NaN when none has one), the counts of visible nodes without a fix (+inf) and on a
    receiver (NaN), and per satellite the nodes it does not see."""

    lat_count: int
    lon_count: int
    min_m: float
    median_m: float
    max_m: float
    fix_count: int
    no_fix_count: int
    on_receiver_count: int
    visible_count: int
    hidden: tuple[tuple[str, int], ...]  # (satellite, nodes below the mask), where any are
    elevation_mask_deg: float | None
    # A network's measurements that some nodes cannot use, and the nodes that use fewer
    # than all of them (their value the bound from the rest).
    dropped: tuple[Dropped, ...] = ()
    partial_count: int = 0
    # Over terrain, the nodes some station's path reaches over no data or off the raster,
    # where its samples count as clear.
    no_data_count: int = 0

    def __str__(self) -> str:
        text = f"{self.lat_count} x {self.lon_count} nodes"
        hidden = hidden_text(self.hidden, self.elevation_mask_deg)
        if self.visible_count == 0:
            return f"{text}, no node seen by every satellite: {hidden}"
        if self.hidden:
            text += f"; {hidden}; over the {self.visible_count:,} nodes seen by every satellite:"
        elif self.dropped:
            text += (f"; {dropped_text(self.dropped)}: {self.partial_count:,} nodes rest on fewer "
                     f"measurements;")
        else:
            text += ","
        if self.fix_count:
            text += (f" GDOP min {format_length(self.min_m)}, median "
                     f"{format_length(self.median_m)}, max {format_length(self.max_m)},")
        else:
            text += " no node with a fix,"
        text += f" {self.no_fix_count} without a fix, {self.on_receiver_count} on a receiver"
        if self.no_data_count:
            text += (f"; {self.no_data_count:,} nodes' paths crossed no data or ground off the raster, "
                     f"counted clear")
        return text


def _summarise(values: np.ndarray, visibility: Visibility, mask_deg: float | None,
               no_data_count: int = 0) -> MapSummary:
    lat_count, lon_count = values.shape
    if visibility.hidden:
        values = values[visibility.counted]
    fixed = values[np.isfinite(values)]  # a copy, partitioned in place for the median
    nan = float("nan")
    low, high = (float(fixed.min()), float(fixed.max())) if fixed.size else (nan, nan)
    return MapSummary(
        lat_count=lat_count,
        lon_count=lon_count,
        min_m=low,
        median_m=float(np.median(fixed, overwrite_input=True)) if fixed.size else nan,
        max_m=high,
        fix_count=int(fixed.size),
        no_fix_count=int(np.count_nonzero(np.isposinf(values))),
        on_receiver_count=int(np.count_nonzero(np.isnan(values))),
        visible_count=int(values.size),
        hidden=visibility.hidden,
        elevation_mask_deg=mask_deg,
        dropped=visibility.dropped,
        partial_count=0 if visibility.measurements_used is None else
        int(visibility.visible.size - np.count_nonzero(visibility.visible)),
        no_data_count=no_data_count,
    )


def read_only(array: np.ndarray) -> np.ndarray:
    array.setflags(write=False)
    return array



class GdopMap:
    """A GDOP map in metres and the grid and system it belongs to.

    Attributes
    ----------
    values : numpy.ndarray
        float64 of shape ``(lat_count, lon_count)``: row i is latitude ``lat_deg[i]``,
        column j longitude ``lon_deg[j]``. +inf marks a node without a fix, NaN a node on
        a receiver. Read-only; it is the buffer the library wrote, not a copy.
    visible : numpy.ndarray
        bool of the same shape, read-only: true where every satellite of the system is at
        or above ``elevation_mask_deg``. Elsewhere a satellite is below the node's horizon
        and ``values`` is arithmetic on a line of sight through the Earth, not a fix. For a
        network, true where the node uses every measurement; elsewhere its value is the
        bound from those it uses.
    measurements_used : numpy.ndarray or None
        A network's: uint8 of the same shape, read-only, how many of its measurements
        each node uses (their receivers all see it). None for the fixed systems.
    counted : numpy.ndarray
        The nodes whose value is a fix, those the summary and the files count: ``visible``
        for the fixed systems, every node of a network.
    lat_deg, lon_deg : numpy.ndarray
        The grid's axes in degrees, as the library accumulates them (the last value may
        lie up to a step short of the area's maximum).
    system : System
    area : tuple
        ``(lat_min, lat_max, lon_min, lon_max)`` in degrees, as given.
    step_deg : float
    elevation_mask_deg : float or None
        The lowest elevation at which a satellite counts as seen; None: every node visible.
    """

    __slots__ = ("values", "lat_deg", "lon_deg", "system", "area", "step_deg",
                 "elevation_mask_deg", "_visibility", "_summary")

    def __init__(self, values: np.ndarray, lat_deg: np.ndarray, lon_deg: np.ndarray,
                 system: System, area: tuple[float, float, float, float], step_deg: float, *,
                 elevation_mask_deg: float | None = 0.0):
        # Read-only views: the arrays given keep their own flags.
        self.values = read_only(values.view())
        self.lat_deg = read_only(lat_deg.view())
        self.lon_deg = read_only(lon_deg.view())
        self.system = system
        self.area = area
        self.step_deg = step_deg
        self.elevation_mask_deg = elevation_mask(elevation_mask_deg)
        self._visibility: Visibility | None = None
        self._summary: MapSummary | None = None

    @property
    def shape(self) -> tuple[int, int]:
        return self.values.shape

    @property
    def visibility(self) -> Visibility:
        """The visible nodes and, per satellite, the count of nodes it does not see."""
        if self._visibility is None:
            found = self.system._visibility(self.lat_deg, self.lon_deg, self.elevation_mask_deg)
            self._visibility = found._replace(**{k: read_only(v) for k, v in found._asdict().items()
                                                 if isinstance(v, np.ndarray)})
        return self._visibility

    @property
    def visible(self) -> np.ndarray:
        return self.visibility.visible

    @property
    def measurements_used(self) -> np.ndarray | None:
        return self.visibility.measurements_used

    @property
    def counted(self) -> np.ndarray:
        return self.visibility.counted

    @property
    def summary(self) -> MapSummary:
        """Min / median / max over the visible nodes with a fix, the visible nodes' no-fix
        and on-receiver counts, the nodes each satellite does not see and, over terrain,
        the nodes whose paths crossed no data or ground off the raster."""
        if self._summary is None:
            self._summary = _summarise(self.values, self.visibility, self.elevation_mask_deg,
                                       self.system.no_data_nodes(self.lat_deg, self.lon_deg))
        return self._summary

    def coverage(self, limit_m: float) -> float:
        """The share of the visible nodes whose GDOP is at most ``limit_m`` metres (nodes on
        a receiver left out, nodes without a fix not covered)."""
        return coverage(self.values, self.counted, limit_m)

    def to_xarray(self) -> Any:
        """The map as an ``xarray.DataArray`` named ``gdop`` (metres) on ``latitude`` /
        ``longitude``, the dimensions of ``error_maps``'s Dataset, so the two align.

        The coordinates carry CF units (degrees_north, degrees_east); the attributes carry
        the system's parameters (``System.to_attrs``), the area, the step and the
        elevation mask; the coordinate ``visible`` (bool, on both dimensions) marks the nodes
        that see every satellite. The data are the map's own values, not a copy. Needs
        xarray (``pip install 'gdopmap[xarray]'``).
        """
        try:
            import xarray as xr
        except ImportError:
            raise ImportError("GdopMap.to_xarray needs xarray: pip install 'gdopmap[xarray]'") from None
        attrs = {
            "units": "m",
            "long_name": "geometric dilution of precision of the emitter's position",
            **self.system.to_attrs(),
            "area_deg": list(self.area),
            "step_deg": self.step_deg,
            **mask_attrs(self.elevation_mask_deg),
        }
        coords = {**cf_coordinates(self.lat_deg, self.lon_deg), **visibility_coordinates(self)}
        return xr.DataArray(self.values, coords=coords, dims=GRID_DIMS, name="gdop", attrs=attrs)

    def __repr__(self) -> str:
        return (f"<GdopMap {type(self.system).__name__} {self.shape[0]} x {self.shape[1]} "
                f"nodes, area={self.area}, step_deg={self.step_deg!r}>")


def cf_coordinates(lat_deg: np.ndarray, lon_deg: np.ndarray) -> dict:
    """The grid's axes as xarray coordinates named ``GRID_DIMS``, with their CF units."""
    import xarray as xr

    lat, lon = GRID_DIMS
    return {
        lat: xr.Variable(lat, lat_deg, {"units": "degrees_north", "standard_name": "latitude",
                                        "long_name": "latitude"}),
        lon: xr.Variable(lon, lon_deg, {"units": "degrees_east", "standard_name": "longitude",
                                        "long_name": "longitude"}),
    }


def coverage(values: np.ndarray, visible: np.ndarray | None, limit_m: float) -> float:
    """The share of the visible nodes with a value (not on a receiver) whose value is at
    most ``limit_m``: a node without a fix (+inf) is not covered. NaN when there is none."""
    limit = _checks.real("limit_m", limit_m)
    counted = ~np.isnan(values) if visible is None else visible & ~np.isnan(values)
    total = int(np.count_nonzero(counted))
    if not total:
        return float("nan")
    return int(np.count_nonzero(counted & (values <= limit))) / total


def mask_attrs(mask_deg: float | None) -> dict:
    """The elevation mask as a file attribute; none when the test is off (NetCDF has no null)."""
    return {} if mask_deg is None else {"elevation_mask_deg": mask_deg}


def visibility_coordinates(gdop_map: GdopMap) -> dict:
    """The map's ``visible`` coordinate, and a network's ``measurements_used``."""
    coords = {"visible": visible_variable(gdop_map.visible, gdop_map.elevation_mask_deg,
                                          network=gdop_map.measurements_used is not None)}
    if gdop_map.measurements_used is not None:
        import xarray as xr

        coords["measurements_used"] = xr.Variable(GRID_DIMS, gdop_map.measurements_used, {
            "long_name": "measurements the node uses",
            "comment": "those whose receivers all see the node; the value is the bound from them"})
    return coords


def visible_variable(visible: np.ndarray, mask_deg: float | None, dims: tuple = GRID_DIMS,
                     network: bool = False):
    """The visible nodes as an xarray variable with its meaning in its attributes."""
    import xarray as xr

    if network:
        return xr.Variable(dims, visible, {
            "long_name": "node using every measurement",
            "comment": "true where the receivers of every measurement see the node; elsewhere "
                       "the value is the bound from the measurements it uses"})
    seen = ("every node counted as seen (no elevation test)" if mask_deg is None else
            f"true where every satellite of the system is at or above {mask_deg:g} deg "
            f"elevation")
    return xr.Variable(dims, visible, {"long_name": "node seen by every satellite",
                                       "comment": seen})
