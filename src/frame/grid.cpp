/*
 * Builds the node axes of a map, either from an area and a step or from axis values the caller
 * supplies, and cuts bands of rows out of a grid. Both public constructors validate first, then
 * set the counts, and fill the axes last. A grid with no nodes keeps its counts but leaves both
 * axes empty, so code that indexes an axis must test nodeCount() first.
 */
#include "frame/grid.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "gdop/gdop.hpp"

namespace gdop {
namespace frame {

// Truncates toward zero: 0 to 1 by 0.3 gives 4.33, so 4 nodes. A range inverted by less than two
// steps gives 0, and a negative step walks an inverted range: 10 to 9 by -1 gives 2.
std::int32_t gridCount(double minDeg, double maxDeg, double stepDeg) {
  const double count = (maxDeg - minDeg) / stepDeg + 1.0;
  // Outside (-2^31 - 1, 2^31) truncation does not fit; NaN fails both comparisons.
  if (!(count > -2147483649.0 && count < 2147483648.0))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(count);
}

namespace {

// A number as the caller wrote it: the shortest text that reads back as the same double
// (std::to_string's six decimals print a step of 1e-9 as 0.000000).
std::string shortest(double value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

std::string describe(const char* axis, double minDeg, double maxDeg, double stepDeg) {
  return std::string(axis) + " range " + shortest(minDeg) + " to " + shortest(maxDeg) +
         " with step " + shortest(stepDeg);
}

std::int32_t checkedCount(const char* axis, double minDeg, double maxDeg, double stepDeg) {
  if (!std::isfinite(minDeg) || !std::isfinite(maxDeg))
    throw std::invalid_argument("gdop: area: the " + std::string(axis) +
                                " bounds must be finite numbers");
  const std::int32_t n = gridCount(minDeg, maxDeg, stepDeg);
  // Zero passes and makes an empty grid. The minimum that gridCount returns for an unrepresentable
  // count is negative, so it is caught here too.
  if (n < 0)
    throw std::invalid_argument("gdop: area and step: the " +
                                describe(axis, minDeg, maxDeg, stepDeg) +
                                " gives no valid node count (the range is inverted by two steps or "
                                "more, or holds more than 2^31 - 1 steps)");
  return n;
}

std::vector<double> accumulatedAxis(double first, double stepDeg, std::int32_t count) {
  std::vector<double> axis(static_cast<std::size_t>(count));
  double value = first;
  for (std::int32_t k = 0; k < count; ++k) {
    axis[static_cast<std::size_t>(k)] = value;
    // Repeated addition carries its rounding along: from 0 by 0.1, node 10 is 0.9999999999999999,
    // not 1.0. Computing first + k * stepDeg instead would move nodes and change map values.
    value = value + stepDeg;
  }
  return axis;
}

}  // namespace
}  // namespace frame

Grid::Grid(const Area& area, double stepDeg) {
  // An infinite step is a step larger than any area: one node on each axis.
  if (std::isnan(stepDeg) || stepDeg == 0.0)
    throw std::invalid_argument("gdop: step: must be a non-zero number of degrees, got " +
                                frame::shortest(stepDeg));
  const std::int32_t latCount =
      frame::checkedCount("latitude", area.latMinDeg, area.latMaxDeg, stepDeg);
  const std::int32_t lonCount =
      frame::checkedCount("longitude", area.lonMinDeg, area.lonMaxDeg, stepDeg);
  // Widened to 64 bits because the product of two valid counts can overflow 32: 50000 x 50000 is
  // 2.5e9 nodes, which is rejected.
  if (static_cast<std::int64_t>(latCount) * lonCount > std::numeric_limits<std::int32_t>::max())
    throw std::invalid_argument("gdop: area and step: " + std::to_string(latCount) + " x " +
                                std::to_string(lonCount) +
                                " nodes exceed the largest map of 2^31 - 1 nodes");
  latCount_ = latCount;
  lonCount_ = lonCount;
  // Returning here also avoids allocating a huge axis when the other one has no nodes.
  if (nodeCount() == 0) return;
  lat_ = frame::accumulatedAxis(area.latMinDeg, stepDeg, latCount);
  lon_ = frame::accumulatedAxis(area.lonMinDeg, stepDeg, lonCount);
}

Grid::Grid(std::vector<double> latitudesDeg, std::vector<double> longitudesDeg) {
  for (const std::vector<double>* axis : {&latitudesDeg, &longitudesDeg})
    for (double v : *axis)
      if (!std::isfinite(v))
        throw std::invalid_argument(std::string("gdop: ") +
                                    (axis == &latitudesDeg ? "latitudes" : "longitudes") +
                                    ": every axis value must be a finite number of degrees");
  const std::size_t limit = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
  const std::size_t rows = latitudesDeg.size(), cols = longitudesDeg.size();
  // Dividing avoids overflow where size_t has 32 bits, and cols != 0 protects the division. The
  // separate limits keep the casts below in range even when the other axis is empty.
  if (rows > limit || cols > limit || (cols != 0 && rows > limit / cols))
    throw std::invalid_argument("gdop: latitudes and longitudes: " + std::to_string(rows) +
                                " x " + std::to_string(cols) +
                                " nodes exceed the largest map of 2^31 - 1 nodes");
  latCount_ = static_cast<std::int32_t>(rows);
  lonCount_ = static_cast<std::int32_t>(cols);
  if (nodeCount() == 0) return;
  lat_ = std::move(latitudesDeg);
  lon_ = std::move(longitudesDeg);
}

// The rows are half-open, so rowBegin == rowEnd is a valid empty band. The axes are copied, and
// the band does not depend on this grid's lifetime.
Grid Grid::rowBand(std::int32_t rowBegin, std::int32_t rowEnd) const {
  if (rowBegin < 0 || rowBegin > rowEnd || rowEnd > latCount_)
    throw std::out_of_range("gdop: Grid::rowBand: rows [" + std::to_string(rowBegin) + ", " +
                            std::to_string(rowEnd) + ") are not within the grid's " +
                            std::to_string(latCount_) + " rows");
  Grid band;
  band.latCount_ = rowEnd - rowBegin;
  band.lonCount_ = lonCount_;
  // Must precede the copy: a grid with rows but no columns has an empty lat_, and offsetting its
  // iterators would run past the end.
  if (band.nodeCount() == 0) return band;
  band.lat_.assign(lat_.begin() + rowBegin, lat_.begin() + rowEnd);
  band.lon_ = lon_;
  return band;
}

}  // namespace gdop
