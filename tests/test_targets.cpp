// Every instruction-set target the build compiled, where this CPU runs it, called directly
// through its registered kernels: it gives the literal path's bits for every system, in
// the GDOP map and in every error product; it registered kernels of its own; and its packs
// compute almost every node (the scalar path gives the same bits, so only a count shows a
// pack path that silently hands every node to it). A target the CPU does not run is
// skipped with the features it lacks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "bits.hpp"
#include "frame/dispatch.hpp"
#include "frame/kernel_targets.hpp"
#include "gdop/gdop.hpp"
#include "system_cases.hpp"
#include "target_kernels.hpp"

namespace gdop::frame {
// A target in the tests' output by its name.
inline void PrintTo(const TargetName& t, std::ostream* os) { *os << t.name; }
}  // namespace gdop::frame

namespace {

using namespace gdop::testing;

using gdop::frame::Target;
using gdop::frame::TargetName;
using gdop::testing::SameMapBits;

void expectSameErrorMaps(const gdop::ErrorMaps& a, const gdop::ErrorMaps& b) {
  for (const gdop::ErrorProduct& p : gdop::kErrorProducts)
    EXPECT_TRUE(SameMapBits((a.*p.map).values(), (b.*p.map).values())) << p.name;
}

// f(name, system) for every example of every listed system.
template <class F>
void forEveryExample(F&& f) {
  gdop::forEachSystem([&]<class S>(std::type_identity<S>) {
    for (const Named<S>& c : SystemCases<S>::examples()) f(c.name, c.system);
  });
}

class Targets : public ::testing::TestWithParam<TargetName> {
 protected:
  void SetUp() override {
    if (!gdop::frame::cpuRuns(GetParam().target))
      GTEST_SKIP() << "this CPU lacks " << GetParam().cpuFeatures << ": the " << GetParam().name
                   << " kernels are not run here";
  }
};

TEST_P(Targets, GiveTheLiteralBits) {
  const Target target = GetParam().target;
  const std::vector<gdop::Grid> grids = {
      gdop::Grid({28.0, 33.0, 108.0, 113.0}, 0.1),     // 51 x 51: leftover columns
      gdop::Grid({29.9, 30.3, 109.0, 112.003}, 0.01),  // 41 x 301, through the receivers
      gdop::Grid({29.0, 31.0, 110.0, 110.05}, 0.01),   // 201 x 6: a row narrower than a pair
  };
  forEveryExample([&]<class System>(const std::string& name, const System& system) {
    for (const gdop::Grid& grid : grids) {
      SCOPED_TRACE(name + ", grid " + std::to_string(grid.latCount()) + " x " +
                   std::to_string(grid.lonCount()));
      const gdop::Options literal{1, gdop::Evaluation::literal};
      EXPECT_TRUE(SameMapBits(mapOn(target, system, grid).values(),
                              gdop::computeMap(system, grid, literal).values()));
      expectSameErrorMaps(errorMapsOn(target, system, grid), gdop::computeErrorMaps(system, grid, literal));
    }
    if (target != Target::baseline) {
      EXPECT_NE(kernelsOn<System>(target).gdop, kernelsOn<System>(Target::baseline).gdop) << name;
      EXPECT_NE(kernelsOn<System>(target).errors, kernelsOn<System>(Target::baseline).errors) << name;
    }
  });
}

// Away from the receivers, where a few nodes pivot unlike their neighbours and the
// leftover columns of each row run as a pack, the scalar path computes only a few per
// cent of the nodes on every target; a pack path that fails everywhere gives 100 %.
TEST_P(Targets, PacksComputeAlmostEveryNode) {
  const Target target = GetParam().target;
  const gdop::Grid grid({25.0, 28.0, 113.0, 116.01}, 0.01);  // 301 x 302
  forEveryExample([&](const std::string& name, const auto& system) {
    std::atomic<std::size_t> gdopNodes{0}, errorNodes{0};
    mapOn(target, system, grid, &gdopNodes);
    errorMapsOn(target, system, grid, &errorNodes);
    const double nodes = static_cast<double>(grid.nodeCount());
    EXPECT_LT(gdopNodes / nodes, 0.05) << name << ": GDOP map, " << gdopNodes << " nodes one at a time";
    EXPECT_LT(errorNodes / nodes, 0.05) << name << ": error maps, " << errorNodes << " nodes one at a time";
  });
}

INSTANTIATE_TEST_SUITE_P(, Targets, ::testing::ValuesIn(gdop::frame::kTargets),
                         [](const ::testing::TestParamInfo<TargetName>& info) {
                           return std::string(info.param.name);
                         });

// Every path gives the same bits, so a build that left out its wider kernels, or a
// dispatch that fell back to the baseline on a CPU that runs them, would pass every test
// above: the fastest evaluation must choose the widest target this CPU runs.
TEST(TargetChoice, FastestChoosesTheWidestTargetTheCpuRuns) {
  const std::vector<TargetName> targets = targetsThisCpuRuns();
  EXPECT_EQ(gdop::frame::targetFor(gdop::Evaluation::fastest), targets.back().target)
      << "widest target this CPU runs: " << targets.back().name;
  for (gdop::Evaluation other : {gdop::Evaluation::baseline, gdop::Evaluation::scalar,
                                 gdop::Evaluation::literal})
    EXPECT_EQ(gdop::frame::targetFor(other), Target::baseline);
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__) && GDOP_EXPECT_WIDER_KERNELS
  if (__builtin_cpu_supports("avx2")) EXPECT_STRNE(targets.back().name, "baseline");
#endif
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && GDOP_EXPECT_WIDER_KERNELS
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
      __builtin_cpu_supports("avx512vl"))
    EXPECT_STREQ(targets.back().name, "avx512");
#endif
}

}  // namespace
