#!/usr/bin/env bash
# Installs, builds, and runs every test: the C++ workflow (GoogleTest through ctest), then
# the Python package built into .venv and its tests, which compare it with the C library
# just built.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --workflow --preset release
scripts/setup-python.sh
status=0
GDOP_LIBRARY="$PWD/build/release/libgdop.so" .venv/bin/python -m pytest python/tests "$@" \
  || status=$?
if [ "$status" -eq 5 ]; then
  echo "run-tests: pytest collected no tests" >&2
  exit 1
fi
exit "$status"
