// The instruction-set target a translation unit's kernels are compiled for. The build
// compiles every model once per target, with that target's flags and GDOP_TARGET naming
// it (frame/kernel_targets.hpp lists them). Every header whose inline code those flags
// change opens its namespace as `inline GDOP_TARGET`, so the copies of one function built
// for two targets never share a mangled name: the linker cannot keep a wider target's
// copy for the baseline code's callers, at any optimisation level. Code built once (the
// frame's grid, map, threads and dispatch, the C interface, the tests) is the baseline.
#pragma once

#ifndef GDOP_TARGET
#define GDOP_TARGET baseline
#define GDOP_TARGET_IS_BASELINE 1
#else
#define GDOP_TARGET_IS_BASELINE 0
#endif

// Doubles per pack: two in the baseline's 16-byte vectors (SSE2 on x86-64, NEON on
// AArch64). Named explicitly, never taken from the native width, so that flags a user
// adds (-march=native on an AVX-512 machine) do not change what a target computes with.
#ifndef GDOP_TARGET_LANES
#define GDOP_TARGET_LANES 2
#endif
