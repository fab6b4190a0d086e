"""Maps over time: one system per instant, each a full map on the same grid, and the
summaries a planner reads from them.

A satellite's Earth-fixed state changes through the day (an inclined geostationary one
nods north and south), so ``map_series`` takes one system per time, typically built from
two-line elements with ``states_from_tle``. The result is an ``xarray.Dataset`` whose one
3-D variable ``gdop`` (time, latitude, longitude) holds at ``time[k]`` the map of
``systems[k]``, bit for bit what ``compute_map`` gives. Parameters that change with time (satellite
states) are 1-D variables over time; those that do not are attributes.
"""

from __future__ import annotations

import math
import os
import sys
import time as _time
import warnings
from datetime import datetime
from typing import Any, NamedTuple, Sequence

import numpy as np

from . import _checks, cluster, outputs
from ._error_maps import QUANTITIES, Product, check_quantity, product_into
from ._gdop_map import GRID_DIMS, NO_VALUE_NOTE, cf_coordinates, mask_attrs, visible_variable
from ._map import grid_axes, terminal_wants_bar
from ._systems import System
from .orbits import check_times
from .visibility import elevation_mask

# The quantile of a time's map that, with the median, describes the region.
REGION_QUANTILE_PERCENT = 90.0


def _check_systems(systems: object, times: list[datetime]) -> list[System]:
    if isinstance(systems, System) or not isinstance(systems, Sequence):
        raise TypeError("systems: expected a sequence of systems, one per time (the same "
                        f"system at every time: [system] * len(times)), got {type(systems).__name__}")
    if len(systems) != len(times):
        raise ValueError(f"systems, times: expected one system per time, got {len(systems)} "
                         f"systems and {len(times)} times")
    for k, system in enumerate(systems):
        if not isinstance(system, System):
            raise TypeError(f"systems[{k}]: expected one of the gdopmap system classes, got "
                            f"{type(system).__name__}")
        if type(system) is not type(systems[0]):
            raise TypeError(f"systems[{k}]: a {type(system).__name__} among "
                            f"{type(systems[0]).__name__} systems; a series is of one system class")
    return list(systems)


def _times64(times: list[datetime]) -> np.ndarray:
    """UTC instants as datetime64[ns] (NumPy's are zone-less: these are UTC)."""
    return np.array([t.replace(tzinfo=None) for t in times], dtype="datetime64[ns]")


def _variables(systems: list[System]) -> tuple[dict[str, Any], dict[str, np.ndarray]]:
    """The systems' parameters: those the same at every time as attributes, the others
    (satellite states, mostly) as arrays over time."""
    rows = [s.to_attrs() for s in systems]
    constant, varying = {}, {}
    for key in rows[0] if rows else ():
        values = [row.get(key) for row in rows]
        if all(v == values[0] for v in values):
            constant[key] = values[0]
        else:
            varying[key] = np.array(values, dtype=np.float64)
    return constant, varying


def visible_over_time(systems: list[System], lat: np.ndarray, lon: np.ndarray,
                      mask_deg: float | None) -> np.ndarray:
    """Per time, the nodes that see every satellite of that time's system: bool of shape
    (time, latitude, longitude), an eighth of the maps' own size."""
    visible = np.empty((len(systems), lat.size, lon.size), dtype=bool)
    for k, system in enumerate(systems):
        visible[k] = system.counted_nodes(lat, lon, mask_deg)
    return visible


def variable_name(product: Product) -> str:
    """A series' variable: ``gdop`` for the GDOP, else the error product's own name."""
    return "gdop" if product.core == "gdop" else product.variable


def quantity_of(series) -> Product:
    """The product a series holds: its one variable over time and the grid."""
    names = [n for n, v in series.data_vars.items() if v.dims == ("time", *GRID_DIMS)]
    if len(names) != 1:
        raise ValueError(f"series: expected one variable over (time, latitude, longitude), "
                         f"got {names or 'none'}")
    return next(p for p in QUANTITIES.values() if variable_name(p) == names[0])


def series_dataset(gdop, times: list[datetime], lat: np.ndarray, lon: np.ndarray,
                   systems: list[System], area, step_deg: float, visible=None,
                   mask_deg: float | None = 0.0, product: Product = QUANTITIES["gdop"]):
    """The Dataset of a series whose maps of ``product`` are ``gdop`` (a NumPy or Dask
    array), with the coordinate ``visible`` (time, latitude, longitude) when it is given."""
    import xarray as xr

    constant, varying = _variables(systems)
    coords = {
        "time": xr.Variable("time", _times64(times), {"standard_name": "time", "long_name": "time (UTC)"}),
        **cf_coordinates(lat, lon),
    }
    if visible is not None:
        coords["visible"] = visible_variable(visible, mask_deg, ("time", *GRID_DIMS))
    data = {variable_name(product): (("time", *GRID_DIMS), gdop, {
        "units": product.units,
        "long_name": ("geometric dilution of precision of the emitter's position"
                      if product.core == "gdop" else product.long_name),
        "comment": NO_VALUE_NOTE,
    })}
    data.update({key: ("time", values, {}) for key, values in varying.items()})
    attrs = {**constant, "area_deg": list(area), "step_deg": step_deg, **mask_attrs(mask_deg)}
    return xr.Dataset(data, coords=coords, attrs=attrs)


def _bar(total: int, projected_s: float, progress: bool | None):
    if progress is False or (progress is None and not terminal_wants_bar(projected_s)):
        return None
    from tqdm.auto import tqdm

    return tqdm(total=total, unit="map", desc="GDOP series", leave=False, file=sys.stderr,
                dynamic_ncols=True)


def iter_maps(systems: list[System], area, step_deg: float, threads: int = 0,
              progress: bool | None = None, into=None, product: Product = QUANTITIES["gdop"],
              mask_deg: float | None = 0.0):
    """Yields ``(k, values)`` for each time in order, the map of ``systems[k]`` computed in
    process with ``threads`` threads into ``into(k)`` (a float64 array of the map's shape)
    or, by default, into one array reused for every time, so memory stays one map. A
    progress bar over the times shows as ``compute_map``'s does; Ctrl-C stops between maps."""
    # One grid serves every time: the same nodes, laid once (its axes are the ones
    # compute_map lays, so each map is compute_map's).
    grid = _checks.grid(area, step_deg)
    if into is None:
        buffer = np.empty((grid.lat_count, grid.lon_count))
        into = lambda _k: buffer  # noqa: E731
    bar = None
    start = _time.perf_counter()
    try:
        for k, system in enumerate(systems):
            values = into(k)
            product_into(system, grid, threads, product, values, mask_deg)
            yield k, values
            done = k + 1
            if bar is None and done < len(systems):
                elapsed = _time.perf_counter() - start
                bar = _bar(len(systems), elapsed / done * len(systems), progress)
                if bar is not None:
                    bar.update(done)
            elif bar is not None:
                bar.update(1)
    finally:
        if bar is not None:
            bar.close()


def _new_maps(count: int, rows: int, cols: int, threads: int) -> np.ndarray:
    """An array for ``count`` maps whose pages are already touched, on ``threads`` threads
    at once: the kernel's first-touch work on a new series (a fault and the zeroing of each
    page) done by the maps' own threads would add a fifth to their compute time, and done
    side by side it costs a few per cent. ctypes' memset runs without the GIL."""
    import ctypes
    from concurrent.futures import ThreadPoolExecutor

    maps = np.empty((count, rows, cols))
    if maps.size:
        pieces = np.array_split(maps.reshape(-1), 4 * threads)
        with ThreadPoolExecutor(threads) as pool:
            for _ in pool.map(lambda piece: ctypes.memset(piece.ctypes.data, 0, piece.nbytes), pieces):
                pass
    return maps


class _Request(NamedTuple):
    """A series' arguments, checked, with its grid's axes."""

    utc: list
    systems: list
    area_deg: Any
    step: float
    mask: float | None
    product: Product
    lat: np.ndarray
    lon: np.ndarray

    @classmethod
    def checked(cls, systems, area, step_deg, times, elevation_mask_deg, quantity) -> "_Request":
        utc = check_times("times", times)
        systems = _check_systems(systems, utc)
        area_deg = _checks.area(area)
        step = _checks.step(step_deg)
        return cls(utc, systems, area_deg, step, elevation_mask(elevation_mask_deg),
                   check_quantity(quantity), *grid_axes(area_deg, step))


def map_series(systems: Sequence[System], area: Any, step_deg: float, times: Sequence[datetime],
               client=None, *, threads: int | None = None, rows_per_band: int | None = None,
               progress: bool | None = None, elevation_mask_deg: float | None = 0.0,
               quantity: str = "gdop"):
    """The map of ``systems[k]`` at ``times[k]`` for every k, as an ``xarray.Dataset``.

    Parameters
    ----------
    systems : sequence of systems, one per time, all of one class
    area, step_deg : as for ``compute_map``
    times : sequence of timezone-aware datetimes (UTC in the result)
    client : dask.distributed.Client or None
        None: the maps are computed now, in this process, into one NumPy array. A client:
        the result is lazy and Dask-backed, one chunk per time and row band, computed on
        the client's cluster when computed or written (``.compute()``, ``to_netcdf``,
        ``to_zarr``).
    threads : int or None
        Threads per map in process (default all hardware threads); per chunk on a cluster
        (default 1, the workers' threads running chunks side by side).
    rows_per_band : int or None
        Rows of a chunk on a cluster; by default chosen for the cluster's thread count.
    progress : bool or None
        In process, a progress bar over the times, as ``compute_map``'s.
    elevation_mask_deg : float or None
        As for ``compute_map``: the coordinate ``visible`` marks, at each time, the nodes
        where every satellite is at or above it; None turns the test off.
    quantity : str
        What each map holds: ``gdop`` (the default), or an error product by its
        command-line name (``cep50``, ``cep90``, ...), bit for bit ``error_maps``'.

    Returns
    -------
    xarray.Dataset
        ``gdop`` (time, latitude, longitude) in metres, bit for bit ``compute_map``'s maps
        (for another quantity, the product's variable, e.g. ``cep50_m``),
        and its coordinate ``visible`` (bool, the same dimensions); the parameters that
        change with time as variables over ``time``, the others as attributes.
    """
    utc, systems, area_deg, step, mask, product, lat, lon = _Request.checked(
        systems, area, step_deg, times, elevation_mask_deg, quantity)
    if client is None:
        thread_count = _checks.threads(0 if threads is None else threads)
        gdop = _new_maps(len(systems), lat.size, lon.size, thread_count or os.cpu_count() or 1)
        for _ in iter_maps(systems, area_deg, step, thread_count, progress, into=gdop.__getitem__,
                           product=product, mask_deg=mask):
            pass
    else:
        thread_count = _checks.threads(1 if threads is None else threads)
        rows = rows_per_band or cluster.band_rows(lat.size, lon.size, len(systems),
                                                  cluster.worker_threads(client))
        gdop = cluster.map_array(systems, area_deg, step, rows, thread_count, leading=1,
                                 quantity=product.quantity, mask_deg=mask)
    visible = visible_over_time(systems, lat, lon, mask)
    return series_dataset(gdop, utc, lat, lon, systems, area_deg, step, visible, mask, product)


def _quietly(function):
    """A NumPy reduction without its warnings for all-NaN slices (nodes on a receiver)."""
    def reduce(*args, **kwargs):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)
            return function(*args, **kwargs)
    return reduce


def _over(data, dims, function, **kwargs):
    """``function(values, axis=...)`` over ``dims`` of a DataArray, NumPy- or Dask-backed."""
    import xarray as xr

    if data.chunks is not None:
        data = data.chunk({d: -1 for d in dims})
    axes = tuple(range(-len(dims), 0))
    return xr.apply_ufunc(_quietly(function), data, input_core_dims=[list(dims)],
                          kwargs={"axis": axes if len(axes) > 1 else axes[0], **kwargs},
                          dask="parallelized", output_dtypes=[np.float64])


def region_statistics(values: np.ndarray, visible: np.ndarray | None = None) -> tuple[float, float]:
    """The region's median and 90th-percentile GDOP of one map over its visible nodes, as
    ``series_summary`` gives them per time."""
    if visible is not None and not visible.all():
        values = values[visible]
    median = _quietly(np.nanmedian)(values)
    p90 = _quietly(np.nanpercentile)(values, REGION_QUANTILE_PERCENT, method="inverted_cdf")
    return float(median), float(p90)


def series_summary(series, threshold_m: float | None = None, coverage_m: float | None = None):
    """What a series tells a planner, as an ``xarray.Dataset``.

    Per node, over the span: ``worst_m``, ``median_m`` and ``best_m`` (the largest, median
    and smallest GDOP; a node without a fix counts as +inf, a node on a receiver has none
    and stays NaN) and, given ``threshold_m``, ``fraction_below`` (the fraction of the
    times whose GDOP is below the threshold). Per time, over the region:
    ``region_median_m`` and ``region_p90_m`` (the median of the nodes with a value, +inf
    counting as the largest, and the smallest value that 90 % of them do not exceed).
    Each is NumPy's ``nanmax``, ``nanmedian``, ``nanmin``, ``nanpercentile(...,
    method="inverted_cdf")`` on the values; a Dask-backed series gives a
    Dask-backed summary.

    Given ``coverage_m``, ``region_coverage`` per time: the share of the nodes visible
    then whose value is at most ``coverage_m`` (``GdopMap.coverage``).

    Only visible nodes count (the series' ``visible``, where a satellite is below a node's
    horizon the map has no fix to give): a node's statistics are over the times it sees every
    satellite, and NaN where it never does; the fraction is of those times; a time's
    region statistics are over the nodes visible then.
    """
    import xarray as xr

    product = quantity_of(series)
    gdop = series[variable_name(product)]
    seen = series.coords.get("visible")
    if seen is not None and bool(seen.all()):
        seen = None  # every node visible: the values as they are, without a masked copy
    if seen is not None:
        gdop = gdop.where(seen)
    out = {
        "worst_m": _over(gdop, ("time",), np.nanmax),
        "median_m": _over(gdop, ("time",), np.nanmedian),
        "best_m": _over(gdop, ("time",), np.nanmin),
        "region_median_m": _over(gdop, GRID_DIMS, np.nanmedian),
        # Not interpolated: the value that 90 % of the nodes do not exceed, +inf included.
        "region_p90_m": _over(gdop, GRID_DIMS, np.nanpercentile, q=REGION_QUANTILE_PERCENT,
                              method="inverted_cdf"),
    }
    attrs = {"units": product.units, "quantity": product.quantity}
    if threshold_m is not None:
        threshold = _checks.real("threshold_m", threshold_m)
        if seen is None:
            out["fraction_below"] = _over(gdop < threshold, ("time",), np.mean)
        else:
            out["fraction_below"] = ((gdop < threshold).sum("time") / seen.sum("time")).where(
                seen.any("time"))
        out["fraction_below"].attrs.update(threshold_m=threshold, units="1",
                                           long_name=f"fraction of the times with GDOP below {threshold:g} m")
    if coverage_m is not None:
        limit = _checks.real("coverage_m", coverage_m)
        valued = ~np.isnan(gdop)  # hidden nodes are NaN here, as the nodes on a receiver
        out["region_coverage"] = ((valued & (gdop <= limit)).sum(GRID_DIMS) / valued.sum(GRID_DIMS))
        out["region_coverage"].attrs.update(coverage_m=limit, units="1", long_name=(
            f"share of the visible nodes with a value of at most {limit:g} m"))
    for name in ("worst_m", "median_m", "best_m", "region_median_m", "region_p90_m"):
        out[name].attrs.update(attrs)
    return xr.Dataset(out, attrs=dict(series.attrs))


def write_netcdf(path, systems: Sequence[System], area: Any, step_deg: float,
                 times: Sequence[datetime], client=None, *, threads: int | None = None,
                 title: str = "", progress: bool | None = None, maps=None,
                 compress: bool = True, elevation_mask_deg: float | None = 0.0,
                 quantity: str = "gdop") -> None:
    """Computes a series and writes it to a NetCDF file map by map, never holding more
    than one map in this process (a few in flight with a client). ``maps``, an iterable
    of ``(k, values)``, gives maps already computed instead.

    The file is what ``map_series(...).to_netcdf(path)`` would hold, with CF-1.8
    conventions, the library's ellipsoid as grid mapping and one compressed chunk per
    time (``outputs.write_netcdf``'s blocks); each time's ``visible`` is written beside
    its map. It is written at ``path`` directly: stage it (``outputs.staged``) when a
    failure must leave no file. Deflate (with byte shuffling) makes the file smaller and
    the writing much slower; ``compress=False`` skips it.
    """
    utc, systems, area_deg, step, mask, product, lat, lon = _Request.checked(
        systems, area, step_deg, times, elevation_mask_deg, quantity)
    over_time = (len(utc), lat.size, lon.size)
    # Placeholders that take no memory: the file receives the maps as they come.
    layout = series_dataset(np.broadcast_to(np.float64(0.0), over_time), utc, lat, lon, systems,
                            area_deg, step, np.broadcast_to(False, over_time), mask, product)
    layout["time"].encoding.update(units="seconds since 1970-01-01T00:00:00Z",
                                   calendar="proleptic_gregorian", dtype="float64")
    if maps is None and client is None:
        thread_count = _checks.threads(0 if threads is None else threads)
        maps = iter_maps(systems, area_deg, step, thread_count, progress, product=product,
                         mask_deg=mask)
    elif maps is None:
        maps = _gathered(systems, area_deg, step, client, threads, product, mask)
    name = variable_name(product)
    blocks = ((k, {name: values, "visible": systems[k].counted_nodes(lat, lon, mask)})
              for k, values in maps)
    outputs.write_netcdf(path, layout, title or "GDOP series", compress=compress,
                         blocks=outputs.Blocks(("time", *GRID_DIMS), 1, blocks))


def _gathered(systems, area, step, client, threads, product, mask):
    """The maps computed on the cluster, gathered one at a time in order, with a few more
    computing meanwhile so the workers never wait for this process to write."""
    from collections import deque

    lat, lon = grid_axes(area, step)
    thread_count = _checks.threads(1 if threads is None else threads)
    slots = cluster.worker_threads(client)
    rows = cluster.band_rows(lat.size, lon.size, 1, slots)
    whole = cluster.map_array(systems, area, step, rows, thread_count, leading=1,
                              quantity=product.quantity, mask_deg=mask)
    ahead = max(2, 2 * slots // max(1, math.ceil(lat.size / rows)))
    pending = deque()
    for k in range(len(systems)):
        pending.append(client.compute(whole[k]))
        if len(pending) > ahead:
            yield k - len(pending) + 1, pending.popleft().result()
    first = len(systems) - len(pending)
    for j, future in enumerate(pending):
        yield first + j, future.result()
