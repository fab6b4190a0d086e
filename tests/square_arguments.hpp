// Arguments of pow(x, 2.0) placed at a chosen distance of x^2 from x*x: where pow's own
// rounding decides whether it returns x*x. Shared by the kernel test and the large check
// in scripts/check-pow-square.sh.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace gdop::testing {

// An odd square root of r modulo 2^53 (r = 1 mod 8), lifted one bit at a time: if x^2 = r
// mod 2^i but not mod 2^(i+1), x + 2^(i-1) is a root mod 2^(i+1).
inline std::uint64_t oddSquareRootMod2To53(std::uint64_t r) {
  std::uint64_t x = 1;
  for (int i = 3; i < 53; ++i)
    if (((x * x - r) & ((std::uint64_t(1) << (i + 1)) - 1)) != 0) x += std::uint64_t(1) << (i - 1);
  return x & ((std::uint64_t(1) << 53) - 1);
}

// Arguments x whose exact square lies `distanceUlp` (0 to 0.5) from x*x, in ulps of x*x,
// with x*x's mantissa in [1.9375, 2), where pow's own error is largest relative to the
// spacing, and x anywhere in 2^-31 .. 2^31. With x = X 2^e and X a 53-bit integer of
// X^2 >= 1.9375 2^105, X^2 has 106 bits and x*x keeps its top 53: the distance is set by
// the remainder X^2 mod 2^53, and X is a root of the chosen remainder.
inline std::vector<double> argumentsAtDistance(double lowUlp, double highUlp, std::size_t count,
                                               std::mt19937_64& random) {
  std::uniform_real_distribution<double> distance(lowUlp, highUlp);
  std::uniform_int_distribution<int> binade(-31, 30);
  std::vector<double> xs;
  while (xs.size() < count) {
    // A remainder r below 2^52 rounds down, by r / 2^53 ulp; above, up by (2^53 - r) / 2^53.
    const std::uint64_t half = std::uint64_t(1) << 52;
    // A few random low bits (2^-42 ulp at most) give many arguments even for one distance.
    const std::uint64_t r = std::uint64_t(distance(random) * 0x1p53) ^ ((random() & 0xff) << 3);
    const std::uint64_t remainder = (((random() & 1) ? r : 2 * half - r) & ~std::uint64_t(7)) | 1;
    const std::uint64_t root = oddSquareRootMod2To53(remainder);
    for (std::uint64_t low : {root, (std::uint64_t(1) << 53) - root}) {
      const std::uint64_t X = (std::uint64_t(1) << 52) | (low & (half - 1));
      const double x = std::ldexp(double(X), binade(random) - 52);
      if (double(X) * double(X) >= 0x1.fp105 && xs.size() < count)  // X^2 of 106 bits
        xs.push_back((random() & 1) ? x : -x);
    }
  }
  return xs;
}

}  // namespace gdop::testing
