// The library's sin, cos and squares. sin and cos are CORE-MATH's correctly rounded
// functions (third_party/core-math), so every machine, C library and compiler gives the
// same bits; squares are the IEEE product, which is the correctly rounded square. A build
// with GDOP_PLATFORM_MATH keeps the C library's sin, cos and pow(x, 2.0) instead, for a
// host that wants its platform's last bit.
#pragma once

#include <cmath>
#include <cstddef>
#include <experimental/simd>
#include <span>

#include "numerics/target.hpp"

namespace gdop::numerics {

double sin(double x);
double cos(double x);

// One build of sin and cos the library carries, and whether this CPU runs it. The last
// that the CPU runs computes; the tests check every one.
struct SinCosBuild {
  const char* name;
  double (*sin)(double);
  double (*cos)(double);
  bool (*cpuRuns)();
};
std::span<const SinCosBuild> sinCosBuilds();

}  // namespace gdop::numerics

namespace gdop::numerics::inline GDOP_TARGET {

namespace stdx = std::experimental;

inline double square(double x) {
#if GDOP_PLATFORM_MATH
  return std::pow(x, 2.0);
#else
  return x * x;
#endif
}

template <class Abi>
stdx::simd<double, Abi> square(const stdx::simd<double, Abi>& x) {
#if GDOP_PLATFORM_MATH
  stdx::simd<double, Abi> s;
  for (std::size_t l = 0; l < s.size(); ++l) s[l] = std::pow(double(x[l]), 2.0);
  return s;
#else
  return x * x;
#endif
}

}  // namespace gdop::numerics
