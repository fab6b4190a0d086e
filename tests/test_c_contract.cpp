// The C exports' contract on bad and degenerate input, for every export of the table: a
// grid that cannot be built gives a null map and (0, 0); an empty grid gives an empty map
// that freeBuff releases; every other call gives latCount x lonCount values, not-a-number
// only at nodes on a receiver and +infinity only where the geometry gives no fix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "bits.hpp"
#include "c_exports.hpp"
#include "export_names.hpp"
#include "numerics/ellipsoid.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#define GDOP_TEST_MXCSR 1
#endif

namespace {

using gdop::testing::CallArgs;
using gdop::testing::callExport;
using gdop::testing::CExport;
using gdop::testing::cExports;
using gdop::testing::CResult;
using gdop::testing::kDriftingSat100;
using gdop::testing::kDriftingSat110;
using gdop::testing::kDriftingSat125;
using gdop::testing::kGeoSat110;
using gdop::testing::kGeoSat125;
using gdop::testing::kGeoSat98;
using gdop::testing::kStandardLatCount;
using gdop::testing::kStandardLonCount;
using gdop::testing::SameBits;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Node {
  std::int32_t i, j;
};

enum class Shape { nullMap, emptyMap, map };

// What the nodes not named in an outcome hold.
enum class Rest {
  finite,
  noFix,  // +infinity, or values beyond any real geometry where rounding kept a pivot
  nan,
};

// Values beyond 10^12 m (some 10^5 Earth radii) describe no real fix.
constexpr double kBeyondAnyGeometryM = 1e12;

struct Outcome {
  Shape shape;
  std::int32_t latCount = 0;
  std::int32_t lonCount = 0;
  std::vector<Node> nanAt = {};
  std::vector<Node> infAt = {};
  Rest rest = Rest::finite;
  // When set, the exact bits of every node, given the export's standard map (a value of
  // the standard grid at (i, j) is standard[i * kStandardLonCount + j]).
  std::function<double(const std::vector<double>& standard, Node)> bits = nullptr;
};

Outcome nullMap() { return {Shape::nullMap}; }
Outcome emptyMap(std::int32_t lat, std::int32_t lon) { return {Shape::emptyMap, lat, lon}; }

double standardAt(const std::vector<double>& standard, std::int32_t i, std::int32_t j) {
  return standard[std::size_t(i) * kStandardLonCount + std::size_t(j)];
}

// A 1 x 1 map holding the standard map's node (i, j).
Outcome standardNode(std::int32_t i, std::int32_t j) {
  return {Shape::map, 1, 1, {}, {}, Rest::finite,
          [i, j](const std::vector<double>& s, Node) { return standardAt(s, i, j); }};
}

Outcome standardShape(std::function<double(const std::vector<double>&, Node)> bits) {
  return {Shape::map, kStandardLatCount, kStandardLonCount, {}, {}, Rest::finite, std::move(bits)};
}

bool named(const std::vector<Node>& nodes, std::int32_t i, std::int32_t j) {
  for (const Node& n : nodes)
    if (n.i == i && n.j == j) return true;
  return false;
}

void expectOutcome(const CResult& r, const Outcome& o, const std::vector<double>& standard) {
  switch (o.shape) {
    case Shape::nullMap:
      EXPECT_TRUE(r.null);
      EXPECT_EQ(r.dims.latCount, 0);
      EXPECT_EQ(r.dims.lonCount, 0);
      return;
    case Shape::emptyMap:
      EXPECT_FALSE(r.null) << "an empty map is a valid map";
      EXPECT_EQ(r.dims.latCount, o.latCount);
      EXPECT_EQ(r.dims.lonCount, o.lonCount);
      return;
    case Shape::map:
      break;
  }
  ASSERT_FALSE(r.null);
  ASSERT_EQ(r.dims.latCount, o.latCount);
  ASSERT_EQ(r.dims.lonCount, o.lonCount);
  for (std::int32_t i = 0; i < o.latCount; ++i)
    for (std::int32_t j = 0; j < o.lonCount; ++j) {
      const double v = r.values[std::size_t(i) * std::size_t(o.lonCount) + std::size_t(j)];
      SCOPED_TRACE("node (" + std::to_string(i) + ", " + std::to_string(j) + ")");
      if (o.bits) {
        EXPECT_TRUE(SameBits(v, o.bits(standard, {i, j})));
      } else if (named(o.nanAt, i, j)) {
        EXPECT_TRUE(std::isnan(v)) << v;
      } else if (named(o.infAt, i, j)) {
        EXPECT_EQ(v, kInf);
      } else if (o.rest == Rest::finite) {
        EXPECT_TRUE(std::isfinite(v)) << v;
      } else if (o.rest == Rest::noFix) {
        EXPECT_TRUE(v == kInf || v > kBeyondAnyGeometryM) << v;
      } else {
        EXPECT_TRUE(std::isnan(v)) << v;
      }
    }
}

// Cases of the grid and the error figures alone, the same for every export: each starts
// from the export's realistic system over the standard grid and changes one thing.
struct GridCase {
  std::string what;
  std::function<void(CallArgs&, const CExport&)> change;
  Outcome expected;
};

std::function<void(CallArgs&, const CExport&)> step(double s) {
  return [s](CallArgs& a, const CExport&) { a.stepDeg = s; };
}

std::function<void(CallArgs&, const CExport&)> grid(std::vector<double> area, double s) {
  return [area, s](CallArgs& a, const CExport&) {
    a.area = area;
    a.stepDeg = s;
  };
}

std::function<void(CallArgs&, const CExport&)> areaElement(int k, double value) {
  return [k, value](CallArgs& a, const CExport&) { a.area[std::size_t(k)] = value; };
}

std::vector<GridCase> gridCases() {
  std::vector<GridCase> cases = {
      {"step 0", step(0.0), nullMap()},
      {"step -0", step(-0.0), nullMap()},
      {"not-a-number step", step(kNaN), nullMap()},
      {"+infinite step: one node at the first corner", step(kInf), standardNode(0, 0)},
      {"-infinite step: one node at the first corner", step(-kInf), standardNode(0, 0)},
      {"negative step over an ordinary area", step(-0.25), nullMap()},
      {"negative step over the inverted area walks it downwards",
       grid({33.0, 29.0, 114.0, 108.0}, -0.25), standardShape([](const auto& s, Node n) {
         return standardAt(s, kStandardLatCount - 1 - n.i, kStandardLonCount - 1 - n.j);
       })},
      {"latitudes inverted by less than two steps", grid({31.0, 30.6, 108.0, 114.0}, 0.25),
       emptyMap(0, kStandardLonCount)},
      {"longitudes inverted by exactly one step", grid({29.0, 33.0, 111.0, 110.75}, 0.25),
       emptyMap(kStandardLatCount, 0)},
      {"no rows and two billion columns: still an empty map",
       grid({30.0, 29.5, 0.0, 2e9}, 1.0), emptyMap(0, 2000000001)},
      {"latitudes inverted by two steps", grid({31.0, 30.5, 108.0, 114.0}, 0.25), nullMap()},
      {"longitudes inverted by more than two steps", grid({29.0, 33.0, 114.0, 108.0}, 0.25),
       nullMap()},
      {"46341 x 46341 nodes pass 2^31 - 1", grid({0.0, 46340.0, 0.0, 46340.0}, 1.0), nullMap()},
      {"3e9 latitude rows and one column", grid({0.0, 3e9, 110.0, 110.0}, 1.0), nullMap()},
      {"a tiny step over a wide area", grid({-90.0, 90.0, -180.0, 180.0}, 1e-300), nullMap()},
      {"single-node area on node (4, 8) of the standard grid",
       grid({30.0, 30.0, 110.0, 110.0}, 0.25), standardNode(4, 8)},
      {"an area smaller than the step holds its first corner",
       grid({30.0, 30.2, 110.0, 110.2}, 0.25), standardNode(4, 8)},
      {"all error figures 0 give +0.0 at every node",
       [](CallArgs& a, const CExport& e) {
         for (std::size_t k = 0; k < e.errorFigureCount; ++k) a.figures[k] = 0.0;
       },
       standardShape([](const auto&, Node) { return 0.0; })},
      {"negative error figures give the same bits",
       [](CallArgs& a, const CExport& e) {
         for (std::size_t k = 0; k < e.errorFigureCount; ++k) a.figures[k] = -a.figures[k];
       },
       standardShape([](const auto& s, Node n) { return standardAt(s, n.i, n.j); })},
  };
  const char* element[4] = {"latitude minimum", "latitude maximum", "longitude minimum",
                            "longitude maximum"};
  for (int k = 0; k < 4; ++k) {
    cases.push_back({std::string("not-a-number ") + element[k], areaElement(k, kNaN), nullMap()});
    cases.push_back({std::string("+infinite ") + element[k], areaElement(k, kInf), nullMap()});
    cases.push_back({std::string("-infinite ") + element[k], areaElement(k, -kInf), nullMap()});
  }
  return cases;
}

CResult standardMap(const CExport& e) { return callExport(e, gdop::testing::typicalArgs(e)); }

// Every analysis function of the export list is a row of the exports table, at the
// list's position; the one name left over releases maps.
TEST(CContract, ExportsTableHoldsEveryAnalysisFunctionInTheListsOrder) {
  const std::vector<std::string> names(std::begin(gdop::testing::kExportNames),
                                       std::end(gdop::testing::kExportNames));
  std::vector<std::string> analysis;
  for (const std::string& name : names)
    if (name != "freeBuff") analysis.push_back(name);
  EXPECT_EQ(analysis.size() + 1, names.size()) << "freeBuff is in the export list";
  std::vector<std::string> table;
  for (const CExport& e : cExports()) table.push_back(e.name);
  EXPECT_EQ(table, analysis);
}

TEST(CContract, EveryExportHasAFiniteStandardMap) {
  for (const CExport& e : cExports()) {
    SCOPED_TRACE(e.name);
    ASSERT_EQ(e.geometry.size(), e.geometrySizes.size());
    for (std::size_t k = 0; k < e.geometry.size(); ++k)
      ASSERT_EQ(e.geometry[k].size(), e.geometrySizes[k]);
    ASSERT_EQ(e.figures.size(), e.figureCount);
    const CResult r = standardMap(e);
    ASSERT_FALSE(r.null);
    EXPECT_EQ(r.dims.latCount, kStandardLatCount);
    EXPECT_EQ(r.dims.lonCount, kStandardLonCount);
    for (double v : r.values) EXPECT_TRUE(std::isfinite(v) && v > 0.0) << v;
  }
}

// Each export gives the bits of its system through the C++ interface, evaluated the
// fastest way and literally, and only reads its inputs. Every figure of a row differs
// from the others, so two arguments exchanged on the way show.
TEST(CContract, EveryExportGivesTheCppBitsAndOnlyReadsItsInputs) {
  for (const CExport& e : cExports()) {
    SCOPED_TRACE(e.name);
    const CallArgs args = gdop::testing::typicalArgs(e);
    for (std::size_t a = 0; a < e.errorFigureCount; ++a)
      for (std::size_t b = 0; b < a; ++b) ASSERT_NE(args.figures[a], args.figures[b]);
    std::vector<const double*> pointers;
    for (const std::vector<double>& g : args.geometry) pointers.push_back(g.data());
    GridDims dims{};
    double* map =
        e.call(pointers.data(), args.area.data(), args.stepDeg, args.figures.data(), &dims);
    ASSERT_NE(map, nullptr);
    const std::span<const double> values{map,
                                         std::size_t(dims.latCount) * std::size_t(dims.lonCount)};
    EXPECT_TRUE(
        gdop::testing::SameMapBits(values, e.cpp(args, {1, gdop::Evaluation::fastest}).values()));
    EXPECT_TRUE(gdop::testing::SameMapBits(values, e.cpp(args, gdop::testing::kLiteral).values()));
    freeBuff(map);
    const CallArgs untouched = gdop::testing::typicalArgs(e);
    for (std::size_t k = 0; k < args.geometry.size(); ++k)
      EXPECT_TRUE(gdop::testing::SameMapBits(args.geometry[k], untouched.geometry[k]));
    EXPECT_TRUE(gdop::testing::SameMapBits(args.area, untouched.area));
    EXPECT_TRUE(gdop::testing::SameMapBits(args.figures, untouched.figures));
  }
}

#if GDOP_TEST_MXCSR
// A host's floating-point environment changes nothing: with overflow, division by zero
// and invalid operations unmasked (as Delphi sets them, so that a 0/0 would trap), flush
// to zero, denormals as zero and rounding toward zero (on 32-bit x86 the x87 at 24 bits
// too), every export gives the bits it gives by default, and the host finds its own
// environment again on return.
TEST(CContract, ExportsComputeTheSameUnderAnyHostFloatingPointEnvironment) {
  constexpr unsigned kHostMxcsr = 0x1900 | 0x8000 | 0x0040 | 0x6000;
  for (const CExport& e : cExports()) {
    SCOPED_TRACE(e.name);
    CallArgs args = gdop::testing::typicalArgs(e);
    if (std::string(e.name) == "GDOP_Matrix_2CX") args.geometry[0] = {110.0, 30.0, 0.0};  // 0/0 at a node
    const CResult expected = callExport(e, args);
    const unsigned library = _mm_getcsr();
#if defined(__i386__)
    // And the x87 at 24-bit precision, rounding down, as no host should leave it.
    constexpr unsigned short kHostX87 = 0x047F;
    unsigned short libraryX87 = 0, x87Afterwards = 0;
    __asm__ volatile("fnstcw %0" : "=m"(libraryX87));
    __asm__ volatile("fldcw %0" : : "m"(kHostX87));
#endif
    _mm_setcsr(kHostMxcsr);
    const CResult underHost = callExport(e, args);
    const unsigned afterwards = _mm_getcsr();
    _mm_setcsr(library);
#if defined(__i386__)
    __asm__ volatile("fnstcw %0" : "=m"(x87Afterwards));
    __asm__ volatile("fldcw %0" : : "m"(libraryX87));
    EXPECT_EQ(x87Afterwards, kHostX87);
#endif
    EXPECT_EQ(afterwards, kHostMxcsr);
    ASSERT_FALSE(underHost.null);
    EXPECT_TRUE(gdop::testing::SameMapBits(underHost.values, expected.values));
  }
}
#endif

TEST(CContract, BadGridsAndErrorFiguresOfEveryExport) {
  for (const CExport& e : cExports()) {
    const CResult standard = standardMap(e);
    ASSERT_EQ(standard.values.size(), std::size_t(kStandardLatCount) * kStandardLonCount);
    for (const GridCase& c : gridCases()) {
      SCOPED_TRACE(std::string(e.name) + ": " + c.what);
      CallArgs args = gdop::testing::typicalArgs(e);
      c.change(args, e);
      expectOutcome(callExport(e, args), c.expected, standard.values);
    }
  }
}

// A null pointer in place of any array, or of dims, is refused like a grid that cannot be
// built; with dims null there is nothing to write the counts to.
TEST(CContract, NullPointersGiveANullMap) {
  for (const CExport& e : cExports()) {
    const CallArgs args = gdop::testing::typicalArgs(e);
    std::vector<const double*> pointers;
    for (const std::vector<double>& g : args.geometry) pointers.push_back(g.data());
    for (std::size_t k = 0; k <= pointers.size(); ++k) {
      const bool area = k == pointers.size();
      SCOPED_TRACE(std::string(e.name) +
                   (area ? ": null area" : ": null geometry array " + std::to_string(k)));
      std::vector<const double*> withNull = pointers;
      if (!area) withNull[k] = nullptr;
      GridDims dims{-7, -7};
      double* map = e.call(withNull.data(), area ? nullptr : args.area.data(), args.stepDeg,
                           args.figures.data(), &dims);
      EXPECT_EQ(map, nullptr);
      EXPECT_EQ(dims.latCount, 0);
      EXPECT_EQ(dims.lonCount, 0);
      freeBuff(map);
    }
    SCOPED_TRACE(std::string(e.name) + ": null dims");
    EXPECT_EQ(e.call(pointers.data(), args.area.data(), args.stepDeg, args.figures.data(), nullptr),
              nullptr);
  }
}

// Cases that depend on an export's geometry: receivers on nodes, coincident receivers, a
// not-a-number coordinate. The grid is the standard one unless the row says otherwise.
struct GeometryCase {
  const char* exportName;
  const char* what;
  std::vector<std::vector<double>> geometry;
  std::vector<double> figures;
  Outcome expected;
};

// Satellites placed on purpose: at the reference station, on a grid node, at rest.
const std::vector<double> kReference = {110.9, 30.4, 20.0};
std::vector<double> ecefOf(double lonDeg, double latDeg, double heightM) {
  const auto p = gdop::numerics::geodeticToEcef({lonDeg, latDeg, heightM});
  return {p[0], p[1], p[2]};
}
const std::vector<double> kAtReference = ecefOf(110.9, 30.4, 20.0);
const std::vector<double> kOnNode4x8 = ecefOf(110.0, 30.0, 0.0);
std::vector<double> withVelocity(std::vector<double> position, std::vector<double> velocity) {
  position.insert(position.end(), velocity.begin(), velocity.end());
  return position;
}
const std::vector<double> kDriftingAtReference = withVelocity(kAtReference, {1.2, 0.4, -2.9});
const std::vector<double> kAtRest110 = withVelocity({kDriftingSat110.begin(), kDriftingSat110.begin() + 3}, {0, 0, 0});
const std::vector<double> kAtRest125 = withVelocity({kDriftingSat125.begin(), kDriftingSat125.begin() + 3}, {0, 0, 0});

const std::vector<GeometryCase>& geometryCases() {
  static const std::vector<GeometryCase> cases = {
      {"GDOP_Matrix_2CX", "stations on the first and the last node",
       {{108.0, 29.0, 0.0}, {114.0, 33.0, 0.0}}, {1.0, 1.0},
       {Shape::map, kStandardLatCount, kStandardLonCount, {{0, 0}, {16, 24}}}},
      {"GDOP_Matrix_2CX", "a station 1500 m above node (4, 8) is not on it",
       {{110.0, 30.0, 1500.0}, {112.7, 31.1, 40.0}}, {1.0, 1.0},
       {Shape::map, kStandardLatCount, kStandardLonCount}},
      {"GDOP_Matrix_2CX", "coincident stations on node (4, 8)",
       {{110.0, 30.0, 0.0}, {110.0, 30.0, 0.0}}, {1.0, 0.5},
       {Shape::map, kStandardLatCount, kStandardLonCount, {{4, 8}}, {}, Rest::noFix}},
      {"GDOP_Matrix_2CX", "coincident stations between nodes",
       {{110.3, 30.2, 0.0}, {110.3, 30.2, 0.0}}, {1.0, 1.0},
       {Shape::map, kStandardLatCount, kStandardLonCount, {}, {}, Rest::noFix}},
      {"GDOP_Matrix_2CX", "a station with a not-a-number latitude",
       {{110.3, kNaN, 0.0}, {112.7, 31.1, 40.0}}, {1.0, 1.0},
       {Shape::map, kStandardLatCount, kStandardLonCount, {}, {}, Rest::nan}},
      {"GDOP_Matrix_XD_CX", "ground station and direction finder on nodes (4, 8) and (16, 24)",
       {kGeoSat110, {110.0, 30.0, 0.0}, {114.0, 33.0, 0.0}, kReference}, {50e-9, 1.0, 200.0},
       {Shape::map, kStandardLatCount, kStandardLonCount, {{4, 8}, {16, 24}}}},
      {"GDOP_Matrix_XD_CX", "the satellite at the reference station",
       {kAtReference, {109.1, 29.6, 30.0}, {112.7, 31.1, 40.0}, kReference}, {50e-9, 1.0, 200.0},
       {Shape::map, kStandardLatCount, kStandardLonCount, {}, {}, Rest::nan}},
      {"GDOP_Matrix_XD_CX_NoRef", "the ground station on node (4, 8)",
       {kGeoSat110, {110.0, 30.0, 0.0}, {112.7, 31.1, 40.0}}, {50e-9, 1.0, 200.0},
       {Shape::map, kStandardLatCount, kStandardLonCount, {{4, 8}}}},
      {"GDOP_Matrix_3X_2DTO", "a satellite at the reference station",
       {kGeoSat110, kAtReference, kGeoSat125, kReference}, {50e-9, 300.0},
       {Shape::map, kStandardLatCount, kStandardLonCount, {}, {}, Rest::nan}},
      {"GDOP_Matrix_3X_2DTO", "a satellite on node (4, 8) at height 0",
       {kGeoSat110, kGeoSat98, kOnNode4x8, kReference}, {50e-9, 300.0},
       {Shape::map, kStandardLatCount, kStandardLonCount, {{4, 8}}}},
      {"GDOP_Matrix_3X_2DTO_NoRef", "two satellites together: no fix anywhere",
       {kGeoSat110, kGeoSat98, kGeoSat98}, {50e-9, 300.0},
       {Shape::map, kStandardLatCount, kStandardLonCount, {}, {}, Rest::noFix}},
      {"GDOP_Matrix_DTFO", "satellites at rest: no fix anywhere",
       {kAtRest110, kAtRest125, kReference}, {50e-9, 0.01, 200.0, 0.01, 3.95e9, 4.05e9},
       {Shape::map, kStandardLatCount, kStandardLonCount, {}, {}, Rest::noFix}},
      {"GDOP_Matrix_DTFO", "a satellite at the reference station",
       {kDriftingSat110, kDriftingAtReference, kReference}, {50e-9, 0.01, 200.0, 0.01, 3.95e9, 4.05e9},
       {Shape::map, kStandardLatCount, kStandardLonCount, {}, {}, Rest::nan}},
      {"GDOP_Matrix_3X_2DFO", "emitter carrier 0: no fix anywhere",
       {kDriftingSat110, kDriftingSat125, kDriftingSat100, kReference}, {0.01, 200.0, 0.01, 0.0, 4.05e9},
       {Shape::map, kStandardLatCount, kStandardLonCount, {}, {}, Rest::noFix}},
      {"GDOP_Matrix_3X_2DFO", "a satellite at the reference station",
       {kDriftingAtReference, kDriftingSat125, kDriftingSat100, kReference}, {0.01, 200.0, 0.01, 3.95e9, 4.05e9},
       {Shape::map, kStandardLatCount, kStandardLonCount, {}, {}, Rest::nan}},
      {"GDOP_Matrix_2X1D", "the ground station on node (4, 8)",
       {kGeoSat110, kGeoSat125, {110.0, 30.0, 0.0}, kReference}, {50e-9, 300.0},
       {Shape::map, kStandardLatCount, kStandardLonCount, {{4, 8}}}},
      {"GDOP_Matrix_2X1D", "a satellite at the reference station",
       {kAtReference, kGeoSat125, {109.1, 29.6, 30.0}, kReference}, {50e-9, 300.0},
       {Shape::map, kStandardLatCount, kStandardLonCount, {}, {}, Rest::nan}},
      {"GDOP_Matrix_2X1D_NoRef", "the ground station on node (16, 24)",
       {kGeoSat110, kGeoSat125, {114.0, 33.0, 0.0}}, {50e-9, 300.0},
       {Shape::map, kStandardLatCount, kStandardLonCount, {{16, 24}}}},
  };
  return cases;
}

TEST(CContract, DegenerateGeometry) {
  for (const GeometryCase& c : geometryCases()) {
    SCOPED_TRACE(std::string(c.exportName) + ": " + c.what);
    const CExport* e = nullptr;
    for (const CExport& x : cExports())
      if (std::string(x.name) == c.exportName) e = &x;
    ASSERT_NE(e, nullptr) << "not in the exports table";
    CallArgs args = gdop::testing::typicalArgs(*e);
    args.geometry = c.geometry;
    args.figures = c.figures;
    expectOutcome(callExport(*e, args), c.expected, {});
  }
}

}  // namespace
