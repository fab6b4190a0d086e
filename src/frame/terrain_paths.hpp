// Radio paths over a raster of ground heights: whether the straight ray between an antenna
// and the emitter clears the ground, raised by the Earth's bulge under a k-factor radius,
// by a share of the first Fresnel zone; and whether the ray toward a satellite clears it
// out to a horizon. The frame works these out for every node of a grid before a map's
// node loop, once per receiver, and keeps them for the next map over the same grid.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "gdop/gdop.hpp"

namespace gdop::frame {

inline constexpr double kPathEarthRadiusM = 6371e3;  // the sphere of the paths and the bulge

// The raster as paths read it, in raster coordinates: x columns east of element (0, 0),
// y rows south of it.
class TerrainRaster {
 public:
  // Throws NetworkRefusal (key "terrain") for a raster that is malformed.
  explicit TerrainRaster(const Network::Terrain& terrain);

  double column(double lonDeg) const { return (lonDeg - westLonDeg_) / cellLonDeg_; }
  double row(double latDeg) const { return (northLatDeg_ - latDeg) / cellLatDeg_; }
  bool covers(double lonDeg, double latDeg) const;
  // The bilinear height at (x, y); NaN where a corner is no data or the point is off the
  // raster.
  double heightAt(double x, double y) const {
    if (!(x >= -kEdge && y >= -kEdge && x <= lastColumn_ + kEdge && y <= lastRow_ + kEdge)) return kNoData;
    x = std::clamp(x, 0.0, lastColumn_);
    y = std::clamp(y, 0.0, lastRow_);
    std::int32_t j = static_cast<std::int32_t>(x), i = static_cast<std::int32_t>(y);
    j -= j == cols_ - 1;  // the last column and row are the far corners of their cells
    i -= i == rows_ - 1;
    return bilinear(i, j, x - j, y - i);
  }
  // Whether (x, y) lies inside the raster short of its last row and column, where
  // heightInside gives heightAt's value without its checks: a path's stretch between two
  // such points lies inside too.
  bool inside(double x, double y) const { return x >= 0.0 && y >= 0.0 && x < lastColumn_ && y < lastRow_; }
  double heightInside(double x, double y) const {
    const std::int32_t j = static_cast<std::int32_t>(x), i = static_cast<std::int32_t>(y);
    return bilinear(i, j, x - j, y - i);
  }
  double heightAtPoint(double lonDeg, double latDeg) const { return heightAt(column(lonDeg), row(latDeg)); }

 private:
  double bilinear(std::int32_t i, std::int32_t j, double fx, double fy) const {
    const float* top = heights_ + static_cast<std::size_t>(i) * cols_ + j;
    const float* bottom = top + cols_;
    const double north = top[0] + (top[1] - double(top[0])) * fx;
    const double south = bottom[0] + (bottom[1] - double(bottom[0])) * fx;
    return north + (south - north) * fy;  // NaN when any corner is
  }

 public:
  // The path's sample spacing: the least side of a cell, east-west where the raster is
  // farthest from the equator.
  double sampleStepM() const { return sampleStepM_; }
  double highestM() const { return highestM_; }  // after survey(); -infinity for a raster of no data
  // Reads every height once (not done on construction): the highest, the highest of each
  // block of cells, and two independent hashes of the heights and the raster's numbers,
  // so a kept sight is reused only over the same ground.
  void survey();
  // After survey(): no bilinear height of a cell whose north-west corner is at element
  // (i, j), i in [iLow, iHigh], j in [jLow, jHigh], exceeds this (+infinity where such a
  // cell touches no data).
  double highestOver(std::int32_t iLow, std::int32_t iHigh, std::int32_t jLow, std::int32_t jHigh) const;
  std::uint64_t fingerprint(int which) const { return fingerprint_[which]; }

  static constexpr double kNoData = __builtin_nan("");
  // A point this close to the raster's edge, in cells, is on it: an area's edge given as
  // the raster's own lands a rounding error beyond it.
  static constexpr double kEdge = 1e-6;

 private:
  const float* heights_;
  std::int32_t rows_, cols_;
  double westLonDeg_, northLatDeg_, cellLonDeg_, cellLatDeg_;
  double lastColumn_, lastRow_;
  double sampleStepM_;
  double highestM_ = kNoData;
  static constexpr std::int32_t kBlock = 8;  // cells a side
  std::int32_t blockCols_ = 0;
  std::vector<float> blockHighest_;
  std::uint64_t fingerprint_[2] = {};
};

// How a path is judged: the carrier's wavelength (0: no Fresnel term), the share of F1 the
// ray must clear, and 1 / (2 k R).
struct PathRule {
  double wavelengthM;
  double fresnelClearance;
  double inverseTwoKR;
};

// What a path is walked for: whether it is clear (ending at the first blocked sample), its
// least clearance, or that and the worst nu; or only whether a sample falls on no data or
// off the raster (ending at the first that does).
enum class PathWant { clear, clearance, clearanceAndNu, noData };

struct GroundPath {
  double clearanceM;  // the least c - fresnelClearance F1; +infinity without samples
  double worstNu;     // the largest nu; -infinity without samples or without a wavelength
  bool noData;        // some sample fell on no data (and counted as clear)
};

// A path's end: the point, its unit vector on the sphere and its raster coordinates.
struct PathEnd {
  GeodeticPoint point;
  double unit[3];
  double x, y;
};
PathEnd pathEnd(const TerrainRaster& raster, const GeodeticPoint& p);
PathEnd pathEnd(const TerrainRaster& raster, const GeodeticPoint& p, double sinLat, double cosLat, double sinLon,
                double cosLon);

// The path between a and e (the test is the same either way round; the frame walks from
// the emitter, where a low emitter's path is most often blocked, and always so, so that
// the map and the clearances take the same samples). Wanting only whether it is clear, it
// ends at the first sample that is not clear, its clearance that sample's (negative), or
// on a clear path a lower bound of its clearance no less than 0, and worstNu not
// formed. A stretch between two knots whose ray stands above the highest ground under it
// by more than what the walk still looks for is passed over.
GroundPath groundPath(const TerrainRaster& raster, const PathRule& rule, const PathEnd& a, const PathEnd& e,
                      PathWant want);

// Whether the ray leaving the node at azimuth azimuthRad (from north, clockwise) and
// tan(elevation) clears the ground out to horizonM. The raster must have been surveyed.
bool skyClear(const TerrainRaster& raster, double inverseTwoKR, const PathEnd& node, double azimuthRad,
              double tanElevation, double horizonM, bool& noData);

// ITU-R P.526's single knife edge: J(nu) in dB, 0 at nu <= -0.78; and 10^(J / 10), the
// factor it puts on 1 / gamma, formed without a power function.
double knifeEdgeLossDb(double nu);
double knifeEdgeFactor(double nu);

// What a network needs of the terrain, worked out once for its call: the raster and its
// rule, the emitter's height, and per plan receiver what its sight depends on.
struct TerrainRequest {
  struct Receiver {
    bool isSatellite;
    GeodeticPoint station;  // a station's antenna
    EcefPoint satellite;
    bool linked;  // a blocked path loses J(nu) instead of being cut
  };
  Network::Terrain terrain;
  double wavelengthM;  // 0: no carrier
  double emitterHeightM;
  std::optional<double> emitterAglM;
  std::vector<Receiver> receivers;
};

// Every receiver's sight of every node of a grid: per node the factor its 1/gamma takes
// from the terrain (1: clear; 10^(J/10) for a linked station's blocked path; +infinity
// where the receiver does not see the node), and with emitterAglM the emitter's height
// above the ellipsoid at each node. Computed on `threads` threads, each node alone (the
// same values for every thread count), and kept for later calls over the same grid, ground
// and rule, receiver by receiver: a map after one station moved computes that station's
// sight alone. Throws NetworkRefusal (key "terrain") when a grid node lies off the raster
// and the terrain does not allow it.
// Plain pointers for the kernels of every target; the storage stays with this object.
class TerrainSight {
 public:
  TerrainSight(const TerrainRequest* request, const double* latitudesDeg, std::int32_t rows,
               const double* longitudesDeg, std::size_t cols, unsigned threads);
  ~TerrainSight();
  TerrainSight(const TerrainSight&) = delete;
  TerrainSight& operator=(const TerrainSight&) = delete;

  const double* factor(int receiver) const;  // null: the receiver ignores terrain
  const double* emitterHeightsM() const;     // null: the emitter at the request's height

 private:
  struct Kept;
  std::unique_ptr<Kept> kept_;
};

// The clearance of one station's path to each node of the axes, and the number of nodes
// whose path had a sample on no data or off the raster.
std::size_t clearances(const TerrainRaster& raster, const PathRule& rule, const GeodeticPoint& station,
                       const double* emitterHeightsM, double emitterHeightM, const double* latitudesDeg,
                       std::int32_t rows, const double* longitudesDeg, std::size_t cols, unsigned threads,
                       double* clearanceM);

// Per node of the axes, 1 where one station's path has a sample on no data or off the
// raster (the samples its clearance takes) and 0 elsewhere; returns how many such nodes.
// Throws NetworkRefusal (key "terrain") as TerrainSight does for the area off the raster.
std::size_t noDataPaths(const Network::Terrain& terrain, const GeodeticPoint& station, const double* latitudesDeg,
                        std::int32_t rows, const double* longitudesDeg, std::size_t cols, unsigned threads,
                        std::uint8_t* crossed);

}  // namespace gdop::frame
