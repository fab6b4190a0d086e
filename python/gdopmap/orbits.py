"""Satellites from two-line element sets: Earth-fixed states at given UTC times.

The elements are propagated with SGP4 (the ``sgp4`` package, through Skyfield) and the
states turned from the propagator's TEME frame to Earth-fixed axes (ITRS) with Skyfield's
built-in time scale: its leap seconds and UT1 tables ship with the package, so nothing is
downloaded and no ephemeris file is read. The velocity is the Earth-fixed one, the
inertial velocity less the Earth's rotation: a geostationary satellite moves by metres to
tens of metres per second, not by the 3 km/s of its inertial speed. That is the velocity
the frequency-difference systems take.
"""

from __future__ import annotations

import datetime as _dt
from collections.abc import Iterable
from dataclasses import dataclass
from typing import Any

import numpy as np

TLE_LINE_LENGTH = 69


def _checksum(line: str) -> int:
    """The modulo-10 checksum of a TLE line: the sum of its digits, a minus sign counting 1."""
    return sum(int(c) if c.isdigit() else c == "-" for c in line[:68]) % 10


def check_tle_line(name: str, line: object, number: int) -> str:
    """The line without trailing white space, after checking its length, number and checksum."""
    if not isinstance(line, str):
        raise TypeError(f"{name}: expected a two-line element line (a string), got "
                        f"{type(line).__name__} {line!r:.60}")
    text = line.rstrip()
    if len(text) != TLE_LINE_LENGTH:
        raise ValueError(f"{name}: expected a line of {TLE_LINE_LENGTH} characters, got "
                         f"{len(text)}: {text!r}")
    if not text.isascii() or not text.startswith(f"{number} "):
        raise ValueError(f"{name}: expected line {number} of a two-line element set, starting "
                         f"{number!r} and a space, got {text[:10]!r}...")
    if not text[68].isdigit() or int(text[68]) != _checksum(text):
        raise ValueError(f"{name}: wrong checksum: the last digit is {text[68]!r}, the line "
                         f"sums to {_checksum(text)} (a mistyped or truncated line?)")
    return text


@dataclass(frozen=True)
class TwoLineElements:
    """A checked two-line element set."""

    line1: str
    line2: str

    @classmethod
    def checked(cls, line1: object, line2: object, name: str = "") -> TwoLineElements:
        prefix = f"{name} " if name else ""
        first = check_tle_line(f"{prefix}line1", line1, 1)
        second = check_tle_line(f"{prefix}line2", line2, 2)
        if first[2:7] != second[2:7]:
            raise ValueError(f"{prefix}line1, line2: the lines belong to different satellites "
                             f"(catalogue numbers {first[2:7].strip()!r} and "
                             f"{second[2:7].strip()!r})")
        return cls(first, second)

    @property
    def epoch(self) -> _dt.datetime:
        """The elements' epoch (UTC)."""
        return _satellite(self).epoch.utc_datetime()


def check_times(name: str, times: object) -> list[_dt.datetime]:
    """Timezone-aware datetimes as UTC datetimes; a naive one is refused (it could be any zone)."""
    if isinstance(times, (_dt.datetime, str, bytes)) or not isinstance(times, Iterable):
        raise TypeError(f"{name}: expected a sequence of timezone-aware datetimes, got "
                        f"{type(times).__name__} {times!r:.60}")
    checked = []
    for k, t in enumerate(times):
        if not isinstance(t, _dt.datetime):
            raise TypeError(f"{name}[{k}]: expected a timezone-aware datetime, got "
                            f"{type(t).__name__} {t!r:.60}")
        if t.tzinfo is None or t.utcoffset() is None:
            raise ValueError(f"{name}[{k}]: {t.isoformat()} is a naive datetime; give a "
                             f"timezone-aware UTC time, e.g. datetime(..., tzinfo=timezone.utc)")
        checked.append(t.astimezone(_dt.timezone.utc))
    return checked


_TIMESCALE = None


def _timescale():
    global _TIMESCALE
    if _TIMESCALE is None:
        from skyfield.api import load

        _TIMESCALE = load.timescale(builtin=True)
    return _TIMESCALE


def _satellite(elements: TwoLineElements):
    from skyfield.api import EarthSatellite

    try:
        return EarthSatellite(elements.line1, elements.line2, ts=_timescale())
    except (ValueError, IndexError) as error:
        raise ValueError(f"line1, line2: not a readable two-line element set ({error})") from None


def states_from_tle(line1: str, line2: str, times) -> tuple[np.ndarray, np.ndarray]:
    """Earth-fixed positions and velocities of a satellite from its two-line elements.

    Parameters
    ----------
    line1, line2 : str
        The two lines of the element set, 69 characters each with their checksums.
    times : sequence of datetime.datetime
        Timezone-aware times (converted to UTC); a naive datetime is refused.

    Returns
    -------
    positions_m, velocities_mps : numpy.ndarray
        float64 of shape ``(len(times), 3)``: Earth-centred Earth-fixed (ITRS) position in
        metres and Earth-fixed velocity in metres per second, ready as the ``(position,
        velocity)`` state of a satellite field.
    """
    elements = TwoLineElements.checked(line1, line2)
    utc = check_times("times", times)
    if not utc:
        return np.empty((0, 3)), np.empty((0, 3))
    from skyfield.framelib import itrs

    satellite = _satellite(elements)
    # One instant goes through the propagation as an array of two: a lone time takes
    # Skyfield's scalar path, whose last bits differ from the array path's, and a state
    # must not depend on the other times it was asked with (the map of one instant must
    # equal that instant's map in a series).
    batch = utc if len(utc) > 1 else utc * 2
    position, velocity = satellite.at(_timescale().from_datetimes(batch)).frame_xyz_and_velocity(itrs)
    count = len(utc)
    positions = np.ascontiguousarray(np.asarray(position.m, dtype=np.float64).T[:count])
    velocities = np.ascontiguousarray(np.asarray(velocity.m_per_s, dtype=np.float64).T[:count])
    bad = ~(np.isfinite(positions).all(axis=1) & np.isfinite(velocities).all(axis=1))
    if bad.any():
        k = int(np.flatnonzero(bad)[0])
        raise ValueError(f"times[{k}]: SGP4 gives no state for {utc[k].isoformat()} from these "
                         f"elements (epoch {satellite.epoch.utc_iso()}); the orbit may have "
                         f"decayed or the time lies too far from the epoch")
    return positions, velocities


# SGP4's position error grows with the time from the elements' epoch (of the order of a
# kilometre a day): elements this far from a time they are used for are likely stale.
STALE_AFTER_DAYS = 30.0


class StaleElementsWarning(UserWarning):
    """Two-line elements used far from their epoch."""


def warn_if_stale(name: str, elements: TwoLineElements, times) -> None:
    """Warns when a time of ``times`` lies more than ``STALE_AFTER_DAYS`` from the epoch."""
    import warnings

    epoch = elements.epoch
    farthest = max(times, key=lambda t: abs(t - epoch))
    days = abs((farthest - epoch).total_seconds()) / 86400.0
    if days > STALE_AFTER_DAYS:
        warnings.warn(f"{name}: the elements' epoch {epoch:%Y-%m-%d %H:%M} UTC is {days:.0f} "
                      f"days from {farthest:%Y-%m-%d %H:%M} UTC, and SGP4's error grows with "
                      f"that age: use elements from within {STALE_AFTER_DAYS:g} days",
                      StaleElementsWarning, stacklevel=2)


def state_at(elements: TwoLineElements, with_velocity: bool, time: _dt.datetime):
    """The satellite's position (or its (position, velocity) state) at one time, as floats."""
    positions, velocities = states_from_tle(elements.line1, elements.line2, [time])
    position = tuple(float(x) for x in positions[0])
    return (position, tuple(float(x) for x in velocities[0])) if with_velocity else position


def states_over(elements: dict[str, TwoLineElements], times) -> dict[str, list]:
    """By name, each satellite's Earth-fixed state ((x, y, z), (vx, vy, vz)) at each time,
    as floats."""
    states = {}
    for name, value in elements.items():
        positions, velocities = states_from_tle(value.line1, value.line2, times)
        states[name] = [(tuple(map(float, p)), tuple(map(float, v))) for p, v in zip(positions, velocities)]
    return states


def systems_over(system: Any, elements: dict[str, TwoLineElements], times) -> list:
    """The system at each time, the satellites of ``elements`` (by name) moved to where
    their elements put them then."""
    states = states_over(elements, times)
    found = []
    for k, when in enumerate(times):
        try:
            found.append(system.moved({name: s[k] for name, s in states.items()}))
        except ValueError as error:  # e.g. a satellite moved below the reference's horizon
            raise ValueError(f"{error} (at {when:%Y-%m-%d %H:%M:%S} UTC)") from None
    return found
