// The public point types as the numerics' vectors: a satellite's Earth-centred position
// taken as given, a station converted at its own height.
#pragma once

#include "gdop/gdop.hpp"
#include "numerics/ellipsoid.hpp"
#include "numerics/vec3.hpp"

namespace gdop::models {

inline numerics::Vec3<double> ecefVector(const EcefPoint& p) { return {p.x, p.y, p.z}; }

inline numerics::Vec3<double> ecefOf(const GeodeticPoint& p) {
  return numerics::geodeticToEcef({p.lonDeg, p.latDeg, p.heightM});
}

}  // namespace gdop::models
