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
#include "numerics/pack_pair.hpp"
#include "numerics/mat3.hpp"
#include "numerics/target.hpp"

namespace gdop::frame::inline GDOP_TARGET {

// The tabulated geometry of one row and where its values go.
template <class Products>
struct RowSpan {
  const double* sinLon;
  const double* cosLon;
  std::size_t cols;
  const numerics::LatitudeTerms* lat;
  double constraintZ;  // the ellipsoid constraint row's Z element, the same along the row
  typename Products::Out out;  // offset to the row's first node
};

// The model's two measurement rows and the ellipsoid constraint's.
template <class V>
numerics::Mat3<V> jacobian(const MeasurementRows<V>& rows, const numerics::Vec3<V>& constraint) {
  return numerics::fromRows(rows.first, rows.second, constraint);
}

// A node's products from J and Q (frame/dispatch.hpp names the choices), for one node on
// the literal path, one node on the short path, and a pack of nodes.
template <class Products>
struct NodeProducts;

template <class Model, class Products>
using ScalarNodes = void (*)(const Model& model, const RowSpan<Products>& row,
                             std::size_t first, std::size_t count);

// The packs are a pair of this target's packs (model_contract.hpp): two independent chains
// of divisions and square roots side by side.
template <class V, class Products, class Model>
[[gnu::flatten]] void fillRowPacks(const Model& model, const RowSpan<Products>& row,
                                   ScalarNodes<Model, Products> scalarNodes) {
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
    typename NodeProducts<Products>::template Values<V> result;
    if (numerics::invertMat3(G) && NodeProducts<Products>::fromBlock(Q, G, axes, result))
      NodeProducts<Products>::store(result, row.out, j);
    else
      scalarNodes(model, row, j, W);
  }
  if (j < row.cols) scalarNodes(model, row, j, row.cols - j);
}

}  // namespace gdop::frame
