"""A synthetic digital elevation model shaped like real relief, for examples and tests: a
range of ridges falling to a plain, cut by winding valleys, written as an SRTM-like
GeoTIFF (whole metres on EGM96 in int16, -32768 where there is no data).

The relief is Gaussian noise whose power falls as k^-3.4 to k^-4 (fractional Brownian
surfaces, as mountain relief is at kilometre scales): ridges along the zero lines of one
noise, under a range whose axis crosses the raster and over a swell; valleys along the
zero lines of a smoother one, as rivers wind. The same seed gives the same heights.
"""

from __future__ import annotations

from pathlib import Path

import numpy as np

from . import outputs

NO_DATA = -32768  # SRTM's void
# The example's place: hills south of the Black Sea's coast, 0.01 deg (36") cells.
WEST_LON_DEG, NORTH_LAT_DEG, CELL_DEG = 35.0, 41.6, 0.01


def _noise(rng: np.random.Generator, shape: tuple[int, int], exponent: float, cutoff: float) -> np.ndarray:
    """Gaussian noise of unit variance whose power falls as k^-exponent beyond the
    wavenumber ``cutoff`` (cycles a cell) and is flat below it."""
    rows, cols = shape
    ky = np.fft.fftfreq(rows)[:, None]
    kx = np.fft.rfftfreq(cols)[None, :]
    k = np.maximum(np.hypot(kx, ky), cutoff)
    spectrum = np.fft.rfft2(rng.standard_normal(shape)) * k ** (-exponent / 2.0)
    spectrum[0, 0] = 0.0
    field = np.fft.irfft2(spectrum, s=shape)
    return field / field.std()


def synthetic_heights(rows: int = 300, cols: int = 300, *, seed: int = 1, relief_m: float = 1800.0,
                      plain_m: float = 50.0) -> np.ndarray:
    """Heights in metres (float64, ``rows`` x ``cols``, row 0 northernmost): a plain at
    ``plain_m`` rising to crests about ``relief_m`` above it."""
    rng = np.random.default_rng(seed)
    shape = (rows, cols)
    size = max(shape)
    swell = _noise(rng, shape, 4.0, 1.0 / size)
    ridged = np.abs(_noise(rng, shape, 3.4, 4.0 / size))
    crests = (1.0 - ridged / ridged.max()) ** 3  # 1 along the noise's zero lines, falling fast
    rivers = _noise(rng, shape, 4.0, 2.0 / size)
    # The range: its axis crosses the raster's centre at an angle the seed picks, and it
    # falls off over about a third of the raster on either side.
    angle = rng.uniform(0.0, np.pi)
    i, j = np.mgrid[0:rows, 0:cols] / size
    across = (j - cols / size / 2.0) * np.sin(angle) - (i - rows / size / 2.0) * np.cos(angle)
    chain = np.exp(-(across / 0.3) ** 2)
    mountains = chain * (0.9 * crests + 0.2 * swell + 0.2) + 0.1 * swell
    # Valleys along the rivers' lines, a quarter as high as the relief around on their floor.
    valleys = np.clip(np.abs(rivers), 0.0, 1.0) ** 0.8
    heights = np.maximum(mountains * (0.25 + 0.75 * valleys), 0.0)
    # Scaled by a high quantile rather than the maximum, so that one spike does not
    # flatten the rest.
    return plain_m + relief_m * heights / np.quantile(heights, 0.999)


def write_synthetic_dem(path: str | Path, *, rows: int = 300, cols: int = 300, seed: int = 1,
                        west: float = WEST_LON_DEG, north: float = NORTH_LAT_DEG, cell: float = CELL_DEG,
                        crs: str = "EPSG:4326", voids: int = 0, relief_m: float = 1800.0) -> Path:
    """Writes the synthetic DEM as a GeoTIFF at ``path`` and returns the path: heights on
    EGM96 in whole metres; the first cell's corner at (``west``, ``north``) and cells of
    ``cell`` in the units of ``crs`` (degrees, or metres on a projected CRS); ``voids``
    patches of no data, as radar shadows leave in SRTM. The file appears whole or not
    at all."""
    import rasterio
    from rasterio.transform import from_origin

    heights = synthetic_heights(rows, cols, seed=seed, relief_m=relief_m)
    values = np.rint(heights).astype(np.int16)
    rng = np.random.default_rng([seed, 1])
    i, j = np.mgrid[0:rows, 0:cols]
    for _ in range(voids):
        ci, cj = rng.uniform(0, rows), rng.uniform(0, cols)
        ri, rj = rng.uniform(1.5, 0.04 * rows), rng.uniform(1.5, 0.04 * cols)
        values[((i - ci) / ri) ** 2 + ((j - cj) / rj) ** 2 <= 1.0] = NO_DATA
    path = Path(path)
    profile = dict(driver="GTiff", width=cols, height=rows, count=1, dtype="int16", crs=crs,
                   transform=from_origin(west, north, cell, cell), nodata=NO_DATA, compress="deflate",
                   predictor=2)
    with outputs.staged([path]) as (part,), outputs.writing(part, path):
        with rasterio.open(part, "w", **profile) as raster:
            raster.write(values, 1)
            raster.set_band_description(1, "height above EGM96 (m)")
            raster.update_tags(AREA_OR_POINT="Area", VERTICAL_DATUM="EGM96",
                               DESCRIPTION=f"synthetic relief, seed {seed}")
    return path
