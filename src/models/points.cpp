/*
 * Public conversions from geodetic points to Earth-centred axes, each a thin wrapper that copies
 * the numerics' vector into the public struct.
 */
#include "models/points.hpp"

#include "numerics/constants.hpp"

static_assert(gdop::kSemiMajorAxisM == gdop::numerics::kSemiMajorAxis &&
                  gdop::kEccentricitySquared == gdop::numerics::kEccentricitySquared,
              "the public ellipsoid is the one the models convert on");

namespace gdop {

EcefPoint geodeticToEcef(const GeodeticPoint& point) {
  const numerics::Vec3<double> p = models::ecefOf(point);
  return {.x = p[0], .y = p[1], .z = p[2]};
}

EcefPoint localUp(const GeodeticPoint& point) {
  // Longitude goes first; the height plays no part in the direction.
  const numerics::Vec3<double> up = numerics::localAxes(point.lonDeg, point.latDeg).up;
  return {.x = up[0], .y = up[1], .z = up[2]};
}

}  // namespace gdop

namespace gdop::models {

const GeodeticPoint* referenceOrNull(const std::optional<GeodeticPoint>& reference) {
  // Points into the caller's optional, so it must not outlive it.
  return reference ? &*reference : nullptr;
}

}  // namespace gdop::models
