"""An animation of a series: the maps in turn, each on a colour scale of its own, through
matplotlib's writers (Pillow for GIF, ffmpeg for MP4 where it is installed). A node some
satellite does not see at a time is grey in that frame, as the nodes without a value."""

from __future__ import annotations

from pathlib import Path

import numpy as np
from matplotlib import animation, colors
from matplotlib.figure import Figure

from .._gdop_map import GRID_DIMS
from .._units import length_unit
from ..series import quantity_of, variable_name
from .labels import fitted_title
from .maps import FIGURE_WIDTH_IN, draw_surroundings, figure_size_in
from .marks import draw_marks, into_area
from .scales import COLOUR_MAP

FRAMES_PER_SECOND = 6


# Each frame its own colour scale, over the bulk of its own values: through a day the GDOP
# of the whole area can rise by decades, and one scale for every frame would leave the
# good instants flat in the lowest colour and the poor ones flat in the highest. The few
# nodes beyond the frame's bulk take its end colours (the bar's arrows say so).
_PERCENTILES = (0.5, 99.5)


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
    """Writes the series ``ds`` (its ``gdop`` over time) as a GIF or MP4 animation;
    ``marks[k]`` are the receivers of time k, so each frame shows where its own
    satellites stand."""
    product = quantity_of(ds)
    gdop = ds[variable_name(product)]
    if "visible" in ds.coords and not bool(ds["visible"].all()):
        gdop = gdop.where(ds["visible"])  # a satellite below the horizon: no value, grey
    lat, lon = (ds[name].values for name in GRID_DIMS)
    first = np.asarray(gdop[0].values)
    norm, factor, unit = _norm(first)
    fig = Figure(figsize=figure_size_in((lat[0], lat[-1]), (lon[0], lon[-1])), dpi=100,
                 layout="constrained")
    ax = fig.add_subplot()
    ax.set_aspect(1.0 / np.cos(np.radians((lat[0] + lat[-1]) / 2)))
    ax.set_facecolor("0.93")
    mesh = ax.pcolormesh(lon, lat, np.ma.masked_invalid(first / factor), norm=norm,
                         cmap=COLOUR_MAP, shading="nearest")
    bar = fig.colorbar(mesh, ax=ax, shrink=0.9, pad=0.02, aspect=30, extend="both")
    draw_surroundings(ax, lat, lon, [])
    lon_range, lat_range = ax.get_xlim(), ax.get_ylim()
    # Two lines and the instant, fitted to the frame's width: a frame's size is fixed by
    # its first picture.
    title, points = fitted_title(title, FIGURE_WIDTH_IN - 1.6)
    heading = ax.set_title("", fontsize=points, loc="left")
    times = ds["time"].values
    writer = (animation.PillowWriter(fps=FRAMES_PER_SECOND) if suffix == ".gif"
              else animation.FFMpegWriter(fps=FRAMES_PER_SECOND))
    with writer.saving(fig, str(path), dpi=100):
        drawn = []
        for k in range(gdop.shape[0]):
            values = first if k == 0 else np.asarray(gdop[k].values)
            norm, factor, unit = _norm(values)
            mesh.set_array(np.ma.masked_invalid(values / factor))
            mesh.set_norm(norm)
            bar.update_normal(mesh)
            bar.set_label(f"{product.label} ({unit}), scale of this frame")
            for artist in drawn:
                artist.remove()
            before = {*ax.lines, *ax.texts}
            draw_marks(ax, into_area(marks[k], lon_range), lon_range, lat_range)
            drawn = [a for a in (*ax.lines, *ax.texts) if a not in before]
            heading.set_text(f"{title}\n{np.datetime_as_string(times[k], unit='m')} UTC")
            writer.grab_frame()
