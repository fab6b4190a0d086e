"""Computing maps: one call for a short map, row bands with a progress bar for a long one."""

from __future__ import annotations

import functools
import math
import os
import sys
import time
from dataclasses import dataclass
from typing import Any, Callable

import numpy as np

from . import _checks, _core
from ._systems import System
from .visibility import Dropped, Visibility, dropped_text, elevation_mask, hidden_text

# A map of up to this many nodes per thread is computed in one call: a few tens of
# milliseconds on one thread even for the slowest system, too short to want a progress bar
# or an interruption. A longer map is filled band by band into one array.
ONE_CALL_NODES_PER_THREAD = 1 << 20
# Bands after the first are sized from its speed to take about this long: long enough that
# the per-band work (the band's node tables, waking the threads, the rows left to the last
# thread) stays far below a percent, short enough for a smooth bar and a prompt Ctrl-C.
BAND_SECONDS = 0.25
# A map projected to take longer than this shows a progress bar (when progress is None).
PROGRESS_AFTER_SECONDS = 1.0
# The grid's dimensions and coordinates in every xarray object and file the package makes,
# rows first: objects made by different calls then align instead of broadcasting.
GRID_DIMS = ("latitude", "longitude")
# What the two values that are not lengths mean, for every file and picture.
NO_VALUE_NOTE = "+inf: no fix at the node; NaN: the node lies on a receiver"


def length_unit(typical_m: float) -> tuple[float, str]:
    """The unit lengths like ``typical_m`` are shown in, as (metres per unit, unit): km
    from 1 km on, else m."""
    return (1000.0, "km") if typical_m >= 1000.0 else (1.0, "m")


def format_length(metres: float) -> str:
    """A GDOP value for people: metres below 1 km, else km, three significant digits."""
    if not math.isfinite(metres):
        return str(metres)
    factor, unit = length_unit(abs(metres))
    return f"{metres / factor:.3g} {unit}"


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
        return f"{text} {self.no_fix_count} without a fix, {self.on_receiver_count} on a receiver"


def _summarise(values: np.ndarray, visibility: Visibility, mask_deg: float | None) -> MapSummary:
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
    )


def _read_only(array: np.ndarray) -> np.ndarray:
    array.setflags(write=False)
    return array


@functools.lru_cache(maxsize=16)
def _checked_grid(area: Any, step_deg: Any) -> tuple:
    """The checked area and step, the library's grid and its read-only axes. Kept for the
    last few areas: a map redrawn over the same area costs no checks and no axes again, and
    the Python work around a short multi-threaded map, which runs on caches the map has
    just filled, stays a fraction of a percent of it."""
    area_deg = _checks.area(area)
    step = _checks.step(step_deg)
    grid = _checks.grid(area_deg, step)
    lat, lon = (_read_only(np.array(axis)) for axis in (grid.latitudes_deg, grid.longitudes_deg))
    return area_deg, step, grid, lat, lon


def _grid_of(area: Any, step_deg: Any) -> tuple:
    plain = (float, int)  # not bool, whose True equals 1 as a key
    if (type(area) is tuple and type(step_deg) in plain and len(area) == 4
            and all(type(v) in plain for v in area)):
        area_deg, step, grid, lat, lon = _checked_grid(area, step_deg)
    else:  # a list, an array, NumPy scalars: checked as given, without the cache
        area_deg, step, grid, lat, lon = _checked_grid.__wrapped__(area, step_deg)
    return area_deg, step, grid, lat, lon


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
        self.values = _read_only(values.view())
        self.lat_deg = _read_only(lat_deg.view())
        self.lon_deg = _read_only(lon_deg.view())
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
            self._visibility = found._replace(**{k: _read_only(v) for k, v in found._asdict().items()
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
        and on-receiver counts, and the nodes each satellite does not see."""
        if self._summary is None:
            self._summary = _summarise(self.values, self.visibility, self.elevation_mask_deg)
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


def check_system(system: object) -> System:
    if not isinstance(system, System):
        raise TypeError(f"system: expected one of the gdopmap system classes "
                        f"(TwoStationBearing, ...), got {_checks.describe(system)}")
    return system


def terminal_wants_bar(projected_s: float) -> bool:
    return (projected_s > PROGRESS_AFTER_SECONDS and sys.stderr is not None
            and sys.stderr.isatty())


def _bar(rows: int, done: int, what: str) -> Any:
    from tqdm import tqdm

    return tqdm(total=rows, initial=done, unit="row", desc=what, leave=False,
                file=sys.stderr, dynamic_ncols=True)


def in_bands(rows: int, fill_band: Callable[[int, int], None], progress: bool | None,
             first_rows: int, what: str = "GDOP map") -> None:
    """Calls ``fill_band(begin, end)`` on consecutive row bands covering ``rows`` rows, the
    first of ``first_rows`` and the others sized from the speed so far; the progress bar
    is updated and Ctrl-C honoured between bands."""
    bar = _bar(rows, 0, what) if progress else None
    start = time.perf_counter()
    done = 0
    band = first_rows
    try:
        while done < rows:
            end = min(rows, done + band)
            fill_band(done, end)
            done = end
            rows_per_s = done / max(time.perf_counter() - start, 1e-9)
            if bar is not None:
                bar.update(done - bar.n)
            elif progress is None and done < rows and terminal_wants_bar(
                    time.perf_counter() - start + (rows - done) / rows_per_s):
                bar = _bar(rows, done, what)
            band = max(1, int(rows_per_s * BAND_SECONDS))
    finally:
        if bar is not None:
            bar.close()


def _fill_in_bands(system: System, grid: _core.Grid, threads: int, progress: bool | None,
                   first_rows: int, mask_deg: float | None) -> np.ndarray:
    """The whole map, written band by band into one array."""
    values = np.empty((grid.lat_count, grid.lon_count))

    def fill_band(begin: int, end: int) -> None:
        system._compute(grid.row_band(begin, end), threads, values[begin:end], mask_deg=mask_deg)

    in_bands(grid.lat_count, fill_band, progress, first_rows)
    return values


# Read once: os.cpu_count() reads sysfs, tens of microseconds on every call.
_HARDWARE_THREADS = os.cpu_count() or 1


def _threads_in_use(threads: int) -> int:
    return min(threads, _HARDWARE_THREADS) if threads > 0 else _HARDWARE_THREADS


def one_call_row_count(grid: _core.Grid, threads: int, cost_per_node: float = 1.0) -> int:
    """The most rows computed in one call: ONE_CALL_NODES_PER_THREAD nodes per thread, for
    nodes costing ``cost_per_node`` times a GDOP node."""
    nodes = ONE_CALL_NODES_PER_THREAD * _threads_in_use(threads) / cost_per_node
    return max(1, int(nodes) // max(grid.lon_count, 1))


def check_progress(progress: object) -> None:
    if progress is not None and not isinstance(progress, bool):
        raise TypeError(f"progress: expected True, False or None, got {_checks.describe(progress)}")


def compute_map(system: System, area: Any, step_deg: float, threads: int = 0, *,
                progress: bool | None = None, elevation_mask_deg: float | None = 0.0) -> GdopMap:
    """The GDOP map of a system over an area.

    Parameters
    ----------
    system : an instance of one of ``gdopmap.SYSTEMS`` (TwoStationBearing, ...)
    area : (lat_min, lat_max, lon_min, lon_max)
        Degrees, latitude first; latitudes within [-90, 90], minimum not above maximum
        (an area across 180 deg runs past 180, e.g. longitudes 170 to 190).
    step_deg : float
        Grid step in degrees on both axes, positive. The grid has
        trunc((max - min) / step + 1) nodes on each axis, at most 2^31 - 1 in all.
    threads : int
        Threads to compute with; 0 (the default) uses every hardware thread. Any count
        gives the same bits.
    progress : bool or None
        A progress bar on stderr: None (the default) shows one when the map is projected to
        take more than about a second and stderr is a terminal; True always; False never.
    elevation_mask_deg : float or None
        The lowest elevation (degrees) at which a satellite counts as seen from a node: the
        map's ``visible`` is true where every satellite of the system is at or above it, and
        its summary counts only those nodes. None turns the test off (every node visible).

    Returns
    -------
    GdopMap
        Its ``values`` are bit for bit what the C export of the same system returns, at
        every node, visible or not.

    A map of up to about a million nodes per thread is one call into the library and its
    values are the library's own buffer. A longer one is computed in row bands of about a
    quarter of a second, written in place into one array (no copy), with the progress bar
    updated and KeyboardInterrupt honoured between bands.
    """
    system = check_system(system)
    area_deg, step, grid, lat_deg, lon_deg = _grid_of(area, step_deg)
    thread_count = _checks.threads(threads)
    check_progress(progress)
    mask = elevation_mask(elevation_mask_deg)
    rows = grid.lat_count
    one_call_rows = one_call_row_count(grid, thread_count)
    if progress or rows > one_call_rows:
        values = _fill_in_bands(system, grid, thread_count, progress, min(rows, one_call_rows), mask)
    else:
        values = system._compute(grid, thread_count, mask_deg=mask)
    found = GdopMap(values, lat_deg, lon_deg, system, area_deg, step, elevation_mask_deg=mask)
    warn_if_unused(found)
    return found


class UnusedMeasurementWarning(UserWarning):
    """A network's measurement that no node of the map can use."""


def warn_if_unused(gdop_map: GdopMap) -> None:
    """Warns of each of a network's measurements that no node of the map uses, and why."""
    import warnings

    if gdop_map.system.VALUES_FOLLOW_VISIBILITY:
        for d in gdop_map.visibility.dropped:
            if d.count == gdop_map.values.size:
                warnings.warn(f"{d.measurement} is used at no node of the map ({d.reason})",
                              UnusedMeasurementWarning, stacklevel=3)


def grid_axes(area: Any, step_deg: float) -> tuple[np.ndarray, np.ndarray]:
    """The latitude and longitude axes (degrees) of the grid ``compute_map`` lays over the
    area, without computing a map: e.g. to label bands computed elsewhere. Read-only."""
    # Views of the kept axes: a view of a read-only array cannot be made writeable again.
    return tuple(axis.view() for axis in _grid_of(area, step_deg)[3:])


def _band_rows(grid: _core.Grid, row_begin: object, row_end: object) -> tuple[int, int]:
    begin = _checks.whole("row_begin", row_begin, "a row index")
    end = _checks.whole("row_end", row_end, "a row index")
    if not begin <= end <= grid.lat_count:
        raise ValueError(f"row_begin, row_end: expected 0 <= {begin} <= {end} <= "
                         f"{grid.lat_count}, the grid's row count")
    return begin, end


def compute_band(system: System, area: Any, step_deg: float, row_begin: int, row_end: int,
                 threads: int = 0, *, out: np.ndarray | None = None,
                 elevation_mask_deg: float | None = 0.0) -> np.ndarray:
    """Rows ``[row_begin, row_end)`` of the map ``compute_map`` gives, bit for bit.

    The band's latitudes are the whole grid's accumulated axis values, so bands computed
    anywhere (other processes, other machines) assemble into the whole map. Returns a
    float64 array of shape ``(row_end - row_begin, lon_count)``, or fills ``out``
    (C-contiguous float64 of that shape) in place and returns it. ``elevation_mask_deg``
    is the map's, as there (a fixed system's values do not depend on it, a network's do), and
    ``visible_band`` gives the band's rows of ``visible``.
    """
    mask = elevation_mask(elevation_mask_deg)
    system = check_system(system)
    grid = _grid_of(area, step_deg)[2]
    thread_count = _checks.threads(threads)
    begin, end = _band_rows(grid, row_begin, row_end)
    band = grid.row_band(begin, end)
    if out is None:
        return system._compute(band, thread_count, mask_deg=mask)
    if not (isinstance(out, np.ndarray) and out.dtype == np.float64 and out.flags.c_contiguous
            and out.flags.writeable and out.shape == (end - begin, grid.lon_count)):
        raise ValueError(f"out: expected a writeable C-contiguous float64 array of shape "
                         f"({end - begin}, {grid.lon_count})")
    system._compute(band, thread_count, out, mask_deg=mask)
    return out


def visible_band(system: System, area: Any, step_deg: float, row_begin: int, row_end: int,
                 elevation_mask_deg: float | None = 0.0) -> np.ndarray:
    """Rows ``[row_begin, row_end)`` of the ``visible`` array ``compute_map`` gives with
    this elevation mask: bool of shape ``(row_end - row_begin, lon_count)``, true where
    every satellite of the system is at or above the mask (None: all true). The companion
    of ``compute_band`` for bands computed elsewhere."""
    system = check_system(system)
    _, _, grid, lat_deg, lon_deg = _grid_of(area, step_deg)
    begin, end = _band_rows(grid, row_begin, row_end)
    return system._visibility(lat_deg[begin:end], lon_deg, elevation_mask(elevation_mask_deg)).visible
