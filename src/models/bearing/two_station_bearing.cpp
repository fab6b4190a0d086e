/*
 * Applies the model kernel macro to the two-station bearing system.
 */
#include "models/bearing/two_station_bearing.hpp"

#include "frame/model_kernels.hpp"

GDOP_MODEL_KERNELS(gdop::TwoStationBearing)
