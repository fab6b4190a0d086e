"""Error maps: what each node's position covariance says beyond its trace.

The horizontal error ellipse is the covariance's block on the node's local east and north;
its 1-sigma semi-axes, the major axis' direction and the radii holding 50 % and 90 % of
the horizontal error (CEP50, CEP90) are mapped beside the GDOP and the vertical standard
deviation, which the emitter's being held on the surface keeps small.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Any

import numpy as np

from . import _checks, _core
from ._gdop_map import (GRID_DIMS, NO_VALUE_NOTE, GdopMap, cf_coordinates, mask_attrs,
                        visibility_coordinates)
from ._map import (_band_rows, _grid_of, check_progress, check_system, in_bands, one_call_row_count,
                   warn_if_unused)
from ._systems import System
from .visibility import elevation_mask

# The error products cost up to about twice a GDOP node: the one-call limit is halved.
_COST_PER_NODE = 2.0


@dataclass(frozen=True)
class Product:
    """One error product: its name in the library, in a Dataset and on the command line."""

    core: str  # the library's name (gdop::kErrorProducts), the extension's key
    variable: str  # the Dataset's variable
    quantity: str  # the command line's --quantity
    units: str  # CF units
    label: str  # on a picture's colour bar, before the unit
    long_name: str


PRODUCTS = (
    Product("gdop", "gdop_m", "gdop", "m", "GDOP",
            "geometric dilution of precision: root of the trace of the position covariance"),
    Product("cep50", "cep50_m", "cep50", "m", "CEP50",
            "circular error probable: radius about the true position holding 50 % of the "
            "horizontal error"),
    Product("cep90", "cep90_m", "cep90", "m", "CEP90",
            "radius about the true position holding 90 % of the horizontal error"),
    Product("semiMajor", "semi_major_m", "semi-major", "m", "1σ semi-major axis",
            "semi-major axis of the 1-sigma horizontal error ellipse"),
    Product("semiMinor", "semi_minor_m", "semi-minor", "m", "1σ semi-minor axis",
            "semi-minor axis of the 1-sigma horizontal error ellipse"),
    Product("orientationDeg", "orientation_deg", "orientation", "degree",
            "Major-axis direction",
            "direction of the error ellipse's major axis, clockwise from north, in [0, 180)"),
    Product("sigmaUp", "sigma_up_m", "sigma-up", "m", "σ up",
            "standard deviation of the vertical error"),
)
QUANTITIES = {p.quantity: p for p in PRODUCTS}


def check_quantity(value: object) -> Product:
    """A product by its command-line name (gdop, cep50, ...)."""
    if not isinstance(value, str) or value not in QUANTITIES:
        raise ValueError(f"quantity: expected one of {', '.join(QUANTITIES)}, got {value!r}")
    return QUANTITIES[value]


def product_into(system: System, grid, threads: int, product: Product, out: np.ndarray,
                 mask_deg: float | None) -> None:
    """One error product of the system over the grid, written into ``out``: the GDOP map
    itself for ``gdop``, else that product of the error maps (which cost about twice)."""
    if product.core == "gdop":
        system._compute(grid, threads, out, mask_deg=mask_deg)
    else:
        out[...] = system._compute_error_maps(grid, threads, mask_deg=mask_deg)[product.core]


_COMMENT = (f"{NO_VALUE_NOTE}; the ellipse is the covariance's block on the node's local "
            "east and north")


def ellipse_scale(confidence: float) -> float:
    """The factor taking a 1-sigma ellipse of a 2-D Gaussian to the one holding the
    probability ``confidence``: sqrt(-2 ln(1 - p)), 2.4477 for 95 %."""
    if not (isinstance(confidence, (int, float)) and 0.0 < confidence < 1.0):
        raise ValueError(f"confidence: expected a probability between 0 and 1 (e.g. 0.95), "
                         f"got {confidence!r}")
    return math.sqrt(-2.0 * math.log1p(-confidence))


def _compute(system: System, grid, threads: int, progress: bool | None,
             mask_deg: float | None) -> dict[str, np.ndarray]:
    rows = grid.lat_count
    one_call_rows = one_call_row_count(grid, threads, _COST_PER_NODE)
    if not progress and rows <= one_call_rows:
        return system._compute_error_maps(grid, threads, mask_deg=mask_deg)
    maps = {name: np.empty((rows, grid.lon_count)) for name in _core.ERROR_PRODUCTS}

    def fill_band(begin: int, end: int) -> None:
        system._compute_error_maps(grid.row_band(begin, end), threads,
                                   tuple(values[begin:end] for values in maps.values()),
                                   mask_deg=mask_deg)

    in_bands(rows, fill_band, progress, min(rows, one_call_rows), what="error maps")
    return maps


class ErrorMaps:
    """Every error product of a system over a grid, and the grid and system they belong to.

    Attributes
    ----------
    maps : dict of numpy.ndarray
        By the names of ``error_maps``'s variables (``gdop_m``, ``cep50_m`` ...), each
        float64 of shape ``(lat_count, lon_count)`` and read-only.
    gdop : GdopMap
        The GDOP map, whose values are ``maps["gdop_m"]``; it carries the grid's axes,
        the system, the area, the step and the visible nodes.
    """

    __slots__ = ("maps", "gdop")

    def __init__(self, maps: dict[str, np.ndarray], gdop: GdopMap):
        self.maps = maps
        self.gdop = gdop

    @property
    def system(self) -> System:
        return self.gdop.system

    def to_xarray(self) -> Any:
        """The products as an ``xarray.Dataset`` on the map's own buffers: see ``error_maps``."""
        try:
            import xarray as xr
        except ImportError:
            raise ImportError("error_maps needs xarray: pip install 'gdopmap[xarray]'") from None
        variables = {p.variable: xr.Variable(GRID_DIMS, self.maps[p.variable], {
            "units": p.units, "long_name": p.long_name, "comment": _COMMENT}) for p in PRODUCTS}
        m = self.gdop
        coords = {**cf_coordinates(m.lat_deg, m.lon_deg), **visibility_coordinates(m)}
        attrs = {**m.system.to_attrs(), "area_deg": list(m.area), "step_deg": m.step_deg,
                 **mask_attrs(m.elevation_mask_deg)}
        return xr.Dataset(variables, coords=coords, attrs=attrs)

    def __repr__(self) -> str:
        m = self.gdop
        return (f"<ErrorMaps {type(m.system).__name__} {m.shape[0]} x {m.shape[1]} nodes, "
                f"area={m.area}, step_deg={m.step_deg!r}>")


def compute_error_maps(system: System, area: Any, step_deg: float, threads: int = 0, *,
                       progress: bool | None = None,
                       elevation_mask_deg: float | None = 0.0) -> ErrorMaps:
    """The error products of a system over an area, with the system, grid and visible
    nodes they belong to; the arguments are ``compute_map``'s and the products
    ``error_maps``'s."""
    system = check_system(system)
    area_deg, step, grid, lat_deg, lon_deg = _grid_of(area, step_deg)
    thread_count = _checks.threads(threads)
    check_progress(progress)
    mask = elevation_mask(elevation_mask_deg)
    computed = _compute(system, grid, thread_count, progress, mask)
    maps = {}
    for p in PRODUCTS:
        values = computed[p.core]
        values.flags.writeable = False
        maps[p.variable] = values
    found = ErrorMaps(maps, GdopMap(maps["gdop_m"], lat_deg, lon_deg, system, area_deg, step,
                                    elevation_mask_deg=mask))
    warn_if_unused(found.gdop)
    return found


def error_maps(system: System, area: Any, step_deg: float, threads: int = 0, *,
               progress: bool | None = None, elevation_mask_deg: float | None = 0.0) -> Any:
    """The error products of a system over an area, as an ``xarray.Dataset``.

    Parameters are those of ``compute_map``: the area ``(lat_min, lat_max, lon_min,
    lon_max)`` in degrees, the grid step in degrees, the thread count (0: every hardware
    thread; any count gives the same bits), the progress bar (None: on a terminal for a
    map of more than about a second) and the elevation mask in degrees (None: no test).

    Returns
    -------
    xarray.Dataset
        Dimensions ``(latitude, longitude)``, in that order, on the grid ``compute_map``
        lays, and the variables (float64, units in their ``units`` attribute):

        - ``gdop_m``: the GDOP, bit for bit ``compute_map``'s values;
        - ``cep50_m``, ``cep90_m``: radii about the true position holding 50 % and 90 %
          of the horizontal error (exact for the Gaussian, any axis ratio);
        - ``semi_major_m``, ``semi_minor_m``: the 1-sigma horizontal error ellipse's
          semi-axes (multiply by ``ellipse_scale(p)`` for the ellipse holding p);
        - ``orientation_deg``: its major axis' direction, degrees clockwise from north in
          [0, 180);
        - ``sigma_up_m``: the vertical standard deviation;

        and the coordinate ``visible`` (bool, on both dimensions): true where every
        satellite of the system is at or above the elevation mask. Elsewhere the variables
        are arithmetic on a line of sight through the Earth, kept as the library computed
        them. A network's ``visible`` is true where the node uses every measurement, and
        its coordinate ``measurements_used`` (uint8) counts those it uses: its every value
        is the bound from them.

        +inf marks a node without a fix and NaN a node on a receiver, in every variable.
        The attributes hold the system's parameters (``System.to_attrs``), the area, the
        step and the elevation mask. A short map's variables are the library's own buffers (read-only); a
        long one is computed in row bands, with the progress bar and Ctrl-C between bands.
        It is ``compute_error_maps(...).to_xarray()``. Needs xarray (``pip install
        'gdopmap[xarray]'``).
    """
    try:
        import xarray  # noqa: F401  (refused before anything is computed)
    except ImportError:
        raise ImportError("error_maps needs xarray: pip install 'gdopmap[xarray]'") from None
    return compute_error_maps(system, area, step_deg, threads, progress=progress,
                              elevation_mask_deg=elevation_mask_deg).to_xarray()


def product_band(system: System, area: Any, step_deg: float, row_begin: int, row_end: int,
                 threads: int, quantity: str, elevation_mask_deg: float | None = 0.0) -> np.ndarray:
    """Rows ``[row_begin, row_end)`` of one error product's map (``quantity``: cep50, ...),
    bit for bit those of ``error_maps``: as ``compute_band`` for the GDOP."""
    system = check_system(system)
    grid = _grid_of(area, step_deg)[2]
    begin, end = _band_rows(grid, row_begin, row_end)
    product = check_quantity(quantity)
    out = np.empty((end - begin, grid.lon_count))
    product_into(system, grid.row_band(begin, end), _checks.threads(threads), product, out,
                 elevation_mask(elevation_mask_deg))
    return out
