// The exact circular error radii the CEP table interpolates, computed as
// scripts/write-cep-table.py computes them when it writes the table: the reference the
// tests hold the table and the error maps to.
#pragma once

#include <cmath>

namespace gdop::testing {

namespace cep_detail {

constexpr double kHalfPi = 1.5707963267948966;

// In polar coordinates scaled to the ellipse, P(X^2 + rho^2 Y^2 <= r^2) =
// 1 - (2/pi) int_0^{pi/2} exp(-r^2 / (2 h(psi))) dpsi with h = cos^2 psi + rho^2 sin^2 psi:
// the radial integral done in closed form. The integrand is smooth, even and of period
// pi, so the midpoint rule converges geometrically, uniformly in rho down to the
// segment rho = 0; 128 points leave an error below 1e-17 for radii from 0.5 up.
constexpr int kQuadraturePoints = 128;

struct QuadratureNodes {
  double cos2[kQuadraturePoints];
  double sin2[kQuadraturePoints];

  QuadratureNodes() {
    for (int k = 0; k < kQuadraturePoints; ++k) {
      const double psi = ((k + 0.5) * kHalfPi) / kQuadraturePoints;
      const double c = std::cos(psi), s = std::sin(psi);
      cos2[k] = c * c;
      sin2[k] = s * s;
    }
  }
};

inline const QuadratureNodes& quadratureNodes() {
  static const QuadratureNodes nodes;
  return nodes;
}

// The probability within r and its derivative in r.
inline double probabilityAndSlope(double r, double rho, double& slope) {
  const QuadratureNodes& q = quadratureNodes();
  const double halfR2 = (r * r) * 0.5, rho2 = rho * rho;
  double outside = 0.0, density = 0.0;
  for (int k = 0; k < kQuadraturePoints; ++k) {
    const double h = q.cos2[k] + rho2 * q.sin2[k];
    const double e = std::exp(-(halfR2 / h));
    outside = outside + e;
    if (e != 0.0) density = density + e / h;  // h = 0 gives e = 0 and no density
  }
  slope = (r * density) / kQuadraturePoints;
  return 1.0 - outside / kQuadraturePoints;
}

}  // namespace cep_detail

// P(X^2 + rho^2 Y^2 <= r^2) for independent standard normal X and Y, to about 1e-16.
inline double ellipticalNormalProbability(double r, double rho) {
  double slope;
  return cep_detail::probabilityAndSlope(r, rho, slope);
}

// Newton's method inside a bracket that only shrinks: the root lies between 0 and the
// circle's radius sqrt(-2 ln(1 - p)), since a thinner ellipse holds more within any radius.
// The radius over sigmaMajor holding `probability` (0 < probability < 1) of the error with
// axis ratio rho: the root of ellipticalNormalProbability, to a few ulp.
inline double exactCepRatio(double probability, double rho) {
  double lo = 0.0, hi = std::sqrt(-2.0 * std::log(1.0 - probability));
  double r = hi;
  for (int iteration = 0; iteration < 100; ++iteration) {
    double slope;
    const double f = cep_detail::probabilityAndSlope(r, rho, slope) - probability;
    if (f < 0.0) lo = r;
    else hi = r;
    double next = r - f / slope;
    if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
    const bool converged = std::fabs(next - r) <= 0x1p-52 * r;
    r = next;
    if (converged || lo == hi) break;
  }
  return r;
}

}  // namespace gdop::testing
