// Bit-level comparison of doubles: the library's arithmetic is fixed to the last bit, so
// its tests compare bit patterns. Every not-a-number equals every other; -0.0 and +0.0
// differ.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace gdop::testing {

inline bool sameBits(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

inline std::string hex(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a", x);
  return buf;
}

inline ::testing::AssertionResult SameBits(double a, double b) {
  if (sameBits(a, b)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << hex(a) << " != " << hex(b);
}

// The first differing element, if any, of two maps of the same shape.
inline ::testing::AssertionResult SameMapBits(std::span<const double> a, std::span<const double> b) {
  if (a.size() != b.size())
    return ::testing::AssertionFailure() << "sizes " << a.size() << " != " << b.size();
  for (std::size_t k = 0; k < a.size(); ++k)
    if (!sameBits(a[k], b[k]))
      return ::testing::AssertionFailure()
             << "element " << k << ": " << hex(a[k]) << " != " << hex(b[k]);
  return ::testing::AssertionSuccess();
}

}  // namespace gdop::testing
