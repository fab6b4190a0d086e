"""The picture of a placement: the best network's map with each moved receiver's region,
where it stood and where it stands now."""

from __future__ import annotations

import numpy as np
from matplotlib.figure import Figure
from matplotlib.lines import Line2D
from matplotlib.patches import Patch

from .._geo import ecef_to_geodetic
from ..placement import Region

_REGION_STYLE = dict(color="black", linewidth=1.0, linestyle=(0, (4, 2)), zorder=5.0)
_START_STYLE = dict(marker="o", markersize=7, markerfacecolor="none", markeredgecolor="black",
                    markeredgewidth=1.2, linestyle="none", zorder=6.0)
_END_STYLE = dict(marker="D", markersize=7, markerfacecolor="white", markeredgecolor="black",
                  markeredgewidth=1.2, linestyle="none", zorder=6.1)


def _where(receiver) -> tuple[float, float]:
    return tuple(receiver.position[:2]) if hasattr(receiver, "position") else ecef_to_geodetic(*receiver.state[0])[:2]


def _draw_region(ax, region: Region) -> None:
    if region.kind == "box":
        lon_min, lon_max, lat_min, lat_max = region.bounds
        ax.plot([lon_min, lon_max, lon_max, lon_min, lon_min], [lat_min, lat_min, lat_max, lat_max, lat_min],
                **_REGION_STYLE)
    elif region.kind == "polygon":
        shape = region.shape
        for polygon in getattr(shape, "geoms", [shape]):
            for ring in (polygon.exterior, *polygon.interiors):
                x, y = ring.xy
                ax.plot(x, y, **_REGION_STYLE)
    elif region.kind == "sites":
        sites = region.site_points
        ax.plot(sites[:, 0], sites[:, 1], marker="^", markersize=5, markerfacecolor="white",
                markeredgecolor="black", linestyle="none", zorder=5.5)
    else:  # slots: the arc's range over the equator, where the picture reaches it
        low, high = region.bounds
        ax.plot([low, high], [0.0, 0.0], **{**_REGION_STYLE, "linewidth": 2.5})


def _slot_text(name: str, region: Region, before, after) -> str:
    """A satellite's slot as given and as found, and its range: its sub-satellite point
    lies off most pictures."""
    low, high = region.bounds
    return (f"{name}: slot {ecef_to_geodetic(*before.state[0])[0]:.1f}° → "
            f"{ecef_to_geodetic(*after.state[0])[0]:.1f}° (free {low:g}° to {high:g}°)")


def add_placement(fig: Figure, start, best, moves: dict[str, Region]) -> Figure:
    """Draws on the picture's map each moved receiver's region, its place in ``start``
    (a ring) and in ``best`` (a diamond), joined by an arrow, and a legend of them; a
    satellite's slots are told in words as well."""
    ax = fig.axes[0]
    limits = ax.get_xlim(), ax.get_ylim()
    before, after = start.parameters()["receivers"], best.parameters()["receivers"]
    kinds = set()
    for name, region in moves.items():
        _draw_region(ax, region)
        kinds.add(region.kind)
        (x0, y0), (x1, y1) = _where(before[name]), _where(after[name])
        ax.plot([x0], [y0], **_START_STYLE)
        ax.plot([x1], [y1], **_END_STYLE)
        if np.hypot(x1 - x0, y1 - y0) > 0.0:
            ax.annotate("", xy=(x1, y1), xytext=(x0, y0), zorder=6.0,
                        arrowprops=dict(arrowstyle="->", color="black", linewidth=1.0, shrinkA=4, shrinkB=6))
    ax.set_xlim(*limits[0])
    ax.set_ylim(*limits[1])
    slots = [_slot_text(name, region, before[name], after[name]) for name, region in moves.items()
             if region.kind == "slots"]
    if slots:
        ax.text(0.02, 0.98, "\n".join(slots), transform=ax.transAxes, ha="left", va="top", fontsize=8,
                zorder=7.0, bbox=dict(facecolor="white", edgecolor="0.5", alpha=0.85, boxstyle="round,pad=0.3"))
    legend = [Line2D([], [], label="as given", **_START_STYLE), Line2D([], [], label="best found", **_END_STYLE)]
    if kinds & {"box", "polygon", "slots"}:
        legend.append(Patch(facecolor="none", edgecolor="black", linestyle=(0, (4, 2)), label="free within"))
    if "sites" in kinds:
        legend.append(Line2D([], [], marker="^", markersize=5, markerfacecolor="white", markeredgecolor="black",
                             linestyle="none", label="candidate sites"))
    ax.legend(handles=legend, loc="upper right", fontsize=7, framealpha=0.85)
    return fig
