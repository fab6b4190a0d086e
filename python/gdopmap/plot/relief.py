"""Shaded relief on a map: the terrain's own hillshade, lit from the north-west as
cartographers light it, laid over the map's colours as shadows and highlights.

Flat ground is left clear, slopes turned from the light are darkened and those facing it
lightened: the colours keep their hues and still match the colour bar, where a grey
underlay seen through half-transparent colours would wash them all out.

The relief is any object with an elevation grid's fields (``heights_m`` with row 0 the
northernmost, ``west_lon_deg``, ``north_lat_deg``, ``cell_lon_deg``, ``cell_lat_deg``):
an ``ElevationGrid`` or a terrain.
"""

from __future__ import annotations

import math

import numpy as np
from matplotlib.colors import LightSource

from .ellipses import metres_per_degree

# Light from the north-west, 45 degrees up: slopes facing the upper left of a north-up
# picture are lit, and the eye reads the relief as standing up, not as sunk.
_LIGHT = LightSource(azdeg=315.0, altdeg=45.0).direction  # east, north, up
# The picture shows no more than about this many cells of relief along an axis.
_MAX_CELLS_PER_AXIS = 2000
# The hillshade of flat ground, sin(45 deg): clear. The most a shadow darkens (black's
# opacity per unit of shade below flat) and a highlight lightens (white's, above it).
_FLAT = math.sin(math.radians(45.0))
_SHADOW = 0.8
_HIGHLIGHT = 0.35
# Cells coarser than this smooth the slopes they average: their relief is exaggerated by
# the square root of how much coarser they are, so that a 1 km grid reads as hills still.
_TRUE_RELIEF_CELL_M = 100.0


def relief_image(relief, lat_range: tuple[float, float], lon_range: tuple[float, float]):
    """The hillshade (0 dark to 1 lit; NaN where there is no data) of the relief's cells
    within the ranges, every few cells where more lie along an axis than a picture shows,
    and its extent (west, east, south, north) in degrees at the cells' outer edges; None
    where the relief does not reach the ranges."""
    heights = relief.heights_m
    rows, cols = heights.shape
    cell_lon, cell_lat = relief.cell_lon_deg, relief.cell_lat_deg
    # The cells whose centres lie within the ranges, and one more on each side.
    first_col = max(0, math.floor((lon_range[0] - relief.west_lon_deg) / cell_lon) - 1)
    last_col = min(cols - 1, math.ceil((lon_range[1] - relief.west_lon_deg) / cell_lon) + 1)
    first_row = max(0, math.floor((relief.north_lat_deg - lat_range[1]) / cell_lat) - 1)
    last_row = min(rows - 1, math.ceil((relief.north_lat_deg - lat_range[0]) / cell_lat) + 1)
    if first_col > last_col or first_row > last_row:
        return None
    stride = max(1, math.ceil(max(last_row - first_row + 1, last_col - first_col + 1) / _MAX_CELLS_PER_AXIS))
    shown = np.asarray(heights[first_row:last_row + 1:stride, first_col:last_col + 1:stride], dtype=np.float64)
    mid_lat = relief.north_lat_deg - (first_row + last_row) / 2.0 * cell_lat
    east_m, north_m = metres_per_degree(mid_lat)
    dx, dy = east_m * cell_lon * stride, north_m * cell_lat * stride
    exaggeration = max(1.0, math.sqrt(min(dx, dy) / _TRUE_RELIEF_CELL_M))
    # The slopes from the heights with their holes filled by the mean, then the holes
    # given back: no-data cells show nothing, and shade no neighbour.
    holes = np.isnan(shown)
    filled = np.where(holes, np.nanmean(shown) if not holes.all() else 0.0, shown)
    shade = _hillshade(exaggeration * filled, dx, dy)
    shade[holes] = np.nan
    # Each pixel spans ``stride`` cells about the cell it shows.
    west = relief.west_lon_deg + (first_col - 0.5 * stride) * cell_lon
    north = relief.north_lat_deg - (first_row - 0.5 * stride) * cell_lat
    extent = (west, west + shown.shape[1] * stride * cell_lon, north - shown.shape[0] * stride * cell_lat, north)
    return shade, extent


def _hillshade(heights: np.ndarray, dx: float, dy: float) -> np.ndarray:
    """The cosine of the angle between each cell's surface normal and the light, not
    below 0: flat ground is sin(45 deg) whatever the rest (matplotlib's own hillshade
    stretches each image to 0..1, so that flat ground would shade as the slopes around
    it decide). Rows run south, columns east, cells ``dx`` by ``dy`` metres."""
    north_slope, east_slope = np.gradient(heights, -dy, dx)
    normal = np.stack([-east_slope, -north_slope, np.ones_like(heights)], axis=-1)
    normal /= np.linalg.norm(normal, axis=-1, keepdims=True)
    return np.maximum(normal @ _LIGHT, 0.0)


def draw_relief(ax, relief, lat_range: tuple[float, float], lon_range: tuple[float, float],
                zorder: float = 1.5):
    """The relief's shadows and highlights on ``ax`` within the ranges: over the map's
    colours (zorder 1), under its contour lines (2) and everything above; returns the
    image, or None where the relief does not reach the area."""
    made = relief_layer(relief, lat_range, lon_range)
    if made is None:
        return None
    layer, extent = made
    return ax.imshow(layer, extent=extent, origin="upper", interpolation="bilinear", zorder=zorder,
                     aspect=ax.get_aspect())


def relief_layer(relief, lat_range: tuple[float, float], lon_range: tuple[float, float]):
    """The relief as shadows and highlights to lay over a map's colours: RGBA in 0..1,
    row 0 the northernmost (black where a slope is turned from the light, white where it
    faces it, clear on flat ground and where there is no data), and its extent as
    ``relief_image`` gives it; None where the relief does not reach the ranges."""
    made = relief_image(relief, lat_range, lon_range)
    if made is None:
        return None
    shade, extent = made
    layer = np.zeros((*shade.shape, 4))
    lit = shade > _FLAT
    layer[lit, :3] = 1.0
    layer[..., 3] = np.where(lit, _HIGHLIGHT * (shade - _FLAT) / (1.0 - _FLAT), _SHADOW * (_FLAT - shade))
    layer[np.isnan(shade)] = 0.0  # no data: the map as it is
    return layer, extent
