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
#include <cstdint>

namespace gdop::numerics {

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28)) && \
    (defined(__x86_64__) || defined(__aarch64__))
inline constexpr bool kPowSquareIsProvablyTheProduct = true;
#else
inline constexpr bool kPowSquareIsProvablyTheProduct = false;
#endif

// The C library's pow(x, 2.0), called for real: the build keeps the compiler from
// replacing it with x*x, which differs in the last bit for some x.
inline double libraryPowSquare(double x) { return std::pow(x, 2.0); }

inline double powSquareOrProduct(double x) {
  if constexpr (kPowSquareIsProvablyTheProduct) {
    const double magnitude = std::fabs(x);
    if (magnitude > 0x1p-500 && magnitude < 0x1p500) {
      const double product = x * x;
      const double c = 134217729.0 * x;  // 2^27 + 1
      const double high = c - (c - x);
      const double low = x - high;
      const double error = ((high * high - product) + 2.0 * high * low) + low * low;
      const std::uint64_t bits = std::bit_cast<std::uint64_t>(product);
      const double ulp = std::bit_cast<double>(bits & 0x7ff0000000000000u) * 0x1p-52;
      const bool powerOfTwo = (bits & 0x000fffffffffffffu) == 0;
      if (!powerOfTwo && std::fabs(error) <= 0.4 * ulp) return product;
    }
  }
  return libraryPowSquare(x);
}

}  // namespace gdop::numerics
