"""Pictures of a series' summaries: the share of the span each node's GDOP stays below a
threshold, and the region's median and 90th percentile against time."""

from __future__ import annotations

import matplotlib.dates as mdates
import numpy as np
from matplotlib import ticker
from matplotlib.figure import Figure

from .._error_maps import QUANTITIES
from .._gdop_map import GRID_DIMS
from .._units import format_length, length_unit
from .labels import set_title
from .maps import DPI, FIGURE_WIDTH_IN, MAP_TITLE_WIDTH_IN, draw_surroundings, figure_size_in


def fraction_figure(fraction, title: str, marks, span: str) -> Figure:
    """The map of ``series_summary``'s ``fraction_below`` in per cent, over ``span`` (words)."""
    threshold = fraction.attrs["threshold_m"]
    lat, lon = (fraction[name].values for name in GRID_DIMS)
    fig = Figure(figsize=figure_size_in((lat[0], lat[-1]), (lon[0], lon[-1])), dpi=DPI,
                 layout="constrained")
    ax = fig.add_subplot()
    ax.set_aspect(1.0 / np.cos(np.radians((lat[0] + lat[-1]) / 2)))
    percent = fraction.values * 100.0
    # The scale spans the shares shown, to whole 5 %, so that 35 % to 50 % is not one colour.
    shown = percent[np.isfinite(percent)]
    low, high = ((5.0 * np.floor(shown.min() / 5.0), 5.0 * np.ceil(shown.max() / 5.0))
                 if shown.size else (0.0, 100.0))
    if high <= low:
        low, high = max(0.0, low - 5.0), min(100.0, high + 5.0)
    mesh = ax.pcolormesh(lon, lat, percent, vmin=low, vmax=high, cmap="viridis", shading="nearest")
    fig.colorbar(mesh, ax=ax, shrink=0.9, pad=0.02, aspect=30).set_label(
        f"time with GDOP below {format_length(threshold)} (%, scale of the shares shown)")
    draw_surroundings(ax, lat, lon, marks)
    head, _, rest = title.partition("\n")
    set_title(ax, f"{head}: share of {span} with GDOP below {format_length(threshold)}\n{rest}",
              MAP_TITLE_WIDTH_IN)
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
    threshold = (summary["fraction_below"].attrs["threshold_m"] if "fraction_below" in summary
                 else None)
    if threshold is not None:
        ax.axhline(threshold / factor, color="0.25", lw=1.0, ls=":",
                   label=f"threshold {format_length(threshold)}")
    if finite.size and finite.min() > 0 and finite.max() / finite.min() > 10.0:
        ax.set_yscale("log")
        # Labels at 1, 2 and 5 of each decade: the floor between decades can be read.
        ax.yaxis.set_major_locator(ticker.LogLocator(subs=(1.0, 2.0, 5.0)))
        ax.yaxis.set_major_formatter(ticker.FuncFormatter(lambda v, _p: f"{v:g}"))
        ax.yaxis.set_minor_formatter(ticker.NullFormatter())
    label = QUANTITIES[summary["region_median_m"].attrs.get("quantity", "gdop")].label
    ax.set_ylabel(f"{label} ({unit})")
    # The days in the axis label; the formatter's own offset names the last tick's day,
    # the day after a span that ends at midnight.
    first, last = (np.datetime64(t, "D") for t in (times[0], times[-1]))
    if times[-1] == last and last > first:
        last = last - np.timedelta64(1, "D")
    days = (f"{first}" if first == last else f"{first} to {last}")
    ax.set_xlabel(f"Time (UTC), {days}")
    dates = mdates.ConciseDateFormatter(ax.xaxis.get_major_locator(),
                                        offset_formats=["", "", "", "", "", ""])
    ax.xaxis.set_major_formatter(dates)
    ax.grid(True, color="0.85", lw=0.6)
    ax.legend(frameon=False, fontsize=8)
    set_title(ax, title, FIGURE_WIDTH_IN - 0.8)
    return fig
