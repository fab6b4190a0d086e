"""``gdopmap run``: the map a scenario describes, written to every output asked for."""

from __future__ import annotations

import math
import time
from pathlib import Path
from typing import Any, NamedTuple

import numpy as np

from .. import catalogue, scenario
from .._error_maps import QUANTITIES, compute_error_maps
from .._gdop_map import coverage
from .._map import compute_map
from .._units import format_length
from . import formats
from .options import (Failure, UsageError, add_allow_partial_terrain, add_coverage, add_dpi,
                      add_elevation_mask, add_outputs, add_quantity, add_scenario, add_threads,
                      chosen_mask, confidence, output_paths, refuse_unless_fits)

# Bytes a node costs a run: the GDOP map (8), the copy its summary sorts (8), its visible
# and the masks made from it (2); with the error products, their seven maps instead of one.
BYTES_PER_NODE = 18
BYTES_PER_NODE_WITH_ERRORS = 66
# The probability the picture's error ellipses hold unless told otherwise.
ELLIPSES = 0.95


def add_commands(commands) -> None:
    run = commands.add_parser("run", help="compute the map a scenario describes and write it")
    add_scenario(run)
    add_outputs(run, f"an output file, its format by suffix: {', '.join(formats.SUFFIXES)}; "
                     "may be given several times")
    add_threads(run)
    add_dpi(run)
    add_quantity(run, "what the picture, .tif and .csv show",
                 "for any other quantity the .nc holds every error product (for a link quantity, "
                 "every link map)", links=True)
    shown = run.add_mutually_exclusive_group()
    shown.add_argument("--ellipses", type=confidence, default=ELLIPSES, metavar="P",
                       help="draw on the picture the error ellipses holding probability P "
                            f"(default {ELLIPSES:g})")
    shown.add_argument("--no-ellipses", dest="ellipses", action="store_const", const=None,
                       help="draw no error ellipses")
    add_elevation_mask(run)
    add_allow_partial_terrain(run)
    add_coverage(run)
    run.set_defaults(handler=main)


def main(arguments) -> int:
    paths = output_paths("-o", arguments.output, formats.SUFFIXES)
    chosen = scenario.load(arguments.scenario, allow_partial_terrain=arguments.allow_partial_terrain)
    print(write_map(arguments.scenario, chosen, paths, arguments.quantity,
                    mask=chosen_mask(arguments, chosen),
                    threads=0 if arguments.threads is None else arguments.threads,
                    dpi=arguments.dpi, ellipses=arguments.ellipses, coverage_m=arguments.coverage))
    return 0


def write_map(source: str, chosen, paths: list[Path], quantity_name: str = "gdop", *,
              mask: float | None, threads: int = 0, dpi: float | None = None,
              ellipses: float | None = ELLIPSES, coverage_m: float | None = None) -> str:
    """Computes the map of the scenario ``chosen`` (read from ``source``) with the elevation
    mask ``mask`` and writes it to every path, all or none, as ``gdopmap run`` does; gives
    the line it prints. Raises UsageError for a map refused before it is computed (too
    large for the memory, or seen nowhere) and Failure when computing it fails."""
    if quantity_name not in QUANTITIES:
        return _write_link_map(source, chosen, paths, quantity_name, mask=mask, threads=threads, dpi=dpi)
    quantity = QUANTITIES[quantity_name]
    with_errors = _needs_error_products(quantity, paths, ellipses)
    refuse_too_large(source, chosen, with_errors, quantity.quantity == "gdop")
    computed = _compute(source, chosen, with_errors, threads, mask)
    summary = computed.gdop_map.summary
    if not summary.visible_count:
        raise UsageError(f"{source}: {summary}; nothing written")
    shown = _shown(computed, chosen, quantity, coverage_m)
    writing = time.perf_counter()
    formats.write_all(paths, _writers(computed, shown, chosen, quantity, ellipses, dpi))
    return _report(computed, shown, chosen, quantity, paths, time.perf_counter() - writing)


class _Computed(NamedTuple):
    """A run's map: the GDOP's, the error products' when something shown needs them (their
    gdop_m bit for bit the GDOP map), and the seconds they took."""

    gdop_map: Any
    errors: Any | None
    seconds: float


class _Shown(NamedTuple):
    """What the files show: the quantity's ``values``, the nodes ``visible`` where a
    satellite is below some node's horizon (else None), the ``instant`` of a scenario over
    time, the ``covered`` share's words, and the picture's ``heading`` and the files'
    ``title``."""

    values: Any
    visible: Any | None
    instant: str
    covered: str
    heading: str
    title: str


def _needs_error_products(quantity, paths: list[Path], ellipses: float | None) -> bool:
    """Whether the outputs show an error product: the quantity, or a picture's ellipses.
    Refuses them (Failure) without xarray."""
    picture_asked = any(formats.format_of(path) == "picture" for path in paths)
    needed = quantity.quantity != "gdop" or (picture_asked and ellipses is not None)
    if needed:
        try:
            import xarray  # noqa: F401  (imported before the clock starts)
        except ImportError:
            raise Failure("xarray is needed for the error products: pip install 'gdopmap[all]'") from None
    return needed


def _compute(source: str, chosen, with_errors: bool, threads: int, mask: float | None) -> _Computed:
    """The map of ``chosen``, with its error products if ``with_errors``; a progress bar
    shows on a terminal for a map of more than about a second."""
    start = time.perf_counter()
    try:
        if with_errors:
            errors = compute_error_maps(chosen.system, chosen.area, chosen.step_deg, threads,
                                        elevation_mask_deg=mask)
            return _Computed(errors.gdop, errors, time.perf_counter() - start)
        gdop_map = compute_map(chosen.system, chosen.area, chosen.step_deg, threads,
                               elevation_mask_deg=mask)
        return _Computed(gdop_map, None, time.perf_counter() - start)
    except MemoryError:
        raise Failure(f"{source}: not enough memory for this map; a larger [area] step_deg "
                      "makes a smaller one") from None


def _shown(computed: _Computed, chosen, quantity, coverage_m: float | None) -> _Shown:
    gdop_map = computed.gdop_map
    # Where a satellite is below the horizon the files hold no value.
    visible = gdop_map.counted if gdop_map.summary.hidden else None
    values = gdop_map.values if computed.errors is None else computed.errors.maps[quantity.variable]
    # A scenario over time is mapped at its start: the picture, the files and the summary
    # say which instant they show.
    instant = f"{chosen.times[0]:%Y-%m-%d %H:%M} UTC" if chosen.times else ""
    covered = ""
    if coverage_m is not None:
        share = coverage(values, visible, coverage_m)
        covered = f"{quantity.label} ≤ {format_length(coverage_m)} over {share:.1%} of the area"
    heading = chosen.title if not covered else f"{chosen.title or type(chosen.system).TITLE}; {covered}"
    title = catalogue.title(chosen.system, heading, quantity.label, instant=instant)
    return _Shown(values, visible, instant, covered, heading, title)


def _writers(computed: _Computed, shown: _Shown, chosen, quantity, ellipses: float | None,
             dpi: float | None) -> dict[str, formats.Writer]:
    gdop_map, errors = computed.gdop_map, computed.errors

    def picture(part: Path, path: Path) -> None:
        from .. import plot  # matplotlib only when a picture is asked for

        if errors is not None:
            fig = plot.plot_error_maps(errors.to_xarray(), chosen.system, quantity.quantity,
                                       ellipses, shown.heading, hidden=gdop_map.summary.hidden,
                                       instant=shown.instant, relief=chosen.terrain)
        else:
            fig = plot.plot_map(gdop_map, shown.heading, instant=shown.instant, relief=chosen.terrain)
        plot.save(fig, part, format=path.suffix.lstrip(".").lower(), dpi=dpi or plot.DPI)

    def netcdf():
        # Every error product with any quantity but the GDOP.
        return errors.to_xarray() if quantity.quantity != "gdop" else gdop_map.to_xarray()

    return formats.map_writers(
        shown.values, gdop_map.lat_deg, gdop_map.lon_deg, gdop_map.step_deg, shown.title,
        picture, netcdf, column=quantity.variable, label=quantity.label, units=quantity.units,
        visible=shown.visible,
        attrs={"time_utc": f"{chosen.times[0]:%Y-%m-%dT%H:%M:%SZ}"} if chosen.times else None)


def _report(computed: _Computed, shown: _Shown, chosen, quantity, paths: list[Path],
            written_s: float) -> str:
    """The line ``gdopmap run`` prints: the map, the range of the quantity shown, the
    coverage, the times and the files."""
    summary = computed.gdop_map.summary
    values = shown.values if shown.visible is None else shown.values[shown.visible]
    told = "" if quantity.quantity == "gdop" else f"; {_range_text(quantity.label, values)}"
    if shown.covered:
        of = f" (of the {summary.visible_count:,} nodes seen by every satellite)" if summary.hidden else ""
        told += f"; coverage: {shown.covered}{of}"
    told += _hearing_text(computed.gdop_map)
    at = f" at {shown.instant}" if shown.instant else ""
    return (f"{type(chosen.system).__name__}{at}: {summary}{told}; computed in "
            f"{computed.seconds:.3g} s, written in {written_s:.3g} s; wrote "
            f"{', '.join(map(str, paths))}")


def _link_maps_of(source: str, chosen, threads: int, mask: float | None):
    from .._link_maps import link_maps

    try:
        return link_maps(chosen.system, chosen.area, chosen.step_deg, threads, elevation_mask_deg=mask)
    except MemoryError:
        raise Failure(f"{source}: not enough memory for these link maps; a larger [area] step_deg "
                      "makes smaller ones") from None


def _write_link_map(source: str, chosen, paths: list[Path], quantity_name: str, *, mask: float | None,
                    threads: int, dpi: float | None) -> str:
    """``gdopmap run --quantity heard-by`` or ``snr:NAME``: a network's link map, with the
    map's summary and what each receiver hears."""
    from .._link_maps import LINK_QUANTITIES, link_values, linked_receivers
    from .._network import Network

    head, _, receiver = quantity_name.partition(":")
    system = chosen.system
    if not isinstance(system, Network) or system.emitter is None:
        raise UsageError(f"{source}: --quantity {quantity_name} shows a network's links; this scenario's "
                         f"system has no [system.emitter]")
    if receiver:
        linked = linked_receivers(system)
        if receiver not in linked:
            raise UsageError(f"{source}: --quantity {quantity_name}: no receiver {receiver!r} with a link that a "
                             f"measurement uses (those: {', '.join(linked) or 'none'})")
    quantity = LINK_QUANTITIES[head]
    refuse_too_large(source, chosen, False, False, more_per_node=_link_bytes_per_node(system))
    start = time.perf_counter()
    gdop_map = _compute(source, chosen, False, threads, mask).gdop_map
    maps = _link_maps_of(source, chosen, threads, mask)
    seconds = time.perf_counter() - start
    values = link_values(maps, head, receiver or None)
    values = np.where(np.isposinf(values), np.nan, values)  # a station's own node: crossed as a receiver
    label = f"{receiver}'s input SNR" if receiver else quantity.label
    instant = f"{chosen.times[0]:%Y-%m-%d %H:%M} UTC" if chosen.times else ""
    title = catalogue.title(system, chosen.title, label, instant=instant)

    def picture(part: Path, path: Path) -> None:
        from .. import plot

        fig = plot.figure(values, gdop_map.lat_deg, gdop_map.lon_deg, title=title,
                          marks=plot.marks(system), quantity=quantity.quantity,
                          horizons=system.horizons(gdop_map.lat_deg, gdop_map.lon_deg, mask))
        plot.save(fig, part, format=path.suffix.lstrip(".").lower(), dpi=dpi or plot.DPI)

    def netcdf():
        # NetCDF holds no booleans: where a receiver hears and a measurement is used, 0 or 1.
        return maps.assign(heard=maps.heard.astype(np.int8), used=maps.used.astype(np.int8))

    writing = time.perf_counter()
    formats.write_all(paths, formats.map_writers(
        values, gdop_map.lat_deg, gdop_map.lon_deg, gdop_map.step_deg, title, picture, netcdf,
        column=quantity.variable if not receiver else f"snr_db_{receiver}", label=label, units=quantity.units,
        attrs={"time_utc": f"{chosen.times[0]:%Y-%m-%dT%H:%M:%SZ}"} if chosen.times else None))
    finite = values[np.isfinite(values)]
    shown = (f"{label} min {finite.min():.3g}, median {np.median(finite):.3g}, max {finite.max():.3g}"
             f"{' dB' if receiver else ''}" if finite.size else f"{label}: no value")
    return (f"Network: {gdop_map.summary}; {shown}{_hearing_text(gdop_map, maps)}; computed in {seconds:.3g} s, "
            f"written in {time.perf_counter() - writing:.3g} s; wrote {', '.join(map(str, paths))}")


def _link_bytes_per_node(system) -> int:
    """What link maps cost a node: each receiver's SNR and hearing (9 bytes, and as much
    again for the Dataset's copies), each measurement's sigma and use (9)."""
    return 18 * len(system.parameters()["receivers"]) + 9 * len(system.measurements) + 8


def _hearing_text(gdop_map, maps=None) -> str:
    """For a network with an emitter, the share of the area each linked receiver hears
    (``maps``, its link maps, computed here when not given; the map's summary says where
    the fix rests on fewer measurements); empty for every other system."""
    from .._link_maps import link_maps, linked_receivers

    system = gdop_map.system
    if getattr(system, "emitter", None) is None:
        return ""
    if maps is None:
        maps = link_maps(system, gdop_map.area, gdop_map.step_deg, elevation_mask_deg=gdop_map.elevation_mask_deg)
    shares = ", ".join(f"{name} {float(maps.heard.sel(receiver=name).mean()):.0%}"
                       for name in linked_receivers(system))
    return f"; heard over {shares} of the area"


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
