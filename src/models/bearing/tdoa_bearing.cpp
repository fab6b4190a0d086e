/*
 * Passes gdop::TdoaBearing to the frame's kernel macro, its only statement.
 */
#include "models/bearing/tdoa_bearing.hpp"

#include "frame/model_kernels.hpp"

GDOP_MODEL_KERNELS(gdop::TdoaBearing)
