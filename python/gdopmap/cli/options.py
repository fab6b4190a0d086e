"""What the commands share: exit codes, option types, output paths and the cluster option.

Every refusal is a ``UsageError`` raised before anything is computed or written; the
command line reports it with exit code 2.
"""

from __future__ import annotations

import argparse
import sys
from pathlib import Path

from .._error_maps import ellipse_scale

EXIT_FAILED = 1
EXIT_USAGE = 2  # also argparse's own code for a bad command line
EXIT_INTERRUPTED = 130


class UsageError(ValueError):
    """A refused command line, scenario or output; nothing was written."""


def fail(message: str, code: int) -> int:
    """Reports an error on stderr and gives the exit code."""
    print(f"gdopmap: error: {message}", file=sys.stderr)
    return code


def thread_count(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a whole number of threads, got {text!r}") from None
    if value < 0:
        raise argparse.ArgumentTypeError(f"expected 0 (all hardware threads) or more, got {value}")
    return value


def resolution(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected pixels per inch, got {text!r}") from None
    if not 20.0 <= value <= 1200.0:
        raise argparse.ArgumentTypeError(f"expected 20 to 1200 pixels per inch, got {text}")
    return value


def confidence(text: str) -> float:
    try:
        value = float(text)
        ellipse_scale(value)
    except ValueError:
        raise argparse.ArgumentTypeError(
            f"expected the probability the ellipses hold, between 0 and 1 (e.g. 0.95), "
            f"got {text!r}") from None
    return value


def add_cluster_options(parser: argparse.ArgumentParser) -> None:
    """--threads and --scheduler, for the commands that compute many maps."""
    parser.add_argument("--threads", type=thread_count, default=None, metavar="N",
                        help="threads per map in process (default: all); per task on a cluster "
                             "(default 1)")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="compute on the Dask cluster of this scheduler (tcp://host:8786)")


def output_paths(option: str, given: list[str], suffixes) -> list[Path]:
    """The outputs given to ``option`` as paths, after checking each suffix against
    ``suffixes``, that its folder exists and that none repeats."""
    paths = []
    for raw in given:
        path = Path(raw)
        if path.suffix.lower() not in suffixes:
            raise UsageError(f"{option} {raw}: unknown output suffix {path.suffix or '(none)'!r} "
                             f"(expected one of: {', '.join(suffixes)})")
        if not path.parent.is_dir():
            raise UsageError(f"{option} {raw}: folder {str(path.parent)!r} does not exist")
        if path.resolve() in {p.resolve() for p in paths}:
            raise UsageError(f"{option} {raw}: the same file is given twice")
        paths.append(path)
    return paths


def all_distinct(groups: dict[str, list[Path]]) -> None:
    """Refuses a file given to two options."""
    seen = set()
    for option, paths in groups.items():
        for path in paths:
            if path.resolve() in seen:
                raise UsageError(f"{option} {path}: the same file is given twice")
            seen.add(path.resolve())


def client(address: str | None):
    """A Dask client of the scheduler at ``address``; None without one."""
    if address is None:
        return None
    from .. import cluster

    try:
        return cluster.connect(address)
    except ConnectionError as error:
        raise UsageError(str(error)) from None
