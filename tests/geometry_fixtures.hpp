// Geostationary satellites, receivers placed on the ground and the grids they are mapped
// over, shared by the tests that compare evaluation paths, targets and error products,
// and by the benchmark.
#pragma once

#include <vector>

#include "gdop/gdop.hpp"

namespace gdop::testing {

// Geostationary satellites, 42,164 km from the Earth's centre, two slightly inclined.
inline const EcefPoint kGeoSat1{-14420937.3, 39621199.7, 0.0};       // 110 E
inline const EcefPoint kGeoSat2{-5868094.6, 41753662.9, 700000.0};   // 98 E
inline const EcefPoint kGeoSat3{-24184276.9, 34538726.8, -400000.0};  // 125 E

// Slightly inclined geostationary satellites drifting at a few m/s.
inline const EcefState kGeo1{{-14766141.4, 39493839.2, 25000.0}, {1.2, 0.4, -2.9}};
inline const EcefState kGeo2{{-24184274.7, 34538723.6, -18000.0}, {-0.7, -1.1, 3.4}};
inline const EcefState kGeo3{{-7683778.4, 41457958.2, 12000.0}, {0.5, 0.9, -1.8}};

// A receiver placed exactly at a station (or at a node, height 0): the differences to it
// vanish there.
inline EcefPoint ecefOf(const GeodeticPoint& p) { return geodeticToEcef(p); }

// Grids whose rows are not a multiple of any pack width, a single node on a station, an
// empty grid, and a dense strip through the receivers.
inline std::vector<Grid> pathGrids() {
  return {
      Grid({29.0, 32.0, 109.0, 112.0}, 0.5),     // 7 x 7
      Grid({28.0, 33.0, 108.0, 113.0}, 0.1),     // 51 x 51 (not a multiple of 2 or 4)
      Grid({30.0, 30.0, 110.0, 110.0}, 1.0),     // one node, on a station
      Grid({30.0, 31.0, 111.0, 110.4}, 1.0),     // 2 x 0: empty
      Grid({20.0, 40.0, 100.0, 130.0}, 5.0),     // 5 x 7
      Grid({29.9, 30.3, 109.0, 112.003}, 0.01),  // 41 x 301, dense around the stations
  };
}

}  // namespace gdop::testing
