// The Jacobian row of one direction-finding station: one million times the gradient,
// with respect to the emitter's position, of the azimuth atan2(E, N) under which the
// station sees it, N and E the emitter's offset along the station's local north and east.
#pragma once

#include <cmath>
#include <cstddef>

#include "gdop/gdop.hpp"
#include "models/points.hpp"
#include "numerics/constants.hpp"
#include "numerics/elementary.hpp"
#include "numerics/ellipsoid.hpp"
#include "numerics/target.hpp"
#include "numerics/vec3.hpp"

namespace gdop::models::inline GDOP_TARGET {

using numerics::Vec3;

// A direction-finding station: its Earth-centred position and its local north and east,
// the frame built from its latitude and longitude converted by (deg pi) / 180.
struct BearingStation {
  Vec3<double> position;
  Vec3<double> north;
  Vec3<double> east;  // east[2] is 0.0 and still enters the sums

  explicit BearingStation(const GeodeticPoint& p)
      : position(ecefOf(p)) {
    const double phi = numerics::radiansByPi(p.latDeg);
    const double lambda = numerics::radiansByPi(p.lonDeg);
    using numerics::cos, numerics::sin;
    north = {-(cos(lambda) * sin(phi)), -(sin(lambda) * sin(phi)), cos(phi)};
    east = {-sin(lambda), cos(lambda), 0.0};
  }
};

// Row m: ((N e[m] - E n[m]) / (E^2 + N^2)) * 1e6, micro-radians per metre. A node on the
// station gives 0/0 in every element.
template <class V>
Vec3<V> bearingRow(const BearingStation& station, const Vec3<V>& T) {
  const Vec3<V> D = T - station.position;
  const V N = numerics::dot(station.north, D);
  const V E = numerics::dot(station.east, D);
  using numerics::square;
  const V q = square(E) + square(N);
  Vec3<V> row;
  for (int m = 0; m < 3; ++m)
    row[m] = ((N * station.east[m] - E * station.north[m]) / q) * numerics::kMicro;
  return row;
}

// A bearing deviation in degrees as micro-radians: ((deg 1e6) pi) / 180.
inline double bearingSigmaMicroRad(double sigmaDeg) {
  return ((sigmaDeg * numerics::kMicro) * numerics::kPi) / 180.0;
}

}  // namespace gdop::models
