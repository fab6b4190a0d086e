/*
 * Applies the model kernel macro to the two-satellite TdoaFdoa system.
 */
#include "models/fdoa/tdoa_fdoa.hpp"

#include "frame/model_kernels.hpp"

GDOP_MODEL_KERNELS(gdop::TdoaFdoa)
