"""Parameter studies: the region's median and 90th-percentile GDOP over a grid of one or
two parameters of a system.

A parameter is named as a field of the system class or a part of one:

- a standard deviation or a carrier: ``sigma_time_s``, ``sigma_freq_hz``, ...
- a station's coordinate: ``reference.lon_deg``, ``station2.lat_deg``, ``df_station.height_m``
- a satellite's slot: ``sat2.slot_lon_deg`` turns the satellite's Earth-fixed state about the
  Earth's axis until it stands over that longitude (its inclination, phase and height kept).

A network's parameters are its options (``emitter_height_m``, ``carrier_hz``,
``reference.lat_deg``, ...) and its receivers' by name: ``df1.sigma_bearing_deg``,
``df1.lon_deg``, ``R2.max_range_m``, ``s1.sigma_pos_m``, ``s1.slot_lon_deg``.

Each point of the grid is one map; with a Dask client the maps are tasks on the cluster
and only the two statistics of each come back.
"""

from __future__ import annotations

import math
from typing import Any, Sequence

import numpy as np

from . import _checks, cluster
from ._error_maps import check_quantity, product_band
from ._map import compute_map, grid_axes, mask_attrs
from ._network import CORRECTED_KINDS, FIGURE_OF_KIND, Network, Station
from ._systems import System
from .series import region_statistics
from .visibility import counted_nodes, elevation_mask

POINT_PARTS = {"lon_deg": 0, "lat_deg": 1, "height_m": 2}


def _turned(point, angle_rad: float):
    c, s = math.cos(angle_rad), math.sin(angle_rad)
    x, y, z = point
    return (c * x - s * y, s * x + c * y, z)


def _turned_state(state, slot_lon_deg: float):
    position, velocity = state
    turn = math.radians(slot_lon_deg) - math.atan2(position[1], position[0])
    return _turned(position, turn), _turned(velocity, turn)


def network_parameters(network: Network) -> list[str]:
    """The parameters of a network a sweep can vary: those it has and some measurement
    uses (a receiver no measurement names, or a figure no measurement takes, would leave
    every map as it is)."""
    measurements = network.measurements
    kinds = {m[0] for m in measurements}
    names = ["emitter_height_m"]
    if "fdoa" in kinds:
        names.append("carrier_hz")
        if network.has_reference:
            names.append("reference_carrier_hz")
    if network.has_reference and kinds & CORRECTED_KINDS:
        names += [f"reference.{p}" for p in POINT_PARTS]
    for name, receiver in network.parameters()["receivers"].items():
        uses = {m[0] for m in measurements if name in m[1:]}
        if not uses:
            continue
        names += [f"{name}.{FIGURE_OF_KIND[kind]}" for kind in FIGURE_OF_KIND if kind in uses]
        if isinstance(receiver, Station):
            names += [f"{name}.max_range_m", *(f"{name}.{p}" for p in POINT_PARTS)]
        else:
            names.append(f"{name}.sigma_pos_m")
            if "fdoa" in uses:
                names.append(f"{name}.sigma_vel_mps")
            names.append(f"{name}.slot_lon_deg")
    return names


def _vary_network(network: Network, name: str, value: float) -> Network:
    choices = network_parameters(network)
    if name not in choices:
        raise ValueError(f"{name}: not a parameter of this Network that a measurement uses "
                         f"(one of: {', '.join(choices)})")
    head, _, part = name.partition(".")
    if not part:
        return network.replace(**{head: value})
    if head == "reference":
        point = list(network.reference)
        point[POINT_PARTS[part]] = value
        return network.replace(reference=tuple(point))
    receivers = network.parameters()["receivers"]
    receiver = receivers[head]
    if part in POINT_PARTS:
        point = list(receiver.position)
        point[POINT_PARTS[part]] = value
        changed = receiver.replace(position=tuple(point))
    elif part == "slot_lon_deg":
        changed = receiver.replace(state=_turned_state(receiver.state, value))
    else:
        changed = receiver.replace(**{part: value})
    return network.replace(receivers={**receivers, head: changed})


def vary(system: System, name: str, value: float) -> System:
    """The system with the parameter ``name`` set to ``value``."""
    if isinstance(system, Network):
        return _vary_network(system, name, _checks.real(name, value))
    fields = {f.name: f for f in type(system).FIELDS}
    field_name, _, part = name.partition(".")
    field = fields.get(field_name)
    value = _checks.real(name, value)
    if field is not None and not part and field.kind in ("sigma", "carrier"):
        return system.replace(**{field_name: value})
    if field is not None and field.kind == "geodetic" and part in POINT_PARTS:
        point = list(getattr(system, field_name) or ())
        if not point:
            raise ValueError(f"{name}: this {type(system).__name__} has no {field_name}")
        point[POINT_PARTS[part]] = value
        return system.replace(**{field_name: tuple(point)})
    if field is not None and field.kind in ("ecef", "state") and part == "slot_lon_deg":
        state = getattr(system, field_name)
        if field.kind == "ecef":
            return system.replace(**{field_name: _turned_state((state, (0.0, 0.0, 0.0)), value)[0]})
        return system.replace(**{field_name: _turned_state(state, value)})
    choices = []
    for f in fields.values():
        if f.kind in ("sigma", "carrier"):
            choices.append(f.name)
        elif f.kind == "geodetic":
            choices += [f"{f.name}.{p}" for p in POINT_PARTS]
        else:
            choices.append(f"{f.name}.slot_lon_deg")
    raise ValueError(f"{name}: not a parameter of {type(system).__name__} (one of: "
                     f"{', '.join(choices)})")


def _statistics(system, area, step_deg, threads, mask_deg, quantity):
    """The region's statistics of one variant's map of ``quantity``, over the nodes that see
    every satellite."""
    if quantity == "gdop":
        m = compute_map(system, area, step_deg, threads, progress=False,
                        elevation_mask_deg=mask_deg)
        return region_statistics(m.values, m.counted)
    lat, lon = grid_axes(area, step_deg)
    return region_statistics(product_band(system, area, step_deg, 0, lat.size, threads, quantity,
                                          mask_deg),
                             counted_nodes(system, lat, lon, mask_deg))


def _task(recipe, area, step_deg, threads, mask_deg, quantity):
    return _statistics(recipe.cls(**recipe.parameters), area, step_deg, threads, mask_deg,
                       quantity)


def sweep(system: System, area: Any, step_deg: float, parameters: dict[str, Sequence[float]],
          client=None, *, threads: int | None = None, elevation_mask_deg: float | None = 0.0,
          quantity: str = "gdop"):
    """The region's median and 90th-percentile GDOP at every point of a parameter grid.

    Parameters
    ----------
    system : the system to vary
    area, step_deg : the region and grid, as for ``compute_map``
    parameters : {name: values}
        One or two parameters (see the module's help for the names) and their values.
    client : dask.distributed.Client or None
        Compute the maps as tasks on the client's cluster.
    threads : threads per map (default: all in process, 1 per task on a cluster)
    elevation_mask_deg : as for ``compute_map``; the figures are over the nodes that see
        every satellite (NaN where a variant has none)
    quantity : the map whose figures are taken: ``gdop`` (default), ``cep50``, ``cep90``...

    Returns
    -------
    xarray.Dataset
        ``region_median_m`` and ``region_p90_m`` over one dimension per parameter, as
        ``series_summary`` defines them.
    """
    import xarray as xr

    if not isinstance(parameters, dict) or not 1 <= len(parameters) <= 2:
        raise ValueError("parameters: expected a dict of one or two parameter names to their values")
    names = list(parameters)
    axes = [np.asarray([_checks.real(f"{n}[{k}]", v) for k, v in enumerate(parameters[n])])
            for n in names]
    for name, values in zip(names, axes):
        if values.size == 0:
            raise ValueError(f"{name}: expected at least one value")
    area_deg, step = _checks.area(area), _checks.step(step_deg)
    mask = elevation_mask(elevation_mask_deg)
    product = check_quantity(quantity)
    points = list(np.ndindex(*(a.size for a in axes)))
    variants = []
    for index in points:
        variant = system
        for name, values, k in zip(names, axes, index):
            variant = vary(variant, name, values[k])
        variants.append(variant)
    if client is None:
        count = _checks.threads(0 if threads is None else threads)
        statistics = [_statistics(v, area_deg, step, count, mask, product.quantity)
                      for v in variants]
    else:
        count = _checks.threads(1 if threads is None else threads)
        futures = [client.submit(_task, cluster._recipe(v), area_deg, step, count, mask,
                                 product.quantity, pure=False) for v in variants]
        statistics = client.gather(futures)
    shape = tuple(a.size for a in axes)
    median = np.array([f[0] for f in statistics]).reshape(shape)
    p90 = np.array([f[1] for f in statistics]).reshape(shape)
    coords = {n: a for n, a in zip(names, axes)}
    return xr.Dataset(
        {"region_median_m": (names, median, {"units": product.units, "quantity": product.quantity}),
         "region_p90_m": (names, p90, {"units": product.units, "quantity": product.quantity})},
        coords=coords,
        attrs={**system.to_attrs(), "area_deg": list(area_deg), "step_deg": step,
               **mask_attrs(mask)},
    )


def netcdf_names(result, system: System):
    """The sweep ``result`` of ``system`` with a receiver's parameters named by the key its
    attributes begin with (``Network.attribute_keys``): ``receiver1.lon_deg`` for
    ``DF-1/North.lon_deg``, whose name NetCDF cannot hold."""
    if not isinstance(system, Network):
        return result
    keys = system.attribute_keys()
    renamed = {}
    for name in result["region_median_m"].dims:
        head, dot, part = name.partition(".")
        if dot and keys.get(head, head) != head:
            renamed[name] = f"{keys[head]}.{part}"
    return result.rename(renamed)


def best_point(result) -> dict[str, float]:
    """The parameter values where the region's median GDOP is least."""
    median = result["region_median_m"].values
    k = np.unravel_index(int(np.nanargmin(median)), median.shape)
    return {name: float(result[name].values[i]) for name, i in zip(result["region_median_m"].dims, k)}
