"""The words on a picture: degree labels of the axes, and titles wrapped to its width."""

from __future__ import annotations

import math

from matplotlib import ticker
from matplotlib.font_manager import FontProperties
from matplotlib.textpath import TextPath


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


# At most two lines of title are set between these sizes, smaller for a longer line,
# wrapped only below the smallest.
TITLE_POINTS = (9.5, 6.0)


def text_width_pt(text: str) -> float:
    """The width of a line of the titles' font at 1 pt, measured on its glyphs (digits and
    capitals are wider than the average letter, and a title of dates is mostly those)."""
    return TextPath((0.0, 0.0), text, size=1.0, prop=FontProperties()).get_extents().width if text else 0.0


def fitted_title(title: str, width_in: float) -> tuple[str, float]:
    """A title of one or two lines and its font size in points, so that each line fits
    ``width_in`` inches: the size is lowered for a long line, and a line is wrapped only
    when it does not fit even at the smallest size."""
    largest, smallest = TITLE_POINTS
    lines = title.split("\n")
    widest = max(text_width_pt(line) for line in lines) or 1.0
    points = max(smallest, min(largest, width_in * 72.0 / widest))
    fitted = []
    for line in lines:
        if text_width_pt(line) * points <= width_in * 72.0:
            fitted.append(line)
            continue
        # Wrapped by words at the smallest size, each piece as long as fits.
        words, piece = line.split(" "), ""
        for word in words:
            longer = f"{piece} {word}" if piece else word
            if piece and text_width_pt(longer) * points > width_in * 72.0:
                fitted.append(piece)
                longer = word
            piece = longer
        fitted.append(piece)
    return "\n".join(fitted), points


def set_title(ax, title: str, width_in: float):
    """The title over ``ax``, fitted to ``width_in`` inches, at the left."""
    text, points = fitted_title(title, width_in)
    return ax.set_title(text, fontsize=points, loc="left")
