// The node loop every model runs on. A model holds what is fixed for the call and
// linearises its measurements at one node: the two measurement rows of the Jacobian J,
// and the error sources of the measurement covariance Q, which it hands to a covariance
// builder (numerics/covariance.hpp). The frame visits the nodes latitude row by row,
// converts each node to Earth-centred coordinates, adds the ellipsoid-constraint row to
// J and ends every node alike: invert J, propagate Q, and reduce the covariance as the
// ending asks (frame/node_endings.hpp): the root of its trace, or every error product.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/lane_rows.hpp"
#include "frame/node_endings.hpp"
#include "frame/parallel_rows.hpp"
#include "gdop/gdop.hpp"
#include "numerics/covariance.hpp"
#include "numerics/ellipsoid.hpp"
#include "numerics/error_ellipse.hpp"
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

// Whether this CPU runs the AVX2 kernels.
bool cpuHasAvx2();

template <class Ending>
using NodeValue = typename Ending::template Value<double>;

// One node with every product of Q and P formed in full: the literal arithmetic.
template <class Ending, class Model>
[[gnu::flatten]] NodeValue<Ending> literalNodeValue(const Model& model, const Vec3<double>& T,
                                                    const numerics::NodeAxes<double>& axes) {
  numerics::DenseCovariance<double> Q;
  const Mat3<double> J = jacobian(model.linearise(T, Q), numerics::ellipsoidConstraintRow(T));
  Mat3<double> G = J;
  if (!numerics::invertMat3(G)) return Ending::noFix(numerics::noFixValue(J));
  return Ending::fromDense(Q, G, axes);
}

// One node with only the products that are not structurally zero, the same bits; a node
// where leaving them out might not be exact is evaluated in full.
template <class Ending, class Model>
[[gnu::flatten]] NodeValue<Ending> nodeValue(const Model& model, const Vec3<double>& T,
                                             const numerics::NodeAxes<double>& axes,
                                             double rowConstraintZ) {
  numerics::BlockCovariance<double> Q;
  const Mat3<double> J =
      jacobian(model.linearise(T, Q), numerics::ellipsoidConstraintRow(T, rowConstraintZ));
  Mat3<double> G = J;
  if (!numerics::invertMat3(G)) return Ending::noFix(numerics::noFixValue(J));
  NodeValue<Ending> value;
  if (Ending::fromBlock(Q, G, axes, value)) return value;
  return literalNodeValue<Ending>(model, T, axes);
}

// Each node converted with its own sin and cos: the reference every faster way is held to.
// The conversion is geodeticToEcef's arithmetic, its terms kept for the node's local axes.
template <class Ending, class Model, class RowAt>
void fillRowsLiteral(const Model& model, const Grid& grid, std::int32_t rowBegin,
                     std::int32_t rowEnd, const RowAt& rowAt) {
  const std::size_t cols = grid.longitudesDeg().size();
  for (std::int32_t i = rowBegin; i < rowEnd; ++i) {
    const double latDeg = grid.latitudesDeg()[static_cast<std::size_t>(i)];
    const typename Ending::Row out = rowAt(static_cast<std::size_t>(i) * cols);
    for (std::size_t j = 0; j < cols; ++j) {
      const numerics::LongitudeTerms lon = numerics::longitudeTerms(grid.longitudesDeg()[j]);
      const numerics::LatitudeTerms lat = numerics::latitudeTerms(latDeg, 0.0);
      const Vec3<double> T = numerics::ecefFromTerms(lon.sinLambda, lon.cosLambda, lat);
      Ending::store(out, j,
                    literalNodeValue<Ending>(
                        model, T, {lon.sinLambda, lon.cosLambda, lat.sinPhi, lat.cosPhi}));
    }
  }
}

template <class Ending, class Model>
void scalarNodes(const Model& model, const RowSpan<Ending>& row, std::size_t first,
                 std::size_t count) {
  for (std::size_t j = first; j < first + count; ++j)
    Ending::store(row.out, j,
                  nodeValue<Ending>(model,
                                    numerics::ecefFromTerms(row.sinLon[j], row.cosLon[j], *row.lat),
                                    {row.sinLon[j], row.cosLon[j], row.lat->sinPhi, row.lat->cosPhi},
                                    row.constraintZ));
}

template <class Ending, class Model>
using RowFiller = void (*)(const Model&, const RowSpan<Ending>&, ScalarNodes<Ending, Model>);

template <class Ending, class Model>
void fillRowScalar(const Model& model, const RowSpan<Ending>& row, ScalarNodes<Ending, Model>) {
  scalarNodes(model, row, 0, row.cols);
}

// The widest pack this CPU runs: AVX2 where the CPU has it and the library was built with
// it, else the baseline vector width (two lanes of SSE2 on x86-64).
template <class Ending, class Model>
RowFiller<Ending, Model> widestRowFiller() {
#if defined(GDOP_HAVE_AVX2_KERNELS)
  if (cpuHasAvx2()) return &fillRowAvx2<Ending, Model>;
#endif
  return &fillRowLanes<BaselineLanes, Ending, Model>;
}

// Writes every node of the grid as Ending ends it; rowAt(first) gives where the row whose
// first node is node `first` of the grid goes.
template <class Ending, class Model, class RowAt>
void fillMaps(const Model& model, const Grid& grid, const Options& options, const RowAt& rowAt) {
  if (grid.nodeCount() == 0) return;  // an empty grid has no axis values to visit
  const std::size_t cols = grid.longitudesDeg().size();
  if (options.evaluation == Evaluation::literal) {
    parallelRows(grid.latCount(), options.threads, [&](std::int32_t begin, std::int32_t end) {
      fillRowsLiteral<Ending>(model, grid, begin, end, rowAt);
    });
    return;
  }
  const NodeTables tables(grid);
  const RowFiller<Ending, Model> fill =
      options.evaluation == Evaluation::scalar     ? &fillRowScalar<Ending, Model>
      : options.evaluation == Evaluation::baseline ? &fillRowLanes<BaselineLanes, Ending, Model>
                                                   : widestRowFiller<Ending, Model>();
  parallelRows(grid.latCount(), options.threads, [&](std::int32_t begin, std::int32_t end) {
    for (std::int32_t i = begin; i < end; ++i) {
      const std::size_t r = static_cast<std::size_t>(i);
      fill(model,
           {tables.sinLon.data(), tables.cosLon.data(), cols, &tables.rows[r],
            numerics::constraintZ(tables.rows[r]), rowAt(r * cols)},
           &scalarNodes<Ending, Model>);
    }
  });
}

// The maps of one system over a grid, ended as Ending says (the GDOP map by default).
template <class Ending = GdopEnding, class Model>
typename Ending::Maps computeWith(const Model& model, const Grid& grid, const Options& options) {
  typename Ending::Maps maps = Ending::unfilled(grid);
  fillMaps<Ending>(model, grid, options,
                   [&maps](std::size_t first) { return Ending::row(maps, first); });
  return maps;
}

// The GDOP map written into storage the caller owns.
template <class Model>
void computeWithInto(const Model& model, const Grid& grid, std::span<double> values,
                     const Options& options) {
  if (values.size() != grid.nodeCount())
    throw std::invalid_argument("gdop: values: the storage holds " +
                                std::to_string(values.size()) + " doubles, the " +
                                std::to_string(grid.latCount()) + " x " +
                                std::to_string(grid.lonCount()) + " grid has " +
                                std::to_string(grid.nodeCount()) + " nodes");
  double* const out = values.data();
  fillMaps<GdopEnding>(model, grid, options, [out](std::size_t first) { return out + first; });
}

}  // namespace gdop::frame
