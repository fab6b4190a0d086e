"""Checks of what a user passes in.

Every refusal names the argument and says what was expected (unit, length, finiteness)
and, for a plausible mistake, what is likely wrong: a TypeError for a value of the wrong
type, a ValueError for a value out of its range. Both are ``Refusal``s that also carry
the argument (a system's field, the part of a satellite state, the item of a sequence)
and the reason apart, so that a caller such as the scenario loader can tell the user in
its own terms where the value came from.
"""

from __future__ import annotations

import difflib
import math
import numbers
import operator
from collections.abc import Mapping, Set
from dataclasses import dataclass, replace

import numpy as np

from . import _core
from ._ellipsoid import geodetic_of

GEODETIC_POINT = "a geodetic point (lon_deg, lat_deg, height_m)"
ECEF_POINT = "an Earth-centred point (x_m, y_m, z_m)"
SATELLITE_STATE = "a satellite state ((x_m, y_m, z_m), (vx_mps, vy_mps, vz_mps))"

# Below any point of the Earth's surface: a station's height under it is a slip of sign
# or unit, not a place.
LOWEST_HEIGHT_M = -12_000.0
LOWEST_CARRIER_HZ = 1.0e6


@dataclass(frozen=True)
class Argument:
    """What a refusal is about, as its message names it: ``step_deg``, ``area[1]``,
    ``TdoaFdoa: sat1 velocity[2]``."""

    name: str  # the argument, or the field of a system
    owner: str = ""  # the system class whose field it is
    part: str = ""  # of a satellite state: "position" or "velocity"
    index: int | None = None  # the item of a sequence
    receiver: str = ""  # of a network: the receiver whose argument it is
    measurement: int | None = None  # of a network: the measurement it is about or that needs it

    def __str__(self) -> str:
        name = f"receivers[{self.receiver!r}] {self.name}" if self.receiver else self.name
        text = f"{self.owner}: {name}" if self.owner else name
        if self.part:
            text += f" {self.part}"
        return text if self.index is None else f"{text}[{self.index}]"


class Refusal(Exception):
    """A refused value: ``argument`` (an ``Argument``) and ``reason``, which the message
    joins as "argument: reason" unless it is given (a sentence whose subject is the
    argument, say)."""

    def __init__(self, argument: Argument, reason: str, message: str | None = None):
        super().__init__(f"{argument}: {reason}" if message is None else message)
        self.argument = argument
        self.reason = reason

    def __reduce__(self):
        return type(self), (self.argument, self.reason, str(self))


class ArgumentTypeError(Refusal, TypeError):
    """A value of the wrong type."""


class ArgumentValueError(Refusal, ValueError):
    """A value out of its range."""


# The grid an area and a step make together, refused when the library cannot hold it.
GRID = Argument("grid")


def argument(name: str | Argument) -> Argument:
    return name if isinstance(name, Argument) else Argument(name)


def _item(name: str | Argument, k: int) -> Argument:
    return replace(argument(name), index=k)


def _part(name: str | Argument, part: str) -> Argument:
    return replace(argument(name), part=part)


def _type_error(name: str | Argument, reason: str) -> ArgumentTypeError:
    return ArgumentTypeError(argument(name), reason)


def _value_error(name: str | Argument, reason: str) -> ArgumentValueError:
    return ArgumentValueError(argument(name), reason)


def unknown_keywords(owner: str, given: Mapping[str, object], names: tuple[str, ...]) -> None:
    """Refuses a keyword that is not one of ``names``, with the nearest as a hint."""
    for key in given:
        if key in names:
            continue
        close = difflib.get_close_matches(key, names, n=1)
        hint = f"did you mean {close[0]!r}? " if close else ""
        raise ArgumentTypeError(Argument(key, owner=owner), f"unknown argument; {hint}expected one of {', '.join(names)}")


def describe(value: object) -> str:
    text = repr(value)
    if len(text) > 60:
        text = text[:57] + "..."
    if isinstance(value, str):
        return f"the string {text}"
    return f"{type(value).__name__} {text}"


def real(name: str | Argument, value: object) -> float:
    """The value as a finite float: a real number, not a bool, a string or a sequence."""
    if type(value) is float or type(value) is int:  # the common case, without the ABC check
        x = float(value)
        if math.isfinite(x):
            return x
    if isinstance(value, np.ndarray) and value.ndim == 0 and value.dtype.kind in "fiu":
        value = value.item()
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise _type_error(name, f"expected a real number, got {describe(value)}")
    x = float(value)
    if not math.isfinite(x):
        raise _value_error(name, f"expected a finite number, got {x!r}")
    return x


def reals(name: str | Argument, value: object, count: int, what: str) -> tuple[float, ...]:
    """A sequence of `count` finite reals as a tuple of floats."""
    if isinstance(value, (str, bytes, Mapping, Set)) or not hasattr(value, "__iter__"):
        raise _type_error(name, f"expected {what}, got {describe(value)}")
    items = tuple(value)
    if len(items) != count:
        raise _value_error(name, f"expected {what}, {count} numbers; got {len(items)} values")
    return tuple(real(_item(name, k), v) for k, v in enumerate(items))


def non_negative(name: str | Argument, value: object, unit: str) -> float:
    x = real(name, value)
    if x < 0.0:
        raise _value_error(name, f"a standard deviation is not negative, got {x!r} {unit}")
    return x


def sigma_time(name: str | Argument, value: object) -> float:
    x = non_negative(name, value, "s")
    if x >= 1.0:
        raise _value_error(name, f"{x!r} s is not a timing error: time errors are in seconds "
                                 f"(50 ns is 5e-08)")
    return x


class ImplausibleValueWarning(UserWarning):
    """An error figure far beyond what such a system has: likely a slip of unit."""


# Beyond these a standard deviation is no longer an instrument's error but a slip of unit
# (nanoseconds for seconds, metres for kilometres, radians for degrees): the map is
# computed, with a warning. Each unit: (least, its text, most, its text, the hint).
IMPLAUSIBLE_SIGMA = {
    "s": (None, "", 1e-3, "1 ms", "time errors are in seconds (50 ns is 5e-08)"),
    "deg": (0.05, "0.05 deg", 30.0, "30 deg",
            "bearing errors are in degrees (1 deg is 0.0175 rad: radians given as degrees?)"),
    "m": (None, "", 1e5, "100 km", "position errors are in metres"),
    "Hz": (None, "", 1e3, "1 kHz", "frequency-difference errors are in hertz (50 mHz is 0.05)"),
    "m/s": (None, "", 100.0, "100 m/s", "velocity errors are in metres per second"),
}


def warn_if_implausible(name: str | Argument, x: float, unit: str) -> None:
    import warnings

    least, least_text, most, most_text, hint = IMPLAUSIBLE_SIGMA[unit]
    if x > most:
        side = f"above {most_text}"
    elif least is not None and 0.0 < x < least:
        side = f"below {least_text}"
    else:
        return
    warnings.warn(f"{name}: {x!r} {unit} is {side}, implausible for this error; {hint}",
                  ImplausibleValueWarning, stacklevel=4)


def warn_if_implausible_height(name: str | Argument, height_m: float, plausible_m: tuple[float, float]) -> None:
    """Warns of a height outside ``plausible_m``: kilometres or feet given as metres, or
    a lost sign."""
    import warnings

    low, high = plausible_m
    if not low <= height_m <= high:
        warnings.warn(f"{name}: height {height_m!r} m is outside {low:g} m to {high / 1000.0:g} km, "
                      f"implausible here; heights are in metres above the ellipsoid",
                      ImplausibleValueWarning, stacklevel=4)


def carrier(name: str | Argument, value: object) -> float:
    x = real(name, value)
    if x < LOWEST_CARRIER_HZ:
        raise _value_error(name, f"{x!r} Hz is below 1 MHz: carriers are in hertz "
                                 f"(2 GHz is 2e9)")
    return x


def latitude(name: str | Argument, lat: float, hint: str) -> None:
    if not -90.0 <= lat <= 90.0:
        metres = " (that looks like metres)" if abs(lat) > 1000.0 else ""
        raise _value_error(name, f"latitude {lat!r} deg is outside [-90, 90]{metres}; {hint}")


def longitude(name: str | Argument, lon: float, hint: str) -> None:
    if not -360.0 <= lon <= 360.0:
        metres = " (that looks like metres)" if abs(lon) > 1000.0 else ""
        raise _value_error(name, f"longitude {lon!r} deg is outside [-360, 360]{metres}; {hint}")


def geodetic_point(name: str | Argument, value: object) -> tuple[float, float, float]:
    lon, lat, height = reals(name, value, 3, GEODETIC_POINT)
    hint = "a geodetic point is (lon_deg, lat_deg, height_m), longitude first"
    latitude(name, lat, hint)
    longitude(name, lon, hint)
    if height < LOWEST_HEIGHT_M:
        raise _value_error(name, f"height {height!r} m lies below any point of the Earth's "
                                 f"surface; heights are in metres above the ellipsoid")
    return lon, lat, height


def ecef_point(name: str | Argument, value: object) -> tuple[float, float, float]:
    point = reals(name, value, 3, ECEF_POINT)
    if geodetic_of(*point)[2] < LOWEST_HEIGHT_M:
        radius_km = math.sqrt(sum(c * c for c in point)) / 1000.0
        raise _value_error(name, f"{point} lies inside the Earth, {radius_km:.6g} km from its "
                                 f"centre: Earth-centred coordinates are in metres (a geostationary "
                                 f"satellite is about 42,164,000 m from the centre)")
    return point


def state(name: str | Argument, value: object) -> tuple[tuple[float, float, float], tuple[float, float, float]]:
    if isinstance(value, (str, bytes, Mapping, Set)) or not hasattr(value, "__iter__"):
        raise _type_error(name, f"expected {SATELLITE_STATE}, got {describe(value)}")
    items = tuple(value)
    if len(items) != 2:
        raise _value_error(name, f"expected {SATELLITE_STATE}, a pair (position, velocity) of "
                                 f"3-sequences; got {len(items)} values")
    position = ecef_point(_part(name, "position"), items[0])
    velocity = reals(_part(name, "velocity"), items[1], 3, "a velocity (vx_mps, vy_mps, vz_mps)")
    return position, velocity


AREA_BOUNDS = ("lat_min", "lat_max", "lon_min", "lon_max")


def area(value: object, bounds: tuple[str, str, str, str] = AREA_BOUNDS) -> tuple[float, float, float, float]:
    """(lat_min, lat_max, lon_min, lon_max) in degrees, latitude first; the refusals name
    the bounds by ``bounds`` (a scenario file's keys, say)."""
    order = f"({', '.join(bounds)})"
    what = f"an area {order} in degrees, latitude first"
    lat_min, lat_max, lon_min, lon_max = reals("area", value, 4, what)
    south, north, west, east = bounds
    for bound, lat in ((south, lat_min), (north, lat_max)):
        if not -90.0 <= lat <= 90.0:
            raise _value_error("area", f"{bound} {lat!r} deg lies beyond the pole (latitudes are "
                                       f"within [-90, 90]); an area is {order}, latitude first")
    for bound, lon in ((west, lon_min), (east, lon_max)):
        longitude(Argument(bound, owner="area"), lon, f"an area is {order}")
    if lat_min > lat_max:
        raise _value_error("area", f"{south} {lat_min!r} is above {north} {lat_max!r}")
    if lon_min > lon_max:
        raise _value_error("area", f"{west} {lon_min!r} is east of {east} {lon_max!r} (an area "
                                   f"across 180 deg is given with {east} above 180, e.g. 170 to 190)")
    if lon_max - lon_min > 360.0:
        raise _value_error("area", f"longitudes {lon_min!r} to {lon_max!r} span more than 360 deg")
    return lat_min, lat_max, lon_min, lon_max


def step(value: object) -> float:
    x = real("step_deg", value)
    if x <= 0.0:
        raise _value_error("step_deg", f"expected a positive grid step in degrees, got {x!r}")
    return x


def whole(name: str | Argument, value: object, what: str) -> int:
    """A non-negative integer (not a bool, not a float)."""
    if isinstance(value, (bool, np.bool_)):
        raise _type_error(name, f"expected {what}, got {describe(value)}")
    try:
        n = operator.index(value)
    except TypeError:
        raise _type_error(name, f"expected {what}, got {describe(value)}") from None
    if n < 0:
        raise _value_error(name, f"expected {what}, 0 or more; got {n}")
    return n


def threads(value: object) -> int:
    # The library's pool has one worker per hardware thread; any larger count means all.
    return min(whole("threads", value, "a whole number of threads (0: all hardware threads)"),
               2**32 - 1)


MAX_NODES = 2**31 - 1


def grid(area_deg: tuple[float, float, float, float], step_deg: float) -> _core.Grid:
    """The library's grid over the area; its refusals named after the arguments, a map too
    large for the library told with its node count and the least step that fits."""
    lat_min, lat_max, lon_min, lon_max = area_deg
    # The library's count, trunc((max - min) / step + 1), on each axis (here before the
    # truncation, which cannot take an infinite count).
    counts = [(high - low) / step_deg + 1.0 for low, high in ((lat_min, lat_max), (lon_min, lon_max))]
    if counts[0] >= 1.0 and counts[1] >= 1.0 and counts[0] * counts[1] >= MAX_NODES + 1.0:
        lat_span, lon_span = lat_max - lat_min, lon_max - lon_min
        # The least step s with (lat_span / s + 1) (lon_span / s + 1) <= MAX_NODES, rounded
        # up to two digits so that the step told fits.
        half = (lat_span + lon_span) / 2.0
        least = (half + math.sqrt(half * half + (MAX_NODES - 1) * lat_span * lon_span)) / (MAX_NODES - 1)
        unit = 10.0 ** (math.floor(math.log10(least)) - 1)
        fitting = math.ceil(least / unit) * unit
        shape = " x ".join(f"{math.trunc(c):,}" if c < 1e15 else f"{c:.3g}" for c in counts)
        _refuse_grid(area_deg, step_deg, f"{shape} nodes exceed the largest map of 2^31 - 1 nodes "
                                         f"({MAX_NODES:,}); a step of {fitting:.2g} deg or more fits")
    try:
        return _core.Grid(*area_deg, step_deg)
    except ValueError as error:
        reason = str(error).removeprefix("gdop: ")
        _refuse_grid(area_deg, step_deg, f"the library refuses this grid ({reason})")


def _refuse_grid(area_deg, step_deg: float, reason: str) -> None:
    message = f"area {area_deg} with step_deg {step_deg!r}: {reason}"
    raise ArgumentValueError(GRID, reason, message) from None
