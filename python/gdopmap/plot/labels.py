"""The words on a picture: degree labels of the axes, and titles wrapped to its width."""

from __future__ import annotations

import textwrap

from matplotlib import ticker


def degrees_formatter(axis: str):
    """Longitudes (axis "lon") or latitudes as 30°E, 12.5°S, 0° and 180°."""
    def label(value: float, _pos=None) -> str:
        hemisphere = ("E", "W") if axis == "lon" else ("N", "S")
        if axis == "lon":  # an area across the date line runs past 180
            value = (value + 180.0) % 360.0 - 180.0 if abs(value) > 180.0 else value
        if abs(value) < 1e-9:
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


def wrapped(title: str, width: int = 90) -> str:
    """Each line of the title wrapped to ``width`` characters."""
    return "\n".join(textwrap.fill(line, width) for line in title.split("\n"))
