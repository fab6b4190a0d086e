"""``gdopmap run``: the map a scenario describes, written to every output asked for."""

from __future__ import annotations

import math
import time
from pathlib import Path

from .. import catalogue, scenario
from .._error_maps import QUANTITIES, compute_error_maps
from .._gdop_map import coverage
from .._map import compute_map
from .._units import format_length
from . import formats
from .options import (Failure, UsageError, add_coverage, add_elevation_mask, chosen_mask,
                      confidence, output_paths, refuse_unless_fits, resolution, thread_count)

# Bytes a node costs a run: the GDOP map (8), the copy its summary sorts (8), its visible
# and the masks made from it (2); with the error products, their seven maps instead of one.
BYTES_PER_NODE = 18
BYTES_PER_NODE_WITH_ERRORS = 66
# The probability the picture's error ellipses hold unless told otherwise.
ELLIPSES = 0.95


def add_commands(commands) -> None:
    run = commands.add_parser("run", help="compute the map a scenario describes and write it")
    run.add_argument("scenario", metavar="SCENARIO.toml")
    run.add_argument("-o", "--output", action="append", required=True, metavar="OUT",
                     help=f"an output file, its format by suffix: {', '.join(formats.SUFFIXES)}; "
                          "may be given several times")
    run.add_argument("--threads", type=thread_count, default=0, metavar="N",
                     help="threads to compute with (default 0: all hardware threads)")
    run.add_argument("--dpi", type=resolution, default=None, metavar="N",
                     help="pixels per inch of a .png picture (default 150)")
    run.add_argument("--quantity", choices=tuple(QUANTITIES), default="gdop",
                     help="what the picture, .tif and .csv show (default gdop); for any other "
                          "quantity the .nc holds every error product")
    shown = run.add_mutually_exclusive_group()
    shown.add_argument("--ellipses", type=confidence, default=ELLIPSES, metavar="P",
                       help="draw on the picture the error ellipses holding probability P "
                            f"(default {ELLIPSES:g})")
    shown.add_argument("--no-ellipses", dest="ellipses", action="store_const", const=None,
                       help="draw no error ellipses")
    add_elevation_mask(run)
    add_coverage(run)
    run.set_defaults(handler=main)


def main(arguments) -> int:
    paths = output_paths("-o", arguments.output, formats.SUFFIXES)
    chosen = scenario.load(arguments.scenario)
    print(write_map(arguments.scenario, chosen, paths, arguments.quantity,
                    mask=chosen_mask(arguments, chosen), threads=arguments.threads,
                    dpi=arguments.dpi, ellipses=arguments.ellipses, coverage_m=arguments.coverage))
    return 0


def write_map(source: str, chosen, paths: list[Path], quantity_name: str = "gdop", *,
              mask: float | None, threads: int = 0, dpi: float | None = None,
              ellipses: float | None = ELLIPSES, coverage_m: float | None = None) -> str:
    """Computes the map of the scenario ``chosen`` (read from ``source``) with the elevation
    mask ``mask`` and writes it to every path, all or none, as ``gdopmap run`` does; gives
    the line it prints. Raises UsageError for a map refused before it is computed (too
    large for the memory, or seen nowhere) and Failure when computing it fails."""
    quantity = QUANTITIES[quantity_name]
    picture_asked = any(formats.format_of(path) == "picture" for path in paths)
    # The error products are computed only when something shown needs them; their gdop_m
    # is bit for bit the GDOP map.
    with_errors = quantity.quantity != "gdop" or (picture_asked and ellipses is not None)
    if with_errors:
        try:
            import xarray  # noqa: F401  (imported before the clock starts)
        except ImportError:
            raise Failure("xarray is needed for the error products: pip install 'gdopmap[all]'") from None
    refuse_too_large(source, chosen, with_errors, quantity.quantity == "gdop")
    start = time.perf_counter()
    try:
        # The progress bar shows on a terminal for a map of more than about a second.
        if with_errors:
            errors = compute_error_maps(chosen.system, chosen.area, chosen.step_deg, threads,
                                        elevation_mask_deg=mask)
            gdop_map, dataset = errors.gdop, errors.to_xarray()
        else:
            gdop_map = compute_map(chosen.system, chosen.area, chosen.step_deg, threads,
                                   elevation_mask_deg=mask)
    except MemoryError:
        raise Failure(f"{source}: not enough memory for this map; a larger [area] step_deg "
                      "makes a smaller one") from None
    seconds = time.perf_counter() - start
    summary = gdop_map.summary
    if not summary.visible_count:
        raise UsageError(f"{source}: {summary}; nothing written")
    # Where a satellite is below the horizon the files hold no value.
    visible = gdop_map.counted if summary.hidden else None
    values = errors.maps[quantity.variable] if with_errors else gdop_map.values
    # A scenario over time is mapped at its start: the picture, the files and the summary
    # say which instant they show.
    instant = f"{chosen.times[0]:%Y-%m-%d %H:%M} UTC" if chosen.times else ""
    covered = ""
    if coverage_m is not None:
        share = coverage(values, visible, coverage_m)
        covered = f"{quantity.label} ≤ {format_length(coverage_m)} over {share:.1%} of the area"
    heading = chosen.title if not covered else f"{chosen.title or type(chosen.system).TITLE}; {covered}"
    title = catalogue.title(chosen.system, heading, quantity.label, instant=instant)

    def picture(part: Path, path: Path) -> None:
        from .. import plot  # matplotlib only when a picture is asked for

        if with_errors:
            fig = plot.plot_error_maps(dataset, chosen.system, quantity.quantity, ellipses, heading,
                                       hidden=summary.hidden, instant=instant)
        else:
            fig = plot.plot_map(gdop_map, heading, instant=instant)
        plot.save(fig, part, format=path.suffix.lstrip(".").lower(), dpi=dpi or plot.DPI)

    every_product = quantity.quantity != "gdop"
    writing = time.perf_counter()
    formats.write_all(paths, formats.map_writers(
        values, gdop_map.lat_deg, gdop_map.lon_deg, gdop_map.step_deg, title, picture,
        lambda: dataset if every_product else gdop_map.to_xarray(),
        column=quantity.variable, label=quantity.label, units=quantity.units, visible=visible,
        attrs={"time_utc": f"{chosen.times[0]:%Y-%m-%dT%H:%M:%SZ}"} if chosen.times else None))
    written = time.perf_counter() - writing
    shown = ("" if quantity.quantity == "gdop" else
             f"; {_range_text(quantity.label, values if visible is None else values[visible])}")
    if covered:
        of = f" (of the {summary.visible_count:,} nodes seen by every satellite)" if summary.hidden else ""
        shown += f"; coverage: {covered}{of}"
    at = f" at {instant}" if instant else ""
    return (f"{type(chosen.system).__name__}{at}: {summary}{shown}; computed in {seconds:.3g} s, "
            f"written in {written:.3g} s; wrote {', '.join(map(str, paths))}")


def refuse_too_large(source, chosen, with_errors: bool, ellipses_only: bool,
                     more_per_node: int = 0) -> None:
    """Refuses (UsageError) a map of ``chosen`` that would not fit in the memory available:
    the GDOP map, or ``with_errors`` the error products (``ellipses_only`` when only the
    picture's ellipses need them), each node costing ``more_per_node`` bytes besides."""
    from .. import memory
    from .._map import grid_axes

    lat, lon = grid_axes(chosen.area, chosen.step_deg)
    nodes = lat.size * lon.size
    per_node = (BYTES_PER_NODE_WITH_ERRORS if with_errors else BYTES_PER_NODE) + more_per_node
    available = memory.available_bytes() or 0
    step = memory.fitting_step(chosen.step_deg, nodes, per_node, available)
    change = f"[area] step_deg = {step:g} or more fits"
    alone = nodes * BYTES_PER_NODE
    if with_errors and ellipses_only and alone + memory.BASELINE_BYTES <= available:
        change += f", or --no-ellipses (the GDOP alone, about {memory.size_text(alone)})"
    what = "these error maps" if with_errors else "this GDOP map"
    refuse_unless_fits(source, nodes * per_node, f"the {nodes:,} nodes of {what}", change)


def _range_text(label: str, values) -> str:
    import numpy as np

    finite = values[np.isfinite(values)]
    if not finite.size:
        return f"{label}: no node with a fix"
    low, middle, high = float(finite.min()), float(np.median(finite)), float(finite.max())
    if label == QUANTITIES["orientation"].label:
        # Directions lie in [0, 180): rounded, a largest of 179.97 would read 180.
        return (f"{label} min {low:.3g}°, median {middle:.3g}°, "
                f"max {math.floor(high * 10.0) / 10.0:g}°")
    return (f"{label} min {format_length(low)}, median {format_length(middle)}, "
            f"max {format_length(high)}")
