#!/usr/bin/env bash
# The large check of the bearing squares' shortcut, outside CI: billions of arguments
# through the packed and the scalar test, each against the C library's pow, once with
# glibc's FMA build of pow and once with its SSE2 build (the two a CPU may get).
#
# usage: scripts/check-pow-square.sh [billions per build [threads [seed]]]
#   e.g. scripts/check-pow-square.sh 10 15   (ten billion arguments per build, 15 threads)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
mkdir -p build/check
g++ -std=c++20 -O2 -ffp-contract=off -fno-fast-math -fno-builtin-pow -pthread \
  -Isrc -Iinclude -Itests scripts/check_pow_square.cpp -o build/check/check_pow_square
status=0
echo "== glibc's pow as this CPU selects it"
build/check/check_pow_square "$@" || status=1
echo "== glibc's pow without FMA (SSE2 build)"
GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA build/check/check_pow_square "$@" || status=1
exit "$status"
