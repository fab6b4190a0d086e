/*
 * Each entry point builds a temporary model from the system, which does the node-independent work
 * once, then passes it to the frame with the grid and options.
 */
#include "models/tdoa3/three_satellite_tdoa.hpp"

namespace gdop {

Map computeMap(const ThreeSatelliteTdoa& system, const Grid& grid, const Options& options) {
  return frame::computeWith(models::ThreeSatelliteTdoaModel(system), grid, options);
}

void computeMapInto(const ThreeSatelliteTdoa& system, const Grid& grid, std::span<double> values,
                    const Options& options) {
  frame::computeWithInto(models::ThreeSatelliteTdoaModel(system), grid, values, options);
}

// The ErrorEnding argument selects ErrorMaps as the result; the model is unchanged.
ErrorMaps computeErrorMaps(const ThreeSatelliteTdoa& system, const Grid& grid, const Options& options) {
  return frame::computeWith<frame::ErrorEnding>(models::ThreeSatelliteTdoaModel(system), grid, options);
}

}  // namespace gdop
