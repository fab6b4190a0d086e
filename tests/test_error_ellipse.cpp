// The error products' numerics on their own: the circular error radii against closed
// forms and an independent integral of the two-dimensional Gaussian, the interpolated
// radii against the exact ones over every axis ratio, and the ellipse of covariances
// built with a known shape and direction; and packs of lanes against single nodes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <experimental/simd>
#include <limits>
#include <string>
#include <vector>

#include "bits.hpp"
#include "cep_exact.hpp"
#include "numerics/cep.hpp"
#include "numerics/error_ellipse.hpp"
#include "numerics/pack_pair.hpp"

namespace {

namespace nm = gdop::numerics;
using gdop::testing::SameBits;

double relative(double a, double b) { return std::fabs(a - b) / std::fabs(b); }

// P(x^2 + y^2 <= R^2) for x ~ N(0, 1), y ~ N(0, rho^2), integrated over x = R sin t:
// for each x, |y| <= R cos t has probability erf(R cos t / (sqrt(2) rho)). Composite
// Simpson's rule in long double on t in [-pi/2, pi/2]; the integrand is smooth, with a
// transition of width about rho / R near the ends that the step resolves.
long double directProbability(long double R, long double rho) {
  const long double pi = 3.141592653589793238462643383279503L;
  const int n = 200000;  // even
  const long double h = pi / n;
  auto f = [&](long double t) {
    const long double x = R * std::sin(t), c = R * std::cos(t);
    const long double inner = rho == 0.0L ? (c > 0.0L ? 1.0L : 0.0L) : std::erf(c / (std::sqrt(2.0L) * rho));
    return std::exp(-0.5L * x * x) / std::sqrt(2.0L * pi) * inner * c;
  };
  long double s = f(-pi / 2) + f(pi / 2);
  for (int k = 1; k < n; ++k) s += (k % 2 ? 4.0L : 2.0L) * f(-pi / 2 + k * h);
  return s * h / 3.0L;
}

// The normal quantiles for 75 % and 95 % (a segment: |x| within r), and sqrt(2 ln 2) and
// sqrt(2 ln 10) (a circle: 1 - exp(-r^2 / 2)).
struct ClosedCase {
  double probability;
  double rho;
  double ratio;
};
const ClosedCase kClosedCases[] = {
    {0.5, 0.0, 0.6744897501960817},  {0.9, 0.0, 1.6448536269514722},
    {0.5, 1.0, 1.1774100225154747},  {0.9, 1.0, 2.1459660262893472},
};

TEST(CepRatio, ClosedCasesOfTheSegmentAndTheCircle) {
  for (const ClosedCase& c : kClosedCases) {
    SCOPED_TRACE("p " + std::to_string(c.probability) + ", rho " + std::to_string(c.rho));
    EXPECT_LT(relative(gdop::testing::exactCepRatio(c.probability, c.rho), c.ratio), 1e-14);
    double r50, r90;
    nm::cepRatiosAt(nm::cepRatioTable(), c.rho, r50, r90);
    EXPECT_LT(relative(c.probability == 0.5 ? r50 : r90, c.ratio), 1e-12);
  }
  // The rule of thumb CEP50 = 0.6745 sigma for the segment holds to its four digits.
  EXPECT_NEAR(gdop::testing::exactCepRatio(0.5, 0.0), 0.6745, 5e-5);
}

TEST(CepRatio, ExactRadiiHoldTheirProbabilityByAnIndependentIntegral) {
  for (double p : {0.5, 0.9})
    for (double rho : {0.0, 0.001, 0.02, 0.1, 0.3, 0.5, 0.75, 0.9, 1.0}) {
      SCOPED_TRACE("p " + std::to_string(p) + ", rho " + std::to_string(rho));
      const double r = gdop::testing::exactCepRatio(p, rho);
      // The probability's slope in r is above 0.3 here, so this bounds the radius' error
      // to about 3e-12 relative.
      EXPECT_NEAR(static_cast<double>(directProbability(r, rho)), p, 1e-12);
      EXPECT_NEAR(gdop::testing::ellipticalNormalProbability(r, rho), p, 1e-15);
    }
}

TEST(CepRatio, InterpolatedRadiiFollowTheExactOnesOverEveryAxisRatio) {
  const int n = 20000;
  double worst50 = 0.0, worst90 = 0.0;
  for (int k = 0; k <= n; ++k) {
    // Odd offsets land between the interpolation points; the ends are hit exactly.
    const double rho = k == n ? 1.0 : (k + (k % 3) * 0.3137) / n;
    double r50, r90;
    nm::cepRatiosAt(nm::cepRatioTable(), rho, r50, r90);
    worst50 = std::max(worst50, relative(r50, gdop::testing::exactCepRatio(0.5, rho)));
    worst90 = std::max(worst90, relative(r90, gdop::testing::exactCepRatio(0.9, rho)));
  }
  EXPECT_LT(worst50, 1e-11);
  EXPECT_LT(worst90, 1e-11);
  double r50, r90;
  nm::cepRatiosAt(nm::cepRatioTable(), std::nan(""), r50, r90);
  EXPECT_TRUE(std::isnan(r50) && std::isnan(r90));
}

// A node's local axes at longitude lon and latitude lat (degrees), and the Earth-centred P
// whose east-north-up form is the ellipse with semi-axes a, b, its major axis at thetaDeg
// clockwise from north, and vertical variance up2: P = R^T S R, R's rows east, north, up.
struct Ellipse {
  double a, b, thetaDeg, up2;
};

struct Node {
  nm::NodeAxes<double> axes;
  nm::Mat3<double> P;
};

Node nodeWith(double lonDeg, double latDeg, const Ellipse& e) {
  const long double d = 3.141592653589793238462643383279503L / 180.0L;
  const long double sl = std::sin(lonDeg * d), cl = std::cos(lonDeg * d);
  const long double sp = std::sin(latDeg * d), cp = std::cos(latDeg * d);
  const long double R[3][3] = {{-sl, cl, 0.0L}, {-sp * cl, -sp * sl, cp}, {cp * cl, cp * sl, sp}};
  const long double st = std::sin(e.thetaDeg * d), ct = std::cos(e.thetaDeg * d);
  const long double a2 = (long double)e.a * e.a, b2 = (long double)e.b * e.b;
  // The major axis along (east, north) = (sin theta, cos theta).
  const long double S[3][3] = {{a2 * st * st + b2 * ct * ct, (a2 - b2) * st * ct, 0.0L},
                               {(a2 - b2) * st * ct, a2 * ct * ct + b2 * st * st, 0.0L},
                               {0.0L, 0.0L, (long double)e.up2}};
  Node node{{double(sl), double(cl), double(sp), double(cp)}, {}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      long double s = 0.0L;
      for (int k = 0; k < 3; ++k)
        for (int m = 0; m < 3; ++m) s += R[k][i] * S[k][m] * R[m][j];
      node.P(i, j) = double(s);
    }
  return node;
}

// A node's products from its covariance P itself: with G = I the turn is R P R^T.
template <class V>
nm::ErrorProducts<V> productsOf(const nm::Mat3<V>& P, const nm::NodeAxes<V>& axes) {
  const nm::Mat3<V> identity = nm::diagonalMat3(V(1.0), V(1.0), V(1.0));
  nm::ErrorProducts<V> products;
  nm::errorProducts(nm::turnedToLocal<3>(identity, P, axes), nm::gdopFromCovariance(P), products);
  return products;
}

double angleBetweenDeg(double x, double y) {
  const double d = std::fmod(std::fabs(x - y), 180.0);
  return std::min(d, 180.0 - d);
}

TEST(ErrorEllipse, AxesDirectionAndRadiiOfKnownEllipses) {
  const Ellipse kEllipses[] = {
      {1000.0, 300.0, 0.0, 0.0},   {1000.0, 300.0, 30.0, 0.0},   {1000.0, 300.0, 45.0, 4.0},
      {1000.0, 300.0, 60.0, 0.0},  {1000.0, 300.0, 90.0, 0.0},   {1000.0, 300.0, 120.0, 0.0},
      {1000.0, 300.0, 135.0, 0.0}, {1000.0, 300.0, 150.0, 1.0},  {2.5, 2.4, 179.5, 0.0},
      {5e4, 1.0, 10.0, 0.0},       {5e4, 0.0, 100.0, 0.0},       {7.0, 7.0 * 0.999, 75.0, 0.0},
  };
  for (const auto& [lon, lat] : {std::pair{110.3, 30.7}, std::pair{-47.2, -61.9}, std::pair{3.0, 0.5}})
    for (const Ellipse& e : kEllipses) {
      SCOPED_TRACE("node " + std::to_string(lon) + ", " + std::to_string(lat) + "; ellipse " +
                   std::to_string(e.a) + " x " + std::to_string(e.b) + " at " + std::to_string(e.thetaDeg));
      const Node node = nodeWith(lon, lat, e);
      const nm::ErrorProducts<double> p = productsOf(node.P, node.axes);
      const double scale = e.a;  // rounding in P is relative to its largest element
      EXPECT_NEAR(p.semiMajor, e.a, 1e-12 * scale);
      EXPECT_NEAR(p.semiMinor * p.semiMinor, e.b * e.b, 1e-12 * scale * scale);
      EXPECT_NEAR(p.sigmaUp * p.sigmaUp, e.up2, 1e-12 * scale * scale);
      EXPECT_GE(p.orientationDeg, 0.0);
      EXPECT_LT(p.orientationDeg, 180.0);
      // The direction is defined to rounding over the axes' separation.
      EXPECT_LT(angleBetweenDeg(p.orientationDeg, e.thetaDeg), 1e-10 * e.a * e.a / (e.a * e.a - e.b * e.b));
      const double rho = p.semiMinor / p.semiMajor;
      EXPECT_LT(relative(p.cep50, p.semiMajor * gdop::testing::exactCepRatio(0.5, rho)), 1e-11);
      EXPECT_LT(relative(p.cep90, p.semiMajor * gdop::testing::exactCepRatio(0.9, rho)), 1e-11);
      EXPECT_TRUE(SameBits(p.gdop, nm::gdopFromCovariance(node.P)));
    }
}

TEST(ErrorEllipse, CircleSegmentAndPoint) {
  // A circle points north and has the circle's radii.
  const nm::NodeAxes<double> atOrigin{0.0, 1.0, 0.0, 1.0};  // lon 0, lat 0: east = y, north = z
  nm::ErrorProducts<double> p = productsOf(nm::diagonalMat3(0.0, 4.0, 4.0), atOrigin);
  EXPECT_EQ(p.semiMajor, 2.0);
  EXPECT_EQ(p.semiMinor, 2.0);
  EXPECT_EQ(p.orientationDeg, 0.0);
  EXPECT_LT(relative(p.cep50, 2.0 * 1.1774100225154747), 1e-12);
  // A segment east-west: the normal quantiles.
  p = productsOf(nm::diagonalMat3(0.0, 9.0, 0.0), atOrigin);
  EXPECT_EQ(p.semiMajor, 3.0);
  EXPECT_EQ(p.semiMinor, 0.0);
  EXPECT_EQ(p.orientationDeg, 90.0);
  EXPECT_LT(relative(p.cep50, 3.0 * 0.6744897501960817), 1e-12);
  EXPECT_LT(relative(p.cep90, 3.0 * 1.6448536269514722), 1e-12);
  // No error at all: every product zero.
  p = productsOf(nm::zeroMat3<double>(), atOrigin);
  for (double v : {p.gdop, p.cep50, p.cep90, p.semiMajor, p.semiMinor, p.orientationDeg, p.sigmaUp})
    EXPECT_TRUE(SameBits(v, 0.0));
}

// Packs give each lane the value its node gets alone, whatever the lanes' mix: ellipses of
// every direction, circles, signed zeros, overflowed and not-a-number covariances.
TEST(ErrorEllipse, PacksGiveEachLaneItsOwnNodesBits) {
  using TwoPacks = nm::PackPair<std::experimental::native_simd<double>>;
  constexpr std::size_t W = TwoPacks::size();
  std::vector<Node> nodes;
  for (double theta : {0.0, 12.5, 45.0, 89.999, 90.0, 90.001, 135.0, 179.9999})
    nodes.push_back(nodeWith(100.0 + theta / 7.0, 20.0 + theta / 11.0, {800.0, 250.0, theta, 0.25}));
  nodes.push_back({{0.0, 1.0, 0.0, 1.0}, nm::diagonalMat3(0.0, 4.0, 4.0)});
  nodes.push_back({{-0.0, 1.0, -0.0, 1.0}, nm::zeroMat3<double>()});
  Node negativeZeros = nodes.back();
  for (double& x : negativeZeros.P.m) x = -0.0;
  nodes.push_back(negativeZeros);
  Node overflowed = nodes[1];
  overflowed.P(0, 0) = INFINITY;
  nodes.push_back(overflowed);
  Node undefined = nodes[2];
  undefined.P(1, 2) = undefined.P(2, 1) = NAN;
  nodes.push_back(undefined);
  while (nodes.size() % W != 0) nodes.push_back(nodes[nodes.size() % 5]);

  for (std::size_t first = 0; first < nodes.size(); first += W) {
    nm::Mat3<double> P[W];
    double sl[W], cl[W];
    for (std::size_t i = 0; i < W; ++i) {
      P[i] = nodes[first + i].P;
      sl[i] = nodes[first + i].axes.sinLambda;
      cl[i] = nodes[first + i].axes.cosLambda;
    }
    // The pack shares one latitude, as a grid row does: every lane takes the first's.
    const double sp = nodes[first].axes.sinPhi, cp = nodes[first].axes.cosPhi;
    nm::Mat3<TwoPacks> packed;
    for (int e = 0; e < 9; ++e) {
      double column[W];
      for (std::size_t i = 0; i < W; ++i) column[i] = P[i].m[e];
      packed.m[e] = TwoPacks(column, std::experimental::element_aligned);
    }
    const nm::ErrorProducts<TwoPacks> lanes = productsOf(
        packed, nm::NodeAxes<TwoPacks>{TwoPacks(sl, std::experimental::element_aligned),
                                    TwoPacks(cl, std::experimental::element_aligned), sp, cp});
    const TwoPacks nm::ErrorProducts<TwoPacks>::*members[] = {
        &nm::ErrorProducts<TwoPacks>::gdop,      &nm::ErrorProducts<TwoPacks>::cep50,
        &nm::ErrorProducts<TwoPacks>::cep90,     &nm::ErrorProducts<TwoPacks>::semiMajor,
        &nm::ErrorProducts<TwoPacks>::semiMinor, &nm::ErrorProducts<TwoPacks>::orientationDeg,
        &nm::ErrorProducts<TwoPacks>::sigmaUp};
    const double nm::ErrorProducts<double>::*scalars[] = {
        &nm::ErrorProducts<double>::gdop,      &nm::ErrorProducts<double>::cep50,
        &nm::ErrorProducts<double>::cep90,     &nm::ErrorProducts<double>::semiMajor,
        &nm::ErrorProducts<double>::semiMinor, &nm::ErrorProducts<double>::orientationDeg,
        &nm::ErrorProducts<double>::sigmaUp};
    for (std::size_t i = 0; i < W; ++i) {
      const nm::ErrorProducts<double> alone = productsOf(P[i], nm::NodeAxes<double>{sl[i], cl[i], sp, cp});
      for (std::size_t k = 0; k < std::size(members); ++k) {
        double out[W];
        (lanes.*members[k]).copy_to(out, std::experimental::element_aligned);
        EXPECT_TRUE(SameBits(out[i], alone.*scalars[k])) << "node " << first + i << ", product " << k;
      }
    }
  }
}

}  // namespace
