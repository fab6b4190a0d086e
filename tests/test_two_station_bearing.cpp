// Two direction-finding stations: the worked example, the properties every bearing map
// has, and the bearing row against the derivative of the azimuth it linearises.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bits.hpp"
#include "hand_reference.hpp"
#include "gdop/gdop.hpp"
#include "models/bearing/bearing_row.hpp"

namespace {

using gdop::testing::SameBits;
using gdop::testing::SameMapBits;

const gdop::TwoStationBearing kPair{{110.0, 30.0, 0.0}, {111.0, 30.0, 0.0}, 1.0, 1.0};
const gdop::Grid kExampleGrid({29.0, 32.0, 109.0, 112.0}, 0.5);

TEST(TwoStationBearing, WorkedExample) {
  const gdop::Map map = gdop::computeMap(kPair, kExampleGrid);
  ASSERT_EQ(map.latCount(), 7);
  ASSERT_EQ(map.lonCount(), 7);
  // Row 2 is latitude 30, column 3 longitude 110.5: midway between the stations, where
  // the two bearings are nearly parallel. Row 4 is latitude 31.
  const double between = map.at(2, 3), north = map.at(4, 3);
  EXPECT_NEAR(between, 273e3, 1e3);
  EXPECT_NEAR(north, 4.07e3, 0.05e3);
  EXPECT_NEAR(between / north, 67.0, 1.0);
  for (int i = 0; i < 7; ++i)
    for (int j = 0; j < 7; ++j) {
      const bool onStation = i == 2 && (j == 2 || j == 4);
      EXPECT_EQ(std::isnan(map.at(i, j)), onStation) << i << "," << j;
      if (!onStation) EXPECT_TRUE(std::isfinite(map.at(i, j))) << i << "," << j;
    }
}

TEST(TwoStationBearing, ZeroDeviationsGiveZeroAndSignsDoNotMatter) {
  gdop::TwoStationBearing zero = kPair;
  zero.sigmaBearing1Deg = zero.sigmaBearing2Deg = 0.0;
  const gdop::Map z = gdop::computeMap(zero, kExampleGrid);
  for (double v : z.values())
    if (!std::isnan(v)) EXPECT_TRUE(SameBits(v, 0.0));

  gdop::TwoStationBearing negated = kPair;
  negated.sigmaBearing1Deg = -1.0;
  negated.sigmaBearing2Deg = -1.0;
  EXPECT_TRUE(SameMapBits(gdop::computeMap(negated, kExampleGrid).values(),
                          gdop::computeMap(kPair, kExampleGrid).values()));
}

TEST(TwoStationBearing, UnequalDeviationsWeightTheirStations) {
  // Doubling one station's deviation worsens every finite node, never improves one.
  gdop::TwoStationBearing worse = kPair;
  worse.sigmaBearing2Deg = 2.0;
  const gdop::Map a = gdop::computeMap(kPair, kExampleGrid);
  const gdop::Map b = gdop::computeMap(worse, kExampleGrid);
  for (std::size_t k = 0; k < a.values().size(); ++k)
    if (std::isfinite(a.values()[k])) EXPECT_GT(b.values()[k], a.values()[k]) << k;
}

// Every node of a map worked by hand from the description of the system. A station at
// 28.3 N and a deviation of 0.2 degree are inputs at which a reordering of the station
// frame's conversion (deg pi) / 180 or of the deviation's ((deg 1e6) pi) / 180 changes
// the last bit.
TEST(TwoStationBearing, NodesWorkedByHandGiveEveryPathsBits) {
  namespace hand = gdop::testing::hand;
  const gdop::TwoStationBearing pair{{110.3, 28.3, 0.0}, {112.6, 30.9, 35.0}, 0.2, 0.35};
  const double station1[3] = {110.3, 28.3, 0.0}, station2[3] = {112.6, 30.9, 35.0};
  const gdop::Grid grid({27.0, 32.0, 109.0, 114.0}, 0.25);  // 21 x 21
  std::vector<gdop::Map> maps;
  for (gdop::Evaluation e : {gdop::Evaluation::literal, gdop::Evaluation::scalar,
                             gdop::Evaluation::baseline, gdop::Evaluation::fastest})
    maps.push_back(gdop::computeMap(pair, grid, {1, e}));
  const double s1 = hand::bearingSigmaMicroRad(0.2), s2 = hand::bearingSigmaMicroRad(0.35);
  hand::M3 Q;
  hand::diagonal(s1 * s1, s2 * s2, 0.0, Q);
  for (int i = 0; i < grid.latCount(); ++i)
    for (int j = 0; j < grid.lonCount(); ++j) {
      double T[3];
      hand::M3 J;
      hand::ecef(grid.longitudesDeg()[j], grid.latitudesDeg()[i], 0.0, T);
      hand::bearingRow(station1, T, J[0]);
      hand::bearingRow(station2, T, J[1]);
      hand::ellipsoidRow(T, J[2]);
      const double expected = hand::gdop(J, Q);
      ASSERT_TRUE(std::isfinite(expected));
      for (const gdop::Map& m : maps) EXPECT_TRUE(SameBits(m.at(i, j), expected)) << i << "," << j;
    }
}

// The worked example's node north of the stations against the planar closed form of two
// bearings of deviation sigma: sigma sqrt(r1^2 + r2^2) / sin(gamma), r1 and r2 the ranges
// and gamma the angle between the lines of sight. At some 120 km the Earth's curvature
// and the third dimension the surface constraint removes change it by far less than 0.1 %.
TEST(TwoStationBearing, WorkedExampleMatchesThePlanarClosedForm) {
  const gdop::Map map = gdop::computeMap(kPair, kExampleGrid);
  namespace nm = gdop::numerics;
  const auto T = nm::geodeticToEcef({110.5, 31.0, 0.0});
  const auto d1 = nm::geodeticToEcef({110.0, 30.0, 0.0}) - T;
  const auto d2 = nm::geodeticToEcef({111.0, 30.0, 0.0}) - T;
  const double r1 = std::sqrt(nm::dot(d1, d1)), r2 = std::sqrt(nm::dot(d2, d2));
  const double gamma = std::acos(nm::dot(d1, d2) / (r1 * r2));
  const double sigma = 1.0 * 3.141592653589793 / 180.0;
  const double planar = sigma * std::sqrt(r1 * r1 + r2 * r2) / std::sin(gamma);
  EXPECT_NEAR(planar, 4072.0, 5.0);
  EXPECT_NEAR(map.at(4, 3), planar, 1e-3 * planar);
}

TEST(BearingRow, IsOneMillionTimesTheAzimuthGradient) {
  const gdop::models::BearingStation station({116.4, 39.9, 350.0});
  const gdop::numerics::Vec3<double> T = gdop::numerics::geodeticToEcef({117.1, 40.6, 0.0});
  const gdop::numerics::Vec3<double> row = gdop::models::bearingRow(station, T);
  auto azimuth = [&](gdop::numerics::Vec3<double> p) {
    const auto D = p - station.position;
    return std::atan2(gdop::numerics::dot(station.east, D), gdop::numerics::dot(station.north, D));
  };
  for (int k = 0; k < 3; ++k) {
    auto up = T, down = T;
    up[k] += 0.5;
    down[k] -= 0.5;
    EXPECT_NEAR(row[k], 1e6 * (azimuth(up) - azimuth(down)), 1e-6 * std::fabs(row[k]) + 1e-9) << k;
  }
}

}  // namespace
