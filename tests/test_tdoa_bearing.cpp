// A satellite-ground time difference and a bearing, with and without a reference
// station: the measurement covariance the model forms, the relations between its maps,
// the nodes where a receiver makes the fix undefined, and a node worked by hand.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <tuple>

#include "bits.hpp"
#include "frame/node_loop.hpp"
#include "hand_reference.hpp"
#include "gdop/gdop.hpp"
#include "models/bearing/tdoa_bearing.hpp"

namespace {

using gdop::numerics::Vec3;
using gdop::testing::SameBits;
using gdop::testing::SameMapBits;
namespace nm = gdop::numerics;

// A geostationary satellite above 110.5 E and three stations on grid nodes of kGrid:
// the ground station at (112, 31), node (4, 8); the direction-finding station at
// (109, 33), node (8, 2); the reference at (111, 32), node (6, 6).
const gdop::EcefPoint kSatellite{42164.0e3 * std::cos(110.5 * 0.017453292519943334),
                                 42164.0e3 * std::sin(110.5 * 0.017453292519943334), 0.0};
const gdop::GeodeticPoint kGround{112.0, 31.0, 0.0};
const gdop::GeodeticPoint kDf{109.0, 33.0, 0.0};
const gdop::GeodeticPoint kReference{111.0, 32.0, 0.0};
const double kArea[4] = {29.0, 34.0, 108.0, 113.0};
const gdop::Grid kGrid({kArea[0], kArea[1], kArea[2], kArea[3]}, 0.5);  // 11 x 11
constexpr std::size_t kGroundNode = 4 * 11 + 8, kDfNode = 8 * 11 + 2, kReferenceNode = 6 * 11 + 6;

gdop::TdoaBearing system(std::optional<gdop::GeodeticPoint> reference, double sigmaTimeS = 50e-9,
                         double sigmaBearingDeg = 1.0, double sigmaSatPosM = 100.0) {
  return {kSatellite, kGround, kDf, reference, sigmaTimeS, sigmaBearingDeg, sigmaSatPosM};
}

Vec3<double> ecef(const gdop::GeodeticPoint& p) { return nm::geodeticToEcef({p.lonDeg, p.latDeg, p.heightM}); }
Vec3<double> position(const gdop::EcefPoint& p) { return {p.x, p.y, p.z}; }

Vec3<double> direction(const Vec3<double>& from, const Vec3<double>& to) {
  const Vec3<double> d = to - from;
  const double n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  return {d[0] / n, d[1] / n, d[2] / n};
}

std::int64_t ulpDistance(double a, double b) {
  const std::int64_t x = std::bit_cast<std::int64_t>(a), y = std::bit_cast<std::int64_t>(b);
  return x > y ? x - y : y - x;  // both positive here
}

// Off-grid nodes with distinct latitude and longitude, spread over the area.
const Vec3<double> kNodes[] = {ecef({110.3, 30.7, 0.0}), ecef({108.6, 33.8, 0.0}),
                               ecef({112.9, 29.2, 0.0})};

struct Variant {
  const char* name;
  std::optional<gdop::GeodeticPoint> reference;
  double timeVarianceFactor;  // the corrected difference's variance is doubled
};
const Variant kVariants[] = {{"with reference", kReference, 2.0}, {"without", std::nullopt, 1.0}};

TEST(TdoaBearingModel, WithoutSatelliteErrorCovarianceIsTheMeasurementVariances) {
  const double sigmaTimeS = 37e-9, sigmaBearingDeg = 0.7;
  const double sigmaR = sigmaTimeS * 299792458.0;
  const double sigmaB = ((sigmaBearingDeg * 1000000.0) * 3.1415926535898) / 180.0;
  for (const Variant& variant : kVariants) {
    const gdop::models::TdoaBearingModel model(system(variant.reference, sigmaTimeS, sigmaBearingDeg, 0.0));
    for (const Vec3<double>& T : kNodes) {
      const auto Q = gdop::frame::literalLinearisation(model, T).Q;
      EXPECT_TRUE(SameBits(Q(0, 0), (sigmaR * sigmaR) * variant.timeVarianceFactor)) << variant.name;
      EXPECT_TRUE(SameBits(Q(1, 1), sigmaB * sigmaB)) << variant.name;
      // +0.0, not -0.0, everywhere else: the sums start from +0.0.
      for (int k : {1, 2, 3, 5, 6, 7, 8}) EXPECT_TRUE(SameBits(Q.m[k], 0.0)) << variant.name << " " << k;
    }
  }
}

TEST(TdoaBearingModel, SatelliteErrorReachesBothMeasurementRows) {
  // With only the satellite's error, Q holds s2 |v|^2 in rows and columns 0 and 1, v the
  // satellite's direction towards the node less, with a reference, its direction towards
  // the reference station. B's two rows are the same v, so the four elements are the same
  // bits; row and column 2 stay exactly zero. Without a reference |v| = 1.
  const double sigmaSatPosM = 250.0, s2 = sigmaSatPosM * sigmaSatPosM;
  const Vec3<double> Q1 = position(kSatellite);
  const Vec3<double> u = direction(Q1, ecef(kReference));
  for (const Variant& variant : kVariants) {
    const gdop::models::TdoaBearingModel model(system(variant.reference, 0.0, 0.0, sigmaSatPosM));
    for (const Vec3<double>& T : kNodes) {
      const Vec3<double> U1 = direction(Q1, T);
      const Vec3<double> v = variant.reference ? U1 - u : U1;
      const double expected = s2 * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      const auto Q = gdop::frame::literalLinearisation(model, T).Q;
      EXPECT_NEAR(Q(0, 0), expected, 1e-11 * expected) << variant.name;
      for (int k : {1, 3, 4}) EXPECT_TRUE(SameBits(Q.m[k], Q(0, 0))) << variant.name << " " << k;
      for (int k : {2, 5, 6, 7, 8}) EXPECT_TRUE(SameBits(Q.m[k], 0.0)) << variant.name << " " << k;
    }
  }
}

TEST(TdoaBearingModel, TimeDifferenceRowIsThePathDifferenceGradient) {
  const gdop::models::TdoaBearingModel model(system(kReference));
  const Vec3<double> Q1 = position(kSatellite), Q2 = ecef(kGround);
  auto pathDifference = [&](const Vec3<double>& p) {
    auto length = [](const Vec3<double>& d) { return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]); };
    return length(p - Q1) - length(p - Q2);
  };
  for (const Vec3<double>& T : kNodes) {
    const auto J = gdop::frame::literalLinearisation(model, T).J;
    for (int k = 0; k < 3; ++k) {
      Vec3<double> up = T, down = T;
      up[k] += 1.0;
      down[k] -= 1.0;
      EXPECT_NEAR(J(0, k), (pathDifference(up) - pathDifference(down)) / 2.0, 1e-7) << k;
    }
  }
}

// Without a reference and without satellite error, the covariance is that of the
// reference variant at sigma_t / sqrt(2): the same bits except Q00, where the two
// roundings of (sigma_t c)^2 and ((sigma_t / sqrt 2) c)^2 2 part by at most one unit in
// the last place (measured over many deviations; often they agree). Through the
// propagation that becomes at most a few units in the last place of the GDOP (3 was the
// largest seen over 700,000 nodes).
TEST(TdoaBearing, WithoutReferenceIsWithReferenceAtTheTimeDeviationOverRootTwo) {
  for (double sigmaTimeS : {50e-9, 37e-9, 3.3e-9, 123e-9}) {
    SCOPED_TRACE(sigmaTimeS);
    const gdop::TdoaBearing without = system(std::nullopt, sigmaTimeS, 0.8, 0.0);
    const gdop::TdoaBearing with = system(kReference, sigmaTimeS / std::sqrt(2.0), 0.8, 0.0);

    const gdop::models::TdoaBearingModel a(without), b(with);
    for (const Vec3<double>& T : kNodes) {
      const auto Qa = gdop::frame::literalLinearisation(a, T).Q, Qb = gdop::frame::literalLinearisation(b, T).Q;
      EXPECT_LE(ulpDistance(Qa(0, 0), Qb(0, 0)), 1);
      for (int k = 1; k < 9; ++k) EXPECT_TRUE(SameBits(Qa.m[k], Qb.m[k])) << k;
    }

    const gdop::Map ma = gdop::computeMap(without, kGrid), mb = gdop::computeMap(with, kGrid);
    for (std::size_t k = 0; k < ma.values().size(); ++k) {
      const double x = ma.values()[k], y = mb.values()[k];
      if (k == kGroundNode || k == kDfNode) {
        EXPECT_TRUE(std::isnan(x) && std::isnan(y)) << k;
        continue;
      }
      EXPECT_LE(ulpDistance(x, y), 8) << k << ": " << x << " " << y;
    }
  }
}

TEST(TdoaBearing, ScalingOfTheDeviations) {
  for (const Variant& variant : kVariants) {
    SCOPED_TRACE(variant.name);
    // No error of any kind: every fix is exact, +0.0; only the receivers' nodes are NaN.
    const gdop::Map exact = gdop::computeMap(system(variant.reference, 0.0, 0.0, 0.0), kGrid);
    for (std::size_t k = 0; k < exact.values().size(); ++k)
      if (k != kGroundNode && k != kDfNode) EXPECT_TRUE(SameBits(exact.values()[k], 0.0)) << k;

    // Only the time difference: the covariance scales by exactly 4, the map by exactly 2.
    for (double sigmaTimeS : {40e-9, 7.3e-9}) {
      const gdop::Map single = gdop::computeMap(system(variant.reference, sigmaTimeS, 0.0, 0.0), kGrid);
      const gdop::Map doubled = gdop::computeMap(system(variant.reference, 2.0 * sigmaTimeS, 0.0, 0.0), kGrid);
      for (std::size_t k = 0; k < single.values().size(); ++k)
        EXPECT_TRUE(SameBits(doubled.values()[k], 2.0 * single.values()[k])) << k;
    }

    // Only squares enter: any sign of any deviation gives the same bits.
    const gdop::Map positive = gdop::computeMap(system(variant.reference, 50e-9, 1.0, 100.0), kGrid);
    for (const auto& [t, b, s] : {std::tuple{-50e-9, 1.0, 100.0}, std::tuple{50e-9, -1.0, 100.0},
                                  std::tuple{50e-9, 1.0, -100.0}, std::tuple{-50e-9, -1.0, -100.0}})
      EXPECT_TRUE(SameMapBits(gdop::computeMap(system(variant.reference, t, b, s), kGrid).values(),
                              positive.values()));
  }
}

TEST(TdoaBearing, ReferenceOnANodeRemovesTheSatelliteTermThere) {
  // There the satellite sees the emitter and the reference in the same direction: v is
  // exactly zero and the satellite's error, however large, adds nothing.
  const gdop::Map large = gdop::computeMap(system(kReference, 50e-9, 1.0, 5000.0), kGrid);
  const gdop::Map none = gdop::computeMap(system(kReference, 50e-9, 1.0, 0.0), kGrid);
  EXPECT_TRUE(SameBits(large.values()[kReferenceNode], none.values()[kReferenceNode]));
  for (std::size_t k = 0; k < large.values().size(); ++k)
    if (k != kReferenceNode && std::isfinite(none.values()[k]))
      EXPECT_GT(large.values()[k], none.values()[k]) << k;

  // Without a reference the satellite's error enters everywhere.
  const gdop::Map noRef = gdop::computeMap(system(std::nullopt, 50e-9, 1.0, 5000.0), kGrid);
  const gdop::Map noRefNone = gdop::computeMap(system(std::nullopt, 50e-9, 1.0, 0.0), kGrid);
  EXPECT_GT(noRef.values()[kReferenceNode], noRefNone.values()[kReferenceNode]);
}

TEST(TdoaBearing, NotANumberOnlyWhereAReceiverIsOnTheNode) {
  for (const Variant& variant : kVariants) {
    const gdop::Map map = gdop::computeMap(system(variant.reference), kGrid);
    for (std::size_t k = 0; k < map.values().size(); ++k) {
      const bool onReceiver = k == kGroundNode || k == kDfNode;
      EXPECT_EQ(std::isnan(map.values()[k]), onReceiver) << variant.name << " " << k;
      if (!onReceiver) EXPECT_TRUE(std::isfinite(map.values()[k])) << variant.name << " " << k;
    }
  }

  // A reference station at the satellite gives no direction from it: nothing is defined,
  // even with no satellite error (0 * NaN is NaN).
  const gdop::GeodeticPoint aboveTheEquator{110.5, 0.0, 35786.0e3};
  const Vec3<double> at = ecef(aboveTheEquator);
  for (double sigmaSatPosM : {100.0, 0.0}) {
    gdop::TdoaBearing s = system(aboveTheEquator, 50e-9, 1.0, sigmaSatPosM);
    s.satellite = {at[0], at[1], at[2]};
    const gdop::Map undefined = gdop::computeMap(s, kGrid);
    for (double v : undefined.values()) EXPECT_TRUE(std::isnan(v)) << sigmaSatPosM;
  }
}

// One node computed step by step in plain doubles, written from the description of the
// model and not from the library's code.
struct HandInputs {
  double Q1[3];                     // satellite
  double ground[3], df[3], ref[3];  // lon, lat, h
  bool withReference;
  double sigmaTimeS, sigmaBearingDeg, sigmaSatPosM;
};

double handNode(const HandInputs& in, double lonDeg, double latDeg) {
  namespace hand = gdop::testing::hand;
  // Before the node loop.
  double Q2[3], Q4[3], u[3] = {0.0, 0.0, 0.0};
  hand::ecef(in.ground[0], in.ground[1], in.ground[2], Q2);
  if (in.withReference) {
    hand::ecef(in.ref[0], in.ref[1], in.ref[2], Q4);
    hand::unitFromTo(in.Q1, Q4, u);
  }
  const double sr = in.sigmaTimeS * 299792458.0;
  const double sb = hand::bearingSigmaMicroRad(in.sigmaBearingDeg);
  const double s2 = in.sigmaSatPosM * in.sigmaSatPosM;

  // The node, the unit vectors from the satellite and the ground station towards it, and
  // the Jacobian: their difference, the bearing row, the surface constraint.
  double T[3], U1[3], U2[3];
  hand::ecef(lonDeg, latDeg, 0.0, T);
  hand::unitFromTo(in.Q1, T, U1);
  hand::unitFromTo(Q2, T, U2);
  hand::M3 J;
  for (int m = 0; m < 3; ++m) J[0][m] = U1[m] - U2[m];
  hand::bearingRow(in.df, T, J[1]);
  hand::ellipsoidRow(T, J[2]);

  // The measurement covariance: the satellite's error through v in both rows, then
  // (A + Dt) + Db.
  hand::M3 B = {}, S, A = {}, Dt, Db, R;
  for (int m = 0; m < 3; ++m) B[0][m] = B[1][m] = in.withReference ? U1[m] - u[m] : U1[m];
  hand::diagonal(s2, s2, s2, S);
  hand::accumulate(B, S, A);
  hand::diagonal(sr * sr, 0.0, 0.0, Dt);
  if (in.withReference)
    for (auto& row : Dt)
      for (double& x : row) x = x * 2.0;
  hand::diagonal(0.0, sb * sb, 0.0, Db);
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) R[i][k] = (A[i][k] + Dt[i][k]) + Db[i][k];
  return hand::gdop(J, R);
}

TEST(TdoaBearing, NodesWorkedByHandGiveTheMapsBits) {
  // Every node but the ground station's own, the reference's among them (v exactly
  // zero). The direction finder stands at 28.3 N and the bearing deviation is 0.2
  // degree: there the station frame's conversion (deg pi) / 180 and the deviation's
  // ((deg 1e6) pi) / 180 differ in the last bit from their reorderings.
  const gdop::GeodeticPoint df{109.4, 28.3, 0.0};
  for (const Variant& variant : kVariants) {
    SCOPED_TRACE(variant.name);
    gdop::TdoaBearing s = system(variant.reference, 43e-9, 0.2, 850.0);
    s.dfStation = df;
    const HandInputs in{{kSatellite.x, kSatellite.y, kSatellite.z},
                        {kGround.lonDeg, kGround.latDeg, kGround.heightM},
                        {df.lonDeg, df.latDeg, df.heightM},
                        {kReference.lonDeg, kReference.latDeg, kReference.heightM},
                        variant.reference.has_value(),
                        s.sigmaTimeS,
                        s.sigmaBearingDeg,
                        s.sigmaSatPosM};
    const gdop::Map literal = gdop::computeMap(s, kGrid, {1, gdop::Evaluation::literal});
    const gdop::Map fastest = gdop::computeMap(s, kGrid);
    for (int i = 0; i < kGrid.latCount(); ++i)
      for (int j = 0; j < kGrid.lonCount(); ++j) {
        const std::size_t k = static_cast<std::size_t>(i * kGrid.lonCount() + j);
        if (k == kGroundNode) continue;
        const double expected = handNode(in, kGrid.longitudesDeg()[j], kGrid.latitudesDeg()[i]);
        EXPECT_TRUE(std::isfinite(expected));
        EXPECT_TRUE(SameBits(literal.at(i, j), expected)) << i << "," << j;
        EXPECT_TRUE(SameBits(fastest.at(i, j), expected)) << i << "," << j;
      }
  }
}

}  // namespace
