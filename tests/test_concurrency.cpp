// Calls share nothing: every export called from many threads at once, each thread on its
// own systems and grids, gives the bits the same call gives alone; and so do C++ calls
// that split their rows over the shared worker pool while other threads do the same.
// Built as a program of its own so that the thread-sanitizer build runs just this.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "bits.hpp"
#include "c_exports.hpp"

namespace {

using gdop::testing::CallArgs;
using gdop::testing::callExport;
using gdop::testing::CExport;
using gdop::testing::cExports;
using gdop::testing::CResult;

constexpr unsigned kThreads = 12;
constexpr int kRounds = 8;

// Thread t's own version of an export's realistic system: the area moved by t tenths of a
// degree north and a third of a degree east, one of four steps, larger error figures.
CallArgs variedArgs(const CExport& e, unsigned t) {
  CallArgs a = gdop::testing::typicalArgs(e);
  const double steps[4] = {0.25, 0.2, 0.3, 0.15};
  a.area = {a.area[0] + 0.1 * t, a.area[1] + 0.1 * t, a.area[2] + t / 3.0, a.area[3] + t / 3.0};
  a.stepDeg = steps[t % 4];
  for (std::size_t k = 0; k < e.errorFigureCount; ++k) a.figures[k] *= 1.0 + 0.25 * t;
  return a;
}

struct Call {
  const CExport* e;
  CallArgs args;
  CResult alone;
};

// Every export on the thread's own grid, and on a grid that cannot be built and an empty
// one, so the failure paths run concurrently too.
std::vector<Call> callsOfThread(unsigned t) {
  std::vector<Call> calls;
  for (const CExport& e : cExports()) {
    CallArgs a = variedArgs(e, t);
    calls.push_back({&e, a, {}});
    CallArgs bad = a;
    bad.stepDeg = 0.0;
    calls.push_back({&e, bad, {}});
    CallArgs empty = a;
    empty.area[1] = empty.area[0] - a.stepDeg;
    calls.push_back({&e, empty, {}});
  }
  return calls;
}

std::string differs(const CResult& got, const CResult& alone) {
  if (got.null != alone.null) return "null differs";
  if (got.dims.latCount != alone.dims.latCount || got.dims.lonCount != alone.dims.lonCount)
    return "counts differ";
  const ::testing::AssertionResult same = gdop::testing::SameMapBits(got.values, alone.values);
  return same ? "" : same.message();
}

// Runs round(t) kRounds times on each of kThreads threads, all released together, and
// reports every fault a round returns.
void runTogether(const std::function<std::vector<std::string>(unsigned)>& round) {
  std::vector<std::vector<std::string>> faults(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int r = 0; r < kRounds; ++r)
        for (std::string& f : round(t)) faults[t].push_back(std::move(f));
    });
  for (std::thread& th : threads) th.join();
  for (unsigned t = 0; t < kThreads; ++t)
    for (const std::string& f : faults[t]) ADD_FAILURE() << "thread " << t << ", " << f;
}

TEST(Concurrency, CExportsFromManyThreadsGiveTheirLoneBits) {
  std::vector<std::vector<Call>> calls;
  for (unsigned t = 0; t < kThreads; ++t) {
    calls.push_back(callsOfThread(t));
    for (Call& c : calls.back()) c.alone = callExport(*c.e, c.args);
  }
  ASSERT_FALSE(calls[0][0].alone.null);
  ASSERT_GT(calls[0][0].alone.values.size(), 400u);

  runTogether([&](unsigned t) {
    std::vector<std::string> faults;
    for (const Call& c : calls[t]) {
      const std::string d = differs(callExport(*c.e, c.args), c.alone);
      if (!d.empty()) faults.push_back(std::string(c.e->name) + ": " + d);
    }
    return faults;
  });
}

TEST(Concurrency, PooledCallsFromManyThreadsGiveTheirLoneBits) {
  struct PooledCall {
    const CExport* e;
    CallArgs args;
    gdop::Options options;
    std::vector<double> alone;
  };
  const gdop::Evaluation ways[2] = {gdop::Evaluation::fastest, gdop::Evaluation::scalar};
  std::vector<std::vector<PooledCall>> calls(kThreads);
  for (unsigned t = 0; t < kThreads; ++t)
    for (const CExport& e : cExports()) {
      const CallArgs a = variedArgs(e, t);
      const gdop::Map literal = e.cpp(a, gdop::testing::kLiteral);
      const std::vector<double> alone(literal.values().begin(), literal.values().end());
      calls[t].push_back({&e, a, {2 + t % 3, ways[t % 2]}, alone});
      calls[t].push_back({&e, a, {0, gdop::Evaluation::literal}, alone});
    }

  runTogether([&](unsigned t) {
    std::vector<std::string> faults;
    for (const PooledCall& c : calls[t]) {
      const gdop::Map m = c.e->cpp(c.args, c.options);
      const ::testing::AssertionResult same = gdop::testing::SameMapBits(m.values(), c.alone);
      if (!same) faults.push_back(std::string(c.e->name) + ": " + same.message());
    }
    return faults;
  });
}

// The process's first error maps, from many threads at once: the table of circular error
// radii is built on first use, here under contention, and every thread gets the bits of
// the maps computed alone afterwards.
TEST(Concurrency, FirstErrorMapsFromManyThreadsGiveTheirLoneBits) {
  const gdop::ThreeSatelliteTdoa system{{-7321701.8, 41523434.1, 0.0}, {-15794912.4, 39093780.0, 600000.0},
                                        {-23577809.6, 34955540.2, -450000.0},
                                        gdop::GeodeticPoint{110.0, 30.5, 40.0}, 50e-9, 500.0};
  const gdop::Grid grid({28.0, 32.0, 108.0, 113.0}, 0.25);
  std::vector<std::vector<double>> cep50(kThreads), orientation(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      const gdop::ErrorMaps m = gdop::computeErrorMaps(system, grid, {1 + t % 3});
      cep50[t].assign(m.cep50.values().begin(), m.cep50.values().end());
      orientation[t].assign(m.orientationDeg.values().begin(), m.orientationDeg.values().end());
    });
  for (std::thread& th : threads) th.join();
  const gdop::ErrorMaps alone = gdop::computeErrorMaps(system, grid, gdop::testing::kLiteral);
  for (unsigned t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(gdop::testing::SameMapBits(cep50[t], alone.cep50.values())) << "thread " << t;
    EXPECT_TRUE(gdop::testing::SameMapBits(orientation[t], alone.orientationDeg.values())) << "thread " << t;
  }
}

}  // namespace
