// pow(x, 2.0) exactly as the C library returns it, without calling it for most x.
//
// x*x is the double nearest x^2. glibc's pow (the algorithm it has used since 2.28) errs
// by at most 0.54 ulp of the exact result, with about 0.51 ulp from its final exp and
// at most 0.04 ulp more for the exponents met here. Where x^2 lies within 0.4 ulp of x*x and x*x
// is not a power of two (below which the spacing halves), every other double is more than
// 0.6 ulp from x^2, so pow must return x*x itself. The error of x*x is formed exactly
// with Dekker's product (a Veltkamp split, no fused operations); x outside the range
// where the split is exact, x*x near a power of two and x^2 near a rounding boundary go
// to pow. Other C libraries always go to pow.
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
  using V = stdx::simd<double, Abi>;
  using Bits = stdx::rebind_simd_t<std::uint64_t, V>;
  return stdx::__proposed::simd_bit_cast<V>(stdx::__proposed::simd_bit_cast<Bits>(x) &
                                            Bits(0x7ff0000000000000u));
}

// Whether pow(x, 2.0) provably returns product = x*x (lane by lane for a pack).
template <class V>
auto productIsPowsValue(const V& x, const V& product) {
  const V magnitude = absoluteValue(x);
  const V c = 134217729.0 * x;  // 2^27 + 1
  const V high = c - (c - x);
  const V low = x - high;
  const V error = ((high * high - product) + 2.0 * high * low) + low * low;
  const V floor = binadeFloor(product);
  return (magnitude > 0x1p-500) && (magnitude < 0x1p500) && (product != floor) &&
         (absoluteValue(error) <= 0.4 * (floor * 0x1p-52));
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
