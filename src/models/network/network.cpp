/*
 * Applies the model kernel macro to the general Network system.
 */
#include "models/network/network.hpp"

#include "frame/model_kernels.hpp"

GDOP_MODEL_KERNELS(gdop::Network)
