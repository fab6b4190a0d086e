#!/usr/bin/env bash
# Makes the virtual environment .venv in the repository root and installs into it the
# Python package gdopmap, built from this checkout, with every optional dependency and
# pytest. Debian's own python3 is externally managed: nothing goes into it. Run
# scripts/install-deps.sh first (it brings python3-venv and python3-dev).
set -euo pipefail
cd "$(dirname "$0")/.."
python=python3
if [ -x /usr/bin/python3 ] && /usr/bin/python3 -c 'import ensurepip, venv' 2>/dev/null; then
  python=/usr/bin/python3
fi
if ! .venv/bin/python -c '' 2>/dev/null; then
  rm -rf .venv
  "$python" -m venv .venv
fi
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-6}"
.venv/bin/python -m pip install --quiet --disable-pip-version-check --progress-bar off \
  './python[all,test]'
echo "gdopmap $(.venv/bin/python -c 'import gdopmap; print(gdopmap.__version__)') installed in .venv"
