// Error maps over grids: each node's products against an eigen-decomposition, done here
// in long double, of the literal covariance turned to east-north-up; a Monte Carlo check
// of the radii; the GDOP bit for bit computeMap's; the same bits on every evaluation path,
// thread count and row band; and the major axis' direction on plain geometry.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "bits.hpp"
#include "cep_exact.hpp"
#include "frame/node_loop.hpp"
#include "gdop/gdop.hpp"
#include "models/all_models.hpp"
#include "numerics/cep.hpp"
#include "numerics/ellipsoid.hpp"
#include "system_cases.hpp"

namespace {

namespace nm = gdop::numerics;
using namespace gdop::testing;
using gdop::testing::SameBits;
using gdop::testing::SameMapBits;

template <class System>
auto modelOf(const System& s) {
  return typename gdop::frame::ModelFor<System>::type(s);
}

using Product = gdop::ErrorProduct;
constexpr const auto& kProducts = gdop::kErrorProducts;

using SystemCase = Named<AnySystem>;

// Systems whose maps hold no fix, not-a-numbers on receivers, or overflowed covariances.
std::vector<SystemCase> edgeSystems() {
  return {
      {"three-satellite time differences, two satellites together: no fix anywhere",
       gdop::ThreeSatelliteTdoa{kGeoSat1, kGeoSat2, kGeoSat2, gdop::GeodeticPoint{111.0, 31.5, 40.0},
                                40e-9, 300.0}},
      {"three-satellite time differences, a satellite on a node",
       gdop::ThreeSatelliteTdoa{kGeoSat1, kGeoSat2, ecefOf({110.0, 30.0, 0.0}),
                                gdop::GeodeticPoint{111.0, 31.5, 40.0}, 40e-9, 300.0}},
      {"three-satellite time differences, satellite error whose variance overflows",
       gdop::ThreeSatelliteTdoa{kGeoSat1, kGeoSat2, kGeoSat3, gdop::GeodeticPoint{111.0, 31.5, 40.0},
                                40e-9, 1e155}},
      {"two-satellite TDOA/FDOA, velocity error not a number",
       gdop::TdoaFdoa{kGeo1, kGeo2, {110.0, 30.0, 0.0}, 50e-9, 0.01, 200.0, NAN, 3.95e9, 4.05e9}},
      {"two-station bearing, zero deviations",
       gdop::TwoStationBearing{{110.0, 30.0, 0.0}, {111.5, 31.0, 0.0}, 0.0, 0.0}},
  };
}

const gdop::Grid kGrid({29.0, 32.0, 109.0, 112.0}, 0.5);  // 7 x 7; (30, 110) is node (2, 2)

// --- an independent computation in long double ---------------------------------------

using Mat = std::array<std::array<long double, 3>, 3>;

Mat inverse(const nm::Mat3<double>& J) {
  auto a = [&](int i, int j) { return static_cast<long double>(J(i, j)); };
  Mat adj;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
      adj[i][j] = a(r0, c0) * a(r1, c1) - a(r0, c1) * a(r1, c0);
    }
  const long double det = a(0, 0) * adj[0][0] + a(0, 1) * adj[1][0] + a(0, 2) * adj[2][0];
  for (auto& row : adj)
    for (long double& x : row) x /= det;
  return adj;
}

// The node's covariance on east, north and up: R G Q G^T R^T.
struct LocalCovariance {
  long double E, N, C, U, trace;
};

template <class Model>
LocalCovariance localCovariance(const Model& model, double lonDeg, double latDeg) {
  const nm::Vec3<double> T = nm::geodeticToEcef({lonDeg, latDeg, 0.0});
  const auto [J, Q] = gdop::frame::literalLinearisation(model, T);
  const Mat G = inverse(J);
  Mat P{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k)
        for (int m = 0; m < 3; ++m) P[i][j] += G[i][k] * Q(k, m) * G[j][m];
  // The node's geodetic latitude and longitude as its conversion took them.
  const long double phi = latDeg * 0.017453292519943334L, lambda = lonDeg * 0.017453292519943334L;
  const long double sl = std::sin(lambda), cl = std::cos(lambda), sp = std::sin(phi), cp = std::cos(phi);
  const long double R[3][3] = {{-sl, cl, 0.0L}, {-sp * cl, -sp * sl, cp}, {cp * cl, cp * sl, sp}};
  long double L[3][3] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k)
        for (int m = 0; m < 3; ++m) L[i][j] += R[i][k] * P[k][m] * R[j][m];
  return {L[0][0], L[1][1], 0.5L * (L[0][1] + L[1][0]), L[2][2], P[0][0] + P[1][1] + P[2][2]};
}

// A network's east-north P = (G^T Q^-1 G)^-1 from its model's rows and Q at the node, Q
// inverted by Gauss-Jordan in long double (every measurement of the examples is used).
LocalCovariance localCovariance(const gdop::models::NetworkModel& model, double lonDeg, double latDeg) {
  const nm::LongitudeTerms t = nm::longitudeTerms(lonDeg);
  const auto node = gdop::frame::planeNode(t.sinLambda, t.cosLambda, nm::latitudeTerms(latDeg, model.emitterHeightM()));
  gdop::frame::PlaneRows<double> rows;
  const int n = model.measurementCount();
  gdop::frame::startFromNoise(n, model.noise(), rows.q);
  model.linearise(node, rows);
  std::vector<std::vector<long double>> q(n, std::vector<long double>(n));
  std::vector<std::array<long double, 2>> x(n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) q[i][j] = q[j][i] = rows.q[nm::packed(i, j)];
    x[i] = {rows.east[i], rows.north[i]};
  }
  for (int c = 0; c < n; ++c)
    for (int r = 0; r < n; ++r) {
      if (r == c) continue;
      const long double f = q[r][c] / q[c][c];
      for (int k = 0; k < n; ++k) q[r][k] -= f * q[c][k];
      for (int k = 0; k < 2; ++k) x[r][k] -= f * x[c][k];
    }
  long double F[2][2] = {};
  for (int i = 0; i < n; ++i)
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 2; ++b) F[a][b] += static_cast<long double>(a == 0 ? rows.east[i] : rows.north[i]) * x[i][b] / q[i][i];
  const long double det = F[0][0] * F[1][1] - F[0][1] * F[1][0];
  const long double E = F[1][1] / det, N = F[0][0] / det;
  return {E, N, -F[0][1] / det, 0.0L, E + N};
}

// The east-north block's eigen-decomposition by one Jacobi rotation.
struct Eigen {
  long double major2, minor2, thetaDeg;  // theta clockwise from north in [0, 180)
};

Eigen eigen(const LocalCovariance& c) {
  const long double pi = 3.141592653589793238462643383279503L;
  const long double m = 0.5L * (c.E + c.N), r = std::hypot(0.5L * (c.E - c.N), c.C);
  // The rotation angle from east, counter-clockwise, that diagonalises the block.
  const long double alpha = 0.5L * std::atan2(2.0L * c.C, c.E - c.N);
  long double theta = 90.0L - alpha * 180.0L / pi;
  if (theta >= 180.0L) theta -= 180.0L;
  return {m + r, m - r, theta};
}

double angleBetweenDeg(double x, double y) {
  const double d = std::fmod(std::fabs(x - y), 180.0);
  return std::min(d, 180.0 - d);
}

TEST(ErrorMaps, ProductsFollowTheEigenDecompositionOfTheLiteralCovariance) {
  const std::pair<int, int> kNodes[] = {{0, 0}, {1, 5}, {3, 3}, {4, 1}, {5, 6}, {6, 2}};
  for (const SystemCase& c : everyExample()) {
    SCOPED_TRACE(c.name);
    const gdop::ErrorMaps maps = computeErrorMapsOf(c.system, kGrid);
    for (const auto& [i, j] : kNodes) {
      SCOPED_TRACE("node " + std::to_string(i) + ", " + std::to_string(j));
      const double lat = kGrid.latitudesDeg()[i], lon = kGrid.longitudesDeg()[j];
      const LocalCovariance local =
          std::visit([&](const auto& s) { return localCovariance(modelOf(s), lon, lat); }, c.system);
      const Eigen e = eigen(local);
      const double a = maps.semiMajor.at(i, j), b = maps.semiMinor.at(i, j);
      const double a0 = static_cast<double>(std::sqrt(e.major2));
      // The covariance is rounded relative to its largest element, through an inversion
      // of a Jacobian whose rows differ in scale by orders of magnitude.
      EXPECT_LT(std::fabs(a - a0) / a0, 1e-9);
      EXPECT_LT(std::fabs(b * b - static_cast<double>(e.minor2)) / (a0 * a0), 1e-9);
      const double separation = static_cast<double>((e.major2 - e.minor2) / e.major2);
      EXPECT_LT(angleBetweenDeg(maps.orientationDeg.at(i, j), static_cast<double>(e.thetaDeg)),
                1e-7 / separation);
      // The direction reported is an eigenvector of the block: S v = a^2 v.
      const long double t = maps.orientationDeg.at(i, j) * 0.0174532925199432957692369L;
      const long double ve = std::sin(t), vn = std::cos(t);
      EXPECT_LT(std::hypot(local.E * ve + local.C * vn - e.major2 * ve, local.C * ve + local.N * vn - e.major2 * vn) /
                    e.major2, 1e-7);
      // The vertical variance is zero but for rounding: the constraint row is the normal.
      EXPECT_LT(maps.sigmaUp.at(i, j), 1e-6 * a0);
      EXPECT_LT(std::fabs(static_cast<double>(local.U)), 1e-12 * a0 * a0);
      const double rho = static_cast<double>(std::sqrt(e.minor2 / e.major2));
      EXPECT_LT(std::fabs(maps.cep50.at(i, j) / (a0 * gdop::testing::exactCepRatio(0.5, rho)) - 1.0), 1e-9);
      EXPECT_LT(std::fabs(maps.cep90.at(i, j) / (a0 * gdop::testing::exactCepRatio(0.9, rho)) - 1.0), 1e-9);
      EXPECT_LT(std::fabs(maps.gdop.at(i, j) - std::sqrt(static_cast<double>(local.trace))) / a0, 1e-9);
    }
  }
}

TEST(ErrorMaps, GdopSquaredIsTheSumOfTheSquaredAxesAndTheVerticalVariance) {
  for (const SystemCase& c : everyExample()) {
    SCOPED_TRACE(c.name);
    const gdop::ErrorMaps m = computeErrorMapsOf(c.system, gdop::Grid({28.0, 33.0, 108.0, 113.0}, 0.1));
    for (std::size_t k = 0; k < m.gdop.values().size(); ++k) {
      const double g = m.gdop.values()[k], a = m.semiMajor.values()[k], b = m.semiMinor.values()[k],
                   u = m.sigmaUp.values()[k];
      if (std::isnan(g)) continue;  // a receiver on the node
      EXPECT_NEAR(a * a + b * b + u * u, g * g, 1e-12 * g * g) << "node " << k;
      EXPECT_LE(b, a) << "node " << k;
      EXPECT_LE(m.cep50.values()[k], m.cep90.values()[k]) << "node " << k;
    }
  }
}

// Draws from the node's east-north Gaussian: the share inside each radius is its
// probability, within four standard errors of the count.
TEST(ErrorMaps, MonteCarloDrawsFallInsideTheRadiiAsOften) {
  const gdop::TdoaFdoa system = SystemCases<gdop::TdoaFdoa>::examples().front().system;  // a long, thin ellipse
  const int i = 5, j = 1;
  const gdop::ErrorMaps maps = gdop::computeErrorMaps(system, kGrid);
  const LocalCovariance local =
      localCovariance(modelOf(system), kGrid.longitudesDeg()[j], kGrid.latitudesDeg()[i]);
  // Cholesky of [[E, C], [C, N]].
  const double l11 = std::sqrt(double(local.E)), l21 = double(local.C) / l11,
               l22 = std::sqrt(double(local.N) - l21 * l21);
  std::mt19937_64 random(20261224);
  std::normal_distribution<double> normal;
  const int n = 400000;
  int inside50 = 0, inside90 = 0;
  const double r50 = maps.cep50.at(i, j), r90 = maps.cep90.at(i, j);
  for (int k = 0; k < n; ++k) {
    const double z1 = normal(random), z2 = normal(random);
    const double east = l11 * z1, north = l21 * z1 + l22 * z2;
    const double d2 = east * east + north * north;
    inside50 += d2 <= r50 * r50;
    inside90 += d2 <= r90 * r90;
  }
  EXPECT_NEAR(double(inside50) / n, 0.5, 4.0 * std::sqrt(0.25 / n));
  EXPECT_NEAR(double(inside90) / n, 0.9, 4.0 * std::sqrt(0.09 / n));
  // The ellipse here is far from a circle, where a rule of thumb would do.
  EXPECT_LT(maps.semiMinor.at(i, j), 0.5 * maps.semiMajor.at(i, j));
}

TEST(ErrorMaps, EveryPathAndThreadCountGivesTheLiteralBitsAndTheGdopIsComputeMaps) {
  std::vector<SystemCase> all = everyExample(true);
  for (SystemCase& c : edgeSystems()) all.push_back(std::move(c));
  for (const SystemCase& c : all)
    for (const gdop::Grid& grid : pathGrids()) {
      SCOPED_TRACE(c.name + ", grid " + std::to_string(grid.latCount()) + " x " +
                   std::to_string(grid.lonCount()));
      const gdop::ErrorMaps literal = computeErrorMapsOf(c.system, grid, {1, gdop::Evaluation::literal});
      EXPECT_TRUE(SameMapBits(literal.gdop.values(), computeMapOf(c.system, grid).values()));
      std::vector<std::pair<std::string, gdop::Options>> options = {
          {"scalar", {1, gdop::Evaluation::scalar}}, {"baseline", {1, gdop::Evaluation::baseline}}};
      for (unsigned threads : {1u, 2u, 3u, 8u})
        options.push_back({std::to_string(threads) + " threads", {threads, gdop::Evaluation::fastest}});
      for (const auto& [name, o] : options) {
        const gdop::ErrorMaps maps = computeErrorMapsOf(c.system, grid, o);
        for (const Product& p : kProducts) {
          ASSERT_EQ((maps.*p.map).latCount(), grid.latCount());
          ASSERT_EQ((maps.*p.map).lonCount(), grid.lonCount());
          EXPECT_TRUE(SameMapBits((maps.*p.map).values(), (literal.*p.map).values())) << name << ", " << p.name;
        }
      }
    }
}

// Written band by band into storage the caller owns, the maps hold the bits of the maps
// computed whole; storage of another size is refused before anything is written.
TEST(ErrorMaps, RowBandsIntoCallerStorageHoldTheRowsOfTheWholeMaps) {
  const gdop::Grid grid({29.9, 30.3, 109.0, 112.003}, 0.01);  // 41 x 301
  const auto into = [](const AnySystem& s, const gdop::Grid& g, const gdop::ErrorMapSpans& out) {
    std::visit([&](const auto& x) { gdop::computeErrorMapsInto(x, g, out, {3, gdop::Evaluation::fastest}); }, s);
  };
  const auto spansOf = [](std::vector<std::vector<double>>& storage, std::size_t first, std::size_t count) {
    gdop::ErrorMapSpans spans;
    for (std::size_t p = 0; p < std::size(kProducts); ++p)
      spans.*kProducts[p].span = std::span<double>(storage[p]).subspan(first, count);
    return spans;
  };
  for (const SystemCase& c : everyExample()) {
    SCOPED_TRACE(c.name);
    const gdop::ErrorMaps whole = computeErrorMapsOf(c.system, grid);
    std::vector<std::vector<double>> banded(std::size(kProducts), std::vector<double>(grid.nodeCount(), -1.0));
    const std::int32_t splits[] = {0, 1, 8, 8, 25, 41};
    for (std::size_t k = 0; k + 1 < std::size(splits); ++k) {
      const gdop::Grid band = grid.rowBand(splits[k], splits[k + 1]);
      into(c.system, band, spansOf(banded, static_cast<std::size_t>(splits[k]) * 301, band.nodeCount()));
    }
    for (std::size_t p = 0; p < std::size(kProducts); ++p)
      EXPECT_TRUE(SameMapBits(banded[p], (whole.*kProducts[p].map).values())) << kProducts[p].name;
  }
  std::vector<std::vector<double>> storage(std::size(kProducts), std::vector<double>(grid.nodeCount(), -1.0));
  gdop::ErrorMapSpans wrong = spansOf(storage, 0, grid.nodeCount());
  wrong.sigmaUp = wrong.sigmaUp.first(grid.nodeCount() - 1);
  EXPECT_THROW(into(everyExample().front().system, grid, wrong), std::invalid_argument);
  for (const std::vector<double>& product : storage) EXPECT_EQ(product.front(), -1.0);
}

// A node without a fix holds +infinity in every product, a node on a receiver
// not-a-number; zero errors give zero everywhere else.
TEST(ErrorMaps, NoFixAndReceiversOnNodesAsTheGdopMap) {
  const std::vector<SystemCase> edges = edgeSystems();
  const gdop::ErrorMaps none = computeErrorMapsOf(edges[0].system, kGrid);
  for (const Product& p : kProducts)
    for (double v : (none.*p.map).values()) EXPECT_EQ(v, INFINITY) << p.name;

  const gdop::ErrorMaps onSatellite = computeErrorMapsOf(edges[1].system, kGrid);
  const std::size_t receiverNode = 2 * 7 + 2;  // (30, 110)
  for (const Product& p : kProducts)
    for (std::size_t k = 0; k < kGrid.nodeCount(); ++k)
      EXPECT_EQ(std::isnan((onSatellite.*p.map).values()[k]), k == receiverNode) << p.name << " " << k;

  const gdop::ErrorMaps zero = computeErrorMapsOf(edges[4].system, kGrid);
  for (const Product& p : kProducts)
    for (std::size_t k = 0; k < kGrid.nodeCount(); ++k) {
      const double v = (zero.*p.map).values()[k];
      if (!std::isnan(zero.gdop.values()[k])) EXPECT_TRUE(SameBits(v, 0.0)) << p.name << " " << k;
    }
}

// Two bearing stations 0.2 degrees apart east-west. Far north of them the bearings are
// nearly parallel: the range is poorly fixed and the ellipse points north. Far east the
// range runs east-west, and so does the major axis.
TEST(ErrorMaps, MajorAxisFollowsThePoorlyFixedRange) {
  const gdop::TwoStationBearing pair{{110.0, 30.0, 0.0}, {110.2, 30.0, 0.0}, 1.0, 1.0};
  const gdop::ErrorMaps north = gdop::computeErrorMaps(pair, gdop::Grid({34.0, 34.0, 110.1, 110.1}, 1.0));
  EXPECT_LT(angleBetweenDeg(north.orientationDeg.at(0, 0), 0.0), 1.0);
  EXPECT_GT(north.semiMajor.at(0, 0), 20.0 * north.semiMinor.at(0, 0));
  const gdop::ErrorMaps east = gdop::computeErrorMaps(pair, gdop::Grid({30.0, 30.0, 114.0, 114.0}, 1.0));
  EXPECT_LT(angleBetweenDeg(east.orientationDeg.at(0, 0), 90.0), 1.0);
  EXPECT_GT(east.semiMajor.at(0, 0), 20.0 * east.semiMinor.at(0, 0));
}

// Golden maps: the products' arithmetic pinned to the bit, so that every build type, flag
// set and front end must compute exactly these (literal evaluation on one thread, then the
// fastest on all). 3 x 3 nodes north of and between the bearing stations.
TEST(ErrorMaps, GoldenMaps) {
  if (GDOP_PLATFORM_MATH) GTEST_SKIP() << "built on the C library's sin, cos and pow: this platform's bits";
  const gdop::Grid grid({30.5, 31.0, 110.2, 110.7}, 0.25);
  const gdop::EcefPoint g1{-7321701.8, 41523434.1, 0.0}, g2{-15794912.4, 39093780.0, 600000.0},
      g3{-23577809.6, 34955540.2, -450000.0};
  struct Golden {
    const char* name;
    AnySystem system;
    std::vector<std::vector<double>> products;  // in the order of kProducts
  };
  const Golden cases[] = {
      {"two-station bearing",
       gdop::TwoStationBearing{{110.0, 30.0, 0.0}, {111.0, 30.0, 0.0}, 1.0, 1.0},
       {
        {0x1.fb36c1de906fbp+10, 0x1.ca706d50ff841p+10, 0x1.de24bcbbceecp+10,  // gdop
         0x1.74fc719e0cad5p+11, 0x1.55e792dd2df3p+11, 0x1.62e8a8d013565p+11,
         0x1.0fe93200b3c03p+12, 0x1.fdeaffae81d86p+11, 0x1.06228251af52fp+12},
        {0x1.92d17fb049898p+10, 0x1.7bfd52cea6708p+10, 0x1.849eb11c3576dp+10,  // cep50
         0x1.221be76e53092p+11, 0x1.1045d95e78a01p+11, 0x1.17a877cc012e3p+11,
         0x1.9860604669d11p+11, 0x1.83d0cefb52682p+11, 0x1.8c7d05df93e0ap+11},
        {0x1.86d21370e7f57p+11, 0x1.5c32840a1ce3p+11, 0x1.6d4778c2cfd72p+11,  // cep90
         0x1.21dd8aaad96cbp+12, 0x1.07299ea1268ep+12, 0x1.1255933aad9cdp+12,
         0x1.acc8f2108d13p+12, 0x1.8fff27a835db9p+12, 0x1.9c3313d98f16bp+12},
        {0x1.b91e62226e2e1p+10, 0x1.5db8660bb8726p+10, 0x1.8c60687b91548p+10,  // semiMajor
         0x1.4dfca0de700ffp+11, 0x1.2800a2cf58d3cp+11, 0x1.3865cd7e948d2p+11,
         0x1.f87030fa1ef74p+11, 0x1.d3a8fa58f8a6dp+11, 0x1.e352fd3bc4c05p+11},
        {0x1.f4b86f4be37c4p+9, 0x1.286a6168aa3ap+10, 0x1.0b68564ac0af8p+10,  // semiMinor
         0x1.4c17ccc20681ap+10, 0x1.563c45e44fdbep+10, 0x1.50db1b85597fp+10,
         0x1.965ed958b9367p+10, 0x1.967fc80040149p+10, 0x1.963bb3e4d3c6p+10},
        {0x1.57477dfe4e87p+3, 0x1.96ec44f8ade75p+3, 0x1.45dc4d1472176p+7,  // orientationDeg
         0x1.605bd97ebb2d5p+7, 0x1.67fe3303420aap+7, 0x1.4bfd565883114p+0,
         0x1.590ca220d596bp+7, 0x1.65bbd3fd62d14p+7, 0x1.2f7adb76c1549p+2},
        {0x1.10b52b8a59183p-43, 0x1.81aabb61ab813p-44, 0x1.81aabb61ab813p-43,  // sigmaUp
         0x1.10b52b8a59183p-43, 0x1.5ba2addbd539cp-41, 0x0p+0,
         0x0p+0, 0x1.10b52b8a59183p-42, 0x1.10b52b8a59183p-43},
       }},
      {"three-satellite time differences, reference",
       gdop::ThreeSatelliteTdoa{g1, g2, g3, gdop::GeodeticPoint{110.0, 30.5, 40.0}, 50e-9, 500.0},
       {
        {0x1.b0a6823ffe8e3p+12, 0x1.b0d1e177be2f1p+12, 0x1.b127c1a18d319p+12,  // gdop
         0x1.c724263fb5291p+12, 0x1.c752a47b90cc9p+12, 0x1.c7ae4e408eb9dp+12,
         0x1.e030493645f5p+12, 0x1.e062445e187efp+12, 0x1.e0c4719c9b7bdp+12},
        {0x1.23d2f88a4fbf6p+12, 0x1.23f039f9e4494p+12, 0x1.242a26d8480f3p+12,  // cep50
         0x1.32fe5e63f73bp+12, 0x1.331dbab666799p+12, 0x1.335b8ed8a616dp+12,
         0x1.43e337eff1bp+12, 0x1.4404ee7c4d38cp+12, 0x1.44472740a2db1p+12},
        {0x1.63d1cf7536c18p+13, 0x1.63f57ac43a0cap+13, 0x1.643c1aa25aab1p+13,  // cep90
         0x1.7651182bc7a2dp+13, 0x1.767754a3894d2p+13, 0x1.76c2b70f43cd3p+13,
         0x1.8aeaa71ae2dbdp+13, 0x1.8b13c1f6215bfp+13, 0x1.8b647fcc2cb04p+13},
        {0x1.b0a4a9a934901p+12, 0x1.b0d00858fb096p+12, 0x1.b125e78d0787ep+12,  // semiMajor
         0x1.c7226460d7a2fp+12, 0x1.c750e22206572p+12, 0x1.c7ac8b053e8b2p+12,
         0x1.e02e9db4105bcp+12, 0x1.e060986df930ap+12, 0x1.e0c2c4de2b8a8p+12},
        {0x1.3fbcccb818d62p+5, 0x1.3ffad157d3923p+5, 0x1.406da693b3eecp+5,  // semiMinor
         0x1.3ff69e0ff9765p+5, 0x1.4032949a53c83p+5, 0x1.40a30edf45ecbp+5,
         0x1.40609ea7ee4a4p+5, 0x1.409a795c661ebp+5, 0x1.410881abb3465p+5},
        {0x1.67e9b11bf5606p+7, 0x1.ad21288565086p-4, 0x1.0345f6cef9f0dp-2,  // orientationDeg
         0x1.67e7e3b9d6727p+7, 0x1.a2c29f0b8075cp-4, 0x1.01b018b0a3fd1p-2,
         0x1.67e62059096b8p+7, 0x1.98b1e2b06acb9p-4, 0x1.002d1c516324cp-2},
        {0x1.7b3e9886f634ap-41, 0x1.e031bfdb84bc1p-42, 0x1.e0182a78eaf0bp-42,  // sigmaUp
         0x1.534a9ff040ae7p-40, 0x1.7b6f025e62f2bp-41, 0x1.7bad57d0392adp-41,
         0x1.538382061aadap-42, 0x1.53b6c38ebd719p-42, 0x1.7bd387f4369b8p-41},
       }},
  };
  for (const Golden& c : cases)
    for (const gdop::Options& o : {gdop::Options{1, gdop::Evaluation::literal}, gdop::Options{}}) {
      SCOPED_TRACE(c.name);
      const gdop::ErrorMaps maps = computeErrorMapsOf(c.system, grid, o);
      for (std::size_t p = 0; p < std::size(kProducts); ++p)
        EXPECT_TRUE(SameMapBits((maps.*kProducts[p].map).values(), c.products[p])) << kProducts[p].name;
    }
}

}  // namespace
