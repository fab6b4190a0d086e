"""One station's sight of a grid over the terrain, alone: what a network's map takes
from each station, for a user or a check to look at."""

from __future__ import annotations

from typing import Any

from . import _checks, _core
from ._gdop_map import GRID_DIMS, cf_coordinates
from ._map import _grid_of
from ._network import Station
from .terrain import (STANDARD_EARTH_RADIUS_FACTOR, STANDARD_FRESNEL_CLEARANCE, STANDARD_TERRAIN_HORIZON_M,
                      Terrain, check_options, check_terrain)


def line_of_sight(position: Any, terrain: Terrain, *, area: Any, step_deg: float, emitter_height_m: float = 0.0,
                  emitter_agl_m: float | None = None, carrier_hz: float | None = None,
                  earth_radius_factor: float = STANDARD_EARTH_RADIUS_FACTOR,
                  fresnel_clearance: float = STANDARD_FRESNEL_CLEARANCE) -> Any:
    """One station's sight of every node of the grid over the terrain.

    ``position`` is the antenna's (lon_deg, lat_deg, height_m above the ellipsoid), or a
    ``Station`` (its position). The emitter stands at ``emitter_height_m`` above the
    ellipsoid or, given ``emitter_agl_m``, that high above the ground (not both);
    ``carrier_hz`` gives the Fresnel zone its wavelength (None: the geometric line of sight).

    Returns an xarray Dataset on (lat, lon): ``clearance_m``, per node the least
    c - fresnel_clearance * F1 over the path's samples (c the ray's height over the ground
    and the Earth's bulge; negative: blocked; +inf for a node too close for a sample), and
    ``clear`` (clearance_m >= 0). Its attribute ``no_data_nodes`` counts the nodes whose
    path crossed no data (counted clear there).
    """
    import xarray as xr

    if isinstance(position, Station):
        position = position.position
    point = _checks.geodetic_point(_checks.Argument("position"), position)
    terrain = check_terrain("line_of_sight", terrain)
    k, f, _ = check_options("line_of_sight", earth_radius_factor, fresnel_clearance, STANDARD_TERRAIN_HORIZON_M)
    height = _checks.real("emitter_height_m", emitter_height_m)
    agl = None if emitter_agl_m is None else _checks.real("emitter_agl_m", emitter_agl_m)
    if agl is not None and emitter_height_m != 0.0:
        raise _checks.ArgumentValueError(_checks.Argument("emitter_agl_m"),
                                         "give the emitter's height above the ground or above the ellipsoid "
                                         "(emitter_height_m), not both")
    carrier = 0.0 if carrier_hz is None else _checks.carrier("carrier_hz", carrier_hz)
    _, _, grid, lat, lon = _grid_of(area, step_deg)
    try:
        clearance, no_data = _core.clearance(grid, 0, terrain._core(k, f, STANDARD_TERRAIN_HORIZON_M), point,
                                             height, agl, carrier)
    except _core.NetworkRefusal as refusal:
        # The engine names the station's "position" or the "terrain" the area runs off.
        name = "position" if refusal.key == "position" else "area" if "area" in refusal.reason else "terrain"
        raise _checks.ArgumentValueError(_checks.Argument(name), refusal.reason) from None
    return xr.Dataset(
        {"clearance_m": (GRID_DIMS, clearance, {"units": "m", "long_name": "least clearance of the path's "
                                                                           "samples, less the Fresnel share"}),
         "clear": (GRID_DIMS, clearance >= 0.0, {"long_name": "the path clears the ground"})},
        coords=cf_coordinates(lat, lon),
        attrs={"station_lon_deg": point[0], "station_lat_deg": point[1], "station_height_m": point[2],
               "earth_radius_factor": k, "fresnel_clearance": f, "carrier_hz": carrier,
               "no_data_nodes": int(no_data), "terrain": terrain.source})
