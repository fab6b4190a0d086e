// The analysis grid: counts, accumulated axes, node order, and the grids that cannot be
// built, seen through the C++ Grid and through the C interface.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "bits.hpp"
#include "frame/grid.hpp"
#include "gdop/gdop.h"
#include "gdop/gdop.hpp"

namespace {

using gdop::testing::SameBits;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One axis request and the number of values it must yield; the count is signed because strongly
// inverted limits give a negative one.
struct CountCase {
  double min, max, step;
  std::int32_t count;
};

// One is added before truncating: limits 10 and 9.5 with step 1 give -0.5 + 1 = 0.5, hence 0,
// where truncating first would give 1. A quotient that is not-a-number or infinite yields the
// smallest 32-bit integer, while an infinite step gives 0 + 1 = 1.
TEST(GridCount, FollowsTruncatedQuotientPlusOne) {
  const CountCase cases[] = {
      {30.0, 40.0, 0.5, 21},
      {0.0, 0.7, 0.1, 7},  // 0.7 / 0.1 falls just short of 7
      {30.0, 40.0, 0.1, 101},
      {5.0, 5.0, 0.25, 1},
      {10.0, 9.5, 1.0, 0},  // inverted by less than two steps: empty
      {10.0, 9.0, 1.0, 0},
      {10.0, 8.0, 1.0, -1},  // inverted by two steps: negative
      {10.0, 5.0, -1.0, 6},  // a negative step walks downwards
      {0.0, 1.0, 0.0, std::numeric_limits<std::int32_t>::min()},
      {0.0, 0.0, 0.0, std::numeric_limits<std::int32_t>::min()},
      {kNaN, 1.0, 0.1, std::numeric_limits<std::int32_t>::min()},
      {0.0, 1e300, 1e-300, std::numeric_limits<std::int32_t>::min()},
      {0.0, 1.0, kInf, 1},
  };
  for (const CountCase& c : cases)
    EXPECT_EQ(gdop::frame::gridCount(c.min, c.max, c.step), c.count)
        << c.min << " " << c.max << " " << c.step;
}

TEST(Grid, AxesAccumulateTheStep) {
  const gdop::Grid g({0.0, 0.7, 30.0, 40.0}, 0.1);
  ASSERT_EQ(g.latCount(), 7);
  ASSERT_EQ(g.lonCount(), 101);
  // Repeated addition of 0.1 gives 0.30000000000000004, so a neatly rounded 0.3 would be a
  // different node.
  EXPECT_TRUE(SameBits(g.latitudesDeg()[3], (0.1 + 0.1) + 0.1));
  EXPECT_FALSE(SameBits(g.latitudesDeg()[3], 0.3));
  double acc = 30.0;
  for (int k = 0; k < 100; ++k) acc = acc + 0.1;
  EXPECT_TRUE(SameBits(g.longitudesDeg()[100], acc));
  // Rounding carries the last value slightly past the requested maximum; it is kept and not
  // clamped, since clamping would alter the bits of the last column.
  EXPECT_GT(g.longitudesDeg()[100], 40.0);
}

TEST(Grid, RowBandKeepsTheWholeGridsAccumulatedLatitudes) {
  const gdop::Grid g({0.0, 0.7, 30.0, 31.0}, 0.1);
  // The end row is exclusive: rows 3, 4 and 5.
  const gdop::Grid band = g.rowBand(3, 6);
  ASSERT_EQ(band.latCount(), 3);
  EXPECT_EQ(band.lonCount(), g.lonCount());
  EXPECT_TRUE(SameBits(band.latitudesDeg()[0], (0.1 + 0.1) + 0.1));
  EXPECT_EQ(band.longitudesDeg(), g.longitudesDeg());
  // Equal bounds are allowed even at the very end and give an empty band; a negative start,
  // reversed bounds or an end beyond 7 rows throw.
  EXPECT_EQ(g.rowBand(7, 7).latCount(), 0);
  EXPECT_TRUE(g.rowBand(7, 7).latitudesDeg().empty());
  EXPECT_THROW(g.rowBand(-1, 2), std::out_of_range);
  EXPECT_THROW(g.rowBand(4, 3), std::out_of_range);
  EXPECT_THROW(g.rowBand(0, 8), std::out_of_range);
}

TEST(Grid, ExplicitAxesAreTakenAsTheyStand) {
  // Uneven spacing and descending order are both accepted; only values that are not finite are
  // refused.
  const gdop::Grid g(std::vector<double>{30.0, 30.25, 31.0}, std::vector<double>{110.0, 109.0});
  EXPECT_EQ(g.latCount(), 3);
  EXPECT_EQ(g.lonCount(), 2);
  EXPECT_EQ(g.longitudesDeg()[1], 109.0);
  EXPECT_EQ(gdop::Grid(std::vector<double>{}, std::vector<double>{1.0}).nodeCount(), 0u);
  EXPECT_THROW(gdop::Grid(std::vector<double>{kNaN}, std::vector<double>{1.0}), std::invalid_argument);
  EXPECT_THROW(gdop::Grid(std::vector<double>{1.0}, std::vector<double>{kInf}), std::invalid_argument);
}

TEST(Grid, NegativeStepWalksDownFromTheFirstValue) {
  const gdop::Grid g({10.0, 5.0, 3.0, 1.0}, -1.0);
  EXPECT_EQ(g.latitudesDeg(), (std::vector<double>{10, 9, 8, 7, 6, 5}));
  EXPECT_EQ(g.longitudesDeg(), (std::vector<double>{3, 2, 1}));
  // Walking down from 0 can never reach 5: -5 + 1 gives a count of -4, and a negative count is
  // refused, unlike a count of zero.
  EXPECT_THROW(gdop::Grid({0.0, 5.0, 0.0, 5.0}, -1.0), std::invalid_argument);
}

TEST(Grid, RefusesGridsThatCannotBeBuiltNamingTheArgument) {
  // The last field is text that the exception message must contain, so a caller can tell which
  // argument to correct.
  struct Bad {
    gdop::Area area;
    double step;
    const char* names;
  };
  const Bad cases[] = {
      {{0, 1, 0, 1}, 0.0, "step"},
      {{0, 1, 0, 1}, kNaN, "step"},
      {{kNaN, 1, 0, 1}, 0.1, "area"},
      {{0, 1, 0, kInf}, 0.1, "area"},
      {{10, 8, 0, 1}, 1.0, "area and step"},
      {{0, 50000, 0, 50000}, 1.0, "2^31 - 1"},  // 50001^2 nodes
  };
  for (const Bad& c : cases) {
    try {
      // Construction has to throw; getting past it is recorded as a failure without stopping the
      // remaining cases.
      gdop::Grid g(c.area, c.step);
      ADD_FAILURE() << "accepted " << c.names;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos) << e.what();
    }
  }
}

TEST(Grid, NodeCountAtTheLimitIsAccepted) {
  // 46340 x 46340 < 2^31 - 1 < 46341 x 46341. A Grid holds only its axes.
  EXPECT_THROW(gdop::Grid({0, 46340, 0, 46340}, 1.0), std::invalid_argument);
  // Both limits are included, so 46339 steps make 46340 values per axis and 2147395600 nodes, just
  // under 2147483647.
  const gdop::Grid g({0, 46339, 0, 46339}, 1.0);
  EXPECT_EQ(g.nodeCount(), 46340u * 46340u);
}

TEST(Grid, EmptyGridKeepsItsCountsWithoutAxisValues) {
  // No rows and two billion columns: no node, so no 16 GB longitude axis either.
  const gdop::Grid g({0.0, -0.5, 0.0, 2e9}, 1.0);
  EXPECT_EQ(g.latCount(), 0);
  EXPECT_EQ(g.lonCount(), 2000000001);
  EXPECT_EQ(g.nodeCount(), 0u);
  EXPECT_TRUE(g.latitudesDeg().empty());
  EXPECT_TRUE(g.longitudesDeg().empty());
  // The map must carry over the column count although it holds no values.
  const gdop::Map m = gdop::computeMap(
      gdop::TwoStationBearing{{110.0, 30.0, 0.0}, {111.0, 30.0, 0.0}, 1.0, 1.0}, g);
  EXPECT_EQ(m.lonCount(), 2000000001);
  EXPECT_TRUE(m.values().empty());
}

TEST(CInterface, NodeOrderIsLatitudeRowsOfLongitudeColumns) {
  // Station 2 sits exactly on node (lat 30.5, lon 110): its map element alone is NaN,
  // which shows where the library stores that node.
  const double s1[3] = {118.25, 35.25, 0.0};
  const double s2[3] = {110.0, 30.5, 0.0};
  const double area[4] = {30.0, 40.0, 110.0, 120.0};
  // Starting values that no grid produces here, so the checks prove that the call wrote both
  // counts.
  GridDims dims{-7, -7};
  double* map = GDOP_Matrix_2CX(s1, s2, area, 0.5, 1.0, 1.0, &dims);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(dims.latCount, 21);
  EXPECT_EQ(dims.lonCount, 21);
  // Latitude 30.5 is row 1 and longitude 110 is column 0, so the index is 1 * 21 + 0 = 21; storage
  // by columns would put it at 1. Station 1 lies between nodes and adds no second not-a-number.
  for (int k = 0; k < 441; ++k) EXPECT_EQ(std::isnan(map[k]), k == 21) << k;
  freeBuff(map);
}

TEST(CInterface, FailedGridGivesNullMapAndZeroCounts) {
  const double s1[3] = {110.0, 30.0, 0.0};
  const double s2[3] = {111.0, 30.0, 0.0};
  struct Bad {
    double area[4];
    double step;
  };
  // In turn: a negative row count, a zero step, a limit and then a step that is not a number, an
  // axis too long for a 32-bit count, and too many nodes in total.
  const Bad cases[] = {
      {{10, 8, 0, 1}, 1.0}, {{0, 1, 0, 1}, 0.0},      {{0, 1, kNaN, 1}, 0.5},
      {{0, 1, 0, 1}, kNaN}, {{0, 1e9, 0, 1e9}, 1e-3}, {{0, 50000, 0, 50000}, 1.0},
  };
  for (const Bad& c : cases) {
    GridDims dims{-7, -7};
    // Where the C++ Grid throws, the C function returns null and overwrites the counts with zeros.
    EXPECT_EQ(GDOP_Matrix_2CX(s1, s2, c.area, c.step, 1.0, 1.0, &dims), nullptr);
    EXPECT_EQ(dims.latCount, 0);
    EXPECT_EQ(dims.lonCount, 0);
  }
}

TEST(CInterface, EmptyAndSingleNodeMaps) {
  const double s1[3] = {110.0, 30.0, 0.0};
  const double s2[3] = {111.0, 30.0, 0.0};
  const double inverted[4] = {10.0, 9.5, 100.0, 101.0};
  GridDims dims{-7, -7};
  double* empty = GDOP_Matrix_2CX(s1, s2, inverted, 1.0, 1.0, 1.0, &dims);
  // An empty map is a success, so its pointer is not null, which sets it apart from a failed grid;
  // it is still released with freeBuff.
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(dims.latCount, 0);
  EXPECT_EQ(dims.lonCount, 2);
  freeBuff(empty);

  // Equal limits give 0 / 0.5 + 1 = 1 value on both axes.
  const double point[4] = {31.0, 31.0, 110.5, 110.5};
  double* single = GDOP_Matrix_2CX(s1, s2, point, 0.5, 1.0, 1.0, &dims);
  ASSERT_NE(single, nullptr);
  EXPECT_EQ(dims.latCount, 1);
  EXPECT_EQ(dims.lonCount, 1);
  EXPECT_TRUE(std::isfinite(single[0]));
  freeBuff(single);
  // Releasing a null pointer must be accepted, so callers can free the result of a failed call
  // without testing it.
  freeBuff(nullptr);
}

}  // namespace
