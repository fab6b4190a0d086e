// The instruction-set targets the kernels are compiled for and the choice among them at
// run time. The baseline runs on every CPU of the architecture; each wider target is
// listed, with the CPU features that select it, by the build (gdop_kernel_target in
// CMakeLists.txt), which writes GDOP_FOR_EACH_WIDER_TARGET(X, ...) as
// X(name, "cpu features", ...) for each, narrowest first, and GDOP_CPU_HAS_<name>, the
// test that this CPU has every one of them.
#pragma once

#include "frame/kernel_target_list.hpp"
#include "gdop/gdop.hpp"

namespace gdop::frame {

#define GDOP_TARGET_ENUMERATOR(name, feature, ...) name,
enum class Target { baseline, GDOP_FOR_EACH_WIDER_TARGET(GDOP_TARGET_ENUMERATOR) };
#undef GDOP_TARGET_ENUMERATOR

// Every target the build compiled, narrowest first: its name and the CPU features it needs.
struct TargetName {
  Target target;
  const char* name;
  const char* cpuFeatures;
};
#define GDOP_TARGET_NAME(name, features, ...) TargetName{Target::name, #name, features},
inline constexpr TargetName kTargets[] = {
    {Target::baseline, "baseline", ""}, GDOP_FOR_EACH_WIDER_TARGET(GDOP_TARGET_NAME)};
#undef GDOP_TARGET_NAME

inline const char* nameOf(Target target) {
  for (const TargetName& t : kTargets)
    if (t.target == target) return t.name;
  return "unknown";
}

// Whether this CPU runs the target's code.
bool cpuRuns(Target target);

// The target that computes an evaluation here: the widest this CPU runs for the fastest
// evaluation, the baseline for every other (the scalar and literal paths are the same
// arithmetic in every target; the baseline's packs are what `baseline` asks for).
Target targetFor(Evaluation evaluation);

}  // namespace gdop::frame
