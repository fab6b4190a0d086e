// A moving satellite seen from a point on the Earth: the line of sight towards it and the
// gradient of its Doppler term, the carrier frequency over the speed of light times the
// rate V.u at which the satellite's distance from the point grows. Shared by the maps
// that measure frequency differences.
#pragma once

#include "gdop/gdop.hpp"
#include "models/points.hpp"
#include "numerics/constants.hpp"
#include "numerics/target.hpp"
#include "numerics/vec3.hpp"

namespace gdop::models::inline GDOP_TARGET {

using numerics::Vec3;

// An EcefState on the numerics' vectors; the position is used as given, unconverted.
struct MovingSatellite {
  Vec3<double> position;
  Vec3<double> velocity;

  explicit MovingSatellite(const EcefState& s)
      : position(ecefVector(s.position)), velocity(ecefVector(s.velocity)) {}
};

// From a point P towards a satellite at S: r = |S - P| and u = (1 / r) (S - P). A point
// on the satellite gives r = 0 and a u of not-a-numbers.
template <class V>
struct LineOfSight {
  V range;
  Vec3<V> unit;
};

template <class V>
LineOfSight<V> lineOfSight(const Vec3<double>& S, const Vec3<V>& P) {
  const Vec3<V> d = S - P;
  const V r = numerics::vectorLength(d);
  return {r, numerics::unitVector(d, r)};
}

// dopplerGradient: (f / (r c)) (V - (V.u) u), the gradient of the Doppler term (f/c) V.u
// with respect to the satellite's position; with respect to the point it is the negated
// vector. V.u is summed from 0.0 in index order, r c is formed before the division, and
// the scale is multiplied into each component V[k] - (V.u) u[k].
template <class V>
Vec3<V> dopplerGradient(const Vec3<double>& velocity, const LineOfSight<V>& sight,
                        double carrierHz) {
  const V radialRate = numerics::dot(velocity, sight.unit);
  const V scale = carrierHz / (sight.range * numerics::kSpeedOfLight);
  Vec3<V> g;
  for (int k = 0; k < 3; ++k) g[k] = (velocity[k] - radialRate * sight.unit[k]) * scale;
  return g;
}

// A carrier's f/c, one quotient for the call, and its exact negation for the satellite a
// difference subtracts: the velocity sensitivity rows are these times a unit vector.
struct Carrier {
  double hz;
  double overC;
  double negatedOverC;

  explicit Carrier(double carrierHz)
      : hz(carrierHz),
        overC(carrierHz / numerics::kSpeedOfLight),
        negatedOverC(-(carrierHz / numerics::kSpeedOfLight)) {}
};

}  // namespace gdop::models
