"""``gdopmap run``: the map a scenario describes, written to every output asked for."""

from __future__ import annotations

import time
from pathlib import Path

from .. import catalogue, scenario
from .._error_maps import QUANTITIES, compute_error_maps
from .._map import compute_map, format_length
from . import formats
from .options import EXIT_FAILED, confidence, fail, output_paths, resolution, thread_count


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
    shown.add_argument("--ellipses", type=confidence, default=0.95, metavar="P",
                       help="draw on the picture the error ellipses holding probability P "
                            "(default 0.95)")
    shown.add_argument("--no-ellipses", dest="ellipses", action="store_const", const=None,
                       help="draw no error ellipses")
    run.set_defaults(handler=main)


def main(arguments) -> int:
    paths = output_paths("-o", arguments.output, formats.SUFFIXES)
    chosen = scenario.load(arguments.scenario)

    quantity = QUANTITIES[arguments.quantity]
    picture_asked = any(formats.format_of(path) == "picture" for path in paths)
    # The error products are computed only when something shown needs them; their gdop_m
    # is bit for bit the GDOP map.
    with_errors = quantity.quantity != "gdop" or (picture_asked and arguments.ellipses is not None)
    if with_errors:
        try:
            import xarray  # noqa: F401  (imported before the clock starts)
        except ImportError:
            return fail("xarray is needed for the error products: pip install 'gdopmap[all]'",
                        EXIT_FAILED)
    start = time.perf_counter()
    try:
        # The progress bar shows on a terminal for a map of more than about a second.
        if with_errors:
            errors = compute_error_maps(chosen.system, chosen.area, chosen.step_deg,
                                        arguments.threads)
            gdop_map, dataset = errors.gdop, errors.to_xarray()
        else:
            gdop_map = compute_map(chosen.system, chosen.area, chosen.step_deg, arguments.threads)
    except MemoryError:
        return fail(f"{arguments.scenario}: not enough memory for this map; a larger "
                    "[area] step_deg makes a smaller one", EXIT_FAILED)
    seconds = time.perf_counter() - start
    title = catalogue.title(chosen.system, chosen.title, quantity.label)

    def picture(part: Path, path: Path) -> None:
        from .. import plot  # matplotlib only when a picture is asked for

        if with_errors:
            fig = plot.plot_error_maps(dataset, chosen.system, quantity.quantity,
                                       arguments.ellipses, chosen.title)
        else:
            fig = plot.plot_map(gdop_map, chosen.title)
        plot.save(fig, part, format=path.suffix.lstrip(".").lower(),
                  dpi=arguments.dpi or plot.DPI)

    values = errors.maps[quantity.variable] if with_errors else gdop_map.values
    every_product = quantity.quantity != "gdop"
    formats.write_all(paths, formats.map_writers(
        values, gdop_map.lat_deg, gdop_map.lon_deg, gdop_map.step_deg, title, picture,
        lambda: dataset if every_product else gdop_map.to_xarray(),
        column=quantity.variable, label=quantity.label, units=quantity.units))
    shown = "" if quantity.quantity == "gdop" else f"; {_range_text(quantity.label, values)}"
    print(f"{type(chosen.system).__name__}: {gdop_map.summary}{shown}; {seconds:.3g} s; "
          f"wrote {', '.join(map(str, paths))}")
    return 0


def _range_text(label: str, values) -> str:
    import numpy as np

    finite = values[np.isfinite(values)]
    if not finite.size:
        return f"{label}: no node with a fix"
    low, middle, high = float(finite.min()), float(np.median(finite)), float(finite.max())
    if label == QUANTITIES["orientation"].label:
        return f"{label} min {low:.3g}°, median {middle:.3g}°, max {high:.3g}°"
    return (f"{label} min {format_length(low)}, median {format_length(middle)}, "
            f"max {format_length(high)}")
