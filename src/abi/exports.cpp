// The C interface: each export unpacks its arrays into the C++ types, computes the map on
// the calling thread and hands the values to the host. No exception crosses into C: a
// grid that cannot be built, exhausted memory or a null pointer gives a null map and
// (0, 0) (where dims itself is not null). Each computes in the library's floating-point
// environment, whatever the host's (host_fp_environment.hpp).
#include "gdop/gdop.h"

#include <exception>
#include <initializer_list>
#include <memory>
#include <optional>

#include "host_fp_environment.hpp"
#include "gdop/gdop.hpp"

namespace {

// The order is longitude, latitude, height, so a host passes {37.6, 55.7, 200.0} for 37.6 degrees
// east, 55.7 north, 200 m up. The area array goes the other way, latitudes first.
gdop::GeodeticPoint geodetic(const double* p) { return {.lonDeg = p[0], .latDeg = p[1], .heightM = p[2]}; }
// Three doubles in metres along the Earth-fixed axes. Nothing here tells them from a geodetic
// triple, so each export has to pick the right reader for each of its arrays.
gdop::EcefPoint ecef(const double* p) { return {.x = p[0], .y = p[1], .z = p[2]}; }
// Both latitude bounds come before both longitude bounds: {50, 60, 30, 40} spans latitudes 50 to
// 60 and longitudes 30 to 40. Grid's constructor, not this function, judges whether the bounds
// make sense.
gdop::Area area(const double* a) {
  return {.latMinDeg = a[0], .latMaxDeg = a[1], .lonMinDeg = a[2], .lonMaxDeg = a[3]};
}
// Six doubles: the position, then the velocity.
gdop::EcefState state(const double* s) { return {.position = ecef(s), .velocity = ecef(s + 3)}; }

// Analysis functions are synchronous and single-threaded, as a host expects of a C call.
constexpr gdop::Options kHostCall{.threads = 1, .evaluation = gdop::Evaluation::fastest};

// The single failure result of exportMap. It accepts a null dims because the check for a missing
// dims itself returns through here.
double* noMap(GridDims* dims) {
  if (dims != nullptr) *dims = {0, 0};
  return nullptr;
}

// The map of the system makeSystem() builds from the arrays `points`, none of which may
// be null, any more than the area or dims.
template <class MakeSystem>
double* exportMap(std::initializer_list<const double*> points, const double* areaDeg,
                  double stepDeg, GridDims* dims, const MakeSystem& makeSystem) {
  // Declared first so that it is destroyed last: the grid arithmetic, the map and the cleanup
  // after an exception all run before the host's settings come back.
  const gdop::abi::HostFpEnvironment environment;
  // These two are tested apart from the points because they are read outside makeSystem(): the
  // area by the Grid constructor, dims by the writes at the end.
  if (areaDeg == nullptr || dims == nullptr) return noMap(dims);
  // This has to come before makeSystem(), whose lambdas dereference the arrays without a test.
  // Only null is caught; an array that is too short cannot be detected.
  for (const double* p : points)
    if (p == nullptr) return noMap(dims);
  // Everything that can throw belongs inside this block: the Grid constructor on a bad area or
  // step, the allocation and the computation.
  try {
    // Throws for a NaN or zero step, bounds that are not finite, or more than 2^31 - 1 nodes, and
    // the host then gets the null map.
    const gdop::Grid grid(area(areaDeg), stepDeg);
    // The unique_ptr owns the array while the map is computed, so an exception from computeMapInto
    // frees it instead of leaking it.
    std::unique_ptr<double[]> values = gdop::unfilledValues(grid.nodeCount());
    // The host's arrays are first read here, when makeSystem() runs. The storage starts unfilled,
    // and its size must equal the grid's node count.
    gdop::computeMapInto(makeSystem(), grid, {values.get(), grid.nodeCount()}, kHostCall);
    // The counts are written only once the map is complete, so a failure never leaves the
    // dimensions of a map that was not delivered. The host needs both: with 3 columns, the node in
    // row 2, column 1 is at index 2 * 3 + 1 = 7.
    dims->latCount = grid.latCount();
    dims->lonCount = grid.lonCount();
    // Ownership passes to the host, which gives the array back through freeBuff. Without release()
    // the unique_ptr would free the values on return.
    return values.release();
  } catch (...) {
    // dims is known to be non-null by now, so the host always reads (0, 0) next to the null map.
    return noMap(dims);
  }
}

}  // namespace

extern "C" {

// Two bearing stations, both geodetic, each with its own bearing sigma in degrees.
GDOP_API double* GDOP_CALL GDOP_Matrix_2CX(const double* station1, const double* station2,
                                           const double* area, double stepDeg,
                                           double sigmaBearing1Deg, double sigmaBearing2Deg,
                                           GridDims* dims) {
  // Capturing by reference is sound in this and the other exports because exportMap calls the
  // lambda before it returns, while the parameters are still alive.
  return exportMap({station1, station2}, area, stepDeg, dims, [&] {
    return gdop::TwoStationBearing{.station1 = geodetic(station1),
                                   .station2 = geodetic(station2),
                                   .sigmaBearing1Deg = sigmaBearing1Deg,
                                   .sigmaBearing2Deg = sigmaBearing2Deg};
  });
}

// The satellite is Earth-fixed x, y, z, while the other three points are longitude, latitude,
// height. All are three doubles, so a swapped pair of arguments would compile and compute a wrong
// map.
GDOP_API double* GDOP_CALL GDOP_Matrix_XD_CX(const double* satellite, const double* groundStation,
                                             const double* dfStation, const double* reference,
                                             const double* area, double stepDeg, double sigmaTimeS,
                                             double sigmaBearingDeg, double sigmaSatPosM,
                                             GridDims* dims) {
  // The reference is in the checked list, so a null reference fails the call; it does not mean "no
  // reference". A host without one calls the NoRef export.
  return exportMap({satellite, groundStation, dfStation, reference}, area, stepDeg, dims, [&] {
    return gdop::TdoaBearing{.satellite = ecef(satellite),
                             .groundStation = geodetic(groundStation),
                             .dfStation = geodetic(dfStation),
                             .reference = geodetic(reference),
                             .sigmaTimeS = sigmaTimeS,
                             .sigmaBearingDeg = sigmaBearingDeg,
                             .sigmaSatPosM = sigmaSatPosM};
  });
}

// The same system type as GDOP_Matrix_XD_CX with an empty reference. Without that pointer the
// arguments after dfStation move up one place, so the two signatures are not interchangeable.
GDOP_API double* GDOP_CALL GDOP_Matrix_XD_CX_NoRef(const double* satellite,
                                                   const double* groundStation,
                                                   const double* dfStation, const double* area,
                                                   double stepDeg, double sigmaTimeS,
                                                   double sigmaBearingDeg, double sigmaSatPosM,
                                                   GridDims* dims) {
  // Only the pointers the lambda reads are listed. An array added to the system has to be added
  // here too, or a null one would be dereferenced.
  return exportMap({satellite, groundStation, dfStation}, area, stepDeg, dims, [&] {
    return gdop::TdoaBearing{.satellite = ecef(satellite),
                             .groundStation = geodetic(groundStation),
                             .dfStation = geodetic(dfStation),
                             .reference = std::nullopt,
                             .sigmaTimeS = sigmaTimeS,
                             .sigmaBearingDeg = sigmaBearingDeg,
                             .sigmaSatPosM = sigmaSatPosM};
  });
}

// Three satellites by position alone, three doubles each; the velocities that the FDOA exports
// read are not needed here.
GDOP_API double* GDOP_CALL GDOP_Matrix_3X_2DTO(const double* s1, const double* s2, const double* s3,
                                               const double* reference, const double* area,
                                               double stepDeg, double sigmaTimeS,
                                               double sigmaSatPosM, GridDims* dims) {
  return exportMap({s1, s2, s3, reference}, area, stepDeg, dims, [&] {
    return gdop::ThreeSatelliteTdoa{.sat1 = ecef(s1),
                                    .sat2 = ecef(s2),
                                    .sat3 = ecef(s3),
                                    .reference = geodetic(reference),
                                    .sigmaTimeS = sigmaTimeS,
                                    .sigmaSatPosM = sigmaSatPosM};
  });
}

// An empty optional, not a zeroed point, marks the missing reference: {0, 0, 0} would be a real
// place on the equator.
GDOP_API double* GDOP_CALL GDOP_Matrix_3X_2DTO_NoRef(const double* s1, const double* s2,
                                                     const double* s3, const double* area,
                                                     double stepDeg, double sigmaTimeS,
                                                     double sigmaSatPosM, GridDims* dims) {
  return exportMap({s1, s2, s3}, area, stepDeg, dims, [&] {
    return gdop::ThreeSatelliteTdoa{.sat1 = ecef(s1),
                                    .sat2 = ecef(s2),
                                    .sat3 = ecef(s3),
                                    .reference = std::nullopt,
                                    .sigmaTimeS = sigmaTimeS,
                                    .sigmaSatPosM = sigmaSatPosM};
  });
}

// Two Earth-fixed satellites and one geodetic ground station. The station comes third, where
// GDOP_Matrix_3X_2DTO takes its third satellite in other coordinates.
GDOP_API double* GDOP_CALL GDOP_Matrix_2X1D(const double* s1, const double* s2,
                                            const double* groundStation, const double* reference,
                                            const double* area, double stepDeg, double sigmaTimeS,
                                            double sigmaSatPosM, GridDims* dims) {
  return exportMap({s1, s2, groundStation, reference}, area, stepDeg, dims, [&] {
    return gdop::SatelliteGroundTdoa{.sat1 = ecef(s1),
                                     .sat2 = ecef(s2),
                                     .groundStation = geodetic(groundStation),
                                     .reference = geodetic(reference),
                                     .sigmaTimeS = sigmaTimeS,
                                     .sigmaSatPosM = sigmaSatPosM};
  });
}

GDOP_API double* GDOP_CALL GDOP_Matrix_2X1D_NoRef(const double* s1, const double* s2,
                                                  const double* groundStation, const double* area,
                                                  double stepDeg, double sigmaTimeS,
                                                  double sigmaSatPosM, GridDims* dims) {
  return exportMap({s1, s2, groundStation}, area, stepDeg, dims, [&] {
    return gdop::SatelliteGroundTdoa{.sat1 = ecef(s1),
                                     .sat2 = ecef(s2),
                                     .groundStation = geodetic(groundStation),
                                     .reference = std::nullopt,
                                     .sigmaTimeS = sigmaTimeS,
                                     .sigmaSatPosM = sigmaSatPosM};
  });
}

// Each satellite array must hold six doubles, position in elements 0 to 2 and velocity in 3 to 5.
// A three-element array from the TDOA exports would be read past its end.
GDOP_API double* GDOP_CALL GDOP_Matrix_DTFO(const double* sat1, const double* sat2,
                                            const double* reference, const double* area,
                                            double stepDeg, double sigmaTimeS, double sigmaFreqHz,
                                            double sigmaSatPosM, double sigmaSatVelMps,
                                            double emitterCarrierHz, double referenceCarrierHz,
                                            GridDims* dims) {
  // The null check covers the start of each array only, so state() relies on the host for the
  // three velocity elements.
  return exportMap({sat1, sat2, reference}, area, stepDeg, dims, [&] {
    return gdop::TdoaFdoa{.sat1 = state(sat1),
                          .sat2 = state(sat2),
                          .reference = geodetic(reference),
                          .sigmaTimeS = sigmaTimeS,
                          .sigmaFreqHz = sigmaFreqHz,
                          .sigmaSatPosM = sigmaSatPosM,
                          .sigmaSatVelMps = sigmaSatVelMps,
                          .emitterCarrierHz = emitterCarrierHz,
                          .referenceCarrierHz = referenceCarrierHz};
  });
}

// All three satellites carry six doubles, as in GDOP_Matrix_DTFO. There is no time sigma, so the
// frequency sigma directly follows the step.
GDOP_API double* GDOP_CALL GDOP_Matrix_3X_2DFO(const double* sat1, const double* sat2,
                                               const double* sat3, const double* reference,
                                               const double* area, double stepDeg,
                                               double sigmaFreqHz, double sigmaSatPosM,
                                               double sigmaSatVelMps, double emitterCarrierHz,
                                               double referenceCarrierHz, GridDims* dims) {
  return exportMap({sat1, sat2, sat3, reference}, area, stepDeg, dims, [&] {
    return gdop::ThreeSatelliteFdoa{.sat1 = state(sat1),
                                    .sat2 = state(sat2),
                                    .sat3 = state(sat3),
                                    .reference = geodetic(reference),
                                    .sigmaFreqHz = sigmaFreqHz,
                                    .sigmaSatPosM = sigmaSatPosM,
                                    .sigmaSatVelMps = sigmaSatVelMps,
                                    .emitterCarrierHz = emitterCarrierHz,
                                    .referenceCarrierHz = referenceCarrierHz};
  });
}

// Takes only a pointer returned by one of these exports, and only once, since delete[] must match
// the library's own allocation. Null is accepted and does nothing, so a host may pass on the
// result of a failed call.
GDOP_API void GDOP_CALL freeBuff(double* map) {
  const gdop::abi::HostFpEnvironment environment;
  delete[] map;
}

}  // extern "C"
