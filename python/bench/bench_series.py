"""Maps over time and on a Dask cluster against the C++ API, measured side by side.

1. A day at 10-minute steps (144 maps of 1001 x 1001 nodes, two satellites from two-line
   elements): gdopmap.map_series with the propagation and the systems' assembly, against
   the 144 maps' bare C++ API calls (the extension's computeMap, no checks) on the same
   thread count, each map freed before the next (its memory reused) and all kept. Then the same series streamed to NetCDF, its peak traced memory against
   one map (the writing is not in the ratio).
2. A 4001 x 4001 map (and an 8001 x 8001 one) in row bands on a LocalCluster of two worker processes against
   compute_map in this process on as many threads as the cluster has: computed on the
   workers (persisted) and gathered into this process.

The runs alternate and each keeps its fastest: the machine may be shared.

usage: python bench_series.py [--threads N] [--repeat N] [--quick]
"""

from __future__ import annotations

import argparse
import os
import sys
import tempfile
import time
import tracemalloc
from datetime import datetime, timedelta, timezone
from pathlib import Path

import gdopmap
from gdopmap import _core, cluster, series

SAT_A = ("1 98001U 26001A   26357.50000000  .00000000  00000-0  00000-0 0  9995",
         "2 98001   0.5000  80.0000 0000200 270.0000 308.0428  1.00273791    10")
SAT_B = ("1 98002U 26001B   26357.50000000  .00000000  00000-0  00000-0 0  9996",
         "2 98002   0.2000  95.0000 0000150  90.0000 118.5455  1.00273791    12")
BASE = gdopmap.TdoaFdoa(sat1=gdopmap.geostationary(26.0, 0.5, 20.0),
                        sat2=gdopmap.geostationary(31.5, 0.2, 160.0), reference=(30.7, 36.9, 40.0),
                        sigma_time_s=50e-9, sigma_freq_hz=0.05, sigma_sat_pos_m=300.0,
                        sigma_sat_vel_mps=0.005, emitter_carrier_hz=3.95e9,
                        reference_carrier_hz=4.05e9)


def fastest(repeat, *runs, between=None):
    """The fastest time of each run, the runs alternating; ``between`` (not timed) after each."""
    best = [float("inf")] * len(runs)
    for _ in range(repeat):
        for k, run in enumerate(runs):
            start = time.perf_counter()
            run()
            best[k] = min(best[k], time.perf_counter() - start)
            if between is not None:
                between()
    return best


def day_systems(times):
    a = gdopmap.states_from_tle(*SAT_A, times)
    b = gdopmap.states_from_tle(*SAT_B, times)
    return [BASE.replace(sat1=(tuple(a[0][k]), tuple(a[1][k])), sat2=(tuple(b[0][k]), tuple(b[1][k])))
            for k in range(len(times))]


def bench_series(threads: int, repeat: int, quick: bool) -> None:
    area, step = ((30.0, 35.0, 25.0, 30.0), 0.01) if quick else ((30.0, 40.0, 25.0, 35.0), 0.01)
    start = datetime(2026, 12, 24, tzinfo=timezone.utc)
    times = [start + timedelta(minutes=10 * k) for k in range(144)]
    systems = day_systems(times)
    lat, lon = gdopmap.grid_axes(area, step)

    def cxx():
        for system in systems:
            system._compute(_core.Grid(*area, step), threads)

    def cxx_kept():  # as a C++ program holding the day's maps would
        kept = [system._compute(_core.Grid(*area, step), threads) for system in systems]
        del kept

    def python():
        gdopmap.map_series(day_systems(times), area=area, step_deg=step, times=times,
                           threads=threads, progress=False)

    bare, kept, ours = fastest(repeat, cxx, cxx_kept, python)
    print(f"series: 144 maps of {lat.size} x {lon.size} nodes, {threads} threads, fastest of {repeat}")
    print(f"  C++ API, 144 calls        {bare:8.3f} s   (each map freed before the next)")
    print(f"  C++ API, 144 maps kept    {kept:8.3f} s")
    print(f"  map_series (with SGP4)    {ours:8.3f} s   ratio {ours / bare:.3f} to the first, "
          f"{ours / kept:.3f} to the maps kept")

    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / "day.nc"
        tracemalloc.start()
        begin = time.perf_counter()
        series.write_netcdf(path, day_systems(times), area, step, times, threads=threads)
        seconds = time.perf_counter() - begin
        _, peak = tracemalloc.get_traced_memory()
        tracemalloc.stop()
        one_map = lat.size * lon.size * 8
        print(f"  streamed to NetCDF        {seconds:8.3f} s   peak traced memory "
              f"{peak / 2**20:.1f} MiB = {peak / one_map:.2f} maps (the series: 144 maps, "
              f"{144 * one_map / 2**20:.0f} MiB); file {path.stat().st_size / 2**20:.0f} MiB")


def _task_count(dask_scheduler=None) -> int:
    return len(dask_scheduler.tasks)


def forgotten(client) -> None:
    """Waits until the scheduler holds no task: the next run's bands (the same keys) must
    be computed again, not found still in the workers' memory."""
    while client.run_on_scheduler(_task_count):
        time.sleep(0.001)


def bench_cluster(threads: int, repeat: int, quick: bool) -> None:
    from dask.distributed import Client, LocalCluster, wait

    area, step = ((0.0, 20.0, 80.0, 100.0), 0.01) if quick else ((0.0, 40.0, 80.0, 120.0), 0.01)
    system = BASE
    print(f"cluster: one map in row bands on 2 worker processes against "
          f"compute_map in process on as many threads, fastest of {repeat}")
    print(f"{'nodes':>10} {'cores':>5} {'bands':>6} {'in process':>11} {'on workers':>11} {'per core':>9} "
          f"{'gathered':>9} {'per core':>9}")
    runs = [(step, per_worker) for per_worker in sorted({1, max(1, threads // 4), max(1, threads // 2)})]
    if not quick:  # four times the nodes on every core: the scheduling's fixed cost spread thinner
        runs.append((step / 2, max(1, threads // 2)))
    for step, per_worker in runs:
        cores = 2 * per_worker
        with LocalCluster(n_workers=2, threads_per_worker=per_worker, processes=True,
                          host="127.0.0.1", dashboard_address=None) as local, \
                Client(local) as client:
            lazy = cluster.banded_map(system, area, step, client=client)
            client.compute(lazy.data).result()  # workers warm: the extension imported

            def in_process():
                gdopmap.compute_map(system, area, step, cores, progress=False)

            def persisted():  # the bands computed and kept on the workers
                wait(client.persist(lazy.data))

            def gathered():  # and sent to this process
                client.compute(lazy.data).result()

            here, there, back = fastest(repeat, in_process, persisted, gathered,
                                        between=lambda: forgotten(client))
        size = "x".join(str(a.size) for a in gdopmap.grid_axes(area, step))
        print(f"{size:>10} {cores:>5} {len(lazy.chunks[0]):>6} {here:9.3f} s {there:9.3f} s {here / there:9.3f} "
              f"{back:7.3f} s {here / back:9.3f}")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--threads", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--quick", action="store_true", help="quarter-size maps")
    args = parser.parse_args()
    print(f"gdopmap {gdopmap.__version__} on {os.cpu_count()} hardware threads")
    bench_series(args.threads, args.repeat, args.quick)
    bench_cluster(args.threads, args.repeat, args.quick)
    return 0


if __name__ == "__main__":
    sys.exit(main())
