#!/usr/bin/env bash
# Installs what building and testing need on Debian 12 (or a newer Debian/Ubuntu), the
# venv module and headers the Python package builds with included (scripts/setup-python.sh
# then makes the virtual environment: Debian's own python3 is externally managed), and
# mpmath for the check of the fitted constants (scripts/fit-atan-series.py).
# --hardening adds what the sanitizer, fuzzing and memcheck runs need: Clang 14 with its
# runtime libraries (libFuzzer is in libclang-rt-14-dev, only recommended by clang-14) and
# valgrind. GCC's AddressSanitizer, UBSan and ThreadSanitizer come with build-essential.
# --windows adds what scripts/build-windows.sh needs: MinGW-w64 (posix threads) for both
# architectures, GoogleTest's source to cross-build, Clang (CORE-MATH's 32-bit objects)
# and Wine, 32-bit Wine through Debian's i386 multiarch.
# chromium, with a font, is the browser that the tests of gdopmap serve's page drive.
# proj-data holds PROJ's geoid grid of EGM96, which turns a DEM's heights into ellipsoidal
# ones; gdal-bin's gdaltransform and gdal_viewshed check that conversion and the
# terrain's line of sight in the tests.
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config libgtest-dev libbenchmark-dev libmpfr-dev python3 python3-venv
          python3-dev python3-mpmath chromium fonts-dejavu-core proj-data gdal-bin)
if [ "${1:-}" = "--hardening" ]; then
  packages+=(clang-14 libclang-rt-14-dev valgrind)
fi
windows=false
if [ "${1:-}" = "--windows" ]; then
  windows=true
  packages+=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix googletest clang-14 wine wine64
             wine32:i386)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
if $windows && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
