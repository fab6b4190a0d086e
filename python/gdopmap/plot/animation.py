"""An animation of a series: the maps in turn on one colour scale, through matplotlib's
writers (Pillow for GIF, ffmpeg for MP4 where it is installed)."""

from __future__ import annotations

from pathlib import Path

import numpy as np
from matplotlib import animation, colors
from matplotlib.figure import Figure

from .._map import GRID_DIMS, length_unit
from .labels import wrapped
from .maps import draw_surroundings, figure_size_in
from .scales import COLOUR_MAP

FRAMES_PER_SECOND = 6


# One colour scale for every frame, over the bulk of the series: a few instants of poor
# geometry can raise GDOP by decades, and a scale reaching them would leave every other
# frame in one colour. Those instants take the top colour (the bar's arrow says so).
_PERCENTILES = (0.5, 90.0)


def _norm(values: np.ndarray):
    finite = values[np.isfinite(values) & (values > 0)]
    if finite.size == 0:
        return colors.Normalize(0.0, 1.0), 1.0, "m"
    low, high = np.percentile(finite, _PERCENTILES)
    factor, unit = length_unit(high)
    if high / max(low, 1e-300) > 10.0:
        return colors.LogNorm(low / factor, high / factor), factor, unit
    return colors.Normalize(low / factor, high / factor), factor, unit


def write(path: Path, suffix: str, ds, title: str, marks) -> None:
    """Writes the series ``ds`` (its ``gdop`` over time) as a GIF or MP4 animation."""
    gdop = ds["gdop"]
    lat, lon = (ds[name].values for name in GRID_DIMS)
    first = np.asarray(gdop[0].values)
    norm, factor, unit = _norm(np.asarray(gdop[:: max(1, gdop.shape[0] // 24)].values))
    fig = Figure(figsize=figure_size_in((lat[0], lat[-1]), (lon[0], lon[-1])), dpi=100,
                 layout="constrained")
    ax = fig.add_subplot()
    ax.set_aspect(1.0 / np.cos(np.radians((lat[0] + lat[-1]) / 2)))
    ax.set_facecolor("0.93")
    mesh = ax.pcolormesh(lon, lat, np.ma.masked_invalid(first / factor), norm=norm,
                         cmap=COLOUR_MAP, shading="nearest")
    bar = fig.colorbar(mesh, ax=ax, shrink=0.9, pad=0.02, aspect=30, extend="both")
    bar.set_label(f"GDOP ({unit})")
    draw_surroundings(ax, lat, lon, marks)
    heading = ax.set_title("", fontsize=9, loc="left")
    # Wrapped to the frame's width: a frame's size is fixed by its first picture.
    title = wrapped(title, 84)
    times = ds["time"].values
    writer = (animation.PillowWriter(fps=FRAMES_PER_SECOND) if suffix == ".gif"
              else animation.FFMpegWriter(fps=FRAMES_PER_SECOND))
    with writer.saving(fig, str(path), dpi=100):
        for k in range(gdop.shape[0]):
            values = first if k == 0 else np.asarray(gdop[k].values)
            mesh.set_array(np.ma.masked_invalid(values / factor))
            heading.set_text(f"{title}\n{np.datetime_as_string(times[k], unit='m')} UTC")
            writer.grab_frame()
