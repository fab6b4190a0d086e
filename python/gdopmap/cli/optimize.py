"""``gdopmap optimize``: where a scenario's receivers should stand so that its map is best.

    gdopmap optimize SCENARIO.toml --move NAME=REGION [--move ...] [-o BEST.toml] [-o BEST.png]
                     [--objective p90] [--quantity gdop] [--threshold-m M] [--budget N]
                     [--seed N] [--method cma] [--threads N] [--scheduler ADDRESS]

REGION is ``box:LON0,LON1,LAT0,LAT1``, ``slots:LON0,LON1`` (a geostationary satellite's
arc) or a GeoJSON file of a polygon (holes allowed) or of points (candidate sites). The
best scenario is the input with the moved receivers' places changed, its comments and
layout kept; its picture shows the map with the regions, the places as given and the
best found.
"""

from __future__ import annotations

import time
from pathlib import Path

from .. import _checks, outputs, scenario
from .._geo import ecef_to_geodetic
from .._units import format_length
from ..placement import MEASURED_PRODUCTS, METHODS, OBJECTIVES, Region, optimize_placement
from . import formats
from .options import (UsageError, add_cluster_options, add_elevation_mask, add_outputs, add_scenario,
                      bounded, chosen_mask, client, output_paths)

SUFFIXES = (".toml", *formats.PICTURE_SUFFIXES)


def add_commands(commands) -> None:
    run = commands.add_parser("optimize", help="find where the receivers should stand so that the map is best")
    add_scenario(run)
    run.add_argument("--move", action="append", required=True, metavar="NAME=REGION",
                     help="a receiver that may move and where: box:LON0,LON1,LAT0,LAT1, slots:LON0,LON1 "
                          "or a GeoJSON file of a polygon or of points (candidate sites); once per receiver")
    add_outputs(run, "the best scenario (.toml, comments kept) or its picture "
                     f"({', '.join(formats.PICTURE_SUFFIXES)}); may be given several times", required=False)
    run.add_argument("--objective", choices=tuple(OBJECTIVES), default="p90",
                     help="the area's statistic made best (default p90; coverage needs --threshold-m)")
    run.add_argument("--quantity", choices=tuple(MEASURED_PRODUCTS), default="gdop",
                     help="the map measured (default gdop)")
    run.add_argument("--threshold-m", type=bounded(float, 0.0, None, "metres", "a length in metres"),
                     metavar="M", help="coverage's limit: the share of the nodes at or under M metres")
    run.add_argument("--budget", type=bounded(int, 2, None, "a whole number of maps", "2 maps or more"),
                     default=2000, metavar="N", help="the most maps computed (default 2000)")
    run.add_argument("--seed", type=bounded(int, 0, None, "a whole number", "0 or more"), default=0,
                     metavar="N", help="the search's seed: the same seed, the same search (default 0)")
    run.add_argument("--method", choices=METHODS, default="cma", help="the search (default cma)")
    add_cluster_options(run)
    add_elevation_mask(run)
    run.set_defaults(handler=main)


def _numbers(text: str, listed: str, count: int) -> list[float]:
    try:
        values = [float(v) for v in listed.split(",")]
    except ValueError:
        values = []
    if len(values) != count:
        raise UsageError(f"--move {text}: expected {count} numbers separated by commas")
    return values


def region(text: str) -> tuple[str, Region]:
    """A --move's receiver name and region; UsageError naming the --move."""
    name, sep, where = text.partition("=")
    if not sep or not name.strip() or not where.strip():
        raise UsageError(f"--move {text}: expected NAME=REGION, e.g. df1=box:28,30,40,42")
    name, where = name.strip(), where.strip()
    kind, colon, rest = where.partition(":")
    try:
        if colon and kind == "box":
            return name, Region.box(*_numbers(text, rest, 4))
        if colon and kind == "slots":
            return name, Region.slots(*_numbers(text, rest, 2))
        if not Path(where).is_file():
            raise UsageError(f"--move {text}: expected box:LON0,LON1,LAT0,LAT1, slots:LON0,LON1 or a "
                             f"GeoJSON file; there is no file {where!r}")
        return name, Region.read(where)
    except _checks.Refusal as refusal:
        raise UsageError(f"--move {text}: {refusal.argument.name}: {refusal.reason}") from None


def main(arguments) -> int:
    paths = output_paths("-o", arguments.output, SUFFIXES)
    chosen = scenario.load(arguments.scenario)
    moves, texts = {}, {}
    for text in arguments.move:
        name, found = region(text)
        if name in moves:
            raise UsageError(f"--move {text}: {name} is given a region twice")
        moves[name], texts[name] = found, text
    document = _document(arguments.scenario) if any(p.suffix.lower() == ".toml" for p in paths) else None
    if document is not None:
        for name in moves:
            _receiver_table(document, name, texts[name], chosen)
    cluster_client = client(arguments.scheduler)
    start = time.perf_counter()
    try:
        result = optimize_placement(
            chosen.system, chosen.area, chosen.step_deg, moves, objective=arguments.objective,
            quantity=arguments.quantity, threshold_m=arguments.threshold_m, budget=arguments.budget,
            seed=arguments.seed, method=arguments.method,
            # One thread a task on a cluster, whose workers run tasks side by side.
            threads=arguments.threads if arguments.threads is not None else 0 if cluster_client is None else 1,
            elevation_mask_deg=chosen_mask(arguments, chosen), client=cluster_client)
    except _checks.Refusal as refusal:
        where = refusal.argument
        if where.owner == "move" and where.name in texts:
            raise UsageError(f"--move {texts[where.name]}: {refusal.reason}") from None
        option = {"threshold_m": "--threshold-m", "budget": "--budget", "method": "--method",
                  "network": arguments.scenario}.get(where.name, where.name)
        raise UsageError(f"{option}: {refusal.reason}") from None
    finally:
        if cluster_client is not None:
            cluster_client.close()
    seconds = time.perf_counter() - start
    writers = {".toml": lambda part: part.write_text(_best_text(document, result, chosen), encoding="utf-8")}
    with outputs.staged(paths) as temporary:
        for part, path in zip(temporary, paths):
            with outputs.writing(part, path):
                if path.suffix.lower() == ".toml":
                    writers[".toml"](part)
                else:
                    _picture(part, path, result, chosen, moves, arguments)
    print(_report(result, arguments, seconds, paths))
    return 0


def _document(source: str):
    import tomlkit

    return tomlkit.parse(Path(source).read_text(encoding="utf-8"))


def _receiver_table(document, name: str, text: str, chosen):
    """The receiver's table in the scenario's document; a satellite given by its elements
    cannot be moved along slots, which its elements do not hold."""
    receivers = document["system"].get("receivers") if "receivers" in document["system"] else document.get("receivers")
    if receivers is None or name not in receivers:
        return None  # not a receiver: optimize_placement names it
    table = receivers[name]
    if "tle" in table:
        raise UsageError(f"--move {text}: {name} is given by its two-line elements, which fix its orbit; "
                         f"give it by slot_lon_deg to move it along the arc")
    return table


def _best_text(document, result, chosen) -> str:
    """The scenario with the moved receivers where the search put them."""
    import tomlkit

    placed = result.network.parameters()["receivers"]
    for name in result.positions:
        table = _receiver_table(document, name, name, chosen)
        receiver = placed[name]
        if table.get("type") == "station":
            table["lon_deg"], table["lat_deg"] = receiver.position[0], receiver.position[1]
        elif "slot_lon_deg" in table:
            table["slot_lon_deg"] = ecef_to_geodetic(*receiver.state[0])[0]
        else:
            table["position_m"] = tomlkit.array(list(receiver.state[0]))
            table["velocity_mps"] = tomlkit.array(list(receiver.state[1]))
    return tomlkit.dumps(document)


def _picture(part: Path, path: Path, result, chosen, moves, arguments) -> None:
    from .. import compute_error_maps, compute_map, plot
    from ..plot.placement import add_placement

    mask = chosen_mask(arguments, chosen)
    change = f"{arguments.objective} {_told(result.initial_value, arguments)} → {_told(result.value, arguments)}"
    heading = f"{chosen.title}; placed: {change}" if chosen.title else f"placed: {change}"
    if arguments.quantity == "gdop":
        fig = plot.plot_map(compute_map(result.network, chosen.area, chosen.step_deg, elevation_mask_deg=mask),
                            heading)
    else:
        maps = compute_error_maps(result.network, chosen.area, chosen.step_deg, elevation_mask_deg=mask)
        fig = plot.plot_error_maps(maps.to_xarray(), result.network, arguments.quantity.replace("_", "-"), None,
                                   heading)
    add_placement(fig, chosen.system, result.network, moves)
    plot.save(fig, part, format=path.suffix.lstrip(".").lower())


def _told(value: float, arguments) -> str:
    return f"{value:.1%}" if arguments.objective == "coverage" else format_length(value)


def _report(result, arguments, seconds: float, paths) -> str:
    places = "; ".join(f"{name} {lon:.4f}, {lat:.4f}" for name, (lon, lat, _) in result.positions.items())
    written = f"; wrote {', '.join(map(str, paths))}" if paths else ""
    return (f"{arguments.objective} {arguments.quantity}: as given {_told(result.initial_value, arguments)}, best "
            f"{_told(result.value, arguments)} after {result.evaluations} maps in {seconds:.3g} s; {places}{written}")
