// pow(x, 2.0) exactly as the C library returns it, without calling it for most x.
//
// x*x is the double nearest x^2. glibc's pow (the algorithm it has used since 2.28) ends
// in one rounding of a value A it has computed to within eps(x) ulp of x^2; for y = 2 its
// documented error figures give eps(x) = 0.011 + 9.16e-5 |ln x| for the build without FMA
// (the larger of its two builds), at most 0.0130 ulp for 2^-32 < |x| < 2^32. Where x^2
// lies within kPowSquareMargin of x*x and x*x is not a power of two (below which the
// spacing halves), A is less than half an ulp from x*x, so pow returns x*x itself. Those
// figures are estimates, not bounds (both builds exceed them by up to 8 %), so the margin
// keeps a reserve: 0.485 tolerates eps = 0.015, 1.15 times the documented figure and 1.25
// times the largest error measured on either build over 8e10 arguments, most of them
// planted next to rounding midpoints (0.0120 ulp; the nearest mismatch lay 0.003 ulp
// outside the margin). scripts/check-pow-square.sh repeats that check at scale.
//
// The error of x*x is formed exactly with Dekker's product (a Veltkamp split, no fused
// operations). x outside the guard, x*x a power of two and x^2 near a rounding boundary
// go to pow; so does every x with other C libraries.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <experimental/simd>

#include "numerics/absolute_value.hpp"
#include "numerics/target.hpp"

namespace gdop::numerics::inline GDOP_TARGET {

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28)) && \
    (defined(__x86_64__) || defined(__aarch64__))
inline constexpr bool kPowSquareIsProvablyTheProduct = true;
#else
inline constexpr bool kPowSquareIsProvablyTheProduct = false;
#endif

// The C library's pow(x, 2.0), called for real: the build keeps the compiler from
// replacing it with x*x, which differs in the last bit for some x.
inline double libraryPowSquare(double x) { return std::pow(x, 2.0); }

namespace stdx = std::experimental;

// 2^e for a positive finite x in [2^e, 2^(e+1)): x with its mantissa bits cleared.
inline double binadeFloor(double x) {
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) & 0x7ff0000000000000u);
}

template <class Abi>
stdx::simd<double, Abi> binadeFloor(const stdx::simd<double, Abi>& x) {
  return keepBits(x, 0x7ff0000000000000u);
}

// The largest |x^2 - x*x|, in ulps of x*x, at which the product stands in for pow, and
// the guard 2^-32 < |x| < 2^32 within which the error figures above were taken. Each
// unit has its own copy (not inline): the vector kernels' objects share no symbol with
// the baseline code, even where a pack operation takes a constant by reference.
constexpr double kPowSquareMargin = 0.485;
constexpr double kPowSquareGuardLow = 0x1p-32;
constexpr double kPowSquareGuardHigh = 0x1p32;

// Whether pow(x, 2.0) returns product = x*x (lane by lane for a pack).
template <class V>
auto productIsPowsValue(const V& x, const V& product) {
  const V magnitude = absoluteValue(x);
  const V c = 134217729.0 * x;  // 2^27 + 1
  const V high = c - (c - x);
  const V low = x - high;
  const V error = ((high * high - product) + 2.0 * high * low) + low * low;
  const V floor = binadeFloor(product);
  return (magnitude > kPowSquareGuardLow) && (magnitude < kPowSquareGuardHigh) &&
         (product != floor) && (absoluteValue(error) <= kPowSquareMargin * (floor * 0x1p-52));
}

inline double powSquareOrProduct(double x) {
  const double product = x * x;
  if constexpr (kPowSquareIsProvablyTheProduct)
    if (productIsPowsValue(x, product)) return product;
  return libraryPowSquare(x);
}

// The same for a pack of lanes: the test for all lanes at once, pow only in the lanes
// that fail it.
template <class Abi>
stdx::simd<double, Abi> powSquareOrProduct(const stdx::simd<double, Abi>& x) {
  using V = stdx::simd<double, Abi>;
  V product = x * x;
  if constexpr (kPowSquareIsProvablyTheProduct) {
    const auto ok = productIsPowsValue(x, product);
    if (stdx::all_of(ok)) return product;
    for (std::size_t l = 0; l < V::size(); ++l)
      if (!ok[l]) product[l] = libraryPowSquare(double(x[l]));
    return product;
  }
  for (std::size_t l = 0; l < V::size(); ++l) product[l] = libraryPowSquare(double(x[l]));
  return product;
}

}  // namespace gdop::numerics
