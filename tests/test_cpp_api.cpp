// The C++ interface as a program uses it: the map owns its values and knows its grid.
#include <gtest/gtest.h>

#include <stdexcept>

#include "gdop/gdop.hpp"

namespace {

TEST(CppApi, MapOwnsItsValuesAndKnowsItsGrid) {
  const gdop::Grid grid({30.0, 31.0, 100.0, 102.0}, 0.5);
  gdop::Map map = gdop::computeMap(
      gdop::TwoStationBearing{{100.0, 29.0, 0.0}, {102.5, 29.5, 10.0}, 0.5, 0.5}, grid);
  EXPECT_EQ(map.latCount(), 3);
  EXPECT_EQ(map.lonCount(), 5);
  EXPECT_EQ(map.values().size(), 15u);
  EXPECT_EQ(map.grid().longitudesDeg()[4], 102.0);
  EXPECT_EQ(map.at(1, 2), map.values()[7]);
  EXPECT_THROW(map.at(3, 0), std::out_of_range);
  EXPECT_THROW(map.at(0, -1), std::out_of_range);
  const double first = map.values()[0];
  std::unique_ptr<double[]> values = std::move(map).releaseValues();
  EXPECT_EQ(values[0], first);
}

}  // namespace
