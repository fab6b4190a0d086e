"""Maps as Dask tasks: a chunk is the rows of one map, so times, geometries and row bands
of one large map spread over a cluster and assemble lazily.

Each chunk is computed by ``compute_band`` on a worker, from the system's class and
parameters (a system is rebuilt there, checked as any other), so a chunk holds bit for
bit the same rows as the whole map computed in one process. Nothing is gathered until
the result is computed or written, chunk by chunk.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Any, Sequence

import numpy as np

from ._error_maps import product_band
from ._gdop_map import GRID_DIMS, cf_coordinates, mask_attrs, visible_variable
from ._map import check_system, compute_band, grid_axes, visible_band
from ._systems import System
from .visibility import elevation_mask

# A chunk of at most this many nodes (32 MB of float64); fewer when the cluster has more
# worker threads than a map has such chunks, so every thread has several to take.
MAX_CHUNK_NODES = 1 << 22
CHUNKS_PER_THREAD = 2


# How long to wait for a scheduler to answer.
CONNECT_TIMEOUT_S = 10.0


def connect(address: str):
    """A ``dask.distributed.Client`` of the scheduler at ``address`` (e.g. tcp://host:8786)."""
    try:
        from dask.distributed import Client
    except ImportError:
        raise ImportError("a Dask cluster needs dask[distributed]: pip install 'gdopmap[all]'") from None
    try:
        return Client(address, timeout=CONNECT_TIMEOUT_S)
    except (OSError, TimeoutError, ValueError) as error:
        raise ConnectionError(f"--scheduler {address}: no Dask scheduler answers there ({error})") from None


@dataclass(frozen=True)
class _Recipe:
    """A system as its class and parameters: what a task carries to a worker. (A tuple
    would not do: Dask reads a tuple that starts with a callable as a task to run.)"""

    cls: type[System]
    parameters: dict[str, Any]


def _recipe(system: System) -> _Recipe:
    return _Recipe(type(system), system.parameters())


def _band(recipe: _Recipe, area, step_deg, row_begin, row_end, threads, leading, quantity, mask_deg):
    system = recipe.cls(**recipe.parameters)
    if quantity == "gdop":
        rows = compute_band(system, area, step_deg, row_begin, row_end, threads,
                            elevation_mask_deg=mask_deg)
    else:
        rows = product_band(system, area, step_deg, row_begin, row_end, threads, quantity, mask_deg)
    return rows.reshape((1,) * leading + rows.shape)


def _visible(recipe: _Recipe, area, step_deg, row_begin, row_end, mask_deg):
    return visible_band(recipe.cls(**recipe.parameters), area, step_deg, row_begin, row_end,
                        mask_deg)


def _row_bounds(lat_count: int, rows_per_band: int) -> list[tuple[int, int]]:
    return [(r, min(r + rows_per_band, lat_count)) for r in range(0, lat_count, rows_per_band)]


def worker_threads(client) -> int:
    """The worker threads of the client's cluster (1 without a client)."""
    return max(1, sum(client.nthreads().values())) if client is not None else 1


def band_rows(lat_count: int, lon_count: int, maps: int, threads: int) -> int:
    """Rows of a chunk: at most ``MAX_CHUNK_NODES`` nodes, and small enough that the
    cluster's threads get about ``CHUNKS_PER_THREAD`` chunks each."""
    per_map = max(1, math.ceil(CHUNKS_PER_THREAD * threads / max(maps, 1)))
    rows = math.ceil(lat_count / per_map)
    return max(1, min(rows, MAX_CHUNK_NODES // max(lon_count, 1), lat_count))


def map_array(systems: Sequence[System], area, step_deg: float, rows_per_band: int,
              threads: int, leading: int, quantity: str = "gdop", mask_deg: float | None = 0.0):
    """A Dask array of the systems' maps: shape ``(len(systems), lat, lon)`` with
    ``leading=1`` (one chunk of times is one map), or one map ``(lat, lon)`` with ``leading=0``."""
    import dask.array as da
    from dask.base import tokenize

    lat, lon = grid_axes(area, step_deg)
    bounds = _row_bounds(lat.size, rows_per_band)
    recipes = [_recipe(s) for s in systems]
    name = f"{quantity}-" + tokenize(recipes, area, step_deg, rows_per_band, leading, mask_deg)
    graph = {}
    for k, recipe in enumerate(recipes):
        for b, (begin, end) in enumerate(bounds):
            key = (name, k, b, 0) if leading else (name, b, 0)
            graph[key] = (_band, recipe, tuple(area), step_deg, begin, end, threads, leading,
                          quantity, mask_deg)
    chunks = (tuple(end - begin for begin, end in bounds), (lon.size,))
    if leading:
        chunks = ((1,) * len(recipes),) + chunks
    return da.Array(graph, name, chunks, dtype=np.float64)


def visible_array(system: System, area, step_deg: float, rows_per_band: int,
                  mask_deg: float | None):
    """A Dask array of the map's ``visible``, in the row bands of its values."""
    import dask.array as da
    from dask.base import tokenize

    lat, lon = grid_axes(area, step_deg)
    bounds = _row_bounds(lat.size, rows_per_band)
    recipe = _recipe(system)
    name = "visible-" + tokenize(recipe, area, step_deg, rows_per_band, mask_deg)
    graph = {(name, b, 0): (_visible, recipe, tuple(area), step_deg, begin, end, mask_deg)
             for b, (begin, end) in enumerate(bounds)}
    return da.Array(graph, name, (tuple(end - begin for begin, end in bounds), (lon.size,)),
                    dtype=bool)


def banded_map(system: System, area, step_deg: float, *, client=None, rows_per_band: int | None = None,
               threads: int = 1, elevation_mask_deg: float | None = 0.0):
    """One map as a lazily computed, Dask-backed ``xarray.DataArray`` in row bands.

    For a map too large for one machine's memory or time: each band is a task (on the
    client's cluster when it computes there), bit for bit the same rows as ``compute_map``.
    ``threads`` is what each task computes with: 1 lets the workers' own threads run the
    bands side by side. Its coordinate ``visible`` is computed in the same bands, with the
    elevation mask as for ``compute_map``. Compute it (``.compute()``) or write it
    (``to_netcdf``, ``to_zarr``) chunk by chunk.
    """
    import xarray as xr

    check_system(system)
    mask = elevation_mask(elevation_mask_deg)
    lat, lon = grid_axes(area, step_deg)
    rows = rows_per_band or band_rows(lat.size, lon.size, 1, worker_threads(client))
    data = map_array([system], area, step_deg, rows, threads, leading=0, mask_deg=mask)
    coords = {**cf_coordinates(lat, lon),
              "visible": visible_variable(visible_array(system, area, step_deg, rows, mask), mask)}
    return xr.DataArray(data, coords=coords, dims=GRID_DIMS, name="gdop",
                        attrs={"units": "m", **system.to_attrs(), "area_deg": list(area),
                               "step_deg": step_deg, **mask_attrs(mask)})
