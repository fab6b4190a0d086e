#include "models/points.hpp"

namespace gdop {

Ellipsoid ellipsoid() {
  return {.semiMajorAxisM = numerics::kSemiMajorAxis,
          .eccentricitySquared = numerics::kEccentricitySquared};
}

EcefPoint geodeticToEcef(const GeodeticPoint& point) {
  const numerics::Vec3<double> p = models::ecefOf(point);
  return {.x = p[0], .y = p[1], .z = p[2]};
}

}  // namespace gdop

namespace gdop::models {

const GeodeticPoint* referenceOrNull(const std::optional<GeodeticPoint>& reference) {
  return reference ? &*reference : nullptr;
}

}  // namespace gdop::models
