"""Computing maps: one call for a short map, row bands with a progress bar for a long one,
over the threads asked for."""

from __future__ import annotations

import functools
import os
import sys
import time
from typing import Any, Callable

import numpy as np

from . import _checks, _core
from ._gdop_map import GdopMap, read_only
from ._systems import System
from .visibility import elevation_mask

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


@functools.lru_cache(maxsize=16)
def _checked_grid(area: Any, step_deg: Any) -> tuple:
    """The checked area and step, the library's grid and its read-only axes. Kept for the
    last few areas: a map redrawn over the same area costs no checks and no axes again, and
    the Python work around a short multi-threaded map, which runs on caches the map has
    just filled, stays a fraction of a percent of it."""
    area_deg = _checks.area(area)
    step = _checks.step(step_deg)
    grid = _checks.grid(area_deg, step)
    lat, lon = (read_only(np.array(axis)) for axis in (grid.latitudes_deg, grid.longitudes_deg))
    return area_deg, step, grid, lat, lon


def _grid_of(area: Any, step_deg: Any) -> tuple:
    plain = (float, int)  # not bool, whose True equals 1 as a key
    if (type(area) is tuple and type(step_deg) in plain and len(area) == 4
            and all(type(v) in plain for v in area)):
        area_deg, step, grid, lat, lon = _checked_grid(area, step_deg)
    else:  # a list, an array, NumPy scalars: checked as given, without the cache
        area_deg, step, grid, lat, lon = _checked_grid.__wrapped__(area, step_deg)
    return area_deg, step, grid, lat, lon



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

    for d in gdop_map.system.unused_measurements(gdop_map):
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
