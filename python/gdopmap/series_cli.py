"""The ``gdopmap series`` and ``gdopmap sweep`` commands.

    gdopmap series SCENARIO.toml [-o SERIES.nc] [--worst OUT] [--median OUT] [--best OUT]
                   [--fraction OUT --threshold-m M] [--timeline OUT] [--animation OUT]
                   [--threads N] [--scheduler ADDRESS]
    gdopmap sweep SCENARIO.toml --vary NAME=FIRST:LAST:COUNT [--vary ...] -o OUT [-o OUT ...]
                  [--threads N] [--scheduler ADDRESS]

A series needs the scenario's [time] table (start, stop, step_min). Every output is
written under a temporary name and renamed when all are complete; a refused scenario or
output writes nothing (exit code 2).
"""

from __future__ import annotations

import sys
import time
from pathlib import Path

import numpy as np

from . import kinds, outputs, scenario, series, timeline
from ._map import GRID_DIMS, cf_coordinates, format_length

COMMANDS = ("series", "sweep")
EXIT_USAGE, EXIT_FAILED = 2, 1
MAP_SUFFIXES = outputs.SUFFIXES
ANIMATION_SUFFIXES = (".gif", ".mp4")
PLOT_SUFFIXES = (*outputs.PICTURE_SUFFIXES, ".csv")


class UsageError(ValueError):
    """A refused command line, scenario or output; nothing was written."""


def add_commands(commands, thread_count) -> None:
    """Adds the subcommands to the ``gdopmap`` parser's subparsers."""
    run = commands.add_parser("series", help="maps over the scenario's time span, their "
                                             "summaries, a timeline and an animation")
    run.add_argument("scenario", metavar="SCENARIO.toml")
    run.add_argument("-o", "--output", action="append", default=[], metavar="SERIES.nc",
                     help="the series, every map, as NetCDF (written map by map)")
    for name, what in (("worst", "the worst GDOP of each node over the span"),
                       ("median", "the median GDOP of each node over the span"),
                       ("best", "the best GDOP of each node over the span")):
        run.add_argument(f"--{name}", action="append", default=[], metavar="OUT",
                         help=f"{what}, as a map: {', '.join(MAP_SUFFIXES)}")
    run.add_argument("--fraction", action="append", default=[], metavar="OUT",
                     help="the fraction of the span each node's GDOP is below --threshold-m: "
                          f"{', '.join(outputs.PICTURE_SUFFIXES)}, .nc")
    run.add_argument("--threshold-m", type=float, metavar="M", help="GDOP threshold in metres")
    run.add_argument("--timeline", action="append", default=[], metavar="OUT",
                     help="the region's median and 90th percentile against time: "
                          f"{', '.join(PLOT_SUFFIXES)}")
    run.add_argument("--animation", action="append", default=[], metavar="OUT",
                     help="the maps in turn: .gif, or .mp4 where ffmpeg is installed")
    _common(run, thread_count)

    sweep = commands.add_parser("sweep", help="the region's median and 90th-percentile GDOP "
                                              "over a grid of one or two parameters")
    sweep.add_argument("scenario", metavar="SCENARIO.toml")
    sweep.add_argument("--vary", action="append", required=True, metavar="NAME=FIRST:LAST:COUNT",
                       help="a parameter and its values, e.g. reference.lon_deg=100:110:21, "
                            "sigma_time_s=10e-9:100e-9:10 or sat2.slot_lon_deg=95:125:31; "
                            "once or twice")
    sweep.add_argument("-o", "--output", action="append", required=True, metavar="OUT",
                       help=f"the plot ({', '.join(outputs.PICTURE_SUFFIXES)}), the table (.csv) "
                            "or NetCDF (.nc)")
    _common(sweep, thread_count)


def _common(parser, thread_count) -> None:
    parser.add_argument("--threads", type=thread_count, default=None, metavar="N",
                        help="threads per map in process (default: all); per task on a cluster "
                             "(default 1)")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="compute on the Dask cluster of this scheduler (tcp://host:8786)")


def _paths(option: str, given: list[str], suffixes) -> list[Path]:
    paths = []
    for raw in given:
        path = Path(raw)
        if path.suffix.lower() not in suffixes:
            raise UsageError(f"{option} {raw}: unknown output suffix {path.suffix or '(none)'!r} "
                             f"(expected one of: {', '.join(suffixes)})")
        if not path.parent.is_dir():
            raise UsageError(f"{option} {raw}: folder {str(path.parent)!r} does not exist")
        paths.append(path)
    return paths


def _all_distinct(groups: dict[str, list[Path]]) -> None:
    seen = set()
    for option, paths in groups.items():
        for path in paths:
            if path.resolve() in seen:
                raise UsageError(f"{option} {path}: the same file is given twice")
            seen.add(path.resolve())


def _client(address):
    if address is None:
        return None
    from . import cluster

    try:
        return cluster.connect(address)
    except ConnectionError as error:
        raise UsageError(str(error)) from None


def _series(arguments) -> int:
    groups = {
        "-o": _paths("-o", arguments.output, (".nc",)),
        "--worst": _paths("--worst", arguments.worst, MAP_SUFFIXES),
        "--median": _paths("--median", arguments.median, MAP_SUFFIXES),
        "--best": _paths("--best", arguments.best, MAP_SUFFIXES),
        "--fraction": _paths("--fraction", arguments.fraction, (*outputs.PICTURE_SUFFIXES, ".nc")),
        "--timeline": _paths("--timeline", arguments.timeline, PLOT_SUFFIXES),
        "--animation": _paths("--animation", arguments.animation, ANIMATION_SUFFIXES),
    }
    _all_distinct(groups)
    if not any(groups.values()):
        raise UsageError("no output: give -o SERIES.nc, --worst, --median, --best, --fraction, "
                         "--timeline or --animation")
    if groups["--fraction"] and arguments.threshold_m is None:
        raise UsageError("--fraction: needs --threshold-m, the GDOP threshold in metres")
    if arguments.threshold_m is not None and not arguments.threshold_m > 0:
        raise UsageError(f"--threshold-m: expected a positive number of metres, got {arguments.threshold_m}")
    if any(p.suffix.lower() == ".mp4" for p in groups["--animation"]):
        from matplotlib import animation

        if not animation.writers.is_available("ffmpeg"):
            raise UsageError("--animation: MP4 needs ffmpeg, which is not installed; write a .gif")
    chosen = scenario.load(arguments.scenario)
    if len(chosen.times) < 2:
        raise UsageError(f"{arguments.scenario}: [time]: a series needs a span: give start, "
                         f"stop and step_min")
    systems = timeline.systems(chosen)
    client = _client(arguments.scheduler)

    start = time.perf_counter()
    paths = [p for group in groups.values() for p in group]
    title = kinds.title(chosen.system, chosen.title)
    try:
        with outputs.staged(paths) as parts:
            part = dict(zip(paths, parts))
            summaries_wanted = any(groups[k] for k in ("--worst", "--median", "--best",
                                                       "--fraction", "--timeline", "--animation"))
            if not summaries_wanted:  # only the file: map by map, one map in memory
                for path in groups["-o"]:
                    series.write_netcdf(part[path], systems, chosen.area, chosen.step_deg,
                                        chosen.times, client, threads=arguments.threads,
                                        title=title.replace("\n", "; "))
                line = f"{len(systems)} maps"
            else:
                ds = series.map_series(systems, chosen.area, chosen.step_deg, chosen.times,
                                       client, threads=arguments.threads)
                if client is not None:
                    ds = client.persist(ds)
                line = _series_outputs(ds, groups, part, chosen, systems, title,
                                       arguments.threshold_m, client)
    except ImportError as error:
        print(f"gdopmap: error: {error.name} is needed for this output: pip install 'gdopmap[all]'",
              file=sys.stderr)
        return EXIT_FAILED
    finally:
        if client is not None:
            client.close()
    print(f"{line}; {time.perf_counter() - start:.3g} s; wrote {', '.join(map(str, paths))}")
    return 0


def _series_outputs(ds, groups, part, chosen, systems, title, threshold, client) -> str:
    summary = series.series_summary(ds, threshold)
    if client is not None:
        summary = client.compute(summary).result()
    else:
        summary = summary.compute()
    lat, lon = (ds[name].values for name in GRID_DIMS)
    marks = kinds.marks(chosen.system)
    one_line = title.replace("\n", "; ")
    for path in groups["-o"]:
        series.write_netcdf(part[path], systems, chosen.area, chosen.step_deg, chosen.times,
                            maps=((k, ds["gdop"][k].values) for k in range(ds.sizes["time"])),
                            title=one_line)
    for option, name, words in (("--worst", "worst_m", "worst"), ("--median", "median_m", "median"),
                                ("--best", "best_m", "best")):
        for path in groups[option]:
            head, _, rest = title.partition("\n")
            _write_map(part[path], path, summary[name].values, lat, lon, chosen,
                       f"{head}: {words} GDOP over {_span_text(chosen.times)}\n{rest}", marks)
    for path in groups["--fraction"]:
        _write_fraction(part[path], path, summary["fraction_below"], chosen, title, marks)
    for path in groups["--timeline"]:
        _write_timeline(part[path], path, summary, title)
    for path in groups["--animation"]:
        from . import animation

        animation.write(part[path], path.suffix.lower(), ds, title, marks)
    medians = summary["region_median_m"].values
    best, worst = int(np.nanargmin(medians)), int(np.nanargmax(medians))
    return (f"{ds.sizes['time']} maps of {lat.size} x {lon.size} nodes; region median GDOP "
            f"best {format_length(medians[best])} at {_when(ds, best)}, worst "
            f"{format_length(medians[worst])} at {_when(ds, worst)}")


def _when(ds, k: int) -> str:
    return str(np.datetime_as_string(ds["time"].values[k], unit="m")) + " UTC"


def _span_text(times) -> str:
    return f"{times[0]:%Y-%m-%d %H:%M} to {times[-1]:%Y-%m-%d %H:%M} UTC"


def _write_map(part: Path, path: Path, values, lat, lon, chosen, title, marks) -> None:
    kind = outputs.writer_for(path)
    if kind == "picture":
        from . import plot

        plot.save(plot.figure(values, lat, lon, title=title, marks=marks), part,
                  format=path.suffix.lstrip(".").lower())
    elif kind == "csv":
        outputs.write_csv(part, values, lat, lon)
    elif kind == "geotiff":
        outputs.write_geotiff(part, values, lat, lon, chosen.step_deg, description=title.replace("\n", "; "))
    else:
        import xarray as xr

        array = xr.DataArray(values, coords=cf_coordinates(lat, lon), dims=GRID_DIMS, name="gdop",
                             attrs={"units": "m", **chosen.system.to_attrs()})
        outputs.write_netcdf(part, array, title.replace("\n", "; "))


def _write_fraction(part: Path, path: Path, fraction, chosen, title, marks) -> None:
    threshold = fraction.attrs["threshold_m"]
    if path.suffix.lower() == ".nc":
        fraction.to_dataset(name="fraction_below").to_netcdf(part, engine="netcdf4")
        return
    from . import plot

    plot.save(_fraction_figure(fraction, title, marks, threshold, chosen), part,
              format=path.suffix.lstrip(".").lower())


def _fraction_figure(fraction, title, marks, threshold, chosen):
    from matplotlib.figure import Figure

    from . import plot

    lat, lon = (fraction[name].values for name in GRID_DIMS)
    fig = Figure(figsize=plot.figure_size_in((lat[0], lat[-1]), (lon[0], lon[-1])), dpi=plot.DPI,
                 layout="constrained")
    ax = fig.add_subplot()
    ax.set_aspect(1.0 / np.cos(np.radians((lat[0] + lat[-1]) / 2)))
    mesh = ax.pcolormesh(lon, lat, fraction.values * 100.0, vmin=0.0, vmax=100.0, cmap="viridis",
                         shading="nearest")
    fig.colorbar(mesh, ax=ax, shrink=0.9, pad=0.02, aspect=30).set_label(
        f"time with GDOP below {format_length(threshold)} (%)")
    plot.draw_surroundings(ax, lat, lon, marks)
    ax.set_title(_wrapped(f"{title}\nShare of {_span_text(chosen.times)} with GDOP below "
                          f"{format_length(threshold)}", 84), fontsize=9.5, loc="left")
    return fig


def _write_timeline(part: Path, path: Path, summary, title) -> None:
    times = summary["time"].values
    median, p90 = summary["region_median_m"].values, summary["region_p90_m"].values
    if path.suffix.lower() == ".csv":
        with open(part, "w", encoding="ascii", newline="\n") as out:
            out.write("time_utc,region_median_m,region_p90_m\n")
            for t, m, q in zip(times, median.tolist(), p90.tolist()):
                out.write(f"{np.datetime_as_string(t, unit='s')}Z,{m!r},{q!r}\n")
        return
    import matplotlib.dates as mdates
    from matplotlib.figure import Figure

    from . import plot

    finite = np.concatenate([median[np.isfinite(median)], p90[np.isfinite(p90)]])
    factor, unit = (1000.0, "km") if finite.size and np.nanmax(finite) >= 1000.0 else (1.0, "m")
    fig = Figure(figsize=(7.2, 3.6), dpi=plot.DPI, layout="constrained")
    ax = fig.add_subplot()
    ax.plot(times, median / factor, color="tab:blue", lw=1.6, label="region median")
    ax.plot(times, p90 / factor, color="tab:red", lw=1.6, ls="--", label="region 90th percentile")
    if finite.size and finite.min() > 0 and finite.max() / finite.min() > 10.0:
        ax.set_yscale("log")
    ax.set_ylabel(f"GDOP ({unit})")
    ax.set_xlabel("Time (UTC)")
    ax.xaxis.set_major_formatter(mdates.ConciseDateFormatter(ax.xaxis.get_major_locator()))
    ax.grid(True, color="0.85", lw=0.6)
    ax.legend(frameon=False, fontsize=8)
    ax.set_title(_wrapped(title), fontsize=9.5, loc="left")
    plot.save(fig, part, format=path.suffix.lstrip(".").lower())


def _wrapped(title: str, width: int = 90) -> str:
    import textwrap

    return "\n".join(textwrap.fill(line, width) for line in title.split("\n"))


def main(arguments) -> int:
    """Runs ``series`` or ``sweep``; refusals exit with 2 and write nothing."""
    try:
        if arguments.command == "series":
            return _series(arguments)
        from . import sweep

        return sweep.command(arguments, _paths, _client, UsageError)
    except (UsageError, scenario.ScenarioError, outputs.OutputError) as error:
        print(f"gdopmap: error: {error}", file=sys.stderr)
        return EXIT_USAGE
    except OSError as error:
        print(f"gdopmap: error: cannot write the outputs: {error}", file=sys.stderr)
        return EXIT_FAILED
