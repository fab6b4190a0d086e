"""Pictures of a series' summaries: the share of the span each node's GDOP stays below a
threshold, and the region's median and 90th percentile against time."""

from __future__ import annotations

import matplotlib.dates as mdates
import numpy as np
from matplotlib.figure import Figure

from .._error_maps import QUANTITIES
from .._map import GRID_DIMS, format_length, length_unit
from .labels import set_title
from .maps import DPI, FIGURE_WIDTH_IN, draw_surroundings, figure_size_in


def fraction_figure(fraction, title: str, marks, span: str) -> Figure:
    """The map of ``series_summary``'s ``fraction_below`` in per cent, over ``span`` (words)."""
    threshold = fraction.attrs["threshold_m"]
    lat, lon = (fraction[name].values for name in GRID_DIMS)
    fig = Figure(figsize=figure_size_in((lat[0], lat[-1]), (lon[0], lon[-1])), dpi=DPI,
                 layout="constrained")
    ax = fig.add_subplot()
    ax.set_aspect(1.0 / np.cos(np.radians((lat[0] + lat[-1]) / 2)))
    mesh = ax.pcolormesh(lon, lat, fraction.values * 100.0, vmin=0.0, vmax=100.0, cmap="viridis",
                         shading="nearest")
    fig.colorbar(mesh, ax=ax, shrink=0.9, pad=0.02, aspect=30).set_label(
        f"time with GDOP below {format_length(threshold)} (%)")
    draw_surroundings(ax, lat, lon, marks)
    head, _, rest = title.partition("\n")
    set_title(ax, f"{head}: share of {span} with GDOP below {format_length(threshold)}\n{rest}",
              FIGURE_WIDTH_IN - 1.6)
    return fig


def timeline_figure(summary, title: str) -> Figure:
    """``series_summary``'s region median and 90th percentile against time."""
    times = summary["time"].values
    median, p90 = summary["region_median_m"].values, summary["region_p90_m"].values
    finite = np.concatenate([median[np.isfinite(median)], p90[np.isfinite(p90)]])
    factor, unit = length_unit(np.nanmax(finite) if finite.size else 0.0)
    fig = Figure(figsize=(7.2, 3.6), dpi=DPI, layout="constrained")
    ax = fig.add_subplot()
    ax.plot(times, median / factor, color="tab:blue", lw=1.6, label="region median")
    ax.plot(times, p90 / factor, color="tab:red", lw=1.6, ls="--", label="region 90th percentile")
    if finite.size and finite.min() > 0 and finite.max() / finite.min() > 10.0:
        ax.set_yscale("log")
    label = QUANTITIES[summary["region_median_m"].attrs.get("quantity", "gdop")].label
    ax.set_ylabel(f"{label} ({unit})")
    ax.set_xlabel("Time (UTC)")
    ax.xaxis.set_major_formatter(mdates.ConciseDateFormatter(ax.xaxis.get_major_locator()))
    ax.grid(True, color="0.85", lw=0.6)
    ax.legend(frameon=False, fontsize=8)
    set_title(ax, title, FIGURE_WIDTH_IN - 0.8)
    return fig
