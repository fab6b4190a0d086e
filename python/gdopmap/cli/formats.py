"""Output files by suffix: the one table from a file's suffix to the format written in it.

A command gives one writer per format it offers; every file is written under a temporary
name and all are renamed together when complete, so a failure leaves none of them.
"""

from __future__ import annotations

from pathlib import Path
from typing import Callable

from ..outputs import staged

PICTURE_SUFFIXES = (".png", ".svg", ".pdf")
FORMATS = {
    **dict.fromkeys(PICTURE_SUFFIXES, "picture"),
    ".nc": "netcdf", ".tif": "geotiff", ".tiff": "geotiff", ".csv": "csv",
}
SUFFIXES = tuple(FORMATS)
ANIMATION_SUFFIXES = (".gif", ".mp4")


def format_of(path: Path) -> str:
    """The format a path's suffix asks for: picture, netcdf, geotiff or csv."""
    return FORMATS[path.suffix.lower()]


def write_all(paths: list[Path], writers: dict[str, Callable[[Path, Path], None]]) -> None:
    """Writes every path with ``writers[format_of(path)](temporary, path)``, all or none."""
    with staged(paths) as temporary:
        for part, path in zip(temporary, paths):
            writers[format_of(path)](part, path)
