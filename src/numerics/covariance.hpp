// The measurement covariance Q of a node and its propagation to GDOP, in two forms that
// give the same map.
//
// A model describes Q as its error sources: each source an isotropic covariance s I (a
// satellite's position or velocity error) seen through a sensitivity matrix A whose rows
// 0 and 1 belong to the two measurements and whose row 2, the ellipsoid constraint's, is
// zero; then the variances of the two measurements themselves. Either measurement row of
// a source may be zero as well. Q = 0.0 + A1 (s1 I A1^T) + A2 (s2 I A2^T) + ... + variances.
//
// DenseCovariance forms every product of that sum and of P = G (Q G^T) in full 3 x 3: the
// literal arithmetic. BlockCovariance forms only the products of elements that are not
// structurally zero, so only the 2 x 2 block of Q that can be non-zero, and of P the
// diagonal (for the GDOP); the error products read that block alike. It gives
// the same bits wherever every product it leaves out is a zero times a finite number:
//  - such a product is +0.0 or -0.0 and leaves a non-zero sum unchanged; it can change
//    only the sign of a zero element of Q;
//  - the sign of a zero in Q cannot reach the map: Q enters nothing but the sums of
//    products in W = Q G^T and P = G W (or, for the error products, in Q H^T with
//    H = R G, R finite), and a sum that starts from +0.0, as those do, is
//    never -0.0 (+0.0 + -0.0 is +0.0) and otherwise depends only on its terms' values;
//  - the factors it leaves out are the entries of A, s, s A and G. Every non-zero row of a
//    source adds s (a_k s a_k) >= 0 to a diagonal element of the block, so a finite
//    diagonal means every A, s and s A is finite; G is checked directly.
// Where a node fails that check, or its inversion fails, the node is evaluated densely.
#pragma once

#include <cmath>
#include <type_traits>

#include "numerics/mat3.hpp"
#include "numerics/target.hpp"
#include "numerics/vec3.hpp"

namespace gdop::numerics::inline GDOP_TARGET {

// A measurement row of a sensitivity matrix that is zero by construction.
struct ZeroRow {};
inline constexpr ZeroRow kZeroRow{};

template <class R>
inline constexpr bool kIsZeroRow = std::is_same_v<R, ZeroRow>;

// An error source's covariance s I, s the variance per axis.
struct Isotropic {
  double variance;
};

template <class V>
Vec3<V> denseRow(const Vec3<V>& row) {
  return row;
}

template <class V>
Vec3<V> denseRow(ZeroRow) {
  return {V(0.0), V(0.0), V(0.0)};
}

template <class V>
class DenseCovariance {
 public:
  template <class R0, class R1>
  void addSource(const R0& row0, const R1& row1, Isotropic sigma) {
    Mat3<V> A = zeroMat3<V>();
    setRow(A, 0, denseRow<V>(row0));
    setRow(A, 1, denseRow<V>(row1));
    const double s = sigma.variance;
    Q_ += sandwich(A, broadcast<V>(diagonalMat3(s, s, s)));
  }

  // Q + diag(first, second, 0), element by element.
  void addVariances(double first, double second) {
    Q_ = Q_ + broadcast<V>(diagonalMat3(first, second, 0.0));
  }

  const Mat3<V>& matrix() const { return Q_; }

  // P = G (Q G^T) reduced to GDOP, G = J^-1 in place.
  V gdop(const Mat3<V>& G) const { return propagateToGdop(G, Q_); }

 private:
  Mat3<V> Q_ = zeroMat3<V>();
};

template <class V>
class BlockCovariance {
 public:
  template <class R0, class R1>
  void addSource(const R0& row0, const R1& row1, Isotropic sigma) {
    const double s = sigma.variance;
    if constexpr (!kIsZeroRow<R0>) q00_ = q00_ + sandwichElement(row0, row0, s);
    if constexpr (!kIsZeroRow<R0> && !kIsZeroRow<R1>) {
      q01_ = q01_ + sandwichElement(row0, row1, s);
      q10_ = q10_ + sandwichElement(row1, row0, s);
    }
    if constexpr (!kIsZeroRow<R1>) q11_ = q11_ + sandwichElement(row1, row1, s);
  }

  void addVariances(double first, double second) {
    q00_ = q00_ + first;
    q11_ = q11_ + second;
  }

  // The GDOP from G = J^-1, or false where a product left out might not be a zero times
  // a finite number (see above); the caller then evaluates the node densely.
  bool gdop(const Mat3<V>& G, V& out) const {
    if (!shortFormExact(G)) return false;
    V w0[3], w1[3];
    rowsOfW(G, w0, w1);
    using std::sqrt;
    out = sqrt((elementOfP(G, w0, w1, 0, 0) + elementOfP(G, w0, w1, 1, 1)) + elementOfP(G, w0, w1, 2, 2));
    return true;
  }

  // Element (a, b) of the block of Q that can be non-zero, a and b in {0, 1}.
  const V& operator()(int a, int b) const { return a == 0 ? (b == 0 ? q00_ : q01_) : (b == 0 ? q10_ : q11_); }

 private:
  // One test for all eleven factors left out: a sum is finite only if every term is (an
  // overflowing sum of finite terms merely sends the node to the full products).
  bool shortFormExact(const Mat3<V>& G) const {
    const V gSum = ((G.m[0] + G.m[1]) + (G.m[2] + G.m[3])) + ((G.m[4] + G.m[5]) + (G.m[6] + G.m[7]));
    return allFinite((q00_ + q11_) + (gSum + G.m[8]));
  }

  // Rows 0 and 1 of W = Q G^T; row 2 is zero.
  void rowsOfW(const Mat3<V>& G, V (&w0)[3], V (&w1)[3]) const {
    for (int j = 0; j < 3; ++j) {
      w0[j] = q00_ * G(j, 0) + q01_ * G(j, 1);
      w1[j] = q10_ * G(j, 0) + q11_ * G(j, 1);
    }
  }

  // Element (i, j) of P = G W, the sum from +0.0 as in the full product.
  static V elementOfP(const Mat3<V>& G, const V (&w0)[3], const V (&w1)[3], int i, int j) {
    return (0.0 + G(i, 0) * w0[j]) + G(i, 1) * w1[j];
  }

  // Element (i, j) of A (s I A^T), rows a = A_i and b = A_j:
  // ((0.0 + a0 (s b0)) + a1 (s b1)) + a2 (s b2).
  static V sandwichElement(const Vec3<V>& a, const Vec3<V>& b, double s) {
    return ((0.0 + a[0] * (s * b[0])) + a[1] * (s * b[1])) + a[2] * (s * b[2]);
  }

  static bool allFinite(double x) { return isFinite(x); }

  template <class W>
  static bool allFinite(const W& x) {
    return all_of(isFinite(x));
  }

  V q00_ = V(0.0), q01_ = V(0.0), q10_ = V(0.0), q11_ = V(0.0);
};

}  // namespace gdop::numerics
