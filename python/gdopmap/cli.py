"""The ``gdopmap`` command: GDOP maps from scenario files.

    gdopmap run SCENARIO.toml -o OUT [-o OUT ...] [--threads N] [--dpi N]
                [--quantity Q] [--ellipses P | --no-ellipses]
    gdopmap systems
    gdopmap example KIND
    gdopmap series SCENARIO.toml ... / gdopmap sweep SCENARIO.toml ... (see series_cli)
    gdopmap serve SCENARIO.toml [--port N] [--no-browser] (see serve.command)

Exit codes: 0 done; 2 a bad command line, scenario or output name (nothing written);
1 a failure while computing or writing (nothing written); 130 interrupted.
"""

from __future__ import annotations

import argparse
import sys
import time
from pathlib import Path

from . import kinds, outputs, scenario, series_cli
from .serve import command as serve_command
from ._error_maps import QUANTITIES, ellipse_scale, error_maps
from ._map import GdopMap, compute_map

EXIT_USAGE = 2
EXIT_FAILED = 1
EXIT_INTERRUPTED = 130


def _thread_count(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a whole number of threads, got {text!r}") from None
    if value < 0:
        raise argparse.ArgumentTypeError(f"expected 0 (all hardware threads) or more, got {value}")
    return value


def _resolution(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected pixels per inch, got {text!r}") from None
    if not 20.0 <= value <= 1200.0:
        raise argparse.ArgumentTypeError(f"expected 20 to 1200 pixels per inch, got {text}")
    return value


def _confidence(text: str) -> float:
    try:
        value = float(text)
        ellipse_scale(value)
    except ValueError:
        raise argparse.ArgumentTypeError(
            f"expected the probability the ellipses hold, between 0 and 1 (e.g. 0.95), "
            f"got {text!r}") from None
    return value


def _parser() -> argparse.ArgumentParser:
    # argparse reports a bad command line with the usage and exit code 2, EXIT_USAGE.
    parser = argparse.ArgumentParser(
        prog="gdopmap",
        description="GDOP maps of passive emitter-location systems.",
        epilog="Scenario format: docs/scenarios.md; the systems: docs/systems.md.",
    )
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    run = commands.add_parser("run", help="compute the map a scenario describes and write it")
    run.add_argument("scenario", metavar="SCENARIO.toml")
    run.add_argument("-o", "--output", action="append", required=True, metavar="OUT",
                     help=f"an output file, its kind by suffix: {', '.join(outputs.SUFFIXES)}; "
                          "may be given several times")
    run.add_argument("--threads", type=_thread_count, default=0, metavar="N",
                     help="threads to compute with (default 0: all hardware threads)")
    run.add_argument("--dpi", type=_resolution, default=None, metavar="N",
                     help="pixels per inch of a .png picture (default 150)")
    run.add_argument("--quantity", choices=tuple(QUANTITIES), default="gdop",
                     help="what the picture, .tif and .csv show (default gdop); for any other "
                          "quantity the .nc holds every error product")
    shown = run.add_mutually_exclusive_group()
    shown.add_argument("--ellipses", type=_confidence, default=0.95, metavar="P",
                       help="draw on the picture the error ellipses holding probability P "
                            "(default 0.95)")
    shown.add_argument("--no-ellipses", dest="ellipses", action="store_const", const=None,
                       help="draw no error ellipses")
    commands.add_parser("systems", help="list the kinds of system, their parameters and units")
    example = commands.add_parser("example", help="print a ready scenario file to start from")
    example.add_argument("kind", metavar="KIND",
                         help=f"one of: {', '.join(kinds.example_names())}, or a kind name")
    series_cli.add_commands(commands, _thread_count)
    serve_command.add_command(commands)
    return parser


def _fail(message: str, code: int) -> int:
    print(f"gdopmap: error: {message}", file=sys.stderr)
    return code


def _run(arguments) -> int:
    try:
        paths = outputs.check_paths(arguments.output)
        chosen = scenario.load(arguments.scenario)
    except (outputs.OutputError, scenario.ScenarioError) as error:
        return _fail(str(error), EXIT_USAGE)

    quantity = QUANTITIES[arguments.quantity]
    picture_asked = any(outputs.writer_for(path) == "picture" for path in paths)
    # The error products are computed only when something shown needs them; their gdop_m
    # is bit for bit the GDOP map.
    with_errors = quantity.quantity != "gdop" or (picture_asked and arguments.ellipses is not None)
    if with_errors:
        try:
            import xarray  # noqa: F401  (imported before the clock starts)
        except ImportError:
            return _fail("xarray is needed for the error products: pip install 'gdopmap[all]'",
                         EXIT_FAILED)
    start = time.perf_counter()
    try:
        # The progress bar shows on a terminal for a map of more than about a second.
        if with_errors:
            dataset = error_maps(chosen.system, chosen.area, chosen.step_deg, arguments.threads)
            gdop_map = GdopMap(dataset["gdop_m"].values, dataset["latitude"].values,
                               dataset["longitude"].values, chosen.system, chosen.area,
                               chosen.step_deg)
        else:
            gdop_map = compute_map(chosen.system, chosen.area, chosen.step_deg, arguments.threads)
    except MemoryError:
        return _fail(f"{arguments.scenario}: not enough memory for this map; a larger "
                     "[area] step_deg makes a smaller one", EXIT_FAILED)
    seconds = time.perf_counter() - start
    title = kinds.title(chosen.system, chosen.title, quantity.label)
    one_line = title.replace("\n", "; ")

    def picture(part: Path, path: Path) -> None:
        from . import plot  # matplotlib only when a picture is asked for

        if with_errors:
            fig = plot.plot_error_maps(dataset, chosen.system, quantity.quantity,
                                       arguments.ellipses, chosen.title)
        else:
            fig = plot.plot_map(gdop_map, chosen.title)
        plot.save(fig, part, format=path.suffix.lstrip(".").lower(),
                  dpi=arguments.dpi or plot.DPI)

    values = dataset[quantity.variable].values if with_errors else gdop_map.values
    lat, lon = gdop_map.lat_deg, gdop_map.lon_deg
    every_product = quantity.quantity != "gdop"
    writers = {
        "picture": picture,
        "csv": lambda part, _path: outputs.write_csv(part, values, lat, lon, quantity.variable),
        "geotiff": lambda part, _path: outputs.write_geotiff(
            part, values, lat, lon, gdop_map.step_deg, description=one_line,
            label=quantity.label, units=quantity.units),
        "netcdf": lambda part, _path: outputs.write_netcdf(
            part, dataset if every_product else gdop_map.to_xarray(), one_line),
    }
    try:
        outputs.write_all(paths, writers)
    except ImportError as error:
        return _fail(f"{error.name} is needed for this output: pip install 'gdopmap[all]'",
                     EXIT_FAILED)
    except OSError as error:
        return _fail(f"cannot write the outputs: {error}", EXIT_FAILED)
    shown = "" if quantity.quantity == "gdop" else f"; {_range_text(quantity.label, values)}"
    print(f"{kinds.summary_line(gdop_map)}{shown}; {seconds:.3g} s; "
          f"wrote {', '.join(map(str, paths))}")
    return 0


def _range_text(label: str, values) -> str:
    import numpy as np

    from ._map import format_length

    finite = values[np.isfinite(values)]
    if not finite.size:
        return f"{label}: no node with a fix"
    low, middle, high = float(finite.min()), float(np.median(finite)), float(finite.max())
    if label == QUANTITIES["orientation"].label:
        return f"{label} min {low:.3g}°, median {middle:.3g}°, max {high:.3g}°"
    return (f"{label} min {format_length(low)}, median {format_length(middle)}, "
            f"max {format_length(high)}")


def main(argv: list[str] | None = None) -> int:
    try:
        arguments = _parser().parse_args(argv)
    except SystemExit as stop:  # --help, or a usage error already reported
        return stop.code
    try:
        if arguments.command == "run":
            return _run(arguments)
        if arguments.command in series_cli.COMMANDS:
            return series_cli.main(arguments)
        if arguments.command == "serve":
            return serve_command.main(arguments)
        if arguments.command == "systems":
            print(kinds.describe_all(), end="")
            return 0
        text = kinds.example_text(arguments.kind)
        if text is None:
            return _fail(
                f"example {arguments.kind!r}: unknown (one of: {', '.join(kinds.example_names())})",
                EXIT_USAGE,
            )
        print(text, end="")
        return 0
    except KeyboardInterrupt:
        print("gdopmap: interrupted; nothing written", file=sys.stderr)
        return EXIT_INTERRUPTED


if __name__ == "__main__":
    sys.exit(main())
