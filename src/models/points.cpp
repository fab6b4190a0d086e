#include "models/points.hpp"

namespace gdop::models {

const GeodeticPoint* referenceOrNull(const std::optional<GeodeticPoint>& reference) {
  return reference ? &*reference : nullptr;
}

}  // namespace gdop::models
