// The node loop every model runs on, compiled for each instruction-set target. The frame
// visits the nodes latitude row by row, converts each node to Earth-centred coordinates,
// has the model linearise its measurements there (frame/model_contract.hpp), adds the
// ellipsoid-constraint row to J and ends every node alike: invert J, propagate Q, and
// reduce the position covariance to what the call asks for (frame/node_products.hpp: the
// GDOP, the root of its trace, or every error product).
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/dispatch.hpp"
#include "frame/pack_rows.hpp"
#include "frame/model_contract.hpp"
#include "frame/node_products.hpp"
#include "frame/parallel_rows.hpp"
#include "numerics/covariance.hpp"
#include "numerics/ellipsoid.hpp"
#include "numerics/error_ellipse.hpp"
#include "numerics/mat3.hpp"
#include "numerics/target.hpp"

namespace gdop::frame::inline GDOP_TARGET {

using numerics::Mat3;
using numerics::Vec3;

// J and the full Q of one node as the literal evaluation forms them.
struct Linearisation {
  Mat3<double> J;
  Mat3<double> Q;
};

template <class Model>
Linearisation literalLinearisation(const Model& model, const Vec3<double>& T) {
  numerics::DenseCovariance<double> Q;
  const Mat3<double> J = jacobian(model.linearise(T, Q), numerics::ellipsoidConstraintRow(T));
  return {J, Q.matrix()};
}

template <class Products>
using NodeValues = typename NodeProducts<Products>::template Values<double>;

// One node with every product of Q and P formed in full: the literal arithmetic.
template <class Products, class Model>
[[gnu::flatten]] NodeValues<Products> literalNode(const Model& model, const Vec3<double>& T,
                                                const numerics::NodeAxes<double>& axes) {
  numerics::DenseCovariance<double> Q;
  const Mat3<double> J = jacobian(model.linearise(T, Q), numerics::ellipsoidConstraintRow(T));
  Mat3<double> G = J;
  if (!numerics::invertMat3(G)) return NodeProducts<Products>::noFix(J);
  return NodeProducts<Products>::fromDense(Q, G, axes);
}

// One node with only the products that are not structurally zero, the same bits; a node
// where leaving them out might not be exact is evaluated in full.
template <class Products, class Model>
[[gnu::flatten]] NodeValues<Products> node(const Model& model, const Vec3<double>& T,
                                         const numerics::NodeAxes<double>& axes,
                                         double rowConstraintZ) {
  numerics::BlockCovariance<double> Q;
  const Mat3<double> J =
      jacobian(model.linearise(T, Q), numerics::ellipsoidConstraintRow(T, rowConstraintZ));
  Mat3<double> G = J;
  if (!numerics::invertMat3(G)) return NodeProducts<Products>::noFix(J);
  NodeValues<Products> value;
  if (NodeProducts<Products>::fromBlock(Q, G, axes, value)) return value;
  return literalNode<Products>(model, T, axes);
}

template <class Products, class Model>
void scalarNodes(const Model& model, const RowSpan<Products>& row, std::size_t first,
                 std::size_t count) {
  for (std::size_t j = first; j < first + count; ++j)
    NodeProducts<Products>::store(
        node<Products>(model, numerics::ecefFromTerms(row.sinLon[j], row.cosLon[j], *row.lat),
                     {row.sinLon[j], row.cosLon[j], row.lat->sinPhi, row.lat->cosPhi},
                     row.constraintZ),
        row.out, j, 1);
}

template <class Products, class Model>
void fillRowScalar(const Model& model, const RowSpan<Products>& row) {
  scalarNodes<Products>(model, row, 0, row.cols);
}

// Row i of the map: each node converted with its own sin and cos, the reference every
// faster way is held to. The conversion is geodeticToEcef's arithmetic on its terms, kept
// for the node's local axes.
template <class Products, class Model>
void literalRow(const Model& model, const MapJob<Products>& job, std::int32_t i) {
  const double latDeg = job.latitudesDeg[i];
  const typename Products::Out out =
      NodeProducts<Products>::offset(job.out, static_cast<std::size_t>(i) * job.cols);
  for (std::size_t j = 0; j < job.cols; ++j) {
    const numerics::LongitudeTerms lon = numerics::longitudeTerms(job.longitudesDeg[j]);
    const numerics::LatitudeTerms lat = numerics::latitudeTerms(latDeg, 0.0);
    const Vec3<double> T = numerics::ecefFromTerms(lon.sinLambda, lon.cosLambda, lat);
    NodeProducts<Products>::store(
        literalNode<Products>(model, T, {lon.sinLambda, lon.cosLambda, lat.sinPhi, lat.cosPhi}),
        out, j, 1);
  }
}

template <class Products, class Model>
using RowFiller = void (*)(const Model&, const RowSpan<Products>&);

template <class Products, class Model>
void tabulatedRow(const Model& model, const MapJob<Products>& job, RowFiller<Products, Model> fill,
                  std::int32_t i) {
  const numerics::LatitudeTerms& lat = job.rowTerms[i];
  const std::size_t r = static_cast<std::size_t>(i);
  fill(model, {job.sinLon, job.cosLon, job.cols, &lat, numerics::constraintZ(lat),
               NodeProducts<Products>::offset(job.out, r * job.cols), job.nodesOneAtATime});
}

// A whole map of one model on this target: the model is built once for the call, and the
// rows are shared among the frame's threads.
template <class Model, class Products, class System>
void fillMap(const System& system, const MapJob<Products>& job) {
  struct Call {
    Model model;
    const MapJob<Products>& job;
    RowFiller<Products, Model> fill;  // null: the literal evaluation
  };
  const Call call{Model(system), job,
                  job.evaluation == Evaluation::literal  ? nullptr
                  : job.evaluation == Evaluation::scalar ? &fillRowScalar<Products, Model>
                                                         : &fillRowPacks<TwoPacks, Products, Model>};
  parallelRows(job.rows, job.threads,
               {[](const void* context, std::int32_t begin, std::int32_t end) {
                  const Call& c = *static_cast<const Call*>(context);
                  for (std::int32_t i = begin; i < end; ++i) {
                    if (c.fill)
                      tabulatedRow(c.model, c.job, c.fill, i);
                    else
                      literalRow(c.model, c.job, i);
                  }
                },
                &call});
}

}  // namespace gdop::frame
