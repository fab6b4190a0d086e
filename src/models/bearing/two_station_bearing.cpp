#include "models/bearing/two_station_bearing.hpp"

namespace gdop {

Map computeMap(const TwoStationBearing& system, const Grid& grid, const Options& options) {
  return frame::computeWith(models::TwoStationBearingModel(system), grid, options);
}

void computeMapInto(const TwoStationBearing& system, const Grid& grid, std::span<double> values,
                    const Options& options) {
  frame::computeWithInto(models::TwoStationBearingModel(system), grid, values, options);
}

ErrorMaps computeErrorMaps(const TwoStationBearing& system, const Grid& grid, const Options& options) {
  return frame::computeWith<frame::ErrorEnding>(models::TwoStationBearingModel(system), grid, options);
}

}  // namespace gdop
