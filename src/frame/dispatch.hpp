// How a call reaches its kernels. Everything here is compiled once and is the same for
// every instruction-set target: the frame allocates the map and tabulates the nodes, then
// hands plain data to the kernels of the target that runs the call. The kernels are found
// by system and target, one function per node ending; the models define them
// (frame/model_kernels.hpp) and the frame names no model.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/kernel_targets.hpp"
#include "gdop/gdop.hpp"
#include "numerics/ellipsoid.hpp"

namespace gdop::frame {

// What the frame computes at each node from J and Q, and where it goes: Out, the
// destination of a whole map (or of a row, offset to its first node). GDOP: the root of
// the trace of the position covariance, one double per node.
struct GdopEnding {
  using Out = double*;
};

// Every error product of the full position covariance: seven maps (ErrorMaps), each
// node's products written to the same index of each.
struct ErrorEnding {
  struct Out {
    double* gdop;
    double* cep50;
    double* cep90;
    double* semiMajor;
    double* semiMinor;
    double* orientationDeg;
    double* sigmaUp;
  };
};

// One call's nodes as every target's kernels read them: the axes (for the literal path),
// the terms tabulated per row and per column, and where the values go, row by row.
// nodesOneAtATime, where not null, counts the nodes the packs hand to the scalar path
// (the tests hold that share small on every target).
template <class Ending>
struct MapJob {
  const double* latitudesDeg;
  const double* longitudesDeg;
  const numerics::LatitudeTerms* rowTerms;
  const double* sinLon;
  const double* cosLon;
  std::int32_t rows;
  std::size_t cols;
  Evaluation evaluation;
  unsigned threads;
  typename Ending::Out out;
  std::atomic<std::size_t>* nodesOneAtATime = nullptr;
};

template <class Ending, class System>
using MapKernel = void (*)(const System& system, const MapJob<Ending>& job);

// A system's kernels for one target, one per node ending.
template <class System>
struct Kernels {
  MapKernel<GdopEnding, System> gdop;
  MapKernel<ErrorEnding, System> errors;
};

// Defined for every system and target by the system's model, in its unit compiled for
// that target. A unit that names them declares them first: GDOP_DECLARE_KERNELS(System).
template <Target T, class System>
const Kernels<System>& kernelsOf();

#define GDOP_DECLARE_KERNELS_OF(name, feature, System) \
  template <>                                          \
  const ::gdop::frame::Kernels<System>& gdop::frame::kernelsOf<::gdop::frame::Target::name, System>();
#define GDOP_DECLARE_KERNELS(System)               \
  GDOP_DECLARE_KERNELS_OF(baseline, "", System) \
  GDOP_FOR_EACH_WIDER_TARGET(GDOP_DECLARE_KERNELS_OF, System)

// The kernels of the target that computes `evaluation` on this CPU.
template <class System>
const Kernels<System>& kernelsFor(Evaluation evaluation) {
  switch (targetFor(evaluation)) {
#define GDOP_KERNELS_OF(name, feature, ...) \
  case Target::name:                        \
    return kernelsOf<Target::name, System>();
    GDOP_FOR_EACH_WIDER_TARGET(GDOP_KERNELS_OF)
#undef GDOP_KERNELS_OF
    default:
      return kernelsOf<Target::baseline, System>();
  }
}

// The sines and cosines of every grid column and the latitude terms of every grid row:
// the same values the literal conversion computes node by node, computed once (not for
// the literal evaluation, which converts every node itself).
class NodeTables {
 public:
  NodeTables(const Grid& grid, Evaluation evaluation);

  template <class Ending>
  MapJob<Ending> job(const Grid& grid, const Options& options, typename Ending::Out out) const {
    return {grid.latitudesDeg().data(), grid.longitudesDeg().data(), rows_.data(), sinLon_.data(),
            cosLon_.data(), grid.latCount(), grid.longitudesDeg().size(), options.evaluation,
            options.threads, out};
  }

 private:
  std::vector<numerics::LatitudeTerms> rows_;
  std::vector<double> sinLon_;
  std::vector<double> cosLon_;
};

// Storage whose every value the kernels are about to write: a map, or the plain array
// the C interface hands to the host, whose values must start the allocation freeBuff
// releases.
struct MapStorage {
  static Map unfilled(const Grid& grid) { return Map(grid, Map::Unfilled{}); }
  static std::unique_ptr<double[]> unfilledForHost(std::size_t count);
};

// Every node of the grid written to `out` by the given kernel of the target that runs
// the call.
template <class Ending, class System>
void runKernel(MapKernel<Ending, System> Kernels<System>::*kernel, const System& system,
               const Grid& grid, const Options& options, typename Ending::Out out) {
  if (grid.nodeCount() == 0) return;  // an empty grid has no axis values to visit
  const NodeTables tables(grid, options.evaluation);
  (kernelsFor<System>(options.evaluation).*kernel)(system, tables.job<Ending>(grid, options, out));
}

template <class System>
Map computeMap(const System& system, const Grid& grid, const Options& options) {
  Map map = MapStorage::unfilled(grid);
  runKernel<GdopEnding>(&Kernels<System>::gdop, system, grid, options, map.values().data());
  return map;
}

// Storage the caller owns must hold one double per node of the grid.
inline void checkStorage(const char* name, std::span<double> values, const Grid& grid) {
  if (values.size() != grid.nodeCount())
    throw std::invalid_argument("gdop: " + std::string(name) + ": the storage holds " +
                                std::to_string(values.size()) + " doubles, the " +
                                std::to_string(grid.latCount()) + " x " + std::to_string(grid.lonCount()) +
                                " grid has " + std::to_string(grid.nodeCount()) + " nodes");
}

// The GDOP map written to storage the caller owns, one double per node, row by row.
template <class System>
void computeMapInto(const System& system, const Grid& grid, std::span<double> values,
                    const Options& options) {
  checkStorage("values", values, grid);
  runKernel<GdopEnding>(&Kernels<System>::gdop, system, grid, options, values.data());
}

template <class System>
void computeErrorMapsInto(const System& system, const Grid& grid, const ErrorMapSpans& out,
                          const Options& options) {
  checkStorage("out.gdop", out.gdop, grid);
  checkStorage("out.cep50", out.cep50, grid);
  checkStorage("out.cep90", out.cep90, grid);
  checkStorage("out.semiMajor", out.semiMajor, grid);
  checkStorage("out.semiMinor", out.semiMinor, grid);
  checkStorage("out.orientationDeg", out.orientationDeg, grid);
  checkStorage("out.sigmaUp", out.sigmaUp, grid);
  runKernel<ErrorEnding>(&Kernels<System>::errors, system, grid, options,
                         {out.gdop.data(), out.cep50.data(), out.cep90.data(), out.semiMajor.data(),
                          out.semiMinor.data(), out.orientationDeg.data(), out.sigmaUp.data()});
}

template <class System>
ErrorMaps computeErrorMaps(const System& system, const Grid& grid, const Options& options) {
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

}  // namespace gdop::frame
