#include "models/bearing/tdoa_bearing.hpp"

namespace gdop {

Map computeMap(const TdoaBearing& system, const Grid& grid, const Options& options) {
  return frame::computeWith(models::TdoaBearingModel(system), grid, options);
}

void computeMapInto(const TdoaBearing& system, const Grid& grid, std::span<double> values,
                    const Options& options) {
  frame::computeWithInto(models::TdoaBearingModel(system), grid, values, options);
}

ErrorMaps computeErrorMaps(const TdoaBearing& system, const Grid& grid, const Options& options) {
  return frame::computeWith<frame::ErrorEnding>(models::TdoaBearingModel(system), grid, options);
}

}  // namespace gdop
