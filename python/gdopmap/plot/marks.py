"""The receivers on a map: stations, the reference station and the points below the
satellites, named as a map's reader knows them (DF 1, S2, reference ...) and drawn at
their place or, beyond the area, at its edge."""

from __future__ import annotations

import math
from dataclasses import dataclass, replace

from matplotlib import patheffects
from matplotlib.lines import Line2D

from .._systems import System
from .labels import degrees_formatter

_MARK_ROLES = {"reference": "reference", "sub-satellite point": "sub_satellite",
               "ground station": "ground_station"}

_MARK_STYLE = {
    # role: marker, size, face colour, legend label
    "station": ("^", 9, "white", "direction-finding station"),
    "ground_station": ("s", 8, "white", "ground station"),
    "reference": ("*", 13, "gold", "reference station"),
    "sub_satellite": ("o", 8, "tab:red", "sub-satellite point"),
}

_HALO = [patheffects.withStroke(linewidth=2.6, foreground="white")]


@dataclass(frozen=True)
class Mark:
    """A point to mark on a map: a receiver, or the point below a satellite."""

    name: str
    role: str  # station, ground_station, reference or sub_satellite
    lon_deg: float
    lat_deg: float
    # Where it stands, in words, for a label at the area's edge; by default its coordinates.
    where: str = ""
    # A satellite's sub-satellite track over a span: longitudes and latitudes.
    track: tuple = ()


def marks(system: System) -> list[Mark]:
    """The system's receivers, named as a map's reader knows them (their fields' symbols:
    DF 1, S2, reference ...; a network's by the names it gives them)."""
    symbols = {f.name: f.symbol for f in type(system).FIELDS}
    found = []
    for receiver in system.receivers():
        name = symbols.get(receiver.name, receiver.name)
        role = _MARK_ROLES.get(receiver.role, "ground_station" if receiver.name == "ground_station"
                               else "station")
        found.append(Mark(name, role, receiver.lon_deg, receiver.lat_deg))
    return found


def _place(lon_deg: float, lat_deg: float) -> str:
    return (f"{degrees_formatter('lon')(round(lon_deg, 2))} "
            f"{degrees_formatter('lat', signed_zero=True)(round(lat_deg, 2))}")


def _extent(values, axis: str) -> str:
    label = degrees_formatter(axis, signed_zero=True)
    low, high = (label(round(float(v), 2)) for v in (min(values), max(values)))
    return low if low == high else f"{low} to {high}"


def span_marks(systems: list[System]) -> list[Mark]:
    """The receivers of a series of systems (one per time) for a map of the whole span: a
    satellite's mark carries its sub-satellite track and is told by the range it covers
    (``S1 (26°E, 0.51°S to 0.51°N)``); the other receivers stand still."""
    first = marks(systems[0])
    paths = [[receiver for receiver in marks(system)] for system in systems]
    found = []
    for k, mark in enumerate(first):
        if mark.role != "sub_satellite":
            found.append(mark)
            continue
        lons = tuple(path[k].lon_deg for path in paths)
        lats = tuple(path[k].lat_deg for path in paths)
        found.append(replace(mark, track=(lons, lats),
                             where=f"{_extent(lons, 'lon')}, {_extent(lats, 'lat')}"))
    return found


def into_area(marks, lon_range):
    """The marks with each longitude taken by whole turns to the side of the area's
    centre: a station at -178 belongs at 182 on a map from 170 to 190."""
    centre = 0.5 * (lon_range[0] + lon_range[1])
    return [replace(m, lon_deg=m.lon_deg + 360.0 * round((centre - m.lon_deg) / 360.0)) for m in marks]


def _inside(mark: Mark, lon_range, lat_range) -> bool:
    return lon_range[0] <= mark.lon_deg <= lon_range[1] and lat_range[0] <= mark.lat_deg <= lat_range[1]


def draw_marks(ax, marks, lon_range, lat_range) -> list:
    """Each mark at its place, or, outside the area, at the edge towards it with its
    coordinates in the label; returns the legend's entries for them."""
    (lon0, lon1), (lat0, lat1) = lon_range, lat_range
    seen = {}  # role: (marked inside, marked at the edge)
    at_edge = {}  # place on the frame: labels already there
    for mark in marks:
        marker, size, face, _ = _MARK_STYLE[mark.role]
        inside = _inside(mark, lon_range, lat_range)
        seen[mark.role] = tuple(a or b for a, b in zip(seen.get(mark.role, (False, False)),
                                                       (inside, not inside)))
        if inside:
            # Not clipped: a mark on the frame's edge is drawn whole.
            ax.plot(mark.lon_deg, mark.lat_deg, marker=marker, ms=size, mfc=face, mec="black",
                    mew=1.0, zorder=6, clip_on=False)
            # Labels go up and to the right, unless that would leave the frame.
            right = mark.lon_deg > lon0 + 0.75 * (lon1 - lon0)
            top = mark.lat_deg > lat0 + 0.93 * (lat1 - lat0)
            ax.annotate(mark.name, (mark.lon_deg, mark.lat_deg),
                        xytext=(-6 if right else 6, -6 if top else 5), textcoords="offset points",
                        ha="right" if right else "left", va="top" if top else "bottom",
                        fontsize=8.5, zorder=7, path_effects=_HALO)
            continue
        lon = min(max(mark.lon_deg, lon0), lon1)
        lat = min(max(mark.lat_deg, lat0), lat1)
        # The arrow points across the edge the point lies beyond (the farther one when
        # it lies beyond two, measured in degrees scaled to the area's size).
        dx = (mark.lon_deg - lon) / (lon1 - lon0 or 1.0)
        dy = (mark.lat_deg - lat) / (lat1 - lat0 or 1.0)
        if abs(dx) >= abs(dy):
            arrow, offset = (">", (-8, 0)) if dx > 0 else ("<", (8, 0))
        else:
            arrow, offset = ("^", (0, -9)) if dy > 0 else ("v", (0, 9))
        # The label stays inside the frame, also in a corner.
        ha = "left" if lon == lon0 else "right" if lon == lon1 else "center"
        va = "bottom" if lat == lat0 else "top" if lat == lat1 else "center"
        if ha == "center" and va == "center":
            ha = "left" if dx < 0 else "right"
        ax.plot(lon, lat, marker=arrow, ms=8, mfc=face, mec="black", mew=0.8, zorder=6, clip_on=False)
        # Marks beyond the same corner or edge point share a place: their labels stack inwards.
        stacked = at_edge.get((lon, lat), 0)
        at_edge[(lon, lat)] = stacked + 1
        offset = (offset[0], offset[1] + (-11 if va == "top" else 11) * stacked)
        where = mark.where or _place(mark.lon_deg, mark.lat_deg)
        ax.annotate(f"{mark.name} ({where})", (lon, lat), xytext=offset, textcoords="offset points",
                    ha=ha, va=va, fontsize=8, zorder=7, path_effects=_HALO)
    tracks = [m.track for m in marks if m.track]
    for lons, lats in tracks:
        ax.plot(lons, lats, color="tab:red", lw=1.2, zorder=5.8, path_effects=_HALO)
    entries = []
    if any(_inside(Mark("", "", lon, lat), lon_range, lat_range)
           for lons, lats in tracks for lon, lat in zip(lons, lats)):
        entries.append(Line2D([], [], color="tab:red", lw=1.2, label="sub-satellite track over the span"))
    for role, (inside, beyond) in seen.items():
        marker, size, face, label = _MARK_STYLE[role]
        if inside:
            entries.append(Line2D([], [], ls="none", marker=marker, ms=size * 0.8, mfc=face,
                                  mec="black", label=label))
        if beyond:
            entries.append(Line2D([], [], ls="none", marker="v", ms=7, mfc=face, mec="black",
                                  label=f"{label} beyond the edge"))
    return entries
