#include "numerics/cep.hpp"

#include <cmath>

namespace gdop::numerics {

namespace {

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

const QuadratureNodes& quadratureNodes() {
  static const QuadratureNodes nodes;
  return nodes;
}

// The probability within r and its derivative in r.
double probabilityAndSlope(double r, double rho, double& slope) {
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

}  // namespace

double ellipticalNormalProbability(double r, double rho) {
  double slope;
  return probabilityAndSlope(r, rho, slope);
}

// Newton's method inside a bracket that only shrinks: the root lies between 0 and the
// circle's radius sqrt(-2 ln(1 - p)), since a thinner ellipse holds more within any radius.
double exactCepRatio(double probability, double rho) {
  double lo = 0.0, hi = std::sqrt(-2.0 * std::log(1.0 - probability));
  double r = hi;
  for (int iteration = 0; iteration < 100; ++iteration) {
    double slope;
    const double f = probabilityAndSlope(r, rho, slope) - probability;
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

namespace {

// The interpolating polynomial of one interval from its values at the Chebyshev points
// u_j = cos(pi (j + 1/2) / n): first its Chebyshev coefficients, then their sum of
// T_0 .. T_{n-1} rewritten in powers of u (well conditioned at this degree on [-1, 1]).
template <int n>
void interpolate(const double (&values)[n], double (&monomial)[n]) {
  constexpr double kPi = 3.141592653589793;
  double chebyshev[n];
  for (int m = 0; m < n; ++m) {
    double s = 0.0;
    for (int j = 0; j < n; ++j) s = s + values[j] * std::cos((kPi * m * (j + 0.5)) / n);
    chebyshev[m] = (2.0 * s) / n;
  }
  chebyshev[0] = 0.5 * chebyshev[0];
  double previous[n] = {}, current[n] = {}, next[n];
  previous[0] = 1.0;  // T_0
  current[1] = 1.0;   // T_1
  for (double& c : monomial) c = 0.0;
  monomial[0] = chebyshev[0];
  for (int m = 1; m < n; ++m) {
    for (int p = 0; p < n; ++p) monomial[p] = monomial[p] + chebyshev[m] * current[p];
    for (int p = 0; p < n; ++p) next[p] = (p > 0 ? 2.0 * current[p - 1] : 0.0) - previous[p];
    for (int p = 0; p < n; ++p) {
      previous[p] = current[p];
      current[p] = next[p];
    }
  }
}

}  // namespace

CepRatioTable::CepRatioTable() {
  constexpr double kPi = 3.141592653589793;
  for (int k = 0; k < kIntervals; ++k) {
    double at50[kCoefficients], at90[kCoefficients];
    for (int j = 0; j < kCoefficients; ++j) {
      const double u = std::cos((kPi * (j + 0.5)) / kCoefficients);
      const double rho = (k + (u + 1.0) * 0.5) / kIntervals;
      at50[j] = exactCepRatio(0.5, rho);
      at90[j] = exactCepRatio(0.9, rho);
    }
    double c50[kCoefficients], c90[kCoefficients];
    interpolate(at50, c50);
    interpolate(at90, c90);
    for (int j = 0; j < kCoefficients; ++j) {
      intervals[k][j][0] = c50[j];
      intervals[k][j][1] = c90[j];
    }
  }
}

const CepRatioTable& cepRatioTable() {
  static const CepRatioTable table;
  return table;
}

}  // namespace gdop::numerics
