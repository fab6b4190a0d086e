/*
 * Applies the model kernel macro to the three-satellite frequency-difference system.
 */
#include "models/fdoa/three_satellite_fdoa.hpp"

#include "frame/model_kernels.hpp"

GDOP_MODEL_KERNELS(gdop::ThreeSatelliteFdoa)
