"""Scenario files: a location system, an area and a grid step, written in TOML.

A ``[system]`` table names the system (its class in gdopmap, under the key ``kind``) and
holds its standard deviations and carriers under the class's keyword names; its stations and satellites are tables of
their own (``[system.sat1]``, ``[system.reference]``, ...); ``[area]`` holds the rectangle
and the step. docs/scenarios.md describes the format; ``gdopmap example NAME`` prints one.

A system with an optional reference station needs either a ``[system.reference]`` table or
``reference = "none"``: leaving the station out by forgetting it would silently select
the other system. Every mistake is reported as a ``ScenarioError`` naming the table and
the key; the likely slips (a latitude beyond the poles, a satellite inside the Earth,
a carrier in GHz where hertz are asked for) are refused by the system classes themselves,
and their messages are given here with the table and key they came from.

A scenario over time gives satellites by their two-line elements and a time span::

    [system.sat2]
    tle = ["1 99002U 26001B   26357.50000000  .00000000  00000-0  00000-0 0  9997",
           "2 99002   0.3000 120.0000 0002000  90.0000 160.0000  1.00273791    17"]

    [time]
    start = 2026-12-24T00:00:00Z     # TOML date-times with a zone (Z: UTC)
    stop = 2026-12-25T00:00:00Z      # optional: without it, the one instant start
    step_min = 10                    # the span's step in minutes, with stop

A satellite given by its elements stands where SGP4 puts it at each time of the span
(``Scenario.systems``); the map of ``gdopmap run`` is the one at ``start``.

A network over terrain names its elevation raster, whose paths are relative to the
scenario's folder; a station may then stand at a height above the ground, and the emitter
too::

    [system]
    emitter_agl_m = 2.0              # in place of emitter_height_m

    [system.terrain]
    path = "hills.tif"               # a GeoTIFF DEM on any CRS
    vertical_datum = "egm96"         # or "egm2008" (Copernicus), "ellipsoid"
    geoid_grid = "egm08_25.gtx"      # optional: the datum's geoid grid, if PROJ lacks it
    earth_radius_factor = 1.3333     # optional: these three as Network takes them
    fresnel_clearance = 0.6
    terrain_horizon_m = 100e3

    [system.receivers.Hill]
    type = "station"
    lon_deg = 36.1
    lat_deg = 40.2
    height_agl_m = 15.0              # in place of height_m

``network_keywords`` reads a network's ``[system]`` into the keyword arguments that build
it, without building it.
"""

from __future__ import annotations

import datetime as _dt
import difflib
import functools
import math
import os
import tomllib
import warnings
from dataclasses import dataclass
from pathlib import Path
from typing import Any

from . import _checks, orbits
from ._dem import VERTICAL_DATUMS
from ._geo import geostationary
from ._links import DirectionFinder, Emitter, Link
from ._network import Network, Satellite, Station
from ._systems import System
from .catalogue import BY_NAME
from .orbits import TwoLineElements
from .visibility import elevation_mask

_STATION_KEYS = ("lon_deg", "lat_deg", "height_m")  # height_m may be left out: 0
_SLOT_KEYS = ("slot_lon_deg", "inclination_deg", "phase_deg")
_AREA_KEYS = ("lat_min_deg", "lat_max_deg", "lon_min_deg", "lon_max_deg", "step_deg")
_MASK_KEY = "elevation_mask_deg"  # optional: 0, the horizon; "none" turns the test off
_TOP_KEYS = ("title", "system", "area", "time", "receivers")  # receivers: a network's, at the top
# The names a [system] kind gives a network by.
NETWORK_NAMES = ("network", "Network")
_NETWORK_KEYS = ("kind", "receivers", "measurements", "carrier_hz", "reference", "reference_carrier_hz",
                 "emitter_height_m", "emitter_agl_m", "elevation_mask_deg", "terrain", "emitter",
                 "reference_emitter", "detection_snr_db")
# A network station may stand at a height above the ground instead of the ellipsoid.
_GROUND_HEIGHT_KEY = "height_agl_m"
# The tables of a receiver's link and a station's direction finder, and of a network's
# signals, by key: each the class its keys make.
_LINK_TABLES = {"station": {"link": Link, "direction_finder": DirectionFinder}, "satellite": {"link": Link}}
_SIGNAL_TABLES = {"emitter": Emitter, "reference_emitter": Emitter}
_PLACE_KEYS = {"station": (*_STATION_KEYS, _GROUND_HEIGHT_KEY),
               "satellite": (*_SLOT_KEYS, "position_m", "velocity_mps", "tle")}
# A receiver's table's figures: its class's keywords but its place and its link's tables.
_FIGURES = {kind: tuple(name for name in cls._NAMES[1:] if name not in _PLACE_KEYS[kind]
                        and name not in _LINK_TABLES[kind])
            for kind, cls in (("station", Station), ("satellite", Satellite))}
# [system.terrain]: the raster and its datum, which Terrain.from_geotiff reads (path and
# geoid_grid relative to the scenario's folder), and the network's terrain figures.
_TERRAIN_FILE_KEYS = ("path", "vertical_datum", "geoid_grid")
_TERRAIN_NETWORK_KEYS = ("earth_radius_factor", "fresnel_clearance", "terrain_horizon_m")
# A receiver's arguments as its table's keys name them.
_RECEIVER_KEYS = {"position": "lon_deg, lat_deg, height_m", "state": "position_m, velocity_mps"}
_TIME_KEYS = ("start", "stop", "step_min")
_NEEDS_A_TIME = ("a satellite given by its elements needs a time: add a [time] table with start "
                 "(and stop, step_min for a span)")
MAX_TIMES = 1_000_000
NO_REFERENCE = "none"


class ScenarioError(ValueError):
    """A scenario that cannot be used. ``table`` (``"system"``, ``"system.receivers.Ankara"``,
    ``"area"``; ``""`` for the top level, None for the file as a whole) and ``key`` (None:
    the table itself) say where the fault lies and ``reason`` what it is. The message names
    the table and the key before the reason (``located``, or ``message`` where given), and
    the file, ``source``, before them once it is known."""

    def __init__(self, table: str | None, key: str | None, reason: str, *, source: str = "",
                 message: str | None = None) -> None:
        if message is not None:
            located = message
        elif table is None:
            located = reason
        else:
            where = f"[{table}]" if table else "top level"
            located = f"{where} {key}: {reason}" if key is not None else f"{where}: {reason}"
        super().__init__(f"{source}: {located}" if source else located)
        self.table, self.key, self.reason, self.source, self.located = table, key, reason, source, located

    def within(self, source: str) -> ScenarioError:
        """The same refusal, told as the file ``source``'s."""
        return ScenarioError(self.table, self.key, self.reason, source=source, message=self.located)

    def __reduce__(self) -> tuple:
        return _scenario_error, (self.table, self.key, self.reason, self.source, self.located)


def _scenario_error(table, key, reason, source, located) -> ScenarioError:
    return ScenarioError(table, key, reason, source=source, message=located)


@dataclass(frozen=True)
class Scenario:
    system: System
    area: tuple[float, float, float, float]  # lat_min, lat_max, lon_min, lon_max (degrees)
    step_deg: float
    title: str | None = None
    elevation_mask_deg: float | None = 0.0
    # A time span, and the satellites given by two-line elements, which stand where
    # they are at the first time in ``system``.
    times: tuple = ()
    elements: tuple = ()  # (field name, TwoLineElements) pairs
    terrain: Any = None  # a network's Terrain, which its pictures shade

    def systems(self) -> list[System]:
        """The system at each of the scenario's times, the satellites given by elements
        moved to where they stand then; the one system when the scenario has no span."""
        if not self.times:
            return [self.system]
        try:
            return orbits.systems_over(self.system, dict(self.elements), self.times)
        except ValueError as error:  # a satellite moved below the reference's horizon
            raise _refusal(error, {f.name: f for f in type(self.system).FIELDS}) from None


def _number(table: str, key: str, value: Any) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise ScenarioError(table, key, f"expected a number, got {type(value).__name__} {value!r}")
    value = float(value)
    if not math.isfinite(value):
        raise ScenarioError(table, key, f"expected a finite number, got {value}")
    return value


def _triple(table: str, key: str, value: Any) -> tuple[float, float, float]:
    if not isinstance(value, list) or len(value) != 3:
        raise ScenarioError(table, key, f"expected an array of three numbers [x, y, z], got {value!r}")
    return tuple(_number(table, f"{key}[{i}]", v) for i, v in enumerate(value))


def _table(parent: str, key: str, value: Any) -> dict:
    name = f"{parent}.{key}" if parent else key
    if not isinstance(value, dict):
        raise ScenarioError(parent, key, f"expected a table [{name}], got {type(value).__name__} {value!r}")
    return value


def _check_keys(table: str, data: dict, allowed, required=(), misplaced=()) -> None:
    for key in data:
        if key not in allowed:
            close = difflib.get_close_matches(key, list(allowed), n=1)
            hint = f"; did you mean {close[0]!r}?" if close else ""
            if key in misplaced:
                # TOML gives a key to the last table header above it.
                hint = f"; {key} belongs to [system]: put it above the first [system.…] table"
            raise ScenarioError(table, None, f"unknown key {key!r} (expected one of: {', '.join(allowed)}){hint}")
    for key in required:
        if key not in data:
            raise ScenarioError(table, None, f"missing key {key!r}")


def _station(table: str, data: dict, misplaced) -> tuple[float, float, float]:
    _check_keys(table, data, _STATION_KEYS, _STATION_KEYS[:2], misplaced)
    return tuple(_number(table, key, data.get(key, 0.0)) for key in _STATION_KEYS)


def _satellite(table: str, data: dict, with_velocity: bool, misplaced):
    """A satellite's position, or its (position, velocity) state when ``with_velocity``:
    from its geostationary slot, or as given; or its two-line elements, resolved later."""
    if "tle" in data:
        return _elements(table, data)
    if "slot_lon_deg" in data:
        _check_keys(table, data, _SLOT_KEYS, (), misplaced)
        slot, inclination, phase = (_number(table, k, data.get(k, 0.0)) for k in _SLOT_KEYS)
        try:
            state = geostationary(slot, inclination, phase)
        except _checks.Refusal as error:
            raise ScenarioError(table, error.argument.name, error.reason) from None
        return state if with_velocity else state[0]
    keys = ("position_m", "velocity_mps") if with_velocity else ("position_m",)
    if not data:
        raise ScenarioError(table, None, f"missing key 'slot_lon_deg' or {' and '.join(map(repr, keys))}")
    _check_keys(table, data, keys, keys, misplaced)
    position = _triple(table, "position_m", data["position_m"])
    return (position, _triple(table, "velocity_mps", data["velocity_mps"])) if with_velocity else position


def _instant(key: str, value: Any) -> _dt.datetime:
    if not isinstance(value, _dt.datetime):
        raise ScenarioError("time", key, f"expected a TOML date-time with a zone, e.g. "
                                         f"2026-12-24T00:00:00Z, got {type(value).__name__} {value!r}")
    if value.tzinfo is None:
        raise ScenarioError("time", key, f"{value.isoformat()} has no time zone; write it in UTC "
                                         f"with a Z ({value.isoformat()}Z) or with its offset")
    return value.astimezone(_dt.timezone.utc)


def _span(data: Any) -> tuple[_dt.datetime, ...]:
    """The times of a ``[time]`` table, in order; () without one."""
    if data is None:
        return ()
    if not isinstance(data, dict):
        raise ScenarioError("", "time", f"expected a table [time], got {type(data).__name__} {data!r}")
    for key in data:
        if key not in _TIME_KEYS:
            close = difflib.get_close_matches(key, _TIME_KEYS, n=1)
            hint = f"; did you mean {close[0]!r}?" if close else ""
            raise ScenarioError("time", None, f"unknown key {key!r} (expected one of: "
                                              f"{', '.join(_TIME_KEYS)}){hint}")
    if "start" not in data:
        raise ScenarioError("time", None, "missing key 'start'")
    start = _instant("start", data["start"])
    if "stop" not in data:
        if "step_min" in data:
            raise ScenarioError("time", "step_min", "a step needs a stop; give stop, or leave out step_min "
                                                    "for the one instant start")
        return (start,)
    stop = _instant("stop", data["stop"])
    if stop < start:
        raise ScenarioError("time", "stop", f"{stop.isoformat()} precedes start {start.isoformat()}")
    if "step_min" not in data:
        raise ScenarioError("time", None, "missing key 'step_min' (the span's step in minutes)")
    step = data["step_min"]
    if isinstance(step, bool) or not isinstance(step, (int, float)) or not step > 0:
        raise ScenarioError("time", "step_min", f"expected a positive number of minutes, got {step!r}")
    step = _dt.timedelta(minutes=step)
    if step <= _dt.timedelta(0):
        raise ScenarioError("time", "step_min", "the step is below a microsecond")
    count = (stop - start) // step + 1
    if count > MAX_TIMES:
        raise ScenarioError("time", None, f"the span holds {count} times, more than {MAX_TIMES}; "
                                          f"take a longer step_min")
    return tuple(start + k * step for k in range(count))


def _elements(table: str, data: dict) -> TwoLineElements:
    """A ``tle = [line1, line2]`` satellite table, checked."""
    for key in data:
        if key != "tle":
            raise ScenarioError(table, None, f"unknown key {key!r} beside tle (a satellite is given by "
                                             f"its two-line elements alone)")
    lines = data["tle"]
    if not isinstance(lines, list) or len(lines) != 2:
        raise ScenarioError(table, "tle", f"expected an array of the two lines, got {lines!r:.80}")
    try:
        return TwoLineElements.checked(*lines)
    except (TypeError, ValueError) as error:
        # The elements' own refusal names the lines: "line1, line2: ...".
        raise ScenarioError(table, "tle", str(error), message=f"[{table}] tle {error}") from None


def _resolve(arguments: dict[str, Any], field_types: dict[str, str], times) -> dict[str, TwoLineElements]:
    """Puts the satellites given by elements where they stand at the first time; returns
    those satellites' elements by field."""
    given = {name: v for name, v in arguments.items() if isinstance(v, TwoLineElements)}
    if given and not times:
        name = next(iter(given))
        raise ScenarioError(f"system.{name}", "tle", _NEEDS_A_TIME)
    for name, value in given.items():
        try:
            arguments[name] = orbits.state_at(value, field_types[name] == "state", times[0])
        except ValueError as error:
            raise ScenarioError(f"system.{name}", "tle", str(error)) from None
        orbits.warn_if_stale(f"[system.{name}] tle", value, times)
    return given


def _refusal(error: Exception, fields: dict) -> ScenarioError:
    """A system class's refusal, told with the table and key it came from."""
    argument = getattr(error, "argument", None)
    field = fields.get(argument.name) if argument is not None else None
    if field is None:
        return ScenarioError("system", None, str(error))
    if field.type in ("sigma", "carrier"):
        return ScenarioError("system", field.name, error.reason)
    key = {"position": "position_m", "velocity": "velocity_mps"}.get(argument.part)
    if field.type == "ecef":
        key = "position_m"
    return ScenarioError(f"system.{field.name}", key, error.reason)


def _receiver_keywords(table: str, data: Any, times) -> tuple[type, dict, TwoLineElements | None]:
    """One ``[system.receivers.NAME]`` table read into its class's keyword arguments:
    ``type = "station"`` (lon_deg, lat_deg, and height_m or height_agl_m) or
    ``"satellite"`` (slot_lon_deg, position_m and velocity_mps, or tle), and the
    receiver's error figures; with the elements of a satellite given by them."""
    if not isinstance(data, dict):
        raise ScenarioError(table, None, f"expected a table, got {type(data).__name__} {data!r}")
    receiver_type = data.get("type")
    if receiver_type not in _FIGURES:
        raise ScenarioError(table, "type", f'expected "station" or "satellite", got {receiver_type!r}')
    tables = _LINK_TABLES[receiver_type]
    _check_keys(table, data, ("type", *_PLACE_KEYS[receiver_type], *_FIGURES[receiver_type], *tables), ("type",))
    figures = {k: _number(table, k, data[k]) for k in _FIGURES[receiver_type] if k in data}
    figures.update((k, _value_table(table, k, data[k], cls)) for k, cls in tables.items() if k in data)
    place = {k: v for k, v in data.items() if k != "type" and k not in _FIGURES[receiver_type] and k not in tables}
    if receiver_type == "station":
        if _GROUND_HEIGHT_KEY not in place:
            return Station, {"position": _station(table, place, ()), **figures}, None
        if "height_m" in place:
            raise ScenarioError(table, _GROUND_HEIGHT_KEY, "give height_m (above the ellipsoid) or "
                                                           "height_agl_m (above the ground), not both")
        above_ground = _number(table, _GROUND_HEIGHT_KEY, place.pop(_GROUND_HEIGHT_KEY))
        # On the ground the position is a longitude and latitude; the mast's height is its own.
        return Station, {"position": _station(table, place, ())[:2], _GROUND_HEIGHT_KEY: above_ground,
                         **figures}, None
    where = _satellite(table, place, True, ())
    elements = None
    if isinstance(where, TwoLineElements):
        if not times:
            raise ScenarioError(table, "tle", _NEEDS_A_TIME)
        try:
            elements, where = where, orbits.state_at(where, True, times[0])
        except ValueError as error:
            raise ScenarioError(table, None, str(error), message=f"[{table}] {error}") from None
    return Satellite, {"state": where, **figures}, elements


def _receiver(table: str, cls: type, keywords: dict) -> Station | Satellite:
    """The receiver of a table's keywords; its refusals and warnings told with the table
    and key they came from."""
    with warnings.catch_warnings(record=True) as warned:
        warnings.simplefilter("always", _checks.ImplausibleValueWarning)
        try:
            receiver = cls(**keywords)
        except _checks.Refusal as error:
            key = _RECEIVER_KEYS.get(error.argument.name, error.argument.name)
            raise ScenarioError(table, key, error.reason) from None
        except (TypeError, ValueError) as error:
            raise ScenarioError(table, None, str(error), message=f"[{table}] {error}") from None
    for w in warned:
        warnings.warn(f"[{table}] {str(w.message).split(': ', 1)[-1]}", w.category, stacklevel=2)
    return receiver


def _value_table(parent: str, key: str, data: Any, cls: type) -> Any:
    """A ``[parent.key]`` table of a link, direction finder or emitter, made into its class;
    its warnings told with the table."""
    table = f"{parent}.{key}"
    data = _table(parent, key, data)
    _check_keys(table, data, cls._NAMES, cls._REQUIRED)
    values = {k: v if k == "method" else _number(table, k, v) for k, v in data.items()}
    with warnings.catch_warnings(record=True) as warned:
        warnings.simplefilter("always", _checks.ImplausibleValueWarning)
        try:
            value = cls(**values)
        except _checks.Refusal as error:
            raise ScenarioError(table, error.argument.name, error.reason) from None
    for w in warned:
        warnings.warn(f"[{table}] {str(w.message).split(': ', 1)[-1]}", w.category, stacklevel=3)
    return value


@dataclass(frozen=True)
class NetworkKeywords:
    """A network's ``[system]`` read into the keyword arguments that build it:
    ``receivers`` each receiver's class and keywords by name; ``network`` Network's
    keywords besides its receivers and terrain; ``terrain`` those of
    ``Terrain.from_geotiff`` (paths made absolute), None without ``[system.terrain]``;
    ``elements`` the two-line elements of the satellites given by them, by name."""

    receivers: dict[str, tuple[type, dict]]
    network: dict
    terrain: dict | None
    elements: dict[str, TwoLineElements]


def network_keywords(data: dict, top_receivers: Any = None, times: tuple = (), *, folder: Path | None = None,
                     allow_partial_terrain: bool = False) -> NetworkKeywords:
    """The keywords of a network's ``[system]`` table (and of the top level's receivers),
    checked as far as a table can be; ``folder`` is where a terrain's relative paths start
    (None: the working folder). ``allow_partial_terrain`` lets a station or the area lie
    off the raster, counted as clear."""
    _check_keys("system", data, _NETWORK_KEYS, ("kind", "measurements"))
    if "receivers" in data and top_receivers is not None:
        raise ScenarioError("system.receivers", None, "a network's receivers are given in one place; keep "
                            "one of the two", message="[system.receivers] and top level [receivers]: a "
                            "network's receivers are given in one place; keep one of the two")
    receivers_data = data.get("receivers", top_receivers)
    if receivers_data is None:
        raise ScenarioError("system", None, "a network needs its receivers, one [system.receivers.NAME] table each")
    receivers, elements = {}, {}
    for name, table in _table("system", "receivers", receivers_data).items():
        cls, keywords, tle = _receiver_keywords(f"system.receivers.{name}", table, times)
        receivers[name] = (cls, keywords)
        if tle is not None:
            elements[name] = tle
    measurements = data["measurements"]
    if not isinstance(measurements, list):
        raise ScenarioError("system", "measurements", f"expected an array such as "
                            f'[["bearing", "df1"], ["tdoa", "s1", "s2"]], got {measurements!r}')
    options = {k: _number("system", k, data[k]) for k in
               ("carrier_hz", "reference_carrier_hz", "emitter_height_m", "emitter_agl_m", "detection_snr_db")
               if k in data}
    options["measurements"] = [tuple(m) if isinstance(m, list) else m for m in measurements]
    options.update((k, _value_table("system", k, data[k], cls)) for k, cls in _SIGNAL_TABLES.items() if k in data)
    reference = data.get("reference")
    if reference is not None and reference != NO_REFERENCE:
        options["reference"] = _station("system.reference", _table("system", "reference", reference), ())
    terrain = None
    if "terrain" in data:
        terrain, figures = _terrain_keywords(_table("system", "terrain", data["terrain"]), folder)
        options.update(figures)
        if allow_partial_terrain:
            options["allow_partial_terrain"] = True
    return NetworkKeywords(receivers, options, terrain, elements)


def _terrain_keywords(data: dict, folder: Path | None) -> tuple[dict, dict]:
    """``[system.terrain]``: the keywords of ``Terrain.from_geotiff`` and the network's
    terrain figures."""
    table = "system.terrain"
    _check_keys(table, data, (*_TERRAIN_FILE_KEYS, *_TERRAIN_NETWORK_KEYS), ("path",))
    files = {}
    for key in ("path", "geoid_grid"):
        if key in data:
            value = data[key]
            if not isinstance(value, str) or not value:
                raise ScenarioError(table, key, f"expected the file's path as a string (relative to the "
                                                f"scenario's folder), got {value!r}")
            files[key] = Path(value) if folder is None else folder / value
    datum = data.get("vertical_datum", "egm96")
    if not isinstance(datum, str):
        names = ", ".join(f'"{name}"' for name in VERTICAL_DATUMS)
        raise ScenarioError(table, "vertical_datum", f"expected one of {names}, got {datum!r}")
    figures = {k: _number(table, k, data[k]) for k in _TERRAIN_NETWORK_KEYS if k in data}
    return {"path": files["path"], "vertical_datum": datum, "geoid_grid": files.get("geoid_grid")}, figures


def _file_state(path: Path | None) -> tuple[int, int] | None:
    try:
        found = os.stat(path)
    except (OSError, TypeError):
        return None
    return found.st_mtime_ns, found.st_size


def _terrain(keywords: dict):
    """The terrain a ``[system.terrain]`` table names, its refusals told by that table's
    keys (its arguments are named as they are)."""
    try:
        return _read_terrain(tuple(sorted(keywords.items())), _file_state(keywords["path"]),
                             _file_state(keywords.get("geoid_grid")))
    except _checks.Refusal as error:
        raise ScenarioError("system.terrain", error.argument.name, error.reason) from None


# The terrain read last, by its keywords and the state of its files: a scenario read again
# and again with the same raster (the planner parses it at every edit) reads it once. A
# Terrain's heights are read-only, so one is shared safely; a refusal is not kept.
@functools.lru_cache(maxsize=1)
def _read_terrain(keywords: tuple, raster_state: tuple | None, grid_state: tuple | None):
    from .terrain import Terrain

    return Terrain.from_geotiff(**dict(keywords))


def _network(data: dict, top_receivers: Any, times, folder: Path | None = None,
             allow_partial_terrain: bool = False) -> tuple[Network, dict, Any]:
    read = network_keywords(data, top_receivers, times, folder=folder, allow_partial_terrain=allow_partial_terrain)
    receivers = {name: _receiver(f"system.receivers.{name}", cls, keywords)
                 for name, (cls, keywords) in read.receivers.items()}
    options = dict(read.network)
    terrain = None if read.terrain is None else _terrain(read.terrain)
    if terrain is not None:
        options["terrain"] = terrain
    try:
        return Network(receivers=receivers, **options), read.elements, terrain
    except _checks.Refusal as error:
        where = error.argument
        if where.receiver:
            raise ScenarioError(f"system.receivers.{where.receiver}", where.name, error.reason) from None
        key = where.name if where.index is None else f"{where.name}[{where.index}]"
        table = "system.terrain" if key in _TERRAIN_NETWORK_KEYS else "system"
        raise ScenarioError(table, key, error.reason) from None


def _system(data: dict, times: tuple = (), top_receivers: Any = None, folder: Path | None = None,
            allow_partial_terrain: bool = False) -> tuple[System, dict, Any]:
    """The system of ``[system]``, the elements of its satellites given by them, and a
    network's terrain (None for any other)."""
    names = ", ".join([*BY_NAME, NETWORK_NAMES[0]])
    if "kind" not in data:
        raise ScenarioError("system", None, f"missing key 'kind' (one of: {names})")
    name = data["kind"]
    if name in NETWORK_NAMES:
        return _network(data, top_receivers, times, folder, allow_partial_terrain)
    if top_receivers is not None:
        raise ScenarioError("", "receivers", "only a network (kind = \"network\") has receivers")
    if not isinstance(name, str) or name not in BY_NAME:
        raise ScenarioError("system", "kind", f"unknown system (one of: {names})",
                            message=f"[system] kind = {name!r}: unknown system (one of: {names})")
    cls = BY_NAME[name]
    fields = {f.name: f for f in cls.FIELDS}
    _check_keys("system", data, ["kind", *fields])
    arguments = {}
    for field in cls.FIELDS:
        value = data.get(field.name)
        table = f"system.{field.name}"
        if field.name not in data:
            if field.optional:
                raise ScenarioError("system", None, f"missing key {field.name!r}: give a [{table}] table, "
                                                    f'or {field.name} = "{NO_REFERENCE}" for the system without it')
            if field.type in ("sigma", "carrier"):
                raise ScenarioError("system", None, f"missing key {field.name!r} ({field.meaning}, {field.unit})")
            raise ScenarioError("system", None, f"missing table [{table}] ({field.meaning})")
        if field.type in ("sigma", "carrier"):
            arguments[field.name] = _number("system", field.name, value)
        elif field.optional and value == NO_REFERENCE:
            arguments[field.name] = None
        elif field.type == "geodetic":
            arguments[field.name] = _station(table, _table("system", field.name, value), fields)
        else:
            arguments[field.name] = _satellite(table, _table("system", field.name, value),
                                               field.type == "state", fields)
    elements = _resolve(arguments, {f.name: f.type for f in cls.FIELDS}, times)
    try:
        return cls(**arguments), elements, None
    except (TypeError, ValueError) as error:
        raise _refusal(error, fields) from None


def _area(data: dict) -> tuple[tuple[float, float, float, float], float, float | None]:
    _check_keys("area", data, (*_AREA_KEYS, _MASK_KEY), _AREA_KEYS)
    *bounds, step = (_number("area", k, data[k]) for k in _AREA_KEYS)
    try:
        area = _checks.area(bounds, _AREA_KEYS[:4])
        step = _checks.step(step)
        _checks.grid(area, step)
    except _checks.Refusal as error:
        # A refusal of the whole area is the table's; of a bound or the step, its key's; of
        # the grid they make, the step's.
        where = error.argument
        if where == _checks.GRID:
            raise ScenarioError("area", "step_deg", error.reason,
                                message=f"[area] step_deg {step!r}: {error.reason}") from None
        if where.name == "area" and where.index is None:
            raise ScenarioError("area", None, error.reason, message=f"[area] {error.reason}") from None
        raise ScenarioError("area", where.name, error.reason) from None
    return area, step, _mask("area", data.get(_MASK_KEY, 0.0))


def _mask(table: str, mask: Any) -> float | None:
    """An elevation mask as a table gives it: degrees, or "none" for no test."""
    if mask == NO_REFERENCE:
        return None
    if isinstance(mask, str):
        raise ScenarioError(table, _MASK_KEY, f'expected degrees, or "{NO_REFERENCE}" for no '
                                              f"elevation test; got {mask!r}")
    mask = _number(table, _MASK_KEY, mask)
    try:
        return elevation_mask(mask, no_test=f'"{NO_REFERENCE}"')
    except _checks.Refusal as error:
        raise ScenarioError(table, error.argument.name, error.reason) from None


def _one_mask(system_data: dict, area_data: dict, area_mask: float | None) -> float | None:
    """The map's mask. A network's [system] may give it, as its own once was: it is then
    [area]'s, and refused where [area] gives another."""
    if _MASK_KEY not in system_data:
        return area_mask
    mask = _mask("system", system_data[_MASK_KEY])
    if _MASK_KEY in area_data and mask != area_mask:
        reason = "the mask is the map's, for a network as for every system; give it once, in [area]"
        raise ScenarioError("system", _MASK_KEY, reason,
                            message=f"[system] {_MASK_KEY} = {system_data[_MASK_KEY]!r} and [area] {_MASK_KEY} = "
                                    f"{area_data[_MASK_KEY]!r} differ: {reason}")
    return mask


def parse(text: str, source: str = "scenario", *, folder: str | Path | None = None,
          allow_partial_terrain: bool = False) -> Scenario:
    """The scenario a TOML text describes; ``source`` names it in error messages, and a
    terrain's files are found from ``folder`` (None: the working folder).
    ``allow_partial_terrain`` lets a network's stations and area lie off its terrain's
    raster, counted as clear there."""
    try:
        data = tomllib.loads(text)
    except tomllib.TOMLDecodeError as error:
        raise ScenarioError(None, None, f"TOML syntax error: {error}", source=source) from None
    try:
        _check_keys("", data, _TOP_KEYS, ("system", "area"))
        title = data.get("title")
        if title is not None and not isinstance(title, str):
            raise ScenarioError("", "title", f"expected a string, got {title!r}")
        times = _span(data.get("time"))
        system_data, area_data = _table("", "system", data["system"]), _table("", "area", data["area"])
        system, elements, terrain = _system(system_data, times, data.get("receivers"),
                                   None if folder is None else Path(folder), allow_partial_terrain)
        area, step, mask = _area(area_data)
        mask = _one_mask(system_data, area_data, mask)
    except ScenarioError as error:
        raise error.within(source) from None
    return Scenario(system=system, area=area, step_deg=step, title=title, times=times,
                    elements=tuple(elements.items()), elevation_mask_deg=mask, terrain=terrain)


def load(path: str | Path, *, allow_partial_terrain: bool = False) -> Scenario:
    """The scenario in the file at ``path``; a terrain's files are found from its folder."""
    path = Path(path)
    try:
        text = path.read_text(encoding="utf-8")
    except OSError as error:
        raise ScenarioError(None, None, f"cannot read the scenario: {error.strerror}", source=str(path)) from None
    except UnicodeDecodeError:
        raise ScenarioError(None, None, "not a text file in UTF-8", source=str(path)) from None
    return parse(text, str(path), folder=path.parent, allow_partial_terrain=allow_partial_terrain)
