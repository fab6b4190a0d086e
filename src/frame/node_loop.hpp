// The node loop every model runs on. A model holds what is fixed for the call and
// linearises its measurements at one node: the two measurement rows of the Jacobian J,
// and the error sources of the measurement covariance Q, which it hands to a covariance
// builder (numerics/covariance.hpp). The frame visits the nodes latitude row by row,
// converts each node to Earth-centred coordinates, adds the ellipsoid-constraint row to
// J and ends every node alike: invert J, propagate Q, take the root of the trace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/lane_rows.hpp"
#include "frame/parallel_rows.hpp"
#include "gdop/gdop.hpp"
#include "numerics/covariance.hpp"
#include "numerics/ellipsoid.hpp"
#include "numerics/mat3.hpp"

namespace gdop::frame {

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

// The sines and cosines of every grid column and the latitude terms of every grid row:
// the same values the literal conversion computes node by node, computed once.
struct NodeTables {
  std::vector<numerics::LatitudeTerms> rows;
  std::vector<double> sinLon;
  std::vector<double> cosLon;

  explicit NodeTables(const Grid& grid) {
    rows.reserve(grid.latitudesDeg().size());
    for (double lat : grid.latitudesDeg()) rows.push_back(numerics::latitudeTerms(lat, 0.0));
    sinLon.reserve(grid.longitudesDeg().size());
    cosLon.reserve(grid.longitudesDeg().size());
    for (double lon : grid.longitudesDeg()) {
      const numerics::LongitudeTerms t = numerics::longitudeTerms(lon);
      sinLon.push_back(t.sinLambda);
      cosLon.push_back(t.cosLambda);
    }
  }
};

// A map whose every value the node loop is about to write.
struct MapStorage {
  static Map unfilled(const Grid& grid) { return Map(grid, Map::Unfilled{}); }
};

// Whether this CPU runs the AVX2 kernels.
bool cpuHasAvx2();

// One node with every product of Q and P formed in full: the literal arithmetic.
template <class Model>
[[gnu::flatten]] double literalGdopAtNode(const Model& model, const Vec3<double>& T) {
  numerics::DenseCovariance<double> Q;
  const Mat3<double> J = jacobian(model.linearise(T, Q), numerics::ellipsoidConstraintRow(T));
  Mat3<double> G = J;
  if (!numerics::invertMat3(G)) return numerics::noFixValue(J);
  return Q.gdop(G);
}

// One node with only the products that are not structurally zero, the same bits; a node
// where leaving them out might not be exact is evaluated in full.
template <class Model>
[[gnu::flatten]] double gdopAtNode(const Model& model, const Vec3<double>& T,
                                   double rowConstraintZ) {
  numerics::BlockCovariance<double> Q;
  const Mat3<double> J =
      jacobian(model.linearise(T, Q), numerics::ellipsoidConstraintRow(T, rowConstraintZ));
  Mat3<double> G = J;
  if (!numerics::invertMat3(G)) return numerics::noFixValue(J);
  double gdop;
  if (Q.gdop(G, gdop)) return gdop;
  return literalGdopAtNode(model, T);
}

// Each node converted with its own sin and cos: the reference every faster way is held to.
template <class Model>
void fillRowsLiteral(const Model& model, const Grid& grid, std::int32_t rowBegin,
                     std::int32_t rowEnd, double* map) {
  const std::size_t cols = grid.longitudesDeg().size();
  for (std::int32_t i = rowBegin; i < rowEnd; ++i) {
    const double lat = grid.latitudesDeg()[static_cast<std::size_t>(i)];
    double* out = map + static_cast<std::size_t>(i) * cols;
    for (std::size_t j = 0; j < cols; ++j)
      out[j] = literalGdopAtNode(model, numerics::geodeticToEcef({grid.longitudesDeg()[j], lat, 0.0}));
  }
}

template <class Model>
void scalarNodes(const Model& model, const RowSpan& row, std::size_t first, std::size_t count) {
  for (std::size_t j = first; j < first + count; ++j)
    row.out[j] = gdopAtNode(model, numerics::ecefFromTerms(row.sinLon[j], row.cosLon[j], *row.lat),
                            row.constraintZ);
}

template <class Model>
using RowFiller = void (*)(const Model&, const RowSpan&, ScalarNodes<Model>);

template <class Model>
void fillRowScalar(const Model& model, const RowSpan& row, ScalarNodes<Model>) {
  scalarNodes(model, row, 0, row.cols);
}

// The widest pack this CPU runs: AVX2 where the CPU has it and the library was built with
// it, else the baseline vector width (two lanes of SSE2 on x86-64).
template <class Model>
RowFiller<Model> widestRowFiller() {
#if defined(GDOP_HAVE_AVX2_KERNELS)
  if (cpuHasAvx2()) return &fillRowAvx2<Model>;
#endif
  return &fillRowLanes<BaselineLanes, Model>;
}

// Writes every node of the grid into out, row by row.
template <class Model>
void fillMap(const Model& model, const Grid& grid, const Options& options, double* out) {
  if (grid.nodeCount() == 0) return;  // an empty grid has no axis values to visit
  const std::size_t cols = grid.longitudesDeg().size();
  if (options.evaluation == Evaluation::literal) {
    parallelRows(grid.latCount(), options.threads, [&](std::int32_t begin, std::int32_t end) {
      fillRowsLiteral(model, grid, begin, end, out);
    });
    return;
  }
  const NodeTables tables(grid);
  const RowFiller<Model> fill =
      options.evaluation == Evaluation::scalar     ? &fillRowScalar<Model>
      : options.evaluation == Evaluation::baseline ? &fillRowLanes<BaselineLanes, Model>
                                                   : widestRowFiller<Model>();
  parallelRows(grid.latCount(), options.threads, [&](std::int32_t begin, std::int32_t end) {
    for (std::int32_t i = begin; i < end; ++i) {
      const std::size_t r = static_cast<std::size_t>(i);
      fill(model,
           {tables.sinLon.data(), tables.cosLon.data(), cols, &tables.rows[r],
            numerics::constraintZ(tables.rows[r]), out + r * cols},
           &scalarNodes<Model>);
    }
  });
}

template <class Model>
Map computeWith(const Model& model, const Grid& grid, const Options& options) {
  Map map = MapStorage::unfilled(grid);
  fillMap(model, grid, options, map.values().data());
  return map;
}

template <class Model>
void computeWithInto(const Model& model, const Grid& grid, std::span<double> values,
                     const Options& options) {
  if (values.size() != grid.nodeCount())
    throw std::invalid_argument("gdop: values: the storage holds " +
                                std::to_string(values.size()) + " doubles, the " +
                                std::to_string(grid.latCount()) + " x " +
                                std::to_string(grid.lonCount()) + " grid has " +
                                std::to_string(grid.nodeCount()) + " nodes");
  fillMap(model, grid, options, values.data());
}

}  // namespace gdop::frame
