"""What the commands share: exit codes, the options more than one command takes (each
declared here once), option types, output paths and the cluster.

Every refusal is a ``UsageError`` raised before anything is computed or written; the
command line reports it with exit code 2.
"""

from __future__ import annotations

import argparse
import sys
from pathlib import Path

from .. import outputs
from .._error_maps import QUANTITIES, ellipse_scale

EXIT_FAILED = 1
EXIT_USAGE = 2  # also argparse's own code for a bad command line
EXIT_INTERRUPTED = 130  # 128 + SIGINT, as a shell reports a process Ctrl-C ended
EXIT_TERMINATED = 143  # 128 + SIGTERM


class UsageError(ValueError):
    """A refused command line, scenario or output; nothing was written."""


class Failure(RuntimeError):
    """A failure while computing or writing, after the command line was accepted; nothing
    was written. The command line reports it with exit code 1."""


def fail(message: str, code: int) -> int:
    """Reports an error on stderr and gives the exit code."""
    print(f"gdopmap: error: {message}", file=sys.stderr)
    return code


def bounded(convert, low: float | None, high: float | None, what: str, bounds: str):
    """An option's type: its text read by ``convert`` (int or float) as ``what``, and
    refused unless within [low, high] (None: no bound there), as ``bounds`` says."""
    def parse(text: str):
        try:
            value = convert(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"expected {what}, got {text!r}") from None
        if not ((low is None or low <= value) and (high is None or value <= high)):
            raise argparse.ArgumentTypeError(f"expected {bounds}, got {text}")
        return value
    return parse


thread_count = bounded(int, 0, None, "a whole number of threads", "0 (all hardware threads) or more")
resolution = bounded(float, 20.0, 1200.0, "pixels per inch", "20 to 1200 pixels per inch")
_elevation_degrees = bounded(float, -90.0, 90.0, "degrees of elevation, or none",
                             "degrees within [-90, 90] (0: the horizon)")


def confidence(text: str) -> float:
    try:
        value = float(text)
        ellipse_scale(value)
    except ValueError:
        raise argparse.ArgumentTypeError(
            f"expected the probability the ellipses hold, between 0 and 1 (e.g. 0.95), "
            f"got {text!r}") from None
    return value


def elevation_mask(text: str) -> float | None:
    """--elevation-mask: degrees within [-90, 90], or none for no elevation test."""
    return None if text.strip().lower() == "none" else _elevation_degrees(text)


# --elevation-mask not given: the scenario's mask holds. Not a string, which argparse
# would pass through the option's type.
_FROM_SCENARIO = object()


def add_elevation_mask(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--elevation-mask", type=elevation_mask, default=_FROM_SCENARIO, metavar="DEG",
                        help="the lowest elevation at which a satellite counts as seen from a "
                             "node (default: the scenario's [area] elevation_mask_deg, else 0, "
                             "the horizon; none: no test); only nodes that see every satellite "
                             "count in the statistics and files")


def chosen_mask(arguments, chosen) -> float | None:
    """The elevation mask of the command line, or else the scenario's."""
    given = arguments.elevation_mask
    return chosen.elevation_mask_deg if given is _FROM_SCENARIO else given


def length(text: str) -> float:
    """A length in metres from ``10km``, ``500 m`` or ``800`` (metres)."""
    value = text.strip().lower()
    factor = 1000.0 if value.endswith("km") else 1.0
    value = value.removesuffix("km").removesuffix("m").strip()
    try:
        metres = float(value) * factor
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a length such as 10km or 500m, got {text!r}") from None
    if not (metres > 0 and metres < float("inf")):
        raise argparse.ArgumentTypeError(f"expected a positive length, got {text!r}")
    return metres


def add_coverage(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--coverage", type=length, metavar="LENGTH",
                        help="report the share of the visible nodes whose quantity is at most "
                             "LENGTH (e.g. 10km), in the summary and the title")


def add_allow_partial_terrain(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--allow-partial-terrain", action="store_true",
                        help="with a network's [system.terrain], let stations and nodes lie off "
                             "the raster: their paths count as clear there, and the summary says "
                             "how many (default: refused)")


def refuse_unless_fits(source: str, need: float, what: str, change: str) -> None:
    """Refuses, before anything is computed, a run that needs more memory than there is:
    naming what it needs, what the program holds besides, the memory available and the
    setting to change."""
    from .. import memory

    available = memory.available_bytes()
    total = need + memory.BASELINE_BYTES
    if available is not None and total > available:
        raise UsageError(f"{source}: {what} need about {memory.size_text(need)} and the program "
                         f"itself about {memory.size_text(memory.BASELINE_BYTES)}: "
                         f"{memory.size_text(total)} in all, more than the "
                         f"{memory.size_text(available)} of memory available; {change}")


def add_scenario(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("scenario", metavar="SCENARIO.toml")


def add_outputs(parser: argparse.ArgumentParser, meaning: str, *, required: bool = True,
                metavar: str = "OUT") -> None:
    """-o/--output, once for each file; ``meaning`` what the files are."""
    parser.add_argument("-o", "--output", action="append", default=[], required=required,
                        metavar=metavar, help=meaning)


def add_quantity(parser: argparse.ArgumentParser, meaning: str, note: str = "", *, links: bool = False) -> None:
    """--quantity: the map computed, ``meaning`` what it is for in the command, ``note``
    what more it does there; with ``links``, a network's link quantities too."""
    if not links:
        parser.add_argument("--quantity", choices=tuple(QUANTITIES), default="gdop",
                            help=f"{meaning} (default gdop)" + (f"; {note}" if note else ""))
        return
    parser.add_argument("--quantity", type=quantity_or_link, default="gdop", metavar="Q",
                        help=f"{meaning}: one of {', '.join(QUANTITIES)}; for a network with an emitter "
                             f"heard-by (how many receivers hear each node) or snr:NAME (receiver NAME's "
                             f"input SNR) (default gdop)" + (f"; {note}" if note else ""))


def quantity_or_link(text: str) -> str:
    """An error product's name, ``heard-by`` or ``snr:NAME``."""
    from .._link_maps import LINK_QUANTITIES

    head, colon, receiver = text.partition(":")
    if text in QUANTITIES or text == "heard-by" or (head == "snr" and colon and receiver):
        return text
    shown = [*QUANTITIES, *(q if q != "snr" else "snr:NAME" for q in LINK_QUANTITIES)]
    raise argparse.ArgumentTypeError(f"invalid choice: {text!r} (choose from {', '.join(map(repr, shown))})")


def add_threads(parser: argparse.ArgumentParser, *, on_cluster: bool = False) -> None:
    """--threads, None when not given: all hardware threads in process, one a task on a
    cluster (``on_cluster``: the command can compute on one)."""
    parser.add_argument("--threads", type=thread_count, default=None, metavar="N",
                        help="threads per map in process (default: all hardware threads); "
                             "per task on a cluster (default 1)" if on_cluster else
                             "threads to compute with (default: all hardware threads)")


def add_dpi(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--dpi", type=resolution, default=None, metavar="N",
                        help="pixels per inch of a .png picture (default 150)")


def add_cluster_options(parser: argparse.ArgumentParser) -> None:
    """--threads and --scheduler, for the commands that compute many maps."""
    add_threads(parser, on_cluster=True)
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="compute on the Dask cluster of this scheduler (tcp://host:8786)")


def output_paths(option: str, given: list[str], suffixes) -> list[Path]:
    """The outputs given to ``option`` as paths, after checking each suffix against
    ``suffixes``, that nothing stands in the way of the file (its folder exists, no folder
    has its name) and that none repeats."""
    paths = []
    for raw in given:
        path = Path(raw)
        if path.suffix.lower() not in suffixes:
            raise UsageError(f"{option} {raw}: unknown output suffix {path.suffix or '(none)'!r} "
                             f"(expected one of: {', '.join(suffixes)})")
        problem = outputs.destination_problem(path)
        if problem is not None:
            raise UsageError(f"{option} {raw}: {problem}")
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
