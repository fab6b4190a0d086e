#!/usr/bin/env bash
# Runs the C host example and the tests of the C interface under valgrind's memcheck:
# every map read within its bounds and released, nothing leaked, on the success paths and
# the failure paths (null maps of grids that cannot be built, empty maps). Any error or
# leak ends the run with status 1. Uses a build of the baseline kernels alone (preset
# baseline-only): valgrind 3.19 does not decode every AVX2 instruction the compilers emit
# (the register form of VEX vmovq, opcode D6), and the AVX2 kernels run the same code under
# AddressSanitizer instead.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --hardening
cmake --preset baseline-only >/dev/null
cmake --build --preset baseline-only
memcheck=(valgrind --tool=memcheck --error-exitcode=1 --leak-check=full
          --errors-for-leak-kinds=definite,indirect,possible --track-origins=yes --quiet)
echo "valgrind: C host example"
"${memcheck[@]}" build/baseline-only/gdop_c_host build/baseline-only/libgdop.so >/dev/null
echo "valgrind: tests of the C interface"
# (not the host floating-point environment's test: valgrind emulates neither unmasked
# exceptions nor flush to zero, and reads such an MXCSR back changed)
"${memcheck[@]}" build/baseline-only/tests/gdop_tests --gtest_brief=1 \
  --gtest_filter='CContract.*:CInterface.*-CContract.ExportsComputeTheSameUnderAnyHostFloatingPointEnvironment'
echo "valgrind: no error, no leak"
