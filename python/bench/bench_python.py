"""What the Python package costs over the library, measured side by side in one process.

For each kind of system on a 1001 x 1001 map (0.01 degree over 10 x 10 degrees):
- one thread: the C export called through ctypes (the C++ API on the calling thread,
  released with freeBuff) against gdopmap.compute_map(threads=1);
- all hardware threads (or --threads N): the extension's bare call of the C++ API (the grid and the map,
  no checks, no map object) against gdopmap.compute_map(threads=0).
Then long maps computed band by band with a progress bar (drawn into a buffer) against
one bare call, both into the library's own buffer and into a NumPy array like the bands
(NumPy asks the kernel for huge pages on large arrays, which makes its first writes
cheaper than those into a plain allocation). Last, gdopmap.error_maps against the
extension's bare call of computeErrorMaps and against compute_map on the same map. The runs alternate and each side keeps its fastest run: the machine may be
shared. Times are the fastest of each side; a ratio is the median, over the rounds, of
the two sides' times in the same round.

usage: python bench_python.py [path/to/libgdop.so] [--repeat N] [--threads N]
"""

from __future__ import annotations

import argparse
import contextlib
import io
import statistics
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests"))

import numpy as np  # noqa: E402

import gdopmap  # noqa: E402
from c_library import CLibrary, c_arguments  # noqa: E402
from gdopmap import _checks, _core  # noqa: E402

AREA = (25.0, 35.0, 105.0, 115.0)
STEP = 0.01


def geo(lon, inclination=0.0, phase=0.0):
    return gdopmap.geostationary(lon, inclination, phase)


SYSTEMS = [
    gdopmap.TwoStationBearing(station1=(108.0, 29.0, 0.0), station2=(112.0, 31.5, 0.0),
                              sigma_bearing1_deg=1.0, sigma_bearing2_deg=1.0),
    gdopmap.TdoaBearing(satellite=geo(110.5)[0], ground_station=(108.0, 29.0, 0.0),
                        df_station=(112.0, 31.5, 0.0), reference=(110.0, 30.0, 0.0),
                        sigma_time_s=50e-9, sigma_bearing_deg=1.0, sigma_sat_pos_m=100.0),
    gdopmap.ThreeSatelliteTdoa(sat1=geo(110.0)[0], sat2=geo(98.0, 0.5, 90.0)[0],
                               sat3=geo(125.0, 0.3, 270.0)[0], reference=(111.0, 31.5, 40.0),
                               sigma_time_s=40e-9, sigma_sat_pos_m=300.0),
    gdopmap.TdoaFdoa(sat1=geo(108.0, 0.1, 10.0), sat2=geo(113.5, 0.8, 200.0),
                     reference=(110.0, 30.0, 0.0), sigma_time_s=20e-9, sigma_freq_hz=0.05,
                     sigma_sat_pos_m=500.0, sigma_sat_vel_mps=0.01,
                     emitter_carrier_hz=3.95e9, reference_carrier_hz=4.05e9),
    gdopmap.ThreeSatelliteFdoa(sat1=geo(108.0, 0.1, 10.0), sat2=geo(113.5, 0.8, 200.0),
                               sat3=geo(120.0, 0.3, 120.0), reference=(110.0, 30.0, 0.0),
                               sigma_freq_hz=0.1, sigma_sat_pos_m=500.0, sigma_sat_vel_mps=0.01,
                               emitter_carrier_hz=3.95e9, reference_carrier_hz=4.05e9),
    gdopmap.SatelliteGroundTdoa(sat1=geo(105.0)[0], sat2=geo(118.0, 0.2, 45.0)[0],
                                ground_station=(110.0, 30.0, 0.0), reference=(111.0, 31.0, 0.0),
                                sigma_time_s=40e-9, sigma_sat_pos_m=300.0),
]


def rounds(repeat: int, *runs):
    """The times of each run in every round, the runs alternating within a round."""
    times = [[] for _ in runs]
    for _ in range(repeat):
        for k, run in enumerate(runs):
            start = time.perf_counter()
            run()
            times[k].append(time.perf_counter() - start)
    return times


def fastest(repeat: int, *runs):
    """The fastest time of each run, the runs alternating."""
    return [min(t) for t in rounds(repeat, *runs)]


def paired(repeat: int, reference, candidate):
    """Fastest times of both, and the median over rounds of candidate / reference: runs
    side by side share the machine's load of the moment, so their ratio varies far less
    than either time."""
    ref, cand = rounds(repeat, reference, candidate)
    return min(ref), min(cand), statistics.median(c / r for r, c in zip(ref, cand))


def c_export_run(clib, system):
    points, scalars = c_arguments(system)

    def run():
        pointer, _, _ = clib.call(system.c_export, points, AREA, STEP, scalars)
        clib.release(pointer)

    return run


def bare_run(system, area, step, threads):
    """The C++ API through the extension: the Grid and computeMap, nothing else."""
    return lambda: system._compute(_core.Grid(*area, step), threads)


def map_run(system, area, step, threads, **options):
    def run():
        gdopmap.compute_map(system, area, step, threads, **options)

    return run


def into_array_run(system, area, step, threads):
    grid = _checks.grid(area, step)
    return lambda: system._compute(grid, threads, np.empty((grid.lat_count, grid.lon_count)))


def banded_run(system, area, step, threads):
    def run():
        with contextlib.redirect_stderr(io.StringIO()) as bar:
            gdopmap.compute_map(system, area, step, threads, progress=True)
        assert "GDOP map" in bar.getvalue()

    return run


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("library", nargs="?", type=Path,
                        default=HERE.parents[1] / "build" / "release" / "libgdop.so")
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--threads", type=int, default=0,
                        help="threads of the second comparison (0: all hardware threads)")
    args = parser.parse_args()
    clib = CLibrary(args.library)

    print(f"gdopmap {gdopmap.__version__}: Python over the C++ API, 1001 x 1001 nodes, "
          f"{args.repeat} alternating rounds (one thread) and {args.repeat * 3} (threads)")
    threads = f"{args.threads} thr" if args.threads else "all"
    print(f"{'system':<22} {'C export 1 thr':>15} {'compute_map':>12} {'ratio':>7}   "
          f"{'bare call ' + threads:>14} {'compute_map':>12} {'ratio':>7}")
    ratios = []
    bare_times = []
    for system in SYSTEMS:
        c, p1, r1 = paired(args.repeat, c_export_run(clib, system), map_run(system, AREA, STEP, 1))
        bare, p0, r0 = paired(args.repeat * 3, bare_run(system, AREA, STEP, args.threads),
                              map_run(system, AREA, STEP, args.threads))
        ratios += [r1, r0]
        bare_times.append(bare)
        print(f"{system.c_export[12:]:<22} {c * 1e3:12.2f} ms {p1 * 1e3:9.2f} ms {r1:7.3f}   "
              f"{bare * 1e3:11.2f} ms {p0 * 1e3:9.2f} ms {r0:7.3f}")

    # The package's own work (checks, grid axes, the map object) does not grow with the
    # map: measured on a one-node map, where the library's share is a microsecond or two.
    node = (30.0, 30.0, 110.0, 110.0)
    calls = 2000
    bare_node, map_node = (t / calls for t in fastest(
        args.repeat, lambda: [run() for run in [bare_run(SYSTEMS[2], node, STEP, 1)] * calls],
        lambda: [run() for run in [map_run(SYSTEMS[2], node, STEP, 1)] * calls]))
    fixed = map_node - bare_node
    print(f"\ncompute_map's fixed cost over the bare call, the area's grid kept from the call "
          f"before: {fixed * 1e6:.1f} us a map "
          f"({bare_node * 1e6:.1f} us against {map_node * 1e6:.1f} us on one node), "
          f"{fixed / min(bare_times):.2%} of the fastest 1001 x 1001 bare call above")

    print("\nBand by band with a progress bar against one bare call, into the library's own "
          "buffer and into a NumPy array (as the bands are), 5 rounds")
    print(f"{'system':<10} {'nodes':>11} {'threads':>7} {'one call':>11} {'into NumPy':>11} "
          f"{'banded':>11} {'ratios':>13}")
    band_ratios = []
    for system in (SYSTEMS[2], SYSTEMS[0]):
        for area, step, threads in (((0.0, 40.0, 90.0, 130.0), 0.01, 1),
                                    ((0.0, 60.0, 80.0, 140.0), 0.01, 0)):
            grid = _checks.grid(area, step)
            one, into, banded = rounds(5, bare_run(system, area, step, threads),
                                       into_array_run(system, area, step, threads),
                                       banded_run(system, area, step, threads))
            over_one = statistics.median(b / o for o, b in zip(one, banded))
            over_into = statistics.median(b / i for i, b in zip(into, banded))
            band_ratios.append(over_into)
            nodes = f"{grid.lat_count} x {grid.lon_count}"
            print(f"{system.c_export[12:]:<10} {nodes:>11} {threads or 'all':>7} "
                  f"{min(one) * 1e3:8.1f} ms {min(into) * 1e3:8.1f} ms "
                  f"{min(banded) * 1e3:8.1f} ms {over_one:6.3f} {over_into:6.3f}")

    print(f"\nerror_maps against the bare computeErrorMaps call and against compute_map, "
          f"1001 x 1001 nodes, {args.threads or 'all'} threads, {args.repeat * 3} alternating rounds")
    print(f"{'system':<22} {'bare call':>12} {'error_maps':>12} {'ratio':>7}   "
          f"{'compute_map':>12} {'error_maps':>12} {'ratio':>7}")
    error_ratios = []
    for system in SYSTEMS:
        bare, dataset, over_bare = paired(
            args.repeat * 3, lambda: system._compute_error_maps(_core.Grid(*AREA, STEP), args.threads),
            lambda: gdopmap.error_maps(system, AREA, STEP, args.threads))
        gdop, errors, over_gdop = paired(args.repeat * 3, map_run(system, AREA, STEP, args.threads),
                                         lambda: gdopmap.error_maps(system, AREA, STEP, args.threads))
        error_ratios.append(over_bare)
        print(f"{system.c_export[12:]:<22} {bare * 1e3:9.2f} ms {dataset * 1e3:9.2f} ms "
              f"{over_bare:7.3f}   {gdop * 1e3:9.2f} ms {errors * 1e3:9.2f} ms {over_gdop:7.3f}")

    print(f"\nworst ratio: compute_map over the C++ API {max(ratios):.3f}, "
          f"band by band over one call into NumPy {max(band_ratios):.3f}, "
          f"error_maps over its bare call {max(error_ratios):.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
