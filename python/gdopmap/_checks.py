"""Checks of what a user passes in.

Every refusal names the argument and says what was expected (unit, length, finiteness)
and, for a plausible mistake, what is likely wrong: a TypeError for a value of the wrong
kind, a ValueError for a value out of its range.
"""

from __future__ import annotations

import math
import numbers
import operator
from collections.abc import Mapping, Set

import numpy as np

from . import _core
from ._ellipsoid import geodetic_of

GEODETIC_FORM = "a geodetic point (lon_deg, lat_deg, height_m)"
ECEF_FORM = "an Earth-centred point (x_m, y_m, z_m)"
STATE_FORM = "a satellite state ((x_m, y_m, z_m), (vx_mps, vy_mps, vz_mps))"

# Below any point of the Earth's surface: a station's height under it is a slip of sign
# or unit, not a place.
LOWEST_HEIGHT_M = -12_000.0
LOWEST_CARRIER_HZ = 1.0e6


def describe(value: object) -> str:
    text = repr(value)
    if len(text) > 60:
        text = text[:57] + "..."
    if isinstance(value, str):
        return f"the string {text}"
    return f"{type(value).__name__} {text}"


def real(name: str, value: object) -> float:
    """The value as a finite float: a real number, not a bool, a string or a sequence."""
    if type(value) is float or type(value) is int:  # the common case, without the ABC check
        x = float(value)
        if math.isfinite(x):
            return x
    if isinstance(value, np.ndarray) and value.ndim == 0 and value.dtype.kind in "fiu":
        value = value.item()
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name}: expected a real number, got {describe(value)}")
    x = float(value)
    if not math.isfinite(x):
        raise ValueError(f"{name}: expected a finite number, got {x!r}")
    return x


def reals(name: str, value: object, count: int, form: str) -> tuple[float, ...]:
    """A sequence of `count` finite reals as a tuple of floats."""
    if isinstance(value, (str, bytes, Mapping, Set)) or not hasattr(value, "__iter__"):
        raise TypeError(f"{name}: expected {form}, got {describe(value)}")
    items = tuple(value)
    if len(items) != count:
        raise ValueError(f"{name}: expected {form}, {count} numbers; got {len(items)} values")
    return tuple(real(f"{name}[{k}]", v) for k, v in enumerate(items))


def non_negative(name: str, value: object, unit: str) -> float:
    x = real(name, value)
    if x < 0.0:
        raise ValueError(f"{name}: a standard deviation is not negative, got {x!r} {unit}")
    return x


def sigma_time(name: str, value: object) -> float:
    x = non_negative(name, value, "s")
    if x >= 1.0:
        raise ValueError(f"{name}: {x!r} s is not a timing error: time errors are in seconds "
                         f"(50 ns is 5e-08)")
    return x


class ImplausibleValueWarning(UserWarning):
    """An error figure far beyond what a system of its kind has: likely a slip of unit."""


# Beyond these a standard deviation is no longer an instrument's error but a slip of unit
# (nanoseconds for seconds, metres for kilometres): the map is computed, with a warning.
IMPLAUSIBLE_SIGMA = {
    "s": (1e-3, "1 ms", "time errors are in seconds (50 ns is 5e-08)"),
    "deg": (20.0, "20 deg", "bearing errors are in degrees"),
    "m": (1e5, "100 km", "position errors are in metres"),
    "Hz": (1e3, "1 kHz", "frequency-difference errors are in hertz (50 mHz is 0.05)"),
    "m/s": (100.0, "100 m/s", "velocity errors are in metres per second"),
}


def warn_if_implausible(name: str, x: float, unit: str) -> None:
    import warnings

    limit, limit_text, hint = IMPLAUSIBLE_SIGMA[unit]
    if x > limit:
        warnings.warn(f"{name}: {x!r} {unit} is above {limit_text}, implausible for this "
                      f"error; {hint}", ImplausibleValueWarning, stacklevel=4)


def carrier(name: str, value: object) -> float:
    x = real(name, value)
    if x < LOWEST_CARRIER_HZ:
        raise ValueError(f"{name}: {x!r} Hz is below 1 MHz: carriers are in hertz "
                         f"(2 GHz is 2e9)")
    return x


def latitude(name: str, lat: float, hint: str) -> None:
    if not -90.0 <= lat <= 90.0:
        metres = " (that looks like metres)" if abs(lat) > 1000.0 else ""
        raise ValueError(f"{name}: latitude {lat!r} deg is outside [-90, 90]{metres}; {hint}")


def longitude(name: str, lon: float, hint: str) -> None:
    if not -360.0 <= lon <= 360.0:
        metres = " (that looks like metres)" if abs(lon) > 1000.0 else ""
        raise ValueError(f"{name}: longitude {lon!r} deg is outside [-360, 360]{metres}; {hint}")


def geodetic_point(name: str, value: object) -> tuple[float, float, float]:
    lon, lat, height = reals(name, value, 3, GEODETIC_FORM)
    hint = "a geodetic point is (lon_deg, lat_deg, height_m), longitude first"
    latitude(name, lat, hint)
    longitude(name, lon, hint)
    if height < LOWEST_HEIGHT_M:
        raise ValueError(f"{name}: height {height!r} m lies below any point of the Earth's "
                         f"surface; heights are in metres above the ellipsoid")
    return lon, lat, height


def ecef_point(name: str, value: object) -> tuple[float, float, float]:
    point = reals(name, value, 3, ECEF_FORM)
    if geodetic_of(*point)[2] < LOWEST_HEIGHT_M:
        radius_km = math.sqrt(sum(c * c for c in point)) / 1000.0
        raise ValueError(f"{name}: {point} lies inside the Earth, {radius_km:.6g} km from its "
                         f"centre: Earth-centred coordinates are in metres (a geostationary "
                         f"satellite is about 42,164,000 m from the centre)")
    return point


def state(name: str, value: object) -> tuple[tuple[float, float, float], tuple[float, float, float]]:
    if isinstance(value, (str, bytes, Mapping, Set)) or not hasattr(value, "__iter__"):
        raise TypeError(f"{name}: expected {STATE_FORM}, got {describe(value)}")
    items = tuple(value)
    if len(items) != 2:
        raise ValueError(f"{name}: expected {STATE_FORM}, a pair (position, velocity) of "
                         f"3-sequences; got {len(items)} values")
    position = ecef_point(f"{name} position", items[0])
    velocity = reals(f"{name} velocity", items[1], 3, "a velocity (vx_mps, vy_mps, vz_mps)")
    return position, velocity


def area(value: object) -> tuple[float, float, float, float]:
    """(lat_min, lat_max, lon_min, lon_max) in degrees, latitude first."""
    form = "an area (lat_min, lat_max, lon_min, lon_max) in degrees, latitude first"
    lat_min, lat_max, lon_min, lon_max = reals("area", value, 4, form)
    for bound, lat in (("lat_min", lat_min), ("lat_max", lat_max)):
        if not -90.0 <= lat <= 90.0:
            raise ValueError(f"area: {bound} {lat!r} deg lies beyond the pole (latitudes are "
                             f"within [-90, 90]); an area is (lat_min, lat_max, lon_min, "
                             f"lon_max), latitude first")
    for bound, lon in (("lon_min", lon_min), ("lon_max", lon_max)):
        longitude(f"area: {bound}", lon, "an area is (lat_min, lat_max, lon_min, lon_max)")
    if lat_min > lat_max:
        raise ValueError(f"area: lat_min {lat_min!r} is above lat_max {lat_max!r}")
    if lon_min > lon_max:
        raise ValueError(f"area: lon_min {lon_min!r} is east of lon_max {lon_max!r} (an area "
                         f"across 180 deg is given with lon_max above 180, e.g. 170 to 190)")
    if lon_max - lon_min > 360.0:
        raise ValueError(f"area: longitudes {lon_min!r} to {lon_max!r} span more than 360 deg")
    return lat_min, lat_max, lon_min, lon_max


def step(value: object) -> float:
    x = real("step_deg", value)
    if x <= 0.0:
        raise ValueError(f"step_deg: expected a positive grid step in degrees, got {x!r}")
    return x


def whole(name: str, value: object, what: str) -> int:
    """A non-negative integer (not a bool, not a float)."""
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name}: expected {what}, got {describe(value)}")
    try:
        n = operator.index(value)
    except TypeError:
        raise TypeError(f"{name}: expected {what}, got {describe(value)}") from None
    if n < 0:
        raise ValueError(f"{name}: expected {what}, 0 or more; got {n}")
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
        raise ValueError(f"area {area_deg} with step_deg {step_deg!r}: {shape} nodes exceed "
                         f"the largest map of 2^31 - 1 nodes ({MAX_NODES:,}); a step of "
                         f"{fitting:.2g} deg or more fits")
    try:
        return _core.Grid(*area_deg, step_deg)
    except ValueError as error:
        reason = str(error).removeprefix("gdop: ")
        raise ValueError(f"area {area_deg} with step_deg {step_deg!r}: the library refuses "
                         f"this grid ({reason})") from None
