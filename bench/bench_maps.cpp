// Nodes per second of every system's example on a 1000 x 1000 grid (0.01 degree over 10 x
// 10 degrees): the literal path, the scalar path, the baseline target's packs and the C++
// API at 1, 2, 4 and all hardware threads; every C export (the widest target the CPU runs)
// beside the literal path of its system;
// the error products' maps on one thread; and the C++ API's thread scaling on a 2000 x
// 2000 grid. After the runs three tables give the ratios, which are what these shared,
// noisy machines can measure, under the name of the target the fastest evaluation ran and
// the share of nodes its packs left to the scalar path.
//
// The heap keeps what the maps free, as a long-running host's does, so the runs measure
// the computation alike whatever the size of its output; the fresh/ runs hand the freed
// memory back after each call, so that every map is written to pages the process has
// never touched, as a host's first map is.
#include <benchmark/benchmark.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <iterator>
#include <string>
#include <thread>
#include <variant>
#include <type_traits>
#include <utility>
#include <vector>

#include "c_exports.hpp"
#include "frame/dispatch.hpp"
#include "frame/kernel_targets.hpp"
#include "gdop/gdop.h"
#include "gdop/gdop.hpp"
#include "system_cases.hpp"

namespace {

// A 10 x 10 degree area over East Asia with stations and satellites around it.
constexpr double kArea[4] = {25.0, 34.995, 105.0, 114.995};     // 1000 x 1000 at 0.01
constexpr double kStep = 0.01;
const gdop::Grid& fineGrid() {
  static const gdop::Grid g({kArea[0], kArea[1], kArea[2], kArea[3]}, kStep);
  return g;
}
const gdop::Grid& threadGrid() {  // 2000 x 2000
  static const gdop::Grid g({kArea[0], kArea[1], kArea[2], kArea[3]}, 0.005);
  return g;
}

struct BenchSystem {
  std::string name;
  std::function<gdop::Map(const gdop::Grid&, const gdop::Options&)> compute;
  std::function<gdop::ErrorMaps(const gdop::Grid&, const gdop::Options&)> computeErrors;
  std::function<double(const gdop::Grid&)> shareOneAtATime;
};

// The share of a GDOP map's nodes the fastest target's packs hand to the scalar path.
template <class S>
double shareOneAtATime(const S& system, const gdop::Grid& grid) {
  gdop::Map map(grid);
  const gdop::Options options{1, gdop::Evaluation::fastest};
  const gdop::frame::NodeTables tables(grid, options.evaluation);
  std::atomic<std::size_t> nodes{0};
  auto job = tables.job<gdop::frame::GdopOnly>(grid, options, map.values().data());
  job.nodesOneAtATime = &nodes;
  gdop::frame::kernelsFor<S>(options.evaluation).gdop(system, job);
  return static_cast<double>(nodes) / static_cast<double>(grid.nodeCount());
}

// Every system's example (tests/system_cases.hpp).
const std::vector<BenchSystem>& benchSystems() {
  static const std::vector<BenchSystem> systems = [] {
    std::vector<BenchSystem> s;
    gdop::forEachSystem([&]<class S>(std::type_identity<S>) {
      const S sys = gdop::testing::SystemCases<S>::examples().front().system;
      s.push_back({gdop::testing::SystemCases<S>::kName,
                   [sys](const gdop::Grid& g, const gdop::Options& o) { return gdop::computeMap(sys, g, o); },
                   [sys](const gdop::Grid& g, const gdop::Options& o) { return gdop::computeErrorMaps(sys, g, o); },
                   [sys](const gdop::Grid& g) { return shareOneAtATime(sys, g); }});
    });
    return s;
  }();
  return systems;
}

// Every C export's realistic system (tests/c_exports.hpp) over the benchmark's grid.
gdop::testing::CallArgs exportArgs(const gdop::testing::CExport& e) {
  gdop::testing::CallArgs args = gdop::testing::typicalArgs(e);
  args.area.assign(std::begin(kArea), std::end(kArea));
  args.stepDeg = kStep;
  return args;
}

void setNodes(benchmark::State& state, std::size_t nodes) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * nodes));
}

void benchCExport(benchmark::State& state, const gdop::testing::CExport* e) {
  const gdop::testing::CallArgs args = exportArgs(*e);
  std::vector<const double*> geometry;
  for (const std::vector<double>& g : args.geometry) geometry.push_back(g.data());
  for (auto _ : state) {
    GridDims dims;
    double* map = e->call(geometry.data(), args.area.data(), args.stepDeg, args.figures.data(), &dims);
    benchmark::DoNotOptimize(map);
    freeBuff(map);
  }
  setNodes(state, fineGrid().nodeCount());
}

// The same system's literal path through the C++ interface, for the export's ratio.
void benchExportLiteral(benchmark::State& state, const gdop::testing::CExport* e) {
  const gdop::testing::CallArgs args = exportArgs(*e);
  for (auto _ : state) benchmark::DoNotOptimize(e->cpp(args, gdop::testing::kLiteral));
  setNodes(state, fineGrid().nodeCount());
}

void benchLiteral(benchmark::State& state, const BenchSystem* sys) {
  for (auto _ : state) benchmark::DoNotOptimize(sys->compute(fineGrid(), {1, gdop::Evaluation::literal}));
  setNodes(state, fineGrid().nodeCount());
}

void benchScalar(benchmark::State& state, const BenchSystem* sys) {
  for (auto _ : state) benchmark::DoNotOptimize(sys->compute(fineGrid(), {1, gdop::Evaluation::scalar}));
  setNodes(state, fineGrid().nodeCount());
}

// The baseline target's packs, whatever the CPU has.
void benchBaseline(benchmark::State& state, const BenchSystem* sys) {
  for (auto _ : state) benchmark::DoNotOptimize(sys->compute(fineGrid(), {1, gdop::Evaluation::baseline}));
  setNodes(state, fineGrid().nodeCount());
}

// The error products' maps on one thread, beside the GDOP map's cpp/<system>/1.
void benchErrors(benchmark::State& state, const BenchSystem* sys) {
  for (auto _ : state) benchmark::DoNotOptimize(sys->computeErrors(fineGrid(), {1, gdop::Evaluation::fastest}));
  setNodes(state, fineGrid().nodeCount());
}

// The heap's free memory back to the system, outside the timing.
void releaseFreedMemory(benchmark::State& state) {
#if defined(__GLIBC__)
  state.PauseTiming();
  malloc_trim(0);
  state.ResumeTiming();
#else
  (void)state;
#endif
}

// The GDOP map or the error maps on one thread, each call's maps on fresh pages.
void benchFresh(benchmark::State& state, const BenchSystem* sys, bool errorMaps) {
  const gdop::Options options{1, gdop::Evaluation::fastest};
  for (auto _ : state) {
    if (errorMaps)
      benchmark::DoNotOptimize(sys->computeErrors(fineGrid(), options));
    else
      benchmark::DoNotOptimize(sys->compute(fineGrid(), options));
    releaseFreedMemory(state);
  }
  setNodes(state, fineGrid().nodeCount());
}

void benchCpp(benchmark::State& state, const BenchSystem* sys, const gdop::Grid* grid) {
  const unsigned threads = static_cast<unsigned>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(sys->compute(*grid, {threads, gdop::Evaluation::fastest}));
  setNodes(state, grid->nodeCount());
}

// Networks beside the fixed systems they generalise: each network's GDOP map and error
// maps on one thread, and the fixed system (its cpp/<system>/1 run) it is measured against.
struct BenchNetwork {
  std::string name;
  std::string against;  // the fixed system's name in benchSystems()
  double target;        // the most the network may cost over it
  gdop::Network network;
};

const std::vector<BenchNetwork>& benchNetworks() {
  using Net = gdop::Network;
  static const std::vector<BenchNetwork> networks = [] {
    const auto df = [](double lon, double lat, double h, double sigmaDeg) {
      return Net::Station{{lon, lat, h}, sigmaDeg, {}, {}, {}};
    };
    const auto bearing = [](const char* s) { return Net::Measurement{Net::Kind::bearing, s, {}}; };
    std::vector<BenchNetwork> n;
    Net two;
    two.receivers = {{"df1", df(108.0, 27.0, 50.0, 1.0)}, {"df2", df(112.5, 32.0, 120.0, 1.0)}};
    two.measurements = {bearing("df1"), bearing("df2")};
    n.push_back({"2 bearings", "TwoStationBearing", 2.0, two});
    Net six = two;
    six.receivers.push_back({"df3", df(105.5, 31.0, 80.0, 1.5)});
    six.receivers.push_back({"df4", df(114.5, 26.0, 30.0, 0.8)});
    six.receivers.push_back({"df5", df(110.0, 35.5, 200.0, 1.2)});
    six.receivers.push_back({"df6", df(109.5, 24.5, 10.0, 2.0)});
    six.measurements = {bearing("df1"), bearing("df2"), bearing("df3"),
                        bearing("df4"), bearing("df5"), bearing("df6")};
    n.push_back({"6 bearings", "TwoStationBearing", 4.0, six});
    // The satellites of 3X_2DTO and a fourth at 90 E, each with the same ephemeris error.
    Net sats;
    const auto sat = [](double x, double y, double z) {
      return Net::Satellite{{{x, y, z}, {0.0, 0.0, 0.0}}, 25e-9, {}, 500.0, 0.0};
    };
    sats.receivers = {{"s1", sat(-7321701.8, 41523434.1, 0.0)},
                      {"s2", sat(-15794912.4, 39093780.0, 600000.0)},
                      {"s3", sat(-23577809.6, 34955540.2, -450000.0)},
                      {"s4", sat(73514.0, 42163.9e3, 300000.0)}};
    sats.measurements = {{Net::Kind::tdoa, "s1", "s2"}, {Net::Kind::tdoa, "s1", "s3"}, {Net::Kind::tdoa, "s1", "s4"}};
    sats.reference = gdop::GeodeticPoint{110.0, 30.5, 40.0};
    n.push_back({"4 sat 3 TDOA", "ThreeSatelliteTdoa", 3.0, sats});
    return n;
  }();
  return networks;
}

// The same networks with link budgets: each receiver's errors from the emitter's signal
// node by node, against the network with fixed figures (against names it in
// benchNetworks()).
const std::vector<BenchNetwork>& benchLinkedNetworks() {
  using Net = gdop::Network;
  static const std::vector<BenchNetwork> networks = [] {
    std::vector<BenchNetwork> n;
    for (const BenchNetwork& fixed : benchNetworks()) {
      Net net = fixed.network;
      for (Net::Receiver& r : net.receivers) {
        if (auto* station = std::get_if<Net::Station>(&r.kind)) {
          station->link = Net::Link{.noiseFigureDb = 8.0};
          station->directionFinder = Net::DirectionFinder{
              .method = Net::DirectionFinding::datasheet, .sigmaDeg = 1.0, .referenceSnrDb = 20.0};
        } else {
          std::get<Net::Satellite>(r.kind).link = Net::Link{.gOverTDbk = -5.0, .downlinkCn0Dbhz = 60.0};
        }
      }
      // A 10 W handheld at 150 MHz for the bearings, a 1 kW uplink at 6 GHz for the
      // satellites: heard over much of the map.
      const bool satellites = std::holds_alternative<Net::Satellite>(net.receivers[0].kind);
      net.emitter = satellites ? Net::Emitter{.eirpDbw = 30.0, .carrierHz = 6e9, .bandwidthHz = 1e6, .durationS = 0.01}
                               : Net::Emitter{.eirpDbw = 10.0, .carrierHz = 150e6, .bandwidthHz = 25e3, .durationS = 0.1};
      n.push_back({fixed.name + ", links", fixed.name, 1.5, net});
    }
    return n;
  }();
  return networks;
}

void benchNetwork(benchmark::State& state, const BenchNetwork* net, bool errorMaps) {
  const gdop::Options options{1, gdop::Evaluation::fastest};
  for (auto _ : state) {
    if (errorMaps)
      benchmark::DoNotOptimize(gdop::computeErrorMaps(net->network, fineGrid(), options));
    else
      benchmark::DoNotOptimize(gdop::computeMap(net->network, fineGrid(), options));
  }
  setNodes(state, fineGrid().nodeCount());
}

// Collects nodes per second by benchmark name for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) rate[r.benchmark_name()] = it->second.value;
    }
  }
  std::map<std::string, double> rate;
};

}  // namespace

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 1 << 30);  // large maps from the heap, not from mappings of their own
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
  const unsigned all = std::max(1u, std::thread::hardware_concurrency());
  std::vector<unsigned> threadCounts{1, 2, 4};
  if (all > 4) threadCounts.push_back(all);
  for (const BenchSystem& s : benchSystems()) {
    benchmark::RegisterBenchmark(("literal/" + s.name).c_str(), benchLiteral, &s)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("scalar/" + s.name).c_str(), benchScalar, &s)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("baseline/" + s.name).c_str(), benchBaseline, &s)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("errors/" + s.name).c_str(), benchErrors, &s)->Unit(benchmark::kMillisecond)->UseRealTime();
    for (const bool errorMaps : {false, true})
      benchmark::RegisterBenchmark((std::string(errorMaps ? "fresh/errors/" : "fresh/gdop/") + s.name).c_str(),
                                   benchFresh, &s, errorMaps)
          ->Unit(benchmark::kMillisecond)->UseRealTime();
    for (const auto& [prefix, grid] : {std::pair{"cpp/", &fineGrid()}, std::pair{"cpp_2000/", &threadGrid()}}) {
      auto* b = benchmark::RegisterBenchmark((prefix + s.name).c_str(), benchCpp, &s, grid);
      for (unsigned t : threadCounts) b->Arg(t);
      b->Unit(benchmark::kMillisecond)->UseRealTime();
    }
  }
  for (const gdop::testing::CExport& e : gdop::testing::cExports()) {
    benchmark::RegisterBenchmark((std::string("c_literal/") + e.name).c_str(), benchExportLiteral, &e)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("c_export/") + e.name).c_str(), benchCExport, &e)
        ->Unit(benchmark::kMillisecond);
  }
  for (const auto* list : {&benchNetworks(), &benchLinkedNetworks()})
    for (const BenchNetwork& n : *list)
      for (const bool errorMaps : {false, true})
        benchmark::RegisterBenchmark(((errorMaps ? "network_errors/" : "network/") + n.name).c_str(), benchNetwork,
                                     &n, errorMaps)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
  const char* target = gdop::frame::nameOf(gdop::frame::targetFor(gdop::Evaluation::fastest));
  benchmark::AddCustomContext("gdop kernels (C export, cpp, errors, fresh)", target);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  auto rate = [&](const std::string& name) {
    auto it = reporter.rate.find(name);
    return it == reporter.rate.end() ? 0.0 : it->second;
  };
  const auto perThread = [&](const std::string& prefix, const std::string& name, unsigned t) {
    return rate(prefix + name + "/" + std::to_string(t) + "/real_time");
  };
  std::printf("\nThe fastest evaluation ran the %s kernels. Nodes its packs left to the scalar path:\n",
              target);
  for (const BenchSystem& s : benchSystems())
    if (perThread("cpp/", s.name, 1) != 0.0)
      std::printf("%-20s %5.2f %%\n", s.name.c_str(), 100.0 * s.shareOneAtATime(fineGrid()));
  std::printf("\n1000 x 1000 nodes, nodes per second over the literal path's in this run\n");
  std::printf("%-20s %11s %9s %9s", "system", "literal ns", "scalar", "baseline");
  for (unsigned t : threadCounts) std::printf(" %6u thr", t);
  std::printf("\n");
  for (const BenchSystem& s : benchSystems()) {
    const double lit = rate("literal/" + s.name);
    if (lit == 0.0) continue;
    std::printf("%-20s %11.1f %8.2fx %8.2fx", s.name.c_str(), 1e9 / lit,
                rate("scalar/" + s.name) / lit, rate("baseline/" + s.name) / lit);
    for (unsigned t : threadCounts) std::printf(" %9.2fx", perThread("cpp/", s.name, t) / lit);
    std::printf("\n");
  }
  std::printf("\n1000 x 1000 nodes, each C export (one thread) over the literal path of its system\n");
  std::printf("%-26s %11s %9s\n", "export", "literal ns", "C export");
  for (const gdop::testing::CExport& e : gdop::testing::cExports()) {
    const double lit = rate(std::string("c_literal/") + e.name);
    if (lit == 0.0) continue;
    std::printf("%-26s %11.1f %8.2fx\n", e.name, 1e9 / lit, rate(std::string("c_export/") + e.name) / lit);
  }
  std::printf("\n2000 x 2000 nodes, C++ API, speed-up over one thread (and over the thread count)\n");
  std::printf("%-20s", "system");
  for (unsigned t : threadCounts) std::printf(" %11u thr", t);
  std::printf("\n");
  for (const BenchSystem& s : benchSystems()) {
    const double one = perThread("cpp_2000/", s.name, 1);
    if (one == 0.0) continue;
    std::printf("%-20s", s.name.c_str());
    for (unsigned t : threadCounts) {
      const double speedup = perThread("cpp_2000/", s.name, t) / one;
      std::printf(" %7.2fx (%3.0f%%)", speedup, 100.0 * speedup / t);
    }
    std::printf("\n");
  }
  std::printf("\n1000 x 1000 nodes, one thread: the error products' maps beside the GDOP map,\n"
              "on reused memory and on fresh pages\n");
  std::printf("%-20s %9s %9s %8s   %9s %9s %8s\n", "system", "GDOP ns", "errors ns", "ratio",
              "GDOP ns", "errors ns", "ratio");
  for (const BenchSystem& s : benchSystems()) {
    const double gdopRate = perThread("cpp/", s.name, 1), errorRate = rate("errors/" + s.name + "/real_time");
    const double freshGdop = rate("fresh/gdop/" + s.name + "/real_time"),
                 freshErrors = rate("fresh/errors/" + s.name + "/real_time");
    if (gdopRate == 0.0 || errorRate == 0.0) continue;
    std::printf("%-20s %9.1f %9.1f %7.2fx", s.name.c_str(), 1e9 / gdopRate, 1e9 / errorRate, gdopRate / errorRate);
    if (freshGdop != 0.0 && freshErrors != 0.0)
      std::printf("   %9.1f %9.1f %7.2fx", 1e9 / freshGdop, 1e9 / freshErrors, freshGdop / freshErrors);
    std::printf("\n");
  }
  std::printf("\n1000 x 1000 nodes, one thread: networks beside the fixed system they generalise\n");
  std::printf("%-14s %9s %-18s %7s %8s %9s %7s\n", "network", "GDOP ns", "vs", "ns", "ratio", "errors ns", "ratio");
  for (const BenchNetwork& n : benchNetworks()) {
    const double net = rate("network/" + n.name + "/real_time"), errors = rate("network_errors/" + n.name + "/real_time");
    const double fixed = perThread("cpp/", n.against, 1);
    if (net == 0.0) continue;
    std::printf("%-14s %9.1f %-18s %7.1f %7.2fx %9.1f %6.2fx   (at most %.0fx and 2x)\n", n.name.c_str(), 1e9 / net,
                n.against.c_str(), fixed == 0.0 ? 0.0 : 1e9 / fixed, fixed == 0.0 ? 0.0 : fixed / net,
                errors == 0.0 ? 0.0 : 1e9 / errors, errors == 0.0 ? 0.0 : net / errors, n.target);
  }
  std::printf("\n1000 x 1000 nodes, one thread: link budgets beside the same network with fixed figures\n");
  std::printf("%-22s %9s %7s %8s %9s %9s %7s\n", "network", "GDOP ns", "fixed", "ratio", "errors ns", "fixed", "ratio");
  for (const BenchNetwork& n : benchLinkedNetworks()) {
    const double linked = rate("network/" + n.name + "/real_time"), fixed = rate("network/" + n.against + "/real_time");
    const double linkedErrors = rate("network_errors/" + n.name + "/real_time"),
                 fixedErrors = rate("network_errors/" + n.against + "/real_time");
    if (linked == 0.0 || fixed == 0.0) continue;
    std::printf("%-22s %9.1f %7.1f %7.2fx %9.1f %9.1f %6.2fx   (at most %.1fx)\n", n.name.c_str(), 1e9 / linked,
                1e9 / fixed, fixed / linked, linkedErrors == 0.0 ? 0.0 : 1e9 / linkedErrors,
                fixedErrors == 0.0 ? 0.0 : 1e9 / fixedErrors,
                linkedErrors == 0.0 || fixedErrors == 0.0 ? 0.0 : fixedErrors / linkedErrors, n.target);
  }
  benchmark::Shutdown();
  return 0;
}
