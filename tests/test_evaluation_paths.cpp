// Every way of evaluating a map gives the same bits: the literal path (each node converted
// with its own sin and cos), the tabulated scalar path, the vector path, and any number of
// threads. The grids include rows whose length is not a multiple of the pack width, nodes
// on receivers (not-a-number), nodes without a fix (+infinity) and empty maps.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "bits.hpp"
#include "gdop/gdop.hpp"
#include "system_cases.hpp"

namespace {

using namespace gdop::testing;

using gdop::testing::SameMapBits;

TEST(EvaluationPaths, EveryPathAndThreadCountGivesTheLiteralBits) {
  for (const Named<AnySystem>& system : everyExample(true))
    for (const gdop::Grid& grid : pathGrids()) {
      SCOPED_TRACE(system.name + ", grid " + std::to_string(grid.latCount()) + " x " +
                   std::to_string(grid.lonCount()));
      const auto compute = [&](const gdop::Grid& g, const gdop::Options& o) {
        return computeMapOf(system.system, g, o);
      };
      const gdop::Map literal = compute(grid, {1, gdop::Evaluation::literal});
      const gdop::Map scalar = compute(grid, {1, gdop::Evaluation::scalar});
      EXPECT_TRUE(SameMapBits(scalar.values(), literal.values()));
      EXPECT_TRUE(SameMapBits(compute(grid, {1, gdop::Evaluation::baseline}).values(),
                              literal.values()));
      for (unsigned threads : {1u, 2u, 3u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        EXPECT_TRUE(SameMapBits(compute(grid, {threads, gdop::Evaluation::fastest}).values(),
                                literal.values()));
      }
      EXPECT_TRUE(SameMapBits(compute(grid, {}).values(), literal.values()));
    }
}

// A map computed band by band, on any split of its rows, holds bit for bit the rows of the
// map computed whole: a band takes its latitudes from the whole grid's accumulated axis.
TEST(EvaluationPaths, RowBandsHoldTheRowsOfTheWholeMap) {
  const gdop::Grid grid({29.9, 30.3, 109.0, 112.003}, 0.01);  // 41 x 301
  for (const Named<AnySystem>& system : everyExample(true)) {
    SCOPED_TRACE(system.name);
    const auto compute = [&](const gdop::Grid& g, const gdop::Options& o) {
      return computeMapOf(system.system, g, o);
    };
    const gdop::Map whole = compute(grid, {});
    std::vector<double> banded;
    const std::int32_t splits[] = {0, 1, 8, 8, 25, 41};
    for (std::size_t k = 0; k + 1 < std::size(splits); ++k) {
      const gdop::Map band = compute(grid.rowBand(splits[k], splits[k + 1]), {});
      ASSERT_EQ(band.latCount(), splits[k + 1] - splits[k]);
      banded.insert(banded.end(), band.values().begin(), band.values().end());
    }
    EXPECT_TRUE(SameMapBits(banded, whole.values()));
  }
}

}  // namespace
