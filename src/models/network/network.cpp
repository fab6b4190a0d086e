#include "frame/plane_loop.hpp"
#include "models/network/network_model.hpp"

GDOP_PLANE_MODEL_KERNELS(gdop::models::NetworkPlan, gdop::models::NetworkModel)

#if GDOP_TARGET_IS_BASELINE
// The network is checked and worked out once per call, before any node is visited.
gdop::Map gdop::computeMap(const Network& network, const Grid& grid, const Options& options) {
  const models::CompiledNetwork compiled(network);
  return frame::computeMap(compiled.plan(), grid, options);
}

void gdop::computeMapInto(const Network& network, const Grid& grid, std::span<double> values,
                          const Options& options) {
  const models::CompiledNetwork compiled(network);
  frame::computeMapInto(compiled.plan(), grid, values, options);
}

gdop::ErrorMaps gdop::computeErrorMaps(const Network& network, const Grid& grid, const Options& options) {
  const models::CompiledNetwork compiled(network);
  return frame::computeErrorMaps(compiled.plan(), grid, options);
}

void gdop::computeErrorMapsInto(const Network& network, const Grid& grid, const ErrorMapSpans& out,
                                const Options& options) {
  const models::CompiledNetwork compiled(network);
  frame::computeErrorMapsInto(compiled.plan(), grid, out, options);
}
#endif
