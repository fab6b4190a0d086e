// Two packs of lanes driven as one: every operation is issued for both halves side by
// side. A node's arithmetic is one long chain of dependent divisions and square roots;
// two independent chains interleaved keep the vector units busy while each waits. Every
// operation stays lane-wise IEEE arithmetic, so each lane still holds exactly its node's
// value.
#pragma once

#include <cstddef>
#include <experimental/simd>

#include "numerics/absolute_value.hpp"
#include "numerics/lanes.hpp"
#include "numerics/mat3.hpp"
#include "numerics/target.hpp"

namespace gdop::numerics::inline GDOP_TARGET {

template <class V>
struct LanePairMask {
  typename V::mask_type low, high;

  friend LanePairMask operator&&(const LanePairMask& a, const LanePairMask& b) {
    return {a.low && b.low, a.high && b.high};
  }
  friend LanePairMask operator||(const LanePairMask& a, const LanePairMask& b) {
    return {a.low || b.low, a.high || b.high};
  }
  friend LanePairMask operator!(const LanePairMask& a) { return {!a.low, !a.high}; }
  friend bool all_of(const LanePairMask& m) { return stdx::all_of(m.low) && stdx::all_of(m.high); }
};

template <class V>
struct LanePair {
  V low, high;

  static constexpr std::size_t size() { return 2 * V::size(); }

  LanePair() = default;
  LanePair(double x) : low(x), high(x) {}  // broadcast, as for a pack
  LanePair(const V& l, const V& h) : low(l), high(h) {}
  LanePair(const double* p, stdx::element_aligned_tag tag) : low(p, tag), high(p + V::size(), tag) {}

  void copy_to(double* p, stdx::element_aligned_tag tag) const {
    low.copy_to(p, tag);
    high.copy_to(p + V::size(), tag);
  }

  friend LanePair operator+(const LanePair& a, const LanePair& b) { return {a.low + b.low, a.high + b.high}; }
  friend LanePair operator-(const LanePair& a, const LanePair& b) { return {a.low - b.low, a.high - b.high}; }
  friend LanePair operator*(const LanePair& a, const LanePair& b) { return {a.low * b.low, a.high * b.high}; }
  friend LanePair operator/(const LanePair& a, const LanePair& b) { return {a.low / b.low, a.high / b.high}; }
  friend LanePair operator-(const LanePair& a) { return {-a.low, -a.high}; }

  friend LanePairMask<V> operator<=(const LanePair& a, const LanePair& b) {
    return {a.low <= b.low, a.high <= b.high};
  }
  friend LanePairMask<V> operator<(const LanePair& a, const LanePair& b) {
    return {a.low < b.low, a.high < b.high};
  }
  friend LanePairMask<V> operator==(const LanePair& a, const LanePair& b) {
    return {a.low == b.low, a.high == b.high};
  }

  friend LanePair sqrt(const LanePair& a) { return {stdx::sqrt(a.low), stdx::sqrt(a.high)}; }
  friend LanePair absoluteValue(const LanePair& a) { return {absoluteValue(a.low), absoluteValue(a.high)}; }
};

template <class V>
LanePair<V> select(const LanePairMask<V>& m, const LanePair<V>& a, const LanePair<V>& b) {
  return {select(m.low, a.low, b.low), select(m.high, a.high, b.high)};
}

// The pivot of pass k for both halves; found only when they agree.
template <class V>
Pivot findPivot(const Mat3<LanePair<V>>& a, int k) {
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
