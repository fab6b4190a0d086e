// Geostationary satellites and receivers placed on the ground, shared by the tests that
// compare evaluation paths, targets and error products over the same geometry.
#pragma once

#include "gdop/gdop.hpp"
#include "numerics/ellipsoid.hpp"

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
inline EcefPoint ecefOf(const GeodeticPoint& p) {
  const auto q = numerics::geodeticToEcef({p.lonDeg, p.latDeg, p.heightM});
  return {q[0], q[1], q[2]};
}

}  // namespace gdop::testing
