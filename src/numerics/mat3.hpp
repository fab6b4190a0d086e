// The 3x3 algebra every model ends a node with: the product, the product with a
// transpose, the full-pivot Gauss-Jordan inversion in place, and the reduction of a
// position covariance to one GDOP value. Each sum starts from +0.0 and adds its terms in
// index order; that start decides the sign of zero results and must stay.
#pragma once

#include <cmath>

#include "numerics/absolute_value.hpp"
#include "numerics/target.hpp"
#include "numerics/vec3.hpp"

namespace gdop::numerics::inline GDOP_TARGET {

// Nine elements row by row: element 3i + j is row i, column j.
template <class V>
struct Mat3 {
  V m[9];
  V& operator()(int i, int j) { return m[3 * i + j]; }
  const V& operator()(int i, int j) const { return m[3 * i + j]; }
};

template <class V>
Mat3<V> zeroMat3() {
  Mat3<V> a;
  for (V& x : a.m) x = V(0.0);
  return a;
}

template <class V>
Mat3<V> diagonalMat3(const V& d0, const V& d1, const V& d2) {
  Mat3<V> a = zeroMat3<V>();
  a(0, 0) = d0;
  a(1, 1) = d1;
  a(2, 2) = d2;
  return a;
}

template <class V>
Mat3<V> broadcast(const Mat3<double>& a) {
  Mat3<V> b;
  for (int k = 0; k < 9; ++k) b.m[k] = V(a.m[k]);
  return b;
}

template <class V>
void setRow(Mat3<V>& a, int i, const Vec3<V>& row) {
  a(i, 0) = row[0];
  a(i, 1) = row[1];
  a(i, 2) = row[2];
}

template <class V>
Mat3<V> fromRows(const Vec3<V>& r0, const Vec3<V>& r1, const Vec3<V>& r2) {
  Mat3<V> a;
  setRow(a, 0, r0);
  setRow(a, 1, r1);
  setRow(a, 2, r2);
  return a;
}

// a + b element by element, a first.
template <class V>
Mat3<V> operator+(const Mat3<V>& a, const Mat3<V>& b) {
  Mat3<V> s;
  for (int k = 0; k < 9; ++k) s.m[k] = a.m[k] + b.m[k];
  return s;
}

template <class V>
Mat3<V>& operator+=(Mat3<V>& a, const Mat3<V>& b) {
  for (int k = 0; k < 9; ++k) a.m[k] = a.m[k] + b.m[k];
  return a;
}

// Q = A B: Q[i][j] = ((0.0 + A[i][0] B[0][j]) + A[i][1] B[1][j]) + A[i][2] B[2][j].
template <class V>
Mat3<V> mulMat3(const Mat3<V>& A, const Mat3<V>& B) {
  Mat3<V> Q;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      Q(i, j) = ((0.0 + A(i, 0) * B(0, j)) + A(i, 1) * B(1, j)) + A(i, 2) * B(2, j);
  return Q;
}

// M = A B^T without forming the transpose:
// M[i][j] = ((0.0 + A[i][0] B[j][0]) + A[i][1] B[j][1]) + A[i][2] B[j][2].
template <class V>
Mat3<V> mulMat3Transposed(const Mat3<V>& A, const Mat3<V>& B) {
  Mat3<V> M;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      M(i, j) = ((0.0 + A(i, 0) * B(j, 0)) + A(i, 1) * B(j, 1)) + A(i, 2) * B(j, 2);
  return M;
}

// A Sigma A^T, formed as A (Sigma A^T): the propagation of one error source's covariance
// through its sensitivity matrix. It is symmetric only up to rounding and is used as is.
template <class V>
Mat3<V> sandwich(const Mat3<V>& A, const Mat3<V>& Sigma) {
  return mulMat3(A, mulMat3Transposed(Sigma, A));
}

// sqrt((P00 + P11) + P22).
template <class V>
V gdopFromCovariance(const Mat3<V>& P) {
  using std::sqrt;
  return sqrt((P(0, 0) + P(1, 1)) + P(2, 2));
}

// The pivot of one Gauss-Jordan pass: the element of largest magnitude in rows and
// columns k..2, scanned row by row with a strict comparison, so ties go to the first in
// that order and a not-a-number is never chosen. `found` is false when the singular test
// fires (the largest magnitude d has d + 1.0 == 1.0, that is d <= 2^-53).
struct Pivot {
  int row = 0;
  int col = 0;
  bool found = false;
};

inline Pivot findPivot(const Mat3<double>& a, int k) {
  Pivot p;
  double d = 0.0;
  for (int i = k; i < 3; ++i)
    for (int j = k; j < 3; ++j)
      if (std::fabs(a(i, j)) > d) {
        d = std::fabs(a(i, j));
        p.row = i;
        p.col = j;
      }
  p.found = !(d + 1.0 == 1.0);
  return p;
}

template <class V>
void swapRows(Mat3<V>& a, int r, int s) {
  for (int j = 0; j < 3; ++j) {
    const V t = a(r, j);
    a(r, j) = a(s, j);
    a(s, j) = t;
  }
}

template <class V>
void swapColumns(Mat3<V>& a, int c, int d) {
  for (int i = 0; i < 3; ++i) {
    const V t = a(i, c);
    a(i, c) = a(i, d);
    a(i, d) = t;
  }
}

// Exchanges of row (column) k with row (column) r >= k, spelled out so that every element
// index is a constant: a pack's matrix then stays in registers instead of memory.
template <class V>
void exchangeRows(Mat3<V>& a, int k, int r) {
  if (r == k) return;
  if (k == 0 && r == 1) swapRows(a, 0, 1);
  else if (k == 0) swapRows(a, 0, 2);
  else swapRows(a, 1, 2);
}

template <class V>
void exchangeColumns(Mat3<V>& a, int k, int c) {
  if (c == k) return;
  if (k == 0 && c == 1) swapColumns(a, 0, 1);
  else if (k == 0) swapColumns(a, 0, 2);
  else swapColumns(a, 1, 2);
}

// Pass k of the elimination, its pivot already moved to (k, k).
template <int k, class V>
void eliminate(Mat3<V>& a) {
  a(k, k) = 1.0 / a(k, k);
  for (int j = 0; j < 3; ++j)
    if (j != k) a(k, j) = a(k, j) * a(k, k);
  for (int i = 0; i < 3; ++i) {
    if (i == k) continue;
    for (int j = 0; j < 3; ++j)
      if (j != k) a(i, j) = a(i, j) - a(k, j) * a(i, k);
  }
  for (int i = 0; i < 3; ++i)
    if (i != k) a(i, k) = -(a(i, k) * a(k, k));
}

template <int k, class V>
bool pivotAndEliminate(Mat3<V>& a, int& pivotRow, int& pivotCol) {
  const Pivot p = findPivot(a, k);
  if (!p.found) return false;
  pivotRow = p.row;
  pivotCol = p.col;
  exchangeRows(a, k, p.row);
  exchangeColumns(a, k, p.col);
  eliminate<k>(a);
  return true;
}

// Gauss-Jordan elimination with full pivoting, in place. Returns false, leaving the
// matrix as the earlier passes left it (their exchanges not undone), when a pass finds no
// usable pivot. For a pack of lanes, findPivot also fails when the lanes would choose
// different pivots; the caller then evaluates those nodes one by one.
template <class V>
bool invertMat3(Mat3<V>& a) {
  int row0 = 0, col0 = 0, row1 = 1, col1 = 1, row2 = 2, col2 = 2;
  if (!pivotAndEliminate<0>(a, row0, col0) || !pivotAndEliminate<1>(a, row1, col1) ||
      !pivotAndEliminate<2>(a, row2, col2))
    return false;
  // Undo the exchanges, last pass first: the pivot's column exchange becomes a row
  // exchange of the inverse and its row exchange a column exchange.
  exchangeRows(a, 2, col2);
  exchangeColumns(a, 2, row2);
  exchangeRows(a, 1, col1);
  exchangeColumns(a, 1, row1);
  exchangeRows(a, 0, col0);
  exchangeColumns(a, 0, row0);
  return true;
}

// P = G (Q G^T) with G = J^-1 already in place, reduced to GDOP.
template <class V>
V propagateToGdop(const Mat3<V>& G, const Mat3<V>& Q) {
  return gdopFromCovariance(mulMat3(G, mulMat3Transposed(Q, G)));
}

// A node whose inversion finds no usable pivot has no fix: +infinity when J was finite,
// not-a-number when J already held a non-finite element (a receiver on the node).
inline double noFixValue(const Mat3<double>& J) {
  for (double x : J.m)
    if (!isFinite(x)) return std::nan("");
  return INFINITY;
}

}  // namespace gdop::numerics
