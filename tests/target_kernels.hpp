// One instruction-set target's kernels called directly, past the dispatch that picks a
// target for an evaluation, on the calling thread with the target's packs: for the
// tests and the fuzzer that compare every target the CPU runs.
#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

#include "frame/dispatch.hpp"
#include "frame/kernel_targets.hpp"
#include "gdop/gdop.hpp"

namespace gdop::testing {

inline std::vector<frame::TargetName> targetsThisCpuRuns() {
  std::vector<frame::TargetName> targets;
  for (const frame::TargetName& t : frame::kTargets)
    if (frame::cpuRuns(t.target)) targets.push_back(t);
  return targets;
}

template <class System>
const frame::Kernels<System>& kernelsOn(frame::Target target) {
  switch (target) {
#define GDOP_TEST_KERNELS(name, feature, ...) \
  case frame::Target::name:                   \
    return frame::kernelsOf<frame::Target::name, System>();
    GDOP_FOR_EACH_WIDER_TARGET(GDOP_TEST_KERNELS)
#undef GDOP_TEST_KERNELS
    default:
      return frame::kernelsOf<frame::Target::baseline, System>();
  }
}

// The maps of one target's kernels over a grid of at least one node; nodesOneAtATime,
// where given, counts the nodes its packs hand to the scalar path.
template <class System>
Map mapOn(frame::Target target, const System& system, const Grid& grid,
          std::atomic<std::size_t>* nodesOneAtATime = nullptr) {
  Map map(grid);
  const Options options{1, Evaluation::fastest};
  const frame::NodeTables tables(grid, options.evaluation);
  auto job = tables.job<frame::GdopOnly>(grid, options, map.values().data());
  job.nodesOneAtATime = nodesOneAtATime;
  kernelsOn<System>(target).gdop(system, job);
  return map;
}

template <class System>
ErrorMaps errorMapsOn(frame::Target target, const System& system, const Grid& grid,
                      std::atomic<std::size_t>* nodesOneAtATime = nullptr) {
  ErrorMaps maps{Map(grid), Map(grid), Map(grid), Map(grid), Map(grid), Map(grid), Map(grid)};
  const Options options{1, Evaluation::fastest};
  const frame::NodeTables tables(grid, options.evaluation);
  auto job = tables.job<frame::AllErrorProducts>(
      grid, options,
      {maps.gdop.values().data(), maps.cep50.values().data(), maps.cep90.values().data(),
       maps.semiMajor.values().data(), maps.semiMinor.values().data(), maps.orientationDeg.values().data(),
       maps.sigmaUp.values().data()});
  job.nodesOneAtATime = nodesOneAtATime;
  kernelsOn<System>(target).errors(system, job);
  return maps;
}

}  // namespace gdop::testing
