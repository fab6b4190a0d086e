// The same bits in every build: each export's realistic map over the standard grid, as a
// digest of its bit patterns, checked against the digest written down from one build.
// Every build type, compiler and set of flags the library supports (Debug, Release, -O3,
// -march=native, -march=x86-64-v3, GCC and Clang) must reproduce it, through the fastest
// path and the literal one.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <map>
#include <span>
#include <string>

#include "c_exports.hpp"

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

TEST(GoldenMaps, EveryBuildGivesTheWrittenDownBits) {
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

}  // namespace
