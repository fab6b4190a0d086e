// The library's sin and cos, every build of them it carries, and the software fma one of
// those builds rests on, against MPFR's correctly rounded results: on CORE-MATH's own
// lists of hard cases (a subset, tests/data), on the arguments maps meet and on arbitrary
// bit patterns. Correct rounding is what makes their bits the same on every machine.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bits.hpp"
#include "numerics/constants.hpp"
#include "numerics/elementary.hpp"

#if GDOP_SOFTWARE_FMA_BUILD
extern "C" double gdop_software_fma(double x, double y, double z);
#endif

namespace {

using gdop::testing::hex;
using gdop::testing::sameBits;
namespace nm = gdop::numerics;

// MPFR at double precision, its exponent range that of doubles, subnormals rounded once.
class Mpfr {
 public:
  Mpfr() {
    mpfr_set_emin(-1073);
    mpfr_set_emax(1024);
    mpfr_inits2(53, r_, a_, b_, c_, static_cast<mpfr_ptr>(nullptr));
  }
  ~Mpfr() { mpfr_clears(r_, a_, b_, c_, static_cast<mpfr_ptr>(nullptr)); }

  double sin(double x) { return unary(mpfr_sin, x); }
  double cos(double x) { return unary(mpfr_cos, x); }
  double fma(double x, double y, double z) {
    mpfr_set_d(a_, x, MPFR_RNDN);
    mpfr_set_d(b_, y, MPFR_RNDN);
    mpfr_set_d(c_, z, MPFR_RNDN);
    return rounded(mpfr_fma(r_, a_, b_, c_, MPFR_RNDN));
  }

 private:
  double unary(int (*f)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t), double x) {
    mpfr_set_d(a_, x, MPFR_RNDN);
    return rounded(f(r_, a_, MPFR_RNDN));
  }
  double rounded(int ternary) {
    mpfr_subnormalize(r_, ternary, MPFR_RNDN);
    return mpfr_get_d(r_, MPFR_RNDN);
  }
  mpfr_t r_, a_, b_, c_;
};

std::vector<double> hardCases(const std::string& function) {
  std::ifstream in(std::string(GDOP_TEST_DATA_DIR) + "/core_math_" + function + "_hard_cases.txt");
  EXPECT_TRUE(in) << "no hard cases for " << function;
  std::vector<double> xs;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    char* end = nullptr;
    const double x = std::strtod(line.c_str(), &end);
    if (end != line.c_str()) xs.insert(xs.end(), {x, -x});  // "snan" does not parse: skipped
  }
  return xs;
}

// The arguments of the maps' axes and stations: radians of degrees on the grids hosts use,
// converted as the library converts them, and uniform in [-pi, pi].
std::vector<double> mapArguments() {
  std::vector<double> xs;
  for (int k = -18000; k <= 18000; ++k) xs.push_back(nm::kDegreeFactor * (k * 0.01));
  for (int k = -7200; k <= 7200; ++k) xs.push_back(nm::kDegreeFactor * (k * 0.025));
  std::mt19937_64 random(20261225);
  std::uniform_real_distribution<double> uniform(-nm::kPi, nm::kPi);
  for (int k = 0; k < 200'000; ++k) xs.push_back(uniform(random));
  return xs;
}

// Random bit patterns of every binade, subnormals, infinities and not-a-numbers included.
std::vector<double> anyArguments() {
  std::vector<double> xs = {0.0, -0.0, 5e-324, 0x1p-1022, 0x1p-26, 1.0, 0x1p1023,
                            std::numeric_limits<double>::max(), INFINITY, -INFINITY, NAN};
  std::mt19937_64 random(20261226);
  for (int k = 0; k < 30'000; ++k) xs.push_back(std::bit_cast<double>(random()));
  return xs;
}

// Every build of sin and cos this CPU runs gives MPFR's value of every argument.
void expectCorrectlyRounded(const std::vector<double>& sinArguments,
                            const std::vector<double>& cosArguments) {
  Mpfr mpfr;
  ASSERT_FALSE(nm::sinCosBuilds().empty());
  for (const nm::SinCosBuild& build : nm::sinCosBuilds()) {
    SCOPED_TRACE(build.name);
    if (!build.cpuRuns()) {
      std::printf("[ SKIPPED  ] %s: this CPU does not run it\n", build.name);
      continue;
    }
    std::size_t wrong = 0;
    for (double x : sinArguments)
      if (!sameBits(build.sin(x), mpfr.sin(x)) && ++wrong <= 5)
        ADD_FAILURE() << "sin(" << hex(x) << ") = " << hex(build.sin(x)) << ", not " << hex(mpfr.sin(x));
    for (double x : cosArguments)
      if (!sameBits(build.cos(x), mpfr.cos(x)) && ++wrong <= 5)
        ADD_FAILURE() << "cos(" << hex(x) << ") = " << hex(build.cos(x)) << ", not " << hex(mpfr.cos(x));
    EXPECT_EQ(wrong, 0u) << "of " << sinArguments.size() + cosArguments.size();
  }
}

TEST(CorrectRounding, SinAndCosOfTheirHardCases) {
  const std::vector<double> sinCases = hardCases("sin"), cosCases = hardCases("cos");
  ASSERT_GT(sinCases.size(), 10'000u);
  ASSERT_GT(cosCases.size(), 9'000u);
  expectCorrectlyRounded(sinCases, cosCases);
}

TEST(CorrectRounding, SinAndCosOfTheMapsArguments) {
  const std::vector<double> xs = mapArguments();
  expectCorrectlyRounded(xs, xs);
}

TEST(CorrectRounding, SinAndCosOfAnyDouble) {
  const std::vector<double> xs = anyArguments();
  expectCorrectlyRounded(xs, xs);
}

TEST(CorrectRounding, TheWidestBuildTheCpuRunsComputes) {
  const nm::SinCosBuild* chosen = nullptr;
  for (const nm::SinCosBuild& build : nm::sinCosBuilds())
    if (build.cpuRuns()) chosen = &build;
  ASSERT_NE(chosen, nullptr);
  for (double x : {0.5, -2.0, 3.0, 1e22}) {
    EXPECT_TRUE(gdop::testing::SameBits(nm::sin(x), chosen->sin(x)));
    EXPECT_TRUE(gdop::testing::SameBits(nm::cos(x), chosen->cos(x)));
  }
}

#if GDOP_SOFTWARE_FMA_BUILD
// The software fma on the triples where a wrong one shows: arbitrary ones, and ones whose
// sum cancels the product wholly (c = -(a b) rounded) or nearly (a few ulps beside it),
// where only the product's exact low part remains; special values among them.
TEST(SoftwareFma, AgreesWithMpfr) {
  Mpfr mpfr;
  std::mt19937_64 random(20261227);
  std::uniform_real_distribution<double> exponent(-60.0, 60.0);
  const auto moderate = [&] {
    return std::ldexp(std::bit_cast<double>((random() >> 12) | 0x3ff0000000000000u),
                      static_cast<int>(exponent(random))) * ((random() & 1) ? -1.0 : 1.0);
  };
  std::vector<std::array<double, 3>> triples;
  const double specials[] = {0.0, -0.0, 5e-324, -0x1p-1022, 1.0, -0x1.fffffffffffffp1023, INFINITY,
                             -INFINITY, NAN};
  for (double a : specials)
    for (double b : specials)
      for (double c : specials) triples.push_back({a, b, c});
  for (int k = 0; k < 300'000; ++k) {
    const double a = moderate(), b = moderate();
    triples.push_back({a, b, moderate()});
    triples.push_back({a, b, -(a * b)});
    double near = -(a * b);
    const int steps = static_cast<int>(random() % 8) + 1;
    for (int s = 0; s < steps; ++s) near = std::nextafter(near, (random() & 1) ? INFINITY : -INFINITY);
    triples.push_back({a, b, near});
    triples.push_back({std::bit_cast<double>(random()), std::bit_cast<double>(random()),
                       std::bit_cast<double>(random())});
  }
  // Products and sums in the subnormal range.
  for (int k = 0; k < 20'000; ++k) {
    const double a = std::ldexp(moderate(), -500), b = std::ldexp(moderate(), -540);
    triples.push_back({a, b, -(a * b)});
    triples.push_back({a, b, std::ldexp(moderate(), -1070)});
  }
  std::size_t wrong = 0;
  for (const auto& [a, b, c] : triples) {
    const double expected = mpfr.fma(a, b, c), got = gdop_software_fma(a, b, c);
    if (!sameBits(got, expected) && ++wrong <= 5)
      ADD_FAILURE() << "fma(" << hex(a) << ", " << hex(b) << ", " << hex(c) << ") = " << hex(got)
                    << ", not " << hex(expected);
  }
  EXPECT_EQ(wrong, 0u) << "of " << triples.size();
}
#endif

}  // namespace
