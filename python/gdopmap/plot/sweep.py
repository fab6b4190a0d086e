"""The picture of a parameter sweep: the region's median and 90th-percentile GDOP as lines
over one parameter, or as two maps over two."""

from __future__ import annotations

import numpy as np
from matplotlib import colors, ticker
from matplotlib.figure import Figure

from .._map import format_length, length_unit
from ..sweep import best_point
from . import coastlines
from .maps import DPI
from .scales import COLOUR_MAP


def sweep_figure(result, title: str = "") -> Figure:
    """A plot of a sweep: lines over one parameter, or two maps over two."""
    median, p90 = result["region_median_m"], result["region_p90_m"]
    finite = np.concatenate([median.values[np.isfinite(median.values)], p90.values[np.isfinite(p90.values)]])
    factor, unit = length_unit(finite.max() if finite.size else 0.0)
    best = best_point(result)
    best_text = ", ".join(f"{n} = {v:g}" for n, v in best.items())
    least = float(np.nanmin(median.values))
    if median.ndim == 1:
        name = median.dims[0]
        fig = Figure(figsize=(7.2, 3.8), dpi=DPI, layout="constrained")
        ax = fig.add_subplot()
        x = result[name].values
        ax.plot(x, median.values / factor, color="tab:blue", lw=1.6, marker=".", label="region median")
        ax.plot(x, p90.values / factor, color="tab:red", lw=1.6, ls="--", marker=".",
                label="region 90th percentile")
        ax.plot([best[name]], [least / factor], ls="none", marker="o", ms=9, mfc="none", mec="black",
                label=f"least median: {format_length(least)} at {best_text}")
        if finite.size and finite.min() > 0 and finite.max() / finite.min() > 10.0:
            ax.set_yscale("log")
        ax.set_xlabel(name)
        ax.set_ylabel(f"GDOP ({unit})")
        ax.grid(True, color="0.85", lw=0.6)
        ax.legend(frameon=False, fontsize=8)
        ax.set_title(title, fontsize=9.5, loc="left")
        return fig
    # The first parameter across, the second up; a station's longitude always across.
    x_name, y_name = median.dims
    if x_name.endswith(".lat_deg") and y_name.endswith(".lon_deg"):
        x_name, y_name = y_name, x_name
    x, y = result[x_name].values, result[y_name].values
    same_station = (x_name.endswith(".lon_deg") and y_name.endswith(".lat_deg")
                    and x_name.split(".")[0] == y_name.split(".")[0])
    fig = Figure(figsize=(10.0, 4.8), dpi=DPI, layout="constrained")
    axes = fig.subplots(1, 2, sharex=True, sharey=True)
    for ax, data, words in ((axes[0], median, "region median"), (axes[1], p90, "region 90th percentile")):
        shown = np.ma.masked_invalid(data.transpose(y_name, x_name).values / factor)
        low, high = (float(shown.min()), float(shown.max())) if shown.count() else (1.0, 10.0)
        norm = colors.LogNorm(low, high) if low > 0 and high / low > 30 else colors.Normalize(low, high)
        mesh = ax.pcolormesh(x, y, shown, norm=norm, cmap=COLOUR_MAP, shading="nearest")
        if same_station:
            ax.contour(x, y, shown, levels=8, colors="white", linewidths=0.5, alpha=0.7, norm=norm)
        ax.plot([best[x_name]], [best[y_name]], marker="*", ms=14, mfc="gold", mec="black", ls="none")
        ax.set_title(words, fontsize=9.5)
        ax.set_xlabel(x_name)
        bar = fig.colorbar(mesh, ax=ax, shrink=0.9, pad=0.02, aspect=30)
        bar.set_label(f"{words} GDOP ({unit})")
        bar.ax.yaxis.set_major_formatter(ticker.FuncFormatter(lambda v, _p: f"{v:g}"))
        bar.ax.yaxis.set_minor_formatter(ticker.NullFormatter())
        if same_station:
            coastlines.draw(ax, (float(y[0]), float(y[-1])), (float(x[0]), float(x[-1])), zorder=2)
            ax.set_aspect(1.0 / np.cos(np.radians((y[0] + y[-1]) / 2)))
            ax.set_xlim(x[0], x[-1])
            ax.set_ylim(y[0], y[-1])
    axes[0].set_ylabel(y_name)
    fig.suptitle(f"{title}\nleast region median {format_length(least)} at {best_text} (star)",
                 fontsize=9.5, x=0.01, ha="left")
    return fig
