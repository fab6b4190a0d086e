// One grid row evaluated a pack of adjacent columns at a time. Packs whose inversion
// cannot go on lane-wise (a singular lane, lanes that pivot differently), packs where the
// short covariance declines, and the columns left over at the row's end are handed back
// to the scalar path, which gives each of those nodes exactly its own value.
#pragma once

#include <cstddef>
#include <experimental/simd>

#include "numerics/covariance.hpp"
#include "numerics/ellipsoid.hpp"
#include "numerics/lane_pair.hpp"

namespace gdop::frame {

namespace stdx = std::experimental;

// The tabulated geometry of one row and where its values go.
struct RowSpan {
  const double* sinLon;
  const double* cosLon;
  std::size_t cols;
  const numerics::LatitudeTerms* lat;
  double constraintZ;  // the ellipsoid constraint row's Z element, the same along the row
  double* out;
};

// The model's two measurement rows and the ellipsoid constraint's.
template <class V>
numerics::Mat3<V> jacobian(const numerics::MeasurementRows<V>& rows,
                           const numerics::Vec3<V>& constraint) {
  return numerics::fromRows(rows.first, rows.second, constraint);
}

template <class Model>
using ScalarNodes = void (*)(const Model& model, const RowSpan& row, std::size_t first,
                             std::size_t count);

template <class V, class Model>
[[gnu::flatten]] void fillRowLanes(const Model& model, const RowSpan& row,
                                   ScalarNodes<Model> scalarNodes) {
  constexpr std::size_t W = V::size();
  std::size_t j = 0;
  for (; j + W <= row.cols; j += W) {
    const V sinLambda(row.sinLon + j, stdx::element_aligned);
    const V cosLambda(row.cosLon + j, stdx::element_aligned);
    numerics::BlockCovariance<V> Q;
    const numerics::Vec3<V> T = numerics::ecefFromTerms(sinLambda, cosLambda, *row.lat);
    numerics::Mat3<V> G =
        jacobian(model.linearise(T, Q), numerics::ellipsoidConstraintRow(T, row.constraintZ));
    V gdop;
    if (numerics::invertMat3(G) && Q.gdop(G, gdop))
      gdop.copy_to(row.out + j, stdx::element_aligned);
    else
      scalarNodes(model, row, j, W);
  }
  if (j < row.cols) scalarNodes(model, row, j, row.cols - j);
}

// The vector widths: a pair of packs, two independent chains of divisions and square
// roots side by side. The baseline is a pair of SSE2 packs (four nodes); the AVX2 kernels,
// compiled in a unit of their own and chosen at run time, a pair of AVX2 packs (eight).
using BaselineLanes = numerics::LanePair<stdx::native_simd<double>>;

template <class Model>
void fillRowAvx2(const Model& model, const RowSpan& row, ScalarNodes<Model> scalarNodes);

}  // namespace gdop::frame
