#!/usr/bin/env bash
# Installs, builds, and runs the C host example: a program that loads libgdop at run time
# and prints the GDOP map of two direction-finding stations.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
build/release/gdop_c_host build/release/libgdop.so
