// Two direction-finding stations: the worked example, the properties every bearing map
// has, and the bearing row against the derivative of the azimuth it linearises.
#include <gtest/gtest.h>

#include <cmath>

#include "bits.hpp"
#include "gdop/gdop.h"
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

TEST(TwoStationBearing, CInterfaceMatchesTheCppInterface) {
  const double s1[3] = {110.0, 30.0, 0.0}, s2[3] = {111.0, 30.0, 0.0};
  const double area[4] = {29.0, 32.0, 109.0, 112.0};
  GridDims dims{};
  double* map = GDOP_Matrix_2CX(s1, s2, area, 0.5, 1.0, 1.0, &dims);
  ASSERT_NE(map, nullptr);
  EXPECT_TRUE(SameMapBits({map, 49}, gdop::computeMap(kPair, kExampleGrid).values()));
  freeBuff(map);
  // The inputs are only read.
  EXPECT_EQ(s1[0], 110.0);
  EXPECT_EQ(area[3], 112.0);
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
