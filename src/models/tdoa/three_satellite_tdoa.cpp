/*
 * Applies the kernel macro to ThreeSatelliteTdoa, which ModelFor maps to ThreeSatelliteTdoaModel.
 */
#include "models/tdoa/three_satellite_tdoa.hpp"

#include "frame/model_kernels.hpp"

GDOP_MODEL_KERNELS(gdop::ThreeSatelliteTdoa)
