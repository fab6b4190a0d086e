// One grid row evaluated a pack of adjacent columns at a time. Packs whose inversion
// cannot go on lane-wise (a singular lane, lanes that pivot differently), packs where the
// short covariance declines, and the columns left over at the row's end are handed back
// to the scalar path, which gives each of those nodes exactly its own value.
#pragma once

#include <cstddef>
#include <experimental/simd>

#include "frame/model_contract.hpp"
#include "numerics/covariance.hpp"
#include "numerics/ellipsoid.hpp"
#include "numerics/error_ellipse.hpp"
#include "numerics/lane_pair.hpp"
#include "numerics/mat3.hpp"
#include "numerics/target.hpp"

namespace gdop::frame::inline GDOP_TARGET {

// The tabulated geometry of one row and where its values go.
template <class Ending>
struct RowSpan {
  const double* sinLon;
  const double* cosLon;
  std::size_t cols;
  const numerics::LatitudeTerms* lat;
  double constraintZ;  // the ellipsoid constraint row's Z element, the same along the row
  typename Ending::Out out;  // offset to the row's first node
};

// The model's two measurement rows and the ellipsoid constraint's.
template <class V>
numerics::Mat3<V> jacobian(const MeasurementRows<V>& rows, const numerics::Vec3<V>& constraint) {
  return numerics::fromRows(rows.first, rows.second, constraint);
}

// How a node ends, from J and Q: what the frame computes per node (frame/dispatch.hpp
// names the endings), for one node on the literal path, one node on the short path, and a
// pack of nodes.
template <class Ending>
struct NodeEnding;

template <class Model, class Ending>
using ScalarNodes = void (*)(const Model& model, const RowSpan<Ending>& row,
                             std::size_t first, std::size_t count);

// The packs are a pair of this target's packs (model_contract.hpp): two independent chains
// of divisions and square roots side by side.
template <class V, class Ending, class Model>
[[gnu::flatten]] void fillRowLanes(const Model& model, const RowSpan<Ending>& row,
                                   ScalarNodes<Model, Ending> scalarNodes) {
  constexpr std::size_t W = V::size();
  std::size_t j = 0;
  for (; j + W <= row.cols; j += W) {
    const V sinLambda(row.sinLon + j, stdx::element_aligned);
    const V cosLambda(row.cosLon + j, stdx::element_aligned);
    numerics::BlockCovariance<V> Q;
    const numerics::Vec3<V> T = numerics::ecefFromTerms(sinLambda, cosLambda, *row.lat);
    numerics::Mat3<V> G =
        jacobian(model.linearise(T, Q), numerics::ellipsoidConstraintRow(T, row.constraintZ));
    const numerics::NodeAxes<V> axes{sinLambda, cosLambda, row.lat->sinPhi, row.lat->cosPhi};
    typename NodeEnding<Ending>::template Result<V> result;
    if (numerics::invertMat3(G) && NodeEnding<Ending>::fromBlock(Q, G, axes, result))
      NodeEnding<Ending>::store(result, row.out, j);
    else
      scalarNodes(model, row, j, W);
  }
  if (j < row.cols) scalarNodes(model, row, j, row.cols - j);
}

}  // namespace gdop::frame
