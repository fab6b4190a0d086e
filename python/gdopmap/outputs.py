"""Map files: NetCDF, GeoTIFF and CSV, and the staging that makes a set of files appear
together or not at all.

Every file is first written under a temporary name in its own folder and renamed only
when all of a run's files are complete, so a failure leaves neither a partial file nor
some of the files without the others. A failure is told by the file asked for, with the
file system's reason where it has one.
"""

from __future__ import annotations

import contextlib
import math
import os
import re
import secrets
import socket
import sys
import time
import unicodedata
from pathlib import Path
from typing import Iterable, Iterator, NamedTuple

import numpy as np

from ._ellipsoid import ECCENTRICITY_SQUARED, SEMI_MAJOR_AXIS_M
from ._gdop_map import GRID_DIMS, NO_VALUE_NOTE

# The library's ellipsoid (semi-major axis 6378137.4 m, not WGS-84's), for the NetCDF
# grid mapping: its flattening is 1 - sqrt(1 - e^2).
INVERSE_FLATTENING = 1.0 / (1.0 - math.sqrt(1.0 - ECCENTRICITY_SQUARED))


class Format(NamedTuple):
    """A file format by the suffix that asks for it: ``name`` the writer it takes (one of
    ``picture``, ``netcdf``, ``geotiff``, ``csv``, ``animation``), ``media_type`` what it
    is sent as, ``label`` what a reader calls it."""

    suffix: str
    name: str
    media_type: str
    label: str


# Every file the package writes, by suffix: the command line's outputs and the planner's
# exports.
FORMATS = (
    Format(".png", "picture", "image/png", "PNG"),
    Format(".svg", "picture", "image/svg+xml", "SVG"),
    Format(".pdf", "picture", "application/pdf", "PDF"),
    Format(".nc", "netcdf", "application/x-netcdf", "NetCDF"),
    Format(".tif", "geotiff", "image/tiff", "GeoTIFF"),
    Format(".tiff", "geotiff", "image/tiff", "GeoTIFF"),
    Format(".csv", "csv", "text/csv", "CSV"),
    Format(".gif", "animation", "image/gif", "GIF"),
    Format(".mp4", "animation", "video/mp4", "MP4"),
)
_BY_SUFFIX = {known.suffix: known for known in FORMATS}


def format_for(suffix: str) -> Format:
    """The format a file's suffix (``.png``) asks for, whatever its case; KeyError for none."""
    return _BY_SUFFIX[suffix.lower()]


class OutputError(OSError):
    """A file that could not be written: ``filename`` is the file asked for (never its
    temporary), ``strerror`` the reason."""

    def __str__(self) -> str:
        return f"{self.filename}: {self.strerror}"


def destination_problem(path: Path) -> str | None:
    """What stands in the way of a new file at ``path`` before anything is written; None
    when nothing does."""
    if not path.parent.is_dir():
        return f"folder {str(path.parent)!r} does not exist"
    if path.is_dir() and not path.is_symlink():
        return "a folder of that name is in the way"
    return None


# A temporary's name tells the output, the host and the process writing it, so that one a
# killed run left is known for what it is: .map.nc.HOST.PID.TOKEN.part.nc.
_HOST = socket.gethostname()


def _temporary(path: Path) -> Path:
    return path.with_name(f".{path.name}.{_HOST}.{os.getpid()}.{secrets.token_hex(4)}"
                          f".part{path.suffix}")


def _temporaries_left(path: Path) -> list[Path]:
    """The temporaries of ``path`` that runs on this host left behind and nothing writes
    any more: their process is gone (killed by SIGKILL, say), or it is this process,
    which holds none of them (its id reused, as a container's first process's is)."""
    made_here = re.compile(rf"\.{re.escape(path.name)}\.{re.escape(_HOST)}\.(\d+)\.[0-9a-f]{{8}}"
                           rf"\.part{re.escape(path.suffix)}")
    try:
        names = os.listdir(path.parent)
    except OSError:
        return []
    return [path.parent / name for name in names
            if (match := made_here.fullmatch(name)) and path.parent / name not in _IN_FLIGHT
            and not _another_process_has(int(match[1]))]


def _another_process_has(pid: int) -> bool:
    if pid == os.getpid():
        return False
    if os.name == "nt":
        return True  # there os.kill ends the process it is given: nothing is removed
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:  # another user's process
        return True
    return True


# The temporaries of every staging under way in this process.
_IN_FLIGHT: set[Path] = set()


@contextlib.contextmanager
def staged(paths: list[Path]) -> Iterator[list[Path]]:
    """Temporary names beside ``paths``, renamed onto them when the block ends without
    an exception and removed when it raises. The temporaries of these paths that killed
    runs left are removed first."""
    temporary = []
    try:
        for path in paths:
            for left in _temporaries_left(path):
                left.unlink(missing_ok=True)
            part = _temporary(path)
            _IN_FLIGHT.add(part)  # before it exists: no other staging takes it for one left
            temporary.append(part)
            # Created exclusively, with the permissions the umask gives any new file.
            try:
                os.close(os.open(part, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666))
            except OSError as error:
                raise OutputError(error.errno, destination_problem(path) or (
                    f"its folder {str(path.parent)!r} takes no new file ({error.strerror})"),
                    str(path)) from None
        yield temporary
        # Every destination checked again before any is renamed: all the files or none.
        for path in paths:
            problem = destination_problem(path)
            if problem is not None:
                raise OutputError(None, problem, str(path))
        for part, path in zip(temporary, paths):
            try:
                os.replace(part, path)
            except OSError as error:
                raise OutputError(error.errno, destination_problem(path) or error.strerror,
                                  str(path)) from None
    finally:
        for part in temporary:
            part.unlink(missing_ok=True)
            _IN_FLIGHT.discard(part)


def staging_under_way() -> bool:
    return bool(_IN_FLIGHT)


def remove_temporaries() -> None:
    """Removes the temporaries of every staging under way: for a signal's handler that
    ends the process at once. An exception raised there could unwind through a writer
    holding a lock it then waits for (xarray's NetCDF writer does), and never end."""
    for part in list(_IN_FLIGHT):
        part.unlink(missing_ok=True)


# Bytes written to a temporary after its writer failed, to ask the file system whether it
# takes any more: far more than a full disk has left once a write has failed on it.
_PROBE_BYTES = 1 << 20


@contextlib.contextmanager
def writing(part: Path, path: Path) -> Iterator[None]:
    """Turns a failure while ``part``, the temporary of ``path``, is written into an
    ``OutputError`` naming ``path``: with what stands in the way of the file, else the file
    system's refusal of more bytes (a full disk), else the writer's own reason. The C
    libraries tell of a full disk in their own terms (HDF5 "HDF error", or "Permission
    denied" for a file it could not create), so the file system is asked itself. GDAL's
    exhausted memory is a MemoryError."""
    try:
        yield
    except Exception as error:
        if "OutOfMemory" in type(error).__name__:
            raise MemoryError(str(error)) from None
        if not isinstance(error, (OSError, RuntimeError)):
            raise
        problem = destination_problem(path)
        if problem is not None:
            raise OutputError(None, problem, str(path)) from None
        refused = _refusal_to_grow(part)
        if refused is not None:
            raise OutputError(refused.errno, refused.strerror, str(path)) from None
        if isinstance(error, OSError) and error.strerror:
            raise OutputError(error.errno, error.strerror, str(path)) from None
        raise OutputError(None, str(error), str(path)) from None


def _refusal_to_grow(part: Path) -> OSError | None:
    """The file system's error when the file ``part`` cannot grow (a full disk, a quota, a
    file-size limit); None when it can."""
    try:
        with open(part, "ab") as out:
            out.write(bytes(_PROBE_BYTES))
            out.flush()
            os.fsync(out.fileno())
    except OSError as error:
        return error
    return None


def netcdf_holds(name: str) -> bool:
    """Whether NetCDF holds ``name`` as the name of a variable, dimension or attribute and
    gives it back unchanged: UTF-8 in normal form C, under NetCDF's 256 bytes (a name of
    exactly 256 reads back garbled), beginning with a letter, digit, underscore or
    non-ASCII character, without a slash or a control character, not ending in white
    space; and without a backslash, CDL's escape, so that ncdump and ncgen give it back."""
    try:
        size = len(name.encode("utf-8"))
    except UnicodeEncodeError:  # a lone surrogate
        return False
    first = name[:1]
    return (0 < size < 256 and unicodedata.is_normalized("NFC", name)
            and (first.isalnum() or first == "_" or not first.isascii())
            and not any(c in "/\\" or ord(c) < 0x20 or ord(c) == 0x7F for c in name)
            and not name[-1].isspace())


# Rows of a map written at a time: a few megabytes, so that a file's writing never holds
# a second copy of a large map.
BLOCK_NODES = 1 << 19


def block_rows(cols: int) -> int:
    return max(1, BLOCK_NODES // max(cols, 1))


def row_blocks(rows: int, cols: int, what: str = "") -> Iterator[slice]:
    """Consecutive slices of rows holding about ``BLOCK_NODES`` nodes each. Named by
    ``what``, a write projected to take more than about a second shows a progress bar on
    a terminal (``_map.in_bands``' rule), projected from the blocks written so far."""
    from ._map import terminal_wants_bar

    step = block_rows(cols)
    start = time.perf_counter()
    bar = None
    try:
        for begin in range(0, rows, step):
            yield slice(begin, min(rows, begin + step))
            done = min(rows, begin + step)
            if what and bar is None and done < rows:
                elapsed = time.perf_counter() - start
                if terminal_wants_bar(elapsed * rows / done):
                    from tqdm import tqdm

                    bar = tqdm(total=rows, initial=done, unit="row", desc=what, leave=False,
                               file=sys.stderr, dynamic_ncols=True)
            elif bar is not None:
                bar.update(done - bar.n)
    finally:
        if bar is not None:
            bar.close()


def write_csv(path: Path, values_m: np.ndarray, lat_deg: np.ndarray, lon_deg: np.ndarray,
              column: str = "gdop_m", visible: np.ndarray | None = None) -> None:
    """One row a node, latitude rows in order and longitudes within a row, the values in
    the column named ``column``; every number printed as the shortest text that reads back
    to the same double. Where ``visible`` is false (a satellite below the node's horizon)
    the value is left empty."""
    with open(path, "w", encoding="ascii", newline="\n") as out:
        out.write(f"lat_deg,lon_deg,{column}\n")
        lon_text = [repr(float(v)) for v in lon_deg]
        for block in row_blocks(values_m.shape[0], values_m.shape[1], f"writing {Path(path).name}"):
            for i in range(block.start, block.stop):
                lat_text = repr(float(lat_deg[i]))
                texts = [repr(v) for v in values_m[i].tolist()]
                if visible is not None:
                    for j in np.flatnonzero(~visible[i]):
                        texts[j] = ""
                out.writelines(f"{lat_text},{lon},{value}\n" for lon, value in zip(lon_text, texts))


def write_geotiff(
    path: Path, values_m: np.ndarray, lat_deg: np.ndarray, lon_deg: np.ndarray, step_deg: float,
    description: str = "", label: str = "GDOP", units: str = "m",
    visible: np.ndarray | None = None,
) -> None:
    """A north-up float64 GeoTIFF on EPSG:4326 whose pixel centres are the grid nodes:
    the first row is the northernmost latitude. The step is the grid's own, not a
    difference of axis values (those are accumulated sums). Where ``visible`` is false the
    pixel is NaN, the file's no-data value. Written in blocks of rows, so that writing
    holds no copy of the map."""
    import rasterio
    from rasterio.transform import Affine
    from rasterio.windows import Window

    rows, cols = values_m.shape
    south_first = lat_deg.size > 1 and lat_deg[-1] > lat_deg[0]
    north = float(max(lat_deg[0], lat_deg[-1]))
    west = float(lon_deg[0]) - step_deg / 2
    transform = Affine(step_deg, 0.0, west, 0.0, -step_deg, north + step_deg / 2)
    profile = dict(
        driver="GTiff", width=cols, height=rows, count=1,
        dtype="float64", crs="EPSG:4326", transform=transform, nodata=float("nan"),
        compress="deflate", predictor=3,
    )
    with rasterio.open(path, "w", **profile) as raster:
        for block in row_blocks(rows, cols, f"writing {Path(path).name}"):
            part = values_m[block]
            if visible is not None:
                part = np.where(visible[block], part, np.nan)
            # The file's row of map row i: rows - 1 - i when the map runs south to north.
            first = rows - block.stop if south_first else block.start
            raster.write(np.ascontiguousarray(part[::-1] if south_first else part), 1,
                         window=Window(0, first, cols, block.stop - block.start))
        raster.set_band_description(1, f"{label} ({units})")
        raster.update_tags(1, units=units)
        raster.update_tags(
            AREA_OR_POINT="Area",
            DESCRIPTION=description,
            NOTE=f"{NO_VALUE_NOTE}, or a satellite is below its horizon (elevation mask)"
                 if visible is not None else NO_VALUE_NOTE,
        )
    _check_every_block_written(path)


def _check_every_block_written(path: Path) -> None:
    """Raises OSError unless the GeoTIFF at ``path`` holds every block its directory
    lists. GDAL writes its last blocks and the directory when the file is closed and does
    not report a failure then: a full disk would leave a truncated file."""
    import rasterio

    size = os.path.getsize(path)
    try:
        with rasterio.open(path) as raster:
            end = max(int(raster.get_tag_item(f"BLOCK_OFFSET_{j}_{i}", "TIFF", bidx=1))
                      + int(raster.get_tag_item(f"BLOCK_SIZE_{j}_{i}", "TIFF", bidx=1))
                      for (i, j), _window in raster.block_windows(1))
    except rasterio.errors.RasterioIOError:  # its directory lies past the end
        end = size + 1
    if end > size:
        raise OSError(f"the GeoTIFF is incomplete: {end:,} bytes listed, {size:,} written")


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


class Blocks(NamedTuple):
    """Variables a file receives block by block as they are computed: every variable of the
    dataset over exactly ``dims``, one chunk ``length`` long along the first of them for a
    block. ``values`` gives pairs of a block's place along that dimension (an index or a
    slice) and the values there of each of these variables."""

    dims: tuple[str, ...]
    length: int
    values: Iterable[tuple[int | slice, dict[str, np.ndarray]]]


def write_netcdf(path: Path, data, title: str = "GDOP map", attrs: dict | None = None, *,
                 blocks: Blocks | None = None, compress: bool = True) -> None:
    """The NetCDF file of ``netcdf_dataset(data, title)`` with the global attributes
    ``attrs`` besides, its variables compressed.

    With netCDF4 the variables over the grid are written block by block, so that writing
    holds no second copy of them: by default in blocks of rows of their own values, with a
    progress bar for a long write; given ``blocks``, the variables over ``blocks.dims``
    (placeholders in ``data``, ``np.broadcast_to`` costing no memory) from
    ``blocks.values``. They follow the other variables, which xarray writes with their
    ``encoding``, and the grid mapping comes last; ``compress=False`` writes them without
    deflate, which is the most of a write's time. Without netCDF4 (or nothing over the
    grid) xarray writes the dataset at once."""
    dataset = netcdf_dataset(data, title)
    dataset.attrs.update(attrs or {})
    dims = GRID_DIMS if blocks is None else blocks.dims
    blocked = [name for name in (*dataset.data_vars, *dataset.coords) if dataset[name].dims == dims]
    try:
        import netCDF4
    except ImportError:
        if blocks is not None:
            raise
        netCDF4 = None
    if netCDF4 is None or not blocked:
        engine = "netcdf4" if netCDF4 is not None else "h5netcdf"
        compressed = {"zlib": True, "complevel": 4} if netCDF4 is not None else {"compression": "gzip"}
        encoding = {name: compressed for name in dataset.data_vars if name != "crs"}
        dataset.to_netcdf(path, engine=engine, encoding=encoding)
        return
    if blocks is None:
        blocks = _row_blocks_of(dataset, blocked, Path(path).name)
    dataset.drop_vars([*blocked, "crs"]).to_netcdf(path, engine="netcdf4")
    first, *rest = (dataset.sizes[d] for d in dims)
    chunks = (min(first, blocks.length) or 1, *(size or 1 for size in rest))
    coordinates = " ".join(n for n in blocked if n in dataset.coords)
    with netCDF4.Dataset(path, "a") as file:
        written = {}
        for name in blocked:
            variable = dataset[name].variable
            flags = variable.dtype == bool  # stored as bytes, as xarray stores a bool
            out = file.createVariable(name, "i1" if flags else variable.dtype, dims, zlib=compress,
                                      complevel=4, shuffle=compress, fill_value=False,
                                      chunksizes=chunks)
            extra = {"dtype": "bool"} if flags else {}
            if coordinates and name in dataset.data_vars:
                extra["coordinates"] = coordinates
            out.setncatts({**_netcdf_attrs(variable.attrs), **extra})
            written[name] = out
        crs = file.createVariable("crs", "i4", ())
        crs.setncatts(dataset["crs"].attrs)
        crs.assignValue(0)
        for place, values in blocks.values:
            for name, value in values.items():
                written[name][place] = value


def _row_blocks_of(dataset, names: list[str], what: str) -> Blocks:
    """The variables ``names`` of ``dataset`` over the grid in blocks of rows of their own
    values, a long write shown by a progress bar."""
    rows, cols = (dataset.sizes[d] for d in GRID_DIMS)
    arrays = {name: dataset[name].values for name in names}
    return Blocks(GRID_DIMS, block_rows(cols),
                  ((block, {name: values[block] for name, values in arrays.items()})
                   for block in row_blocks(rows, cols, f"writing {what}")))


def _netcdf_attrs(attrs: dict) -> dict:
    """Attributes as NetCDF holds them: a bool as 0 or 1, a list as an array."""
    return {k: (int(v) if isinstance(v, bool) else v) for k, v in attrs.items()}
