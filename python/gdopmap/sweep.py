"""Parameter studies: the region's median and 90th-percentile GDOP over a grid of one or
two parameters of a system.

A parameter is named as a field of the system class or a part of one:

- an error figure or a carrier: ``sigma_time_s``, ``sigma_freq_hz``, ...
- a station's coordinate: ``reference.lon_deg``, ``station2.lat_deg``, ``df_station.height_m``
- a satellite's slot: ``sat2.slot_lon_deg`` turns the satellite's Earth-fixed state about the
  Earth's axis until it stands over that longitude (its inclination, phase and height kept).

Each point of the grid is one map; with a Dask client the maps are tasks on the cluster
and only the two figures of each come back.
"""

from __future__ import annotations

import math
from typing import Any, Sequence

import numpy as np

from . import _checks, cluster
from ._map import compute_map
from ._systems import System
from .series import region_figures

POINT_PARTS = {"lon_deg": 0, "lat_deg": 1, "height_m": 2}


def _turned(point, angle_rad: float):
    c, s = math.cos(angle_rad), math.sin(angle_rad)
    x, y, z = point
    return (c * x - s * y, s * x + c * y, z)


def vary(system: System, name: str, value: float) -> System:
    """The system with the parameter ``name`` set to ``value``."""
    fields = {f.name: f for f in type(system).FIELDS}
    field_name, _, part = name.partition(".")
    field = fields.get(field_name)
    value = _checks.real(name, value)
    if field is not None and not part and field.kind in ("sigma", "carrier"):
        return system.replace(**{field_name: value})
    if field is not None and field.kind == "geodetic" and part in POINT_PARTS:
        point = list(getattr(system, field_name) or ())
        if not point:
            raise ValueError(f"{name}: this {type(system).__name__} has no {field_name}")
        point[POINT_PARTS[part]] = value
        return system.replace(**{field_name: tuple(point)})
    if field is not None and field.kind in ("ecef", "state") and part == "slot_lon_deg":
        state = getattr(system, field_name)
        position = state if field.kind == "ecef" else state[0]
        turn = math.radians(value) - math.atan2(position[1], position[0])
        if field.kind == "ecef":
            return system.replace(**{field_name: _turned(position, turn)})
        return system.replace(**{field_name: (_turned(position, turn), _turned(state[1], turn))})
    choices = []
    for f in fields.values():
        if f.kind in ("sigma", "carrier"):
            choices.append(f.name)
        elif f.kind == "geodetic":
            choices += [f"{f.name}.{p}" for p in POINT_PARTS]
        else:
            choices.append(f"{f.name}.slot_lon_deg")
    raise ValueError(f"{name}: not a parameter of {type(system).__name__} (one of: "
                     f"{', '.join(choices)})")


def _figures(recipe, area, step_deg, threads):
    system = recipe.cls(**recipe.parameters)
    return region_figures(compute_map(system, area, step_deg, threads, progress=False).values)


def sweep(system: System, area: Any, step_deg: float, parameters: dict[str, Sequence[float]],
          client=None, *, threads: int | None = None):
    """The region's median and 90th-percentile GDOP at every point of a parameter grid.

    Parameters
    ----------
    system : the system to vary
    area, step_deg : the region and grid, as for ``compute_map``
    parameters : {name: values}
        One or two parameters (see the module's help for the names) and their values.
    client : dask.distributed.Client or None
        Compute the maps as tasks on the client's cluster.
    threads : threads per map (default: all in process, 1 per task on a cluster)

    Returns
    -------
    xarray.Dataset
        ``region_median_m`` and ``region_p90_m`` over one dimension per parameter, as
        ``series_summary`` defines them.
    """
    import xarray as xr

    if not isinstance(parameters, dict) or not 1 <= len(parameters) <= 2:
        raise ValueError("parameters: expected a dict of one or two parameter names to their values")
    names = list(parameters)
    axes = [np.asarray([_checks.real(f"{n}[{k}]", v) for k, v in enumerate(parameters[n])])
            for n in names]
    for name, values in zip(names, axes):
        if values.size == 0:
            raise ValueError(f"{name}: expected at least one value")
    area_deg, step = _checks.area(area), _checks.step(step_deg)
    points = list(np.ndindex(*(a.size for a in axes)))
    variants = []
    for index in points:
        variant = system
        for name, values, k in zip(names, axes, index):
            variant = vary(variant, name, values[k])
        variants.append(variant)
    if client is None:
        count = _checks.threads(0 if threads is None else threads)
        figures = [region_figures(compute_map(v, area_deg, step, count, progress=False).values)
                   for v in variants]
    else:
        count = _checks.threads(1 if threads is None else threads)
        futures = [client.submit(_figures, cluster._recipe(v), area_deg, step, count, pure=False)
                   for v in variants]
        figures = client.gather(futures)
    shape = tuple(a.size for a in axes)
    median = np.array([f[0] for f in figures]).reshape(shape)
    p90 = np.array([f[1] for f in figures]).reshape(shape)
    coords = {n: a for n, a in zip(names, axes)}
    return xr.Dataset(
        {"region_median_m": (names, median, {"units": "m"}),
         "region_p90_m": (names, p90, {"units": "m"})},
        coords=coords,
        attrs={**system.to_attrs(), "area_deg": list(area_deg), "step_deg": step},
    )


def best_point(result) -> dict[str, float]:
    """The parameter values where the region's median GDOP is least."""
    median = result["region_median_m"].values
    k = np.unravel_index(int(np.nanargmin(median)), median.shape)
    return {name: float(result[name].values[i]) for name, i in zip(result["region_median_m"].dims, k)}


def figure(result, title: str = ""):
    """A plot of a sweep: lines over one parameter, or two maps over two."""
    from matplotlib import colors, patheffects, ticker
    from matplotlib.collections import LineCollection
    from matplotlib.figure import Figure

    from . import coastlines, plot
    from ._map import format_length

    median, p90 = result["region_median_m"], result["region_p90_m"]
    finite = np.concatenate([median.values[np.isfinite(median.values)], p90.values[np.isfinite(p90.values)]])
    factor, unit = (1000.0, "km") if finite.size and finite.max() >= 1000.0 else (1.0, "m")
    best = best_point(result)
    best_text = ", ".join(f"{n} = {v:g}" for n, v in best.items())
    least = float(np.nanmin(median.values))
    if median.ndim == 1:
        name = median.dims[0]
        fig = Figure(figsize=(7.2, 3.8), dpi=plot.DPI, layout="constrained")
        ax = fig.add_subplot()
        x = result[name].values
        ax.plot(x, median.values / factor, color="tab:blue", lw=1.6, marker=".", label="region median")
        ax.plot(x, p90.values / factor, color="tab:red", lw=1.6, ls="--", marker=".",
                label="region 90th percentile")
        ax.plot([best[name]], [least / factor], ls="none", marker="o", ms=9, mfc="none", mec="black",
                label=f"least median: {format_length(least)} at {best_text}")
        if finite.size and finite.min() > 0 and finite.max() / finite.min() > 10.0:
            ax.set_yscale("log")
        ax.set_xlabel(name)
        ax.set_ylabel(f"GDOP ({unit})")
        ax.grid(True, color="0.85", lw=0.6)
        ax.legend(frameon=False, fontsize=8)
        ax.set_title(title, fontsize=9.5, loc="left")
        return fig
    # The first parameter across, the second up; a station's longitude always across.
    x_name, y_name = median.dims
    if x_name.endswith(".lat_deg") and y_name.endswith(".lon_deg"):
        x_name, y_name = y_name, x_name
    x, y = result[x_name].values, result[y_name].values
    same_station = (x_name.endswith(".lon_deg") and y_name.endswith(".lat_deg")
                    and x_name.split(".")[0] == y_name.split(".")[0])
    fig = Figure(figsize=(10.0, 4.8), dpi=plot.DPI, layout="constrained")
    axes = fig.subplots(1, 2, sharex=True, sharey=True)
    for ax, data, words in ((axes[0], median, "region median"), (axes[1], p90, "region 90th percentile")):
        shown = np.ma.masked_invalid(data.transpose(y_name, x_name).values / factor)
        low, high = (float(shown.min()), float(shown.max())) if shown.count() else (1.0, 10.0)
        norm = colors.LogNorm(low, high) if low > 0 and high / low > 30 else colors.Normalize(low, high)
        mesh = ax.pcolormesh(x, y, shown, norm=norm, cmap=plot.COLOUR_MAP, shading="nearest")
        if same_station:
            ax.contour(x, y, shown, levels=8, colors="white", linewidths=0.5, alpha=0.7, norm=norm)
        ax.plot([best[x_name]], [best[y_name]], marker="*", ms=14, mfc="gold", mec="black", ls="none")
        ax.set_title(words, fontsize=9.5)
        ax.set_xlabel(x_name)
        bar = fig.colorbar(mesh, ax=ax, shrink=0.9, pad=0.02, aspect=30)
        bar.set_label(f"{words} GDOP ({unit})")
        bar.ax.yaxis.set_major_formatter(ticker.FuncFormatter(lambda v, _p: f"{v:g}"))
        bar.ax.yaxis.set_minor_formatter(ticker.NullFormatter())
        if same_station:
            shores, borders = coastlines.outlines(float(y[0]), float(y[-1]), float(x[0]), float(x[-1]))
            edge = [patheffects.withStroke(linewidth=1.6, foreground=(1, 1, 1, 0.6))]
            ax.add_collection(LineCollection(shores, colors="0.1", linewidths=0.7, path_effects=edge))
            ax.add_collection(LineCollection(borders, colors="0.1", linewidths=0.6,
                                             linestyles=(0, (4, 2)), path_effects=edge))
            ax.set_aspect(1.0 / np.cos(np.radians((y[0] + y[-1]) / 2)))
            ax.set_xlim(x[0], x[-1])
            ax.set_ylim(y[0], y[-1])
    axes[0].set_ylabel(y_name)
    fig.suptitle(f"{title}\nleast region median {format_length(least)} at {best_text} (star)",
                 fontsize=9.5, x=0.01, ha="left")
    return fig


def _values(text: str):
    name, sep, span = text.partition("=")
    parts = span.split(":")
    try:
        if not sep or len(parts) != 3:
            raise ValueError
        first, last, count = float(parts[0]), float(parts[1]), int(parts[2])
    except ValueError:
        raise ValueError(f"--vary {text}: expected NAME=FIRST:LAST:COUNT, e.g. "
                         f"reference.lon_deg=100:110:21") from None
    if count < 1 or not (math.isfinite(first) and math.isfinite(last)):
        raise ValueError(f"--vary {text}: expected finite FIRST and LAST and a COUNT of 1 or more")
    return name.strip(), np.linspace(first, last, count)


def command(arguments, paths_of, client_for, usage_error) -> int:
    """``gdopmap sweep``: refusals raise ``usage_error`` before anything is computed."""
    import time

    from . import kinds, outputs, plot, scenario

    paths = paths_of("-o", arguments.output, (*outputs.PICTURE_SUFFIXES, ".csv", ".nc"))
    if len({p.resolve() for p in paths}) != len(paths):
        raise usage_error("-o: the same file is given twice")
    if not 1 <= len(arguments.vary) <= 2:
        raise usage_error("--vary: give one or two parameters")
    try:
        parameters = dict(_values(text) for text in arguments.vary)
    except ValueError as error:
        raise usage_error(str(error)) from None
    chosen = scenario.load(arguments.scenario)
    for name, values in parameters.items():
        try:
            vary(chosen.system, name, values[0])
        except ValueError as error:
            raise usage_error(f"--vary {error}") from None
    client = client_for(arguments.scheduler)
    start = time.perf_counter()
    try:
        try:
            result = sweep(chosen.system, chosen.area, chosen.step_deg, parameters, client,
                           threads=arguments.threads)
        except ValueError as error:  # a variant the system classes refuse
            raise usage_error(str(error)) from None
    finally:
        if client is not None:
            client.close()
    title = kinds.title(chosen.system, chosen.title)
    with outputs.staged(paths) as parts:
        for part, path in zip(parts, paths):
            suffix = path.suffix.lower()
            if suffix == ".nc":
                result.to_netcdf(part, engine="netcdf4")
            elif suffix == ".csv":
                _csv(part, result)
            else:
                plot.save(figure(result, title), part, format=suffix.lstrip("."))
    best = best_point(result)
    from ._map import format_length

    print(f"{result['region_median_m'].size} maps; least region median GDOP "
          f"{format_length(float(np.nanmin(result['region_median_m'].values)))} at "
          f"{', '.join(f'{n} = {v:g}' for n, v in best.items())}; "
          f"{time.perf_counter() - start:.3g} s; wrote {', '.join(map(str, paths))}")
    return 0


def _csv(path, result) -> None:
    names = list(result["region_median_m"].dims)
    median, p90 = result["region_median_m"].values, result["region_p90_m"].values
    with open(path, "w", encoding="ascii", newline="\n") as out:
        out.write(",".join(names) + ",region_median_m,region_p90_m\n")
        for index in np.ndindex(*median.shape):
            values = [repr(float(result[n].values[i])) for n, i in zip(names, index)]
            out.write(",".join(values) + f",{float(median[index])!r},{float(p90[index])!r}\n")
