// Frequency-difference maps through slightly inclined geostationary satellites, with a
// reference station: the properties both maps share, the symmetries of each, the
// degenerate geometries, and a node or two recomputed step by step.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "bits.hpp"
#include "hand_reference.hpp"
#include "gdop/gdop.hpp"
#include "models/fdoa/doppler_gradient.hpp"
#include "numerics/ellipsoid.hpp"
#include "numerics/mat3.hpp"

namespace {

using gdop::testing::SameBits;
using gdop::testing::SameMapBits;
namespace nm = gdop::numerics;

// Geostationary radius 42,164 km at 110.5 E, 125 E and 100.5 E, a few tens of km off the
// equatorial plane, drifting at a few m/s.
const gdop::EcefState kSat1{{-14766141.4, 39493839.2, 25000.0}, {1.2, 0.4, -2.9}};
const gdop::EcefState kSat2{{-24184274.7, 34538723.6, -18000.0}, {-0.7, -1.1, 3.4}};
const gdop::EcefState kSat3{{-7683778.4, 41457958.2, 12000.0}, {0.5, 0.9, -1.8}};
// Latitude 30, longitude 112: grid row 5, column 6 (the axes are sums of 2.0, exact).
const gdop::GeodeticPoint kReference{112.0, 30.0, 0.0};
// Latitude limits come first, then longitude limits: (40 - 20) / 2 + 1 gives 11 rows and (130 -
// 100) / 2 + 1 gives 16 columns.
constexpr double kArea[4] = {20.0, 40.0, 100.0, 130.0};
constexpr double kStep = 2.0;
const gdop::Grid kGrid({kArea[0], kArea[1], kArea[2], kArea[3]}, kStep);  // 11 x 16
// Tied to kReference, kArea and kStep: 20 + 5 * 2 = 30 degrees of latitude and 100 + 6 * 2 = 112
// of longitude. If one of them moves alone, the cancellation test looks at an ordinary node and
// fails.
constexpr int kRefRow = 5, kRefCol = 6;

// Adapter for the typed tests: it gives one test body a ready system, a way to scale its error
// figures and access to its satellites, so the same properties are checked on both measurement
// kinds.
struct Dtfo {
  using System = gdop::TdoaFdoa;
  static System base() {
    // The two carriers differ on purpose, so satellite errors do not cancel at the reference node
    // unless a test first makes the carriers equal.
    return {kSat1, kSat2, kReference, 50e-9, 0.01, 200.0, 0.01, 3.95e9, 4.05e9};
  }
  // Works on its own copy, so the caller's system keeps its figures. Only the error figures
  // change; geometry and carriers stay, which lets a test attribute a change in the map to the
  // errors alone.
  static System scaledErrors(System s, double k) {
    s.sigmaTimeS *= k;
    s.sigmaFreqHz *= k;
    s.sigmaSatPosM *= k;
    s.sigmaSatVelMps *= k;
    return s;
  }
  // The pointers lead into the caller's object, so writing through them changes that system, and
  // they are good only while it lives.
  static std::vector<gdop::EcefState*> satellites(System& s) { return {&s.sat1, &s.sat2}; }
};

// Same adapter for two frequency differences that share sat1. There is no time measurement, hence
// no time error to scale.
struct Fdoa3 {
  using System = gdop::ThreeSatelliteFdoa;
  static System base() {
    return {kSat1, kSat2, kSat3, kReference, 0.01, 200.0, 0.01, 3.95e9, 4.05e9};
  }
  static System scaledErrors(System s, double k) {
    s.sigmaFreqHz *= k;
    s.sigmaSatPosM *= k;
    s.sigmaSatVelMps *= k;
    return s;
  }
  static std::vector<gdop::EcefState*> satellites(System& s) {
    return {&s.sat1, &s.sat2, &s.sat3};
  }
};

template <class S>
class FdoaMap : public ::testing::Test {};
using Systems = ::testing::Types<Dtfo, Fdoa3>;
TYPED_TEST_SUITE(FdoaMap, Systems);

// Runs with default options, so these tests see whatever evaluation path the library picks by
// itself; the step-by-step test below asks for the literal path instead.
template <class System>
gdop::Map mapOf(const System& s, const gdop::Grid& grid = kGrid) {
  return gdop::computeMap(s, grid);
}

TYPED_TEST(FdoaMap, RealisticGeometryGivesFiniteKilometreScaleValues) {
  const gdop::Map map = mapOf(TypeParam::base());
  for (double v : map.values()) {
    EXPECT_TRUE(std::isfinite(v));
    // Wide limits that catch a slip of units or a lost factor, not a loss of precision; the exact
    // values are checked by recomputed nodes.
    EXPECT_GT(v, 100.0);
    EXPECT_LT(v, 1e7);
  }
}

TYPED_TEST(FdoaMap, ErrorFiguresEnterOnlyAsSquaresAndScaleTheMapExactly) {
  const auto base = TypeParam::base();
  const gdop::Map one = mapOf(base);
  // With all figures at zero Q is the zero matrix, and the result has to be exactly zero at the
  // nodes, not a small rounding residue.
  const gdop::Map zero = mapOf(TypeParam::scaledErrors(base, 0.0));
  for (double v : zero.values()) EXPECT_TRUE(SameBits(v, 0.0));
  EXPECT_TRUE(SameMapBits(mapOf(TypeParam::scaledErrors(base, -1.0)).values(), one.values()));
  // Doubling every figure quadruples Q; the powers of two commute with every rounding.
  const gdop::Map two = mapOf(TypeParam::scaledErrors(base, 2.0));
  // The map is a square root of the covariance, so four times Q means twice the map. Multiplying
  // by 2.0 is exact, which is why bits can be compared instead of using a tolerance.
  std::vector<double> doubled;
  for (double v : one.values()) doubled.push_back(2.0 * v);
  EXPECT_TRUE(SameMapBits(two.values(), doubled));
}

TYPED_TEST(FdoaMap, WithoutSatelliteErrorsTheReferenceAndItsCarrierDoNotMatter) {
  auto exact = TypeParam::base();
  // The reference enters only through the sensitivities to satellite position and velocity.
  // Weighted with zero variances these add nothing, and Q is left with the measurement errors
  // alone.
  exact.sigmaSatPosM = exact.sigmaSatVelMps = 0.0;
  const gdop::Map map = mapOf(exact);
  auto moved = exact;
  moved.reference = {121.3, 24.7, 850.0};
  moved.referenceCarrierHz = 11.7e9;
  EXPECT_TRUE(SameMapBits(mapOf(moved).values(), map.values()));
  // The satellite errors do matter once they are there.
  EXPECT_GT(mapOf(TypeParam::base()).at(0, 0), map.at(0, 0));
}

TYPED_TEST(FdoaMap, ReferenceOnTheNodeWithTheSameCarrierCancelsSatelliteErrorsThere) {
  auto same = TypeParam::base();
  // At the reference node the emitter terms and the reference terms are then computed from the
  // same inputs by the same operations, so their differences are exactly zero. This also needs the
  // reference height of 0, because nodes lie on the ellipsoid.
  same.referenceCarrierHz = same.emitterCarrierHz;
  auto noSatErrors = same;
  noSatErrors.sigmaSatPosM = noSatErrors.sigmaSatVelMps = 0.0;
  const gdop::Map a = mapOf(same), b = mapOf(noSatErrors);
  EXPECT_TRUE(SameBits(a.at(kRefRow, kRefCol), b.at(kRefRow, kRefCol)));
  // One column east is two degrees away, so the lines of sight differ and part of the satellite
  // errors survives the subtraction.
  EXPECT_GT(a.at(kRefRow, kRefCol + 1), b.at(kRefRow, kRefCol + 1));  // a neighbour keeps them

  // Satellite errors alone: exactly nothing at the reference.
  auto onlySat = TypeParam::scaledErrors(same, 0.0);
  // Measurement errors were scaled to zero above, so whatever remains in Q can only come from
  // these two figures.
  onlySat.sigmaSatPosM = 5000.0;
  onlySat.sigmaSatVelMps = 0.05;
  EXPECT_TRUE(SameBits(mapOf(onlySat).at(kRefRow, kRefCol), 0.0));

  // On another carrier the reference sees other Doppler terms: both kinds of satellite
  // error stay.
  auto other = onlySat;
  // The emitter stays at 3.95 GHz. A frequency term is proportional to its carrier, so the
  // difference at the reference node is (3.95 - 4.05) / 3.95, about -2.5 percent of the emitter's
  // own term. A time row has no carrier and still cancels.
  other.referenceCarrierHz = 4.05e9;
  // Separate systems show that position and velocity errors each survive; with both present, one
  // could hide the loss of the other.
  auto posOnly = other, velOnly = other;
  posOnly.sigmaSatVelMps = 0.0;
  velOnly.sigmaSatPosM = 0.0;
  EXPECT_GT(mapOf(posOnly).at(kRefRow, kRefCol), 0.0);
  EXPECT_GT(mapOf(velOnly).at(kRefRow, kRefCol), 0.0);
}

TYPED_TEST(FdoaMap, NoDopplerGradientMeansNoFixAnywhere) {
  // Satellites at rest, or a carrier of 0 Hz: the frequency rows of J vanish.
  auto atRest = TypeParam::base();
  // The loop variable points into atRest, so the velocities are cleared in the system that is
  // mapped below.
  for (gdop::EcefState* s : TypeParam::satellites(atRest)) s->velocity = {0.0, 0.0, 0.0};
  auto noCarrier = TypeParam::base();
  noCarrier.emitterCarrierHz = 0.0;
  for (const auto& system : {atRest, noCarrier}) {
    const gdop::Map map = mapOf(system);
    // A zero row makes J singular, and a node without a fix is reported as +infinity. The
    // comparison also fails for not-a-number, so the two outcomes cannot be confused.
    for (double v : map.values()) EXPECT_EQ(v, INFINITY);
  }
}

TYPED_TEST(FdoaMap, ASatelliteAtTheReferenceStationSpoilsTheWholeMap) {
  // Off the two-degree nodes and above the ellipsoid, so no node coincides with the satellite
  // placed here. The not-a-number values must therefore come from the reference terms.
  const gdop::GeodeticPoint raised{112.3, 30.4, 120.0};
  // Converted with the library's own function so that satellite and reference agree to the last
  // bit. A tiny nonzero distance would give a huge but ordinary number instead of not-a-number.
  const nm::Vec3<double> R = nm::geodeticToEcef({raised.lonDeg, raised.latDeg, raised.heightM});
  // Used only to learn how many satellites the system has.
  auto probe = TypeParam::base();
  const std::size_t count = TypeParam::satellites(probe).size();
  for (std::size_t k = 0; k < count; ++k) {
    SCOPED_TRACE("satellite " + std::to_string(k + 1));
    // A fresh system for each pass keeps the other satellites in their normal places, so one
    // coincidence alone has to spoil the map.
    auto s = TypeParam::base();
    s.reference = raised;
    TypeParam::satellites(s)[k]->position = {R[0], R[1], R[2]};
    const gdop::Map map = mapOf(s);
    // The reference terms are shared by all nodes, so a direction that is undefined there reaches
    // the whole map and not just the nodes near the station.
    for (double v : map.values()) EXPECT_TRUE(std::isnan(v));
  }
}

// Largest difference relative to the first map. Expects maps of equal size with finite, nonzero
// values in the first: it indexes both by the first one's size and divides by its elements, and
// fmax passes over a not-a-number operand.
double maxRelativeDifference(const gdop::Map& a, const gdop::Map& b) {
  double worst = 0.0;
  for (std::size_t k = 0; k < a.values().size(); ++k)
    worst = std::fmax(worst, std::fabs(a.values()[k] - b.values()[k]) / a.values()[k]);
  return worst;
}

TEST(TdoaFdoa, ExchangingTheSatellitesChangesOnlyRounding) {
  // Both measurement rows of J change sign together and each sensitivity becomes the
  // other's negation: the covariance is the same sum of terms, accumulated in another
  // order.
  gdop::TdoaFdoa swapped = Dtfo::base();
  std::swap(swapped.sat1, swapped.sat2);
  EXPECT_LT(maxRelativeDifference(mapOf(Dtfo::base()), mapOf(swapped)), 1e-12);
}

// Exchanging sat2 and sat3 only swaps the two frequency rows, which leaves the covariance
// unchanged up to rounding. Exchanging sat1 and sat2 forms other differences: the satellite part
// of Q follows that change, but the measurement part stays diagonal with the same variances, so
// the map really changes.
TEST(ThreeSatelliteFdoa, OnlyTheCommonSatelliteIsDistinguished) {
  const gdop::Map base = mapOf(Fdoa3::base());
  gdop::ThreeSatelliteFdoa s23 = Fdoa3::base(), s12 = Fdoa3::base();
  std::swap(s23.sat2, s23.sat3);
  std::swap(s12.sat1, s12.sat2);
  EXPECT_LT(maxRelativeDifference(base, mapOf(s23)), 1e-12);
  // A lower bound on the worst node, showing that the small difference above does not come from a
  // map insensitive to the order.
  EXPECT_GT(maxRelativeDifference(base, mapOf(s12)), 0.05);
}

TEST(ThreeSatelliteFdoa, DoublingTheCarrierHalvesTheMapExactlyWithoutSatelliteErrors) {
  // Both frequency rows of J double exactly. Their elements (about 1e-6 Hz/m) stay far
  // below the ellipsoid row's, so every pass takes the same pivot and the inverse's two
  // frequency columns halve exactly; Q is D alone, and P falls by exactly four.
  gdop::ThreeSatelliteFdoa s = Fdoa3::base();
  s.sigmaSatPosM = s.sigmaSatVelMps = 0.0;
  gdop::ThreeSatelliteFdoa twice = s;
  twice.emitterCarrierHz = 2.0 * s.emitterCarrierHz;
  std::vector<double> halved;
  const gdop::Map once = mapOf(s);
  for (double v : once.values()) halved.push_back(0.5 * v);
  EXPECT_TRUE(SameMapBits(mapOf(twice).values(), halved));
}

TEST(DopplerGradient, IsTheDerivativeOfTheDopplerTermWithRespectToTheSatellite) {
  const gdop::models::MovingSatellite sat(kSat2);
  const nm::Vec3<double> P = nm::geodeticToEcef({118.4, 33.1, 0.0});
  const double f = 3.95e9;
  const nm::Vec3<double> g =
      gdop::models::dopplerGradient(sat.velocity, gdop::models::lineOfSight(sat.position, P), f);
  // The Doppler term as a function of satellite position alone: velocity, carrier and ground point
  // stay fixed, as the partial derivative requires.
  auto doppler = [&](nm::Vec3<double> S) {
    return (f / nm::kSpeedOfLight) * nm::dot(sat.velocity, nm::unitVector(S - P));
  };
  for (int k = 0; k < 3; ++k) {
    auto up = sat.position, down = sat.position;
    // Central difference over 200 m. The range is tens of thousands of kilometres, so its
    // truncation error, of the order of (100 m / range) squared, is far below the relative
    // tolerance of 1e-6.
    up[k] += 100.0;
    down[k] -= 100.0;
    EXPECT_NEAR(g[k], (doppler(up) - doppler(down)) / 200.0, 1e-6 * std::fabs(g[k])) << k;
  }
}

// ---- Nodes recomputed with plain arrays, one step of the algorithm at a time ----------

namespace hand = gdop::testing::hand;
using hand::M3;
constexpr double c = hand::kC;

// The distance from P to S, and the unit vector towards S.
double sight(const double S[3], const double P[3], double u[3]) { return hand::unitFromTo(P, S, u); }

// Removes from V its part along u and scales the rest by f / (r * c). With V = (0, 3, 0), u = (1,
// 0, 0), r = 4e7 m and f = 3.95e9 Hz, the second component is about 1e-6 Hz/m and the others are
// zero; motion straight along u gives no gradient. The order of the operations matters, because
// the results are compared bit for bit.
void doppler(const double V[3], const double u[3], double r, double f, double g[3]) {
  const double vu = hand::dot(V, u);
  const double scale = f / (r * c);
  for (int k = 0; k < 3; ++k) g[k] = (V[k] - vu * u[k]) * scale;
}

// Copies a state into plain arrays, so the recomputation does not lean on the library's vector
// operators.
struct Sat {
  double S[3];
  double V[3];
  explicit Sat(const gdop::EcefState& s)
      : S{s.position.x, s.position.y, s.position.z}, V{s.velocity.x, s.velocity.y, s.velocity.z} {}
};

// Recomputes one node from the raw inputs. The result must match the map in all bits, so
// regrouping a sum or folding a factor breaks the comparison even where the algebra is equal.
// Longitude comes before latitude, the reverse of the row and column order of the map.
double dtfoNode(const gdop::TdoaFdoa& s, double lonDeg, double latDeg) {
  const Sat s1(s.sat1), s2(s.sat2);
  const double fE = s.emitterCarrierHz, fR = s.referenceCarrierHz;
  // Once per call.
  double R[3], w1[3], w2[3], h1[3], h2[3];
  hand::ecef(s.reference.lonDeg, s.reference.latDeg, s.reference.heightM, R);
  const double rho1 = sight(s1.S, R, w1), rho2 = sight(s2.S, R, w2);
  doppler(s1.V, w1, rho1, fR, h1);
  doppler(s2.V, w2, rho2, fR, h2);
  const double fRc = fR / c, nfRc = -(fR / c);
  // Sensitivities at the reference: A to satellite position, B to satellite velocity. Row 0
  // belongs to the time difference and row 1 to the frequency difference. Entries not written
  // below stay zero: range does not depend on velocity, and the ellipsoid row depends on no
  // satellite.
  M3 A1r = {}, A2r = {}, B1r = {}, B2r = {};
  for (int k = 0; k < 3; ++k) {
    A1r[0][k] = w1[k];
    A1r[1][k] = h1[k];
    A2r[0][k] = -w2[k];
    A2r[1][k] = -h2[k];
    B1r[1][k] = fRc * w1[k];
    B2r[1][k] = nfRc * w2[k];
  }
  // Turns the time error into metres, the unit of the range row: 50 ns becomes about 14.99 m.
  const double sr = s.sigmaTimeS * 299792458.0;
  M3 Ss, Sv, D;
  hand::diagonal(s.sigmaSatPosM * s.sigmaSatPosM, s.sigmaSatPosM * s.sigmaSatPosM,
           s.sigmaSatPosM * s.sigmaSatPosM, Ss);
  hand::diagonal(s.sigmaSatVelMps * s.sigmaSatVelMps, s.sigmaSatVelMps * s.sigmaSatVelMps,
           s.sigmaSatVelMps * s.sigmaSatVelMps, Sv);
  // The last entry is zero because the ellipsoid row is a constraint without measurement error.
  // For the base system the first is 2 * 14.99 squared, about 449 square metres.
  hand::diagonal(2.0 * (sr * sr), 2.0 * (s.sigmaFreqHz * s.sigmaFreqHz), 0.0, D);
  const double fEc = fE / c, nfEc = -(fE / c);

  // The node.
  double T[3], u1[3], u2[3], g1[3], g2[3];
  hand::ecef(lonDeg, latDeg, 0.0, T);
  const double r1 = sight(s1.S, T, u1), r2 = sight(s2.S, T, u2);
  M3 J;
  for (int k = 0; k < 3; ++k) J[0][k] = u1[k] - u2[k];
  doppler(s1.V, u1, r1, fE, g1);
  doppler(s2.V, u2, r2, fE, g2);
  for (int k = 0; k < 3; ++k) J[1][k] = g2[k] - g1[k];
  hand::ellipsoidRow(T, J[2]);
  M3 A1n = {}, A2n = {}, B1n = {}, B2n = {};
  for (int k = 0; k < 3; ++k) {
    A1n[0][k] = u1[k];
    A1n[1][k] = g1[k];
    A2n[0][k] = -u2[k];
    A2n[1][k] = -g2[k];
    B1n[1][k] = fEc * u1[k];
    B2n[1][k] = nfEc * u2[k];
  }
  M3 A1, A2, B1, B2;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Emitter minus reference: only the part of a satellite error that the reference does not
      // share remains, and it is exactly zero when point and carrier coincide.
      A1[i][j] = A1n[i][j] - A1r[i][j];
      A2[i][j] = A2n[i][j] - A2r[i][j];
      B1[i][j] = B1n[i][j] - B1r[i][j];
      B2[i][j] = B2n[i][j] - B2r[i][j];
    }
  // Position terms go in before velocity terms, satellite 1 before satellite 2, and D is added
  // last. Floating-point addition is not associative, so another order could change the last bits.
  M3 acc = {}, Q;
  hand::accumulate(A1, Ss, acc);
  hand::accumulate(A2, Ss, acc);
  hand::accumulate(B1, Sv, acc);
  hand::accumulate(B2, Sv, acc);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) Q[i][j] = acc[i][j] + D[i][j];
  return hand::gdop(J, Q);
}

// Counterpart of dtfoNode for two frequency differences. Index n = 0 is sat1, the satellite common
// to both rows.
double fdoa3Node(const gdop::ThreeSatelliteFdoa& s, double lonDeg, double latDeg) {
  const Sat sat[3] = {Sat(s.sat1), Sat(s.sat2), Sat(s.sat3)};
  const double fE = s.emitterCarrierHz, fR = s.referenceCarrierHz;
  // Once per call.
  double R[3], w[3][3], h[3][3], rho[3];
  hand::ecef(s.reference.lonDeg, s.reference.latDeg, s.reference.heightM, R);
  for (int n = 0; n < 3; ++n) rho[n] = sight(sat[n].S, R, w[n]);
  for (int n = 0; n < 3; ++n) doppler(sat[n].V, w[n], rho[n], fR, h[n]);
  const double fRc = fR / c, nfRc = -(fR / c);
  // The common satellite fills rows 0 and 1, the second only row 0 and the third only row 1. Its
  // double entry is what couples the two rows in Q: an error of sat1 shifts both differences
  // together.
  M3 Ar[3] = {}, Br[3] = {};
  for (int k = 0; k < 3; ++k) {
    Ar[0][0][k] = h[0][k];
    Ar[0][1][k] = h[0][k];
    Ar[1][0][k] = -h[1][k];
    Ar[2][1][k] = -h[2][k];
    Br[0][0][k] = fRc * w[0][k];
    Br[0][1][k] = fRc * w[0][k];
    Br[1][0][k] = nfRc * w[1][k];
    Br[2][1][k] = nfRc * w[2][k];
  }
  // Variances shared by the three axes and the three satellites: 200 m gives 40000 square metres.
  const double p2 = s.sigmaSatPosM * s.sigmaSatPosM, v2 = s.sigmaSatVelMps * s.sigmaSatVelMps;
  M3 Ss, Sv, D;
  hand::diagonal(p2, p2, p2, Ss);
  hand::diagonal(v2, v2, v2, Sv);
  hand::diagonal(2.0 * (s.sigmaFreqHz * s.sigmaFreqHz), 2.0 * (s.sigmaFreqHz * s.sigmaFreqHz), 0.0, D);
  const double fEc = fE / c, nfEc = -(fE / c);

  // The node.
  double T[3], u[3][3], g[3][3], r[3];
  hand::ecef(lonDeg, latDeg, 0.0, T);
  for (int n = 0; n < 3; ++n) r[n] = sight(sat[n].S, T, u[n]);
  for (int n = 0; n < 3; ++n) doppler(sat[n].V, u[n], r[n], fE, g[n]);
  M3 J;
  for (int k = 0; k < 3; ++k) {
    // Both rows subtract the common satellite's gradient, matching its entries in the sensitivity
    // matrices.
    J[0][k] = g[1][k] - g[0][k];
    J[1][k] = g[2][k] - g[0][k];
  }
  hand::ellipsoidRow(T, J[2]);
  M3 An[3] = {}, Bn[3] = {};
  for (int k = 0; k < 3; ++k) {
    An[0][0][k] = g[0][k];
    An[0][1][k] = g[0][k];
    An[1][0][k] = -g[1][k];
    An[2][1][k] = -g[2][k];
    Bn[0][0][k] = fEc * u[0][k];
    Bn[0][1][k] = fEc * u[0][k];
    Bn[1][0][k] = nfEc * u[1][k];
    Bn[2][1][k] = nfEc * u[2][k];
  }
  M3 A[3], B[3];
  for (int n = 0; n < 3; ++n)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        A[n][i][j] = An[n][i][j] - Ar[n][i][j];
        B[n][i][j] = Bn[n][i][j] - Br[n][i][j];
      }
  M3 acc = {}, Q;
  // Two loops rather than one: the position terms of all three satellites are summed before the
  // first velocity term, and merging the loops would change the rounding.
  for (int n = 0; n < 3; ++n) hand::accumulate(A[n], Ss, acc);
  for (int n = 0; n < 3; ++n) hand::accumulate(B[n], Sv, acc);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) Q[i][j] = acc[i][j] + D[i][j];
  return hand::gdop(J, Q);
}

TEST(FdoaNodes, RecomputedStepByStepGiveTheMapsBits) {
  // A corner, the reference's own node with the reference's carrier, and an inner node
  // with distinct latitude and longitude.
  struct Node {
    int row, col;
  };
  // The inner node is latitude 20 + 8 * 2 = 36 and longitude 100 + 11 * 2 = 122, so exchanged
  // coordinates would show up.
  const Node nodes[] = {{0, 0}, {kRefRow, kRefCol}, {8, 11}};
  gdop::TdoaFdoa dtfo = Dtfo::base();
  gdop::ThreeSatelliteFdoa fdoa3 = Fdoa3::base();
  // Equal carriers make the satellite terms vanish exactly at the reference node, a case the base
  // system does not reach.
  gdop::TdoaFdoa dtfoSame = dtfo;
  dtfoSame.referenceCarrierHz = dtfoSame.emitterCarrierHz;
  // One thread on the literal path, the evaluation that the node functions mirror.
  const gdop::Options literal{1, gdop::Evaluation::literal};
  const gdop::Map a = gdop::computeMap(dtfo, kGrid, literal);
  const gdop::Map b = gdop::computeMap(fdoa3, kGrid, literal);
  const gdop::Map a2 = gdop::computeMap(dtfoSame, kGrid, literal);
  for (const Node& n : nodes) {
    SCOPED_TRACE(std::to_string(n.row) + "," + std::to_string(n.col));
    // Coordinates are read from the grid's axes, so both computations start from identical bits.
    const double lat = kGrid.latitudesDeg()[n.row], lon = kGrid.longitudesDeg()[n.col];
    EXPECT_TRUE(SameBits(a.at(n.row, n.col), dtfoNode(dtfo, lon, lat)));
    EXPECT_TRUE(SameBits(b.at(n.row, n.col), fdoa3Node(fdoa3, lon, lat)));
    EXPECT_TRUE(SameBits(a2.at(n.row, n.col), dtfoNode(dtfoSame, lon, lat)));
  }
}

}  // namespace
