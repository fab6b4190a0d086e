// |x| for one node's double or a pack of nodes' doubles, and the finiteness test built on
// it. For a pack the sign bits are cleared with an integer mask: the same bits as fabs,
// lane by lane, without the library's constant masks, which some compilers initialise at
// load time in unoptimised builds, with the pack's instructions, before the CPU is asked
// what it runs.
#pragma once

#include <cmath>
#include <cstdint>
#include <experimental/simd>

#include "numerics/target.hpp"

namespace gdop::numerics::inline GDOP_TARGET {

namespace stdx = std::experimental;

// Each lane of x with only the bits of mask kept.
template <class Abi>
stdx::simd<double, Abi> keepBits(const stdx::simd<double, Abi>& x, std::uint64_t mask) {
  using V = stdx::simd<double, Abi>;
  using Bits = stdx::rebind_simd_t<std::uint64_t, V>;
  return stdx::__proposed::simd_bit_cast<V>(stdx::__proposed::simd_bit_cast<Bits>(x) & Bits(mask));
}

inline double absoluteValue(double x) { return std::fabs(x); }

template <class Abi>
stdx::simd<double, Abi> absoluteValue(const stdx::simd<double, Abi>& x) {
  return keepBits(x, 0x7fffffffffffffffu);
}

// |x| <= the largest double: false for infinities and not-a-numbers, as std::isfinite,
// but compiled into the caller (std::isfinite is a library function of its own). For a
// pack, lane by lane.
inline constexpr double kLargestDouble = 1.7976931348623157e308;

template <class V>
auto isFinite(const V& x) {
  return absoluteValue(x) <= V(kLargestDouble);
}

}  // namespace gdop::numerics
