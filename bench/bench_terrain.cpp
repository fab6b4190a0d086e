// A network over terrain: 401 x 401 nodes over one degree square, four ground stations
// (bearings and time differences), a 3-arc-second raster of hills and valleys over the
// area, on one thread. terrain/map computes every station's sight afresh (the emitter's
// height moves by a micrometre each run, so no kept sight applies); terrain/moved/k moves station
// k each run, the other three stations' sight kept, as a planner recomputes after a
// drag; terrain/bare is the same network without terrain. _fresnel gives the emitter a
// carrier, so each path also clears 0.6 of its first Fresnel zone.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "gdop/gdop.hpp"

namespace {

constexpr double kCell = 1.0 / 1200.0;  // 3 arc seconds
constexpr double kWest = 34.9, kNorth = 41.6;
constexpr int kRasterSide = 1441;  // 1.2 degrees
const gdop::Area kArea{40.5, 41.5, 35.0, 36.0};
constexpr double kStep = 0.0025;  // 401 x 401

const std::vector<float>& heights() {
  static const std::vector<float> h = [] {
    std::vector<float> v(std::size_t(kRasterSide) * kRasterSide);
    for (int i = 0; i < kRasterSide; ++i)
      for (int j = 0; j < kRasterSide; ++j) {
        const double x = j * kCell * 111.0, y = i * kCell * 111.0;  // km, roughly
        const double hills = 300.0 * std::sin(x / 9.0) * std::cos(y / 11.0) + 180.0 * std::sin((x + y) / 4.3) +
                             90.0 * std::cos(x / 1.7 - y / 2.3);
        v[std::size_t(i) * kRasterSide + j] = static_cast<float>(700.0 + hills + 4.0 * y);
      }
    return v;
  }();
  return h;
}

double groundAt(double lon, double lat) {
  const int j = static_cast<int>(std::lround((lon - kWest) / kCell)), i = static_cast<int>(std::lround((kNorth - lat) / kCell));
  return heights()[std::size_t(i) * kRasterSide + j];
}

gdop::Network network(bool terrain, bool fresnel) {
  gdop::Network net;
  const double sites[4][2] = {{35.2, 40.7}, {35.8, 40.75}, {35.75, 41.3}, {35.25, 41.25}};
  const char* names[4] = {"s1", "s2", "s3", "s4"};
  for (int k = 0; k < 4; ++k) {
    gdop::Network::Station s;
    s.position = {sites[k][0], sites[k][1], groundAt(sites[k][0], sites[k][1]) + 30.0};
    s.sigmaBearingDeg = 1.0;
    s.sigmaTimeS = 50e-9;
    net.receivers.push_back({names[k], s});
    net.measurements.push_back({gdop::Network::Kind::bearing, names[k], ""});
  }
  net.measurements.push_back({gdop::Network::Kind::tdoa, "s1", "s2"});
  net.measurements.push_back({gdop::Network::Kind::tdoa, "s1", "s3"});
  net.measurements.push_back({gdop::Network::Kind::tdoa, "s1", "s4"});
  if (fresnel) net.carrierHz = 150e6;
  if (terrain) {
    net.terrain = gdop::Network::Terrain{heights(), kRasterSide, kRasterSide, kWest, kNorth, kCell, kCell};
    net.emitterAglM = 2.0;
  } else {
    net.emitterHeightM = 700.0;
  }
  return net;
}

const gdop::Grid& grid() {
  static const gdop::Grid g(kArea, kStep);
  return g;
}

void setNodes(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * grid().nodeCount()));
}

// Every run's network is new to the kept sight, over all the calls the library makes of a
// benchmark (it calls each one more than once).
double freshOffset() {
  static int runs = 0;
  return 1e-6 * ++runs;
}

void benchTerrainMap(benchmark::State& state, bool fresnel) {
  gdop::Network net = network(true, fresnel);
  for (auto _ : state) {
    *net.emitterAglM = 2.0 + freshOffset();
    benchmark::DoNotOptimize(gdop::computeMap(net, grid(), {1}));
  }
  setNodes(state);
}

void benchMovedStation(benchmark::State& state, bool fresnel) {
  gdop::Network net = network(true, fresnel);
  benchmark::DoNotOptimize(gdop::computeMap(net, grid(), {1}));
  auto& moved = std::get<gdop::Network::Station>(net.receivers[static_cast<std::size_t>(state.range(0))].kind);
  const double lonDeg = moved.position.lonDeg;
  for (auto _ : state) {
    moved.position.lonDeg = lonDeg + 1e2 * freshOffset();
    benchmark::DoNotOptimize(gdop::computeMap(net, grid(), {1}));
  }
  setNodes(state);
}

void benchBare(benchmark::State& state) {
  const gdop::Network net = network(false, false);
  for (auto _ : state) benchmark::DoNotOptimize(gdop::computeMap(net, grid(), {1}));
  setNodes(state);
}

BENCHMARK_CAPTURE(benchTerrainMap, geometric, false)->Name("terrain/map")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(benchTerrainMap, fresnel, true)->Name("terrain/map_fresnel")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(benchMovedStation, geometric, false)
    ->Name("terrain/moved")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(benchMovedStation, fresnel, true)
    ->Name("terrain/moved_fresnel")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(benchBare)->Name("terrain/bare")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
