// One node of a map worked by hand in plain doubles, step by step as each system is
// described, without the library's code: the pieces every model shares (the ellipsoid,
// unit vectors, a direction-finding station's row, the covariance sums, the inversion and
// the propagation to GDOP). The model tests assemble J and Q of their own system from
// these and hold the maps to the result bit for bit. Every sum runs in its stated order;
// sin and cos are the library's own (correctly rounded) functions.
#pragma once

#include <cmath>
#include <utility>

#include "numerics/elementary.hpp"

namespace gdop::testing::hand {

using M3 = double[3][3];

inline constexpr double kPi = 3.1415926535898;           // the library's fourteen digits
inline constexpr double kDegree = 0.017453292519943334;  // kPi / 180 as one double
inline constexpr double kC = 299792458.0;                // m/s

// A geodetic point (deg, deg, m) on the library's ellipsoid, a = 6378137.4.
inline void ecef(double lonDeg, double latDeg, double h, double out[3]) {
  const double lambda = kDegree * lonDeg, phi = kDegree * latDeg;
  const double s = gdop::numerics::sin(phi);
  const double N = 6378137.4 / std::sqrt(1.0 - (s * 0.006694380069977785) * s);
  out[0] = (gdop::numerics::cos(lambda) * (N + h)) * gdop::numerics::cos(phi);
  out[1] = (gdop::numerics::sin(lambda) * (N + h)) * gdop::numerics::cos(phi);
  out[2] = (N * 0.9933056199300222 + h) * s;
}

// The unit vector of w, its length summed from the third component to the first and the
// reciprocal multiplied in; returns the length.
inline double unit(const double w[3], double u[3]) {
  const double length = std::sqrt(((0.0 + w[2] * w[2]) + w[1] * w[1]) + w[0] * w[0]);
  const double reciprocal = 1.0 / length;
  for (int k = 0; k < 3; ++k) u[k] = reciprocal * w[k];
  return length;
}

// The unit vector from `from` towards `to`; returns the distance.
inline double unitFromTo(const double from[3], const double to[3], double u[3]) {
  const double w[3] = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
  return unit(w, u);
}

inline double dot(const double a[3], const double b[3]) {
  return ((0.0 + a[0] * b[0]) + a[1] * b[1]) + a[2] * b[2];
}

// The surface constraint's row at T: 2/a times X and Y, then (2 Z) / (a (1 - e^2)).
inline void ellipsoidRow(const double T[3], double row[3]) {
  row[0] = T[0] * 3.1357116891210273e-07;
  row[1] = T[1] * 3.1357116891210273e-07;
  row[2] = (T[2] * 2.0) / 6335439.72410586;
}

// A bearing deviation in degrees as micro-radians: ((deg 1e6) pi) / 180.
inline double bearingSigmaMicroRad(double sigmaDeg) {
  return ((sigmaDeg * 1000000.0) * kPi) / 180.0;
}

// The row of a direction-finding station at (lon, lat, h) for the node T: N and E are the
// node's offset along the station's north and east, whose frame converts degrees as
// (deg pi) / 180. Micro-radians per metre.
inline void bearingRow(const double station[3], const double T[3], double row[3]) {
  double S[3];
  ecef(station[0], station[1], station[2], S);
  const double phi = (station[1] * kPi) / 180.0, lambda = (station[0] * kPi) / 180.0;
  const double n[3] = {-(gdop::numerics::cos(lambda) * gdop::numerics::sin(phi)), -(gdop::numerics::sin(lambda) * gdop::numerics::sin(phi)),
                       gdop::numerics::cos(phi)};
  const double e[3] = {-gdop::numerics::sin(lambda), gdop::numerics::cos(lambda), 0.0};
  const double D[3] = {T[0] - S[0], T[1] - S[1], T[2] - S[2]};
  const double N = dot(n, D), E = dot(e, D);
  const double q = E * E + N * N;
  for (int m = 0; m < 3; ++m) row[m] = ((N * e[m] - E * n[m]) / q) * 1000000.0;
}

inline void mul(const M3 A, const M3 B, M3 out) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      out[i][j] = ((0.0 + A[i][0] * B[0][j]) + A[i][1] * B[1][j]) + A[i][2] * B[2][j];
}

inline void mulTransposed(const M3 A, const M3 B, M3 out) {  // A B^T
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      out[i][j] = ((0.0 + A[i][0] * B[j][0]) + A[i][1] * B[j][1]) + A[i][2] * B[j][2];
}

inline void diagonal(double d0, double d1, double d2, M3 out) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[i][j] = 0.0;
  out[0][0] = d0;
  out[1][1] = d1;
  out[2][2] = d2;
}

// acc += A (Sigma A^T), element by element.
inline void accumulate(const M3 A, const M3 Sigma, M3 acc) {
  M3 M, AM;
  mulTransposed(Sigma, A, M);
  mul(A, M, AM);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) acc[i][j] = acc[i][j] + AM[i][j];
}

// Gauss-Jordan with full pivoting in place: the first largest magnitude of the remaining
// block in row-major order, singular where it adds nothing to 1.0; the exchanges undone
// in reverse. False, with the matrix part-way, where the singular test fires.
inline bool invert(M3 a) {
  int row[3] = {0, 0, 0}, col[3] = {0, 0, 0};
  for (int k = 0; k < 3; ++k) {
    double d = 0.0;
    for (int i = k; i < 3; ++i)
      for (int j = k; j < 3; ++j)
        if (std::fabs(a[i][j]) > d) {
          d = std::fabs(a[i][j]);
          row[k] = i;
          col[k] = j;
        }
    if (d + 1.0 == 1.0) return false;
    for (int j = 0; j < 3; ++j) std::swap(a[k][j], a[row[k]][j]);
    for (int i = 0; i < 3; ++i) std::swap(a[i][k], a[i][col[k]]);
    a[k][k] = 1.0 / a[k][k];
    for (int j = 0; j < 3; ++j)
      if (j != k) a[k][j] = a[k][j] * a[k][k];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        if (i != k && j != k) a[i][j] = a[i][j] - a[k][j] * a[i][k];
    for (int i = 0; i < 3; ++i)
      if (i != k) a[i][k] = -(a[i][k] * a[k][k]);
  }
  for (int k = 2; k >= 0; --k) {
    for (int i = 0; i < 3; ++i) std::swap(a[k][i], a[col[k]][i]);
    for (int i = 0; i < 3; ++i) std::swap(a[i][k], a[i][row[k]]);
  }
  return true;
}

// GDOP from J and Q: G = J^-1, P = G (Q G^T), the root of ((P00 + P11) + P22); +infinity
// where J is singular.
inline double gdop(const M3 J, const M3 Q) {
  M3 G, W, P;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) G[i][j] = J[i][j];
  if (!invert(G)) return INFINITY;
  mulTransposed(Q, G, W);
  mul(G, W, P);
  return std::sqrt((P[0][0] + P[1][1]) + P[2][2]);
}

}  // namespace gdop::testing::hand
