#include "models/fdoa/three_satellite_fdoa.hpp"

namespace gdop {

Map computeMap(const ThreeSatelliteFdoa& system, const Grid& grid, const Options& options) {
  return frame::computeWith(models::ThreeSatelliteFdoaModel(system), grid, options);
}

void computeMapInto(const ThreeSatelliteFdoa& system, const Grid& grid, std::span<double> values,
                    const Options& options) {
  frame::computeWithInto(models::ThreeSatelliteFdoaModel(system), grid, values, options);
}

ErrorMaps computeErrorMaps(const ThreeSatelliteFdoa& system, const Grid& grid, const Options& options) {
  return frame::computeWith<frame::ErrorEnding>(models::ThreeSatelliteFdoaModel(system), grid, options);
}

}  // namespace gdop
