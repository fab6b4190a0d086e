"""The maps of a network's links: each receiver's SNR and where it hears, each
measurement's standard deviation and where it is used, node by node as the map decides."""

from __future__ import annotations

from typing import Any

import numpy as np

from . import _checks, _core
from ._error_maps import Product
from ._network import MEASUREMENT_KINDS, Network, _core_call, measurement_label
from .visibility import elevation_mask

# What a picture or a file can show of a network's links, beside the error products: how
# many receivers hear each node, and one receiver's input SNR (its name after "snr:").
LINK_PRODUCTS = (
    Product("heard_by", "heard_by", "heard-by", "1", "Receivers hearing",
            "how many receivers hear the emitter at the node"),
    Product("snr_db", "snr_db", "snr", "dB", "Input SNR",
            "a receiver's signal-to-noise ratio in the signal's bandwidth"),
)
LINK_QUANTITIES = {p.quantity: p for p in LINK_PRODUCTS}


def linked_receivers(network: Network) -> list[str]:
    """The receivers with a link that some measurement names, in the network's order."""
    named = {name for m in network.measurements for name in m[1:]}
    return [name for name, r in network.parameters()["receivers"].items() if r.link is not None and name in named]


def link_values(maps: Any, quantity: str, receiver: str | None = None) -> np.ndarray:
    """The map of a link quantity of ``link_maps``' Dataset: ``heard-by`` as floats, or
    ``snr`` of the receiver."""
    if quantity == "heard-by":
        return maps["heard_by"].values.astype(np.float64)
    return maps["snr_db"].sel(receiver=receiver).values


def link_maps(network: Any, area: Any, step_deg: float, threads: int = 0, *,
              elevation_mask_deg: float | None = 0.0) -> Any:
    """What a network's links give over the grid ``compute_map`` lays on the area.

    Parameters are those of ``compute_map``; the network's receivers hear a node where they
    see it (a satellite at or above ``elevation_mask_deg``, a station within its range) and,
    with a link, their output SNR reaches ``detection_snr_db``.

    Returns
    -------
    xarray.Dataset on the coordinates ``receiver`` (by name, in the network's order),
    ``measurement`` (``bearing(df1)``, ``tdoa(R1,R2)``, with its ``unit``), ``lat`` and ``lon``:
        snr_db (receiver, lat, lon): the input SNR gamma in dB, in the signal's bandwidth
            (not a number for a receiver without a link or one no measurement names)
        heard (receiver, lat, lon): where the receiver sees and hears the node
        sigma (measurement, lat, lon): the measurement's standard deviation there, floors
            included and before a reference's correction, in deg, s or Hz
        used (measurement, lat, lon): where every receiver of the measurement hears the node
        heard_by (lat, lon): how many receivers hear the node
    """
    import xarray as xr

    if not isinstance(network, Network):
        raise _checks.ArgumentTypeError(_checks.Argument("network"),
                                        f"expected a Network, got {_checks.describe(network)}")
    grid = _checks.grid(_checks.area(area), _checks.step(step_deg))
    maps = _core_call(_core.network_link_maps, grid, _checks.threads(threads),
                      network._core_network(elevation_mask(elevation_mask_deg)))
    measurements = network.measurements
    words = maps["used"]
    used = np.stack([(words >> np.uint32(k)) & np.uint32(1) for k in range(len(measurements))]).astype(bool)
    heard = maps["heard"].astype(bool)
    units = {kind.name: kind.figure_unit for kind in MEASUREMENT_KINDS}
    space = ("lat", "lon")
    return xr.Dataset(
        {"snr_db": (("receiver", *space), maps["snr_db"], {"units": "dB"}),
         "heard": (("receiver", *space), heard),
         "sigma": (("measurement", *space), maps["sigma"]),
         "used": (("measurement", *space), used),
         "heard_by": (space, heard.sum(axis=0, dtype=np.int32))},
        coords={"receiver": list(network.parameters()["receivers"]),
                "measurement": [measurement_label(m) for m in measurements],
                "unit": ("measurement", [units[m[0]] for m in measurements]),
                "lat": grid.latitudes_deg, "lon": grid.longitudes_deg},
        attrs={"detection_snr_db": network.detection_snr_db})
