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
from .._gdop_map import GRID_DIMS, cf_coordinates
from .._units import format_length
from ..visibility import hidden_text, of_grid
from . import formats
from .options import (UsageError, add_allow_partial_terrain, add_cluster_options, add_coverage,
                      add_elevation_mask, add_outputs, add_quantity, add_scenario, all_distinct,
                      chosen_mask, client, output_paths, refuse_unless_fits)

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
    add_scenario(run)
    add_outputs(run, "the series, every map, as NetCDF (written map by map)", required=False,
                metavar="SERIES.nc")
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
    add_quantity(run, "what the maps hold and the summaries are of",
                 "cep50 and cep90 are the radii analysts quote")
    add_cluster_options(run)
    add_elevation_mask(run)
    add_allow_partial_terrain(run)
    add_coverage(run)
    run.set_defaults(handler=main)


def _suffixes(option: str) -> str:
    return ", ".join(formats.suffixes(*OUTPUTS[option]))


def main(arguments) -> int:
    groups = _output_groups(arguments)
    chosen = scenario.load(arguments.scenario, allow_partial_terrain=arguments.allow_partial_terrain)
    if len(chosen.times) < 2:
        raise UsageError(f"{arguments.scenario}: [time]: a series needs a span: give start, "
                         f"stop and step_min")
    if arguments.scheduler is None:  # on a cluster the maps live in its workers' memory
        _refuse_too_large(arguments.scenario, chosen, groups, arguments.quantity)
    systems = chosen.systems()
    mask = chosen_mask(arguments, chosen)
    _refuse_unseen(arguments.scenario, chosen, systems, mask)
    cluster_client = client(arguments.scheduler)
    start = time.perf_counter()
    try:
        line = _write(arguments, chosen, systems, mask, groups, cluster_client)
    finally:
        if cluster_client is not None:
            cluster_client.close()
    paths = [p for group in groups.values() for p in group]
    print(f"{line}; {time.perf_counter() - start:.3g} s; wrote {', '.join(map(str, paths))}")
    return 0


def _output_groups(arguments) -> dict[str, list[Path]]:
    """The outputs of each option, refused (UsageError) before the scenario is read when
    none is given or one cannot be written."""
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
    return groups


def _write(arguments, chosen, systems, mask, groups, cluster_client) -> str:
    """Computes the series and writes every output, all or none; gives the line's start.
    With only -o the file is written map by map, one map in memory."""
    paths = [p for group in groups.values() for p in group]
    title = catalogue.title(chosen.system, chosen.title)
    with outputs.staged(paths) as parts:
        part = dict(zip(paths, parts))
        if not any(groups[k] for k in groups if k != "-o"):
            for path in groups["-o"]:
                with outputs.writing(part[path], path):
                    series.write_netcdf(part[path], systems, chosen.area, chosen.step_deg,
                                        chosen.times, cluster_client, threads=arguments.threads,
                                        title=title.replace("\n", "; "),
                                        elevation_mask_deg=mask, quantity=arguments.quantity)
            return f"{len(systems)} maps"
        ds = series.map_series(systems, chosen.area, chosen.step_deg, chosen.times,
                               cluster_client, threads=arguments.threads,
                               elevation_mask_deg=mask, quantity=arguments.quantity)
        if cluster_client is not None:
            ds = cluster_client.persist(ds)
        return _summary_outputs(ds, groups, part, chosen, systems, title, arguments.threshold_m,
                                cluster_client, arguments.coverage)


# Bytes a node costs a series held in memory, each time: its map (8), its visible (1) and
# the copy the summaries reduce (8); and once, the summary maps (6 x 8) and the map being
# computed, or the seven error maps one error product is taken from.
BYTES_PER_NODE_AND_TIME = 17
BYTES_PER_NODE = 48 + 8
BYTES_PER_NODE_WITH_ERRORS = 48 + 56


def _refuse_too_large(source, chosen, groups, quantity: str) -> None:
    """Refuses, before the satellites are propagated, a series that cannot fit."""
    from .. import memory
    from .._map import grid_axes

    lat, lon = grid_axes(chosen.area, chosen.step_deg)
    nodes, times = lat.size * lon.size, len(chosen.times)
    once = BYTES_PER_NODE if quantity == "gdop" else BYTES_PER_NODE_WITH_ERRORS
    in_memory = any(groups[k] for k in groups if k != "-o")
    need = nodes * (once + (times * BYTES_PER_NODE_AND_TIME if in_memory else 0))
    available = memory.available_bytes()
    if available is None:
        return
    room = available - memory.BASELINE_BYTES - nodes * once
    fitting = max(0, room // (nodes * BYTES_PER_NODE_AND_TIME))
    span_min = (chosen.times[-1] - chosen.times[0]).total_seconds() / 60.0
    if in_memory and fitting >= 2:
        change = (f"at most {fitting:,} times fit: a [time] step_min of "
                  f"{span_min / (fitting - 1):.3g} or more, a shorter span, a larger [area] "
                  f"step_deg, or -o SERIES.nc alone (written map by map)")
    elif in_memory:
        change = "a larger [area] step_deg, or -o SERIES.nc alone (written map by map)"
    else:
        change = "a larger [area] step_deg"
    refuse_unless_fits(source, need, f"{times:,} maps of {nodes:,} nodes", change)


def _refuse_unseen(source, chosen, systems, mask) -> None:
    """Refuses a series in which no node sees every satellite at any time."""
    from .._map import grid_axes

    lat, lon = grid_axes(chosen.area, chosen.step_deg)
    if not any(system.counted_nodes(lat, lon, mask).any() for system in systems):
        hidden = of_grid(systems[0], lat, lon, mask).hidden
        raise UsageError(f"{source}: no node sees every satellite at any time of the span "
                         f"(at the start: {hidden_text(hidden, mask)}); nothing written")


def _summary_outputs(ds, groups, part, chosen, systems, title, threshold, cluster_client,
                     coverage_m) -> str:
    """Writes every output but a series written map by map from the series ``ds`` and its
    summary; gives the line ``gdopmap series`` prints."""
    summary = series.series_summary(ds, threshold, coverage_m)
    summary = (summary.compute() if cluster_client is None
               else cluster_client.compute(summary).result())
    product = series.quantity_of(ds)
    covered = "" if coverage_m is None else _coverage_text(summary, product, coverage_m)
    writers = {**_series_writers(ds, summary, chosen, systems, title, product),
               **_summary_map_writers(ds, summary, chosen, systems, title, product, covered)}
    for option, paths in groups.items():
        for path in paths:
            formats.write(part[path], path, writers[option])
    return _summary_report(ds, summary, product, covered)


def _coverage_text(summary, product, coverage_m: float) -> str:
    """The range over the span of the share of the area within ``coverage_m``."""
    shares = summary["region_coverage"].values
    return (f"; {product.label} ≤ {format_length(coverage_m)} over {np.nanmin(shares):.0%} to "
            f"{np.nanmax(shares):.0%} of the area (median {np.nanmedian(shares):.0%})")


def _span_marks(systems):
    """The satellites' tracks over the span, marked on a map of the span (matplotlib only
    for pictures)."""
    return _plot().span_marks(systems)


def _series_writers(ds, summary, chosen, systems, title: str, product) -> dict:
    """The writers of the outputs over time, by option: the series, the fraction below the
    threshold, the timeline and the animation."""
    one_line = title.replace("\n", "; ")
    maps = ds[series.variable_name(product)]
    return {
        "-o": {"netcdf": lambda part, _path: series.write_netcdf(
            part, systems, chosen.area, chosen.step_deg, chosen.times, title=one_line,
            maps=((k, maps[k].values) for k in range(ds.sizes["time"])),
            elevation_mask_deg=ds.attrs.get("elevation_mask_deg"), quantity=product.quantity)},
        "--fraction": {
            "netcdf": lambda part, _path: outputs.write_netcdf(
                part, summary["fraction_below"], one_line),
            "picture": lambda part, path: _save(part, path, _plot().fraction_figure(
                summary["fraction_below"], title, _span_marks(systems), _span_text(chosen.times))),
        },
        "--timeline": {
            "csv": lambda part, _path: _write_timeline_csv(part, summary),
            "picture": lambda part, path: _save(part, path, _plot().timeline_figure(summary, title)),
        },
        "--animation": {"animation": lambda part, path: _plot().write_animation(
            part, path.suffix.lower(), ds, title, [_plot().marks(s) for s in systems])},
    }


def _summary_map_writers(ds, summary, chosen, systems, title: str, product, covered: str) -> dict:
    """The writers of the worst, median and best maps over the span, by option. A node
    counts where it sees every satellite at one time at least."""
    lat, lon = (ds[name].values for name in GRID_DIMS)
    ever = ds["visible"].values.any(axis=0)
    ever = None if ever.all() else ever
    never = ("" if ever is None else
             f"never seen by every satellite, elevation < {ds.attrs.get('elevation_mask_deg'):g}°")
    head, _, rest = title.partition("\n")
    span = _span_text(chosen.times)
    writers = {}
    for option, name, words in _SUMMARY_MAPS:
        values = summary[name].values
        map_title = f"{head}: {words} {product.label} over {span}{covered}\n{rest}"
        writers[option] = formats.map_writers(
            values, lat, lon, chosen.step_deg, map_title,
            lambda part, path, v=values, t=map_title: _save(
                part, path, _plot().figure(v, lat, lon, title=t, marks=_span_marks(systems),
                                           visible=ever, hidden=never, quantity=product.quantity)),
            lambda v=values: _summary_map(v, lat, lon, chosen.system, product, ever),
            column=product.variable, label=product.label, units=product.units, visible=ever)
    return writers


def _summary_report(ds, summary, product, covered: str) -> str:
    """The line of a series: its maps, the best and worst times, the coverage and the
    nodes never seen."""
    seen = ds["visible"].values
    mask = ds.attrs.get("elevation_mask_deg")
    medians = summary["region_median_m"].values
    best, worst = int(np.nanargmin(medians)), int(np.nanargmax(medians))
    unseen = seen.size - int(np.count_nonzero(seen))
    left_out = (f"; {unseen:,} of {seen.size:,} nodes over the span not seen by every satellite "
                f"(elevation < {mask:g} deg) left out" if unseen else "")
    rows, cols = (ds.sizes[name] for name in GRID_DIMS)
    return (f"{ds.sizes['time']} maps of {rows} x {cols} nodes; region median "
            f"{product.label} best {format_length(medians[best])} at {_when(ds, best)}, worst "
            f"{format_length(medians[worst])} at {_when(ds, worst)}{covered}{left_out}")


def _plot():
    from .. import plot  # matplotlib only when a picture is asked for

    return plot


def _when(ds, k: int) -> str:
    return str(np.datetime_as_string(ds["time"].values[k], unit="m")) + " UTC"


def _span_text(times) -> str:
    """The span in few words, for a title: the end's date only as far as it differs."""
    start, stop = times[0], times[-1]
    end = (f"{stop:%H:%M}" if stop.date() == start.date() else
           f"{stop:%m-%d %H:%M}" if stop.year == start.year else f"{stop:%Y-%m-%d %H:%M}")
    return f"{start:%Y-%m-%d %H:%M} to {end} UTC"


def _save(part: Path, path: Path, fig) -> None:
    _plot().save(fig, part, format=path.suffix.lstrip(".").lower())


def _summary_map(values, lat, lon, system, product, visible):
    """A summary map as NetCDF stores it; ``visible`` (None: every node) the nodes seen by
    every satellite at some time of the span."""
    import xarray as xr

    coords = cf_coordinates(lat, lon)
    if visible is not None:
        coords["visible"] = xr.Variable(GRID_DIMS, visible, {
            "long_name": "node seen by every satellite at some time of the span"})
    return xr.DataArray(values, coords=coords, dims=GRID_DIMS, name=series.variable_name(product),
                        attrs={"units": product.units, **system.to_attrs()})


def _write_timeline_csv(part: Path, summary) -> None:
    times = summary["time"].values
    median, p90 = summary["region_median_m"].values, summary["region_p90_m"].values
    with open(part, "w", encoding="ascii", newline="\n") as out:
        out.write("time_utc,region_median_m,region_p90_m\n")
        for t, m, q in zip(times, median.tolist(), p90.tolist()):
            out.write(f"{np.datetime_as_string(t, unit='s')}Z,{m!r},{q!r}\n")
