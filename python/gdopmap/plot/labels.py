"""The words on a picture: degree labels of the axes, and titles wrapped to its width."""

from __future__ import annotations

import math
import textwrap

from matplotlib import ticker


def degrees_formatter(axis: str, signed_zero: bool = False):
    """Longitudes (axis "lon") or latitudes as 30°E, 12.5°S, 0° and 180°; ``signed_zero``:
    a latitude of zero (a place rounded onto the equator) with the side its sign gives
    (0°N, 0°S), for a place's label rather than an axis tick."""
    def label(value: float, _pos=None) -> str:
        hemisphere = ("E", "W") if axis == "lon" else ("N", "S")
        if axis == "lon":  # an area across the date line runs past 180
            value = (value + 180.0) % 360.0 - 180.0 if abs(value) > 180.0 else value
        if abs(value) < 1e-9:
            if signed_zero and axis == "lat":
                return "0°S" if math.copysign(1.0, value) < 0 else "0°N"
            return "0°"
        if abs(value) == 180.0:
            return "180°"
        return f"{abs(value):g}°{hemisphere[0] if value > 0 else hemisphere[1]}"

    return ticker.FuncFormatter(label)


def label_axes(ax) -> None:
    """A map's axes: longitude across and latitude up, in degrees east and north."""
    ax.xaxis.set_major_formatter(degrees_formatter("lon"))
    ax.yaxis.set_major_formatter(degrees_formatter("lat"))
    ax.set_xlabel("Longitude")
    ax.set_ylabel("Latitude")
    ax.tick_params(direction="out", labelsize=9)


# Characters of the titles' font per inch at 10 pt, on average; at most two lines of title
# are set between these sizes, smaller for a longer line, wrapped only below the smallest.
_CHARS_PER_INCH_AT_10PT = 13.5
TITLE_POINTS = (9.5, 7.0)


def fitted_title(title: str, width_in: float) -> tuple[str, float]:
    """A title of one or two lines and its font size in points, so that each line fits
    ``width_in`` inches: the size is lowered for a long line, and a line is wrapped only
    when it does not fit even at the smallest size."""
    largest, smallest = TITLE_POINTS
    lines = title.split("\n")
    longest = max(len(line) for line in lines) or 1
    capacity = width_in * _CHARS_PER_INCH_AT_10PT * 10.0  # characters at 1 pt
    points = max(smallest, min(largest, capacity / longest))
    return "\n".join(textwrap.fill(line, int(capacity / points)) for line in lines), points


def set_title(ax, title: str, width_in: float):
    """The title over ``ax``, fitted to ``width_in`` inches, at the left."""
    text, points = fitted_title(title, width_in)
    return ax.set_title(text, fontsize=points, loc="left")
