"""``gdopmap sweep``: the region's median and 90th-percentile GDOP over a grid of one or two
parameters.

    gdopmap sweep SCENARIO.toml --vary NAME=FIRST:LAST:COUNT [--vary ...] -o OUT [-o OUT ...]
                  [--threads N] [--scheduler ADDRESS]
"""

from __future__ import annotations

import math
import time

import numpy as np

from .. import catalogue, outputs, scenario
from .._units import format_length
from .._error_maps import QUANTITIES
from ..sweep import best_point, netcdf_names, sweep, vary
from . import formats
from .options import (UsageError, add_allow_partial_terrain, add_cluster_options,
                      add_elevation_mask, add_outputs, add_quantity, add_scenario, chosen_mask,
                      client, output_paths)

FORMATS = ("picture", "csv", "netcdf")


def add_commands(commands) -> None:
    run = commands.add_parser("sweep", help="the region's median and 90th-percentile GDOP "
                                            "over a grid of one or two parameters")
    add_scenario(run)
    run.add_argument("--vary", action="append", required=True, metavar="NAME=FIRST:LAST:COUNT",
                     help="a parameter and its values, e.g. reference.lon_deg=100:110:21, "
                          "sigma_time_s=10e-9:100e-9:10 or sat2.slot_lon_deg=95:125:31; "
                          "once or twice")
    add_outputs(run, f"the plot ({', '.join(formats.PICTURE_SUFFIXES)}), the table (.csv) "
                     "or NetCDF (.nc)")
    add_quantity(run, "the map whose region median and 90th percentile are swept")
    add_cluster_options(run)
    add_elevation_mask(run)
    add_allow_partial_terrain(run)
    run.set_defaults(handler=main)


def _values(text: str):
    name, sep, span = text.partition("=")
    parts = span.split(":")
    try:
        if not sep or len(parts) != 3:
            raise ValueError
        first, last, count = float(parts[0]), float(parts[1]), int(parts[2])
    except ValueError:
        raise UsageError(f"--vary {text}: expected NAME=FIRST:LAST:COUNT, e.g. "
                         f"reference.lon_deg=100:110:21") from None
    if count < 1 or not (math.isfinite(first) and math.isfinite(last)):
        raise UsageError(f"--vary {text}: expected finite FIRST and LAST and a COUNT of 1 or more")
    return name.strip(), np.linspace(first, last, count)


def main(arguments) -> int:
    """Refusals raise ``UsageError`` before anything is computed."""
    paths = output_paths("-o", arguments.output, formats.suffixes(*FORMATS))
    if not 1 <= len(arguments.vary) <= 2:
        raise UsageError("--vary: give one or two parameters")
    parameters = dict(_values(text) for text in arguments.vary)
    chosen = scenario.load(arguments.scenario, allow_partial_terrain=arguments.allow_partial_terrain)
    for name, values in parameters.items():
        try:
            vary(chosen.system, name, values[0])
        except ValueError as error:
            raise UsageError(f"--vary {error}") from None
    cluster_client = client(arguments.scheduler)
    start = time.perf_counter()
    try:
        try:
            result = sweep(chosen.system, chosen.area, chosen.step_deg, parameters, cluster_client,
                           threads=arguments.threads,
                           elevation_mask_deg=chosen_mask(arguments, chosen),
                           quantity=arguments.quantity)
        except ValueError as error:  # a variant the system classes refuse
            raise UsageError(str(error)) from None
    finally:
        if cluster_client is not None:
            cluster_client.close()
    if np.isnan(result["region_median_m"].values).all():
        raise UsageError(f"{arguments.scenario}: no variant of the sweep has a node seen by "
                         f"every satellite; nothing written")
    title = catalogue.title(chosen.system, chosen.title, leave_out=tuple(parameters))

    def picture(part, path) -> None:
        from .. import plot

        plot.save(plot.sweep_figure(result, title, chosen.system), part, format=path.suffix.lstrip(".").lower())

    formats.write_all(paths, {
        "netcdf": lambda part, _path: outputs.write_netcdf(
            part, netcdf_names(result, chosen.system), title.replace("\n", "; ")),
        "csv": lambda part, _path: _write_csv(part, result),
        "picture": picture,
    })
    best = best_point(result)
    print(f"{result['region_median_m'].size} maps; least region median "
          f"{QUANTITIES[arguments.quantity].label} "
          f"{format_length(float(np.nanmin(result['region_median_m'].values)))} at "
          f"{', '.join(f'{n} = {v:g}' for n, v in best.items())}; "
          f"{time.perf_counter() - start:.3g} s; wrote {', '.join(map(str, paths))}")
    return 0


def _write_csv(path, result) -> None:
    names = list(result["region_median_m"].dims)
    median, p90 = result["region_median_m"].values, result["region_p90_m"].values
    with open(path, "w", encoding="ascii", newline="\n") as out:
        out.write(",".join(names) + ",region_median_m,region_p90_m\n")
        for index in np.ndindex(*median.shape):
            values = [repr(float(result[n].values[i])) for n, i in zip(names, index)]
            out.write(",".join(values) + f",{float(median[index])!r},{float(p90[index])!r}\n")
