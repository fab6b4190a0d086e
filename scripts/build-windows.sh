#!/usr/bin/env bash
# Builds gdop.dll for 64- and 32-bit Windows with Debian's MinGW-w64 (the toolchain files
# in cmake/toolchains) and runs the C++ tests, the C host loading the DLL and a C host
# linked with its import library under Wine; ctest also checks the DLL's ten exports and
# its imports with objdump -p. GoogleTest is cross-built from Debian's source first.
#
# usage: scripts/build-windows.sh [x86_64] [i686]   (both when none is named)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --windows
arches=("$@")
[ ${#arches[@]} -eq 0 ] && arches=(x86_64 i686)
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
for arch in "${arches[@]}"; do
  case "$arch" in x86_64|i686) ;; *) echo "build-windows: unknown architecture $arch" >&2; exit 2 ;; esac
  build="$PWD/build/mingw-$arch"
  toolchain="$PWD/cmake/toolchains/mingw-$arch.cmake"
  # Test discovery runs the programs at build time: the prefix lives in the build tree for
  # the build as for ctest, created after 32-bit Wine is installed.
  export WINEPREFIX="$build/wine" WINEDEBUG=-all
  mkdir -p "$build"
  [ -d "$WINEPREFIX" ] || wineboot --init >/dev/null 2>&1
  if [ ! -f "$build/googletest-install/lib/cmake/GTest/GTestConfig.cmake" ]; then
    cmake -S /usr/src/googletest -B "$build/googletest" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DBUILD_GMOCK=OFF \
      -DCMAKE_INSTALL_PREFIX="$build/googletest-install" >/dev/null
    cmake --build "$build/googletest" -j "$jobs" >/dev/null
    cmake --install "$build/googletest" >/dev/null
  fi
  cmake -S . -B "$build/gdop" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DGDOP_BUILD_BENCHMARKS=OFF -DCMAKE_PREFIX_PATH="$build/googletest-install"
  cmake --build "$build/gdop" -j "$jobs"
  # Wine on a loaded machine has left a pooled-threads test waiting forever, once in many
  # runs, where the same binary passes alone: a test that outlives five minutes is ended
  # and run once more, so a stall cannot hold the whole run; a real failure fails twice.
  ctest --test-dir "$build/gdop" --output-on-failure -j "$jobs" --timeout 300 --repeat until-pass:2
done
