// How a model registers its kernels. Its .cpp, compiled once per instruction-set target,
// ends with GDOP_MODEL_KERNELS(System, Model): that instantiates kernelsOf<this target,
// System>, the table of the model's kernels built for this target, one per node ending,
// and in the baseline unit also System's public computeMap, computeMapInto,
// computeErrorMaps and computeErrorMapsInto. Every other unit sees only their
// declarations, and a System outside gdop::Systems does not compile here.
#pragma once

#include <span>

#include "frame/dispatch.hpp"
#include "frame/model_contract.hpp"
#include "frame/node_loop.hpp"
#include "gdop/gdop.hpp"
#include "numerics/target.hpp"

namespace gdop::frame {

// What a model unit registers for its own target: kernels() gives the table.
template <Target T, class System>
struct Registration;

template <Target T, class System>
const Kernels<System>& kernelsOf() {
  return Registration<T, System>::kernels();
}

// A system's values checked before any node is visited. The fixed systems take any
// values (their maps show what those give); a network refuses, by name, what its model
// gives no meaning (models/network/network_plan.cpp).
template <class S>
void checkSystem(const S&) {}
template <>
void checkSystem(const Network& network);

}  // namespace gdop::frame

namespace gdop::frame::inline GDOP_TARGET {

template <class Model, class System>
  requires ModelOf<Model, System>
constexpr Kernels<System> kernelTable() {
  return {&fillMap<Model, GdopEnding, System>, &fillMap<Model, ErrorEnding, System>};
}

}  // namespace gdop::frame

namespace gdop {

template <ListedSystem S>
Map computeMap(const S& system, const Grid& grid, const Options& options) {
  frame::checkSystem(system);
  Map map = frame::MapStorage::unfilled(grid);
  frame::runKernel<frame::GdopEnding>(&frame::Kernels<S>::gdop, system, grid, options,
                                      map.values().data());
  return map;
}

template <ListedSystem S>
void computeMapInto(const S& system, const Grid& grid, std::span<double> values,
                    const Options& options) {
  frame::checkSystem(system);
  frame::checkStorage("values", values, grid);
  frame::runKernel<frame::GdopEnding>(&frame::Kernels<S>::gdop, system, grid, options, values.data());
}

template <ListedSystem S>
void computeErrorMapsInto(const S& system, const Grid& grid, const ErrorMapSpans& out,
                          const Options& options) {
  frame::checkSystem(system);
  using frame::checkStorage;
  checkStorage("out.gdop", out.gdop, grid);
  checkStorage("out.cep50", out.cep50, grid);
  checkStorage("out.cep90", out.cep90, grid);
  checkStorage("out.semiMajor", out.semiMajor, grid);
  checkStorage("out.semiMinor", out.semiMinor, grid);
  checkStorage("out.orientationDeg", out.orientationDeg, grid);
  checkStorage("out.sigmaUp", out.sigmaUp, grid);
  frame::runKernel<frame::ErrorEnding>(&frame::Kernels<S>::errors, system, grid, options,
                                       {out.gdop.data(), out.cep50.data(), out.cep90.data(),
                                        out.semiMajor.data(), out.semiMinor.data(),
                                        out.orientationDeg.data(), out.sigmaUp.data()});
}

template <ListedSystem S>
ErrorMaps computeErrorMaps(const S& system, const Grid& grid, const Options& options) {
  using frame::MapStorage;
  ErrorMaps maps{MapStorage::unfilled(grid), MapStorage::unfilled(grid), MapStorage::unfilled(grid),
                 MapStorage::unfilled(grid), MapStorage::unfilled(grid), MapStorage::unfilled(grid),
                 MapStorage::unfilled(grid)};
  computeErrorMapsInto(system, grid,
                       {maps.gdop.values(), maps.cep50.values(), maps.cep90.values(),
                        maps.semiMajor.values(), maps.semiMinor.values(),
                        maps.orientationDeg.values(), maps.sigmaUp.values()},
                       options);
  return maps;
}

}  // namespace gdop

#if GDOP_TARGET_IS_BASELINE
#define GDOP_ENTRY_POINTS_OF(System)                                                         \
  template ::gdop::Map gdop::computeMap<System>(const System&, const ::gdop::Grid&,           \
                                                const ::gdop::Options&);                     \
  template void gdop::computeMapInto<System>(const System&, const ::gdop::Grid&,              \
                                             std::span<double>, const ::gdop::Options&);     \
  template ::gdop::ErrorMaps gdop::computeErrorMaps<System>(const System&, const ::gdop::Grid&, \
                                                            const ::gdop::Options&);         \
  template void gdop::computeErrorMapsInto<System>(const System&, const ::gdop::Grid&,        \
                                                   const ::gdop::ErrorMapSpans&,              \
                                                   const ::gdop::Options&);
#else
#define GDOP_ENTRY_POINTS_OF(System)
#endif

// The other targets' tables are instantiated in their own units: this one must not try.
#define GDOP_KERNELS_ELSEWHERE(name, feature, System) \
  extern template const ::gdop::frame::Kernels<System>&  \
  gdop::frame::kernelsOf<::gdop::frame::Target::name, System>();

// The registration of a model whose table is made by ::gdop::frame::tableOf<Model, System>.
#define GDOP_REGISTER_KERNELS(System, Model, tableOf)                                      \
  GDOP_KERNELS_ELSEWHERE(baseline, "", System)                                             \
  GDOP_FOR_EACH_WIDER_TARGET(GDOP_KERNELS_ELSEWHERE, System)                               \
  template <>                                                                              \
  struct gdop::frame::Registration<::gdop::frame::Target::GDOP_TARGET, System> {           \
    static const ::gdop::frame::Kernels<System>& kernels() {                               \
      static constexpr ::gdop::frame::Kernels<System> table =                              \
          ::gdop::frame::tableOf<Model, System>();                                         \
      return table;                                                                        \
    }                                                                                      \
  };                                                                                       \
  template const ::gdop::frame::Kernels<System>&                                           \
  gdop::frame::kernelsOf<::gdop::frame::Target::GDOP_TARGET, System>();                    \
  GDOP_ENTRY_POINTS_OF(System)

#define GDOP_MODEL_KERNELS(System, Model) GDOP_REGISTER_KERNELS(System, Model, kernelTable)

// A tangent-plane model's unit (frame/plane_loop.hpp) ends with this instead.
#define GDOP_PLANE_MODEL_KERNELS(System, Model) GDOP_REGISTER_KERNELS(System, Model, planeKernelTable)
