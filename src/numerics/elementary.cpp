/*
 * Sends each scalar sin and cos call to one implementation, picked at run time from a table of
 * those compiled in. The first call walks the table and caches its choice in a function-local
 * static, so later calls cost little more than a call through a pointer.
 */
#include "numerics/elementary.hpp"

#if !GDOP_PLATFORM_MATH
// CORE-MATH's sin and cos as the build compiles them (third_party/core-math/gdop_core_math.h).
extern "C" {
#if GDOP_HARDWARE_FMA_BUILD
double gdop_cr_sin(double x);
double gdop_cr_cos(double x);
#endif
#if GDOP_SOFTWARE_FMA_BUILD
double gdop_cr_sin_software_fma(double x);
double gdop_cr_cos_software_fma(double x);
#endif
}
#endif

namespace gdop::numerics {

namespace {

bool everyCpu() { return true; }

#if GDOP_PLATFORM_MATH
double librarySin(double x) { return std::sin(x); }
double libraryCos(double x) { return std::cos(x); }
#elif GDOP_SOFTWARE_FMA_BUILD && GDOP_HARDWARE_FMA_BUILD
bool cpuHasFma() {
  static const bool has = [] {
    __builtin_cpu_init();  // may run before libgcc's own constructor has
    return __builtin_cpu_supports("fma") != 0;
  }();
  return has;
}
#endif

const SinCosBuild& chosenBuild() {
  static const SinCosBuild& chosen = []() -> const SinCosBuild& {
    // Stays null only if no entry accepts the CPU; the table's first entry must therefore be one
    // that everyCpu admits.
    const SinCosBuild* last = nullptr;
    for (const SinCosBuild& b : sinCosBuilds())
      if (b.cpuRuns()) last = &b;
    return *last;
  }();
  return chosen;
}

}  // namespace

std::span<const SinCosBuild> sinCosBuilds() {
  // Order is preference: with both CORE-MATH builds, a CPU with fma accepts both entries and gets
  // the second, one without it gets the first. Static storage keeps the returned span and the
  // cached reference valid.
  static const SinCosBuild builds[] = {
#if GDOP_PLATFORM_MATH
      {"the C library's", librarySin, libraryCos, everyCpu},
#else
#if GDOP_SOFTWARE_FMA_BUILD
      {"CORE-MATH on a software fma", gdop_cr_sin_software_fma, gdop_cr_cos_software_fma, everyCpu},
#endif
#if GDOP_HARDWARE_FMA_BUILD && GDOP_SOFTWARE_FMA_BUILD
      {"CORE-MATH on the fma instruction", gdop_cr_sin, gdop_cr_cos, cpuHasFma},
#elif GDOP_HARDWARE_FMA_BUILD
      {"CORE-MATH on the fma instruction", gdop_cr_sin, gdop_cr_cos, everyCpu},
#endif
#endif
  };
  return builds;
}

double sin(double x) { return chosenBuild().sin(x); }
double cos(double x) { return chosenBuild().cos(x); }

}  // namespace gdop::numerics
