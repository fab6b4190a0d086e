"""Output files by suffix: the formats of ``outputs.FORMATS`` and their writers.

An output option offers some formats and gives one writer for each; the suffixes it takes
follow from the table. Every file is written under a temporary name and all are renamed
together when complete, so a failure leaves none of them.
"""

from __future__ import annotations

from pathlib import Path
from typing import Callable

from .. import outputs

MAP_FORMATS = ("picture", "netcdf", "geotiff", "csv")

# A writer writes the output ``path`` asks for into the file ``part`` (its temporary name).
Writer = Callable[[Path, Path], None]


def suffixes(*formats: str) -> tuple[str, ...]:
    """The suffixes that ask for one of ``formats``."""
    return tuple(known.suffix for known in outputs.FORMATS if known.name in formats)


PICTURE_SUFFIXES = suffixes("picture")
SUFFIXES = suffixes(*MAP_FORMATS)


def format_of(path: Path) -> str:
    """The format a path's suffix asks for."""
    return outputs.format_for(path.suffix).name


def write(part: Path, path: Path, writers: dict[str, Writer]) -> None:
    """Writes ``path``'s format into ``part`` with its writer among ``writers``; a failure
    is told by ``path`` (``outputs.writing``)."""
    with outputs.writing(part, path):
        writers[format_of(path)](part, path)


def write_all(paths: list[Path], writers: dict[str, Writer]) -> None:
    """Writes every path with its format's writer, all or none."""
    with outputs.staged(paths) as temporary:
        for part, path in zip(temporary, paths):
            write(part, path, writers)


def map_writers(values, lat, lon, step_deg: float, title: str, picture: Writer,
                netcdf: Callable[[], object], *, column: str = "gdop_m", label: str = "GDOP",
                units: str = "m", visible=None, attrs: dict | None = None) -> dict[str, Writer]:
    """The writers of one map's values over the grid ``lat`` x ``lon``: ``picture`` draws
    it, ``netcdf()`` gives the xarray object stored (with the global attributes ``attrs``);
    the CSV column and the GeoTIFF band are named ``column`` and ``label (units)``, the
    files titled ``title``. Where ``visible`` is false (a satellite below the node's
    horizon) the CSV cell is empty and the GeoTIFF pixel NaN."""
    one_line = title.replace("\n", "; ")
    return {
        "picture": picture,
        "csv": lambda part, _path: outputs.write_csv(part, values, lat, lon, column, visible),
        "geotiff": lambda part, _path: outputs.write_geotiff(
            part, values, lat, lon, step_deg, description=one_line, label=label, units=units,
            visible=visible),
        "netcdf": lambda part, _path: outputs.write_netcdf(part, netcdf(), one_line, attrs),
    }
