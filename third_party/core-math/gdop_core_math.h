/* How gdop builds CORE-MATH's sin.c and cos.c: the name of each build and its fma.
   The library compiles them with the fma instruction (gdop_cr_sin, gdop_cr_cos) and, on
   x86, once more for CPUs without it, on musl's software fma (gdop_cr_sin_software_fma,
   gdop_cr_cos_software_fma). Both are correctly rounded, so both give the same bits. */
#ifndef GDOP_CORE_MATH_H
#define GDOP_CORE_MATH_H

#ifdef GDOP_CORE_MATH_SOFTWARE_FMA
double gdop_software_fma(double x, double y, double z);
#define CORE_MATH_FMA gdop_software_fma
#define CORE_MATH_NAME(name) gdop_##name##_software_fma
#else
#define CORE_MATH_FMA __builtin_fma
#define CORE_MATH_NAME(name) gdop_##name
#endif

#endif
