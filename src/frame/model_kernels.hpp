// How a model registers its kernels. Its header names it the model of its system
// (frame::ModelFor<System>); its .cpp, compiled once per instruction-set target, ends with
// GDOP_MODEL_KERNELS(System): that instantiates kernelsOf<this target, System>, the table
// of the model's kernels built for this target, one per choice of products, and its
// check, on the loop of the contract the model meets (frame/model_contract.hpp): the node
// loop (frame/node_loop.hpp) or the tangent-plane loop (frame/plane_loop.hpp); and in the
// baseline unit also System's public computeMap, computeMapInto,
// computeErrorMaps and computeErrorMapsInto. Every other unit sees only their
// declarations, and a System outside gdop::Systems does not compile here.
#pragma once

#include <span>
#include <string>

#include "frame/dispatch.hpp"
#include "frame/model_contract.hpp"
#include "frame/node_loop.hpp"
#include "frame/plane_loop.hpp"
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

}  // namespace gdop::frame

namespace gdop::frame::inline GDOP_TARGET {

template <class Model, class System>
  requires ModelOf<Model, System>
constexpr Kernels<System> kernelTable() {
  return {&fillMap<Model, GdopOnly, System>, &fillMap<Model, AllErrorProducts, System>,
          &checkSystemOf<Model, System>};
}

// The table of System's model, on the loop its kind of model runs on.
template <class System>
constexpr Kernels<System> modelKernelTable() {
  using Model = typename ModelFor<System>::type;
  if constexpr (PlaneModelOf<Model, System>)
    return planeKernelTable<Model, System>();
  else
    return kernelTable<Model, System>();
}

}  // namespace gdop::frame

namespace gdop {

template <ListedSystem S>
Map computeMap(const S& system, const Grid& grid, const Options& options) {
  Map map = frame::MapStorage::unfilled(grid);
  frame::runKernel<frame::GdopOnly>(&frame::Kernels<S>::gdop, system, grid, options,
                                      map.values().data());
  return map;
}

template <ListedSystem S>
void computeMapInto(const S& system, const Grid& grid, std::span<double> values,
                    const Options& options) {
  frame::checkStorage("values", values, grid);
  frame::runKernel<frame::GdopOnly>(&frame::Kernels<S>::gdop, system, grid, options, values.data());
}

template <ListedSystem S>
void computeErrorMapsInto(const S& system, const Grid& grid, const ErrorMapSpans& out,
                          const Options& options) {
  for (const ErrorProduct& p : kErrorProducts)
    frame::checkStorage(std::string("out.") + p.name, out.*p.span, grid);
  frame::runKernel<frame::AllErrorProducts>(&frame::Kernels<S>::errors, system, grid, options,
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
  ErrorMapSpans spans;
  for (const ErrorProduct& p : kErrorProducts) spans.*p.span = (maps.*p.map).values();
  computeErrorMapsInto(system, grid, spans, options);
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

#define GDOP_MODEL_KERNELS(System)                                                         \
  GDOP_KERNELS_ELSEWHERE(baseline, "", System)                                             \
  GDOP_FOR_EACH_WIDER_TARGET(GDOP_KERNELS_ELSEWHERE, System)                               \
  template <>                                                                              \
  struct gdop::frame::Registration<::gdop::frame::Target::GDOP_TARGET, System> {           \
    static const ::gdop::frame::Kernels<System>& kernels() {                               \
      static constexpr ::gdop::frame::Kernels<System> table =                              \
          ::gdop::frame::modelKernelTable<System>();                                        \
      return table;                                                                        \
    }                                                                                      \
  };                                                                                       \
  template const ::gdop::frame::Kernels<System>&                                           \
  gdop::frame::kernelsOf<::gdop::frame::Target::GDOP_TARGET, System>();                    \
  GDOP_ENTRY_POINTS_OF(System)
