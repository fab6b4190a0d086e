"""Networks: any number and mix of receivers and of bearings, time and frequency differences.

A ``Station`` is fixed to the Earth, a ``Satellite`` has an Earth-fixed state; a
``Network`` names its receivers and lists its measurements between them. The library
computes the bound of an emitter at ``emitter_height_m`` on the tangent plane,
P = (G^T Q^-1 G)^-1, from the measurements each node can use (those whose receivers all
see it). ``compute_map`` and ``error_maps`` take a network as they take the six systems.
"""

from __future__ import annotations

import inspect
import math
import warnings
from typing import Any

import numpy as np

from . import _checks, _core, _links
from ._geo import ecef_to_geodetic, turned_to_slot
from ._systems import POINT_PARTS, Receiver, System
from ._units import format_range, with_prefix
from .outputs import netcdf_holds
from .terrain import (STANDARD_EARTH_RADIUS_FACTOR, STANDARD_FRESNEL_CLEARANCE, STANDARD_TERRAIN_HORIZON_M,
                      check_options, check_terrain)
from .visibility import Dropped, Horizon, Visibility, node_positions, up_vectors

# Each kind of measurement as the library describes it (its name, the receivers it names,
# the error figure it takes from each, whether it is a difference and whether a reference
# corrects it), by name, and the figure each takes.
MEASUREMENT_KINDS = _core.MEASUREMENT_KINDS
_KIND_NAMED = {kind.name: kind for kind in MEASUREMENT_KINDS}
FIGURE_OF_KIND = {kind.name: kind.figure for kind in MEASUREMENT_KINDS}
CORRECTED_KINDS = frozenset(kind.name for kind in MEASUREMENT_KINDS if kind.reference_corrects)
# A receiver's error figures, in the kinds' order, and the unit of each.
STATION_FIGURES = tuple(dict.fromkeys(kind.figure for kind in MEASUREMENT_KINDS))
SATELLITE_FIGURES = tuple(dict.fromkeys(kind.figure for kind in MEASUREMENT_KINDS if kind.satellites_measure))
_FIGURE_UNITS = {kind.figure: kind.figure_unit for kind in MEASUREMENT_KINDS}

def measurement_label(measurement: tuple[str, ...]) -> str:
    """A measurement for people: ``bearing(df1)``, ``tdoa(R1,R4)``."""
    return f"{measurement[0]}({','.join(measurement[1:])})"




def _core_call(function: Any, *args: Any, **kwargs: Any) -> Any:
    """A call into the engine, whose refusal of a network is raised as the Network's
    ``Refusal`` by its parts: the receiver and its key, the network's key or the
    measurement, and the measurement it concerns."""
    try:
        return function(*args, **kwargs)
    except _core.NetworkRefusal as refusal:
        if refusal.receiver:
            argument = _checks.Argument(refusal.key, owner="Network", receiver=refusal.receiver,
                                        measurement=refusal.measurement)
        elif refusal.key == "measurements" and refusal.measurement is not None:
            argument = _checks.Argument("measurements", owner="Network", index=refusal.measurement,
                                        measurement=refusal.measurement)
        else:
            argument = _checks.Argument(refusal.key, owner="Network", measurement=refusal.measurement)
        raise _checks.ArgumentValueError(argument, refusal.reason) from None


def _emitter_height(value: object) -> float:
    name = _checks.Argument("emitter_height_m", owner="Network")
    height = _checks.real(name, value)
    low, high = EMITTER_HEIGHT_LIMITS_M
    if not low <= height <= high:
        raise _checks.ArgumentValueError(name, f"{height!r} m is outside {low:g} m to {high:g} m, no place "
                                               f"on or over the Earth (its radius is 6.4e6 m); heights "
                                               f"are in metres above the ellipsoid")
    _checks.warn_if_implausible_height(name, height, EMITTER_HEIGHTS_M)
    return height


def _figure(name: _checks.Argument, value: object, unit: str) -> float | None:
    """An error figure given (checked as not negative, warned of when implausible) or None."""
    if value is None:
        return None
    x = _checks.sigma_time(name, value) if unit == "s" else _checks.non_negative(name, value, unit)
    _checks.warn_if_implausible(name, x, unit)
    return x


def _positive(name: _checks.Argument, value: object, unit: str) -> float | None:
    if value is None:
        return None
    x = _checks.real(name, value)
    if not x > 0.0:
        raise _checks.ArgumentValueError(name, f"expected a positive {unit}, got {x!r}")
    return x


def _max_range(name: _checks.Argument, value: object) -> float | None:
    x = _positive(name, value, "range in metres")
    if x is not None and x < SHORTEST_PLAUSIBLE_RANGE_M:
        warnings.warn(f"{name}: {x!r} m is under 1 km, implausible for a receiver's range; ranges "
                      f"are in metres (300 km is 300000)", _checks.ImplausibleValueWarning, stacklevel=4)
    return x


# A receiver that hears nothing beyond a kilometre is a range given in kilometres.
SHORTEST_PLAUSIBLE_RANGE_M = 1000.0


class Station(_links.KeywordValue):
    """A receiver fixed to the Earth at ``position`` (lon_deg, lat_deg, height_m).

    ``sigma_bearing_deg`` (deg), ``sigma_time_s`` (s) and ``sigma_freq_hz`` (Hz) are its
    errors for the measurements that need them (None: it makes none of that kind);
    ``max_range_m`` limits the nodes it sees (None: every node). With a ``link`` (a
    ``Link``) its errors come from the emitter's signal, the figures being floors, and a
    ``direction_finder`` (a ``DirectionFinder``) gives its bearing error from it. In a
    network with terrain, ``height_agl_m`` puts the antenna that high above the ground,
    ``position`` then being (lon_deg, lat_deg).
    """

    _NAMES = ("position", *STATION_FIGURES, "max_range_m", "link", "direction_finder", "height_agl_m")

    def __init__(self, **fields: Any) -> None:
        _checks.unknown_keywords("Station", fields, self._NAMES)
        if "position" not in fields:
            raise _checks.ArgumentTypeError(_checks.Argument("position", owner="Station"),
                                            f"required, {_checks.GEODETIC_POINT}")
        agl = fields.get("height_agl_m")
        if agl is None:
            position = _checks.geodetic_point(_checks.Argument("position", owner="Station"), fields["position"])
            _checks.warn_if_implausible_height(_checks.Argument("position", owner="Station"), position[2],
                                              STATION_HEIGHTS_M)
        else:
            agl = _checks.real(_checks.Argument("height_agl_m", owner="Station"), agl)
            position = _ground_position(fields["position"])
        values = (
            position,
            *(_figure(_checks.Argument(key, owner="Station"), fields.get(key), _FIGURE_UNITS[key])
              for key in STATION_FIGURES),
            _max_range(_checks.Argument("max_range_m", owner="Station"), fields.get("max_range_m")),
            fields.get("link"),
            fields.get("direction_finder"),
            agl,
        )
        _links.check_receiver_link("Station", fields.get("link"), fields.get("direction_finder"))
        object.__setattr__(self, "_values", values)


def _ground_position(value: object) -> tuple[float, float]:
    """A mast's (lon_deg, lat_deg): its height is given above the ground instead."""
    name = _checks.Argument("position", owner="Station")
    if hasattr(value, "__len__") and len(value) == 3:
        raise _checks.ArgumentValueError(_checks.Argument("height_agl_m", owner="Station"),
                                         "give the antenna's height above the ground (height_agl_m, with position "
                                         "(lon_deg, lat_deg)) or above the ellipsoid (position's third item), "
                                         "not both")
    lon, lat = _checks.reals(name, value, 2, "a ground position (lon_deg, lat_deg) beside height_agl_m")
    hint = "a ground position is (lon_deg, lat_deg), longitude first"
    _checks.latitude(name, lat, hint)
    _checks.longitude(name, lon, hint)
    return lon, lat


class Satellite(_links.KeywordValue):
    """A receiver in orbit: ``state`` ((x, y, z), (vx, vy, vz)), Earth-fixed metres and
    metres per second, as ``geostationary`` and ``states_from_tle`` give it.

    ``sigma_time_s`` and ``sigma_freq_hz`` are its measurement errors (None: none of that
    kind); ``sigma_pos_m`` and ``sigma_vel_mps`` its ephemeris errors per axis. With a
    ``link`` (a ``Link``, often with ``g_over_t_dbk`` and a relay's ``downlink_cn0_dbhz``)
    its errors come from the emitter's signal, the figures being floors.
    """

    _NAMES = ("state", *SATELLITE_FIGURES, "sigma_pos_m", "sigma_vel_mps", "link")

    def __init__(self, **fields: Any) -> None:
        _checks.unknown_keywords("Satellite", fields, self._NAMES)
        if "state" not in fields:
            raise _checks.ArgumentTypeError(_checks.Argument("state", owner="Satellite"),
                                            f"required, {_checks.SATELLITE_STATE}")
        values = (
            _checks.state(_checks.Argument("state", owner="Satellite"), fields["state"]),
            *(_figure(_checks.Argument(key, owner="Satellite"), fields.get(key), _FIGURE_UNITS[key])
              for key in SATELLITE_FIGURES),
            _figure(_checks.Argument("sigma_pos_m", owner="Satellite"), fields.get("sigma_pos_m", 0.0), "m"),
            _figure(_checks.Argument("sigma_vel_mps", owner="Satellite"), fields.get("sigma_vel_mps", 0.0), "m/s"),
            fields.get("link"),
        )
        _links.check_receiver_link("Satellite", fields.get("link"))
        object.__setattr__(self, "_values", values)


# Heights outside these are most likely kilometres or feet given as metres, or a sign lost.
STATION_HEIGHTS_M = (-500.0, 20_000.0)
EMITTER_HEIGHTS_M = (-500.0, 40_000.0)
# Refused beyond these: a thousand kilometres down is no emitter's place but a slip (and
# some way further the normal passes the Earth's centre); above, the geostationary ring
# is 3.6e7 m up and no emitter of these maps flies so high.
EMITTER_HEIGHT_LIMITS_M = (-1e6, 1e7)


def _measurement(index: int, m: object) -> tuple[str, ...]:
    name = _checks.Argument("measurements", owner="Network", index=index, measurement=index)
    if isinstance(m, (str, bytes)) or not hasattr(m, "__iter__"):
        raise _checks.ArgumentTypeError(name, f"expected a tuple such as ('bearing', 'df1') or ('tdoa', 's1', "
                                              f"'s2'), got {_checks.describe(m)}")
    items = tuple(m)
    if not items or not isinstance(items[0], str) or items[0] not in _KIND_NAMED:
        raise _checks.ArgumentValueError(name, f"the first item is the kind, one of {', '.join(_KIND_NAMED)}; "
                                               f"got {items!r}")
    count = _KIND_NAMED[items[0]].receivers
    if len(items) != 1 + count or not all(isinstance(r, str) for r in items[1:]):
        what = "one receiver's name" if count == 1 else "two receivers' names"
        raise _checks.ArgumentValueError(name, f"a {items[0]} names {what}, got {items!r}")
    return tuple(str(x) for x in items)


# A network's terrain and the options of its paths, after its other names.
_TERRAIN_NAMES = ("terrain", "earth_radius_factor", "fresnel_clearance", "terrain_horizon_m", "emitter_agl_m",
                  "allow_partial_terrain")


def _terrain_values(fields: dict[str, Any], receivers: dict[str, Any]) -> tuple:
    """The terrain and its options checked, and what needs terrain refused without it."""
    terrain = fields["terrain"]
    if terrain is not None:
        terrain = check_terrain("Network", terrain)
    options = check_options("Network", fields["earth_radius_factor"], fields["fresnel_clearance"],
                            fields["terrain_horizon_m"])
    agl = fields["emitter_agl_m"]
    if agl is not None:
        agl = _checks.real(_checks.Argument("emitter_agl_m", owner="Network"), agl)
        if terrain is None:
            raise _checks.ArgumentValueError(_checks.Argument("emitter_agl_m", owner="Network"),
                                             "a height above the ground needs the network's terrain (terrain=)")
        if fields["emitter_height_m"] != 0.0:
            raise _checks.ArgumentValueError(_checks.Argument("emitter_agl_m", owner="Network"),
                                             "give the emitter's height above the ground (emitter_agl_m) or above "
                                             "the ellipsoid (emitter_height_m), not both")
    for name, r in receivers.items():
        if isinstance(r, Station) and r.height_agl_m is not None:
            argument = _checks.Argument("height_agl_m", owner="Network", receiver=name)
            if terrain is None:
                raise _checks.ArgumentValueError(argument, "a height above the ground needs the network's "
                                                           "terrain (terrain=)")
            if math.isnan(terrain.height(*r.position)):
                raise _checks.ArgumentValueError(
                    _checks.Argument("position", owner="Network", receiver=name),
                    f"no ground under the station at lon {r.position[0]:g}, lat {r.position[1]:g} deg: off the "
                    f"terrain's raster or on no data")
    partial = fields["allow_partial_terrain"]
    if not isinstance(partial, bool):
        raise _checks.ArgumentTypeError(_checks.Argument("allow_partial_terrain", owner="Network"),
                                        f"expected True or False, got {_checks.describe(partial)}")
    return (terrain, *options, agl, partial)


# Each kind of measurement in words, one and many.
_MEASURED = {kind.name: (kind.noun, kind.noun_plural) for kind in MEASUREMENT_KINDS}


class Network(System):
    """A network of receivers and measurements between them.

    Parameters (keyword only)
    -------------------------
    receivers : {name: Station | Satellite}
    measurements : sequence of ("bearing", station), ("tdoa", a, b) or ("fdoa", a, b)
        A time difference is (r_a - r_b) / c, a frequency difference
        (f / c)(rdot_b - rdot_a); differences of one kind must not close a loop.
    carrier_hz : the emitter's carrier, needed by frequency differences
    reference : (lon_deg, lat_deg, height_m) of a transmitter whose signal corrects every
        time and frequency difference, or None
    reference_carrier_hz : its carrier (None: the emitter's)
    emitter_height_m : the emitter's height above the ellipsoid
    emitter : an ``Emitter``, whose signal gives the errors of receivers with a link; its
        carrier is the network's (a different carrier_hz beside it is refused)
    reference_emitter : the reference's signal, an ``Emitter`` (None: the emitter's)
    detection_snr_db : the output SNR (dB) at which a linked receiver hears a node; its
        measurements are used only there
    terrain : a ``Terrain`` (None: none): a station then sees a node only where the path
        between its antenna and the emitter clears the ground by ``fresnel_clearance`` of
        the first Fresnel zone (of ``carrier_hz``; none without a carrier) over the Earth's
        bulge under ``earth_radius_factor`` times its radius; a satellite where its ray
        clears the ground out to ``terrain_horizon_m`` along its azimuth
    emitter_agl_m : with terrain, the emitter this high above the ground at every node,
        instead of ``emitter_height_m``
    allow_partial_terrain : with terrain, let stations given by ``height_m`` and the map's
        area lie off its raster (refused otherwise); a path's samples there count as clear,
        as on no data, and the map's summary counts the nodes whose paths crossed such
        ground. A node off the raster puts an emitter given by ``emitter_agl_m`` that high
        above the ellipsoid; a station given by ``height_agl_m`` still needs ground under it

    A satellite sees a node at or above the map's elevation mask, the
    ``elevation_mask_deg`` of ``compute_map`` and the other compute functions, as for
    every system.
    """

    TITLE = "Network"
    MEASUREMENTS = "any number and mix of bearings, time differences and frequency differences"
    NOTES = (
        "the emitter is held at emitter_height_m: the bound lives on the node's tangent plane, "
        "P = (G^T Q^-1 G)^-1 over the measurements whose receivers all see the node",
        "error figures are per receiver: a difference has the variance of both, and differences "
        "through a common receiver covary through it; a reference doubles every difference's noise",
        "satellite ephemeris errors enter every difference through the satellite, less their "
        "value at the reference; differences of one kind must not close a loop",
        "a satellite sees a node at or above the map's elevation mask, as for every system, a "
        "station within max_range_m; a node uses the measurements whose receivers all see it "
        "and its value is the bound from those, so a network's every node counts",
    )
    _NAMES = ("receivers", "measurements", "carrier_hz", "reference", "reference_carrier_hz",
              "emitter_height_m", *_links.SIGNAL_FIELDS, *_TERRAIN_NAMES)
    _DEFAULTS = {"carrier_hz": None, "reference": None, "reference_carrier_hz": None,
                 "emitter_height_m": 0.0, **_links.SIGNAL_DEFAULTS, "terrain": None,
                 "earth_radius_factor": STANDARD_EARTH_RADIUS_FACTOR,
                 "fresnel_clearance": STANDARD_FRESNEL_CLEARANCE,
                 "terrain_horizon_m": STANDARD_TERRAIN_HORIZON_M, "emitter_agl_m": None,
                 "allow_partial_terrain": False}

    def __init__(self, *args: Any, **fields: Any) -> None:
        if args:
            raise _checks.ArgumentTypeError(_checks.Argument("receivers", owner="Network"),
                                            "give the fields as keyword arguments (receivers=, measurements=, "
                                            "...)", "Network: give the fields as keyword arguments "
                                            "(receivers=, measurements=, ...)")
        if "elevation_mask_deg" in fields:
            raise _checks.ArgumentTypeError(
                _checks.Argument("elevation_mask_deg", owner="Network"),
                "the elevation mask is the map's, as for every system: give elevation_mask_deg= to "
                "compute_map, error_maps, map_series or parameter_sweep")
        _checks.unknown_keywords("Network", fields, self._NAMES)
        for required in ("receivers", "measurements"):
            if required not in fields:
                raise _checks.ArgumentTypeError(_checks.Argument(required, owner="Network"), "required")
        fields = {**self._DEFAULTS, **fields}
        receivers, measurements = fields["receivers"], fields["measurements"]
        if not isinstance(receivers, dict):
            raise _checks.ArgumentTypeError(_checks.Argument("receivers", owner="Network"),
                                            f"expected a dict {{name: Station or Satellite}}, "
                                            f"got {_checks.describe(receivers)}")
        if not receivers:
            raise _checks.ArgumentValueError(_checks.Argument("receivers", owner="Network"),
                                             "expected at least one receiver, {name: Station or Satellite}")
        for name, r in receivers.items():
            if not isinstance(name, str) or not name:
                raise _checks.ArgumentTypeError(_checks.Argument("receivers", owner="Network"),
                                                f"a receiver's name is a non-empty string, got {name!r}")
            if not isinstance(r, (Station, Satellite)):
                raise _checks.ArgumentTypeError(
                    _checks.Argument("receivers", owner="Network", receiver=name),
                    f"expected a Station or a Satellite, got {_checks.describe(r)}",
                    f"Network: receivers[{name!r}]: expected a Station or a Satellite, got {_checks.describe(r)}")
        if measurements is None or isinstance(measurements, (str, bytes)) or not hasattr(measurements, "__iter__"):
            raise _checks.ArgumentTypeError(_checks.Argument("measurements", owner="Network"),
                                            f"expected a sequence of tuples, got {_checks.describe(measurements)}")
        height = _emitter_height(fields["emitter_height_m"])
        carrier, reference, reference_carrier = (fields[k] for k in ("carrier_hz", "reference",
                                                                     "reference_carrier_hz"))
        values = (
            tuple(receivers.items()),
            tuple(_measurement(k, m) for k, m in enumerate(measurements)),
            None if carrier is None else _checks.carrier(_checks.Argument("carrier_hz", owner="Network"), carrier),
            None if reference is None else _checks.geodetic_point(_checks.Argument("reference", owner="Network"),
                                                                  reference),
            None if reference_carrier is None else _checks.carrier(
                _checks.Argument("reference_carrier_hz", owner="Network"), reference_carrier),
            height,
            *_links.signal_values(fields),
            *_terrain_values(fields, receivers),
        )
        object.__setattr__(self, "_values", values)
        # Refused as the engine refuses it; the reference must be above every satellite's
        # horizon, whatever mask a map takes later.
        _core_call(_core.check_network, self._core_network(0.0))

    # receivers() is the marks of every system; the receivers given are in parameters().
    def __getattr__(self, name: str) -> Any:
        if name in Network._NAMES[1:]:
            return self._values[Network._NAMES.index(name)]
        raise AttributeError(f"Network has no attribute {name!r}")

    def _core_network(self, mask_deg: float | None) -> _core.Network:
        """The network as the engine takes it, every value by its name."""
        return self._core_networks([{}], mask_deg)[0]

    def _core_networks(self, replaced: list[dict[str, dict[str, Any]]],
                       mask_deg: float | None) -> list[_core.Network]:
        """The network as the engine takes it once per entry of ``replaced``, each with some
        receivers' parameters replaced ({name: {parameter: value}}, taken as they are,
        unchecked): the receivers that stay are converted once for all."""
        receivers, measurements, carrier, reference, reference_carrier, height = self._values[:6]
        kept = {name: self._core_receiver(type(r), r.parameters()) for name, r in receivers}
        kinds = dict(receivers)
        core_measurements = [_core.Measurement(kind=m[0], first=m[1], second=m[2] if len(m) > 2 else "")
                             for m in measurements]
        emitter, reference_emitter = self.emitter, self.reference_emitter
        options = dict(emitter=None if emitter is None else emitter._core(),
                       reference_emitter=None if reference_emitter is None else reference_emitter._core(),
                       detection_snr_db=self.detection_snr_db, terrain=self._core_terrain(),
                       emitter_agl_m=self.emitter_agl_m)
        # No test: every satellite sees every node, as none hides a fixed system's.
        mask = -90.0 if mask_deg is None else mask_deg
        return [_core.Network(
            receivers={**kept, **{name: self._core_receiver(type(kinds[name]), {**kinds[name].parameters(), **changes})
                                  for name, changes in changes_of.items()}},
            measurements=core_measurements, carrier_hz=carrier, reference=reference,
            reference_carrier_hz=reference_carrier, emitter_height_m=height, elevation_mask_deg=mask, **options)
            for changes_of in replaced]

    def _core_terrain(self) -> Any:
        """The terrain with its paths' options as the engine takes it, or None."""
        if self.terrain is None:
            return None
        return self.terrain._core(self.earth_radius_factor, self.fresnel_clearance, self.terrain_horizon_m,
                                  self.allow_partial_terrain)

    def _core_receiver(self, cls: type, parameters: dict[str, Any]) -> Any:
        """A receiver's parameters as the engine takes them, a mast stood on the ground."""
        parameters = dict(parameters)
        if cls is Station:
            agl = parameters.pop("height_agl_m")
            if agl is not None:
                parameters["position"] = self.terrain.on_ground(*parameters["position"][:2], agl)
        return _CORE_RECEIVERS[cls](**_links.core_fields(parameters))

    def _placed(self, station: Station) -> tuple[float, float, float]:
        """Where a station's antenna stands, above the ellipsoid."""
        if station.height_agl_m is None:
            return station.position
        return self.terrain.on_ground(*station.position, station.height_agl_m)
    def terrain_sight(self, lat_deg: np.ndarray, lon_deg: np.ndarray) -> dict[str, float]:
        """Over terrain, the share of the grid's nodes each station sees (its paths clear
        the ground), by name; {} without terrain."""
        terrain, agl = self.terrain, self.emitter_agl_m
        if terrain is None:
            return {}
        grid = _core.Grid.from_axes(lat_deg, lon_deg)
        shares = {}
        for name, r in self._values[0]:
            if not isinstance(r, Station):
                continue
            # The station alone with a bearing: its sight is the one the map keeps.
            alone = _core.Network(
                receivers={name: _core.Station(position=self._placed(r), sigma_bearing_deg=1.0, sigma_time_s=None,
                                               sigma_freq_hz=None, max_range_m=None)},
                measurements=[_core.Measurement(kind="bearing", first=name)], carrier_hz=self.carrier_hz,
                reference=None, reference_carrier_hz=None, emitter_height_m=self.emitter_height_m,
                elevation_mask_deg=0.0, terrain=self._core_terrain(), emitter_agl_m=agl)
            words = _core_call(_core.network_measurements_used, grid, 0, alone)
            shares[name] = float(np.count_nonzero(words)) / words.size
        return shares

    def _compute(self, grid: _core.Grid, threads: int, out: Any = None, *, mask_deg: float | None) -> Any:
        return _core_call(_core.network, grid, threads, out, self._core_network(mask_deg))

    def _compute_error_maps(self, grid: _core.Grid, threads: int, out: Any = None, *,
                            mask_deg: float | None) -> Any:
        return _core_call(_core.network, grid, threads, out, self._core_network(mask_deg), error_maps=True)

    def _visibility(self, lat_deg: np.ndarray, lon_deg: np.ndarray, mask_deg: float | None) -> Visibility:
        """Which measurements each node uses, as the engine decides it for the map."""
        grid = _core.Grid.from_axes(lat_deg, lon_deg)
        words = _core_call(_core.network_measurements_used, grid, 0, self._core_network(mask_deg))
        counts = np.zeros(words.shape, dtype=np.uint8)
        dropped = []
        hearing = None  # each receiver's hearing over the grid, asked for once where needed
        sight = None  # each station's share of the area over terrain, likewise
        for k, m in enumerate(self._values[1]):
            used = (words >> np.uint32(k)) & np.uint32(1)
            counts += used.astype(np.uint8)
            missing = words.size - int(np.count_nonzero(used))
            if missing:
                if sight is None:
                    sight = self.terrain_sight(lat_deg, lon_deg)
                reason = self._why_unused(m, mask_deg, sight)
                if missing == words.size and self.emitter is not None:
                    if hearing is None:
                        hearing = self._hearing(grid, mask_deg)
                    # Said in full where a receiver never hears the emitter anywhere.
                    reason = _links.unheard_reason(m[1:], *hearing, self.detection_snr_db) or reason
                dropped.append(Dropped(measurement_label(m), missing, reason))
        every = counts == len(self._values[1])
        return Visibility(every, (), counts, tuple(dropped))

    def no_data_nodes(self, lat_deg: np.ndarray, lon_deg: np.ndarray) -> int:
        """Over terrain, how many nodes some measuring station's path reaches over no data
        or off the raster (its samples there count as clear; a satellite's ray beyond the
        raster is not counted)."""
        if self.terrain is None:
            return 0
        grid = _core.Grid.from_axes(lat_deg, lon_deg)
        named = {name for m in self._values[1] for name in m[1:]}
        crossed = np.False_
        for name, r in self._values[0]:
            if isinstance(r, Station) and name in named:
                crossed = crossed | _core_call(_core.no_data_paths, grid, 0, self._core_terrain(),
                                               self._placed(r)).astype(bool)
        return int(np.count_nonzero(crossed))

    def _output_snr(self, grid: _core.Grid, mask_deg: float | None) -> tuple[np.ndarray, np.ndarray]:
        """Each receiver's output SNR rho over the grid (dB, the input SNR's gain of B T; not
        a number without a link) and where it hears the emitter, by the engine's link maps."""
        maps = _core_call(_core.network_link_maps, grid, 0, self._core_network(mask_deg))
        emitter = self.emitter
        return maps["snr_db"] + 10.0 * np.log10(emitter.bandwidth_hz * emitter.duration_s), maps["heard"]

    def _hearing(self, grid: _core.Grid, mask_deg: float | None) -> tuple[dict[str, bool], dict[str, float]]:
        """Whether each receiver hears some node of the grid, and each linked one's best
        output SNR there (dB)."""
        rho, heard = self._output_snr(grid, mask_deg)
        names = [name for name, _ in self._values[0]]
        return ({name: bool(heard[k].any()) for k, name in enumerate(names)},
                {name: float(np.max(rho[k])) for k, name in enumerate(names) if not np.isnan(rho[k]).all()})

    def horizons(self, lat_deg: np.ndarray, lon_deg: np.ndarray, mask_deg: float | None) -> list[Horizon]:
        """Where each receiver that keeps some node of the grid from a measurement stops
        seeing the nodes: a satellite's mask, a station's range; for pictures."""
        receivers = dict(self._values[0])
        named = {name for m in self._values[1] for name in m[1:]}
        x = node_positions(lat_deg, lon_deg, self._values[5])
        up = None  # the nodes' up, made once for every satellite
        found = []
        for name in sorted(named, key=list(receivers).index):
            r = receivers[name]
            if isinstance(r, Satellite):
                if mask_deg is None:
                    continue
                if up is None:
                    up = up_vectors(lat_deg, lon_deg)
                d = np.asarray(r.state[0]) - x
                sine = np.sum(up * d, axis=-1) / np.linalg.norm(d, axis=-1)
                margin = np.degrees(np.arcsin(np.clip(sine, -1.0, 1.0))) - mask_deg
                label = f"{name} below {mask_deg:g}°"
            elif r.max_range_m is not None:
                distance = np.linalg.norm(x - np.asarray(_core.geodetic_to_ecef(*self._placed(r))), axis=-1)
                margin = r.max_range_m - distance
                label = f"{name}'s {format_range(r.max_range_m)}"
            else:
                continue
            if (margin < 0.0).any():
                found.append(Horizon(label, margin))
        return found + self._detection_edges(lat_deg, lon_deg, mask_deg)

    def _detection_edges(self, lat_deg: np.ndarray, lon_deg: np.ndarray, mask_deg: float | None) -> list[Horizon]:
        """Where each linked receiver's output SNR falls below the detection threshold:
        the margin in dB (finite on the receiver itself, where it is infinite)."""
        if self.emitter is None or lat_deg.size == 0 or lon_deg.size == 0:
            return []
        rho, _ = self._output_snr(_core.Grid.from_axes(lat_deg, lon_deg), mask_deg)
        edges = []
        for k, (name, _) in enumerate(self._values[0]):
            margin = rho[k] - self.detection_snr_db
            if np.isnan(margin).all() or not (margin < 0.0).any():
                continue
            edges.append(Horizon(f"{name} below {self.detection_snr_db:g} dB",
                                 np.nan_to_num(margin, posinf=1e3)))
        return edges

    def counted_nodes(self, lat_deg: np.ndarray, lon_deg: np.ndarray,
                      mask_deg: float | None) -> np.ndarray:
        """Every node: its value is the bound from the measurements it uses."""
        return np.ones((lat_deg.size, lon_deg.size), dtype=bool)

    def unused_measurements(self, gdop_map: Any) -> tuple[Dropped, ...]:
        """Those whose receivers see none of the map's nodes."""
        return tuple(d for d in gdop_map.visibility.dropped if d.count == gdop_map.values.size)

    def _why_unused(self, measurement: tuple[str, ...], mask_deg: float | None,
                    sight: dict[str, float] | None = None) -> str:
        """What can keep a node from using the measurement: ``S1 or S2 below 5°``,
        ``beyond R4's 250 km``, ``unheard by R1 or R2``, ``Samsun sees 61 % of the area over
        the terrain``."""
        receivers = dict(self._values[0])
        satellites = [n for n in measurement[1:] if isinstance(receivers[n], Satellite)]
        ranged = [f"{n}'s {format_range(receivers[n].max_range_m)}" for n in measurement[1:]
                  if isinstance(receivers[n], Station) and receivers[n].max_range_m is not None]
        unheard = [n for n in measurement[1:] if receivers[n].link is not None]
        reasons = []
        if unheard:
            reasons.append(f"unheard by {' or '.join(unheard)}")
        if satellites:
            reasons.append(f"{' or '.join(satellites)} below {0.0 if mask_deg is None else mask_deg:g}°")
        if ranged:
            reasons.append(f"beyond {' or '.join(ranged)}")
        if self.terrain is not None:
            if satellites:
                reasons.append(f"{' or '.join(satellites)} behind the terrain")
            # A linked station is not cut off by the ground: its loss enters its SNR, and
            # being unheard says the rest.
            reasons += [f"{n} sees {100.0 * sight[n]:.0f} % of the area over the terrain"
                        for n in measurement[1:]
                        if sight and sight.get(n, 1.0) < 1.0 and receivers[n].link is None]
        return " or ".join(reasons)

    def satellites(self) -> list[tuple[str, tuple[float, float, float]]]:
        """By receiver name, in the order given."""
        return [(name, r.state[0]) for name, r in self._values[0] if isinstance(r, Satellite)]

    def moved(self, states: dict[str, Any]) -> Network:
        receivers = dict(self._values[0])
        for name, state in states.items():
            if not isinstance(receivers.get(name), Satellite):
                raise _checks.ArgumentValueError(
                    _checks.Argument(name, owner="Network"),
                    f"not a satellite of this network (its satellites: "
                    f"{', '.join(n for n, _ in self.satellites())})")
            receivers[name] = receivers[name].replace(state=state)
        return self.replace(receivers=receivers)

    def sweep_parameters(self) -> list[str]:
        """Those it has and some measurement uses (a receiver no measurement names, or a
        figure no measurement takes, would leave every map as it is): its options
        (``emitter_height_m``, ``carrier_hz``, ``reference.lat_deg`` ...) and its
        receivers' by name (``df1.sigma_bearing_deg``, ``df1.lon_deg``, ``R2.max_range_m``,
        ``s1.sigma_pos_m``, ``s1.slot_lon_deg``)."""
        measurements = self._values[1]
        kinds = {m[0] for m in measurements}
        names = ["emitter_height_m" if self.emitter_agl_m is None else "emitter_agl_m"]
        if "fdoa" in kinds and self.emitter is None:  # an emitter holds the carriers
            names.append("carrier_hz")
            if self.has_reference:
                names.append("reference_carrier_hz")
        if self.has_reference and kinds & CORRECTED_KINDS:
            names += [f"reference.{p}" for p in POINT_PARTS]
        for name, receiver in self._values[0]:
            uses = {m[0] for m in measurements if name in m[1:]}
            if not uses:
                continue
            names += [f"{name}.{FIGURE_OF_KIND[kind]}" for kind in FIGURE_OF_KIND if kind in uses]
            if isinstance(receiver, Station) and receiver.height_agl_m is not None:
                names += [f"{name}.max_range_m", f"{name}.lon_deg", f"{name}.lat_deg", f"{name}.height_agl_m"]
            elif isinstance(receiver, Station):
                names += [f"{name}.max_range_m", *(f"{name}.{p}" for p in POINT_PARTS)]
            else:
                names.append(f"{name}.sigma_pos_m")
                if "fdoa" in uses:
                    names.append(f"{name}.sigma_vel_mps")
                names.append(f"{name}.slot_lon_deg")
        return names

    def vary(self, name: str, value: float) -> Network:
        choices = self.sweep_parameters()
        if name not in choices:
            raise _checks.ArgumentValueError(
                _checks.Argument(name), f"not a parameter of this Network that a measurement uses "
                                        f"(one of: {', '.join(choices)})")
        head, _, part = name.partition(".")
        if not part:
            return self.replace(**{head: value})
        if head == "reference":
            point = list(self.reference)
            point[POINT_PARTS[part]] = value
            return self.replace(reference=tuple(point))
        receivers = dict(self._values[0])
        receiver = receivers[head]
        if part in POINT_PARTS:
            point = list(receiver.position)
            point[POINT_PARTS[part]] = value
            changed = receiver.replace(position=tuple(point))
        elif part == "slot_lon_deg":
            changed = receiver.replace(state=turned_to_slot(receiver.state, value))
        else:
            changed = receiver.replace(**{part: value})
        return self.replace(receivers={**receivers, head: changed})

    def parameters(self) -> dict[str, Any]:
        values = dict(zip(Network._NAMES, self._values))
        values["receivers"] = dict(values["receivers"])
        values["measurements"] = list(values["measurements"])
        return values

    @property
    def has_reference(self) -> bool:
        return self._values[3] is not None

    @property
    def c_export(self) -> None:
        return None  # the C interface offers no network

    def receivers(self) -> list[Receiver]:
        """Every receiver by its name (direction-finding and other ground stations where
        they stand, satellites at their sub-satellite points) and the reference, to mark
        on a map."""
        marks = []
        bearings = {m[1] for m in self._values[1] if m[0] == "bearing"}
        named = {name for m in self._values[1] for name in m[1:]}
        for name, r in self._values[0]:
            where = r.position[:2] if isinstance(r, Station) else ecef_to_geodetic(*r.state[0])[:2]
            if name not in named:
                marks.append(Receiver(name, "unused receiver", *where))
            elif isinstance(r, Station):
                role = "station" if name in bearings else "ground station"
                marks.append(Receiver(name, role, r.position[0], r.position[1]))
            else:
                lon, lat, _ = ecef_to_geodetic(*r.state[0])
                marks.append(Receiver(name, "sub-satellite point", lon, lat))
        if self.has_reference:
            marks.append(Receiver("reference", "reference", self._values[3][0], self._values[3][1]))
        return marks

    def attribute_keys(self) -> dict[str, str]:
        """By each receiver's name, the key its attributes begin with (``to_attrs``): the
        name itself where NetCDF holds every attribute name made from it, else
        ``receiver1``, ``receiver2``, ... in turn (skipping the receivers' own names), the
        name then kept in ``receiver1_name``."""
        names = [name for name, _ in self._values[0]]
        keys, count = {}, 0
        for name, r in self._values[0]:
            if all(netcdf_holds(key) for key in _receiver_attrs(name, r)):
                keys[name] = name
                continue
            count += 1
            while f"receiver{count}" in names:
                count += 1
            keys[name] = f"receiver{count}"
        return keys

    def to_attrs(self) -> dict[str, Any]:
        """The network as flat attributes, numbers and strings with units in their names
        (``df1_lon_deg``, ``s1_vx_mps``, ``s1_sigma_time_s``), e.g. for NetCDF; each receiver's
        by its key (``attribute_keys``), its name unless NetCDF could not hold that there."""
        attrs: dict[str, Any] = {"system": "Network",
                                 "measurements": "; ".join(" ".join(m) for m in self._values[1])}
        keys = self.attribute_keys()
        for name, r in self._values[0]:
            if keys[name] != name:
                attrs[f"{keys[name]}_name"] = name
            attrs.update(_receiver_attrs(keys[name], r))
        for key, value in zip(Network._NAMES[2:], self._values[2:]):
            if key in _TERRAIN_NAMES and self.terrain is None:
                continue  # no terrain: none of its options applies
            if key == "terrain":
                attrs["terrain"] = value.source
            elif key == "reference" and value is not None:
                attrs.update((f"reference_{p}", v) for p, v in zip(("lon_deg", "lat_deg", "height_m"), value))
            elif isinstance(value, _links.Emitter):
                attrs.update(_links.value_attrs(key, value))
            elif isinstance(value, bool):
                attrs[key] = int(value)  # NetCDF holds no booleans
            elif value is not None:
                attrs[key] = value
        return attrs

    # Receivers compare as a dict does, in any order: their order changes no map.
    def _compared(self) -> tuple:
        return (frozenset(self._values[0]), *self._values[1:])

    def __eq__(self, other: object) -> bool:
        if type(other) is not Network:
            return NotImplemented
        return self._compared() == other._compared()

    def __hash__(self) -> int:
        return hash(("Network", self._compared()))

    def heading(self) -> str:
        return "Network"

    def in_words(self, leave_out: tuple[str, ...] = ()) -> str:
        """Its measurements by kind, its receivers, its reference and its emitter's signal:
        ``2 bearings, 1 time difference; 3 stations, 1 satellite; reference; 10 dBW on
        150 MHz, 25 kHz, 100 ms``; its figures are the receivers' and are not stated."""
        counts = {}
        for m in self._values[1]:
            counts[m[0]] = counts.get(m[0], 0) + 1
        measured = ", ".join(f"{n} {_MEASURED[k][n != 1]}" for k, n in counts.items())
        satellites = len(self.satellites())
        held = [f"{n} {word}{'s' if n != 1 else ''}" for n, word in
                ((len(self._values[0]) - satellites, "station"), (satellites, "satellite")) if n]
        parts = [measured, ", ".join(held)]
        if self.has_reference:
            parts.append("reference")
        if self.emitter is not None:
            e = self.emitter
            parts.append(f"{e.eirp_dbw:g} dBW on {with_prefix(e.carrier_hz, 'Hz')}, {with_prefix(e.bandwidth_hz, 'Hz')}, "
                         f"{with_prefix(e.duration_s, 's')}")
        return "; ".join(parts).replace(" ", "\u00a0").replace(";\u00a0", "; ")

    @classmethod
    def describe(cls) -> str:
        return (f"Network: {cls.MEASUREMENTS}\n"
                f"  receivers             {{name: Station(position=, sigma_bearing_deg=, sigma_time_s=, "
                f"sigma_freq_hz=, max_range_m=, link=, direction_finder=) or Satellite(state=, sigma_time_s=, "
                f"sigma_freq_hz=, sigma_pos_m=, sigma_vel_mps=, link=)}}\n"
                f"  measurements          [('bearing', s), ('tdoa', a, b), ('fdoa', a, b), ...]\n"
                f"  carrier_hz            Hz, the emitter's carrier (frequency differences)\n"
                f"  reference             deg, deg, m; corrects every difference\n"
                f"  reference_carrier_hz  Hz, the reference's carrier\n"
                f"  emitter_height_m      m above the ellipsoid\n"
                f"  emitter               Emitter(eirp_dbw=, carrier_hz=, bandwidth_hz=, duration_s=): the signal "
                f"whose link budget gives the errors of receivers with link=Link(...) (stations also "
                f"direction_finder=DirectionFinder(...)); its carrier is the network's\n"
                f"  reference_emitter     Emitter, the reference's signal (default the emitter's)\n"
                f"  detection_snr_db      dB, the output SNR at which a linked receiver hears (10)\n"
                f"  terrain               a Terrain; earth_radius_factor, fresnel_clearance, terrain_horizon_m\n"
                f"  emitter_agl_m         m above the ground, with terrain\n"
                f"  allow_partial_terrain stations and the area may lie off the terrain's raster, counted clear")


def _keyword_signature(names: tuple[str, ...], defaults: dict[str, Any]) -> inspect.Signature:
    return inspect.Signature([inspect.Parameter(n, inspect.Parameter.KEYWORD_ONLY,
                                                default=defaults.get(n, inspect.Parameter.empty))
                              for n in names])


Station.__signature__ = _keyword_signature(Station._NAMES, dict.fromkeys(Station._NAMES[1:]))
Satellite.__signature__ = _keyword_signature(Satellite._NAMES, {
    **dict.fromkeys(SATELLITE_FIGURES), "sigma_pos_m": 0.0, "sigma_vel_mps": 0.0, "link": None})
for _value in (_links.Emitter, _links.Link, _links.DirectionFinder):
    _value.__signature__ = _keyword_signature(_value._NAMES, {
        **dict.fromkeys(n for n in _value._NAMES if n not in _value._REQUIRED), **_value._DEFAULTS})
# Each receiver class and the engine's, built from the same keywords.
_CORE_RECEIVERS = {Station: _core.Station, Satellite: _core.Satellite}

def _receiver_attrs(key: str, receiver: Station | Satellite) -> dict[str, Any]:
    """A receiver's parameters as attributes whose names begin with ``key``."""
    attrs = {}
    for field, value in receiver.parameters().items():
        if field == "position":
            attrs.update((f"{key}_{p}", v) for p, v in zip(("lon_deg", "lat_deg", "height_m"), value))
        elif field == "state":
            attrs.update((f"{key}_{p}", v) for p, v in
                         zip(("x_m", "y_m", "z_m", "vx_mps", "vy_mps", "vz_mps"), value[0] + value[1]))
        elif isinstance(value, (_links.Link, _links.DirectionFinder)):
            attrs.update(_links.value_attrs(f"{key}_{field}", value))
        elif value is not None:
            attrs[f"{key}_{field}"] = value
    return attrs


# Its signature is the keyword arguments (the positional catch-all only says to name them).
Network.__signature__ = _keyword_signature(Network._NAMES, Network._DEFAULTS)
