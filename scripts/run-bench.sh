#!/usr/bin/env bash
# Installs, builds, and runs the benchmarks of every system; extra arguments go to Google
# Benchmark (e.g. --benchmark_filter=ThreeSatelliteTdoa, or GDOP_Matrix_3X_2DTO for the
# C export). The tables at the end give the ratios.
# Then the Python package's cost over the library (python/bench/bench_python.py): the
# package against the C export and the bare C++ call on 1000 x 1000 maps, and long maps
# band by band with a progress bar against one call, side by side in one process.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target gdop_bench gdop
build/release/bench/gdop_bench "$@"
scripts/setup-python.sh
.venv/bin/python python/bench/bench_python.py build/release/libgdop.so
