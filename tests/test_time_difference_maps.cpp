// Time-difference maps through geostationary satellites: three satellites, and two
// satellites with a ground station, each with and without a reference station. The
// relations every such map keeps, what the reference station's correction does, the
// coincident points, and nodes recomputed by hand step by step.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bits.hpp"
#include "frame/node_loop.hpp"
#include "hand_reference.hpp"
#include "gdop/gdop.hpp"
#include "models/tdoa/three_satellite_tdoa.hpp"
#include "models/tdoa/satellite_ground_tdoa.hpp"

namespace {

using gdop::testing::SameBits;
using gdop::testing::SameMapBits;
using gdop::numerics::Vec3;
using Reference = std::optional<gdop::GeodeticPoint>;

constexpr double kGeostationaryRadius = 42164000.0;  // m from the Earth's centre

// A satellite near the geostationary ring above a longitude, z metres off the equator
// (a slightly inclined orbit).
gdop::EcefPoint geostationary(double lonDeg, double z) {
  const double lambda = lonDeg * (3.141592653589793 / 180.0);
  return {kGeostationaryRadius * std::cos(lambda), kGeostationaryRadius * std::sin(lambda), z};
}

gdop::EcefPoint onTheGround(const gdop::GeodeticPoint& p) {
  const Vec3<double> v = gdop::numerics::geodeticToEcef({p.lonDeg, p.latDeg, p.heightM});
  return {v[0], v[1], v[2]};
}

const gdop::EcefPoint kSat1 = geostationary(110.0, 0.0);
const gdop::EcefPoint kSat2 = geostationary(98.0, 800e3);
const gdop::EcefPoint kSat3 = geostationary(125.0, -500e3);
const gdop::GeodeticPoint kGroundStation{113.5, 27.5, 30.0};
const gdop::GeodeticPoint kReference{112.3, 24.7, 50.0};
// Latitudes 20 to 30 and longitudes 100 to 120 every 2 degrees: 6 x 11 nodes whose axis
// values are all exact, so a station can be placed on a node.
constexpr double kAreaDeg[4] = {20.0, 30.0, 100.0, 120.0};
constexpr double kStepDeg = 2.0;
const gdop::Grid kGrid({kAreaDeg[0], kAreaDeg[1], kAreaDeg[2], kAreaDeg[3]}, kStepDeg);
const gdop::GeodeticPoint kOnNode{110.0, 26.0, 0.0};  // row 3, column 5
constexpr std::size_t kOnNodeIndex = 3 * 11 + 5;
constexpr double kSigmaTimeS = 50e-9;
constexpr double kSigmaSatPosM = 500.0;

gdop::ThreeSatelliteTdoa threeSatellites(Reference reference, double sigmaTimeS,
                                         double sigmaSatPosM) {
  return {kSat1, kSat2, kSat3, reference, sigmaTimeS, sigmaSatPosM};
}

gdop::SatelliteGroundTdoa satellitesAndGround(Reference reference, double sigmaTimeS,
                                              double sigmaSatPosM) {
  return {kSat1, kSat2, kGroundStation, reference, sigmaTimeS, sigmaSatPosM};
}

// The four systems as maps of their reference station and two error figures.
struct Variant {
  std::string name;
  Reference reference;
  std::function<gdop::Map(Reference, double sigmaTimeS, double sigmaSatPosM)> map;
};

gdop::Map threeMap(Reference r, double t, double s) {
  return gdop::computeMap(threeSatellites(r, t, s), kGrid);
}
gdop::Map groundMap(Reference r, double t, double s) {
  return gdop::computeMap(satellitesAndGround(r, t, s), kGrid);
}

std::vector<Variant> variants() {
  return {{"three satellites, reference", kReference, threeMap},
          {"three satellites, no reference", std::nullopt, threeMap},
          {"satellites and ground, reference", kReference, groundMap},
          {"satellites and ground, no reference", std::nullopt, groundMap}};
}

TEST(TimeDifferenceMaps, ZeroErrorsGiveExactlyZeroAndOtherwiseEveryNodeIsAFix) {
  for (const Variant& v : variants()) {
    const gdop::Map zero = v.map(v.reference, 0.0, 0.0);
    for (double x : zero.values()) EXPECT_TRUE(SameBits(x, 0.0)) << v.name;
    const gdop::Map map = v.map(v.reference, kSigmaTimeS, kSigmaSatPosM);
    for (double x : map.values()) {
      EXPECT_TRUE(std::isfinite(x)) << v.name;
      EXPECT_GT(x, 0.0) << v.name;
    }
  }
}

TEST(TimeDifferenceMaps, DoublingBothErrorsDoublesExactlyAndSignsDoNotMatter) {
  for (const Variant& v : variants()) {
    const gdop::Map base = v.map(v.reference, kSigmaTimeS, kSigmaSatPosM);
    std::vector<double> twice;
    for (double x : base.values()) twice.push_back(2.0 * x);
    EXPECT_TRUE(SameMapBits(v.map(v.reference, 2.0 * kSigmaTimeS, 2.0 * kSigmaSatPosM).values(), twice))
        << v.name;
    for (const auto& [t, s] : {std::pair{-kSigmaTimeS, kSigmaSatPosM}, {kSigmaTimeS, -kSigmaSatPosM},
                               {-kSigmaTimeS, -kSigmaSatPosM}})
      EXPECT_TRUE(SameMapBits(v.map(v.reference, t, s).values(), base.values())) << v.name;
  }
}

// Without satellite errors the three-satellite map keeps its timing term 2 sigmaR^2 with
// or without the reference station, and nothing else is left for the station to change.
TEST(ThreeSatelliteTdoa, WithoutSatelliteErrorsTheReferenceStationChangesNoBit) {
  const gdop::Map noReference = threeMap(std::nullopt, kSigmaTimeS, 0.0);
  for (const gdop::GeodeticPoint& reference :
       {kReference, kOnNode, gdop::GeodeticPoint{101.0, 29.0, 2500.0},
        gdop::GeodeticPoint{135.0, 45.0, -20.0}})
    EXPECT_TRUE(SameMapBits(threeMap(reference, kSigmaTimeS, 0.0).values(), noReference.values()));
}

// With a reference station each difference is a difference of two measured differences:
// without satellite errors Q is exactly twice the uncorrected Q, so P and the trace are
// exactly doubled and the map is sqrt(2) times the uncorrected one up to the roundings of
// the two square roots and of sqrt(2) times a value: within 2 units in the last place.
TEST(SatelliteGroundTdoa, WithoutSatelliteErrorsTheCorrectionDoublesTheVariance) {
  const gdop::models::SatelliteGroundTdoaModel plain(satellitesAndGround(std::nullopt, kSigmaTimeS, 0.0));
  const gdop::Map noReference = groundMap(std::nullopt, kSigmaTimeS, 0.0);
  for (const gdop::GeodeticPoint& reference : {kReference, kOnNode}) {
    const gdop::models::SatelliteGroundTdoaModel corrected(
        satellitesAndGround(reference, kSigmaTimeS, 0.0));
    for (const gdop::GeodeticPoint& node : {gdop::GeodeticPoint{104.0, 22.0, 0.0}, kOnNode}) {
      const Vec3<double> T = gdop::numerics::geodeticToEcef({node.lonDeg, node.latDeg, 0.0});
      const auto Q = gdop::frame::literalLinearisation(corrected, T).Q, Q0 = gdop::frame::literalLinearisation(plain, T).Q;
      for (int k = 0; k < 9; ++k) EXPECT_TRUE(SameBits(Q.m[k], 2.0 * Q0.m[k])) << k;
    }
    const gdop::Map withReference = groundMap(reference, kSigmaTimeS, 0.0);
    for (std::size_t k = 0; k < noReference.values().size(); ++k) {
      const double expected = std::sqrt(2.0) * noReference.values()[k];
      const auto ulps = std::bit_cast<std::int64_t>(withReference.values()[k]) -
                        std::bit_cast<std::int64_t>(expected);
      EXPECT_LE(std::llabs(ulps), 2) << k;
    }
  }
}

TEST(TimeDifferenceMaps, AReferenceStationOnANodeRemovesTheSatelliteTermThere) {
  for (const Variant& v : variants()) {
    if (!v.reference) continue;
    const gdop::Map map = v.map(kOnNode, kSigmaTimeS, kSigmaSatPosM);
    const gdop::Map exactSatellites = v.map(kOnNode, kSigmaTimeS, 0.0);
    for (std::size_t k = 0; k < map.values().size(); ++k) {
      if (k == kOnNodeIndex)
        EXPECT_TRUE(SameBits(map.values()[k], exactSatellites.values()[k])) << v.name;
      else  // away from the reference station the satellite errors do enter
        EXPECT_GT(map.values()[k], exactSatellites.values()[k]) << v.name << ", node " << k;
    }
    // With no timing error either, nothing is left at the reference station.
    EXPECT_TRUE(SameBits(v.map(kOnNode, 0.0, kSigmaSatPosM).values()[kOnNodeIndex], 0.0)) << v.name;
  }
}

// A satellite on the reference station has no direction from it: every node is spoilt,
// even with exact satellite positions (0 times not-a-number).
TEST(TimeDifferenceMaps, ASatelliteAtTheReferenceStationSpoilsTheWholeMap) {
  const gdop::EcefPoint atReference = onTheGround(kReference);
  std::vector<std::pair<std::string, gdop::Map>> maps;
  for (double sigmaSatPosM : {kSigmaSatPosM, 0.0}) {
    for (int k = 0; k < 3; ++k) {
      gdop::ThreeSatelliteTdoa system = threeSatellites(kReference, kSigmaTimeS, sigmaSatPosM);
      (k == 0 ? system.sat1 : k == 1 ? system.sat2 : system.sat3) = atReference;
      maps.emplace_back("three satellites, satellite " + std::to_string(k + 1),
                        gdop::computeMap(system, kGrid));
    }
    for (int k = 0; k < 2; ++k) {
      gdop::SatelliteGroundTdoa system = satellitesAndGround(kReference, kSigmaTimeS, sigmaSatPosM);
      (k == 0 ? system.sat1 : system.sat2) = atReference;
      maps.emplace_back("satellites and ground, satellite " + std::to_string(k + 1),
                        gdop::computeMap(system, kGrid));
    }
  }
  for (const auto& [name, map] : maps)
    for (double x : map.values()) EXPECT_TRUE(std::isnan(x)) << name;
}

TEST(TimeDifferenceMaps, AReceiverOnANodeSpoilsThatNodeAlone) {
  const gdop::EcefPoint onNode = onTheGround(kOnNode);
  std::vector<std::pair<std::string, gdop::Map>> maps;
  for (const Reference& reference : {Reference(kReference), Reference()}) {
    const std::string suffix = reference ? ", reference" : ", no reference";
    for (int k = 0; k < 3; ++k) {
      gdop::ThreeSatelliteTdoa system = threeSatellites(reference, kSigmaTimeS, kSigmaSatPosM);
      (k == 0 ? system.sat1 : k == 1 ? system.sat2 : system.sat3) = onNode;
      maps.emplace_back("satellite " + std::to_string(k + 1) + " of three" + suffix,
                        gdop::computeMap(system, kGrid));
    }
    gdop::SatelliteGroundTdoa ground = satellitesAndGround(reference, kSigmaTimeS, kSigmaSatPosM);
    ground.groundStation = kOnNode;
    maps.emplace_back("ground station" + suffix, gdop::computeMap(ground, kGrid));
    gdop::SatelliteGroundTdoa second = satellitesAndGround(reference, kSigmaTimeS, kSigmaSatPosM);
    second.sat2 = onNode;
    maps.emplace_back("second satellite with the ground station" + suffix,
                      gdop::computeMap(second, kGrid));
  }
  for (const auto& [name, map] : maps)
    for (std::size_t k = 0; k < map.values().size(); ++k) {
      if (k == kOnNodeIndex)
        EXPECT_TRUE(std::isnan(map.values()[k])) << name;
      else
        EXPECT_TRUE(std::isfinite(map.values()[k])) << name << ", node " << k;
    }
}

// J's first two rows are the negated gradients of |S1 - T| - |X - T|, checked by central
// differences of 1 m along each axis at nodes with distinct latitude and longitude.
TEST(TimeDifferenceMaps, JacobianRowsAreNegatedRangeDifferenceGradients) {
  const Vec3<double> S1{kSat1.x, kSat1.y, kSat1.z}, S2{kSat2.x, kSat2.y, kSat2.z},
      S3{kSat3.x, kSat3.y, kSat3.z};
  const Vec3<double> G = gdop::numerics::geodeticToEcef(
      {kGroundStation.lonDeg, kGroundStation.latDeg, kGroundStation.heightM});
  const gdop::models::ThreeSatelliteTdoaModel three(threeSatellites(kReference, kSigmaTimeS, kSigmaSatPosM));
  const gdop::models::SatelliteGroundTdoaModel ground(
      satellitesAndGround(kReference, kSigmaTimeS, kSigmaSatPosM));
  auto range = [](const Vec3<double>& X, const Vec3<double>& T) {
    return gdop::numerics::vectorLength(X - T);
  };
  for (const gdop::GeodeticPoint node : {gdop::GeodeticPoint{101.3, 21.7, 0.0},
                                         gdop::GeodeticPoint{116.2, 28.9, 0.0}}) {
    const Vec3<double> T = gdop::numerics::geodeticToEcef({node.lonDeg, node.latDeg, 0.0});
    const auto J3 = gdop::frame::literalLinearisation(three, T).J, JG = gdop::frame::literalLinearisation(ground, T).J;
    const struct {
      const gdop::numerics::Mat3<double>& J;
      int row;
      Vec3<double> other;
    } cases[] = {{J3, 0, S2}, {J3, 1, S3}, {JG, 0, S2}, {JG, 1, G}};
    for (const auto& c : cases)
      for (int k = 0; k < 3; ++k) {
        Vec3<double> up = T, down = T;
        up[k] += 1.0;
        down[k] -= 1.0;
        const double gradient =
            ((range(S1, up) - range(c.other, up)) - (range(S1, down) - range(c.other, down))) / 2.0;
        EXPECT_NEAR(c.J(c.row, k), -gradient, 1e-7) << "row " << c.row << ", axis " << k;
      }
  }
}

// The closed form of Q, with D_k = u_k - w_k (w_k = 0 without a reference station):
// Q00 = sS^2 (|D1|^2 + |D2|^2) + timing, Q11 = sS^2 (|D1|^2 + |D3|^2) + timing (|D3| = 0
// for the ground station, whose position is exact), Q01 = Q10 = sS^2 |D1|^2: the shared
// first satellite alone correlates the two differences. Row and column 2 are exactly zero.
TEST(TimeDifferenceMaps, MeasurementCovarianceHasItsClosedForm) {
  using gdop::numerics::dot;
  const double r2 = (kSigmaTimeS * 299792458.0) * (kSigmaTimeS * 299792458.0);
  const double s2 = kSigmaSatPosM * kSigmaSatPosM;
  const Vec3<double> S1{kSat1.x, kSat1.y, kSat1.z}, S2{kSat2.x, kSat2.y, kSat2.z},
      S3{kSat3.x, kSat3.y, kSat3.z};
  const Vec3<double> R =
      gdop::numerics::geodeticToEcef({kReference.lonDeg, kReference.latDeg, kReference.heightM});
  auto unit = [](Vec3<double> v) { return gdop::numerics::unitVector(v); };
  for (const gdop::GeodeticPoint node : {gdop::GeodeticPoint{100.0, 20.0, 0.0}, kOnNode,
                                         gdop::GeodeticPoint{118.0, 30.0, 0.0}}) {
    const Vec3<double> T = gdop::numerics::geodeticToEcef({node.lonDeg, node.latDeg, 0.0});
    for (const Reference& reference : {Reference(kReference), Reference()}) {
      auto delta = [&](const Vec3<double>& S) {
        return reference ? unit(S - T) - unit(S - R) : unit(S - T);
      };
      const double d1 = dot(delta(S1), delta(S1)), d2 = dot(delta(S2), delta(S2)),
                   d3 = dot(delta(S3), delta(S3));
      const double groundTiming = reference ? 2.0 * r2 : r2;
      const struct {
        gdop::numerics::Mat3<double> Q;
        double q00, q11, q01;
      } cases[] = {
          {gdop::frame::literalLinearisation(gdop::models::ThreeSatelliteTdoaModel(threeSatellites(reference, kSigmaTimeS, kSigmaSatPosM)), T).Q,
           s2 * (d1 + d2) + 2.0 * r2, s2 * (d1 + d3) + 2.0 * r2, s2 * d1},
          {gdop::frame::literalLinearisation(gdop::models::SatelliteGroundTdoaModel(satellitesAndGround(reference, kSigmaTimeS, kSigmaSatPosM)), T).Q,
           s2 * (d1 + d2) + groundTiming, s2 * d1 + groundTiming, s2 * d1},
      };
      for (const auto& c : cases) {
        EXPECT_NEAR(c.Q(0, 0), c.q00, 1e-13 * c.q00);
        EXPECT_NEAR(c.Q(1, 1), c.q11, 1e-13 * c.q11);
        EXPECT_NEAR(c.Q(0, 1), c.q01, 1e-13 * c.q00);
        EXPECT_NEAR(c.Q(1, 0), c.q01, 1e-13 * c.q00);
        for (int i = 0; i < 3; ++i) {
          EXPECT_TRUE(SameBits(c.Q(i, 2), 0.0));
          EXPECT_TRUE(SameBits(c.Q(2, i), 0.0));
        }
      }
    }
  }
}

// ---- One node by hand, in plain doubles, step by step as the model is defined. ----

struct HandSystem {
  const double* S1;
  const double* S2;
  const double* third;    // S3 (a satellite) or the ground station's Earth-centred position
  bool thirdIsSatellite;  // the ground station has no position error
  const double* reference;  // geodetic, or null
  double sigmaT;
  double sigmaS;
  double timingFactor;  // 2 sigmaR^2 or sigmaR^2 on D's first two diagonal places
};

namespace hand = gdop::testing::hand;

double handGdop(const HandSystem& sys, double lonDeg, double latDeg) {
  // Once per call: the reference directions and the two variances.
  double w1[3] = {}, w2[3] = {}, w3[3] = {};
  if (sys.reference) {
    double R[3];
    hand::ecef(sys.reference[0], sys.reference[1], sys.reference[2], R);
    hand::unitFromTo(R, sys.S1, w1);
    hand::unitFromTo(R, sys.S2, w2);
    if (sys.thirdIsSatellite) hand::unitFromTo(R, sys.third, w3);
  }
  const double sigmaR2 = (sys.sigmaT * 299792458.0) * (sys.sigmaT * 299792458.0);
  const double sigmaS2 = sys.sigmaS * sys.sigmaS;

  // Steps 1 and 2: the node and the directions from it.
  double T[3], u1[3], u2[3], u3[3];
  hand::ecef(lonDeg, latDeg, 0.0, T);
  hand::unitFromTo(T, sys.S1, u1);
  hand::unitFromTo(T, sys.S2, u2);
  hand::unitFromTo(T, sys.third, u3);

  // Step 3: J, the sensitivity matrices, Sigma and D.
  double J[3][3] = {{u1[0] - u2[0], u1[1] - u2[1], u1[2] - u2[2]},
                    {u1[0] - u3[0], u1[1] - u3[1], u1[2] - u3[2]}};
  hand::ellipsoidRow(T, J[2]);
  double A[3][3][3] = {};
  int sources = sys.thirdIsSatellite ? 3 : 2;
  for (int m = 0; m < 3; ++m) {
    if (sys.reference) {
      A[0][0][m] = A[0][1][m] = u1[m] - w1[m];
      A[1][0][m] = w2[m] - u2[m];
      A[2][1][m] = w3[m] - u3[m];
    } else {
      A[0][0][m] = A[0][1][m] = u1[m];
      A[1][0][m] = -1.0 * u2[m];
      A[2][1][m] = -1.0 * u3[m];
    }
  }
  const double Sigma[3][3] = {{sigmaS2, 0.0, 0.0}, {0.0, sigmaS2, 0.0}, {0.0, 0.0, sigmaS2}};
  const double timing = sys.timingFactor * sigmaR2;
  const double D[3][3] = {{timing, 0.0, 0.0}, {0.0, timing, 0.0}, {0.0, 0.0, 0.0}};

  // Steps 4 and 5: the satellite part onto a zeroed accumulator, then D.
  double accumulator[3][3] = {};
  for (int s = 0; s < sources; ++s) hand::accumulate(A[s], Sigma, accumulator);
  double Q[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) Q[i][j] = accumulator[i][j] + D[i][j];

  // Steps 6 and 7: invert, propagate, root of the trace.
  return hand::gdop(J, Q);
}

// The systems' points as plain arrays.
struct HandPoints {
  double s1[3] = {kSat1.x, kSat1.y, kSat1.z};
  double s2[3] = {kSat2.x, kSat2.y, kSat2.z};
  double s3[3] = {kSat3.x, kSat3.y, kSat3.z};
  double reference[3] = {kReference.lonDeg, kReference.latDeg, kReference.heightM};
  double groundEcef[3];
  HandPoints() {
    const gdop::EcefPoint g = onTheGround(kGroundStation);
    groundEcef[0] = g.x, groundEcef[1] = g.y, groundEcef[2] = g.z;
  }
};

struct HandCase {
  std::string name;
  std::function<gdop::Map(const gdop::Options&)> cpp;
  HandSystem hand;
};

std::vector<HandCase> handCases(const HandPoints& in) {
  const double t = kSigmaTimeS, s = kSigmaSatPosM;
  return {
      {"three satellites, reference",
       [](const gdop::Options& o) { return gdop::computeMap(threeSatellites(kReference, kSigmaTimeS, kSigmaSatPosM), kGrid, o); },
       {in.s1, in.s2, in.s3, true, in.reference, t, s, 2.0}},
      {"three satellites, no reference",
       [](const gdop::Options& o) { return gdop::computeMap(threeSatellites(std::nullopt, kSigmaTimeS, kSigmaSatPosM), kGrid, o); },
       {in.s1, in.s2, in.s3, true, nullptr, t, s, 2.0}},
      {"satellites and ground, reference",
       [](const gdop::Options& o) { return gdop::computeMap(satellitesAndGround(kReference, kSigmaTimeS, kSigmaSatPosM), kGrid, o); },
       {in.s1, in.s2, in.groundEcef, false, in.reference, t, s, 2.0}},
      {"satellites and ground, no reference",
       [](const gdop::Options& o) { return gdop::computeMap(satellitesAndGround(std::nullopt, kSigmaTimeS, kSigmaSatPosM), kGrid, o); },
       {in.s1, in.s2, in.groundEcef, false, nullptr, t, s, 1.0}},
  };
}

// Two nodes of every map recomputed by hand match every evaluation path of the C++
// interface bit for bit (the exports table holds the C exports to the C++ maps).
TEST(TimeDifferenceMaps, NodesRecomputedByHandMatchEveryPath) {
  const HandPoints in;
  const struct {
    int row, col;
  } nodes[] = {{1, 7}, {4, 2}};  // (lat 22, lon 114) and (lat 28, lon 104)
  for (const HandCase& c : handCases(in)) {
    std::vector<gdop::Map> paths;
    for (gdop::Evaluation e : {gdop::Evaluation::literal, gdop::Evaluation::scalar, gdop::Evaluation::fastest})
      paths.push_back(c.cpp({1, e}));
    for (const auto& n : nodes) {
      const double lat = kGrid.latitudesDeg()[n.row], lon = kGrid.longitudesDeg()[n.col];
      const double expected = handGdop(c.hand, lon, lat);
      EXPECT_TRUE(std::isfinite(expected)) << c.name;
      for (const gdop::Map& p : paths)
        EXPECT_TRUE(SameBits(p.at(n.row, n.col), expected)) << c.name << " at " << lat << ", " << lon;
    }
  }
}

}  // namespace
