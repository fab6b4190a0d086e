"""Scenarios over time: satellites given by their two-line elements, and a time span.

::

    [system.sat2]
    tle = ["1 99002U 26001B   26357.50000000  .00000000  00000-0  00000-0 0  9997",
           "2 99002   0.3000 120.0000 0002000  90.0000 160.0000  1.00273791    17"]

    [time]
    start = 2026-12-24T00:00:00Z     # TOML date-times with a zone (Z: UTC)
    stop = 2026-12-25T00:00:00Z      # optional: without it, the one instant start
    step_min = 10                    # the span's step in minutes, with stop

A satellite given by its elements stands where SGP4 puts it at each time of the span
(``states_from_tle``); the map of ``gdopmap run`` is the one at ``start``.
"""

from __future__ import annotations

import datetime as _dt
import difflib
from typing import Any

from .orbits import TwoLineElements, states_from_tle

TIME_KEYS = ("start", "stop", "step_min")
MAX_TIMES = 1_000_000


def _error(message: str):
    from .scenario import ScenarioError

    return ScenarioError(message)


def _instant(key: str, value: Any) -> _dt.datetime:
    if not isinstance(value, _dt.datetime):
        raise _error(f"[time] {key}: expected a TOML date-time with a zone, e.g. "
                     f"2026-12-24T00:00:00Z, got {type(value).__name__} {value!r}")
    if value.tzinfo is None:
        raise _error(f"[time] {key}: {value.isoformat()} has no time zone; write it in UTC "
                     f"with a Z ({value.isoformat()}Z) or with its offset")
    return value.astimezone(_dt.timezone.utc)


def span(data: Any) -> tuple[_dt.datetime, ...]:
    """The times of a ``[time]`` table, in order; () without one."""
    if data is None:
        return ()
    if not isinstance(data, dict):
        raise _error(f"top level time: expected a table [time], got {type(data).__name__} {data!r}")
    for key in data:
        if key not in TIME_KEYS:
            close = difflib.get_close_matches(key, TIME_KEYS, n=1)
            hint = f"; did you mean {close[0]!r}?" if close else ""
            raise _error(f"[time]: unknown key {key!r} (expected one of: {', '.join(TIME_KEYS)}){hint}")
    if "start" not in data:
        raise _error("[time]: missing key 'start'")
    start = _instant("start", data["start"])
    if "stop" not in data:
        if "step_min" in data:
            raise _error("[time] step_min: a step needs a stop; give stop, or leave out step_min "
                         "for the one instant start")
        return (start,)
    stop = _instant("stop", data["stop"])
    if stop < start:
        raise _error(f"[time] stop: {stop.isoformat()} precedes start {start.isoformat()}")
    if "step_min" not in data:
        raise _error("[time]: missing key 'step_min' (the span's step in minutes)")
    step = data["step_min"]
    if isinstance(step, bool) or not isinstance(step, (int, float)) or not step > 0:
        raise _error(f"[time] step_min: expected a positive number of minutes, got {step!r}")
    step = _dt.timedelta(minutes=step)
    if step <= _dt.timedelta(0):
        raise _error("[time] step_min: the step is below a microsecond")
    count = (stop - start) // step + 1
    if count > MAX_TIMES:
        raise _error(f"[time]: the span holds {count} times, more than {MAX_TIMES}; "
                     f"take a longer step_min")
    return tuple(start + k * step for k in range(count))


def elements(table: str, data: dict) -> TwoLineElements:
    """A ``tle = [line1, line2]`` satellite table, checked."""
    for key in data:
        if key != "tle":
            raise _error(f"[{table}]: unknown key {key!r} beside tle (a satellite is given by "
                         f"its two-line elements alone)")
    lines = data["tle"]
    if not isinstance(lines, list) or len(lines) != 2:
        raise _error(f"[{table}] tle: expected an array of the two lines, got {lines!r:.80}")
    try:
        return TwoLineElements.checked(*lines)
    except (TypeError, ValueError) as error:
        raise _error(f"[{table}] tle {error}") from None


def state(value: TwoLineElements, with_velocity: bool, times, k: int = 0):
    positions, velocities = states_from_tle(value.line1, value.line2, times)
    position = tuple(float(x) for x in positions[k])
    return (position, tuple(float(x) for x in velocities[k])) if with_velocity else position


def resolve(arguments: dict[str, Any], kinds: dict[str, str], times) -> dict[str, TwoLineElements]:
    """Puts the satellites given by elements where they stand at the first time; returns
    those satellites' elements by field."""
    given = {name: v for name, v in arguments.items() if isinstance(v, TwoLineElements)}
    if given and not times:
        name = next(iter(given))
        raise _error(f"[system.{name}] tle: a satellite given by its elements needs a time: "
                     f"add a [time] table with start (and stop, step_min for a span)")
    for name, value in given.items():
        try:
            arguments[name] = state(value, kinds[name] == "state", times[:1])
        except ValueError as error:
            raise _error(f"[system.{name}] tle: {error}") from None
    return given


def systems(scenario) -> list:
    """The scenario's system at each of its times, satellites given by elements moved to
    where they stand then; the one system when the scenario has no span."""
    if not scenario.times:
        return [scenario.system]
    kinds = {f.name: f.kind for f in type(scenario.system).FIELDS}
    states = {}
    for name, value in scenario.elements:
        positions, velocities = states_from_tle(value.line1, value.line2, scenario.times)
        states[name] = [(tuple(map(float, p)), tuple(map(float, v))) if kinds[name] == "state"
                        else tuple(map(float, p)) for p, v in zip(positions, velocities)]
    found = []
    for k, when in enumerate(scenario.times):
        try:
            found.append(scenario.system.replace(**{name: s[k] for name, s in states.items()}))
        except ValueError as error:  # a satellite moved below the reference's horizon
            from .scenario import _refusal

            refusal = _refusal(error, {f.name: f for f in type(scenario.system).FIELDS})
            raise _error(f"at {when:%Y-%m-%d %H:%M:%S} UTC, {refusal}") from None
    return found
