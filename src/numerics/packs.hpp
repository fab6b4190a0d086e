// The kernel for packs of adjacent nodes (std::experimental::simd lanes of doubles). Every
// arithmetic operation is lane-wise IEEE and in the scalar order, so a lane holds exactly
// the value its node gets alone. The one decision the kernel makes, the pivot of each
// Gauss-Jordan pass, is taken lane by lane; the pack goes on only while all lanes agree.
#pragma once

#include <algorithm>
#include <cstddef>
#include <experimental/simd>
#include <type_traits>

#include "numerics/absolute_value.hpp"
#include "numerics/mat3.hpp"
#include "numerics/target.hpp"

namespace gdop::numerics::inline GDOP_TARGET {

namespace stdx = std::experimental;

// The scalar pivot search run in every lane at once: strict comparisons in row-major
// order, so ties and not-a-numbers behave as in each lane alone. Fails when a lane's
// singular test fires or when the lanes choose different pivots; the caller then
// evaluates those nodes one at a time.
template <class T, class Abi>
Pivot findPivot(const Mat3<stdx::simd<T, Abi>>& a, int k) {
  using V = stdx::simd<T, Abi>;
  V d(0.0);
  V index(0.0);
  for (int i = k; i < 3; ++i)
    for (int j = k; j < 3; ++j) {
      const V magnitude = absoluteValue(a(i, j));
      const auto larger = magnitude > d;
      where(larger, d) = magnitude;
      where(larger, index) = V(double(3 * i + j));
    }
  Pivot p;
  if (stdx::any_of(d + 1.0 == V(1.0))) return p;
  const double first = index[0];
  if (!stdx::all_of(index == V(first))) return p;
  p.row = static_cast<int>(first) / 3;
  p.col = static_cast<int>(first) % 3;
  p.found = true;
  return p;
}

// One operation for a double (one node) and a pack (several): the choice of a or b lane
// by lane, and the lanes loaded from and stored to adjacent doubles.
inline double select(bool m, double a, double b) { return m ? a : b; }

template <class T, class Abi>
stdx::simd<T, Abi> select(const typename stdx::simd<T, Abi>::mask_type& m,
                          const stdx::simd<T, Abi>& a, const stdx::simd<T, Abi>& b) {
  stdx::simd<T, Abi> r = b;
  where(m, r) = a;
  return r;
}

// The first count lanes, count >= 1: a pack short of adjacent doubles repeats the last of
// them in its spare lanes, and only count lanes are stored.
template <class V>
V loadLanes(const double* p, std::size_t count) {
  if (count == V::size()) return V(p, stdx::element_aligned);
  double lanes[V::size()];
  for (std::size_t l = 0; l < V::size(); ++l) lanes[l] = p[std::min(l, count - 1)];
  return V(lanes, stdx::element_aligned);
}

template <class V>
void storeLanes(const V& v, double* p, std::size_t count) {
  if constexpr (std::is_same_v<V, double>) {
    *p = v;
  } else if (count == V::size()) {
    v.copy_to(p, stdx::element_aligned);
  } else {
    double lanes[V::size()];
    v.copy_to(lanes, stdx::element_aligned);
    for (std::size_t l = 0; l < count; ++l) p[l] = lanes[l];
  }
}

}  // namespace gdop::numerics
