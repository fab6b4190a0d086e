// One set of bits on every machine: each export's realistic map, as a digest of its bit
// patterns, checked against the digest written down from one build. Every compiler, build
// type, set of flags, CPU, C library and operating system the library supports (GCC and
// Clang, Debug and Release, x86-64-v1 to -march=native, glibc's FMA and SSE2 variants,
// the Windows DLLs, the Python package through its own test) must reproduce it, through
// the fastest path and the literal one; so must the library's sin and cos, which every map
// rests on. A build on the C library's functions (GDOP_PLATFORM_MATH) has its platform's
// bits and skips the table.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>
#include <span>
#include <string>

#include "c_exports.hpp"
#include "numerics/constants.hpp"
#include "numerics/elementary.hpp"

namespace {

using gdop::testing::CExport;

// FNV-1a over the 64-bit patterns, in map order.
std::uint64_t digest(std::span<const double> values) {
  std::uint64_t h = 0xcbf29ce484222325u;
  for (double v : values) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    for (int byte = 0; byte < 8; ++byte) {
      h ^= (bits >> (8 * byte)) & 0xffu;
      h *= 0x100000001b3u;
    }
  }
  return h;
}

std::string hex(std::uint64_t h) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

const std::map<std::string, std::string> kDigests = {
    {"GDOP_Matrix_2CX", "7b342bd749797fab"},
    {"GDOP_Matrix_XD_CX", "b99c8aad9efbc033"},
    {"GDOP_Matrix_XD_CX_NoRef", "d639026377b0220d"},
    {"GDOP_Matrix_3X_2DTO", "d1eb6382afac73e8"},
    {"GDOP_Matrix_3X_2DTO_NoRef", "d5251b8a8ae74838"},
    {"GDOP_Matrix_DTFO", "a12601b040a18694"},
    {"GDOP_Matrix_3X_2DFO", "9f148055e224f07d"},
    {"GDOP_Matrix_2X1D", "a451d6191fb4eaca"},
    {"GDOP_Matrix_2X1D_NoRef", "0f46988bc3d0603a"},
};

// The same systems on a 401 x 401 grid (20 x 20 degrees at 0.05), through the fastest path:
// some thousand axis values, of which a C library's sin or cos misrounds a few.
const std::array<double, 4> kWideArea = {20.0, 40.0, 100.0, 120.0};
constexpr double kWideStep = 0.05;

const std::map<std::string, std::string> kWideDigests = {
    {"GDOP_Matrix_2CX", "b92a3b122ecc54ba"},
    {"GDOP_Matrix_XD_CX", "409f69f37031dc66"},
    {"GDOP_Matrix_XD_CX_NoRef", "9758035ea8b7ddcb"},
    {"GDOP_Matrix_3X_2DTO", "f1f04b1966188776"},
    {"GDOP_Matrix_3X_2DTO_NoRef", "6dff44bbc87bda4e"},
    {"GDOP_Matrix_DTFO", "dab80e1c135b4386"},
    {"GDOP_Matrix_3X_2DFO", "05107bc7053bb27c"},
    {"GDOP_Matrix_2X1D", "0de0bfa6fa854d07"},
    {"GDOP_Matrix_2X1D_NoRef", "f753c82d125d3f4d"},
};

// sin and cos of the radians of every hundredth of a degree from -180 to 180.
constexpr const char* kSinCosDigest = "29a92cd5762b93f8";

constexpr bool kPlatformMath = GDOP_PLATFORM_MATH;
constexpr const char* kPlatformBits = "built on the C library's sin, cos and pow: this platform's bits";

TEST(GoldenMaps, EveryBuildGivesTheWrittenDownBits) {
  if (kPlatformMath) GTEST_SKIP() << kPlatformBits;
  for (const CExport& e : gdop::testing::cExports()) {
    SCOPED_TRACE(e.name);
    const auto expected = kDigests.find(e.name);
    ASSERT_NE(expected, kDigests.end()) << "no digest written down for " << e.name;
    const gdop::testing::CallArgs args = gdop::testing::typicalArgs(e);
    const gdop::testing::CResult fastest = gdop::testing::callExport(e, args);
    ASSERT_FALSE(fastest.null);
    EXPECT_EQ(hex(digest(fastest.values)), expected->second);
    const gdop::Map literal = e.cpp(args, gdop::testing::kLiteral);
    EXPECT_EQ(hex(digest(literal.values())), expected->second);
  }
}

TEST(GoldenMaps, EveryBuildGivesTheWrittenDownBitsOnAWideGrid) {
  if (kPlatformMath) GTEST_SKIP() << kPlatformBits;
  for (const CExport& e : gdop::testing::cExports()) {
    SCOPED_TRACE(e.name);
    const auto expected = kWideDigests.find(e.name);
    ASSERT_NE(expected, kWideDigests.end()) << "no digest written down for " << e.name;
    gdop::testing::CallArgs args = gdop::testing::typicalArgs(e);
    args.area.assign(kWideArea.begin(), kWideArea.end());
    args.stepDeg = kWideStep;
    const gdop::testing::CResult fastest = gdop::testing::callExport(e, args);
    ASSERT_FALSE(fastest.null);
    ASSERT_EQ(fastest.values.size(), 401u * 401u);
    EXPECT_EQ(hex(digest(fastest.values)), expected->second);
  }
}

TEST(GoldenMaps, EveryBuildGivesTheWrittenDownSinAndCos) {
  if (kPlatformMath) GTEST_SKIP() << kPlatformBits;
  std::vector<double> values;
  for (int k = -18000; k <= 18000; ++k) {
    const double x = gdop::numerics::kDegreeFactor * (k * 0.01);
    values.insert(values.end(), {gdop::numerics::sin(x), gdop::numerics::cos(x)});
  }
  EXPECT_EQ(hex(digest(values)), kSinCosDigest);
}

}  // namespace
