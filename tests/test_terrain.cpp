// Terrain: each station's clearance against a dense profile of its own (every sample on the
// exact great circle, long double), the knife-edge loss against its closed form, a map's
// visibility and a linked station's loss over the ground, a satellite's ray over a ridge,
// every evaluation path and thread count, the kept sight after a station moved, and the
// refusals of what lies off the raster.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bits.hpp"
#include "frame/terrain_paths.hpp"
#include "gdop/gdop.hpp"

namespace gdop::testing {
namespace {

using L = long double;
constexpr L kPi = 3.14159265358979323846264338327950288L;
constexpr L kRad = kPi / 180;
constexpr L kR = 6371e3L;
constexpr L kC = 299792458.0L;

// A 3-arc-second raster near 41 N: two hills, a north-south ridge and a few cells of no data.
struct Ground {
  static constexpr int kRows = 241, kCols = 301;
  static constexpr double kCell = 1.0 / 1200.0;
  static constexpr double kWest = 35.0, kNorth = 41.2;
  std::vector<float> heights;

  Ground() : heights(std::size_t(kRows) * kCols) {
    for (int i = 0; i < kRows; ++i)
      for (int j = 0; j < kCols; ++j) {
        const double x = j / double(kCols - 1), y = i / double(kRows - 1);
        const double hill = 420.0 * std::exp(-((x - 0.3) * (x - 0.3) + (y - 0.4) * (y - 0.4)) / 0.004);
        const double knoll = 160.0 * std::exp(-((x - 0.75) * (x - 0.75) + (y - 0.7) * (y - 0.7)) / 0.01);
        const double ridge = 260.0 * std::exp(-(x - 0.55) * (x - 0.55) / 0.0008) * (0.6 + 0.4 * std::sin(9.0 * y));
        heights[std::size_t(i) * kCols + j] = float(120.0 + 30.0 * std::sin(13.0 * x + 7.0 * y) + hill + knoll + ridge);
      }
    for (int i = 150; i < 154; ++i)
      for (int j = 60; j < 66; ++j) heights[std::size_t(i) * kCols + j] = std::numeric_limits<float>::quiet_NaN();
  }

  Network::Terrain terrain(double k = 4.0 / 3.0, double fresnel = 0.6) const {
    return {heights, kRows, kCols, kWest, kNorth, kCell, kCell, k, fresnel, 100e3};
  }
  static Area area() { return {41.0, 41.19, 35.01, 35.24}; }

  // The bilinear height, NaN where a corner is no data or off the raster.
  L at(L lonDeg, L latDeg) const {
    L x = (lonDeg - kWest) / kCell, y = (kNorth - latDeg) / kCell;
    // On the edge within a millionth of a cell: the area's edge is the raster's own.
    if (!(x >= -1e-6L && y >= -1e-6L && x <= kCols - 1 + 1e-6L && y <= kRows - 1 + 1e-6L))
      return std::numeric_limits<L>::quiet_NaN();
    x = std::clamp<L>(x, 0, kCols - 1);
    y = std::clamp<L>(y, 0, kRows - 1);
    int j = std::min(int(x), kCols - 2), i = std::min(int(y), kRows - 2);
    const L fx = x - j, fy = y - i;
    const auto h = [&](int a, int b) { return L(heights[std::size_t(a) * kCols + b]); };
    return (h(i, j) * (1 - fx) + h(i, j + 1) * fx) * (1 - fy) + (h(i + 1, j) * (1 - fx) + h(i + 1, j + 1) * fx) * fy;
  }
  // The least cell side, east-west at the raster's poleward edge.
  static L stepM() {
    const L south = kNorth - (kRows - 1) * kCell;
    return std::min<L>(kCell * kRad * kR, kCell * kRad * kR * std::cos(std::max(std::fabs(L(kNorth)), std::fabs(south)) * kRad));
  }
};

const Ground& ground() {
  static const Ground g;
  return g;
}

// A mast this high above the ground at (lon, lat).
GeodeticPoint mast(double lon, double lat, double aglM) { return {lon, lat, double(ground().at(lon, lat)) + aglM}; }
const GeodeticPoint kValley = mast(35.025, 41.04, 10.0);
const GeodeticPoint kHilltop = mast(35.075, 41.12, 10.0);
const GeodeticPoint kEast = mast(35.2125, 41.14, 15.0);

struct U {
  L x, y, z;
};
U unit(L lonDeg, L latDeg) {
  return {std::cos(latDeg * kRad) * std::cos(lonDeg * kRad), std::cos(latDeg * kRad) * std::sin(lonDeg * kRad),
          std::sin(latDeg * kRad)};
}

// The note's test read literally: every sample of the great circle, least c - f F1.
L denseClearance(const GeodeticPoint& a, L lonE, L latE, L hE, L lambda, L k, L f, L* worstNu = nullptr) {
  const U va = unit(a.lonDeg, a.latDeg), ve = unit(lonE, latE);
  const L cx = va.y * ve.z - va.z * ve.y, cy = va.z * ve.x - va.x * ve.z, cz = va.x * ve.y - va.y * ve.x;
  const L s = std::sqrt(cx * cx + cy * cy + cz * cz);
  const L theta = std::atan2(s, va.x * ve.x + va.y * ve.y + va.z * ve.z);
  const L d = kR * theta;
  const long M = long(std::ceil(d / Ground::stepM()));
  L least = std::numeric_limits<L>::infinity(), nu = -std::numeric_limits<L>::infinity();
  for (long m = 1; m < M; ++m) {
    const L t = L(m) / M;
    const L p = std::sin((1 - t) * theta) / s, q = std::sin(t * theta) / s;
    const U v{p * va.x + q * ve.x, p * va.y + q * ve.y, p * va.z + q * ve.z};
    const L lat = std::atan2(v.z, std::sqrt(v.x * v.x + v.y * v.y)) / kRad, lon = std::atan2(v.y, v.x) / kRad;
    const L hg = ground().at(lon, lat);
    if (std::isnan(hg)) continue;
    const L d1 = t * d, d2 = d - d1;
    const L c = a.heightM + (hE - a.heightM) * d1 / d - (hg + d1 * d2 / (2 * k * kR));
    const L F1 = lambda > 0 ? std::sqrt(lambda * d1 * d2 / d) : 0;
    least = std::min(least, c - f * F1);
    if (lambda > 0) nu = std::max(nu, -c * std::sqrt(2 * d / (lambda * d1 * d2)));
  }
  if (worstNu) *worstNu = nu;
  return least;
}

struct ClearanceCase {
  const char* name;
  GeodeticPoint station;
  double emitterHeightM;
  std::optional<double> emitterAglM;
  double carrierHz;
  double k;
  double fresnel;
};

class TerrainClearance : public ::testing::TestWithParam<ClearanceCase> {};

TEST_P(TerrainClearance, AgreesWithTheDenseProfile) {
  const ClearanceCase& c = GetParam();
  const Grid grid(Ground::area(), 0.01);
  std::vector<double> clearance(grid.nodeCount());
  const Network::Terrain terrain = ground().terrain(c.k, c.fresnel);
  const std::size_t noData =
      computeClearanceInto(terrain, c.station, grid, c.emitterHeightM, c.emitterAglM, c.carrierHz, clearance, {2});
  const L lambda = c.carrierHz > 0 ? kC / c.carrierHz : 0;
  int blocked = 0, clear = 0;
  for (int i = 0; i < grid.latCount(); ++i)
    for (int j = 0; j < grid.lonCount(); ++j) {
      const L lon = grid.longitudesDeg()[j], lat = grid.latitudesDeg()[i];
      const L hE = c.emitterAglM ? ground().at(lon, lat) + *c.emitterAglM : L(c.emitterHeightM);
      const L expected = denseClearance(c.station, lon, lat, hE, lambda, c.k, c.fresnel);
      const double got = clearance[std::size_t(i) * grid.lonCount() + j];
      if (std::isinf(expected)) {
        EXPECT_EQ(got, std::numeric_limits<double>::infinity()) << i << "," << j;
        continue;
      }
      EXPECT_NEAR(got, double(expected), 0.05) << c.name << " node " << i << "," << j;
      (expected < 0 ? blocked : clear) += 1;
    }
  // The cases are chosen so that the ground both hides and shows nodes.
  EXPECT_GT(blocked, 20) << c.name;
  EXPECT_GT(clear, 20) << c.name;
  EXPECT_GT(noData, 0u) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TerrainClearance,
    ::testing::Values(ClearanceCase{"geometric", kValley, 300.0, std::nullopt, 0.0, 4.0 / 3.0, 0.0},
                      ClearanceCase{"fresnel_vhf", kValley, 300.0, std::nullopt, 150e6, 4.0 / 3.0, 0.6},
                      ClearanceCase{"above_ground", kEast, 0.0, 5.0, 400e6, 4.0 / 3.0, 0.6},
                      ClearanceCase{"flat_earth_k", kHilltop, 0.0, 2.0, 0.0, 1e6, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KnifeEdge, IsTheClosedForm) {
  for (const double nu : {-0.78, -0.5, 0.0, 0.3, 1.0, 2.4, 10.0}) {
    const L v = nu - 0.1L;
    const L expected = nu > -0.78 ? 6.9L + 20 * std::log10(std::sqrt(v * v + 1) + v) : 0.0L;
    EXPECT_NEAR(frame::knifeEdgeLossDb(nu), double(expected), 1e-12) << nu;
    EXPECT_NEAR(frame::knifeEdgeFactor(nu), double(std::pow(10.0L, expected / 10)), 1e-12 * frame::knifeEdgeFactor(nu))
        << nu;
  }
  EXPECT_EQ(frame::knifeEdgeLossDb(-0.9), 0.0);
  EXPECT_EQ(frame::knifeEdgeFactor(-0.9), 1.0);
  // At grazing incidence the edge takes about 6 dB.
  EXPECT_NEAR(frame::knifeEdgeLossDb(0.0), 6.03, 0.01);
}

Network::Station bearingStation(const GeodeticPoint& p) {
  Network::Station s;
  s.position = p;
  s.sigmaBearingDeg = 1.0;
  s.sigmaTimeS = 20e-9;
  return s;
}

// Three stations over the ground, bearings and time differences; a satellite low in the
// west that the hill hides from some nodes.
Network terrainNetwork(std::optional<double> emitterAglM = std::nullopt) {
  Network net;
  net.receivers = {{"valley", bearingStation(kValley)}, {"hill", bearingStation(kHilltop)},
                   {"east", bearingStation(kEast)}};
  net.measurements = {{Network::Kind::bearing, "valley", ""},
                      {Network::Kind::bearing, "hill", ""},
                      {Network::Kind::bearing, "east", ""},
                      {Network::Kind::tdoa, "valley", "east"}};
  net.emitterHeightM = 300.0;  // over the plain, below the hill and the ridge
  net.emitterAglM = emitterAglM;
  net.terrain = ground().terrain();
  return net;
}

TEST(TerrainMaps, EveryPathGivesTheSameBits) {
  for (const std::optional<double> agl : {std::optional<double>{}, std::optional<double>{3.0}}) {
    const Network net = terrainNetwork(agl);
    const Grid grid(Ground::area(), 0.0047);
    const Map reference = computeMap(net, grid, {1, Evaluation::scalar});
    for (Evaluation e : {Evaluation::fastest, Evaluation::baseline, Evaluation::literal})
      for (unsigned threads : {1u, 3u})
        EXPECT_TRUE(SameMapBits(reference.values(), computeMap(net, grid, {threads, e}).values()));
    EXPECT_TRUE(SameMapBits(reference.values(), computeErrorMaps(net, grid).gdop.values()));
    // Band by band, each band a grid of its own with sight of its own.
    std::vector<double> banded(grid.nodeCount());
    for (std::int32_t begin = 0; begin < grid.latCount(); begin += 7) {
      const Grid band = grid.rowBand(begin, std::min(begin + 7, grid.latCount()));
      computeMapInto(net, band, std::span(banded).subspan(std::size_t(begin) * grid.lonCount(), band.nodeCount()));
    }
    EXPECT_TRUE(SameMapBits(reference.values(), banded));
  }
}

// A station without a link uses a node's measurements exactly where its own clearance is
// not negative, and the map's values follow the measurements used.
TEST(TerrainMaps, AStationSeesWhereItsPathIsClear) {
  const Network net = terrainNetwork();
  const Grid grid(Ground::area(), 0.005);
  std::vector<std::uint32_t> used(grid.nodeCount());
  computeMeasurementsUsedInto(net, grid, used);
  int hidden = 0;
  for (std::size_t r = 0; r < 3; ++r) {
    const auto& s = std::get<Network::Station>(net.receivers[r].kind);
    std::vector<double> clearance(grid.nodeCount());
    computeClearanceInto(*net.terrain, s.position, grid, net.emitterHeightM, std::nullopt, 0.0, clearance);
    for (std::size_t k = 0; k < used.size(); ++k) {
      EXPECT_EQ(bool(used[k] >> r & 1u), clearance[k] >= 0.0) << net.receivers[r].name << " node " << k;
      hidden += clearance[k] < 0.0;
    }
  }
  EXPECT_GT(hidden, 50);
  // A map that sees through the ground differs where a bearing is hidden.
  Network bare = net;
  bare.terrain.reset();
  const Map with = computeMap(net, grid), without = computeMap(bare, grid);
  std::vector<std::uint32_t> usedBare(grid.nodeCount());
  computeMeasurementsUsedInto(bare, grid, usedBare);
  for (std::size_t k = 0; k < used.size(); ++k)
    if (used[k] == usedBare[k]) EXPECT_TRUE(SameBits(with.values()[k], without.values()[k])) << k;
}

// The map after one station moved, with the others' sight kept, is the map of the moved
// network: its sight is not taken from where the station stood.
TEST(TerrainMaps, AMovedStationIsSeenFromWhereItStands) {
  Network net = terrainNetwork();
  const Grid grid(Ground::area(), 0.005);
  std::vector<std::uint32_t> before(grid.nodeCount()), after(grid.nodeCount());
  computeMeasurementsUsedInto(net, grid, before);
  auto& valley = std::get<Network::Station>(net.receivers[0].kind);
  // Only its longitude changes: its sight must not be the one kept for where it stood.
  valley.position.lonDeg = 35.06;
  computeMeasurementsUsedInto(net, grid, after);
  std::vector<double> clearance(grid.nodeCount());
  computeClearanceInto(*net.terrain, valley.position, grid, net.emitterHeightM, std::nullopt, 0.0, clearance);
  int changed = 0;
  for (std::size_t k = 0; k < after.size(); ++k) {
    EXPECT_EQ(bool(after[k] & 1u), clearance[k] >= 0.0) << k;
    EXPECT_EQ(after[k] & 6u, before[k] & 6u) << k;
    changed += (after[k] & 1u) != (before[k] & 1u);
  }
  EXPECT_GT(changed, 20);
}

// With a link a blocked path is not cut: its 1/gamma grows by 10^(J/10), so a strong signal
// is still heard behind the ridge and a weak one is not; the detection threshold decides.
TEST(TerrainMaps, ALinkedStationLosesTheKnifeEdge) {
  const GeodeticPoint site = kValley;
  Network net;
  Network::Station s;
  s.position = site;
  s.link = Network::Link{.noiseFigureDb = 5.0};
  s.directionFinder = Network::DirectionFinder{};
  Network::Station other = bearingStation(kEast);
  net.receivers = {{"df", s}, {"ref", other}};
  net.measurements = {{Network::Kind::bearing, "df", ""}, {Network::Kind::bearing, "ref", ""}};
  net.emitterHeightM = 300.0;
  net.terrain = ground().terrain();
  const double carrierHz = 150e6, bandwidthHz = 25e3, durationS = 1e-3;
  const Grid grid(Ground::area(), 0.005);
  std::vector<double> clearance(grid.nodeCount());
  computeClearanceInto(*net.terrain, site, grid, net.emitterHeightM, std::nullopt, carrierHz, clearance);
  const L lambda = kC / carrierHz;
  // The output SNR in free space at distance d, and the loss that terrain adds.
  const L kB = 1.380649e-23L;
  const L noise = 10 * std::log10(kB * 290 * std::pow(10.0L, 0.5L));
  for (const double eirpDbw : {-60.0, -20.0}) {
    net.emitter = Network::Emitter{.eirpDbw = eirpDbw, .carrierHz = carrierHz, .bandwidthHz = bandwidthHz,
                                   .durationS = durationS};
    std::vector<std::uint32_t> used(grid.nodeCount());
    computeMeasurementsUsedInto(net, grid, used);
    // The link maps see the same ground: the same words, and the station's SNR with its loss.
    const std::size_t nodes = grid.nodeCount();
    std::vector<double> snrDb(2 * nodes), sigma(2 * nodes);
    std::vector<std::uint8_t> heard(2 * nodes);
    std::vector<std::uint32_t> linkUsed(nodes);
    computeLinkMapsInto(net, grid, {snrDb, heard, sigma, linkUsed});
    EXPECT_EQ(linkUsed, used) << eirpDbw;
    int heardBlocked = 0, lostBlocked = 0;
    for (int i = 0; i < grid.latCount(); ++i)
      for (int j = 0; j < grid.lonCount(); ++j) {
        const std::size_t k = std::size_t(i) * grid.lonCount() + j;
        const L lon = grid.longitudesDeg()[j], lat = grid.latitudesDeg()[i];
        L nu;
        const L c = denseClearance(site, lon, lat, net.emitterHeightM, lambda, 4.0L / 3, 0.6L, &nu);
        if (std::fabs(c) < 0.5) continue;  // grazing: the sampled and dense paths may differ
        const EcefPoint a = geodeticToEcef(site), b = geodeticToEcef({double(lon), double(lat), net.emitterHeightM});
        const L d = std::sqrt(L(a.x - b.x) * (a.x - b.x) + L(a.y - b.y) * (a.y - b.y) + L(a.z - b.z) * (a.z - b.z));
        const L v = nu - 0.1L;
        const L J = c < 0 && nu > -0.78 ? 6.9L + 20 * std::log10(std::sqrt(v * v + 1) + v) : 0;
        const L rho = eirpDbw - 20 * std::log10(4 * kPi * d / lambda) - J - noise - 10 * std::log10(L(bandwidthHz)) +
                      10 * std::log10(L(bandwidthHz) * durationS);
        const L outputSnrDb = snrDb[k] + 10 * std::log10(L(bandwidthHz) * durationS);
        EXPECT_NEAR(double(outputSnrDb), double(rho), 0.05) << eirpDbw << " node " << i << "," << j;
        if (std::fabs(rho - 10) < 0.01) continue;
        EXPECT_EQ(bool(used[k] & 1u), rho >= 10) << eirpDbw << " node " << i << "," << j << " rho " << double(rho);
        if (c < 0) (rho >= 10 ? heardBlocked : lostBlocked) += 1;
      }
    if (eirpDbw > -30.0)
      EXPECT_GT(heardBlocked, 20);
    else
      EXPECT_GT(lostBlocked, 20);
  }
}

// A satellite low over the western horizon: hidden where the ground along its azimuth
// rises above the ray, by the ground-under-the-ray test read sample by sample.
TEST(TerrainMaps, ASatelliteIsHiddenBehindTheHill) {
  Network net = terrainNetwork(2.0);
  const GeodeticPoint below{7.6, 41.1, 0.0};
  const EcefPoint p0 = geodeticToEcef(below);
  const EcefPoint u = localUp(below);
  Network::Satellite sat;
  sat.state.position = {p0.x + 500e3 * u.x, p0.y + 500e3 * u.y, p0.z + 500e3 * u.z};
  sat.sigmaTimeS = 20e-9;
  net.receivers.push_back({"sat", sat});
  net.measurements.push_back({Network::Kind::tdoa, "sat", "east"});
  const Grid grid(Ground::area(), 0.01);
  std::vector<std::uint32_t> used(grid.nodeCount());
  computeMeasurementsUsedInto(net, grid, used);
  int hidden = 0, seen = 0;
  const L k2R = 2 * (4.0L / 3) * kR;
  for (int i = 0; i < grid.latCount(); ++i)
    for (int j = 0; j < grid.lonCount(); ++j) {
      const double lon = grid.longitudesDeg()[j], lat = grid.latitudesDeg()[i];
      const double hE = double(ground().at(lon, lat)) + *net.emitterAglM;
      const EcefPoint x = geodeticToEcef({lon, lat, hE});
      const L ox = L(sat.state.position.x) - x.x, oy = L(sat.state.position.y) - x.y, oz = L(sat.state.position.z) - x.z;
      const L E = -std::sin(lon * kRad) * ox + std::cos(lon * kRad) * oy;
      const L N = -std::sin(lat * kRad) * std::cos(lon * kRad) * ox - std::sin(lat * kRad) * std::sin(lon * kRad) * oy +
                  std::cos(lat * kRad) * oz;
      const L Up = std::cos(lat * kRad) * std::cos(lon * kRad) * ox + std::cos(lat * kRad) * std::sin(lon * kRad) * oy +
                   std::sin(lat * kRad) * oz;
      const L tanE = Up / std::sqrt(E * E + N * N), az = std::atan2(E, N);
      const U vn = unit(lon, lat);
      const U e{-std::sin(lon * kRad), std::cos(lon * kRad), 0};
      const U n{-std::sin(lat * kRad) * std::cos(lon * kRad), -std::sin(lat * kRad) * std::sin(lon * kRad),
                std::cos(lat * kRad)};
      const long M = long(std::ceil(100e3L / Ground::stepM()));
      L least = std::numeric_limits<L>::infinity();
      for (long m = 1; m <= M; ++m) {
        const L s = 100e3L * m / M, a = std::cos(s / kR), b = std::sin(s / kR);
        const U v{a * vn.x + b * (std::cos(az) * n.x + std::sin(az) * e.x),
                  a * vn.y + b * (std::cos(az) * n.y + std::sin(az) * e.y),
                  a * vn.z + b * (std::cos(az) * n.z + std::sin(az) * e.z)};
        const L hg = ground().at(std::atan2(v.y, v.x) / kRad, std::atan2(v.z, std::sqrt(v.x * v.x + v.y * v.y)) / kRad);
        if (!std::isnan(hg)) least = std::min(least, hE + s * tanE - (hg + s * s / k2R));
      }
      if (std::fabs(least) < 0.5) continue;
      // Its time difference with the east station: used where both see the node.
      const std::uint32_t word = used[std::size_t(i) * grid.lonCount() + j];
      EXPECT_EQ(bool(word >> 4 & 1u), least >= 0 && (word >> 2 & 1u)) << i << "," << j;
      (least >= 0 ? seen : hidden) += 1;
    }
  EXPECT_GT(hidden, 5);
  EXPECT_GT(seen, 5);
}

// The ground's western columns alone, and those columns with the rest of the raster as no
// data: the same west edge and rows, so both take the same samples at the same raster
// coordinates, and a sample off the short raster falls on no data in the padded one.
struct CroppedGround {
  static constexpr int kCols = 241;  // east edge at lon 35.2, short of the east station
  std::vector<float> cropped, padded;

  CroppedGround() : padded(ground().heights) {
    for (int i = 0; i < Ground::kRows; ++i) {
      const float* row = ground().heights.data() + std::size_t(i) * Ground::kCols;
      cropped.insert(cropped.end(), row, row + kCols);
      std::fill(padded.begin() + std::ptrdiff_t(i) * Ground::kCols + kCols,
                padded.begin() + std::ptrdiff_t(i + 1) * Ground::kCols, std::numeric_limits<float>::quiet_NaN());
    }
  }
  Network::Terrain shortTerrain(bool allowPartial) const {
    Network::Terrain t = ground().terrain();
    t.heightsM = cropped;
    t.cols = kCols;
    t.allowPartial = allowPartial;
    return t;
  }
  Network::Terrain paddedTerrain() const {
    Network::Terrain t = ground().terrain();
    t.heightsM = padded;
    return t;
  }
};

// Off a raster that allows it, a path's samples count as clear as on no data: the map, the
// clearances and the nodes whose paths crossed such ground are those over the raster
// padded with no data. Without it, the station and the area off the raster are refused.
TEST(TerrainMaps, OffTheRasterCountsAsNoData) {
  const CroppedGround g;
  const Grid grid(Ground::area(), 0.005);
  Network partial = terrainNetwork(), padded = terrainNetwork();
  partial.terrain = g.shortTerrain(true);
  padded.terrain = g.paddedTerrain();
  EXPECT_TRUE(SameMapBits(computeMap(padded, grid).values(), computeMap(partial, grid).values()));
  for (const GeodeticPoint& station : {kValley, kHilltop, kEast}) {
    std::vector<double> clearanceShort(grid.nodeCount()), clearancePadded(grid.nodeCount());
    std::vector<std::uint8_t> crossedShort(grid.nodeCount()), crossedPadded(grid.nodeCount());
    const std::size_t countShort = computeClearanceInto(*partial.terrain, station, grid, partial.emitterHeightM,
                                                        std::nullopt, 0.0, clearanceShort);
    const std::size_t countPadded = computeClearanceInto(*padded.terrain, station, grid, padded.emitterHeightM,
                                                         std::nullopt, 0.0, clearancePadded);
    EXPECT_TRUE(SameMapBits(clearancePadded, clearanceShort));
    EXPECT_EQ(countPadded, countShort);
    EXPECT_GT(countShort, std::size_t(grid.latCount()));  // at least the columns beyond the edge
    // The nodes themselves, found by the walk that looks for no data alone, which passes
    // over every stretch of the ground without any: as many as the full walks counted.
    EXPECT_EQ(computeNoDataPathsInto(*partial.terrain, station, grid, crossedShort, {2}), countShort);
    EXPECT_EQ(computeNoDataPathsInto(*padded.terrain, station, grid, crossedPadded), countShort);
    EXPECT_EQ(crossedPadded, crossedShort);
  }
  // The raster's own patch of no data: the nodes whose paths cross it, and only those.
  std::size_t crossingThePatch = 0;
  for (const GeodeticPoint& station : {kValley, kHilltop, kEast}) {
    std::vector<double> clearance(grid.nodeCount());
    std::vector<std::uint8_t> crossed(grid.nodeCount());
    const std::size_t count =
        computeClearanceInto(ground().terrain(), station, grid, 300.0, std::nullopt, 0.0, clearance);
    EXPECT_EQ(computeNoDataPathsInto(ground().terrain(), station, grid, crossed), count);
    crossingThePatch += count;
  }
  EXPECT_GT(crossingThePatch, 0u);
  const auto expectRefused = [&](const Network& net, const std::string& receiver, const std::string& key) {
    try {
      computeMap(net, grid);
      ADD_FAILURE() << receiver << " " << key << ": not refused";
    } catch (const NetworkRefusal& e) {
      EXPECT_EQ(e.receiver(), receiver) << e.what();
      EXPECT_EQ(e.key(), key) << e.what();
    }
  };
  Network strict = partial;
  strict.terrain->allowPartial = false;
  expectRefused(strict, "east", "position");
  strict.receivers.pop_back();  // the stations on the raster, the area reaching beyond it
  strict.measurements.resize(2);
  expectRefused(strict, "", "terrain");
}

struct RefusalCase {
  const char* name;
  void (*spoil)(Network&);
  const char* receiver;
  const char* key;
  Area area = Ground::area();
};

class TerrainRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(TerrainRefusals, NameTheirSubject) {
  const RefusalCase& c = GetParam();
  Network net = terrainNetwork();
  c.spoil(net);
  const Grid grid(c.area, 0.01);
  try {
    computeMap(net, grid);
    FAIL() << c.name << ": not refused";
  } catch (const NetworkRefusal& e) {
    EXPECT_EQ(e.receiver(), c.receiver) << e.what();
    EXPECT_EQ(e.key(), c.key) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TerrainRefusals,
    ::testing::Values(
        RefusalCase{"station_off_the_raster",
                    [](Network& n) { std::get<Network::Station>(n.receivers[2].kind).position.lonDeg = 36.0; }, "east",
                    "position"},
        RefusalCase{"area_off_the_raster", [](Network&) {}, "", "terrain", {40.95, 41.19, 35.01, 35.24}},
        RefusalCase{"height_above_ground_without_terrain",
                    [](Network& n) {
                      n.terrain.reset();
                      n.emitterAglM = 2.0;
                    },
                    "", "emitterAglM"},
        RefusalCase{"radius_factor_not_positive", [](Network& n) { n.terrain->earthRadiusFactor = 0.0; }, "",
                    "terrain.earthRadiusFactor"},
        RefusalCase{"fresnel_share_negative", [](Network& n) { n.terrain->fresnelClearance = -0.1; }, "",
                    "terrain.fresnelClearance"},
        RefusalCase{"horizon_not_finite",
                    [](Network& n) { n.terrain->horizonM = std::numeric_limits<double>::infinity(); }, "",
                    "terrain.horizonM"},
        RefusalCase{"heights_short", [](Network& n) { n.terrain->rows = Ground::kRows + 1; }, "", "terrain"},
        RefusalCase{"cell_not_positive", [](Network& n) { n.terrain->cellLatDeg = 0.0; }, "", "terrain"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace gdop::testing
