/*
 * Each entry point converts the system into a temporary model, whose constructor settles the
 * reference correction and the timing variance before the frame receives the grid.
 */
#include "models/tdoa_ground/satellite_ground_tdoa.hpp"

namespace gdop {

Map computeMap(const SatelliteGroundTdoa& system, const Grid& grid, const Options& options) {
  return frame::computeWith(models::SatelliteGroundTdoaModel(system), grid, options);
}

// Results go into the caller's span, which must stay valid throughout the call.
void computeMapInto(const SatelliteGroundTdoa& system, const Grid& grid, std::span<double> values,
                    const Options& options) {
  frame::computeWithInto(models::SatelliteGroundTdoaModel(system), grid, values, options);
}

ErrorMaps computeErrorMaps(const SatelliteGroundTdoa& system, const Grid& grid, const Options& options) {
  return frame::computeWith<frame::ErrorEnding>(models::SatelliteGroundTdoaModel(system), grid, options);
}

}  // namespace gdop
