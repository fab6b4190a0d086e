// How the node loop ends a node once it has J^-1 and Q: with the GDOP alone (the maps of
// computeMap) or with every error product of the full covariance (computeErrorMaps). An
// ending names the maps it fills (Maps), where one row's values go (Row) and a node's
// values over a lane type (Value<V>); from the short covariance it gives a node's values
// or declines, and the node is then evaluated densely.
#pragma once

#include <cstddef>

#include "gdop/gdop.hpp"
#include "numerics/covariance.hpp"
#include "numerics/error_ellipse.hpp"
#include "numerics/lanes.hpp"
#include "numerics/mat3.hpp"

namespace gdop::frame {

// A map whose every value the node loop is about to write.
struct MapStorage {
  static Map unfilled(const Grid& grid) { return Map(grid, Map::Unfilled{}); }
};

struct GdopEnding {
  using Maps = Map;
  using Row = double*;
  template <class V>
  using Value = V;

  static Map unfilled(const Grid& grid) { return MapStorage::unfilled(grid); }
  static Row row(Map& map, std::size_t first) { return map.values().data() + first; }

  template <class V>
  static void store(Row out, std::size_t j, const V& gdop) {
    numerics::storeLanes(gdop, out + j);
  }

  template <class V>
  static bool fromBlock(const numerics::BlockCovariance<V>& Q, const numerics::Mat3<V>& G,
                        const numerics::NodeAxes<V>&, V& gdop) {
    return Q.gdop(G, gdop);
  }

  static double fromDense(const numerics::DenseCovariance<double>& Q, const numerics::Mat3<double>& G,
                          const numerics::NodeAxes<double>&) {
    return Q.gdop(G);
  }

  static double noFix(double value) { return value; }
};

struct ErrorEnding {
  using Maps = ErrorMaps;
  struct Row {
    double* gdop;
    double* cep50;
    double* cep90;
    double* semiMajor;
    double* semiMinor;
    double* orientationDeg;
    double* sigmaUp;
  };
  template <class V>
  using Value = numerics::ErrorProducts<V>;

  static ErrorMaps unfilled(const Grid& grid) {
    return {MapStorage::unfilled(grid), MapStorage::unfilled(grid), MapStorage::unfilled(grid),
            MapStorage::unfilled(grid), MapStorage::unfilled(grid), MapStorage::unfilled(grid),
            MapStorage::unfilled(grid)};
  }

  static Row row(ErrorMaps& m, std::size_t first) {
    return {m.gdop.values().data() + first,      m.cep50.values().data() + first,
            m.cep90.values().data() + first,     m.semiMajor.values().data() + first,
            m.semiMinor.values().data() + first, m.orientationDeg.values().data() + first,
            m.sigmaUp.values().data() + first};
  }

  template <class V>
  static void store(const Row& out, std::size_t j, const Value<V>& v) {
    numerics::storeLanes(v.gdop, out.gdop + j);
    numerics::storeLanes(v.cep50, out.cep50 + j);
    numerics::storeLanes(v.cep90, out.cep90 + j);
    numerics::storeLanes(v.semiMajor, out.semiMajor + j);
    numerics::storeLanes(v.semiMinor, out.semiMinor + j);
    numerics::storeLanes(v.orientationDeg, out.orientationDeg + j);
    numerics::storeLanes(v.sigmaUp, out.sigmaUp + j);
  }

  template <class V>
  static bool fromBlock(const numerics::BlockCovariance<V>& Q, const numerics::Mat3<V>& G,
                        const numerics::NodeAxes<V>& axes, Value<V>& products) {
    numerics::Mat3<V> P;
    if (!Q.covariance(G, P)) return false;
    products = numerics::errorProducts(P, axes);
    return true;
  }

  static Value<double> fromDense(const numerics::DenseCovariance<double>& Q,
                                 const numerics::Mat3<double>& G,
                                 const numerics::NodeAxes<double>& axes) {
    return numerics::errorProducts(Q.covariance(G), axes);
  }

  // A node without a fix holds its GDOP map's value (+infinity, or not-a-number on a
  // receiver) in every product.
  static Value<double> noFix(double value) { return Value<double>::all(value); }
};

}  // namespace gdop::frame
