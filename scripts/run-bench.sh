#!/usr/bin/env bash
# Installs, builds, and runs the benchmarks of every system; extra arguments go to Google
# Benchmark (e.g. --benchmark_filter=3X_2DTO). The table at the end gives the ratios.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target gdop_bench
build/release/bench/gdop_bench "$@"
