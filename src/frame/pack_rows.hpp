// One grid row evaluated a pack of adjacent columns at a time. A pair of packs whose
// inversion cannot go on lane-wise (a singular lane, lanes that pivot differently) or
// where the short covariance declines is retried as its two packs, and only a pack that
// fails alone is handed to the scalar path, which gives each of its nodes exactly its own
// value. The columns left over at the row's end run as one pack as well, its spare lanes
// repeating the last column.
#pragma once

#include <atomic>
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
  std::atomic<std::size_t>* nodesOneAtATime;  // where not null, counts the scalar path's nodes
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

// Nodes [first, first + count) of a row one at a time, each exactly its own value
// (frame/node_loop.hpp).
template <class Products, class Model>
void scalarNodes(const Model& model, const RowSpan<Products>& row, std::size_t first,
                 std::size_t count);

template <class V>
inline constexpr bool kIsPackPair = false;
template <class P>
inline constexpr bool kIsPackPair<numerics::PackPair<P>> = true;

// Nodes [first, first + count) of a row as one pack, count <= V::size(); false, with
// nothing stored, where the pack cannot go on lane-wise.
template <class V, class Products, class Model>
bool packOfNodes(const Model& model, const RowSpan<Products>& row, std::size_t first,
                 std::size_t count) {
  const V sinLambda = numerics::loadLanes<V>(row.sinLon + first, count);
  const V cosLambda = numerics::loadLanes<V>(row.cosLon + first, count);
  numerics::BlockCovariance<V> Q;
  const numerics::Vec3<V> T = numerics::ecefFromTerms(sinLambda, cosLambda, *row.lat);
  numerics::Mat3<V> G =
      jacobian(model.linearise(T, Q), numerics::ellipsoidConstraintRow(T, row.constraintZ));
  const numerics::NodeAxes<V> axes{sinLambda, cosLambda, row.lat->sinPhi, row.lat->cosPhi};
  typename NodeProducts<Products>::template Values<V> result;
  if (!numerics::invertMat3(G) || !NodeProducts<Products>::fromBlock(Q, G, axes, result)) return false;
  NodeProducts<Products>::store(result, row.out, first, count);
  return true;
}

template <class V, class Products, class Model>
void nodesAsPacks(const Model& model, const RowSpan<Products>& row, std::size_t first,
                  std::size_t count);

// Nodes a pack of V could not take: a pair's as its two packs, a pack's node by node.
template <class V, class Products, class Model>
void afterPackFailed(const Model& model, const RowSpan<Products>& row, std::size_t first,
                     std::size_t count) {
  if constexpr (kIsPackPair<V>) {
    using Half = decltype(V::low);
    nodesAsPacks<Half>(model, row, first, Half::size());
    nodesAsPacks<Half>(model, row, first + Half::size(), count - Half::size());
  } else {
    if (row.nodesOneAtATime) row.nodesOneAtATime->fetch_add(count, std::memory_order_relaxed);
    scalarNodes<Products>(model, row, first, count);
  }
}

// The same nodes as a pack where it can, a pair as its two packs where its lanes do not
// all pivot alike (each half alone fails less often), and a pack that fails alone node by
// node. Out of the row's loop: its own code keeps the loop's registers for the full packs.
template <class V, class Products, class Model>
[[gnu::noinline, gnu::flatten]] void nodesAsPacks(const Model& model, const RowSpan<Products>& row,
                                                  std::size_t first, std::size_t count) {
  if constexpr (kIsPackPair<V>) {
    using Half = decltype(V::low);
    if (count <= Half::size()) return nodesAsPacks<Half>(model, row, first, count);
  }
  if (!packOfNodes<V>(model, row, first, count)) afterPackFailed<V>(model, row, first, count);
}

// The packs are a pair of this target's packs (model_contract.hpp): two independent chains
// of divisions and square roots side by side.
template <class V, class Products, class Model>
[[gnu::flatten]] void fillRowPacks(const Model& model, const RowSpan<Products>& row) {
  std::size_t j = 0;
  for (; j + V::size() <= row.cols; j += V::size())
    if (!packOfNodes<V>(model, row, j, V::size())) afterPackFailed<V>(model, row, j, V::size());
  if (j < row.cols) nodesAsPacks<V>(model, row, j, row.cols - j);
}

}  // namespace gdop::frame
