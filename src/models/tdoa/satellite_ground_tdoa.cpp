/*
 * Applies the kernel macro to SatelliteGroundTdoa, which ModelFor maps to
 * SatelliteGroundTdoaModel.
 */
#include "models/tdoa/satellite_ground_tdoa.hpp"

#include "frame/model_kernels.hpp"

GDOP_MODEL_KERNELS(gdop::SatelliteGroundTdoa)
