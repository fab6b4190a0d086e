// How a call reaches its kernels. Everything here is compiled once and is the same for
// every instruction-set target: the frame allocates the map and tabulates the nodes, then
// hands plain data to the kernels of the target that runs the call. The kernels are found
// by system and target, one function per choice of products; the models define them
// (frame/model_kernels.hpp) and the frame names no model.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "frame/kernel_targets.hpp"
#include "gdop/gdop.hpp"
#include "numerics/ellipsoid.hpp"

namespace gdop::frame {

// The products the frame computes at each node from J and Q, and where they go: Out, the
// destination of a whole map (or of a row, offset to its first node). The GDOP only: the
// root of the trace of the position covariance, one double per node.
struct GdopOnly {
  using Out = double*;
};

// Every error product of the full position covariance: seven maps (ErrorMaps), each
// node's products written to the same index of each.
struct AllErrorProducts {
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

// Of a tangent-plane model, which of its measurements each node uses: one word a node,
// bit i set where the node uses measurement i.
struct MeasurementsUsed {
  using Out = std::uint32_t*;
};

// One call's nodes as every target's kernels read them: the axes (for the literal path),
// the terms tabulated per row and per column, and where the values go, row by row.
// nodesOneAtATime, where not null, counts the nodes the packs hand to the scalar path
// (the tests hold that share small on every target).
template <class Products>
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
  typename Products::Out out;
  std::atomic<std::size_t>* nodesOneAtATime = nullptr;
};

template <class Products, class System>
using MapKernel = void (*)(const System& system, const MapJob<Products>& job);

// A system's kernels for one target, one per choice of products, and the model's check
// of a call that visits no node (frame/model_contract.hpp).
template <class System>
struct Kernels {
  MapKernel<GdopOnly, System> gdop;
  MapKernel<AllErrorProducts, System> errors;
  void (*check)(const System& system);
};

// Instantiated for every system and target by the system's model, in its unit compiled
// for that target (frame/model_kernels.hpp).
template <Target T, class System>
const Kernels<System>& kernelsOf();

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

  template <class Products>
  MapJob<Products> job(const Grid& grid, const Options& options, typename Products::Out out) const {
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

// Every node of the grid written to `out` by the given kernel of the target that runs
// the call. The kernel builds the system's model once, which refuses what it refuses; an
// empty grid has no axis values to visit and builds none, and its call is checked alone.
template <class Products, class System>
void runKernel(MapKernel<Products, System> Kernels<System>::*kernel, const System& system,
               const Grid& grid, const Options& options, typename Products::Out out) {
  const Kernels<System>& kernels = kernelsFor<System>(options.evaluation);
  if (grid.nodeCount() == 0) {
    kernels.check(system);
    return;
  }
  const NodeTables tables(grid, options.evaluation);
  (kernels.*kernel)(system, tables.job<Products>(grid, options, out));
}

// Storage the caller owns must hold one double per node of the grid.
template <class T>
void checkStorage(const std::string& name, std::span<T> values, const Grid& grid) {
  if (values.size() != grid.nodeCount())
    throw std::invalid_argument("gdop: " + name + ": the storage holds " + std::to_string(values.size()) +
                                (std::is_same_v<T, double> ? " doubles" : " words") + ", the " +
                                std::to_string(grid.latCount()) + " x " + std::to_string(grid.lonCount()) +
                                " grid has " + std::to_string(grid.nodeCount()) + " nodes");
}

}  // namespace gdop::frame
