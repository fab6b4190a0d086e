// How a call reaches its kernels. Everything here is compiled once and is the same for
// every instruction-set target: the frame allocates the map and tabulates the nodes, then
// hands plain data to the kernels of the target that runs the call. The kernels are found
// by system and target, one function per node ending; the models define them
// (frame/model_kernels.hpp) and the frame names no model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "frame/kernel_targets.hpp"
#include "gdop/gdop.hpp"
#include "numerics/ellipsoid.hpp"

namespace gdop::frame {

// What the frame computes at each node from J and Q. GDOP: the root of the trace of the
// position covariance, one double per node.
struct GdopEnding {
  using Value = double;
};

// One call's nodes as every target's kernels read them: the axes (for the literal path),
// the terms tabulated per row and per column, and where the values go, row by row.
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
  typename Ending::Value* out;
};

template <class Ending, class System>
using MapKernel = void (*)(const System& system, const MapJob<Ending>& job);

// A system's kernels for one target, one per node ending.
template <class System>
struct Kernels {
  MapKernel<GdopEnding, System> gdop;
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
  MapJob<Ending> job(const Grid& grid, const Options& options, typename Ending::Value* out) const {
    return {grid.latitudesDeg().data(), grid.longitudesDeg().data(), rows_.data(), sinLon_.data(),
            cosLon_.data(), grid.latCount(), grid.longitudesDeg().size(), options.evaluation,
            options.threads, out};
  }

 private:
  std::vector<numerics::LatitudeTerms> rows_;
  std::vector<double> sinLon_;
  std::vector<double> cosLon_;
};

// A map whose every value the kernels are about to write.
struct MapStorage {
  static Map unfilled(const Grid& grid) { return Map(grid, Map::Unfilled{}); }
};

template <class System>
Map computeMap(const System& system, const Grid& grid, const Options& options) {
  Map map = MapStorage::unfilled(grid);
  if (grid.nodeCount() == 0) return map;  // an empty grid has no axis values to visit
  const NodeTables tables(grid, options.evaluation);
  kernelsFor<System>(options.evaluation)
      .gdop(system, tables.job<GdopEnding>(grid, options, map.values().data()));
  return map;
}

}  // namespace gdop::frame
