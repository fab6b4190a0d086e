// How the harnesses read their input: bytes, and doubles each as a tag byte and its
// payload:
//   tag % 4 == 0  8 bytes: an IEEE-754 double, little-endian (any bits at all);
//   tag % 4 == 1  no payload: entry tag / 4 of kSpecial (not-a-numbers, infinities,
//                 signed zeros, extremes, counts at the 32-bit limits, the edges of the
//                 network's ranges and values just beyond them);
//   tag % 4 == 2  4 bytes: a little-endian int32 divided by 10000 (degrees, metres and
//                 steps as people write them: 110.3, 0.25, 1500);
//   tag % 4 == 3  1 byte: an int8 times 2^(tag / 4 - 32) (tiny and huge magnitudes).
// A byte past the end of the input is 0, a double past it 0.0. fuzz/make_corpus.py writes
// seeds this way. Also the bit comparison both harnesses check their maps with.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <span>

namespace gdop::fuzzing {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kMax = std::numeric_limits<double>::max();
inline constexpr double kMinNormal = std::numeric_limits<double>::min();
inline constexpr double kDenormal = std::numeric_limits<double>::denorm_min();
inline constexpr double kC = 299792458.0;

inline const double kSpecial[] = {
    kNaN, -kNaN, kInf, -kInf, 0.0, -0.0, kMax, -kMax,
    kMinNormal, -kMinNormal, kDenormal, -kDenormal, 1e-300, 1e300, 1.0, -1.0,
    2147483647.0, 2147483648.0, -2147483649.0, 46340.0, 46341.0, 90.0, -90.0, 180.0,
    -180.0, 360.0, 0.1, 0.5, 6378137.4, 42164e3, 1e-9, 1e9,
    // Error figures: the network's range, just beyond it, where squares leave the doubles.
    1e-30, 1e30, 1e-31, 1e31, 1e-150, 1e150, 1e-160, 1e160,
    // Heights, distances, speeds and carriers at the network's edges and just beyond.
    1e8, -1e8, std::nextafter(1e8, kInf), -std::nextafter(1e8, kInf), std::nextafter(1e9, kInf), kC,
    std::nextafter(kC, 0.0), 3e3, std::nextafter(3e3, 0.0), 3e12, std::nextafter(3e12, kInf),
    // Plausible values: the Earth's rotation, orbital speeds, GPS's radius, a millimetre,
    // figures people give.
    7.2921159e-5, 3074.7, 7800.0, 26560e3, 1e-3, 50e-9, 0.01, 300e3, 1e7, -1e7, 4e9, -12000.0, 6356752.3};
static_assert(std::size(kSpecial) == 64, "a tag's index, tag / 4, takes 64 values");

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}

  std::uint8_t byte() { return pos_ < data_.size() ? data_[pos_++] : 0; }

  double number() {
    if (pos_ >= data_.size()) return 0.0;
    const std::uint8_t tag = byte();
    switch (tag % 4) {
      case 0:
        return std::bit_cast<double>(little<std::uint64_t>());
      case 1:
        return kSpecial[tag / 4];
      case 2:
        return static_cast<std::int32_t>(little<std::uint32_t>()) / 10000.0;
      default:
        return std::ldexp(static_cast<std::int8_t>(byte()), tag / 4 - 32);
    }
  }

 private:
  template <class U>
  U little() {
    U u = 0;
    for (std::size_t k = 0; k < sizeof(U); ++k) u |= static_cast<U>(byte()) << (8 * k);
    return u;
  }

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

// Every not-a-number equals every other; -0.0 and +0.0 differ.
inline bool sameBits(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) ||
         std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

inline bool sameMaps(std::span<const double> a, std::span<const double> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k)
    if (!sameBits(a[k], b[k])) return false;
  return true;
}

}  // namespace gdop::fuzzing
