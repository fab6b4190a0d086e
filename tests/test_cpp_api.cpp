// The C++ interface as a program uses it: the map owns its values and knows its grid.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <iterator>
#include <memory>
#include <span>
#include <stdexcept>
#include <variant>
#include <vector>

#include "bits.hpp"
#include "gdop/gdop.hpp"
#include "system_cases.hpp"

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

// Large maps lay their values out on huge pages, inside a longer allocation; what
// releaseValues hands over still begins with the first value and holds every one.
TEST(CppApi, LargeMapsReleaseTheirValuesWhole) {
  const gdop::Grid grid({30.0, 37.29, 100.0, 107.29}, 0.01);  // 730 x 730, over 4 MiB a map
  const gdop::TwoStationBearing pair{{100.0, 29.0, 0.0}, {102.5, 29.5, 10.0}, 0.5, 0.5};
  const auto releasedWhole = [](gdop::Map map) {
    const std::vector<double> values(map.values().begin(), map.values().end());
    const std::unique_ptr<double[]> released = std::move(map).releaseValues();
    return gdop::testing::SameMapBits(std::span<const double>(released.get(), values.size()), values);
  };
  EXPECT_TRUE(releasedWhole(gdop::computeMap(pair, grid)));
  EXPECT_TRUE(releasedWhole(std::move(gdop::computeErrorMaps(pair, grid).cep50)));
}

// Written band by band into one storage the caller owns, every system's map holds the bits
// of the map computed whole; storage of another size is refused and left untouched.
TEST(CppApi, MapsWrittenIntoCallerStorageBandByBand) {
  const gdop::Grid grid({29.9, 30.3, 109.0, 112.003}, 0.01);  // 41 x 301
  const auto check = [&](const auto& system) {
    const gdop::Map whole = gdop::computeMap(system, grid);
    std::vector<double> storage(grid.nodeCount(), -1.0);
    const std::int32_t splits[] = {0, 1, 8, 8, 25, 41};
    for (std::size_t k = 0; k + 1 < std::size(splits); ++k) {
      const gdop::Grid band = grid.rowBand(splits[k], splits[k + 1]);
      gdop::computeMapInto(system, band,
                           std::span<double>(storage).subspan(
                               static_cast<std::size_t>(splits[k]) * 301, band.nodeCount()),
                           {3, gdop::Evaluation::fastest});
    }
    EXPECT_TRUE(gdop::testing::SameMapBits(storage, whole.values()));
    std::vector<double> wrong(grid.nodeCount() - 1, -1.0);
    EXPECT_THROW(gdop::computeMapInto(system, grid, wrong), std::invalid_argument);
    EXPECT_EQ(wrong.front(), -1.0);
  };
  for (const gdop::testing::Named<gdop::testing::AnySystem>& c : gdop::testing::everyExample(true)) {
    SCOPED_TRACE(c.name);
    std::visit(check, c.system);
  }
}

// The entry points take exactly the listed systems: a type outside the list has no
// computeMap to call, whatever its fields.
struct Unlisted {
  gdop::GeodeticPoint station1, station2;
  double sigmaBearing1Deg = 0.0, sigmaBearing2Deg = 0.0;
};
template <class S>
concept Mappable = requires(const S& s, const gdop::Grid& g) { gdop::computeMap(s, g); };
static_assert(Mappable<gdop::TwoStationBearing> && !Mappable<Unlisted>);

// docs/systems.md says what each system assumes: every system of the list has its
// section, headed by its type name.
TEST(CppApi, EverySystemHasItsSectionInTheDocs) {
  std::ifstream file(GDOP_SOURCE_DIR "/docs/systems.md");
  ASSERT_TRUE(file) << GDOP_SOURCE_DIR "/docs/systems.md";
  std::stringstream text;
  text << file.rdbuf();
  gdop::forEachSystem([&]<class S>(std::type_identity<S>) {
    const std::string heading = std::string("\n## ") + gdop::testing::SystemCases<S>::kName;
    EXPECT_NE(text.str().find(heading + " "), std::string::npos) << "no section " << heading;
  });
}

}  // namespace
