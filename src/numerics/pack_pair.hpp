// Two packs of lanes driven as one: every operation is issued for both halves side by
// side. A node's arithmetic is one long chain of dependent divisions and square roots;
// two independent chains interleaved keep the vector units busy while each waits. Every
// operation stays lane-wise IEEE arithmetic, so each lane still holds exactly its node's
// value.
#pragma once

#include <cstddef>
#include <experimental/simd>

#include "numerics/absolute_value.hpp"
#include "numerics/elementary.hpp"
#include "numerics/packs.hpp"
#include "numerics/mat3.hpp"
#include "numerics/target.hpp"

namespace gdop::numerics::inline GDOP_TARGET {

template <class V>
struct PackPairMask {
  typename V::mask_type low, high;

  friend PackPairMask operator&&(const PackPairMask& a, const PackPairMask& b) {
    return {a.low && b.low, a.high && b.high};
  }
  friend PackPairMask operator||(const PackPairMask& a, const PackPairMask& b) {
    return {a.low || b.low, a.high || b.high};
  }
  friend PackPairMask operator!(const PackPairMask& a) { return {!a.low, !a.high}; }
  friend bool all_of(const PackPairMask& m) { return stdx::all_of(m.low) && stdx::all_of(m.high); }
};

template <class V>
struct PackPair {
  V low, high;

  static constexpr std::size_t size() { return 2 * V::size(); }

  PackPair() = default;
  PackPair(double x) : low(x), high(x) {}  // broadcast, as for a pack
  PackPair(const V& l, const V& h) : low(l), high(h) {}
  PackPair(const double* p, stdx::element_aligned_tag tag) : low(p, tag), high(p + V::size(), tag) {}

  void copy_to(double* p, stdx::element_aligned_tag tag) const {
    low.copy_to(p, tag);
    high.copy_to(p + V::size(), tag);
  }

  friend PackPair operator+(const PackPair& a, const PackPair& b) { return {a.low + b.low, a.high + b.high}; }
  friend PackPair operator-(const PackPair& a, const PackPair& b) { return {a.low - b.low, a.high - b.high}; }
  friend PackPair operator*(const PackPair& a, const PackPair& b) { return {a.low * b.low, a.high * b.high}; }
  friend PackPair operator/(const PackPair& a, const PackPair& b) { return {a.low / b.low, a.high / b.high}; }
  friend PackPair operator-(const PackPair& a) { return {-a.low, -a.high}; }

  friend PackPairMask<V> operator<=(const PackPair& a, const PackPair& b) {
    return {a.low <= b.low, a.high <= b.high};
  }
  friend PackPairMask<V> operator<(const PackPair& a, const PackPair& b) {
    return {a.low < b.low, a.high < b.high};
  }
  friend PackPairMask<V> operator==(const PackPair& a, const PackPair& b) {
    return {a.low == b.low, a.high == b.high};
  }

  friend PackPair sqrt(const PackPair& a) { return {stdx::sqrt(a.low), stdx::sqrt(a.high)}; }
  friend PackPair absoluteValue(const PackPair& a) { return {absoluteValue(a.low), absoluteValue(a.high)}; }
  friend PackPair square(const PackPair& a) { return {square(a.low), square(a.high)}; }
};

template <class V>
PackPair<V> select(const PackPairMask<V>& m, const PackPair<V>& a, const PackPair<V>& b) {
  return {select(m.low, a.low, b.low), select(m.high, a.high, b.high)};
}

// The pivot of pass k for both halves; found only when they agree.
template <class V>
Pivot findPivot(const Mat3<PackPair<V>>& a, int k) {
  Mat3<V> low, high;
  for (int e = 0; e < 9; ++e) {
    low.m[e] = a.m[e].low;
    high.m[e] = a.m[e].high;
  }
  const Pivot p = findPivot(low, k);
  const Pivot q = findPivot(high, k);
  if (!p.found || !q.found || p.row != q.row || p.col != q.col) return Pivot{};
  return p;
}

}  // namespace gdop::numerics
