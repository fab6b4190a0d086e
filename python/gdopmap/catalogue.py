"""The systems as people read them: the catalogue ``gdopmap systems`` prints, the example
scenarios, and a system's title for pictures and files.

A system is named by its class in gdopmap (``SYSTEMS``); everything here is read from the
classes: their fields, symbols, notes and example files.
"""

from __future__ import annotations

import textwrap
from importlib import resources

from ._network import Network
# A standard deviation or carrier as a title states it (``parameter_text``) is the
# systems' own, read here too.
from ._systems import SYSTEMS, System, parameter_text, snake_case  # noqa: F401

BY_NAME: dict[str, type[System]] = {cls.__name__: cls for cls in SYSTEMS}

COMMON_NOTES = (
    "Every fixed system: the emitter lies on the ellipsoid surface (height 0, held by a constraint "
    "row of zero variance); the ellipsoid has a = 6378137.4 m, not WGS-84's 6378137.0 m; "
    "errors are standard deviations, satellite errors per axis; +inf marks no fix, "
    "NaN a node on a receiver; a node where a satellite is below the elevation mask (0 deg, "
    "the horizon, unless --elevation-mask says otherwise) has no fix to give and is left out "
    "of the statistics. docs/systems.md has the whole story."
)


def title(system: System, scenario_title: str | None = None, shown: str = "GDOP",
          instant: str = "", leave_out=()) -> str:
    """Two lines for a picture: the scenario's title (or the system's heading) with what
    the map shows when it is not the GDOP and the instant it shows (words, when given),
    then what the system measures with (``System.in_words``: its standard deviations and
    carriers but those named in ``leave_out``; for a network, its measurements and
    receivers)."""
    heading = system.heading()
    head = scenario_title or heading
    if shown != "GDOP":
        head = f"{shown}: {head}"
    if instant:
        head = f"{head} at {instant}"
    # Without a scenario title the first line already names the system.
    named = f"{heading}: " if scenario_title else ""
    return f"{head}\n{named}{system.in_words(leave_out)}"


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
