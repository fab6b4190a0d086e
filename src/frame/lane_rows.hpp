// One grid row evaluated a pack of adjacent columns at a time. Packs whose inversion
// cannot go on lane-wise, and the columns left over at the row's end, are handed back to
// the scalar path, which gives each of those nodes exactly its own value.
#pragma once

#include <cstddef>
#include <experimental/simd>

#include "numerics/covariance.hpp"
#include "numerics/ellipsoid.hpp"
#include "numerics/lanes.hpp"

namespace gdop::frame {

namespace stdx = std::experimental;

// The tabulated geometry of one row and where its values go.
struct RowSpan {
  const double* sinLon;
  const double* cosLon;
  std::size_t cols;
  const numerics::LatitudeTerms* lat;
  double* out;
};

template <class Model>
using ScalarNodes = void (*)(const Model& model, const RowSpan& row, std::size_t first,
                             std::size_t count);

template <class V, class Model>
[[gnu::flatten]] void fillRowLanes(const Model& model, const RowSpan& row, ScalarNodes<Model> scalarNodes) {
  constexpr std::size_t W = V::size();
  std::size_t j = 0;
  for (; j + W <= row.cols; j += W) {
    const V sinLambda(row.sinLon + j, stdx::element_aligned);
    const V cosLambda(row.cosLon + j, stdx::element_aligned);
    numerics::BlockCovariance<V> Q;
    const numerics::Mat3<V> J =
        model.linearise(numerics::ecefFromTerms(sinLambda, cosLambda, *row.lat), Q);
    numerics::Mat3<V> G = J;
    V gdop;
    if (numerics::invertMat3(G) && Q.gdop(G, gdop))
      gdop.copy_to(row.out + j, stdx::element_aligned);
    else
      scalarNodes(model, row, j, W);
  }
  if (j < row.cols) scalarNodes(model, row, j, row.cols - j);
}

// The same with four lanes of AVX2, compiled in a unit of its own and chosen at run time.
template <class Model>
void fillRowAvx2(const Model& model, const RowSpan& row, ScalarNodes<Model> scalarNodes);

}  // namespace gdop::frame
