// The C analysis functions as data: how many doubles each of an export's pointers reads,
// how many figures follow the step, how to call it from arrays, and a realistic system
// to call it with. The bad-input table, the concurrency test and the fuzzer all walk
// this table, so a new export is one row in it.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gdop/gdop.h"
#include "gdop/gdop.hpp"

namespace gdop::testing {

// One call's arguments. Each array is its own allocation of exactly the size the export
// reads, so a sanitizer sees a read past its end.
struct CallArgs {
  std::vector<std::vector<double>> geometry;  // one array per geometry pointer
  std::vector<double> area;                   // lat min, lat max, lon min, lon max
  double stepDeg = 0.0;
  std::vector<double> figures;  // error figures first, then carrier frequencies
};

struct CExport {
  const char* name;
  std::vector<std::size_t> geometrySizes;  // doubles read through each geometry pointer
  std::size_t figureCount;                 // doubles after the step
  std::size_t errorFigureCount;            // the leading figures whose sign does not matter
  double* (*call)(const double* const* geometry, const double* area, double stepDeg,
                  const double* figures, GridDims* dims);
  // The same system through the C++ interface, evaluated as the options say; with
  // kLiteral it is the reference every faster path must match. Only for a grid that can
  // be built.
  Map (*cpp)(const CallArgs& args, const Options& options);
  // A realistic system over kStandardArea, finite at every node of its map.
  std::vector<std::vector<double>> geometry;
  std::vector<double> figures;
};

// East Asia, latitudes 29 to 33 and longitudes 108 to 114 every quarter degree: 17 x 25
// nodes, every axis value exact in binary.
inline const std::array<double, 4> kStandardArea = {29.0, 33.0, 108.0, 114.0};
inline constexpr double kStandardStep = 0.25;
inline constexpr std::int32_t kStandardLatCount = 17;
inline constexpr std::int32_t kStandardLonCount = 25;

// The C arrays as the C++ types, for the rows' `cpp` adapters.
inline GeodeticPoint geodeticAt(const std::vector<double>& p) { return {p[0], p[1], p[2]}; }
inline EcefPoint ecefAt(const std::vector<double>& p) { return {p[0], p[1], p[2]}; }
inline EcefState stateAt(const std::vector<double>& p) {
  return {{p[0], p[1], p[2]}, {p[3], p[4], p[5]}};
}
inline Area areaOf(const std::vector<double>& a) { return {a[0], a[1], a[2], a[3]}; }
// Each node converted with its own sin and cos, on the calling thread.
inline constexpr Options kLiteral{1, Evaluation::literal};

// Geostationary satellites 42,164 km from the Earth's centre (two slightly inclined), and
// the same drifting at a few metres per second.
inline const std::vector<double> kGeoSat110 = {-14420937.3, 39621199.7, 0.0};
inline const std::vector<double> kGeoSat98 = {-5868094.6, 41753662.9, 700000.0};
inline const std::vector<double> kGeoSat125 = {-24184276.9, 34538726.8, -400000.0};
inline const std::vector<double> kDriftingSat110 = {-14766141.4, 39493839.2, 25000.0, 1.2, 0.4, -2.9};
inline const std::vector<double> kDriftingSat125 = {-24184274.7, 34538723.6, -18000.0, -0.7, -1.1, 3.4};
inline const std::vector<double> kDriftingSat100 = {-7683778.4, 41457958.2, 12000.0, 0.5, 0.9, -1.8};

inline const std::vector<CExport>& cExports() {
  static const std::vector<CExport> table = {
      {"GDOP_Matrix_2CX", {3, 3}, 2, 2,
       [](const double* const* g, const double* area, double step, const double* f,
          GridDims* dims) { return GDOP_Matrix_2CX(g[0], g[1], area, step, f[0], f[1], dims); },
       [](const CallArgs& a, const Options& o) {
         return computeMap(TwoStationBearing{.station1 = geodeticAt(a.geometry[0]),
                                             .station2 = geodeticAt(a.geometry[1]),
                                             .sigmaBearing1Deg = a.figures[0],
                                             .sigmaBearing2Deg = a.figures[1]},
                           Grid(areaOf(a.area), a.stepDeg), o);
       },
       {{110.3, 30.2, 0.0}, {112.7, 31.1, 40.0}},
       {1.0, 0.5}},
      {"GDOP_Matrix_XD_CX", {3, 3, 3, 3}, 3, 3,
       [](const double* const* g, const double* area, double step, const double* f,
          GridDims* dims) {
         return GDOP_Matrix_XD_CX(g[0], g[1], g[2], g[3], area, step, f[0], f[1], f[2], dims);
       },
       [](const CallArgs& a, const Options& o) {
         return computeMap(TdoaBearing{.satellite = ecefAt(a.geometry[0]),
                                       .groundStation = geodeticAt(a.geometry[1]),
                                       .dfStation = geodeticAt(a.geometry[2]),
                                       .reference = geodeticAt(a.geometry[3]),
                                       .sigmaTimeS = a.figures[0],
                                       .sigmaBearingDeg = a.figures[1],
                                       .sigmaSatPosM = a.figures[2]},
                           Grid(areaOf(a.area), a.stepDeg), o);
       },
       {kGeoSat110, {109.1, 29.6, 30.0}, {112.7, 31.1, 40.0}, {110.9, 30.4, 20.0}},
       {50e-9, 1.0, 200.0}},
      {"GDOP_Matrix_XD_CX_NoRef", {3, 3, 3}, 3, 3,
       [](const double* const* g, const double* area, double step, const double* f,
          GridDims* dims) {
         return GDOP_Matrix_XD_CX_NoRef(g[0], g[1], g[2], area, step, f[0], f[1], f[2], dims);
       },
       [](const CallArgs& a, const Options& o) {
         return computeMap(TdoaBearing{.satellite = ecefAt(a.geometry[0]),
                                       .groundStation = geodeticAt(a.geometry[1]),
                                       .dfStation = geodeticAt(a.geometry[2]),
                                       .reference = std::nullopt,
                                       .sigmaTimeS = a.figures[0],
                                       .sigmaBearingDeg = a.figures[1],
                                       .sigmaSatPosM = a.figures[2]},
                           Grid(areaOf(a.area), a.stepDeg), o);
       },
       {kGeoSat110, {109.1, 29.6, 30.0}, {112.7, 31.1, 40.0}},
       {50e-9, 1.0, 200.0}},
      {"GDOP_Matrix_3X_2DTO", {3, 3, 3, 3}, 2, 2,
       [](const double* const* g, const double* area, double step, const double* f,
          GridDims* dims) {
         return GDOP_Matrix_3X_2DTO(g[0], g[1], g[2], g[3], area, step, f[0], f[1], dims);
       },
       [](const CallArgs& a, const Options& o) {
         return computeMap(ThreeSatelliteTdoa{.sat1 = ecefAt(a.geometry[0]),
                                              .sat2 = ecefAt(a.geometry[1]),
                                              .sat3 = ecefAt(a.geometry[2]),
                                              .reference = geodeticAt(a.geometry[3]),
                                              .sigmaTimeS = a.figures[0],
                                              .sigmaSatPosM = a.figures[1]},
                           Grid(areaOf(a.area), a.stepDeg), o);
       },
       {kGeoSat110, kGeoSat98, kGeoSat125, {110.9, 30.4, 20.0}},
       {50e-9, 300.0}},
      {"GDOP_Matrix_3X_2DTO_NoRef", {3, 3, 3}, 2, 2,
       [](const double* const* g, const double* area, double step, const double* f,
          GridDims* dims) {
         return GDOP_Matrix_3X_2DTO_NoRef(g[0], g[1], g[2], area, step, f[0], f[1], dims);
       },
       [](const CallArgs& a, const Options& o) {
         return computeMap(ThreeSatelliteTdoa{.sat1 = ecefAt(a.geometry[0]),
                                              .sat2 = ecefAt(a.geometry[1]),
                                              .sat3 = ecefAt(a.geometry[2]),
                                              .reference = std::nullopt,
                                              .sigmaTimeS = a.figures[0],
                                              .sigmaSatPosM = a.figures[1]},
                           Grid(areaOf(a.area), a.stepDeg), o);
       },
       {kGeoSat110, kGeoSat98, kGeoSat125},
       {50e-9, 300.0}},
      {"GDOP_Matrix_DTFO", {6, 6, 3}, 6, 4,
       [](const double* const* g, const double* area, double step, const double* f,
          GridDims* dims) {
         return GDOP_Matrix_DTFO(g[0], g[1], g[2], area, step, f[0], f[1], f[2], f[3], f[4], f[5],
                                 dims);
       },
       [](const CallArgs& a, const Options& o) {
         return computeMap(TdoaFdoa{.sat1 = stateAt(a.geometry[0]),
                                    .sat2 = stateAt(a.geometry[1]),
                                    .reference = geodeticAt(a.geometry[2]),
                                    .sigmaTimeS = a.figures[0],
                                    .sigmaFreqHz = a.figures[1],
                                    .sigmaSatPosM = a.figures[2],
                                    .sigmaSatVelMps = a.figures[3],
                                    .emitterCarrierHz = a.figures[4],
                                    .referenceCarrierHz = a.figures[5]},
                           Grid(areaOf(a.area), a.stepDeg), o);
       },
       {kDriftingSat110, kDriftingSat125, {110.9, 30.4, 20.0}},
       {50e-9, 0.01, 200.0, 0.02, 3.95e9, 4.05e9}},
      {"GDOP_Matrix_3X_2DFO", {6, 6, 6, 3}, 5, 3,
       [](const double* const* g, const double* area, double step, const double* f,
          GridDims* dims) {
         return GDOP_Matrix_3X_2DFO(g[0], g[1], g[2], g[3], area, step, f[0], f[1], f[2], f[3],
                                    f[4], dims);
       },
       [](const CallArgs& a, const Options& o) {
         return computeMap(ThreeSatelliteFdoa{.sat1 = stateAt(a.geometry[0]),
                                              .sat2 = stateAt(a.geometry[1]),
                                              .sat3 = stateAt(a.geometry[2]),
                                              .reference = geodeticAt(a.geometry[3]),
                                              .sigmaFreqHz = a.figures[0],
                                              .sigmaSatPosM = a.figures[1],
                                              .sigmaSatVelMps = a.figures[2],
                                              .emitterCarrierHz = a.figures[3],
                                              .referenceCarrierHz = a.figures[4]},
                           Grid(areaOf(a.area), a.stepDeg), o);
       },
       {kDriftingSat110, kDriftingSat125, kDriftingSat100, {110.9, 30.4, 20.0}},
       {0.01, 200.0, 0.02, 3.95e9, 4.05e9}},
      {"GDOP_Matrix_2X1D", {3, 3, 3, 3}, 2, 2,
       [](const double* const* g, const double* area, double step, const double* f,
          GridDims* dims) {
         return GDOP_Matrix_2X1D(g[0], g[1], g[2], g[3], area, step, f[0], f[1], dims);
       },
       [](const CallArgs& a, const Options& o) {
         return computeMap(SatelliteGroundTdoa{.sat1 = ecefAt(a.geometry[0]),
                                               .sat2 = ecefAt(a.geometry[1]),
                                               .groundStation = geodeticAt(a.geometry[2]),
                                               .reference = geodeticAt(a.geometry[3]),
                                               .sigmaTimeS = a.figures[0],
                                               .sigmaSatPosM = a.figures[1]},
                           Grid(areaOf(a.area), a.stepDeg), o);
       },
       {kGeoSat110, kGeoSat125, {109.1, 29.6, 30.0}, {110.9, 30.4, 20.0}},
       {50e-9, 300.0}},
      {"GDOP_Matrix_2X1D_NoRef", {3, 3, 3}, 2, 2,
       [](const double* const* g, const double* area, double step, const double* f,
          GridDims* dims) {
         return GDOP_Matrix_2X1D_NoRef(g[0], g[1], g[2], area, step, f[0], f[1], dims);
       },
       [](const CallArgs& a, const Options& o) {
         return computeMap(SatelliteGroundTdoa{.sat1 = ecefAt(a.geometry[0]),
                                               .sat2 = ecefAt(a.geometry[1]),
                                               .groundStation = geodeticAt(a.geometry[2]),
                                               .reference = std::nullopt,
                                               .sigmaTimeS = a.figures[0],
                                               .sigmaSatPosM = a.figures[1]},
                           Grid(areaOf(a.area), a.stepDeg), o);
       },
       {kGeoSat110, kGeoSat125, {109.1, 29.6, 30.0}},
       {50e-9, 300.0}},
  };
  return table;
}

// The export's realistic system over the standard grid.
inline CallArgs typicalArgs(const CExport& e) {
  return {e.geometry, {kStandardArea.begin(), kStandardArea.end()}, kStandardStep, e.figures};
}

// What one call gave, copied out of the library's map, which is then released.
struct CResult {
  bool null = true;
  GridDims dims{0, 0};
  std::vector<double> values;  // every one of latCount * lonCount values, read back
};

inline CResult callExport(const CExport& e, const CallArgs& a) {
  std::vector<const double*> pointers;
  for (const std::vector<double>& g : a.geometry) pointers.push_back(g.data());
  CResult r;
  r.dims = {-7, -7};  // the call must overwrite both
  double* map = e.call(pointers.data(), a.area.data(), a.stepDeg, a.figures.data(), &r.dims);
  r.null = map == nullptr;
  if (map != nullptr && r.dims.latCount > 0 && r.dims.lonCount > 0)
    r.values.assign(map, map + std::size_t(r.dims.latCount) * std::size_t(r.dims.lonCount));
  freeBuff(map);
  return r;
}

}  // namespace gdop::testing
