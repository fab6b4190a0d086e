// Every instruction-set target this CPU runs, called directly through its registered
// kernels, gives the literal path's bits for every system, in the GDOP map and in every
// error product; each target registered its own kernels.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "bits.hpp"
#include "frame/dispatch.hpp"
#include "frame/kernel_targets.hpp"
#include "gdop/gdop.hpp"
#include "system_cases.hpp"

namespace {

using namespace gdop::testing;

using gdop::frame::Target;
using gdop::testing::SameMapBits;

struct TargetCase {
  Target target;
  const char* name;
};

std::vector<TargetCase> targetsThisCpuRuns() {
  std::vector<TargetCase> targets{{Target::baseline, "baseline"}};
#define GDOP_TEST_TARGET(name, feature, ...) \
  if (gdop::frame::cpuRuns(Target::name)) targets.push_back({Target::name, #name});
  GDOP_FOR_EACH_WIDER_TARGET(GDOP_TEST_TARGET)
#undef GDOP_TEST_TARGET
  return targets;
}

template <class System>
const gdop::frame::Kernels<System>& kernelsOn(Target target) {
  switch (target) {
#define GDOP_TEST_KERNELS(name, feature, ...) \
  case Target::name:                          \
    return gdop::frame::kernelsOf<Target::name, System>();
    GDOP_FOR_EACH_WIDER_TARGET(GDOP_TEST_KERNELS)
#undef GDOP_TEST_KERNELS
    default:
      return gdop::frame::kernelsOf<Target::baseline, System>();
  }
}

// The maps of one target's kernels, on the calling thread, with its packs.
template <class System>
gdop::Map mapOn(Target target, const System& system, const gdop::Grid& grid) {
  gdop::Map map(grid);
  const gdop::Options options{1, gdop::Evaluation::fastest};
  const gdop::frame::NodeTables tables(grid, options.evaluation);
  kernelsOn<System>(target).gdop(
      system, tables.job<gdop::frame::GdopOnly>(grid, options, map.values().data()));
  return map;
}

template <class System>
gdop::ErrorMaps errorMapsOn(Target target, const System& system, const gdop::Grid& grid) {
  gdop::ErrorMaps maps{gdop::Map(grid), gdop::Map(grid), gdop::Map(grid), gdop::Map(grid),
                       gdop::Map(grid), gdop::Map(grid), gdop::Map(grid)};
  const gdop::Options options{1, gdop::Evaluation::fastest};
  const gdop::frame::NodeTables tables(grid, options.evaluation);
  kernelsOn<System>(target).errors(
      system, tables.job<gdop::frame::AllErrorProducts>(
                  grid, options,
                  {maps.gdop.values().data(), maps.cep50.values().data(), maps.cep90.values().data(),
                   maps.semiMajor.values().data(), maps.semiMinor.values().data(),
                   maps.orientationDeg.values().data(), maps.sigmaUp.values().data()}));
  return maps;
}

void expectSameErrorMaps(const gdop::ErrorMaps& a, const gdop::ErrorMaps& b) {
  for (const gdop::ErrorProduct& p : gdop::kErrorProducts)
    EXPECT_TRUE(SameMapBits((a.*p.map).values(), (b.*p.map).values())) << p.name;
}

template <class System>
void expectEveryTargetGivesTheLiteralBits(const System& system) {
  const std::vector<gdop::Grid> grids = {
      gdop::Grid({28.0, 33.0, 108.0, 113.0}, 0.1),     // 51 x 51: leftover columns
      gdop::Grid({29.9, 30.3, 109.0, 112.003}, 0.01),  // 41 x 301, through the receivers
  };
  for (const gdop::Grid& grid : grids) {
    const gdop::Options literal{1, gdop::Evaluation::literal};
    const gdop::Map literalMap = gdop::computeMap(system, grid, literal);
    const gdop::ErrorMaps literalErrors = gdop::computeErrorMaps(system, grid, literal);
    for (const TargetCase& t : targetsThisCpuRuns()) {
      SCOPED_TRACE(std::string(t.name) + ", grid " + std::to_string(grid.latCount()) + " x " +
                   std::to_string(grid.lonCount()));
      EXPECT_TRUE(SameMapBits(mapOn(t.target, system, grid).values(), literalMap.values()));
      expectSameErrorMaps(errorMapsOn(t.target, system, grid), literalErrors);
      if (t.target != Target::baseline) {
        EXPECT_NE(kernelsOn<System>(t.target).gdop, kernelsOn<System>(Target::baseline).gdop);
        EXPECT_NE(kernelsOn<System>(t.target).errors, kernelsOn<System>(Target::baseline).errors);
      }
    }
  }
}


TEST(Targets, EveryTargetThisCpuRunsGivesTheLiteralBits) {
  gdop::forEachSystem([]<class S>(std::type_identity<S>) {
    for (const Named<S>& c : SystemCases<S>::examples()) {
      SCOPED_TRACE(c.name);
      expectEveryTargetGivesTheLiteralBits(c.system);
    }
  });
}

// Every path gives the same bits, so a build that left out its wider kernels, or a
// dispatch that fell back to the baseline on a CPU that runs them, would pass every test
// above: the fastest evaluation must choose the widest target this CPU runs.
TEST(Targets, FastestChoosesTheWidestTargetTheCpuRuns) {
  const std::vector<TargetCase> targets = targetsThisCpuRuns();
  EXPECT_EQ(gdop::frame::targetFor(gdop::Evaluation::fastest), targets.back().target)
      << "widest target this CPU runs: " << targets.back().name;
  for (gdop::Evaluation other : {gdop::Evaluation::baseline, gdop::Evaluation::scalar,
                                 gdop::Evaluation::literal})
    EXPECT_EQ(gdop::frame::targetFor(other), Target::baseline);
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__) && GDOP_EXPECT_WIDER_KERNELS
  if (__builtin_cpu_supports("avx2")) EXPECT_STRNE(targets.back().name, "baseline");
#endif
}

}  // namespace
