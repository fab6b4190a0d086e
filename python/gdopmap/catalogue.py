"""The systems as people read them: the catalogue ``gdopmap systems`` prints, the example
scenarios, and a system's title for pictures and files.

A system is named by its class in gdopmap (``SYSTEMS``); everything here is read from the
classes: their fields, symbols, notes and example files.
"""

from __future__ import annotations

import textwrap
from importlib import resources

from ._map import format_length
from ._network import MEASUREMENT_KINDS, Network, Satellite
from ._systems import SYSTEMS, Field, System, snake_case

BY_NAME: dict[str, type[System]] = {cls.__name__: cls for cls in SYSTEMS}

COMMON_NOTES = (
    "Every fixed system: the emitter lies on the ellipsoid surface (height 0, held by a constraint "
    "row of zero variance); the ellipsoid has a = 6378137.4 m, not WGS-84's 6378137.0 m; "
    "errors are standard deviations, satellite errors per axis; +inf marks no fix, "
    "NaN a node on a receiver; a node where a satellite is below the elevation mask (0 deg, "
    "the horizon, unless --elevation-mask says otherwise) has no fix to give and is left out "
    "of the figures. docs/systems.md has the whole story."
)

_PREFIXES = ((1e9, "G"), (1e6, "M"), (1e3, "k"), (1.0, ""), (1e-3, "m"), (1e-6, "µ"), (1e-9, "n"),
             (1e-12, "p"))


def _with_prefix(value: float, unit: str) -> str:
    if value == 0.0:
        return f"0 {unit}"
    factor, prefix = next(((f, p) for f, p in _PREFIXES if abs(value) >= f * 0.9999), _PREFIXES[-1])
    return f"{value / factor:.3g} {prefix}{unit}"


def parameter_text(field: Field, value: float) -> str:
    """A standard deviation or carrier for people: ``σt = 50 ns``, ``σθ = 1°``; its spaces
    do not break, so a wrapped title keeps each on one line."""
    symbol = field.symbol or field.name
    if field.unit == "deg":
        text = f"{symbol} = {value:g}°"
    elif field.unit == "m":
        text = f"{symbol} = {format_length(value)}"
    else:
        text = f"{symbol} = {_with_prefix(value, field.unit)}"
    return text.replace(" ", "\u00a0")


_MEASURED = {kind.name: (kind.noun, kind.noun_plural) for kind in MEASUREMENT_KINDS}


def _network_line(network: Network) -> str:
    """A network in words: its measurements by kind, its receivers, its reference."""
    counts = {}
    for m in network.measurements:
        counts[m[0]] = counts.get(m[0], 0) + 1
    measured = ", ".join(f"{n} {_MEASURED[k][n != 1]}" for k, n in counts.items())
    receivers = network.parameters()["receivers"].values()
    satellites = sum(isinstance(r, Satellite) for r in receivers)
    held = [f"{n} {word}{'s' if n != 1 else ''}" for n, word in
            ((len(receivers) - satellites, "station"), (satellites, "satellite")) if n]
    parts = [measured, ", ".join(held)]
    if network.has_reference:
        parts.append("reference")
    return "Network: " + "; ".join(parts).replace(" ", "\u00a0").replace(";\u00a0", "; ")


def title(system: System, scenario_title: str | None = None, shown: str = "GDOP",
          instant: str = "", leave_out=()) -> str:
    """Two lines for a picture: the scenario's title (or the system's) with what the map
    shows when it is not the GDOP and the instant it shows (words, when given), then the
    system, whether it has a reference station, and its standard deviations and carriers
    (but those named in ``leave_out``; for a network, what it measures with what)."""
    cls = type(system)
    if cls is Network:
        head = scenario_title or "Network"
        if shown != "GDOP":
            head = f"{shown}: {head}"
        if instant:
            head = f"{head} at {instant}"
        return f"{head}\n{_network_line(system)}"
    if any(f.optional for f in cls.FIELDS):
        form = " with reference station" if system.has_reference else " without reference station"
    else:
        form = ""
    # A swept figure (``leave_out``) has no one value to state.
    values = ", ".join(parameter_text(f, v) for f, v in zip(cls.FIELDS, system.parameters().values())
                       if f.kind in ("sigma", "carrier") and f.name not in leave_out)
    head = scenario_title or f"{cls.TITLE}{form}"
    if shown != "GDOP":
        head = f"{shown}: {head}"
    if instant:
        head = f"{head} at {instant}"
    # Without a scenario title the first line already names the system.
    named = f"{cls.TITLE}{form}: " if scenario_title else ""
    return f"{head}\n{named}{values}"


SCENARIO_NOTES = (
    "In a scenario file (docs/scenarios.md): a station is a table of lon_deg, lat_deg and "
    "height_m; a satellite a table of slot_lon_deg (with inclination_deg, phase_deg) or of "
    'position_m (with velocity_mps where frequencies are measured); reference = "none" '
    "selects the form without a reference station. A network (kind = \"network\") has one "
    '[system.receivers.NAME] table per receiver (type = "station" or "satellite") and '
    'measurements = [["tdoa", "s1", "s2"], ...]. `gdopmap example NAME` prints one.'
)


def _with_notes(description: str, notes: tuple[str, ...]) -> str:
    return description + "\n" + "".join(
        textwrap.fill(line, 92, initial_indent="  note: ", subsequent_indent=" " * 8) + "\n" for line in notes)


def describe_all() -> str:
    """What ``gdopmap systems`` prints: every system with its fields, units and traps."""
    parts = [_with_notes(cls.describe(), cls.NOTES) for cls in (*SYSTEMS, Network)]
    return "\n".join(parts) + "\n" + "\n\n".join(textwrap.fill(t, 92) for t in (COMMON_NOTES, SCENARIO_NOTES)) + "\n"


def _examples():
    return resources.files("gdopmap") / "scenarios"


def example_names() -> list[str]:
    return sorted(p.name.removesuffix(".toml") for p in _examples().iterdir() if p.name.endswith(".toml"))


_SNAKE = {cls.__name__: snake_case(cls.__name__) for cls in SYSTEMS}
_SNAKE.update(Network="network_df", network="network_df")


def example_text(name: str) -> str | None:
    """The example scenario of that name, or of a system's class name (its form with a
    reference station where it has one); None when there is none."""
    name = _SNAKE.get(name, name).replace("-", "_")
    path = _examples() / f"{name}.toml"
    if not path.is_file():  # a name's unique beginning: network_df for network_df_four_stations
        longer = [n for n in example_names() if n.startswith(f"{name}_")]
        if len(longer) != 1:
            return None
        path = _examples() / f"{longer[0]}.toml"
    return path.read_text(encoding="utf-8")
