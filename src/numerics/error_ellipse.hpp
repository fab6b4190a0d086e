// What a fix's position covariance P says beyond its trace. P, on Earth-centred axes, is
// turned to the node's local east, north and up; its east-north block is the horizontal
// error ellipse (its axes, the major axis' direction, the circles holding 50 % and 90 %)
// and its up element the vertical variance, which the surface constraint keeps near zero.
// Written over a lane type V (double, or a pack of adjacent nodes) with a fixed order of
// operations and lane-wise choices only, so a pack gives each node its value alone.
#pragma once

#include <cmath>

#include "numerics/cep.hpp"
#include "numerics/lanes.hpp"
#include "numerics/mat3.hpp"
#include "numerics/vec3.hpp"

namespace gdop::numerics {

template <class V>
struct ErrorProducts {
  V gdop;            // m, sqrt of the trace
  V cep50;           // m
  V cep90;           // m
  V semiMajor;       // m, 1 sigma
  V semiMinor;       // m, 1 sigma
  V orientationDeg;  // the major axis, clockwise from north, in [0, 180)
  V sigmaUp;         // m

  static ErrorProducts all(double value) {
    return {V(value), V(value), V(value), V(value), V(value), V(value), V(value)};
  }
};

// The sines and cosines of a node's geodetic longitude (per node) and latitude (per row).
template <class V>
struct NodeAxes {
  V sinLambda;
  V cosLambda;
  double sinPhi;
  double cosPhi;
};

// P x, each element a sum from +0.0 in index order.
template <class V>
Vec3<V> product(const Mat3<V>& P, const Vec3<V>& x) {
  Vec3<V> y;
  for (int i = 0; i < 3; ++i) y[i] = ((0.0 + P(i, 0) * x[0]) + P(i, 1) * x[1]) + P(i, 2) * x[2];
  return y;
}

inline constexpr double kDegreesPerRadian = 57.29577951308232;  // 180 / pi, the double nearest
inline constexpr double kTanPiOver8 = 0.41421356237309503;      // sqrt(2) - 1

// (-1)^k / (2k + 1), the coefficients of atan's series.
constexpr double atanSeriesCoefficient(int k) { return (k % 2 == 0 ? 1.0 : -1.0) / (2 * k + 1); }

// atan(t) in degrees for |t| <= 1. Above tan(pi/8) it is 45 + atan((|t| - 1) / (|t| + 1)),
// so the series runs on |s| <= tan(pi/8), where 21 terms leave less than 1e-17 relative.
template <class V>
V atanDeg(const V& t) {
  using std::abs;
  const V a = abs(t);
  const auto reduced = V(kTanPiOver8) < a;
  const V s = select(reduced, (a - 1.0) / (a + 1.0), a);
  const V z = s * s;
  constexpr int kTerms = 21;
  V series(atanSeriesCoefficient(kTerms - 1));
  for (int k = kTerms - 2; k >= 0; --k) series = series * z + atanSeriesCoefficient(k);
  const V deg = (s * series) * kDegreesPerRadian;
  const V magnitude = select(reduced, deg + 45.0, deg);
  return select(t < V(0.0), -magnitude, magnitude);
}

// The direction, in degrees clockwise from north in [0, 180), of the major axis of the
// east-north covariance [[E, C], [C, N]], given halfDiff = (E - N) / 2 and
// r = sqrt(halfDiff^2 + C^2): half the angle of (N - E, 2C), by the half-angle formula
// tan(phi / 2) = y / (x + |(x, y)|), or its reciprocal form (|(x, y)| - x) / y where x < 0
// would cancel. A circle (r = 0) points north.
template <class V>
V majorAxisOrientationDeg(const V& halfDiff, const V& C, const V& r) {
  const V x = -halfDiff;
  const auto nearerEast = x < V(0.0);
  const V t = C / select(nearerEast, r - x, x + r);
  const V atanT = atanDeg(t);
  const V half = select(nearerEast, select(C < V(0.0), V(-90.0), V(90.0)) - atanT, atanT);
  const V folded = select(half < V(0.0), half + 180.0, half);  // (-90, 90] to [0, 180]
  return select(folded == V(180.0) || r == V(0.0), V(0.0), folded);
}

// Every product of a node from its full position covariance P.
template <class V>
ErrorProducts<V> errorProducts(const Mat3<V>& P, const NodeAxes<V>& axes) {
  using std::sqrt;
  const V& sl = axes.sinLambda;
  const V& cl = axes.cosLambda;
  const Vec3<V> east{-sl, cl, V(0.0)};
  const Vec3<V> north{-(axes.sinPhi * cl), -(axes.sinPhi * sl), V(axes.cosPhi)};
  const Vec3<V> up{axes.cosPhi * cl, axes.cosPhi * sl, V(axes.sinPhi)};
  const Vec3<V> Pe = product(P, east), Pn = product(P, north), Pu = product(P, up);
  const V E = dot(east, Pe), N = dot(north, Pn), U = dot(up, Pu);
  // P is symmetric only up to rounding: the mean of its two east-north elements.
  const V C = (dot(east, Pn) + dot(north, Pe)) * 0.5;

  // The eigenvalues of the east-north block, halfSum +- r; rounding may leave the
  // smaller, or U, a little below zero, where the variance is zero.
  const V halfSum = (E + N) * 0.5, halfDiff = (E - N) * 0.5;
  const V r = sqrt(halfDiff * halfDiff + C * C);
  const V minor2 = halfSum - r;
  ErrorProducts<V> out;
  out.gdop = gdopFromCovariance(P);
  out.semiMajor = sqrt(halfSum + r);
  out.semiMinor = sqrt(select(minor2 < V(0.0), V(0.0), minor2));
  out.sigmaUp = sqrt(select(U < V(0.0), V(0.0), U));
  out.orientationDeg = majorAxisOrientationDeg(halfDiff, C, r);

  // A point error (zero axes) has zero radii; its ratio is taken at rho = 0.
  const V rho = select(out.semiMajor == V(0.0), V(0.0), out.semiMinor / out.semiMajor);
  V ratio50, ratio90;
  cepRatios(rho, ratio50, ratio90);
  out.cep50 = out.semiMajor * ratio50;
  out.cep90 = out.semiMajor * ratio90;
  return out;
}

}  // namespace gdop::numerics
