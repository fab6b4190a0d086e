"""``gdopmap series``: maps over the scenario's time span, their summaries, a timeline and
an animation.

    gdopmap series SCENARIO.toml [-o SERIES.nc] [--worst OUT] [--median OUT] [--best OUT]
                   [--fraction OUT --threshold-m M] [--timeline OUT] [--animation OUT]
                   [--threads N] [--scheduler ADDRESS]

A series needs the scenario's [time] table (start, stop, step_min).
"""

from __future__ import annotations

import time
from pathlib import Path

import numpy as np

from .. import catalogue, outputs, scenario, series
from .._map import GRID_DIMS, cf_coordinates, format_length
from . import formats
from .options import UsageError, add_cluster_options, all_distinct, client, output_paths

# The summaries of each node over the span, as maps: option, variable, words for a title.
_SUMMARY_MAPS = (("--worst", "worst_m", "worst"), ("--median", "median_m", "median"),
                 ("--best", "best_m", "best"))
# The formats each output option writes.
OUTPUTS = {
    "-o": ("netcdf",),
    **{option: formats.MAP_FORMATS for option, _, _ in _SUMMARY_MAPS},
    "--fraction": ("picture", "netcdf"),
    "--timeline": ("picture", "csv"),
    "--animation": ("animation",),
}


def add_commands(commands) -> None:
    run = commands.add_parser("series", help="maps over the scenario's time span, their "
                                             "summaries, a timeline and an animation")
    run.add_argument("scenario", metavar="SCENARIO.toml")
    run.add_argument("-o", "--output", action="append", default=[], metavar="SERIES.nc",
                     help="the series, every map, as NetCDF (written map by map)")
    for name, what in (("worst", "the worst GDOP of each node over the span"),
                       ("median", "the median GDOP of each node over the span"),
                       ("best", "the best GDOP of each node over the span")):
        run.add_argument(f"--{name}", action="append", default=[], metavar="OUT",
                         help=f"{what}, as a map: {_suffixes(f'--{name}')}")
    run.add_argument("--fraction", action="append", default=[], metavar="OUT",
                     help="the fraction of the span each node's GDOP is below --threshold-m: "
                          f"{_suffixes('--fraction')}")
    run.add_argument("--threshold-m", type=float, metavar="M", help="GDOP threshold in metres")
    run.add_argument("--timeline", action="append", default=[], metavar="OUT",
                     help="the region's median and 90th percentile against time: "
                          f"{_suffixes('--timeline')}")
    run.add_argument("--animation", action="append", default=[], metavar="OUT",
                     help="the maps in turn: .gif, or .mp4 where ffmpeg is installed")
    add_cluster_options(run)
    run.set_defaults(handler=main)


def _suffixes(option: str) -> str:
    return ", ".join(formats.suffixes(*OUTPUTS[option]))


def main(arguments) -> int:
    given = {option: getattr(arguments, "output" if option == "-o" else option[2:]) for option in OUTPUTS}
    groups = {option: output_paths(option, given[option], formats.suffixes(*OUTPUTS[option]))
              for option in OUTPUTS}
    all_distinct(groups)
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
    systems = chosen.systems()
    cluster_client = client(arguments.scheduler)

    start = time.perf_counter()
    paths = [p for group in groups.values() for p in group]
    title = catalogue.title(chosen.system, chosen.title)
    try:
        with outputs.staged(paths) as parts:
            part = dict(zip(paths, parts))
            summaries_wanted = any(groups[k] for k in groups if k != "-o")
            if not summaries_wanted:  # only the file: map by map, one map in memory
                for path in groups["-o"]:
                    series.write_netcdf(part[path], systems, chosen.area, chosen.step_deg,
                                        chosen.times, cluster_client, threads=arguments.threads,
                                        title=title.replace("\n", "; "))
                line = f"{len(systems)} maps"
            else:
                ds = series.map_series(systems, chosen.area, chosen.step_deg, chosen.times,
                                       cluster_client, threads=arguments.threads)
                if cluster_client is not None:
                    ds = cluster_client.persist(ds)
                line = _summary_outputs(ds, groups, part, chosen, systems, title,
                                        arguments.threshold_m, cluster_client)
    finally:
        if cluster_client is not None:
            cluster_client.close()
    print(f"{line}; {time.perf_counter() - start:.3g} s; wrote {', '.join(map(str, paths))}")
    return 0


def _summary_outputs(ds, groups, part, chosen, systems, title, threshold, cluster_client) -> str:
    summary = series.series_summary(ds, threshold)
    if cluster_client is not None:
        summary = cluster_client.compute(summary).result()
    else:
        summary = summary.compute()
    lat, lon = (ds[name].values for name in GRID_DIMS)
    one_line = title.replace("\n", "; ")
    span = _span_text(chosen.times)
    marks = lambda: _plot().marks(chosen.system)  # noqa: E731  (matplotlib only for pictures)
    writers = {
        "-o": {"netcdf": lambda part, _path: series.write_netcdf(
            part, systems, chosen.area, chosen.step_deg, chosen.times, title=one_line,
            maps=((k, ds["gdop"][k].values) for k in range(ds.sizes["time"])))},
        "--fraction": {
            "netcdf": lambda part, _path: outputs.write_netcdf(
                part, summary["fraction_below"], one_line),
            "picture": lambda part, path: _save(part, path, _plot().fraction_figure(
                summary["fraction_below"], title, marks(), span)),
        },
        "--timeline": {
            "csv": lambda part, _path: _write_timeline_csv(part, summary),
            "picture": lambda part, path: _save(part, path, _plot().timeline_figure(summary, title)),
        },
        "--animation": {"animation": lambda part, path: _plot().write_animation(
            part, path.suffix.lower(), ds, title, marks())},
    }
    head, _, rest = title.partition("\n")
    for option, name, words in _SUMMARY_MAPS:
        values = summary[name].values
        map_title = f"{head}: {words} GDOP over {span}\n{rest}"
        writers[option] = formats.map_writers(
            values, lat, lon, chosen.step_deg, map_title,
            lambda part, path, v=values, t=map_title: _save(
                part, path, _plot().figure(v, lat, lon, title=t, marks=marks())),
            lambda v=values: _summary_map(v, lat, lon, chosen.system))
    for option, paths in groups.items():
        for path in paths:
            formats.write(part[path], path, writers[option])
    medians = summary["region_median_m"].values
    best, worst = int(np.nanargmin(medians)), int(np.nanargmax(medians))
    return (f"{ds.sizes['time']} maps of {lat.size} x {lon.size} nodes; region median GDOP "
            f"best {format_length(medians[best])} at {_when(ds, best)}, worst "
            f"{format_length(medians[worst])} at {_when(ds, worst)}")


def _plot():
    from .. import plot  # matplotlib only when a picture is asked for

    return plot


def _when(ds, k: int) -> str:
    return str(np.datetime_as_string(ds["time"].values[k], unit="m")) + " UTC"


def _span_text(times) -> str:
    return f"{times[0]:%Y-%m-%d %H:%M} to {times[-1]:%Y-%m-%d %H:%M} UTC"


def _save(part: Path, path: Path, fig) -> None:
    _plot().save(fig, part, format=path.suffix.lstrip(".").lower())


def _summary_map(values, lat, lon, system):
    import xarray as xr

    return xr.DataArray(values, coords=cf_coordinates(lat, lon), dims=GRID_DIMS, name="gdop",
                        attrs={"units": "m", **system.to_attrs()})


def _write_timeline_csv(part: Path, summary) -> None:
    times = summary["time"].values
    median, p90 = summary["region_median_m"].values, summary["region_p90_m"].values
    with open(part, "w", encoding="ascii", newline="\n") as out:
        out.write("time_utc,region_median_m,region_p90_m\n")
        for t, m, q in zip(times, median.tolist(), p90.tolist()):
            out.write(f"{np.datetime_as_string(t, unit='s')}Z,{m!r},{q!r}\n")
