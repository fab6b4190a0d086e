"""The receivers on a map: stations, the reference station and the points below the
satellites, named as a map's reader knows them (DF 1, S2, reference ...) and drawn at
their place or, beyond the area, at its edge."""

from __future__ import annotations

from dataclasses import dataclass, replace

from matplotlib import patheffects
from matplotlib.lines import Line2D

from .._systems import System
from .labels import degrees_formatter, text_width_pt

_MARK_ROLES = {"reference": "reference", "sub-satellite point": "sub_satellite",
               "ground station": "ground_station", "unused receiver": "unused"}

_MARK_STYLE = {
    # role: marker, size, face colour, legend label
    "station": ("^", 9, "white", "direction-finding station"),
    "ground_station": ("s", 8, "white", "ground station"),
    "reference": ("*", 13, "gold", "reference station"),
    "sub_satellite": ("o", 8, "tab:red", "sub-satellite point"),
    "unused": ("X", 8, "0.75", "receiver no measurement uses"),
}

HALO = [patheffects.withStroke(linewidth=2.6, foreground="white")]


@dataclass(frozen=True)
class Mark:
    """A point to mark on a map: a receiver, or the point below a satellite."""

    name: str
    role: str  # station, ground_station, reference, sub_satellite or unused
    lon_deg: float
    lat_deg: float
    # Where it stands, in words, for a label at the area's edge; by default its coordinates.
    where: str = ""
    # A satellite's sub-satellite track over a span: longitudes and latitudes.
    track: tuple = ()


def mark_name(system: System, receiver: str) -> str:
    """How a map names a receiver: by its field's symbol (DF 1, S2, reference ...), a
    network's by the name it gives it."""
    return {f.name: f.symbol for f in system.FIELDS}.get(receiver, receiver)


def marks(system: System) -> list[Mark]:
    """The system's receivers, named as a map's reader knows them (``mark_name``)."""
    found = []
    for receiver in system.receivers():
        name = mark_name(system, receiver.name)
        role = _MARK_ROLES.get(receiver.role, "station")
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


# The edge labels' size and line height, in points.
_LABEL_POINTS = 8.0
_LINE_HEIGHT = 11.0


class _EdgeLabels:
    """The labels along the frame's edges: a new one whose span along its edge would
    cross one already there moves a line inwards, until it crosses none."""

    def __init__(self, ax, lon_range, lat_range):
        box = ax.get_window_extent()
        scale = 72.0 / ax.figure.dpi
        self._points_per_deg = (box.width * scale / ((lon_range[1] - lon_range[0]) or 1.0),
                                box.height * scale / ((lat_range[1] - lat_range[0]) or 1.0))
        self._origin = (lon_range[0], lat_range[0])
        self._taken: dict[str, list[tuple[float, float, int]]] = {}

    def half_width_deg(self, text: str) -> float:
        """Half a label's width in degrees of longitude."""
        return text_width_pt(text) * _LABEL_POINTS / 2 / self._points_per_deg[0]

    def line(self, edge: str, lon: float, lat: float, text: str, ha: str, va: str) -> int:
        """The line inwards (0: at the edge) where the label fits on ``edge``."""
        x = (lon - self._origin[0]) * self._points_per_deg[0]
        y = (lat - self._origin[1]) * self._points_per_deg[1]
        width = text_width_pt(text) * _LABEL_POINTS
        if edge in ("top", "bottom"):
            start = {"left": x, "right": x - width, "center": x - width / 2}[ha]
            span = (start, start + width)
        else:
            start = {"bottom": y, "top": y - _LINE_HEIGHT, "center": y - _LINE_HEIGHT / 2}[va]
            span = (start, start + _LINE_HEIGHT)
        taken = self._taken.setdefault(edge, [])
        line = 0
        while any(line == k and span[0] < b + 3.0 and a < span[1] + 3.0 for a, b, k in taken):
            line += 1
        taken.append((*span, line))
        return line


def draw_marks(ax, marks, lon_range, lat_range) -> list:
    """Each mark at its place, or, outside the area, at the edge towards it with its
    coordinates in the label; returns the legend's entries for them."""
    (lon0, lon1), (lat0, lat1) = lon_range, lat_range
    seen = {}  # role: (marked inside, marked at the edge)
    edge_labels = _EdgeLabels(ax, lon_range, lat_range)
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
                        fontsize=8.5, zorder=7, path_effects=HALO)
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
        where = mark.where or _place(mark.lon_deg, mark.lat_deg)
        text = f"{mark.name} ({where})"
        # The label stays inside the frame, also in a corner and near one: centred under
        # its arrow where half of it fits, else turned to open away from the corner.
        ha = "left" if lon == lon0 else "right" if lon == lon1 else "center"
        va = "bottom" if lat == lat0 else "top" if lat == lat1 else "center"
        if ha == "center" and va == "center":
            ha = "left" if dx < 0 else "right"
        if ha == "center":
            half_deg = edge_labels.half_width_deg(text)
            ha = "left" if lon - half_deg < lon0 else "right" if lon + half_deg > lon1 else "center"
        edge = ("bottom" if va == "bottom" else "top" if va == "top" else
                "left" if ha == "left" else "right")
        ax.plot(lon, lat, marker=arrow, ms=8, mfc=face, mec="black", mew=0.8, zorder=6, clip_on=False)
        # Labels that would cross on the same edge stack inwards, a line each.
        line = edge_labels.line(edge, lon, lat, text, ha, va)
        offset = (offset[0], offset[1] + (-_LINE_HEIGHT if va == "top" else _LINE_HEIGHT) * line)
        ax.annotate(text, (lon, lat), xytext=offset, textcoords="offset points",
                    ha=ha, va=va, fontsize=_LABEL_POINTS, zorder=7, path_effects=HALO)
    tracks = [m.track for m in marks if m.track]
    for lons, lats in tracks:
        ax.plot(lons, lats, color="tab:red", lw=1.2, zorder=5.8, path_effects=HALO)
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
