// The ellipsoid and the 3x3 kernel, case by case, with exact bit patterns wherever the
// arithmetic is fixed.
#include <gtest/gtest.h>

#include <cmath>
#include <experimental/simd>
#include <bit>
#include <limits>
#include <random>
#include <cstdint>
#include <vector>

#include "bits.hpp"
#include "models/bearing/bearing_row.hpp"
#include "numerics/covariance.hpp"
#include "numerics/ellipsoid.hpp"
#include "numerics/mat3.hpp"

namespace {

using gdop::numerics::Mat3;
using gdop::numerics::Vec3;
using gdop::testing::SameBits;
namespace nm = gdop::numerics;

// Value k of the list lands in m[k], row by row, so element (r, c) is m[3 * r + c]. A shorter list
// leaves zeros; nine values is the limit, which the loop does not check.
Mat3<double> rows(std::initializer_list<double> v) {
  Mat3<double> a{};
  int k = 0;
  for (double x : v) a.m[k++] = x;
  return a;
}

void expectNear(const Mat3<double>& a, const Mat3<double>& b, double tol) {
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(a.m[k], b.m[k], tol) << "element " << k;
}

TEST(Ellipsoid, EquatorAndPole) {
  const Vec3<double> e = nm::geodeticToEcef({0.0, 0.0, 0.0});
  EXPECT_TRUE(SameBits(e[0], 6378137.4));
  EXPECT_TRUE(SameBits(e[1], 0.0));
  EXPECT_TRUE(SameBits(e[2], 0.0));
  const Vec3<double> p = nm::geodeticToEcef({0.0, 90.0, 0.0});
  // The degree factor exceeds pi/180 by about 4e-17, so 90 degrees misses a right angle by about
  // 3e-15 and X comes out near 2e-8 m, not zero.
  EXPECT_LT(std::fabs(p[0]), 1e-7);
  EXPECT_LT(std::fabs(p[1]), 1e-7);
  EXPECT_NEAR(p[2], 6378137.4 * std::sqrt(nm::kOneMinusEccentricitySquared), 1e-8);
}

TEST(Ellipsoid, ConversionIsTheWrittenOrderOfOperations) {
  // Distinct longitude and latitude, so a swap shows; a height enters N + h and Z.
  const double lon = 116.3, lat = 39.9, h = 1234.5;
  const double phi = 0.017453292519943334 * lat, lambda = 0.017453292519943334 * lon;
  // The bits expected below belong to this grouping: (s * e2) * s and s * s * e2 can differ in the
  // last place. The constants are written out, so a changed one in the kernel shows here.
  const double s = nm::sin(phi);
  const double N = 6378137.4 / std::sqrt(1.0 - (s * 0.006694380069977785) * s);
  const Vec3<double> T = nm::geodeticToEcef({lon, lat, h});
  EXPECT_TRUE(SameBits(T[0], (nm::cos(lambda) * (N + h)) * nm::cos(phi)));
  EXPECT_TRUE(SameBits(T[1], (nm::sin(lambda) * (N + h)) * nm::cos(phi)));
  EXPECT_TRUE(SameBits(T[2], (N * 0.9933056199300222 + h) * s));
}

TEST(Ellipsoid, ConstraintRowIsTheScaledSurfaceNormal) {
  // The row is a times the gradient of (X^2 + Y^2)/a^2 + Z^2/(a^2 (1 - e^2)): check it
  // against central differences of that surface function.
  const Vec3<double> T = nm::geodeticToEcef({-71.2, 42.4, 0.0});
  const Vec3<double> row = nm::ellipsoidConstraintRow(T);
  const double a = nm::kSemiMajorAxis;
  auto f = [&](Vec3<double> p) {
    return (p[0] * p[0] + p[1] * p[1]) / (a * a) + p[2] * p[2] / (a * a * nm::kOneMinusEccentricitySquared);
  };
  // The surface function is quadratic, so a central difference has no truncation error even at a
  // step of 1 m. Rounding of about 1e-16 in f, times a, leaves near 1e-9.
  for (int k = 0; k < 3; ++k) {
    Vec3<double> up = T, down = T;
    up[k] += 1.0;
    down[k] -= 1.0;
    EXPECT_NEAR(row[k], a * (f(up) - f(down)) / 2.0, 1e-7) << k;
  }
  EXPECT_TRUE(SameBits(row[2], (T[2] * 2.0) / 6335439.72410586));
}

TEST(InvertMat3, CompletedInversions) {
  Mat3<double> I = rows({1, 0, 0, 0, 1, 0, 0, 0, 1});
  ASSERT_TRUE(nm::invertMat3(I));
  for (int k = 0; k < 9; ++k) EXPECT_EQ(I.m[k], k % 4 == 0 ? 1.0 : 0.0);  // -0.0 allowed

  // The pivot search takes 8 at (2, 2) first, so this passes only if the row and column exchanges
  // are undone at the end. Powers of two have exact reciprocals, hence the exact comparison.
  Mat3<double> D = rows({2, 0, 0, 0, 4, 0, 0, 0, 8});
  ASSERT_TRUE(nm::invertMat3(D));
  for (int k = 0; k < 9; ++k) EXPECT_EQ(D.m[k], k == 0 ? 0.5 : k == 4 ? 0.25 : k == 8 ? 0.125 : 0.0);

  const Mat3<double> A = rows({4, 7, 2, 3, 6, 1, 2, 5, 3});
  Mat3<double> G = A;
  ASSERT_TRUE(nm::invertMat3(G));
  expectNear(nm::mulMat3(A, G), rows({1, 0, 0, 0, 1, 0, 0, 0, 1}), 2e-15);
  expectNear(nm::mulMat3(G, A), rows({1, 0, 0, 0, 1, 0, 0, 0, 1}), 2e-15);
}

TEST(InvertMat3, SingularTestStopsAndLeavesEarlierPasses) {
  struct Case {
    Mat3<double> in, out;
    double tol;
  };
  // In the last case 6 at (1, 2) moves to (0, 0) by exchanging rows 0 and 1 and columns 0 and 2.
  // The remaining block becomes 0, 0, 1/3, 2/3, so 2/3 at (2, 2) is next, and after it the last
  // element is 0. Thirds are rounded on the way, hence the nonzero tolerance.
  const Case cases[] = {
      // Below the 2^-53 threshold in pass 0: returned untouched.
      {rows({1e-17, 1e-17, 1e-17, 1e-17, 1e-17, 1e-17, 1e-17, 1e-17, 1e-17}),
       rows({1e-17, 1e-17, 1e-17, 1e-17, 1e-17, 1e-17, 1e-17, 1e-17, 1e-17}), 0.0},
      {rows({0, 0, 0, 0, 0, 0, 0, 0, 0}), rows({0, 0, 0, 0, 0, 0, 0, 0, 0}), 0.0},
      // Stops in pass 1 after pass 0 pivoted on (0, 0).
      {rows({1, 1, 1, 1, 1, 1, 1, 1, 1}), rows({1, 1, 1, -1, 0, 0, -1, 0, 0}), 0.0},
      // Pivots (1, 2) then (2, 2), stops in pass 2 without undoing the exchanges.
      {rows({1, 2, 3, 2, 4, 6, 1, 1, 1}), rows({0.25, -0.5, 0.5, -0.25, 1.5, 0.5, -0.5, 0, 0}), 1e-15},
  };
  for (const Case& c : cases) {
    Mat3<double> a = c.in;
    EXPECT_FALSE(nm::invertMat3(a));
    expectNear(a, c.out, c.tol);
  }
}

TEST(InvertMat3, TiesGoToTheFirstElementAndNaNIsNeverAPivot) {
  // Three elements of magnitude 3 tie; the NaN at (0, 0) fails every comparison.
  const Mat3<double> a = rows({std::nan(""), 3, 1, 1, 2, -3, 0, 3, 1});
  const nm::Pivot p0 = nm::findPivot(a, 0);
  EXPECT_TRUE(p0.found);
  EXPECT_EQ(p0.row, 0);
  EXPECT_EQ(p0.col, 1);
  const nm::Pivot p1 = nm::findPivot(a, 1);  // rows and columns 1..2 only
  // Within the block, -3 at (1, 2) is met before 3 at (2, 1), and magnitude decides, not sign. The
  // indices returned count from the whole matrix.
  EXPECT_EQ(p1.row, 1);
  EXPECT_EQ(p1.col, 2);
}

TEST(MulMat3, StartsFromPositiveZero) {
  const Mat3<double> I = rows({1, 0, 0, 0, 1, 0, 0, 0, 1});
  const Mat3<double> A = rows({-0.0, 2, -3, 4.5, -0.0, 6, 7, 8, -0.0});
  const Mat3<double> L = nm::mulMat3(I, A), R = nm::mulMat3(A, I);
  for (int k = 0; k < 9; ++k) {
    // -0.0 == 0.0 holds, so a negative zero in A is expected back as +0.0: a sum begun at +0.0
    // stays +0.0 when -0.0 is added.
    const double expected = A.m[k] == 0.0 ? 0.0 : A.m[k];
    EXPECT_TRUE(SameBits(L.m[k], expected)) << k;
    EXPECT_TRUE(SameBits(R.m[k], expected)) << k;
  }
  // A holds 4.5 at (1, 0) and 2 at (0, 1), so 4.5 shows that A itself is not the transposed
  // factor.
  EXPECT_TRUE(SameBits(nm::mulMat3Transposed(A, I).m[3], 4.5));
}

TEST(Kernel, GdopFromCovariance) {
  EXPECT_TRUE(SameBits(nm::gdopFromCovariance(rows({1, 9, 9, 9, 4, 9, 9, 9, 4})), 3.0));
}

TEST(Kernel, NoContractionIntoFusedMultiplyAdd) {
  // With contraction the middle product would be fused and the sum would be 2^-60.
  volatile double a0 = -(1.0 + std::ldexp(1.0, -29)), a1 = 1.0 + std::ldexp(1.0, -30);
  // (1 + 2^-30)^2 is 1 + 2^-29 + 2^-60, which rounds to 1 + 2^-29 and cancels a0 * b0 exactly. The
  // volatile operands keep the compiler from working the sum out beforehand.
  volatile double b0 = 1.0, b1 = 1.0 + std::ldexp(1.0, -30);
  const Vec3<double> a{a0, a1, 0.0}, b{b0, b1, 0.0};
  EXPECT_TRUE(SameBits(nm::dot(a, b), 0.0));
}

TEST(Kernel, VectorLengthAndUnitVector) {
  const Vec3<double> w{3.0, -4.0, 12.0};
  EXPECT_TRUE(SameBits(nm::vectorLength(w), 13.0));
  const Vec3<double> u = nm::unitVector(w);
  EXPECT_TRUE(SameBits(u[1], (1.0 / 13.0) * -4.0));
  // 1/0 is infinity and infinity times 0 is NaN, so a vector of no length has no finite component.
  const Vec3<double> z = nm::unitVector(Vec3<double>{0.0, 0.0, 0.0});
  EXPECT_TRUE(std::isnan(z[0]) && std::isnan(z[1]) && std::isnan(z[2]));
}

TEST(Kernel, NoFixGivesInfinityAndACoincidentReceiverNaN) {
  Mat3<double> dependentRows = rows({1, 1, 1, 1, 1, 1, 1, 1, 1});
  EXPECT_FALSE(nm::invertMat3(dependentRows));
  // invertMat3 returns false both here and for the NaN row below. noFixValue tells them apart, and
  // is given the matrix as it was before the inversion overwrote it.
  EXPECT_EQ(nm::noFixValue(rows({1, 1, 1, 1, 1, 1, 1, 1, 1})), INFINITY);
  const double n = std::nan("");
  const Mat3<double> receiverOnNode = rows({n, n, n, 0, 1, 0, 0, 0, 1});
  Mat3<double> G = receiverOnNode;
  EXPECT_FALSE(nm::invertMat3(G));
  EXPECT_TRUE(std::isnan(nm::noFixValue(receiverOnNode)));
}

}  // namespace

// The short covariance gives the full products' bits, or declines: wherever a product it
// leaves out is not a zero times a finite number, the node is evaluated in full.
TEST(Kernel, BlockCovarianceMatchesTheFullProductsOrDeclines) {
  const Vec3<double> a{0.3, -0.2, 0.9}, b{-0.5, 0.1, 0.4};
  const Mat3<double> regular = rows({2, 0.5, 0, 0.1, 3, 0.2, 0, 0.3, 1});
  Mat3<double> nanInColumn2 = regular;
  nanInColumn2(0, 2) = NAN;
  // An infinite or NaN variance times zero is NaN in the full product, which a form that skips the
  // product would miss. A zero variance times a finite number is still zero, so that case need not
  // decline.
  const struct {
    const char* name;
    double variance;
    Vec3<double> row;
    Mat3<double> G;
    bool declines;
  } cases[] = {
      {"finite", 4.0, a, regular, false},
      {"zero variance", 0.0, a, regular, false},
      {"variance overflowed", INFINITY, a, regular, true},
      {"variance not a number", NAN, a, regular, true},
      {"sensitivity not a number", 4.0, {NAN, 0.0, 0.0}, regular, true},
      {"inverse not a number where the short form skips it", 4.0, a, nanInColumn2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fill = [&](auto& q) {
      q.addSource(c.row, b, nm::Isotropic{c.variance});
      q.addSource(nm::kZeroRow, a, nm::Isotropic{1.0});
      q.addVariances(0.25, 0.5);
    };
    nm::DenseCovariance<double> dense;
    nm::BlockCovariance<double> block;
    fill(dense);
    fill(block);
    double gdop = 0.0;
    const bool taken = block.gdop(c.G, gdop);
    EXPECT_EQ(taken, !c.declines);
    if (taken) EXPECT_TRUE(SameBits(gdop, dense.gdop(c.G)));
  }
}
