/*
 * Works out, for a grid of emitter nodes, whether terrain blocks the way to a station on the
 * ground or a satellite, and how much a blocked way to a linked station loses. A raster is checked
 * on construction and then surveyed; the survey's block maxima let the ground walk pass over
 * stretches, and its fingerprint enters the keys of kept results. TerrainSight looks up each
 * receiver's grid of factors in a store shared by the whole process and, on a miss, walks every
 * node's path on threads and keeps the result. Both walks place knots on the great circle and
 * sample along straight raster lines between them. A factor is 1 for a clear path, infinity for a
 * blocked one that cannot be used, and a power ratio for one bent over an edge.
 */
#include "frame/terrain_paths.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <list>
#include <mutex>
#include <string>
#include <utility>

#include "frame/parallel_rows.hpp"
#include "numerics/constants.hpp"
#include "numerics/elementary.hpp"
#include "numerics/ellipsoid.hpp"

namespace gdop::frame {
namespace {

// Serves as the clearance of a path with no ground sample, as the factor of a blocked path, and as
// the mark of a block holding no data.
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kRadiansPerDegree = numerics::kDegreeFactor;  // the library's, as its stations' axes
// Exact great-circle points every so many samples, the samples between them on the
// straight line of raster coordinates: over 32 samples of a 3-arc-second raster (3 km)
// that line strays from the great circle by a few centimetres.
constexpr std::int64_t kSamplesPerKnot = 32;
// What a stretch passed over keeps to spare beyond its bound, over any rounding.
constexpr double kPassOverM = 1e-3;
// Where a knot's whole stretch cannot be passed over, its pieces of this many samples are
// tried one by one.
constexpr std::int64_t kSamplesPerPiece = 8;
// 10^(6.9 / 10): J's constant term as a power ratio.
constexpr double kTenToThePower069 = 4.897788193684462;

// Does not return: the raster's constructor and the coverage check end here, before any node is
// walked.
[[noreturn]] void refuseTerrain(const std::string& key, const std::string& reason) {
  throw NetworkRefusal({"", key, std::nullopt}, reason, "gdop: Network: " + key + ": " + reason);
}

// Ten significant digits take at most 17 characters, as in -1.234567891e-308, so the buffer holds
// every double.
std::string number(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", x);
  return text;
}

struct Unit {
  double x, y, z;
};

// sin and cos of the small angles of a path (its length over the Earth's radius): the
// series' next terms are below 1e-22 for |x| <= 0.1; longer paths take the library's sin.
double pathSin(double x) {
  // The negated test sends a not-a-number to the library too, instead of into the series.
  if (!(std::fabs(x) <= 0.1)) return numerics::sin(x);
  const double x2 = x * x;
  // Nested so that each division builds the next factorial: 6, then 6 x 20 = 120, up to 11!, which
  // ends the series at x^11.
  return x * (1.0 - x2 / 6.0 * (1.0 - x2 / 20.0 * (1.0 - x2 / 42.0 * (1.0 - x2 / 72.0 * (1.0 - x2 / 110.0)))));
}

double pathCos(double x) {
  if (!(std::fabs(x) <= 0.1)) return numerics::cos(x);
  const double x2 = x * x;
  // The same nesting for the even powers: 2, 2 x 12 = 24, up to 10!.
  return 1.0 - x2 / 2.0 * (1.0 - x2 / 12.0 * (1.0 - x2 / 30.0 * (1.0 - x2 / 56.0 * (1.0 - x2 / 90.0))));
}

// The result has unit length only if the weights make it so, as the sine weights of a great circle
// do; nothing is normalised here.
Unit combined(double p, const Unit& a, double q, const Unit& b) {
  return {p * a.x + q * b.x, p * a.y + q * b.y, p * a.z + q * b.z};
}

// The angle atan2(y, x) of a small turn (|y| much less than x), by its series where it
// is short: a path's knots lie a few kilometres apart.
double smallTurn(double y, double x) {
  const double u = y / x;
  // At a pole both arguments can be zero: u is then not-a-number, the test fails, and atan2(0, 0)
  // gives a turn of 0.
  if (!(std::fabs(u) <= 0.05) || !(x > 0.0)) return std::atan2(y, x);
  const double u2 = u * u;
  // The first term left out, u^13 / 13, is below 1e-18 at u = 0.05, less than the rounding of the
  // result.
  return u * (1.0 - u2 * (1.0 / 3.0 - u2 * (1.0 / 5.0 - u2 * (1.0 / 7.0 - u2 * (1.0 / 9.0 - u2 / 11.0)))));
}

// Walks the knots of a great circle from a point whose longitude and latitude are known:
// each knot's are the last one's plus the small turns between their unit vectors, about
// the polar axis and in the meridian, with no arc tangent of the whole angle.
class KnotWalk {
 public:
  // The unit vector and the degrees must describe the same point, since every later knot is
  // reckoned from both. rho is the distance from the polar axis, the cosine of the latitude.
  KnotWalk(const Unit& start, double lonDeg, double latDeg)
      : last_(start), rho_(std::sqrt(start.x * start.x + start.y * start.y)), lonDeg_(lonDeg), latDeg_(latDeg) {}

  // Moves the walk to v and gives its raster coordinates. Knots must come in path order and close
  // together, because each call adds its turn to the position the last call left.
  void step(const TerrainRaster& raster, const Unit& v, double& x, double& y) {
    const double rho = std::sqrt(v.x * v.x + v.y * v.y);
    // Cross and dot product of the two equatorial projections: sine and cosine of the longitude
    // difference, both scaled by the same product of radii, which cancels in the quotient. The sum
    // is not wrapped, so a turn of 0.02 from 179.99 gives 180.01 and the line between the knots
    // stays short.
    lonDeg_ += smallTurn(last_.x * v.y - last_.y * v.x, last_.x * v.x + last_.y * v.y) / kRadiansPerDegree;
    // The same in the meridian, where (rho, z) are cosine and sine of the latitude: sin(b - a) =
    // cos a sin b - sin a cos b.
    latDeg_ += smallTurn(rho_ * v.z - last_.z * rho, rho_ * rho + last_.z * v.z) / kRadiansPerDegree;
    last_ = v;
    rho_ = rho;
    x = raster.column(lonDeg_);
    y = raster.row(latDeg_);
  }

 private:
  Unit last_;
  double rho_;
  double lonDeg_, latDeg_;
};

// A multiplication carries differences only towards higher bits; the shift folds them back down
// before the next word. Unsigned overflow wraps by definition.
std::uint64_t mixed(std::uint64_t h, std::uint64_t word, std::uint64_t multiplier) {
  h ^= word;
  h *= multiplier;
  return h ^ (h >> 29);
}

}  // namespace

// Borrows the heights, so the terrain must outlive the raster. The block maxima, the highest point
// and the fingerprint are not made here: survey() has to run before anything reads them.
TerrainRaster::TerrainRaster(const Network::Terrain& t)
    : heights_(t.heightsM.data()),
      rows_(t.rows),
      cols_(t.cols),
      westLonDeg_(t.westLonDeg),
      northLatDeg_(t.northLatDeg),
      cellLonDeg_(t.cellLonDeg),
      cellLatDeg_(t.cellLatDeg) {
  // A cell needs two rows and two columns, and the block counts in survey() start from rows - 2
  // and cols - 2.
  if (t.rows < 2 || t.cols < 2)
    refuseTerrain("terrain", "expected a raster of at least 2 x 2 heights, got " + std::to_string(t.rows) + " x " +
                                 std::to_string(t.cols));
  // Widened before multiplying: 50000 x 50000 heights would overflow 32 bits.
  if (t.heightsM.size() != static_cast<std::size_t>(t.rows) * static_cast<std::size_t>(t.cols))
    refuseTerrain("terrain", "the raster holds " + std::to_string(t.heightsM.size()) + " heights, " +
                                 std::to_string(t.rows) + " x " + std::to_string(t.cols) + " expected");
  // Written as a negated conjunction so that a not-a-number fails it as well.
  if (!(t.cellLonDeg > 0.0 && t.cellLatDeg > 0.0 && std::isfinite(t.cellLonDeg) && std::isfinite(t.cellLatDeg)))
    refuseTerrain("terrain", "the cell sizes must be positive and finite, got " + number(t.cellLonDeg) + " x " +
                                 number(t.cellLatDeg) + " deg");
  // Coordinates count elements, not cells: a raster of 101 rows ends at row 100, and with cells of
  // 0.1 degrees spans 10 degrees.
  lastColumn_ = cols_ - 1.0;
  lastRow_ = rows_ - 1.0;
  const double southLatDeg = northLatDeg_ - lastRow_ * cellLatDeg_;
  if (!(std::isfinite(westLonDeg_) && northLatDeg_ <= 90.0 && southLatDeg >= -90.0))
    refuseTerrain("terrain", "the raster must lie on the globe: its north edge " + number(northLatDeg_) +
                                 " deg, south edge " + number(southLatDeg) + " deg, west edge " +
                                 number(westLonDeg_) + " deg");
  // Meridians converge towards the poles, so the row farthest from the equator has the narrowest
  // cells and sets the step for the whole raster.
  const double farthestLatDeg = std::max(std::fabs(northLatDeg_), std::fabs(southLatDeg));
  const double metresPerDegree = kPathEarthRadiusM * kRadiansPerDegree;
  // Near a pole the east-west cells shrink to nothing; a tenth of the north-south side is
  // still far finer than the raster resolves.
  const double eastWestM = std::max(cellLonDeg_ * metresPerDegree * numerics::cos(farthestLatDeg * kRadiansPerDegree),
                                    0.1 * cellLatDeg_ * metresPerDegree);
  // The shorter side of a cell: for square cells reaching latitude 60, half their north-south
  // side, as cos 60 = 0.5.
  sampleStepM_ = std::min(cellLatDeg_ * metresPerDegree, eastWestM);
}

// Reads every height once for the highest point and the fingerprint, then again by blocks for the
// maxima that highestOver() looks up.
void TerrainRaster::survey() {
  highestM_ = -kInfinity;
  // Two running hashes with different starts and multipliers, so that rasters agreeing in one are
  // still told apart by the other.
  std::uint64_t a = 0xcbf29ce484222325u, b = 0x84222325cbf29ce4u;
  const std::size_t count = static_cast<std::size_t>(rows_) * static_cast<std::size_t>(cols_);
  for (std::size_t k = 0; k < count; ++k) {
    const float h = heights_[k];
    // The comparison is false for a not-a-number, so elements without data leave the maximum
    // alone; a raster with no data at all keeps -infinity.
    if (h > highestM_) highestM_ = h;
    std::uint32_t bits;
    std::memcpy(&bits, &h, sizeof bits);
    a = mixed(a, bits, 0x100000001b3u);
    // Adding the position makes the second hash depend on where a height stands as well as on its
    // value.
    b = mixed(b, bits + k, 0x9e3779b97f4a7c15u);
  }
  // The same heights laid out in another shape or at another place on the globe give other paths,
  // so these belong to the fingerprint.
  for (const double v : {double(rows_), double(cols_), westLonDeg_, northLatDeg_, cellLonDeg_, cellLatDeg_}) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    a = mixed(a, bits, 0x100000001b3u);
    b = mixed(b, bits, 0x9e3779b97f4a7c15u);
  }
  fingerprint_[0] = a;
  fingerprint_[1] = b;
  // Each block's highest element, its last row and column shared with the next block's
  // first, so that every cell's four corners lie in the block of its north-west corner.
  blockCols_ = (cols_ - 2) / kBlock + 1;
  // The last cell's north-west corner is at row rows - 2, so its block is the last one needed; a
  // raster of two rows has one.
  const std::int32_t blockRows = (rows_ - 2) / kBlock + 1;
  blockHighest_.resize(static_cast<std::size_t>(blockRows) * blockCols_);
  for (std::int32_t bi = 0; bi < blockRows; ++bi)
    for (std::int32_t bj = 0; bj < blockCols_; ++bj) {
      float highest = -std::numeric_limits<float>::infinity();
      for (std::int32_t i = bi * kBlock; i <= std::min(bi * kBlock + kBlock, rows_ - 1); ++i) {
        const float* row = heights_ + static_cast<std::size_t>(i) * cols_;
        // One element without data makes the whole block infinite, and max() keeps it so. No
        // finite ray stands above such a block, so its samples are walked and the missing data is
        // noticed.
        for (std::int32_t j = bj * kBlock; j <= std::min(bj * kBlock + kBlock, cols_ - 1); ++j)
          highest = row[j] == row[j] ? std::max(highest, row[j]) : std::numeric_limits<float>::infinity();
      }
      blockHighest_[static_cast<std::size_t>(bi) * blockCols_ + bj] = highest;
    }
}

// An upper bound on the ground in the given cells, named by their north-west corners, both ends
// included. Whole blocks are taken, so the answer may exceed the true maximum but never falls
// short of it.
double TerrainRaster::highestOver(std::int32_t iLow, std::int32_t iHigh, std::int32_t jLow, std::int32_t jHigh) const {
  float highest = -std::numeric_limits<float>::infinity();
  for (std::int32_t bi = iLow / kBlock; bi <= iHigh / kBlock; ++bi)
    for (std::int32_t bj = jLow / kBlock; bj <= jHigh / kBlock; ++bj)
      highest = std::max(highest, blockHighest_[static_cast<std::size_t>(bi) * blockCols_ + bj]);
  return highest;
}

// The tolerance kEdge admits a node that rounding puts just outside the outermost elements. A
// not-a-number coordinate is not covered.
bool TerrainRaster::covers(double lonDeg, double latDeg) const {
  const double x = column(lonDeg), y = row(latDeg);
  return x >= -kEdge && y >= -kEdge && x <= lastColumn_ + kEdge && y <= lastRow_ + kEdge;
}

// Puts the latitude and longitude on a unit sphere, on which the paths are great circles. The
// sines and cosines must be those of p, as only the raster coordinates are taken from its degrees.
PathEnd pathEnd(const TerrainRaster& raster, const GeodeticPoint& p, double sinLat, double cosLat, double sinLon,
                double cosLon) {
  return {p, {cosLat * cosLon, cosLat * sinLon, sinLat}, raster.column(p.lonDeg), raster.row(p.latDeg)};
}

PathEnd pathEnd(const TerrainRaster& raster, const GeodeticPoint& p) {
  const double lon = p.lonDeg * kRadiansPerDegree, lat = p.latDeg * kRadiansPerDegree;
  return pathEnd(raster, p, numerics::sin(lat), numerics::cos(lat), numerics::sin(lon), numerics::cos(lon));
}

// Walks the samples strictly between the two ends and keeps the smallest margin of the ray over
// the ground. What is wanted decides how much is done: clear stops at the first negative margin,
// so its clearance is good for its sign alone; noData returns at the first sample without a height
// and computes no margin; clearanceAndNu also keeps the greatest nu and walks every sample. The
// raster must have been surveyed.
GroundPath groundPath(const TerrainRaster& raster, const PathRule& rule, const PathEnd& aEnd, const PathEnd& eEnd,
                      PathWant want) {
  // Starting values that any sample replaces. A path left without samples counts as clear.
  GroundPath out{kInfinity, -kInfinity, false};
  const GeodeticPoint& a = aEnd.point;
  const GeodeticPoint& e = eEnd.point;
  const Unit va{aEnd.unit[0], aEnd.unit[1], aEnd.unit[2]}, ve{eEnd.unit[0], eEnd.unit[1], eEnd.unit[2]};
  const Unit cross{va.y * ve.z - va.z * ve.y, va.z * ve.x - va.x * ve.z, va.x * ve.y - va.y * ve.x};
  const double sinTheta = std::sqrt(cross.x * cross.x + cross.y * cross.y + cross.z * cross.z);
  // From sine and cosine together the angle stays accurate for short paths, where an arc cosine
  // would lose its digits.
  const double theta = std::atan2(sinTheta, va.x * ve.x + va.y * ve.y + va.z * ve.z);
  const double d = kPathEarthRadiusM * theta;
  // Rounded up so that samples lie no farther apart than the raster's step: 100 m at a step of 30
  // m gives M = 4 and samples at 25, 50 and 75 m.
  const auto M = static_cast<std::int64_t>(std::ceil(d / raster.sampleStepM()));
  // Also catches coinciding ends, whose sinTheta of 0 would be divided by below.
  if (M < 2) return out;  // no sample between the ends
  const double inverseM = 1.0 / static_cast<double>(M);
  const double rise = e.heightM - a.heightM;
  const bool fresnel = rule.wavelengthM > 0.0;
  const bool stopWhenBlocked = want == PathWant::clear;
  const bool onlyNoData = want == PathWant::noData;
  const bool wantsNu = fresnel && want == PathWant::clearanceAndNu;
  const double bulgeScale = d * d * rule.inverseTwoKR;  // the bulge is bulgeScale t (1 - t)
  double x0 = aEnd.x, y0 = aEnd.y;
  KnotWalk walk(va, a.lonDeg, a.latDeg);
  for (std::int64_t knot = 0; knot < M; knot += kSamplesPerKnot) {
    // The last stretch may be short: M = 70 gives knots at 0, 32, 64 and 70.
    const std::int64_t next = std::min(knot + kSamplesPerKnot, M);
    // The final knot is the end itself, with the coordinates it came with instead of the walk's
    // sum of turns.
    double x1 = eEnd.x, y1 = eEnd.y;
    if (next < M) {
      const double t = static_cast<double>(next) * inverseM;
      // The point at fraction t of the arc: the weights sin((1 - t) theta) / sin(theta) and sin(t
      // theta) / sin(theta) keep it on the unit sphere.
      walk.step(raster, combined(pathSin((1.0 - t) * theta) / sinTheta, va, pathSin(t * theta) / sinTheta, ve), x1,
                y1);
    }
    const double span = static_cast<double>(next - knot);
    const double dx = (x1 - x0) / span, dy = (y1 - y0) / span;
    // The raster is a rectangle, so a straight line between two points inside stays inside and its
    // samples can skip the bounds test.
    const bool inside = raster.inside(x0, y0) && raster.inside(x1, y1);
    // Samples first..last of the stretch, on the line from this knot: passed over where
    // the least ray height over the bulge and the Fresnel share (the ray linear in t, the
    // bulge and F1 greatest where t (1 - t) is) stands above the highest ground under
    // them by a millimetre more than the walk still looks for, so that no sample passed
    // over could have changed its outcome, whatever the rounding.
    // Not tried at the ends, where the ray stands within its mast's height of the ground.
    // Looking for no data alone, a stretch is passed over where no cell under it has any.
    const bool mayPassOver = inside && (onlyNoData || (!wantsNu && knot > 0 && next < M));
    const auto passOver = [&](std::int64_t first, std::int64_t last) {
      // An empty stretch occurs when the last knot is followed by the end alone: with M = 33, knot
      // 32 has first = 33 and last = 32. The loop below then runs zero times.
      if (!mayPassOver || first > last) return false;
      const double xa = x0 + dx * static_cast<double>(first - knot), xb = x0 + dx * static_cast<double>(last - knot);
      const double ya = y0 + dy * static_cast<double>(first - knot), yb = y0 + dy * static_cast<double>(last - knot);
      // Inside the raster coordinates are not negative, so the cast truncates to the north-west
      // corner of the cell.
      const double ground = raster.highestOver(
          static_cast<std::int32_t>(std::min(ya, yb)), static_cast<std::int32_t>(std::max(ya, yb)),
          static_cast<std::int32_t>(std::min(xa, xb)), static_cast<std::int32_t>(std::max(xa, xb)));
      if (onlyNoData) return ground < kInfinity;
      const double tLow = static_cast<double>(first) * inverseM, tHigh = static_cast<double>(last) * inverseM;
      // t (1 - t) peaks at 0.5 and falls off on both sides, so the nearest point of the stretch
      // has its maximum: from 0.6 to 0.7 that is 0.6, giving 0.24.
      const double tMiddle = std::clamp(0.5, tLow, tHigh);
      const double widest = tMiddle * (1.0 - tMiddle);
      const double lowest = a.heightM + rise * (rise < 0.0 ? tHigh : tLow) - bulgeScale * widest -
                            (fresnel ? rule.fresnelClearance * std::sqrt(rule.wavelengthM * d * widest) : 0.0);
      // For a clearance, the stretch must stand above the smallest margin so far; that starts at
      // infinity, so nothing is passed over before a sample has been measured.
      if (!(lowest - ground > (stopWhenBlocked ? 0.0 : out.clearanceM) + kPassOverM)) return false;
      // Records the bound in place of the margins not computed; it is positive here, so the sign
      // stays right.
      if (stopWhenBlocked) out.clearanceM = std::min(out.clearanceM, lowest - ground);
      return true;
    };
    // The sample on the next knot belongs to this stretch, the far end of the path to none.
    const std::int64_t last = std::min(next, M - 1);
    if (passOver(knot + 1, last)) {
      // The next stretch starts from this knot even when no sample of this one was read.
      x0 = x1;
      y0 = y1;
      continue;
    }
    for (std::int64_t piece = knot + 1; piece <= last; piece += kSamplesPerPiece) {
      const std::int64_t pieceLast = std::min(piece + kSamplesPerPiece - 1, last);
      if (passOver(piece, pieceLast)) continue;
      for (std::int64_t m = piece; m <= pieceLast; ++m) {
        const double along = static_cast<double>(m - knot);
        const double x = x0 + dx * along, y = y0 + dy * along;
        const double hg = inside ? raster.heightInside(x, y) : raster.heightAt(x, y);
        // True only for a not-a-number, a sample without a height. It is reported and otherwise
        // left out: it neither blocks the path nor lowers the clearance.
        if (hg != hg) {
          out.noData = true;
          if (onlyNoData) return out;
          continue;
        }
        if (onlyNoData) continue;
        const double t = static_cast<double>(m) * inverseM;
        const double d1 = d * t, d2 = d - d1;
        // Height of the straight ray over ground raised by the Earth's bulge. Midway on 20 km,
        // with an earth radius factor of 4/3 and a radius of 6371 km, the bulge is 1e8 / 1.699e7 =
        // 5.9 m.
        const double c = (a.heightM + rise * t) - (hg + d1 * d2 * rule.inverseTwoKR);
        double margin = c;
        if (fresnel) {
          // Radius of the first Fresnel zone: 38.7 m midway on 20 km at a wavelength of 0.3 m.
          // Samples never fall on the ends, so it is not zero where nu divides by it.
          const double F1 = std::sqrt(rule.wavelengthM * d1 * d2 / d);
          margin = c - rule.fresnelClearance * F1;
          // Positive where the ground rises above the ray, 0 where the ray grazes it. The greatest
          // nu, not the least clearance, marks the edge that costs most.
          if (wantsNu) out.worstNu = std::max(out.worstNu, -c * std::sqrt(2.0) / F1);
        }
        out.clearanceM = std::min(out.clearanceM, margin);
        if (stopWhenBlocked && margin < 0.0) return out;
      }
    }
    x0 = x1;
    y0 = y1;
  }
  return out;
}

// True if no sampled ground out to the horizon rises above the ray from the node. noData is set,
// never cleared, so the caller must start it at false; it tells of the samples read before the
// answer was known.
bool skyClear(const TerrainRaster& raster, double inverseTwoKR, const PathEnd& nodeEnd, double azimuthRad,
              double tanElevation, double horizonM, bool& noData) {
  const GeodeticPoint& node = nodeEnd.point;
  const Unit vn{nodeEnd.unit[0], nodeEnd.unit[1], nodeEnd.unit[2]};
  // The sphere's east and north at the node, from its unit vector.
  const double cosLat = std::sqrt(vn.x * vn.x + vn.y * vn.y);
  // On the polar axis the longitude has no meaning, and a fixed one avoids dividing by zero.
  const double cosLon = cosLat > 0.0 ? vn.x / cosLat : 1.0, sinLon = cosLat > 0.0 ? vn.y / cosLat : 0.0;
  const Unit east{-sinLon, cosLon, 0.0};
  const Unit north{-vn.z * cosLon, -vn.z * sinLon, cosLat};
  // The azimuth runs from north towards east, as atan2(E, N) gives it.
  const Unit toward = combined(numerics::cos(azimuthRad), north, numerics::sin(azimuthRad), east);
  const auto M = static_cast<std::int64_t>(std::ceil(horizonM / raster.sampleStepM()));
  const double step = horizonM / static_cast<double>(M);
  // The ray's height over the bulged ground, h + s tan(e) - s^2 / (2 k R), is concave in
  // s: beyond s its least is at s or at the horizon, and once that clears the raster's
  // highest point no later sample can block.
  const auto rayAbove = [&](double s) { return node.heightM + s * tanElevation - s * s * inverseTwoKR; };
  const double atHorizon = rayAbove(horizonM);
  KnotWalk walk(vn, node.lonDeg, node.latDeg);
  // Advances the walk, so it has to be called with growing distances, once for each knot.
  const auto point = [&](double s) {
    double x, y;
    walk.step(raster, combined(pathCos(s / kPathEarthRadiusM), vn, pathSin(s / kPathEarthRadiusM), toward), x, y);
    return std::pair{x, y};
  };
  double x0 = nodeEnd.x, y0 = nodeEnd.y;
  for (std::int64_t knot = 0; knot < M; knot += kSamplesPerKnot) {
    if (std::min(rayAbove(static_cast<double>(knot) * step), atHorizon) > raster.highestM()) return true;
    const std::int64_t next = std::min(knot + kSamplesPerKnot, M);
    const auto [x1, y1] = point(static_cast<double>(next) * step);
    const double span = static_cast<double>(next - knot);
    const double dx = (x1 - x0) / span, dy = (y1 - y0) / span;
    const bool inside = raster.inside(x0, y0) && raster.inside(x1, y1);
    // The sample at the horizon is included, unlike the far end of a ground path: no mast stands
    // there.
    for (std::int64_t m = knot + 1; m <= next; ++m) {
      const double along = static_cast<double>(m - knot);
      const double x = x0 + dx * along, y = y0 + dy * along;
      const double hg = inside ? raster.heightInside(x, y) : raster.heightAt(x, y);
      if (hg != hg) {
        noData = true;
        continue;
      }
      const double s = static_cast<double>(m) * step;
      // The bulge is added to the ground here, where rayAbove subtracts it from the ray. Ground
      // that just touches the ray does not block.
      if (hg + s * s * inverseTwoKR > node.heightM + s * tanElevation) return false;
    }
    x0 = x1;
    y0 = y1;
  }
  return true;
}

// Loss over a single knife edge, 0 where the ray clears it well. At nu = 0, v = -0.1 and the root
// term is 0.905, so the loss is 6.9 - 0.87 = 6.03 dB. A nu of -infinity or not-a-number gives 0.
double knifeEdgeLossDb(double nu) {
  if (!(nu > -0.78)) return 0.0;
  const double v = nu - 0.1;
  return 6.9 + 20.0 * std::log10(std::sqrt(v * v + 1.0) + v);
}

// The same loss as a power ratio with no logarithm taken: at nu = 0, 4.898 x 0.905^2 = 4.01, which
// is 6.03 dB. The two must change together.
double knifeEdgeFactor(double nu) {
  if (!(nu > -0.78)) return 1.0;
  const double v = nu - 0.1;
  const double root = std::sqrt(v * v + 1.0) + v;
  return kTenToThePower069 * (root * root);
}

namespace {

// A receiver's sight, or the emitter's heights, kept for later calls by what they depend
// on, the least recently used dropped first beyond a bound on their memory.
class SightStore {
 public:
  using Values = std::shared_ptr<const std::vector<double>>;

  Values find(const std::string& key) {
    const std::lock_guard lock(mutex_);
    for (auto it = kept_.begin(); it != kept_.end(); ++it)
      if (it->first == key) {
        // Moves the entry to the front without copying it; the iterator stays valid, so it can
        // still be read on the next line.
        kept_.splice(kept_.begin(), kept_, it);
        return it->second;
      }
    return nullptr;
  }

  void keep(const std::string& key, const Values& values) {
    const std::lock_guard lock(mutex_);
    kept_.emplace_front(key, values);
    bytes_ += values->size() * sizeof(double);
    // The newest entry stays even if it exceeds the bound alone. Dropping an entry does not free
    // values a caller still holds, since ownership is shared.
    while (bytes_ > kBytes && kept_.size() > 1) {
      bytes_ -= kept_.back().second->size() * sizeof(double);
      kept_.pop_back();
    }
  }

 private:
  // 256 MiB, or about 33 grids of 1000 x 1000 nodes at 8 MB each.
  static constexpr std::size_t kBytes = std::size_t{256} << 20;
  std::mutex mutex_;
  std::list<std::pair<std::string, Values>> kept_;
  std::size_t bytes_ = 0;
};

// Built on first use, once even if several threads arrive together, and shared by all calls of the
// process.
SightStore& sightStore() {
  static SightStore store;
  return store;
}

// The raw bytes keep the exact value, and their fixed width keeps neighbouring fields from running
// together.
void append(std::string& key, double v) { key.append(reinterpret_cast<const char*>(&v), sizeof v); }

// Every node's value of one receiver (or of the emitter's height), row by row on threads.
template <class NodeValue>
std::shared_ptr<const std::vector<double>> everyNode(const double* latitudesDeg, std::int32_t rows,
                                                     const double* longitudesDeg, std::size_t cols, unsigned threads,
                                                     const NodeValue& value) {
  // Sized before the threads start: each writes the rows of its own range, so no lock is needed.
  // The value function is called from several threads at once.
  auto values = std::make_shared<std::vector<double>>(static_cast<std::size_t>(rows) * cols);
  double* out = values->data();
  parallelRows(rows, threads, [&](std::int32_t begin, std::int32_t end) {
    for (std::int32_t i = begin; i < end; ++i)
      for (std::size_t j = 0; j < cols; ++j)
        out[static_cast<std::size_t>(i) * cols + j] = value(latitudesDeg[i], longitudesDeg[j], i, j);
  });
  return values;
}

void checkCovers(const TerrainRaster& raster, const double* latitudesDeg, std::int32_t rows,
                 const double* longitudesDeg, std::size_t cols) {
  // The extremes are searched for, so the axes may run either way. Four corners suffice because
  // the raster is a rectangle in longitude and latitude. Both arrays must have elements.
  const auto [latLow, latHigh] = std::minmax_element(latitudesDeg, latitudesDeg + rows);
  const auto [lonLow, lonHigh] = std::minmax_element(longitudesDeg, longitudesDeg + cols);
  for (const double lat : {*latLow, *latHigh})
    for (const double lon : {*lonLow, *lonHigh})
      if (!raster.covers(lon, lat))
        refuseTerrain("terrain", "the area reaches beyond the raster: the node at lon " + number(lon) + ", lat " +
                                     number(lat) + " deg has no ground under it");
}

}  // namespace

namespace {

// The grid's nodes as path ends: the sines and cosines of every row's latitude and every
// column's longitude, worked out once.
class NodeEnds {
 public:
  // Keeps the raster and both coordinate arrays by reference, so it must not outlive them.
  NodeEnds(const TerrainRaster& raster, const double* latitudesDeg, std::int32_t rows, const double* longitudesDeg,
           std::size_t cols)
      : raster_(raster), lat_(latitudesDeg), lon_(longitudesDeg) {
    for (std::int32_t i = 0; i < rows; ++i) {
      sinLat_.push_back(numerics::sin(latitudesDeg[i] * kRadiansPerDegree));
      cosLat_.push_back(numerics::cos(latitudesDeg[i] * kRadiansPerDegree));
    }
    for (std::size_t j = 0; j < cols; ++j) {
      sinLon_.push_back(numerics::sin(longitudesDeg[j] * kRadiansPerDegree));
      cosLon_.push_back(numerics::cos(longitudesDeg[j] * kRadiansPerDegree));
    }
  }
  PathEnd at(std::int32_t i, std::size_t j, double heightM) const {
    return pathEnd(raster_, {lon_[j], lat_[i], heightM}, sinLat_[i], cosLat_[i], sinLon_[j], cosLon_[j]);
  }

 private:
  const TerrainRaster& raster_;
  const double* lat_;
  const double* lon_;
  std::vector<double> sinLat_, cosLat_, sinLon_, cosLon_;
};

}  // namespace

// Factors stand in the order of the request's receivers. heights stays null where the emitter has
// one height for all nodes.
struct TerrainSight::Kept {
  std::vector<std::shared_ptr<const std::vector<double>>> factors;
  std::shared_ptr<const std::vector<double>> heights;
};

// Fills the sight of every receiver over the whole grid before the node loop reads it. A refusal
// leaves as an exception from here.
TerrainSight::TerrainSight(const TerrainRequest* request, const double* latitudesDeg, std::int32_t rows,
                           const double* longitudesDeg, std::size_t cols, unsigned threads) {
  // kept_ stays null, and both accessors then return null.
  if (!request || rows == 0 || cols == 0) return;
  const TerrainRequest& r = *request;
  TerrainRaster raster(r.terrain);
  // Coverage is checked before the survey, so a grid that is refused costs no reading of the
  // raster.
  if (!r.terrain.allowPartial) checkCovers(raster, latitudesDeg, rows, longitudesDeg, cols);
  raster.survey();
  kept_ = std::make_unique<Kept>();
  const NodeEnds nodes(raster, latitudesDeg, rows, longitudesDeg, cols);

  // Holds what a stored grid depends on besides emitter and receiver: the raster by its
  // fingerprint instead of its address, and every coordinate. The thread count is left out because
  // it does not change the values.
  std::string gridKey;
  append(gridKey, static_cast<double>(raster.fingerprint(0)));
  append(gridKey, static_cast<double>(raster.fingerprint(1)));
  append(gridKey, static_cast<double>(rows));
  append(gridKey, static_cast<double>(cols));
  for (std::int32_t i = 0; i < rows; ++i) append(gridKey, latitudesDeg[i]);
  for (std::size_t j = 0; j < cols; ++j) append(gridKey, longitudesDeg[j]);
  std::string emitterKey = gridKey;
  // The flag separates 30 m above the ground from a fixed height of 30 m.
  append(emitterKey, r.emitterAglM ? 1.0 : 0.0);
  append(emitterKey, r.emitterAglM.value_or(r.emitterHeightM));

  SightStore& store = sightStore();
  if (r.emitterAglM) {
    // The prefix keeps the emitter's heights apart from the receivers' factors in the one store.
    const std::string key = "heights" + emitterKey;
    kept_->heights = store.find(key);
    if (!kept_->heights) {
      const double agl = *r.emitterAglM;
      kept_->heights = everyNode(latitudesDeg, rows, longitudesDeg, cols, threads,
                                 [&](double lat, double lon, std::int32_t, std::size_t) {
                                   // No data or no raster under the node: the ground is taken at the ellipsoid.
                                   const double ground = raster.heightAtPoint(lon, lat);
                                   return (ground == ground ? ground : 0.0) + agl;
                                 });
      store.keep(key, kept_->heights);
    }
  }
  const double* heights = kept_->heights ? kept_->heights->data() : nullptr;
  const auto emitterAt = [&](std::int32_t i, std::size_t j) {
    return heights ? heights[static_cast<std::size_t>(i) * cols + j] : r.emitterHeightM;
  };

  const PathRule rule{r.wavelengthM, r.terrain.fresnelClearance, 1.0 / (2.0 * r.terrain.earthRadiusFactor *
                                                                        kPathEarthRadiusM)};
  for (const TerrainRequest::Receiver& receiver : r.receivers) {
    // Whatever the two branches below read must be in this key; an input left out would let a
    // later call be given another setting's factors.
    std::string key = emitterKey;
    for (const double v : {r.terrain.earthRadiusFactor, r.terrain.fresnelClearance, r.terrain.horizonM,
                           r.wavelengthM, receiver.isSatellite ? 1.0 : 0.0, receiver.linked ? 1.0 : 0.0,
                           receiver.station.lonDeg, receiver.station.latDeg, receiver.station.heightM,
                           receiver.satellite.x, receiver.satellite.y, receiver.satellite.z})
      append(key, v);
    std::shared_ptr<const std::vector<double>> factor = store.find(key);
    if (!factor) {
      if (receiver.isSatellite) {
        const numerics::Vec3<double> p{receiver.satellite.x, receiver.satellite.y, receiver.satellite.z};
        factor = everyNode(latitudesDeg, rows, longitudesDeg, cols, threads,
                           [&](double lat, double lon, std::int32_t i, std::size_t j) {
                             const double h = emitterAt(i, j);
                             const numerics::Vec3<double> x = numerics::geodeticToEcef({lon, lat, h});
                             const numerics::LocalAxes<double> axes = numerics::localAxes(lon, lat);
                             // The line of sight in the node's local axes: E and N give the
                             // azimuth, and U over the horizontal distance is the tangent of the
                             // elevation that skyClear takes.
                             const numerics::Vec3<double> offset = p - x;
                             const double E = numerics::dot(axes.east, offset);
                             const double N = numerics::dot(axes.north, offset);
                             const double U = numerics::dot(axes.up, offset);
                             bool noData = false;
                             return skyClear(raster, rule.inverseTwoKR, nodes.at(i, j, h), std::atan2(E, N),
                                             U / std::sqrt(E * E + N * N), r.terrain.horizonM, noData)
                                        ? 1.0
                                        : kInfinity;
                           });
      } else {
        const PathEnd station = pathEnd(raster, receiver.station);
        factor = everyNode(latitudesDeg, rows, longitudesDeg, cols, threads,
                           [&](double, double, std::int32_t i, std::size_t j) {
                             // The node is the first end and the station the second. An unlinked
                             // station needs just a yes or no, so its walk may stop early.
                             const GroundPath path =
                                 groundPath(raster, rule, nodes.at(i, j, emitterAt(i, j)), station,
                                            receiver.linked ? PathWant::clearanceAndNu : PathWant::clear);
                             // With a Fresnel share in the rule, clear means that this share is
                             // free too. Infinity, from a path without samples, passes as well.
                             if (path.clearanceM >= 0.0) return 1.0;
                             if (!receiver.linked) return kInfinity;
                             return knifeEdgeFactor(path.worstNu);
                           });
      }
      store.keep(key, factor);
    }
    // Appended for hits and misses alike, so that the position equals the receiver's index in
    // factor().
    kept_->factors.push_back(std::move(factor));
  }
}

// Defined here, where Kept is a complete type, as the unique_ptr needs to delete it.
TerrainSight::~TerrainSight() = default;

// One value per node, row by row, valid while this object lives. The index is not checked against
// the number of receivers.
const double* TerrainSight::factor(int receiver) const {
  return kept_ ? kept_->factors[static_cast<std::size_t>(receiver)]->data() : nullptr;
}

const double* TerrainSight::emitterHeightsM() const {
  return kept_ && kept_->heights ? kept_->heights->data() : nullptr;
}

// Writes each node's clearance to the station and returns how many paths met a sample without
// data. The raster must already be surveyed. A null emitterHeightsM means that emitterHeightM
// holds at every node.
std::size_t clearances(const TerrainRaster& raster, const PathRule& rule, const GeodeticPoint& station,
                       const double* emitterHeightsM, double emitterHeightM, const double* latitudesDeg,
                       std::int32_t rows, const double* longitudesDeg, std::size_t cols, unsigned threads,
                       double* clearanceM) {
  std::atomic<std::size_t> noDataNodes{0};
  const NodeEnds nodes(raster, latitudesDeg, rows, longitudesDeg, cols);
  const PathEnd stationEnd = pathEnd(raster, station);
  parallelRows(rows, threads, [&](std::int32_t begin, std::int32_t end) {
    std::size_t noData = 0;
    for (std::int32_t i = begin; i < end; ++i)
      for (std::size_t j = 0; j < cols; ++j) {
        const std::size_t at = static_cast<std::size_t>(i) * cols + j;
        const double h = emitterHeightsM ? emitterHeightsM[at] : emitterHeightM;
        const GroundPath path = groundPath(raster, rule, nodes.at(i, j, h), stationEnd, PathWant::clearance);
        clearanceM[at] = path.clearanceM;
        noData += path.noData;
      }
    // Counted locally and added once per range, so the threads seldom meet at the shared counter.
    noDataNodes += noData;
  });
  return noDataNodes;
}

// Marks with 1 the nodes whose path to the station crosses a sample without data, with 0 the
// others, and returns how many were marked. An empty grid returns before the terrain is checked.
std::size_t noDataPaths(const Network::Terrain& terrain, const GeodeticPoint& station, const double* latitudesDeg,
                        std::int32_t rows, const double* longitudesDeg, std::size_t cols, unsigned threads,
                        std::uint8_t* crossed) {
  if (rows == 0 || cols == 0) return 0;
  TerrainRaster raster(terrain);
  if (!terrain.allowPartial) checkCovers(raster, latitudesDeg, rows, longitudesDeg, cols);
  raster.survey();
  const NodeEnds nodes(raster, latitudesDeg, rows, longitudesDeg, cols);
  const PathEnd stationEnd = pathEnd(raster, station);
  const PathRule rule{0.0, 0.0, 0.0};  // where the samples fall depends on the path's ends alone
  std::atomic<std::size_t> count{0};
  parallelRows(rows, threads, [&](std::int32_t begin, std::int32_t end) {
    std::size_t found = 0;
    for (std::int32_t i = begin; i < end; ++i)
      for (std::size_t j = 0; j < cols; ++j) {
        // The height of 0 has no effect: in this mode the walk ends or moves on before it works
        // out a margin.
        const bool noData = groundPath(raster, rule, nodes.at(i, j, 0.0), stationEnd, PathWant::noData).noData;
        crossed[static_cast<std::size_t>(i) * cols + j] = noData;
        found += noData;
      }
    count += found;
  });
  return count;
}

}  // namespace gdop::frame
