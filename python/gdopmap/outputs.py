"""Map files: NetCDF, GeoTIFF and CSV, and the staging that makes a set of files appear
together or not at all.

Every file is first written under a temporary name in its own folder and renamed only
when all of a run's files are complete, so a failure leaves neither a partial file nor
some of the files without the others.
"""

from __future__ import annotations

import contextlib
import math
import os
import secrets
from pathlib import Path
from typing import Iterator

import numpy as np

from ._ellipsoid import ECCENTRICITY_SQUARED, SEMI_MAJOR_AXIS_M
from ._map import GRID_DIMS, NO_VALUE_NOTE

# The library's ellipsoid (semi-major axis 6378137.4 m, not WGS-84's), for the NetCDF
# grid mapping: its flattening is 1 - sqrt(1 - e^2).
INVERSE_FLATTENING = 1.0 / (1.0 - math.sqrt(1.0 - ECCENTRICITY_SQUARED))


@contextlib.contextmanager
def staged(paths: list[Path]) -> Iterator[list[Path]]:
    """Temporary names beside ``paths``, renamed onto them when the block ends without
    an exception and removed when it raises."""
    temporary = []
    try:
        for path in paths:
            # Created exclusively, with the permissions the umask gives any new file.
            part = path.with_name(f".{path.name}.{secrets.token_hex(4)}.part{path.suffix}")
            os.close(os.open(part, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666))
            temporary.append(part)
        yield temporary
        for part, path in zip(temporary, paths):
            os.replace(part, path)
    finally:
        for part in temporary:
            part.unlink(missing_ok=True)


def write_csv(path: Path, values_m: np.ndarray, lat_deg: np.ndarray, lon_deg: np.ndarray,
              column: str = "gdop_m") -> None:
    """One row a node, latitude rows in order and longitudes within a row, the values in
    the column named ``column``; every number printed as the shortest text that reads back
    to the same double."""
    with open(path, "w", encoding="ascii", newline="\n") as out:
        out.write(f"lat_deg,lon_deg,{column}\n")
        lon_text = [repr(float(v)) for v in lon_deg]
        for lat, row in zip(lat_deg, values_m):
            lat_text = repr(float(lat))
            out.writelines(
                f"{lat_text},{lon},{value!r}\n" for lon, value in zip(lon_text, row.tolist())
            )


def write_geotiff(
    path: Path, values_m: np.ndarray, lat_deg: np.ndarray, lon_deg: np.ndarray, step_deg: float,
    description: str = "", label: str = "GDOP", units: str = "m",
) -> None:
    """A north-up float64 GeoTIFF on EPSG:4326 whose pixel centres are the grid nodes:
    the first row is the northernmost latitude. The step is the grid's own, not a
    difference of axis values (those are accumulated sums)."""
    import rasterio
    from rasterio.transform import Affine

    north_first = values_m[::-1] if lat_deg.size > 1 and lat_deg[-1] > lat_deg[0] else values_m
    north = float(max(lat_deg[0], lat_deg[-1]))
    west = float(lon_deg[0]) - step_deg / 2
    transform = Affine(step_deg, 0.0, west, 0.0, -step_deg, north + step_deg / 2)
    profile = dict(
        driver="GTiff", width=values_m.shape[1], height=values_m.shape[0], count=1,
        dtype="float64", crs="EPSG:4326", transform=transform, nodata=float("nan"),
        compress="deflate", predictor=3,
    )
    with rasterio.open(path, "w", **profile) as raster:
        raster.write(np.ascontiguousarray(north_first), 1)
        raster.set_band_description(1, f"{label} ({units})")
        raster.update_tags(1, units=units)
        raster.update_tags(
            AREA_OR_POINT="Area",
            DESCRIPTION=description,
            NOTE=NO_VALUE_NOTE,
        )


def netcdf_dataset(data, title: str = "GDOP map"):
    """A CF-1.8 dataset of a DataArray (a map's, ``GdopMap.to_xarray``; unnamed, it is
    stored as ``gdop``) or of a Dataset (``error_maps``, a series' frame, a sweep): on a
    latitude/longitude grid the axes are marked and every map refers to the grid mapping,
    the library's ellipsoid."""
    import xarray as xr

    dataset = data.to_dataset(name=data.name or "gdop") if isinstance(data, xr.DataArray) else data.copy()
    lat, lon = GRID_DIMS
    if lat in dataset.coords and lon in dataset.coords:
        dataset[lat].attrs["axis"] = "Y"
        dataset[lon].attrs["axis"] = "X"
        for name, variable in dataset.data_vars.items():
            if set(GRID_DIMS) <= set(variable.dims):
                variable.attrs["grid_mapping"] = "crs"
                variable.attrs.setdefault("comment", NO_VALUE_NOTE)
        dataset["crs"] = xr.DataArray(np.int32(0), attrs=dict(
            grid_mapping_name="latitude_longitude",
            semi_major_axis=SEMI_MAJOR_AXIS_M,
            inverse_flattening=INVERSE_FLATTENING,
            longitude_of_prime_meridian=0.0,
        ))
    dataset.attrs.update(Conventions="CF-1.8", title=title, source="gdopmap")
    return dataset


def write_netcdf(path: Path, data, title: str = "GDOP map") -> None:
    """The NetCDF file of ``netcdf_dataset(data, title)``, every variable compressed."""
    dataset = netcdf_dataset(data, title)
    try:
        import netCDF4  # noqa: F401

        engine = "netcdf4"
    except ImportError:
        engine = "h5netcdf"
    compressed = {"zlib": True, "complevel": 4} if engine == "netcdf4" else {"compression": "gzip"}
    encoding = {name: compressed for name in dataset.data_vars if name != "crs"}
    dataset.to_netcdf(path, engine=engine, encoding=encoding)
