// One grid row evaluated a pack of adjacent columns at a time, each node ended by the
// ending the row's destination belongs to (frame/node_endings.hpp). Packs whose inversion
// cannot go on lane-wise (a singular lane, lanes that pivot differently), packs where the
// short covariance declines, and the columns left over at the row's end are handed back
// to the scalar path, which gives each of those nodes exactly its own value.
#pragma once

#include <cstddef>
#include <experimental/simd>

#include "frame/node_endings.hpp"
#include "numerics/covariance.hpp"
#include "numerics/ellipsoid.hpp"
#include "numerics/error_ellipse.hpp"
#include "numerics/lane_pair.hpp"

namespace gdop::frame {

namespace stdx = std::experimental;

// The tabulated geometry of one row and where its values go.
template <class Ending>
struct RowSpan {
  const double* sinLon;
  const double* cosLon;
  std::size_t cols;
  const numerics::LatitudeTerms* lat;
  double constraintZ;  // the ellipsoid constraint row's Z element, the same along the row
  typename Ending::Row out;
};

// The model's two measurement rows and the ellipsoid constraint's.
template <class V>
numerics::Mat3<V> jacobian(const numerics::MeasurementRows<V>& rows,
                           const numerics::Vec3<V>& constraint) {
  return numerics::fromRows(rows.first, rows.second, constraint);
}

template <class Ending, class Model>
using ScalarNodes = void (*)(const Model& model, const RowSpan<Ending>& row, std::size_t first,
                             std::size_t count);

template <class V, class Ending, class Model>
[[gnu::flatten]] void fillRowLanes(const Model& model, const RowSpan<Ending>& row,
                                   ScalarNodes<Ending, Model> scalarNodes) {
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
    typename Ending::template Value<V> value;
    if (numerics::invertMat3(G) && Ending::fromBlock(Q, G, axes, value))
      Ending::store(row.out, j, value);
    else
      scalarNodes(model, row, j, W);
  }
  if (j < row.cols) scalarNodes(model, row, j, row.cols - j);
}

// The vector widths: a pair of packs, two independent chains of divisions and square
// roots side by side. The baseline is a pair of SSE2 packs (four nodes); the AVX2 kernels,
// compiled in a unit of their own and chosen at run time, a pair of AVX2 packs (eight).
using BaselineLanes = numerics::LanePair<stdx::native_simd<double>>;

template <class Ending, class Model>
void fillRowAvx2(const Model& model, const RowSpan<Ending>& row, ScalarNodes<Ending, Model> scalarNodes);

}  // namespace gdop::frame
