// The bound of a fix on the tangent plane from any number n of measurements: their rows
// G (n x 2, east and north) and covariance Q (n x n) give the information
// F = G^T Q^-1 G and the east-north covariance P = F^-1. Q = L L^T by Cholesky, so
// F = W^T W with W = L^-1 G, each row of W found by forward substitution as L's row is
// made: no inverse of Q is ever formed. Written over a lane type V (double, or a pack of
// adjacent nodes) with lane-wise operations only, so a pack gives every node its own value.
#pragma once

#include <cmath>
#include <experimental/simd>
#include <limits>

#include "numerics/pack_pair.hpp"
#include "numerics/packs.hpp"
#include "numerics/target.hpp"

namespace gdop::numerics::inline GDOP_TARGET {

// The most measurements a node's bound takes.
inline constexpr int kMaxRows = 24;

// What a node without a fix holds, and a node on a receiver; constants, so that no
// target's code instantiates the library function that makes them.
inline constexpr double kNoFix = std::numeric_limits<double>::infinity();
inline constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();

// The lane-wise truth values of a lane type.
template <class V>
using MaskOf = decltype(V() < V());

inline bool allOf(bool m) { return m; }
template <class T, class Abi>
bool allOf(const stdx::simd_mask<T, Abi>& m) {
  return stdx::all_of(m);
}
template <class V>
bool allOf(const PackPairMask<V>& m) {
  return all_of(m);
}

// Element (i, j), j <= i, of a packed lower triangle.
constexpr int packed(int i, int j) { return i * (i + 1) / 2 + j; }

// Q = L L^T in place over the packed lower triangle of q, keeping 1 / L(i, i) apart (the
// diagonal of L itself is never needed). Row by row, each sum from Q's element in index
// order. A Q that is not positive definite gives not-a-numbers.
template <class V>
void choleskyInPlace(int n, V* q, V* inverseDiagonal) {
  using std::sqrt;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < i; ++j) {
      V sum = q[packed(i, j)];
      for (int k = 0; k < j; ++k) sum = sum - q[packed(i, k)] * q[packed(j, k)];
      q[packed(i, j)] = sum * inverseDiagonal[j];
    }
    V d = q[packed(i, i)];
    for (int k = 0; k < i; ++k) d = d - q[packed(i, k)] * q[packed(i, k)];
    inverseDiagonal[i] = 1.0 / sqrt(d);
  }
}

// F = W^T W: (ee, en, nn), each sum from +0.0 in row order.
template <class V>
struct Information {
  V ee, en, nn;
};

// W = L^-1 G row by row and its products. L may be a factor of this node (lanes) or one
// shared by every node (doubles).
template <class V, class F>
Information<V> whitenedInformation(int n, const V* gEast, const V* gNorth, const F* factor,
                                   const F* inverseDiagonal) {
  V wE[kMaxRows], wN[kMaxRows];
  Information<V> info{V(0.0), V(0.0), V(0.0)};
  for (int i = 0; i < n; ++i) {
    V e = gEast[i], no = gNorth[i];
    for (int k = 0; k < i; ++k) {
      e = e - factor[packed(i, k)] * wE[k];
      no = no - factor[packed(i, k)] * wN[k];
    }
    wE[i] = e * inverseDiagonal[i];
    wN[i] = no * inverseDiagonal[i];
    info.ee = info.ee + wE[i] * wE[i];
    info.en = info.en + wE[i] * wN[i];
    info.nn = info.nn + wN[i] * wN[i];
  }
  return info;
}

// F = G^T Q^-1 G for a diagonal Q (read from the packed triangle's diagonal): each row
// weighted by 1 / q_ii, which needs no square root. Sums from +0.0 in row order.
template <class V>
Information<V> diagonalInformation(int n, const V* gEast, const V* gNorth, const V* q) {
  Information<V> info{V(0.0), V(0.0), V(0.0)};
  for (int i = 0; i < n; ++i) {
    const V weight = 1.0 / q[packed(i, i)];
    const V e = gEast[i] * weight;
    info.ee = info.ee + e * gEast[i];
    info.en = info.en + e * gNorth[i];
    info.nn = info.nn + gNorth[i] * weight * gNorth[i];
  }
  return info;
}

// Below this share of F_ee F_nn the determinant of F is rounding error: the measurements'
// rows are parallel and fix no point (a lone measurement leaves it at a few ulp).
inline constexpr double kRankTolerance = 1e-13;

// P = F^-1 and the GDOP sqrt(P_ee + P_nn); noFix where F has rank below 2, where the GDOP
// is +infinity. Not-a-numbers in F (a node on a receiver) stay not-a-numbers.
template <class V>
struct PlaneCovariance {
  V ee, nn, en;
  V gdop;
  MaskOf<V> noFix;
};

template <class V>
PlaneCovariance<V> inverted(const Information<V>& f) {
  using std::sqrt;
  const V product = f.ee * f.nn;
  const V det = product - f.en * f.en;
  const MaskOf<V> noFix = det <= product * kRankTolerance;
  const V inverse = 1.0 / det;
  const V gdop = sqrt((f.ee + f.nn) * inverse);
  return {f.nn * inverse, f.ee * inverse, -(f.en * inverse),
          select(noFix, V(kNoFix), gdop), noFix};
}

}  // namespace gdop::numerics
