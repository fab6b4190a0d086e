/*
 * Tabulates latitude terms per row and the sine and cosine of longitude per column, ahead of the
 * node loops.
 */
#include "frame/dispatch.hpp"

namespace gdop::frame {

NodeTables::NodeTables(const Grid& grid, Evaluation evaluation) {
  // Literal evaluation leaves all three tables empty, so its loops must not index them.
  if (evaluation == Evaluation::literal) return;
  rows_.reserve(grid.latitudesDeg().size());
  for (double lat : grid.latitudesDeg()) rows_.push_back(numerics::latitudeTerms(lat, 0.0));
  sinLon_.reserve(grid.longitudesDeg().size());
  cosLon_.reserve(grid.longitudesDeg().size());
  for (double lon : grid.longitudesDeg()) {
    const numerics::LongitudeTerms t = numerics::longitudeTerms(lon);
    sinLon_.push_back(t.sinLambda);
    cosLon_.push_back(t.cosLambda);
  }
}

}  // namespace gdop::frame
