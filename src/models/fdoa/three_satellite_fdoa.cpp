#include "models/fdoa/three_satellite_fdoa.hpp"

namespace gdop {

Map computeMap(const ThreeSatelliteFdoa& system, const Grid& grid, const Options& options) {
  return frame::computeWith(models::ThreeSatelliteFdoaModel(system), grid, options);
}

ErrorMaps computeErrorMaps(const ThreeSatelliteFdoa& system, const Grid& grid, const Options& options) {
  return frame::computeWith<frame::ErrorEnding>(models::ThreeSatelliteFdoaModel(system), grid, options);
}

}  // namespace gdop
