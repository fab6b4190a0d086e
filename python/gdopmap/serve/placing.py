"""A placement search asked for by the page: where its movable receivers should stand.

The page names the receivers that may move and each one's region (a box of longitudes and
latitudes, a GeoJSON file of sites or polygons beside the scenario, or a geostationary
satellite's range of slots), the objective, the quantity measured and the budget of maps.
The search runs in a thread of its own; what it has found so far is told to the page a few
times a second, and its best placement becomes an edit of the scenario like a drag's.
"""

from __future__ import annotations

import time
from typing import Any, Callable

from .. import _checks
from .._network import Network
from ..placement import PlacementProgress, PlacementResult, Region, optimize_placement
from .session import PLACEMENT, EditError, Session

# Seconds between two reports of the search to the page: the marks move a few times a
# second, and the socket is not flooded by a search of small maps.
REPORT_INTERVAL_S = 0.25
# A receiver's group on the page by the form of its table, and the keys of its place there.
_PLACE_KEYS = {"station": ("lon_deg", "lat_deg"), "slot": ("slot_lon_deg",)}


def _refused(reason: str) -> EditError:
    return EditError(PLACEMENT, reason)


def region_of(session: Session, name: str, given: Any) -> Region:
    """A receiver's region as the page gives it: ``{"box": [lon_min, lon_max, lat_min,
    lat_max]}``, ``{"slots": [lon_min, lon_max]}`` or ``{"file": PATH}`` (GeoJSON, relative
    to the scenario's folder)."""
    shapes = {"box": (Region.box, 4), "slots": (Region.slots, 2)}
    if not (isinstance(given, dict) and len(given) == 1 and next(iter(given)) in (*shapes, "file")):
        raise _refused(f"move {name}: expected {{box: [lon_min, lon_max, lat_min, lat_max]}}, "
                       f"{{slots: [lon_min, lon_max]}} or {{file: PATH}}, got {given!r:.60}")
    (kind, value), = given.items()
    if kind == "file":
        if not isinstance(value, str) or not value.strip():
            raise _refused(f"move {name}: file: expected the path of a GeoJSON file, got {value!r:.60}")
        path = session.path.parent / value.strip()
        if not path.is_file():
            raise _refused(f"move {name}: file: no file {value.strip()!r} beside the scenario ({path})")
        return Region.read(path)
    make, count = shapes[kind]
    if not (isinstance(value, list) and len(value) == count):
        raise _refused(f"move {name}: {kind}: expected {count} numbers, got {value!r:.60}")
    return make(*value)


def search_of(session: Session, order: dict) -> Callable[[Callable[[PlacementProgress], Any]], PlacementResult]:
    """The search an order of the page asks for, ready to run with a progress callable:
    the network, area and grid as shown, the receivers of ``move`` in their regions. Raises
    EditError for an order that cannot run, naming what is wrong."""
    known = ("op", "move", "objective", "quantity", "budget", "threshold_m")
    unknown = [key for key in order if key not in known]
    if unknown:
        raise _refused(f"unknown key {unknown[0]!r:.40} of a placement (expected: {', '.join(known)})")
    system = session.system()
    if not isinstance(system, Network):
        raise _refused(f"a placement moves a network's receivers; {type(system).__name__} is a fixed "
                       f"system (describe it as kind = \"network\" to place its receivers)")
    move = order.get("move")
    if not isinstance(move, dict) or not move:
        raise _refused("move: tick at least one receiver that may move")
    sc = session.scenario
    options = {key: order[key] for key in ("objective", "quantity", "budget", "threshold_m") if key in order}
    try:
        regions = {str(name): region_of(session, name, given) for name, given in move.items()}
        # Everything checked before the search starts: stopped after the network as given.
        optimize_placement(system, sc.area, sc.step_deg, regions, **options,
                           elevation_mask_deg=sc.elevation_mask_deg, progress=lambda _: True)
    except _checks.Refusal as refusal:
        raise _refused(str(refusal)) from None

    def run(progress: Callable[[PlacementProgress], Any]) -> PlacementResult:
        return optimize_placement(system, sc.area, sc.step_deg, regions, **options,
                                  elevation_mask_deg=sc.elevation_mask_deg, progress=progress)

    return run


def shapes_of(session: Session, order: dict) -> dict:
    """What the page draws of each region: a box's bounds, a file's sites or its polygons'
    bounds, by receiver."""
    found = {}
    for name, given in order["move"].items():
        region = region_of(session, name, given)
        sites = region.site_points
        found[name] = {"kind": region.kind, "bounds": list(region.bounds),
                       "sites": sites.tolist() if sites is not None else []}
    return found


def changes_of(session: Session, positions: dict[str, tuple[float, float, float]]) -> list[dict]:
    """The edit that puts the moved receivers where the search found them: a station's
    longitude and latitude, a slot's longitude."""
    description = session.description()
    forms = {group["name"]: group["form"] for group in description["fields"]}
    changes = []
    for name, (lon, lat, _) in positions.items():
        group = description["marks"].get(name)
        keys = _PLACE_KEYS.get(forms.get(group))
        if keys is None:
            raise _refused(f"{name}: its place is not a station's longitude and latitude nor a slot, "
                           f"which a placement edits")
        changes += [{"field": group, "key": key, "value": value} for key, value in zip(keys, (lon, lat))]
    return changes


class Reports:
    """What a search has found, handed from its thread to the socket's: the newest report,
    kept until taken, at most one each REPORT_INTERVAL_S; a stop asked for is told back to
    the search."""

    def __init__(self, send: Callable[[dict], None]) -> None:
        self.send = send  # called in the search's thread; hands the report to the socket
        self.stopping = False
        self.last = 0.0

    def __call__(self, update: PlacementProgress) -> bool:
        now = time.monotonic()
        if now - self.last >= REPORT_INTERVAL_S:
            self.last = now
            self.send(report(update, "running"))
        return self.stopping


def report(update: PlacementProgress | PlacementResult, state: str) -> dict:
    budget = getattr(update, "budget", None)
    return {"type": "placement", "state": state, "evaluations": update.evaluations, "budget": budget,
            "value": _number(update.value), "initial_value": _number(update.initial_value),
            "positions": {name: list(place) for name, place in update.positions.items()}}


def _number(value: float) -> float | None:
    """JSON has no infinity: a measure of a placement without a fix everywhere is null."""
    return value if value == value and abs(value) != float("inf") else None
