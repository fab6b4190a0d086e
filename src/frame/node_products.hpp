// What the node loop makes of a node once it has J^-1 and Q, for each choice of products
// frame/dispatch.hpp names: the GDOP only (computeMap) or every error product of the full
// covariance (computeErrorMaps). Each gives a node's values (Values<V>, V a double or a
// pack) from the short covariance, or declines and the node is evaluated densely; it
// writes the first lanes of a pack to adjacent nodes of its destination (Out, offset to a
// row's first node by offset). Both take the node's local axes, which only the error products use.
#pragma once

#include <cstddef>

#include "frame/dispatch.hpp"
#include "frame/pack_rows.hpp"
#include "numerics/covariance.hpp"
#include "numerics/error_ellipse.hpp"
#include "numerics/packs.hpp"
#include "numerics/mat3.hpp"
#include "numerics/target.hpp"

namespace gdop::frame::inline GDOP_TARGET {

template <>
struct NodeProducts<GdopOnly> {
  template <class V>
  using Values = V;
  using Out = GdopOnly::Out;

  // A node whose J has no usable inverse.
  static double noFix(const numerics::Mat3<double>& J) { return numerics::noFixValue(J); }

  // P = G (Q G^T) in full, G = J^-1 in place.
  static double fromDense(const numerics::DenseCovariance<double>& Q, const numerics::Mat3<double>& G,
                          const numerics::NodeAxes<double>&) {
    return Q.gdop(G);
  }

  // The diagonal of P only; false where that might not be exact.
  template <class V>
  static bool fromBlock(const numerics::BlockCovariance<V>& Q, const numerics::Mat3<V>& G,
                        const numerics::NodeAxes<V>&, V& gdop) {
    return Q.gdop(G, gdop);
  }

  static Out offset(Out out, std::size_t first) { return out + first; }

  template <class V>
  static void store(const V& gdop, Out out, std::size_t j, std::size_t count) {
    numerics::storeLanes(gdop, out + j, count);
  }
};

template <>
struct NodeProducts<AllErrorProducts> {
  template <class V>
  using Values = numerics::ErrorProducts<V>;
  using Out = AllErrorProducts::Out;

  // A node without a fix holds its GDOP map's value (+infinity, or not-a-number on a
  // receiver) in every product.
  static Values<double> noFix(const numerics::Mat3<double>& J) {
    return Values<double>::all(numerics::noFixValue(J));
  }

  static Values<double> fromDense(const numerics::DenseCovariance<double>& Q,
                                  const numerics::Mat3<double>& G,
                                  const numerics::NodeAxes<double>& axes) {
    Values<double> products;
    numerics::errorProducts(numerics::turnedToLocal<3>(G, Q.matrix(), axes), Q.gdop(G), products);
    return products;
  }

  // Q's 2 x 2 block alone; false where leaving out the rest might not be exact (the GDOP's
  // test covers the local covariance's products too: the same factors of Q and G).
  template <class V>
  static bool fromBlock(const numerics::BlockCovariance<V>& Q, const numerics::Mat3<V>& G,
                        const numerics::NodeAxes<V>& axes, Values<V>& products) {
    V gdop;
    if (!Q.gdop(G, gdop)) return false;
    numerics::errorProducts(numerics::turnedToLocal<2>(G, Q, axes), gdop, products);
    return true;
  }

  static Out offset(const Out& out, std::size_t first) {
    return {out.gdop + first,      out.cep50 + first,     out.cep90 + first,
            out.semiMajor + first, out.semiMinor + first, out.orientationDeg + first,
            out.sigmaUp + first};
  }

  template <class V>
  static void store(const Values<V>& v, const Out& out, std::size_t j, std::size_t count) {
    numerics::storeLanes(v.gdop, out.gdop + j, count);
    numerics::storeLanes(v.cep50, out.cep50 + j, count);
    numerics::storeLanes(v.cep90, out.cep90 + j, count);
    numerics::storeLanes(v.semiMajor, out.semiMajor + j, count);
    numerics::storeLanes(v.semiMinor, out.semiMinor + j, count);
    numerics::storeLanes(v.orientationDeg, out.orientationDeg + j, count);
    numerics::storeLanes(v.sigmaUp, out.sigmaUp + j, count);
  }
};

}  // namespace gdop::frame
