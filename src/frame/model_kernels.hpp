// How a model registers its kernels. Its .cpp, compiled once per instruction-set target,
// ends with GDOP_MODEL_KERNELS(System, Model): that defines kernelsOf<this target, System>,
// the table of the model's kernels built for this target, one per node ending, and in the
// baseline unit also the public computeMap, computeMapInto, computeErrorMaps and
// computeErrorMapsInto of System, which find the kernels of the target that runs the call.
#pragma once

#include "frame/dispatch.hpp"
#include "frame/model_contract.hpp"
#include "frame/node_loop.hpp"
#include "numerics/target.hpp"

namespace gdop::frame::inline GDOP_TARGET {

template <class Model, class System>
  requires ModelOf<Model, System>
constexpr Kernels<System> kernelTable() {
  return {&fillMap<Model, GdopEnding, System>, &fillMap<Model, ErrorEnding, System>};
}

}  // namespace gdop::frame

#if GDOP_TARGET_IS_BASELINE
#define GDOP_COMPUTE_MAP_OF(System)                                                          \
  ::gdop::Map gdop::computeMap(const System& system, const Grid& grid, const Options& options) { \
    return ::gdop::frame::computeMap(system, grid, options);                                   \
  }                                                                                            \
  void gdop::computeMapInto(const System& system, const Grid& grid, std::span<double> values,   \
                            const Options& options) {                                          \
    ::gdop::frame::computeMapInto(system, grid, values, options);                              \
  }                                                                                            \
  ::gdop::ErrorMaps gdop::computeErrorMaps(const System& system, const Grid& grid,             \
                                           const Options& options) {                           \
    return ::gdop::frame::computeErrorMaps(system, grid, options);                             \
  }                                                                                            \
  void gdop::computeErrorMapsInto(const System& system, const Grid& grid,                      \
                                  const ErrorMapSpans& out, const Options& options) {          \
    ::gdop::frame::computeErrorMapsInto(system, grid, out, options);                           \
  }
#else
#define GDOP_COMPUTE_MAP_OF(System)
#endif

#define GDOP_MODEL_KERNELS(System, Model)                                                  \
  GDOP_DECLARE_KERNELS(System)                                                             \
  template <>                                                                              \
  const ::gdop::frame::Kernels<System>&                                                    \
  gdop::frame::kernelsOf<::gdop::frame::Target::GDOP_TARGET, System>() {                   \
    static constexpr ::gdop::frame::Kernels<System> kernels =                              \
        ::gdop::frame::kernelTable<Model, System>();                                       \
    return kernels;                                                                        \
  }                                                                                        \
  GDOP_COMPUTE_MAP_OF(System)
