#include "models/network/network_model.hpp"

#include "frame/model_kernels.hpp"
#include "frame/plane_loop.hpp"

GDOP_PLANE_MODEL_KERNELS(gdop::Network, gdop::models::NetworkModel)
