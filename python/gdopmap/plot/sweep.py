"""The picture of a parameter sweep: the region's median and 90th-percentile figures as
lines over one parameter, or as two maps over two, each panel marking its own optimum and
each axis naming its parameter with its unit."""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np
from matplotlib import colors, ticker
from matplotlib.figure import Figure

from .. import catalogue
from .._error_maps import QUANTITIES
from .._units import format_length, length_unit, si_prefix, unit_of
from . import coastlines
from .labels import degrees_formatter, set_title
from .maps import DPI
from .marks import draw_marks, mark_name, marks
from .scales import COLOUR_MAP

_PARTS = {"lon_deg": "longitude", "lat_deg": "latitude", "height_m": "height",
          "slot_lon_deg": "slot longitude"}


@dataclass(frozen=True)
class Axis:
    """A swept parameter as an axis shows it: its words, the factor its values are divided
    by, and the ticks' formatter."""

    label: str
    factor: float
    formatter: ticker.Formatter


def parameter_axis(name: str, values: np.ndarray, system_name: str) -> Axis:
    """``sigma_time_s`` as "σt (ns)", ``reference.lon_deg`` as "reference longitude" with
    degree ticks, ``sat2.slot_lon_deg`` as "S2 slot longitude"."""
    cls = catalogue.BY_NAME.get(system_name)
    symbols = {f.name: f.symbol or f.name for f in cls.FIELDS} if cls else {}
    field, _, part = name.partition(".")
    if part:
        who = symbols.get(field, field)
        words = f"{who} {_PARTS.get(part, part)}"
        if part.endswith("_deg"):
            axis = "lat" if part == "lat_deg" else "lon"
            return Axis(words, 1.0, degrees_formatter(axis))
        return Axis(f"{words} (m)", 1.0, ticker.FuncFormatter(lambda v, _p: f"{v:g}"))
    unit = "°" if unit_of(name) == "deg" else unit_of(name)
    symbol = symbols.get(name, name)
    if unit == "°":
        return Axis(f"{symbol} (°)", 1.0, ticker.FuncFormatter(lambda v, _p: f"{v:g}"))
    largest = float(np.nanmax(np.abs(values))) if values.size else 0.0
    if unit == "m":
        factor, shown = length_unit(largest)
    else:
        factor, prefix = si_prefix(largest)
        shown = f"{prefix}{unit}"
    return Axis(f"{symbol} ({shown})", factor, ticker.FuncFormatter(lambda v, _p: f"{v:g}"))


def _least(data) -> tuple[float, dict]:
    """The least value of a panel and where it lies, by parameter."""
    k = np.unravel_index(int(np.nanargmin(data.values)), data.shape)
    return float(data.values[k]), {n: float(data[n].values[i]) for n, i in zip(data.dims, k)}


def _value_text(axis: Axis, value: float) -> str:
    text = axis.formatter(value / axis.factor)
    unit = axis.label.rsplit(" (", 1)[1].rstrip(")") if axis.label.endswith(")") else ""
    return f"{text}°" if unit == "°" else f"{text} {unit}".rstrip()


def _where(best: dict, axes: dict[str, Axis]) -> str:
    """Where a least lies, in the axes' words: ``σt 10 ns``, ``reference longitude 30°E``."""
    return ", ".join(f"{axes[n].label.split(' (')[0]} {_value_text(axes[n], v)}"
                     for n, v in best.items())


def sweep_figure(result, title: str = "", system=None) -> Figure:
    """A plot of a sweep: lines over one parameter, or two maps over two; ``system`` (the
    swept one) draws its fixed receivers over a sweep of a station's position."""
    median, p90 = result["region_median_m"], result["region_p90_m"]
    product = QUANTITIES[median.attrs.get("quantity", "gdop")]
    finite = np.concatenate([median.values[np.isfinite(median.values)], p90.values[np.isfinite(p90.values)]])
    factor, unit = length_unit(finite.max() if finite.size else 0.0)
    system_name = result.attrs.get("system", "")
    axes = {n: parameter_axis(n, result[n].values, system_name) for n in median.dims}
    panels = ((median, "region median", "tab:blue", "-"), (p90, "region 90th percentile", "tab:red", "--"))
    if median.ndim == 1:
        name = median.dims[0]
        axis = axes[name]
        fig = Figure(figsize=(7.2, 3.8), dpi=DPI, layout="constrained")
        ax = fig.add_subplot()
        x = result[name].values / axis.factor
        for data, words, colour, style in panels:
            ax.plot(x, data.values / factor, color=colour, lw=1.6, ls=style, marker=".", label=words)
            least, where = _least(data)
            ax.plot([where[name] / axis.factor], [least / factor], ls="none", marker="o", ms=9,
                    mfc="none", mec=colour, mew=1.4,
                    label=f"least {words[7:]}: {format_length(least)} at {_where(where, axes)}")
        if finite.size and finite.min() > 0 and finite.max() / finite.min() > 10.0:
            ax.set_yscale("log")
        ax.xaxis.set_major_formatter(axis.formatter)
        ax.set_xlabel(axis.label)
        ax.set_ylabel(f"{product.label} ({unit})")
        ax.grid(True, color="0.85", lw=0.6)
        ax.legend(frameon=False, fontsize=8)
        set_title(ax, title, 6.6)
        return fig
    # The first parameter across, the second up; a station's longitude always across.
    x_name, y_name = median.dims
    if x_name.endswith(".lat_deg") and y_name.endswith(".lon_deg"):
        x_name, y_name = y_name, x_name
    x = result[x_name].values / axes[x_name].factor
    y = result[y_name].values / axes[y_name].factor
    same_station = (x_name.endswith(".lon_deg") and y_name.endswith(".lat_deg")
                    and x_name.split(".")[0] == y_name.split(".")[0])
    fig = Figure(figsize=(10.0, 4.8), dpi=DPI, layout="constrained")
    subplots = fig.subplots(1, 2, sharex=True, sharey=True)
    notes = []
    for ax, (data, words, _colour, _style) in zip(subplots, panels):
        shown = np.ma.masked_invalid(data.transpose(y_name, x_name).values / factor)
        low, high = (float(shown.min()), float(shown.max())) if shown.count() else (1.0, 10.0)
        norm = colors.LogNorm(low, high) if low > 0 and high / low > 30 else colors.Normalize(low, high)
        mesh = ax.pcolormesh(x, y, shown, norm=norm, cmap=COLOUR_MAP, shading="nearest")
        if same_station:
            ax.contour(x, y, shown, levels=8, colors="white", linewidths=0.5, alpha=0.7, norm=norm)
        least, where = _least(data)
        ax.plot([where[x_name] / axes[x_name].factor], [where[y_name] / axes[y_name].factor],
                marker="X", ms=12, mfc="white", mec="black", mew=1.2, ls="none", zorder=7)
        notes.append(f"least {words[7:]} {format_length(least)} at {_where(where, axes)}")
        ax.set_title(f"{words} (cross: its least)", fontsize=9.5)
        ax.set_xlabel(axes[x_name].label)
        ax.xaxis.set_major_formatter(axes[x_name].formatter)
        ax.yaxis.set_major_formatter(axes[y_name].formatter)
        bar = fig.colorbar(mesh, ax=ax, shrink=0.9, pad=0.02, aspect=30)
        bar.set_label(f"{words} {product.label} ({unit})")
        bar.ax.yaxis.set_major_formatter(ticker.FuncFormatter(lambda v, _p: f"{v:g}"))
        bar.ax.yaxis.set_minor_formatter(ticker.NullFormatter())
        if same_station:
            lat_range, lon_range = (float(y[0]), float(y[-1])), (float(x[0]), float(x[-1]))
            coastlines.draw(ax, lat_range, lon_range, zorder=2)
            ax.set_aspect(1.0 / np.cos(np.radians((y[0] + y[-1]) / 2)))
            ax.set_xlim(*lon_range)
            ax.set_ylim(*lat_range)
            if system is not None:
                # The receivers that stay put while the swept one moves.
                swept = x_name.split(".")[0]
                fixed = [m for m in marks(system) if m.name != mark_name(system, swept)]
                draw_marks(ax, fixed, lon_range, lat_range)
    subplots[0].set_ylabel(axes[y_name].label)
    fig.suptitle(f"{title}\n{'; '.join(notes)}", fontsize=9.5, x=0.01, ha="left")
    return fig
