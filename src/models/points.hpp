// The public point types as the numerics' vectors: a satellite's Earth-centred position
// taken as given, a station converted at its own height.
#pragma once

#include <optional>

#include "gdop/gdop.hpp"
#include "numerics/ellipsoid.hpp"
#include "numerics/target.hpp"
#include "numerics/vec3.hpp"

namespace gdop::models {

// The reference station of a system that may have one, or null. Compiled once, with the
// frame, so that no target's kernels instantiate std::optional of a public type.
const GeodeticPoint* referenceOrNull(const std::optional<GeodeticPoint>& reference);

}  // namespace gdop::models

namespace gdop::models::inline GDOP_TARGET {

inline numerics::Vec3<double> ecefVector(const EcefPoint& p) { return {p.x, p.y, p.z}; }

inline numerics::Vec3<double> ecefOf(const GeodeticPoint& p) {
  return numerics::geodeticToEcef({p.lonDeg, p.latDeg, p.heightM});
}

}  // namespace gdop::models
