// The node loop of a tangent-plane model (frame/model_contract.hpp: PlaneModelOf), whose
// number of measurements is a run-time value, compiled for each instruction-set target.
// The emitter is held at a given height, so the fix lives on the node's tangent plane: the
// model gives each measurement's row on the local east and north, whether the node can use
// it, and the node-dependent part of Q; the frame keeps
// what a node cannot use out of the bound (its row zero, its row and column of Q those of
// an identity), factors Q by Cholesky and ends the node from the 2 x 2 information
// (numerics/information_bound.hpp). Where Q does not depend on the node, its factor is
// made once per call and serves every pack whose nodes use all measurements; made per
// node, the same operations on the same values give the same bits. Where Q depends on the
// node but is diagonal, each row is weighted by 1 / q_ii and no factor is made. Packs of adjacent
// nodes (a row's last few in a short one), one node at a time and every thread count
// agree bit for bit; the literal evaluation converts each column's longitude itself and
// otherwise runs the scalar path.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>

#include "frame/dispatch.hpp"
#include "frame/model_contract.hpp"
#include "frame/node_products.hpp"
#include "frame/parallel_rows.hpp"
#include "frame/terrain_paths.hpp"
#include "numerics/ellipsoid.hpp"
#include "numerics/error_ellipse.hpp"
#include "numerics/information_bound.hpp"
#include "numerics/packs.hpp"
#include "numerics/target.hpp"
#include "numerics/vec3.hpp"

namespace gdop::frame::inline GDOP_TARGET {

using numerics::kMaxRows;
using numerics::MaskOf;
using numerics::packed;

// Q's factor where it is the same at every node.
struct SharedFactor {
  double q[packed(kMaxRows, 0)];
  double inverseDiagonal[kMaxRows];
};

// What a call's every node takes of Q: its shape, and its factor where that is shared.
struct CallNoise {
  NoiseShape shape;
  const SharedFactor* shared;
};

template <class V>
PlaneNode<V> planeNode(const V& sinLambda, const V& cosLambda, const numerics::LatitudeTerms& lat,
                       std::size_t index = 0, std::size_t lanes = 1) {
  const numerics::LocalAxes<V> axes = numerics::localAxes(sinLambda, cosLambda, V(lat.sinPhi), V(lat.cosPhi));
  return {numerics::ecefFromTerms(sinLambda, cosLambda, lat), axes.east, axes.north, axes.up, index, lanes};
}

// What the model's receivers' sight over terrain depends on, and the model handed their
// sight of every node of the grid, worked out (or found kept) before the node loop.
template <class Model>
const TerrainRequest* terrainRequestOf(const Model& model) {
  if constexpr (SeesOverTerrain<Model>)
    return model.terrainRequest();
  else
    return nullptr;
}

template <class Model>
void handSight(Model& model, const TerrainSight& sight) {
  if constexpr (SeesOverTerrain<Model>) model.seeOver(sight);
}

template <class V>
void startFromNoise(int n, const double* noise, V* q) {
  for (int e = 0; e < packed(n, 0); ++e) q[e] = V(noise[e]);
}

template <class V>
void startDiagonalFromNoise(int n, const double* noise, V* q) {
  for (int i = 0; i < n; ++i) q[packed(i, i)] = V(noise[packed(i, i)]);
}

// A measurement the node cannot use leaves a zero row and an identity row and column of
// Q: it adds exactly nothing to F.
template <class V>
void dropUnused(int n, PlaneRows<V>& rows) {
  for (int i = 0; i < n; ++i) {
    const MaskOf<V>& used = rows.used[i];
    rows.east[i] = numerics::select(used, rows.east[i], V(0.0));
    rows.north[i] = numerics::select(used, rows.north[i], V(0.0));
    for (int j = 0; j < i; ++j)
      rows.q[packed(i, j)] = numerics::select(used && rows.used[j], rows.q[packed(i, j)], V(0.0));
    rows.q[packed(i, i)] = numerics::select(used, rows.q[packed(i, i)], V(1.0));
  }
}

template <class Products>
struct PlaneProducts;

template <>
struct PlaneProducts<GdopOnly> {
  template <class V>
  static V end(const numerics::PlaneCovariance<V>& p) {
    return p.gdop;
  }
};

template <>
struct PlaneProducts<AllErrorProducts> {
  // The products of P; a node without a fix holds +infinity in every one, a node on a
  // receiver not-a-number, as its GDOP does. The height is given: sigmaUp is 0.
  template <class V>
  static numerics::ErrorProducts<V> end(const numerics::PlaneCovariance<V>& p) {
    numerics::ErrorProducts<V> out;
    numerics::errorProducts(numerics::LocalCovariance<V>{p.ee, p.nn, p.en, V(0.0)}, p.gdop, out);
    const MaskOf<V> bad = p.noFix || !(p.gdop == p.gdop);
    const V value = numerics::select(p.noFix, V(numerics::kNoFix), V(numerics::kNotANumber));
    for (V* product : {&out.gdop, &out.cep50, &out.cep90, &out.semiMajor, &out.semiMinor,
                       &out.orientationDeg, &out.sigmaUp})
      *product = numerics::select(bad, value, *product);
    return out;
  }
};

template <class Products, class Model, class V>
[[gnu::flatten]] auto nodeBound(const Model& model, const CallNoise& noise, const PlaneNode<V>& node) {
  const int n = model.measurementCount();
  const SharedFactor* shared = noise.shared;
  PlaneRows<V> rows;
  if (noise.shape == NoiseShape::diagonal) {
    // A row the node cannot use weighs nothing: its gradient zero over a unit variance.
    startDiagonalFromNoise(n, model.noise(), rows.q);
    model.linearise(node, rows);
    for (int i = 0; i < n; ++i) {
      rows.east[i] = numerics::select(rows.used[i], rows.east[i], V(0.0));
      rows.north[i] = numerics::select(rows.used[i], rows.north[i], V(0.0));
      rows.q[packed(i, i)] = numerics::select(rows.used[i], rows.q[packed(i, i)], V(1.0));
    }
    return PlaneProducts<Products>::end(
        numerics::inverted(numerics::diagonalInformation(n, rows.east, rows.north, rows.q)));
  }
  if (!shared) startFromNoise(n, model.noise(), rows.q);
  model.linearise(node, rows);
  MaskOf<V> allUsed = V(0.0) == V(0.0);
  for (int i = 0; i < n; ++i) allUsed = allUsed && rows.used[i];
  numerics::Information<V> info;
  if (shared && numerics::allOf(allUsed)) {
    info = numerics::whitenedInformation(n, rows.east, rows.north, shared->q, shared->inverseDiagonal);
  } else {
    if (shared) startFromNoise(n, model.noise(), rows.q);
    if (!numerics::allOf(allUsed)) dropUnused(n, rows);
    V inverseDiagonal[kMaxRows];
    numerics::choleskyInPlace(n, rows.q, inverseDiagonal);
    info = numerics::whitenedInformation(n, rows.east, rows.north, rows.q, inverseDiagonal);
  }
  return PlaneProducts<Products>::end(numerics::inverted(info));
}

template <class Products, class Model>
void planeRow(const Model& model, const CallNoise& noise, const MapJob<Products>& job, std::int32_t i) {
  const numerics::LatitudeTerms lat = numerics::latitudeTerms(job.latitudesDeg[i], model.emitterHeightM());
  const typename Products::Out out = NodeProducts<Products>::offset(job.out, static_cast<std::size_t>(i) * job.cols);
  if (job.evaluation == Evaluation::fastest || job.evaluation == Evaluation::baseline) {
    // Every node in a pack, the row's last few in a pack of their own whose spare lanes
    // repeat its last node: lane-wise arithmetic gives each node its value alone.
    constexpr std::size_t W = TwoPacks::size();
    for (std::size_t j = 0; j < job.cols; j += W) {
      const std::size_t count = std::min(W, job.cols - j);
      const TwoPacks sinLambda = numerics::loadLanes<TwoPacks>(job.sinLon + j, count);
      const TwoPacks cosLambda = numerics::loadLanes<TwoPacks>(job.cosLon + j, count);
      NodeProducts<Products>::store(
          nodeBound<Products>(model, noise, planeNode(sinLambda, cosLambda, lat, i * job.cols + j, count)), out, j,
          count);
    }
    return;
  }
  for (std::size_t j = 0; j < job.cols; ++j) {
    const numerics::LongitudeTerms lon = job.evaluation == Evaluation::literal
                                             ? numerics::longitudeTerms(job.longitudesDeg[j])
                                             : numerics::LongitudeTerms{job.sinLon[j], job.cosLon[j]};
    NodeProducts<Products>::store(
        nodeBound<Products>(model, noise, planeNode(lon.sinLambda, lon.cosLambda, lat, i * job.cols + j, 1)), out, j,
        1);
  }
}

// A whole map of one tangent-plane model on this target: the model built and, where Q is
// the same everywhere, factored once for the call; the rows shared among the threads.
template <class Model, class Products, class System>
void fillPlaneMap(const System& system, const MapJob<Products>& job) {
  struct Call {
    Model model;
    const MapJob<Products>& job;
    SharedFactor factor;
    CallNoise noise;
  };
  Call call{Model(system), job, {}, {}};
  const TerrainSight sight(terrainRequestOf(call.model), job.latitudesDeg, job.rows, job.longitudesDeg, job.cols,
                           job.threads);
  handSight(call.model, sight);
  call.noise = {call.model.noiseShape(), nullptr};
  if (call.noise.shape == NoiseShape::sameAtEveryNode) {
    startFromNoise(call.model.measurementCount(), call.model.noise(), call.factor.q);
    numerics::choleskyInPlace(call.model.measurementCount(), call.factor.q, call.factor.inverseDiagonal);
    call.noise.shared = &call.factor;
  }
  parallelRows(job.rows, job.threads,
               {[](const void* context, std::int32_t begin, std::int32_t end) {
                  const Call& c = *static_cast<const Call*>(context);
                  for (std::int32_t i = begin; i < end; ++i) planeRow(c.model, c.noise, c.job, i);
                },
                &call});
}

// Which measurements each node uses, one word a node (bit i: measurement i), from the
// rows the map's own loop computes. One node at a time: the packs compute the same masks.
template <class Model, class System>
  requires PlaneModelOf<Model, System>
void fillPlaneUsage(const System& system, const MapJob<MeasurementsUsed>& job) {
  static_assert(kMaxRows <= 32, "a node's word holds one bit per measurement");
  struct Call {
    Model model;
    const MapJob<MeasurementsUsed>& job;
  };
  Call call{Model(system), job};
  const TerrainSight sight(terrainRequestOf(call.model), job.latitudesDeg, job.rows, job.longitudesDeg, job.cols,
                           job.threads);
  handSight(call.model, sight);
  parallelRows(job.rows, job.threads,
               {[](const void* context, std::int32_t begin, std::int32_t end) {
                  const Call& c = *static_cast<const Call*>(context);
                  const int n = c.model.measurementCount();
                  for (std::int32_t i = begin; i < end; ++i) {
                    const numerics::LatitudeTerms lat =
                        numerics::latitudeTerms(c.job.latitudesDeg[i], c.model.emitterHeightM());
                    std::uint32_t* out = c.job.out + static_cast<std::size_t>(i) * c.job.cols;
                    for (std::size_t j = 0; j < c.job.cols; ++j) {
                      PlaneRows<double> rows;
                      startFromNoise(n, c.model.noise(), rows.q);
                      c.model.linearise(planeNode(c.job.sinLon[j], c.job.cosLon[j], lat, i * c.job.cols + j, 1),
                                        rows);
                      std::uint32_t word = 0;
                      for (int m = 0; m < n; ++m)
                        if (rows.used[m]) word |= std::uint32_t{1} << m;
                      out[j] = word;
                    }
                  }
                },
                &call});
}

template <class Model, class System>
  requires PlaneModelOf<Model, System>
constexpr Kernels<System> planeKernelTable() {
  return {&fillPlaneMap<Model, GdopOnly, System>, &fillPlaneMap<Model, AllErrorProducts, System>,
          &checkSystemOf<Model, System>};
}

}  // namespace gdop::frame
