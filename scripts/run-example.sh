#!/usr/bin/env bash
# Installs what it needs, builds the Python package into .venv, and renders an example
# scenario (three satellites measuring time differences, unless another is named) to a
# PNG under build/example/, saying where it is.
#   scripts/run-example.sh [SCENARIO.toml]
set -euo pipefail
cd "$(dirname "$0")/.."
scenario="${1:-examples/scenarios/three_satellite_tdoa.toml}"
scripts/install-deps.sh
echo "run-example: building the Python package gdopmap into .venv (about a minute the first time)"
scripts/setup-python.sh
mkdir -p build/example
picture="build/example/$(basename "${scenario%.toml}").png"
.venv/bin/gdopmap run "$scenario" -o "$picture"
echo "picture: $PWD/$picture"
