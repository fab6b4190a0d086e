"""Error ellipses over a map: the ellipse holding a probability, at a sparse lattice of
nodes about square on the ground, at true scale or enlarged by a stated factor."""

from __future__ import annotations

import math
from dataclasses import dataclass

import numpy as np
from matplotlib import patheffects
from matplotlib.collections import LineCollection
from matplotlib.lines import Line2D

from .._ellipsoid import ECCENTRICITY_SQUARED, SEMI_MAJOR_AXIS_M
from .._error_maps import ellipse_scale
from .scales import nice_below


@dataclass(frozen=True)
class Ellipses:
    """Error ellipses to draw over a map: the 1-sigma semi-axes (m) and the major axis'
    direction (degrees clockwise from north) at every node, and the probability the drawn
    ellipses hold."""

    semi_major_m: np.ndarray
    semi_minor_m: np.ndarray
    orientation_deg: np.ndarray
    confidence: float = 0.95


# About this many ellipses along the shorter side of the map, on a lattice square on the
# ground; a drawn ellipse's semi-major axis stays within this fraction of the lattice
# spacing, so that it stays within its own cell and never touches its neighbours.
_ELLIPSES_ALONG_SHORT_SIDE = 5
_LARGEST_DRAWN = 0.45
# At true scale the median ellipse must reach this fraction of the spacing to be legible;
# otherwise every ellipse is enlarged by a stated factor to about _TARGET of it.
_LEGIBLE = 0.06
_TARGET = 0.3
_OUTLINE_POINTS = 73


def metres_per_degree(lat_deg: float) -> tuple[float, float]:
    """Metres per degree of longitude and of latitude at a latitude, on the library's
    ellipsoid: the radii of curvature across and along the meridian."""
    phi = math.radians(lat_deg)
    w = math.sqrt(1.0 - ECCENTRICITY_SQUARED * math.sin(phi) ** 2)
    across = SEMI_MAJOR_AXIS_M / w
    along = SEMI_MAJOR_AXIS_M * (1.0 - ECCENTRICITY_SQUARED) / w**3
    return math.radians(1.0) * across * math.cos(phi), math.radians(1.0) * along


def ellipse_outline(lon_deg: float, lat_deg: float, semi_major_m: float, semi_minor_m: float,
                    orientation_deg: float, points: int = _OUTLINE_POINTS) -> np.ndarray:
    """The outline of an ellipse about a node, as ``(points, 2)`` longitudes and latitudes
    in degrees: semi-axes in metres on the ground, the major axis ``orientation_deg``
    clockwise from north. The first point is the major axis' end in that direction and the
    outline closes on it."""
    t = np.linspace(0.0, 2.0 * math.pi, points)
    theta = math.radians(orientation_deg)
    # Unit vectors (east, north) of the major axis and of the minor axis 90 degrees clockwise.
    major = (math.sin(theta), math.cos(theta))
    minor = (math.cos(theta), -math.sin(theta))
    a, b = semi_major_m * np.cos(t), semi_minor_m * np.sin(t)
    east = a * major[0] + b * minor[0]
    north = a * major[1] + b * minor[1]
    per_lon, per_lat = metres_per_degree(lat_deg)
    return np.column_stack((lon_deg + east / per_lon, lat_deg + north / per_lat))


def _lattice(axis: np.ndarray, spacing: float) -> np.ndarray:
    """Indices of nodes about ``spacing`` apart along an axis, centred on it."""
    span = float(axis[-1] - axis[0])
    count = max(1, int(span / spacing + 1e-9))
    wanted = axis[0] + 0.5 * (span - (count - 1) * spacing) + spacing * np.arange(count)
    return np.unique(np.abs(axis[None, :] - wanted[:, None]).argmin(axis=1))


def draw_ellipses(ax, ellipses: Ellipses, lat_deg, lon_deg, lat_range) -> list:
    """The ellipses holding ``confidence`` at a lattice of nodes, at true scale or enlarged
    by a stated factor; returns the legend's entry."""
    mid_lat = 0.5 * (lat_range[0] + lat_range[1])
    per_lon, per_lat = metres_per_degree(mid_lat)
    short_side_m = min((lat_deg[-1] - lat_deg[0]) * per_lat, (lon_deg[-1] - lon_deg[0]) * per_lon)
    if not short_side_m > 0:
        return []
    spacing_m = short_side_m / _ELLIPSES_ALONG_SHORT_SIDE
    rows = _lattice(lat_deg, spacing_m / per_lat)
    cols = _lattice(lon_deg, spacing_m / per_lon)
    k = ellipse_scale(ellipses.confidence)
    major = k * ellipses.semi_major_m[np.ix_(rows, cols)]
    minor = k * ellipses.semi_minor_m[np.ix_(rows, cols)]
    direction = ellipses.orientation_deg[np.ix_(rows, cols)]
    fixed = np.isfinite(major) & np.isfinite(minor) & np.isfinite(direction)
    if not fixed.any():
        return []
    typical = float(np.median(major[fixed]))
    largest = float(major[fixed].max())
    room = _LARGEST_DRAWN * spacing_m
    # True scale where the typical ellipse is legible, else enlarged or reduced by a stated
    # factor to about _TARGET of the spacing; and no more than lets the largest fit its cell,
    # unless that leaves the typical one too small to read: then the few outsized ones are
    # left out, and marked.
    factor = 1.0
    if typical > 0 and not _LEGIBLE * spacing_m <= typical <= room:
        factor = nice_below(_TARGET * spacing_m / typical)
    if factor * largest > room and nice_below(room / largest) * typical >= _LEGIBLE * spacing_m:
        factor = nice_below(room / largest)
    drawn = fixed & (factor * major <= room)
    outlines = [ellipse_outline(lon_deg[cols[c]], lat_deg[rows[r]], factor * major[r, c],
                                factor * minor[r, c], direction[r, c])
                for (r, c), ok in np.ndenumerate(drawn) if ok]
    halo = [patheffects.withStroke(linewidth=2.4, foreground="white")]
    ax.add_collection(LineCollection(outlines, colors="black", linewidths=0.9, zorder=5.5,
                                     path_effects=halo))
    if drawn.any():
        r, c = np.nonzero(drawn)
        ax.plot(lon_deg[cols[c]], lat_deg[rows[r]], ls="none", marker="o", ms=1.6,
                color="black", zorder=5.5)
    label = f"{ellipses.confidence * 100:g} % error ellipse"
    label += ", true scale" if factor == 1.0 else f" ×{factor:g}"
    entries = [Line2D([], [], ls="none", marker="o", ms=9, mfc="none", mec="black", mew=0.9,
                      label=label)]
    too_large = fixed & ~drawn
    if too_large.any():
        r, c = np.nonzero(too_large)
        style = dict(ls="none", marker="D", ms=4.5, mfc="white", mec="black", mew=0.9)
        ax.plot(lon_deg[cols[c]], lat_deg[rows[r]], zorder=5.5, **style)
        count = int(too_large.sum())
        entries.append(Line2D([], [], **style, label=f"ellipse too large to draw "
                                                    f"({count} node{'s' if count > 1 else ''})"))
    return entries
