// One grid row evaluated a pack of adjacent columns at a time. Packs whose inversion
// cannot go on lane-wise (a singular lane, lanes that pivot differently), packs where the
// short covariance declines, and the columns left over at the row's end are handed back
// to the scalar path, which gives each of those nodes exactly its own value.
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

// One pack of adjacent nodes from column `first` on, up to the point where its inversion
// and propagation begin.
template <class V, class Model>
struct PackInFlight {
  numerics::BlockCovariance<V> Q;
  numerics::Mat3<V> G;

  PackInFlight(const Model& model, const RowSpan& row, std::size_t first) {
    const V sinLambda(row.sinLon + first, stdx::element_aligned);
    const V cosLambda(row.cosLon + first, stdx::element_aligned);
    G = model.linearise(numerics::ecefFromTerms(sinLambda, cosLambda, *row.lat), Q);
  }

  // Inverts, propagates and stores; false when the nodes must be done one by one.
  bool finish(double* out) {
    V gdop;
    if (!numerics::invertMat3(G) || !Q.gdop(G, gdop)) return false;
    gdop.copy_to(out, stdx::element_aligned);
    return true;
  }
};

// Two packs at a time: each node's work is one long chain of dependent divisions and
// square roots, and two independent chains side by side keep the vector units busy.
template <class V, class Model>
[[gnu::flatten]] void fillRowLanes(const Model& model, const RowSpan& row,
                                   ScalarNodes<Model> scalarNodes) {
  constexpr std::size_t W = V::size();
  std::size_t j = 0;
  for (; j + 2 * W <= row.cols; j += 2 * W) {
    PackInFlight<V, Model> a(model, row, j);
    PackInFlight<V, Model> b(model, row, j + W);
    if (!a.finish(row.out + j)) scalarNodes(model, row, j, W);
    if (!b.finish(row.out + j + W)) scalarNodes(model, row, j + W, W);
  }
  for (; j + W <= row.cols; j += W) {
    PackInFlight<V, Model> a(model, row, j);
    if (!a.finish(row.out + j)) scalarNodes(model, row, j, W);
  }
  if (j < row.cols) scalarNodes(model, row, j, row.cols - j);
}

// The same with four lanes of AVX2, compiled in a unit of its own and chosen at run time.
template <class Model>
void fillRowAvx2(const Model& model, const RowSpan& row, ScalarNodes<Model> scalarNodes);

}  // namespace gdop::frame
