"""Placement: evaluations per second of 201 x 201 GDOP maps of the four-station DF network
with two stations moving, on every thread of the machine.

1. The whole search, optimize_placement (CMA-ES, budget 2000; differential evolution and
   the random search beside it), its maps per second of wall time.
2. What bounds it: the engine's batches alone (network_statistics over 64 networks, each
   map's p90 taken where it was made), one map on one thread times the threads, and the
   Python around each candidate (its receivers and network built for the engine).

The runs repeat and each keeps its fastest: the machine may be shared.

usage: python bench_placement.py [--threads N] [--repeat N] [--budget N]
"""

from __future__ import annotations

import argparse
import os
import time
from pathlib import Path

import numpy as np

import gdopmap
from gdopmap import Region, _core, placement, scenario

REPO = Path(__file__).resolve().parents[2]
AREA = (37.0, 47.0, 28.0, 38.0)  # 201 x 201 nodes at 0.05 deg
STEP = 0.05
MOVE = {"Samsun": Region.box(34.0, 38.0, 40.5, 42.0), "Constanta": Region.box(27.5, 30.0, 43.0, 45.0)}


def fastest(repeat: int, run) -> float:
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        run()
        best = min(best, time.perf_counter() - start)
    return best


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--threads", type=int, default=0, help="0: every hardware thread")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--budget", type=int, default=2000)
    arguments = parser.parse_args()
    threads = arguments.threads or os.cpu_count()
    network = scenario.load(REPO / "examples" / "scenarios" / "network_df_four_stations.toml").system
    lat, lon = gdopmap.grid_axes(AREA, STEP)
    print(f"{lat.size} x {lon.size} GDOP maps, {threads} threads, budget {arguments.budget}")
    import cma  # noqa: F401  (its import, a second or more, is not the search's)

    for method in ("cma", "de", "random"):
        found = {}

        def search():
            found["result"] = gdopmap.optimize_placement(network, AREA, STEP, MOVE, budget=arguments.budget,
                                                         method=method, threads=threads, progress=False)
        seconds = fastest(arguments.repeat, search)
        result = found["result"]
        print(f"optimize_placement {method:6s}: {result.evaluations / seconds:7.0f} maps/s "
              f"({result.evaluations} maps in {seconds:.3f} s), p90 {result.initial_value:.0f} m -> "
              f"{result.value:.0f} m")

    grid = _core.Grid(*AREA, STEP)
    rng = np.random.default_rng(0)
    evaluate = placement._Evaluator(network, list(MOVE.items()), grid, threads, 0.0, "gdop", "p90", 0.0, None,
                                    10**9, None)
    u = rng.random((64, evaluate.dimension))
    changes, _ = evaluate.changes(u)
    networks = network._core_networks(changes, 0.0)
    batch = fastest(arguments.repeat, lambda: _core.network_statistics(grid, threads, networks, "gdop", "percentile",
                                                                      90.0))
    python = fastest(arguments.repeat, lambda: network._core_networks(evaluate.changes(u)[0], 0.0))
    one = fastest(arguments.repeat, lambda: _core.network_statistics(grid, 1, networks[:8], "gdop", "percentile",
                                                                    90.0)) / 8
    print(f"engine batches of 64: {64 / batch:7.0f} maps/s; one map and its p90 on one thread "
          f"{1e3 * one:.2f} ms, so {threads / one:.0f} maps/s on {threads} threads at best; "
          f"the Python per candidate {1e6 * python / 64:.0f} us")


if __name__ == "__main__":
    main()
