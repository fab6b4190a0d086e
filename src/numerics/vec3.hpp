// Three-element vectors over V: a double for one node, or a SIMD pack holding
// the same quantity for several adjacent nodes. Every operation is element-wise IEEE
// arithmetic, so a pack computes exactly what each of its lanes would alone.
#pragma once

#include <cmath>

#include "numerics/target.hpp"

namespace gdop::numerics::inline GDOP_TARGET {

template <class V>
struct Vec3 {
  V v[3];
  V& operator[](int i) { return v[i]; }
  const V& operator[](int i) const { return v[i]; }
};

template <class V>
Vec3(V, V, V) -> Vec3<V>;

// a - b element by element; a and b may mix a per-call double with per-node lanes.
template <class A, class B>
auto operator-(const Vec3<A>& a, const Vec3<B>& b) {
  using R = decltype(a[0] - b[0]);
  return Vec3<R>{R(a[0] - b[0]), R(a[1] - b[1]), R(a[2] - b[2])};
}

template <class A, class B>
auto operator+(const Vec3<A>& a, const Vec3<B>& b) {
  using R = decltype(a[0] + b[0]);
  return Vec3<R>{R(a[0] + b[0]), R(a[1] + b[1]), R(a[2] + b[2])};
}

// Exact sign change of every element.
template <class V>
Vec3<V> operator-(const Vec3<V>& a) {
  return {-a[0], -a[1], -a[2]};
}

// s * a[i] for each element.
template <class S, class V>
auto scaled(const S& s, const Vec3<V>& a) {
  using R = decltype(s * a[0]);
  return Vec3<R>{R(s * a[0]), R(s * a[1]), R(s * a[2])};
}

template <class V>
Vec3<V> broadcast(const Vec3<double>& a) {
  return {V(a[0]), V(a[1]), V(a[2])};
}

// ((0.0 + a0 b0) + a1 b1) + a2 b2: the sum starts from +0.0 and adds in index order.
template <class A, class B>
auto dot(const Vec3<A>& a, const Vec3<B>& b) {
  return ((0.0 + a[0] * b[0]) + a[1] * b[1]) + a[2] * b[2];
}

// sqrt(((0.0 + w2 w2) + w1 w1) + w0 w0): the squares are added from the last element to
// the first. Every distance of the library follows this order.
template <class V>
V vectorLength(const Vec3<V>& w) {
  using std::sqrt;
  return sqrt(((0.0 + w[2] * w[2]) + w[1] * w[1]) + w[0] * w[0]);
}

// (1.0 / |w|) * w[i]: one reciprocal multiplied in, not three divisions. A zero vector
// gives an infinite reciprocal and a unit vector of not-a-numbers.
template <class V>
Vec3<V> unitVector(const Vec3<V>& w, const V& length) {
  const V reciprocal = 1.0 / length;
  return scaled(reciprocal, w);
}

template <class V>
Vec3<V> unitVector(const Vec3<V>& w) {
  return unitVector(w, vectorLength(w));
}

}  // namespace gdop::numerics
