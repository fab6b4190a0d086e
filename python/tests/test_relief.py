"""Shaded relief: each slope shaded where it lies on the map whatever part of the raster is
shown and however thinned, lit from the north-west, flat ground left clear, no data
shading nothing; drawn over the map's colours and under its lines."""

from __future__ import annotations

import numpy as np
import pytest

pytest.importorskip("matplotlib")

from gdopmap._dem import ElevationGrid  # noqa: E402
from gdopmap.plot import figure, relief  # noqa: E402

PEAK_LON = 30.805  # the ridge's crest: a column's centre


def _ridge(cols: int, cell: float = 0.001, rows: int = 40) -> ElevationGrid:
    """A north-south ridge with its crest at PEAK_LON, on cells of ``cell`` degrees."""
    west = 30.0005
    lon = west + np.arange(cols) * cell
    heights = np.tile(np.maximum(0.0, 800.0 - 4000.0 * np.abs(lon - PEAK_LON)), (rows, 1))
    return ElevationGrid(heights.astype(np.float32), west, 41.0, cell, cell, "ridge")


@pytest.mark.parametrize("cols, lon_range", [
    (1600, (30.0, 31.6)),       # every cell
    (1600, (30.7, 30.9)),       # a part about the crest
    (4500, (30.0, 34.5)),       # more cells than a picture shows: every third
])
def test_the_crest_is_shaded_where_it_lies(cols, lon_range):
    shade, (west, east, south, north) = relief.relief_image(_ridge(cols), (40.97, 40.99), lon_range)
    row = shade[shade.shape[0] // 2]
    pixel_lon = west + (np.arange(row.size) + 0.5) * (east - west) / row.size
    # Light from the north-west: the west face lit, the east face in shadow, the crest
    # where one turns into the other.
    lit, dark = pixel_lon < PEAK_LON - 0.01, pixel_lon > PEAK_LON + 0.01
    assert row[lit & (pixel_lon > PEAK_LON - 0.15)].min() > np.sin(np.radians(45.0))
    assert row[dark & (pixel_lon < PEAK_LON + 0.15)].max() < np.sin(np.radians(45.0))
    turn = pixel_lon[np.argmax(np.abs(np.diff(row)))]
    assert abs(turn - PEAK_LON) <= 1.5 * (east - west) / row.size
    # The image spans the cells shown, to their outer edges.
    assert west <= lon_range[0] + 0.002 and lon_range[1] - 0.002 <= east
    assert south <= 40.97 and north >= 40.99


def test_flat_ground_is_clear_and_no_data_shades_nothing():
    grid = _ridge(1600)
    heights = grid.heights_m.copy()
    heights[20, 500] = np.nan
    holed = ElevationGrid(heights, grid.west_lon_deg, grid.north_lat_deg, grid.cell_lon_deg,
                          grid.cell_lat_deg, grid.source)
    fig = figure(np.full((3, 4), 1000.0), np.linspace(40.962, 40.999, 3), np.linspace(30.0, 31.6, 4),
                 background=False, relief=holed)
    ax = fig.axes[0]
    (image,) = ax.get_images()
    layer = image.get_array()
    assert image.get_zorder() > max(c.get_zorder() for c in ax.collections if c.get_zorder() <= 1.0)
    shade, _ = relief.relief_image(holed, (40.962, 40.999), (30.0, 31.6))
    assert np.isnan(shade[20, 500]) and np.isfinite(shade[19:22, 499:502]).sum() == 8
    flat = np.isclose(shade, np.sin(np.radians(45.0)))
    assert flat.any() and (layer[..., 3][flat] < 1e-6).all()
    assert layer[20, 500, 3] == 0.0


def test_a_relief_off_the_area_draws_nothing():
    assert relief.relief_image(_ridge(100), (10.0, 11.0), (50.0, 51.0)) is None
    fig = figure(np.full((3, 4), 1000.0), np.linspace(10.0, 11.0, 3), np.linspace(50.0, 51.0, 4),
                 background=False, relief=_ridge(100))
    assert not fig.axes[0].get_images()
