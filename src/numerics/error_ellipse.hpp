// What a fix's position covariance P = G Q G^T (G = J^-1) says beyond its trace. P is
// turned to the node's local east, north and up; its east-north block is the horizontal
// error ellipse (its axes, the major axis' direction, the circles holding 50 % and 90 %)
// and its up element the vertical variance, which the surface constraint keeps near zero.
// Written over V (a double, or a pack of adjacent nodes) with a fixed order of
// operations and lane-wise choices only, so a pack gives each node its value alone.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>

#include "numerics/absolute_value.hpp"
#include "numerics/cep.hpp"
#include "numerics/packs.hpp"
#include "numerics/mat3.hpp"
#include "numerics/target.hpp"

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

// The east-north-up covariance R P R^T of a node, R's rows its local axes: the
// east-north block [[E, C], [C, N]] and the up variance U.
template <class V>
struct LocalCovariance {
  V E, N, C, U;
};

// R P R^T = H (Q H^T) with H = R G: the axes meet G before Q, which costs far fewer
// products than forming P and turning it. Q is read as its leading n x n block (n = 3:
// all of it; n = 2: the block a model's Q can fill, whose third row and column are zero
// by construction). Each sum starts from +0.0 and runs in index order, so the terms of a
// zero row or column are trailing zeros times finite numbers where G is finite, and both
// readings give the same bits. East has no z component, so its dots have two terms.
template <int n, class V, class QMatrix>
LocalCovariance<V> turnedToLocal(const Mat3<V>& G, const QMatrix& Q, const NodeAxes<V>& axes) {
  const V& sl = axes.sinLambda;
  const V& cl = axes.cosLambda;
  const V sinPhi(axes.sinPhi), cosPhi(axes.cosPhi);
  const V northX = -(sinPhi * cl), northY = -(sinPhi * sl);
  const V upX = cosPhi * cl, upY = cosPhi * sl;
  V hE[n], hN[n], hU[n];  // rows of H
  for (int c = 0; c < n; ++c) {
    hE[c] = (0.0 + -sl * G(0, c)) + cl * G(1, c);
    hN[c] = ((0.0 + northX * G(0, c)) + northY * G(1, c)) + cosPhi * G(2, c);
    hU[c] = ((0.0 + upX * G(0, c)) + upY * G(1, c)) + sinPhi * G(2, c);
  }
  const auto timesQ = [&](const V (&h)[n], V (&q)[n]) {  // Q h^T
    for (int a = 0; a < n; ++a) {
      q[a] = 0.0 + Q(a, 0) * h[0];
      for (int b = 1; b < n; ++b) q[a] = q[a] + Q(a, b) * h[b];
    }
  };
  const auto inner = [](const V (&x)[n], const V (&y)[n]) {
    V sum = 0.0 + x[0] * y[0];
    for (int a = 1; a < n; ++a) sum = sum + x[a] * y[a];
    return sum;
  };
  V qE[n], qN[n], qU[n];
  timesQ(hE, qE);
  timesQ(hN, qN);
  timesQ(hU, qU);
  // Q is symmetric only up to rounding: the mean of the two east-north elements.
  return {inner(hE, qE), inner(hN, qN), (inner(hE, qN) + inner(hN, qE)) * 0.5, inner(hU, qU)};
}

inline constexpr double kDegreesPerRadian = 57.29577951308232;  // 180 / pi, the double nearest
inline constexpr double kTanPiOver8 = 0.41421356237309503;      // sqrt(2) - 1

// atan(s) = s p(z), z = s^2, on |s| <= tan(pi/8): p of degree 11 stays within 1e-17
// relative of atan(sqrt(z)) / sqrt(z), so what remains is the rounding of the evaluation
// (a Taylor series would need 21 terms). scripts/fit-atan-series.py fits p anew and checks
// these digits, which are part of the fixed arithmetic.
struct AtanSeries {
  static constexpr std::size_t kTerms = 12;
  static constexpr double kCoefficients[kTerms] = {
      1.0,                  -0.33333333333333115, 0.19999999999940266,  -0.14285714279203968,
      0.11111110742929756,  -0.09090896755723094, 0.07692044412986414,  -0.06662941551512594,
      0.0584680431917269,   -0.05034771158485706, 0.03795688088985322,  -0.01779626501959546};
  static constexpr double coefficient(std::size_t k) { return kCoefficients[k]; }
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
// 45 + atan((|y| - x) / (|y| + x)), so the polynomial runs on |s| <= tan(pi/8); either
// way one division.
template <class V>
V atanDeg(const V& y, const V& x) {
  const V a = absoluteValue(y);
  const auto reduced = V(kTanPiOver8) * x < a;
  const V s = select(reduced, a - x, a) / select(reduced, a + x, x);
  V zPow[4];  // z, z^2, z^4, z^8
  zPow[0] = s * s;
  for (int l = 1; l < 4; ++l) zPow[l] = zPow[l - 1] * zPow[l - 1];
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

// Every product of a node from its local covariance and its GDOP, written to `out`, where
// the node loop stores from. Out of line so that one copy per value type serves every
// model's kernels, and no inline function on plain doubles is compiled for wider vectors.
template <class V>
[[gnu::noinline, gnu::flatten]] void errorProducts(const LocalCovariance<V>& local, const V& gdop,
                                                   ErrorProducts<V>& out) {
  using std::sqrt;
  const V& E = local.E;
  const V& N = local.N;
  const V& C = local.C;
  const V& U = local.U;
  // The eigenvalues of the east-north block, halfSum +- r; rounding may leave the
  // smaller, or U, a little below zero, where the variance is zero.
  const V halfSum = (E + N) * 0.5, halfDiff = (E - N) * 0.5;
  const V r = sqrt(halfDiff * halfDiff + C * C);
  const V minor2 = halfSum - r;
  out.gdop = gdop;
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
}

}  // namespace gdop::numerics
