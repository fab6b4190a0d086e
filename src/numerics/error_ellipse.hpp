// What a fix's position covariance P says beyond its trace. P, on Earth-centred axes, is
// turned to the node's local east, north and up; its east-north block is the horizontal
// error ellipse (its axes, the major axis' direction, the circles holding 50 % and 90 %)
// and its up element the vertical variance, which the surface constraint keeps near zero.
// Written over a lane type V (double, or a pack of adjacent nodes) with a fixed order of
// operations and lane-wise choices only, so a pack gives each node its value alone.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>

#include "numerics/absolute_value.hpp"
#include "numerics/cep.hpp"
#include "numerics/lanes.hpp"
#include "numerics/mat3.hpp"
#include "numerics/target.hpp"
#include "numerics/vec3.hpp"

namespace gdop::numerics::inline GDOP_TARGET {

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

// atan(s) = s (1 - z/3 + z^2/5 - ...), z = s^2: the coefficients (-1)^k / (2k + 1),
// each rounded once at compile time.
struct AtanSeries {
  static constexpr std::size_t kTerms = 21;
  static constexpr double coefficient(std::size_t k) {
    return (k % 2 == 0 ? 1.0 : -1.0) / static_cast<double>(2 * k + 1);
  }
};

// c[first] + c[first + 1] z + ... + c[first + count - 1] z^(count - 1) by Estrin's scheme:
// the lower terms up to the largest power of two below count, plus z^that times the rest,
// each half alike. A fixed order whose dependent chain grows with log2(count), not with
// count as Horner's does; zPow[l] is z^(2^l).
template <class Series, std::size_t first, std::size_t count, class V, std::size_t L>
V estrin(const V (&zPow)[L]) {
  if constexpr (count == 1) {
    constexpr double c = Series::coefficient(first);
    return V(c);
  } else {
    constexpr std::size_t half = std::bit_floor(count - 1);
    return estrin<Series, first, half>(zPow) +
           estrin<Series, first + half, count - half>(zPow) * zPow[std::countr_zero(half)];
  }
}

// atan(y / x) in degrees for |y| <= x, x > 0. Above tan(pi/8) it is
// 45 + atan((|y| - x) / (|y| + x)), so the series runs on |s| <= tan(pi/8), where 21
// terms leave less than 1e-17 relative; either way one division.
template <class V>
V atanDeg(const V& y, const V& x) {
  const V a = absoluteValue(y);
  const auto reduced = V(kTanPiOver8) * x < a;
  const V s = select(reduced, a - x, a) / select(reduced, a + x, x);
  V zPow[5];  // z, z^2, z^4, z^8, z^16
  zPow[0] = s * s;
  for (int l = 1; l < 5; ++l) zPow[l] = zPow[l - 1] * zPow[l - 1];
  const V deg = (s * estrin<AtanSeries, 0, AtanSeries::kTerms>(zPow)) * kDegreesPerRadian;
  const V magnitude = select(reduced, deg + 45.0, deg);
  return select(y < V(0.0), -magnitude, magnitude);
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
  const V atanT = atanDeg(C, select(nearerEast, r - x, x + r));
  const V half = select(nearerEast, select(C < V(0.0), V(-90.0), V(90.0)) - atanT, atanT);
  const V folded = select(half < V(0.0), half + 180.0, half);  // (-90, 90] to [0, 180]
  return select(folded == V(180.0) || r == V(0.0), V(0.0), folded);
}

// Every product of a node from its full position covariance P. Out of line, its own calls
// inlined: one copy for each lane type serves every model's kernels, which keeps their
// size and build time in bounds (and no inline function on plain doubles is left to be
// compiled for wider vectors).
template <class V>
[[gnu::noinline, gnu::flatten]] ErrorProducts<V> errorProducts(const Mat3<V>& P, const NodeAxes<V>& axes) {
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
