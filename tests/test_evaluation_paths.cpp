// Every way of evaluating a map gives the same bits: the literal path (each node converted
// with its own sin and cos), the tabulated scalar path, the vector path, and any number of
// threads. The grids include rows whose length is not a multiple of the lane width, nodes
// on receivers (not-a-number), nodes without a fix (+infinity) and empty maps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "bits.hpp"
#include "geometry_fixtures.hpp"
#include "gdop/gdop.hpp"
#include "numerics/ellipsoid.hpp"

namespace {

using namespace gdop::testing;

using gdop::testing::SameMapBits;

// A geostationary satellite above 110.5 E.
const gdop::EcefPoint kGeoSatellite{42164.0e3 * std::cos(110.5 * 0.017453292519943334),
                                    42164.0e3 * std::sin(110.5 * 0.017453292519943334), 0.0};

// A receiver at height 0 on a grid node, moving like a satellite.
gdop::EcefState onGround(double lonDeg, double latDeg, gdop::EcefPoint velocity) {
  return {ecefOf({lonDeg, latDeg, 0.0}), velocity};
}

struct SystemCase {
  std::string name;
  std::function<gdop::Map(const gdop::Grid&, const gdop::Options&)> compute;
};

std::vector<SystemCase> systems() {
  return {
      {"two-station bearing, stations on nodes",
       [](const gdop::Grid& g, const gdop::Options& o) {
         return gdop::computeMap(
             gdop::TwoStationBearing{{110.0, 30.0, 0.0}, {111.5, 31.0, 0.0}, 1.0, 0.5}, g, o);
       }},
      {"two-station bearing, raised stations",
       [](const gdop::Grid& g, const gdop::Options& o) {
         return gdop::computeMap(
             gdop::TwoStationBearing{{110.2, 30.1, 1500.0}, {110.2, 30.1, 1500.0}, 0.3, 0.3}, g, o);
       }},
      {"time difference and bearing with reference, stations on nodes",
       [](const gdop::Grid& g, const gdop::Options& o) {
         return gdop::computeMap(gdop::TdoaBearing{kGeoSatellite, {110.0, 30.0, 0.0}, {111.5, 31.0, 0.0},
                                                   gdop::GeodeticPoint{110.5, 30.5, 0.0}, 50e-9, 1.0, 100.0},
                                 g, o);
       }},
      {"time difference and bearing without reference, stations on nodes",
       [](const gdop::Grid& g, const gdop::Options& o) {
         return gdop::computeMap(gdop::TdoaBearing{kGeoSatellite, {111.5, 31.0, 0.0}, {110.0, 30.0, 0.0},
                                                   std::nullopt, 30e-9, 0.5, 2000.0},
                                 g, o);
       }},
      {"time difference and bearing, raised stations, reference off the grid",
       [](const gdop::Grid& g, const gdop::Options& o) {
         return gdop::computeMap(gdop::TdoaBearing{kGeoSatellite, {109.7, 31.3, 800.0}, {111.2, 29.6, 300.0},
                                                   gdop::GeodeticPoint{110.37, 30.21, 45.0}, 20e-9, 0.2, 700.0},
                                 g, o);
       }},
      {"time difference and bearing, satellite at the ground station",
       [](const gdop::Grid& g, const gdop::Options& o) {
         const gdop::GeodeticPoint ground{110.5, 30.5, 35786.0e3};
         return gdop::computeMap(gdop::TdoaBearing{ecefOf(ground), ground, {110.0, 30.0, 0.0},
                                                   std::nullopt, 50e-9, 1.0, 100.0},
                                 g, o);
       }},

      {"three-satellite time differences, reference, a satellite on a node",
       [](const gdop::Grid& g, const gdop::Options& o) {
         return gdop::computeMap(gdop::ThreeSatelliteTdoa{kGeoSat1, kGeoSat2, ecefOf({110.0, 30.0, 0.0}),
                                                          gdop::GeodeticPoint{111.0, 31.5, 40.0},
                                                          40e-9, 300.0},
                                 g, o);
       }},
      {"three-satellite time differences, no reference",
       [](const gdop::Grid& g, const gdop::Options& o) {
         return gdop::computeMap(
             gdop::ThreeSatelliteTdoa{kGeoSat1, kGeoSat2, kGeoSat3, std::nullopt, 40e-9, 300.0}, g, o);
       }},
      {"three-satellite time differences, two satellites together: no fix anywhere",
       [](const gdop::Grid& g, const gdop::Options& o) {
         return gdop::computeMap(gdop::ThreeSatelliteTdoa{kGeoSat1, kGeoSat2, kGeoSat2,
                                                          gdop::GeodeticPoint{111.0, 31.5, 40.0},
                                                          40e-9, 300.0},
                                 g, o);
       }},
      {"satellites and ground station, reference on a node, ground station on a node",
       [](const gdop::Grid& g, const gdop::Options& o) {
         return gdop::computeMap(gdop::SatelliteGroundTdoa{kGeoSat1, kGeoSat3,
                                                           gdop::GeodeticPoint{110.0, 30.0, 0.0},
                                                           gdop::GeodeticPoint{111.0, 31.0, 0.0},
                                                           40e-9, 300.0},
                                 g, o);
       }},
      {"satellites and ground station, no reference",
       [](const gdop::Grid& g, const gdop::Options& o) {
         return gdop::computeMap(gdop::SatelliteGroundTdoa{kGeoSat2, kGeoSat3,
                                                           gdop::GeodeticPoint{110.7, 30.2, 80.0},
                                                           std::nullopt, 40e-9, 300.0},
                                 g, o);
       }},
      {"satellites and ground station, second satellite on the ground station: no fix",
       [](const gdop::Grid& g, const gdop::Options& o) {
         return gdop::computeMap(gdop::SatelliteGroundTdoa{kGeoSat1, ecefOf({110.5, 30.5, 0.0}),
                                                           gdop::GeodeticPoint{110.5, 30.5, 0.0},
                                                           std::nullopt, 40e-9, 300.0},
                                 g, o);
       }},
      {"two-satellite TDOA/FDOA, reference on a node on the emitter's carrier",
       [](const gdop::Grid& g, const gdop::Options& o) {
         return gdop::computeMap(gdop::TdoaFdoa{kGeo1, kGeo2, {110.0, 30.0, 0.0}, 50e-9, 0.01,
                                                200.0, 0.01, 3.95e9, 3.95e9},
                                 g, o);
       }},
      {"two-satellite TDOA/FDOA, a receiver on a node",
       [](const gdop::Grid& g, const gdop::Options& o) {
         return gdop::computeMap(gdop::TdoaFdoa{kGeo1, onGround(111.0, 31.0, {2.0, -1.0, 0.5}),
                                                {112.7, 28.3, 300.0}, 20e-9, 0.005, 1000.0,
                                                0.02, 3.95e9, 4.05e9},
                                 g, o);
       }},
      {"two-satellite TDOA/FDOA, satellites at rest: no fix",
       [](const gdop::Grid& g, const gdop::Options& o) {
         gdop::TdoaFdoa s{kGeo1, kGeo2, {110.0, 30.0, 0.0}, 50e-9, 0.01, 200.0, 0.01, 3.95e9, 4.05e9};
         s.sat1.velocity = s.sat2.velocity = {0.0, 0.0, 0.0};
         return gdop::computeMap(s, g, o);
       }},
      {"three-satellite FDOA, raised reference",
       [](const gdop::Grid& g, const gdop::Options& o) {
         return gdop::computeMap(gdop::ThreeSatelliteFdoa{kGeo1, kGeo2, kGeo3, {111.2, 31.7, 900.0},
                                                          0.01, 200.0, 0.01, 3.95e9, 4.05e9},
                                 g, o);
       }},
      {"three-satellite FDOA, a receiver on a node, reference on a node",
       [](const gdop::Grid& g, const gdop::Options& o) {
         return gdop::computeMap(
             gdop::ThreeSatelliteFdoa{kGeo1, kGeo2, onGround(110.0, 30.0, {-1.5, 0.8, 2.2}),
                                      {111.0, 31.0, 0.0}, 0.02, 500.0, 0.005, 3.95e9, 3.95e9},
             g, o);
       }},
      // Error figures whose squares overflow or are not numbers: the full products then
      // hold infinities and not-a-numbers where the short form has none, and every node
      // must be evaluated in full.
      {"three-satellite time differences, satellite error whose variance overflows",
       [](const gdop::Grid& g, const gdop::Options& o) {
         return gdop::computeMap(gdop::ThreeSatelliteTdoa{kGeoSat1, kGeoSat2, kGeoSat3,
                                                          gdop::GeodeticPoint{111.0, 31.5, 40.0},
                                                          40e-9, 1e155},
                                 g, o);
       }},
      {"three-satellite time differences, satellite error at the edge of overflow",
       [](const gdop::Grid& g, const gdop::Options& o) {
         return gdop::computeMap(
             gdop::ThreeSatelliteTdoa{kGeoSat1, kGeoSat2, kGeoSat3, std::nullopt, 40e-9, 1.2e154}, g, o);
       }},
      {"three-satellite time differences, a satellite at infinity: J partly not a number",
       [](const gdop::Grid& g, const gdop::Options& o) {
         return gdop::computeMap(gdop::ThreeSatelliteTdoa{kGeoSat1, kGeoSat2, {INFINITY, 4e7, 0.0},
                                                          std::nullopt, 40e-9, 300.0},
                                 g, o);
       }},
      {"two-satellite TDOA/FDOA, velocity error not a number",
       [](const gdop::Grid& g, const gdop::Options& o) {
         return gdop::computeMap(gdop::TdoaFdoa{kGeo1, kGeo2, {110.0, 30.0, 0.0}, 50e-9, 0.01, 200.0,
                                                NAN, 3.95e9, 4.05e9},
                                 g, o);
       }},
      {"time difference and bearing, infinite time error",
       [](const gdop::Grid& g, const gdop::Options& o) {
         return gdop::computeMap(gdop::TdoaBearing{kGeoSatellite, {110.0, 30.0, 0.0}, {111.5, 31.0, 0.0},
                                                   gdop::GeodeticPoint{110.5, 30.5, 0.0}, INFINITY, 1.0, 100.0},
                                 g, o);
       }},
  };
}

TEST(EvaluationPaths, EveryPathAndThreadCountGivesTheLiteralBits) {
  for (const SystemCase& system : systems())
    for (const gdop::Grid& grid : pathGrids()) {
      SCOPED_TRACE(system.name + ", grid " + std::to_string(grid.latCount()) + " x " +
                   std::to_string(grid.lonCount()));
      const gdop::Map literal = system.compute(grid, {1, gdop::Evaluation::literal});
      const gdop::Map scalar = system.compute(grid, {1, gdop::Evaluation::scalar});
      EXPECT_TRUE(SameMapBits(scalar.values(), literal.values()));
      EXPECT_TRUE(SameMapBits(system.compute(grid, {1, gdop::Evaluation::baseline}).values(),
                              literal.values()));
      for (unsigned threads : {1u, 2u, 3u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        EXPECT_TRUE(SameMapBits(system.compute(grid, {threads, gdop::Evaluation::fastest}).values(),
                                literal.values()));
      }
      EXPECT_TRUE(SameMapBits(system.compute(grid, {}).values(), literal.values()));
    }
}

// A map computed band by band, on any split of its rows, holds bit for bit the rows of the
// map computed whole: a band takes its latitudes from the whole grid's accumulated axis.
TEST(EvaluationPaths, RowBandsHoldTheRowsOfTheWholeMap) {
  const gdop::Grid grid({29.9, 30.3, 109.0, 112.003}, 0.01);  // 41 x 301
  for (const SystemCase& system : systems()) {
    SCOPED_TRACE(system.name);
    const gdop::Map whole = system.compute(grid, {});
    std::vector<double> banded;
    const std::int32_t splits[] = {0, 1, 8, 8, 25, 41};
    for (std::size_t k = 0; k + 1 < std::size(splits); ++k) {
      const gdop::Map band = system.compute(grid.rowBand(splits[k], splits[k + 1]), {});
      ASSERT_EQ(band.latCount(), splits[k + 1] - splits[k]);
      banded.insert(banded.end(), band.values().begin(), band.values().end());
    }
    EXPECT_TRUE(SameMapBits(banded, whole.values()));
  }
}

}  // namespace
