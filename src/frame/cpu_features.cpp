/*
 * Chooses the instruction-set target that runs a call. targetFor asks cpuRuns about each wider
 * target once and caches the result in a static; evaluations other than fastest get the baseline.
 */
#include "frame/kernel_targets.hpp"

namespace gdop::frame {

bool cpuRuns(Target target) {
  switch (target) {
    case Target::baseline:
      return true;
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define GDOP_CPU_RUNS(name, feature, ...)    \
  case Target::name: {                       \
    static const bool runs = GDOP_CPU_HAS_##name; \
    return runs;                             \
  }
      GDOP_FOR_EACH_WIDER_TARGET(GDOP_CPU_RUNS)
#undef GDOP_CPU_RUNS
#endif
    default:
      return false;
  }
}

Target targetFor(Evaluation evaluation) {
  static const Target widest = [] {
    Target t = Target::baseline;
#define GDOP_IF_CPU_RUNS(name, feature, ...) \
  if (cpuRuns(Target::name)) t = Target::name;
    // A later match overwrites an earlier one, so the list must run from narrowest to widest.
    GDOP_FOR_EACH_WIDER_TARGET(GDOP_IF_CPU_RUNS)
#undef GDOP_IF_CPU_RUNS
    return t;
  }();
  return evaluation == Evaluation::fastest ? widest : Target::baseline;
}

}  // namespace gdop::frame
