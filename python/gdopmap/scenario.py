"""Scenario files: a location system, an area and a grid step, written in TOML.

::

    title = "Three satellites over the South China Sea"   # optional, for the picture

    [system]
    kind = "ThreeSatelliteTdoa"        # a class of gdopmap; `gdopmap systems` lists them
    sigma_time_s = 50e-9               # every error figure of the kind, unit in the name
    sigma_sat_pos_m = 200.0

    [system.sat1]                      # a satellite: its geostationary slot ...
    slot_lon_deg = 100.5
    inclination_deg = 0.1              # optional, with phase_deg: see geostationary()
    [system.sat2]                      # ... or its Earth-centred state
    position_m = [-34_000_000.0, 24_000_000.0, 0.0]
    velocity_mps = [0.0, 0.0, 5.0]     # needed where the kind measures frequencies

    [system.reference]                 # a station: lon_deg, lat_deg, height_m (default 0)
    lon_deg = 112.0
    lat_deg = 21.0

    [area]
    lat_min_deg = 15.0
    lat_max_deg = 25.0
    lon_min_deg = 105.0
    lon_max_deg = 115.0
    step_deg = 0.05

A kind with an optional reference station needs either a ``[system.reference]`` table or
``reference = "none"``: leaving the station out by forgetting it would silently select
the other system. Every mistake is reported as a ``ScenarioError`` naming the table and
the key; the likely slips (a latitude beyond the poles, a satellite inside the Earth,
a carrier in GHz where hertz are asked for) say what was probably meant.
"""

from __future__ import annotations

import math
import tomllib
from dataclasses import dataclass
from pathlib import Path
from typing import Any

from . import kinds

EARTH_SEMI_MAJOR_AXIS_M = 6378137.4
LOWEST_CARRIER_HZ = 1.0e6
MAX_NODES = 2**31 - 1

_STATION_KEYS = {"lon_deg": True, "lat_deg": True, "height_m": False}  # key: required
_SATELLITE_SLOT_KEYS = ("slot_lon_deg", "inclination_deg", "phase_deg")
_AREA_KEYS = ("lat_min_deg", "lat_max_deg", "lon_min_deg", "lon_max_deg", "step_deg")
_TOP_KEYS = ("title", "system", "area")


class ScenarioError(ValueError):
    """A scenario that cannot be used; the message names the table and the key."""


@dataclass(frozen=True)
class Scenario:
    system: Any  # an instance of one of gdopmap's system classes
    area: tuple[float, float, float, float]  # lat_min, lat_max, lon_min, lon_max (degrees)
    step_deg: float
    title: str | None = None


def _where(table: str) -> str:
    return f"[{table}]" if table else "top level"


def _number(table: str, key: str, value: Any) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise ScenarioError(
            f"{_where(table)} {key}: expected a number, got {type(value).__name__} {value!r}"
        )
    value = float(value)
    if not math.isfinite(value):
        raise ScenarioError(f"{_where(table)} {key}: expected a finite number, got {value}")
    return value


def _triple(table: str, key: str, value: Any) -> tuple[float, float, float]:
    if not isinstance(value, list) or len(value) != 3:
        raise ScenarioError(
            f"{_where(table)} {key}: expected an array of three numbers [x, y, z], got {value!r}"
        )
    return tuple(_number(table, f"{key}[{i}]", v) for i, v in enumerate(value))


def _table(parent: str, key: str, value: Any) -> dict:
    name = f"{parent}.{key}" if parent else key
    if not isinstance(value, dict):
        raise ScenarioError(
            f"{_where(parent)} {key}: expected a table [{name}], got {type(value).__name__} {value!r}"
        )
    return value


def _check_keys(table: str, data: dict, allowed, required=(), misplaced=()) -> None:
    for key in data:
        if key not in allowed:
            hint = ""
            if key in misplaced:
                # TOML gives a key to the last table header above it.
                hint = f"; {key} belongs to [system]: put it above the first [system.…] table"
            raise ScenarioError(
                f"{_where(table)}: unknown key {key!r} (expected one of: {', '.join(allowed)}){hint}"
            )
    for key in required:
        if key not in data:
            raise ScenarioError(f"{_where(table)}: missing key {key!r}")


def _latitude(table: str, key: str, value: float) -> float:
    if not -90.0 <= value <= 90.0:
        raise ScenarioError(
            f"{_where(table)} {key} = {value:g}: a latitude lies in [-90, 90] degrees "
            "(longitude and latitude exchanged?)"
        )
    return value


def _station(table: str, data: dict, misplaced=()) -> tuple[float, float, float]:
    _check_keys(table, data, _STATION_KEYS, [k for k, need in _STATION_KEYS.items() if need],
                misplaced)
    lon = _number(table, "lon_deg", data["lon_deg"])
    lat = _latitude(table, "lat_deg", _number(table, "lat_deg", data["lat_deg"]))
    height = _number(table, "height_m", data.get("height_m", 0.0))
    return (lon, lat, height)


def _outside_earth(table: str, position: tuple[float, float, float]) -> None:
    distance = math.sqrt(sum(c * c for c in position))
    if distance <= EARTH_SEMI_MAJOR_AXIS_M:
        raise ScenarioError(
            f"[{table}] position_m is {distance:,.0f} m from the Earth's centre, inside the "
            "Earth: satellite positions are Earth-centred metres (kilometres given?)"
        )


def _satellite(table: str, data: dict, with_velocity: bool, misplaced=()):
    """A satellite's position, or its (position, velocity) state when ``with_velocity``."""
    if "slot_lon_deg" in data:
        _check_keys(table, data, _SATELLITE_SLOT_KEYS, ("slot_lon_deg",), misplaced)
        slot = _number(table, "slot_lon_deg", data["slot_lon_deg"])
        inclination = _number(table, "inclination_deg", data.get("inclination_deg", 0.0))
        phase = _number(table, "phase_deg", data.get("phase_deg", 0.0))
        if not 0.0 <= inclination <= 90.0:
            raise ScenarioError(
                f"[{table}] inclination_deg = {inclination:g}: expected 0 to 90 degrees"
            )
        position, velocity = kinds.geostationary(slot, inclination, phase)
    else:
        keys = ("position_m", "velocity_mps") if with_velocity else ("position_m",)
        if not data:
            raise ScenarioError(
                f"[{table}]: missing key 'slot_lon_deg' or {' and '.join(map(repr, keys))}"
            )
        _check_keys(table, data, keys, keys, misplaced)
        position = _triple(table, "position_m", data["position_m"])
        _outside_earth(table, position)
        velocity = _triple(table, "velocity_mps", data["velocity_mps"]) if with_velocity else None
    return (position, velocity) if with_velocity else position


def _figure(table: str, key: str, value: Any, unit: str) -> float:
    value = _number(table, key, value)
    if key.startswith("sigma_") and value < 0.0:
        raise ScenarioError(f"{_where(table)} {key} = {value:g}: a standard deviation is not negative")
    if unit == "Hz" and not key.startswith("sigma_") and value < LOWEST_CARRIER_HZ:
        raise ScenarioError(
            f"{_where(table)} {key} = {value:g}: a carrier below 1 MHz; carriers are in hertz "
            f"(GHz or MHz given? 4 GHz is 4e9)"
        )
    return value


def _system(data: dict):
    table = "system"
    if "kind" not in data:
        raise ScenarioError(
            f"[system]: missing key 'kind' (one of: {', '.join(kinds.kinds())})"
        )
    kind = data["kind"]
    if not isinstance(kind, str) or kind not in kinds.kinds():
        raise ScenarioError(
            f"[system] kind = {kind!r}: unknown kind (one of: {', '.join(kinds.kinds())})"
        )
    fields = kinds.fields(kind)
    _check_keys(table, data, ["kind", *[f.name for f in fields]])
    arguments = {}
    names = [f.name for f in fields]
    for field in fields:
        if field.name not in data:
            if field.optional:
                raise ScenarioError(
                    f"[system]: missing key {field.name!r}: give a [system.{field.name}] table, "
                    f'or {field.name} = "none" for the system without it'
                )
            what = "table" if field.kind != "figure" else "key"
            raise ScenarioError(
                f"[system]: missing {what} {field.name!r}"
                + (f" ({field.unit})" if field.kind == "figure" else f" [system.{field.name}]")
            )
        value = data[field.name]
        name = f"system.{field.name}"
        if field.kind == "figure":
            arguments[field.name] = _figure(table, field.name, value, field.unit)
        elif field.optional and value == "none":
            arguments[field.name] = None
        elif field.kind == "station":
            arguments[field.name] = _station(name, _table(table, field.name, value), names)
        else:
            arguments[field.name] = _satellite(
                name, _table(table, field.name, value), field.kind == "state", names
            )
    try:
        return kinds.make(kind, arguments)
    except (TypeError, ValueError) as error:
        raise ScenarioError(f"[system]: {error}") from None


def _area(data: dict) -> tuple[tuple[float, float, float, float], float]:
    _check_keys("area", data, _AREA_KEYS, _AREA_KEYS)
    lat_min, lat_max, lon_min, lon_max, step = (_number("area", k, data[k]) for k in _AREA_KEYS)
    for key, value in (("lat_min_deg", lat_min), ("lat_max_deg", lat_max)):
        _latitude("area", key, value)
    for axis, low, high in (("lat", lat_min, lat_max), ("lon", lon_min, lon_max)):
        if low > high:
            raise ScenarioError(f"[area] {axis}_min_deg = {low:g} lies above {axis}_max_deg = {high:g}")
    if step <= 0.0:
        raise ScenarioError(f"[area] step_deg = {step:g}: expected a positive step in degrees")
    nodes = math.trunc((lat_max - lat_min) / step + 1.0) * math.trunc((lon_max - lon_min) / step + 1.0)
    if nodes > MAX_NODES:
        raise ScenarioError(
            f"[area] step_deg = {step:g}: the grid would have {nodes:,} nodes, more than "
            f"{MAX_NODES:,}"
        )
    return (lat_min, lat_max, lon_min, lon_max), step


def parse(text: str, source: str = "scenario") -> Scenario:
    """The scenario a TOML text describes; ``source`` names it in error messages."""
    try:
        data = tomllib.loads(text)
    except tomllib.TOMLDecodeError as error:
        raise ScenarioError(f"{source}: TOML syntax error: {error}") from None
    try:
        _check_keys("", data, _TOP_KEYS, ("system", "area"))
        title = data.get("title")
        if title is not None and not isinstance(title, str):
            raise ScenarioError(f"top level title: expected a string, got {title!r}")
        system = _system(_table("", "system", data["system"]))
        area, step = _area(_table("", "area", data["area"]))
    except ScenarioError as error:
        raise ScenarioError(f"{source}: {error}") from None
    return Scenario(system=system, area=area, step_deg=step, title=title)


def load(path: str | Path) -> Scenario:
    path = Path(path)
    try:
        text = path.read_text(encoding="utf-8")
    except OSError as error:
        raise ScenarioError(f"{path}: cannot read the scenario: {error.strerror}") from None
    except UnicodeDecodeError:
        raise ScenarioError(f"{path}: not a text file in UTF-8") from None
    return parse(text, str(path))
