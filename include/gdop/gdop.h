/*
 * gdop.h: the C interface of libgdop.
 *
 * Each analysis function lays a regular latitude/longitude grid over an area, places a
 * hypothetical emitter on the ellipsoid surface at every node and returns the map of the
 * GDOP (geometric dilution of precision) a location system achieves there, in metres.
 *
 * Conventions shared by every analysis function:
 *  - A geodetic point is three doubles: longitude (deg), latitude (deg), height (m).
 *    An Earth-centred point is three doubles X, Y, Z (m). A satellite state is six
 *    doubles: X, Y, Z (m), then the velocity VX, VY, VZ (m/s), on Earth-fixed axes.
 *  - `area` is four doubles in degrees: minimum latitude, maximum latitude, minimum
 *    longitude, maximum longitude (latitude first, unlike a geodetic point).
 *  - `stepDeg` spaces the grid on both axes. The counts are
 *    trunc((max - min) / step + 1.0) and the axis values are accumulated
 *    (min, min + step, (min + step) + step, ...), so the last row or column may lie up to a
 *    step below the maximum or a rounding error above it. A negative step walks the axes
 *    downwards from the area's first value: an area given from its maximum to its minimum
 *    (element 0 > element 1) is then covered from element 0 down.
 *  - The result is latCount * lonCount doubles, row by row (latitude rows, longitude
 *    columns): node (i, j) is element i * lonCount + j. `dims` receives the two counts.
 *    Release the map with freeBuff and nothing else.
 *  - A grid that cannot be built (a step of 0, a not-a-number step or area element, an
 *    infinite area element, a range inverted by two steps or more, more than 2^31 - 1 nodes, or exhausted
 *    memory) gives a null map and (0, 0) in `dims`. A count of 0 on an axis gives a valid
 *    empty map, which is released with freeBuff like any other.
 *  - A null pointer for a point, a satellite state, the area or `dims` gives a null map,
 *    and (0, 0) in `dims` unless `dims` is the null pointer.
 *  - A node where the geometry gives no fix (the Jacobian is singular) holds +infinity. A
 *    node that coincides with a receiver, or whose geometry holds a not-a-number, holds
 *    not-a-number.
 *  - Error figures may have either sign: only their squares enter.
 *  - The functions keep no state; calls may run concurrently on different threads.
 */
#ifndef GDOP_GDOP_H
#define GDOP_GDOP_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(GDOP_BUILDING_LIBRARY)
#    define GDOP_API __declspec(dllexport)
#  elif defined(GDOP_STATIC)
#    define GDOP_API /* linked from the static library */
#  else
#    define GDOP_API __declspec(dllimport)
#  endif
#  define GDOP_CALL __stdcall
#else
#  define GDOP_API __attribute__((visibility("default")))
#  define GDOP_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The grid counts written by every analysis function. */
typedef struct GridDims {
  int32_t latCount; /* number of latitude rows */
  int32_t lonCount; /* number of longitude columns */
} GridDims;

/* Two direction-finding stations measuring bearings (azimuths).
 * station1, station2: geodetic points. sigmaBearing1Deg, sigmaBearing2Deg: standard
 * deviations of the two bearings, in degrees. */
GDOP_API double* GDOP_CALL GDOP_Matrix_2CX(const double* station1, const double* station2,
                                           const double* area, double stepDeg,
                                           double sigmaBearing1Deg, double sigmaBearing2Deg,
                                           GridDims* dims);

/* The time difference between a satellite and a ground station, plus the bearing of a
 * direction-finding station, corrected with a reference station.
 * satellite: Earth-centred point. groundStation, dfStation, reference: geodetic points.
 * sigmaTimeS: time-difference deviation (s); sigmaBearingDeg: bearing deviation (deg);
 * sigmaSatPosM: satellite position deviation per axis (m). */
GDOP_API double* GDOP_CALL GDOP_Matrix_XD_CX(const double* satellite, const double* groundStation,
                                             const double* dfStation, const double* reference,
                                             const double* area, double stepDeg, double sigmaTimeS,
                                             double sigmaBearingDeg, double sigmaSatPosM,
                                             GridDims* dims);

/* GDOP_Matrix_XD_CX without a reference station. */
GDOP_API double* GDOP_CALL GDOP_Matrix_XD_CX_NoRef(const double* satellite,
                                                   const double* groundStation,
                                                   const double* dfStation, const double* area,
                                                   double stepDeg, double sigmaTimeS,
                                                   double sigmaBearingDeg, double sigmaSatPosM,
                                                   GridDims* dims);

/* Two time differences through three satellites (the first common to both), corrected
 * with a reference station. s1, s2, s3: Earth-centred points. reference: geodetic point.
 * sigmaTimeS: time-difference deviation (s); sigmaSatPosM: satellite position deviation
 * per axis (m). */
GDOP_API double* GDOP_CALL GDOP_Matrix_3X_2DTO(const double* s1, const double* s2, const double* s3,
                                               const double* reference, const double* area,
                                               double stepDeg, double sigmaTimeS,
                                               double sigmaSatPosM, GridDims* dims);

/* GDOP_Matrix_3X_2DTO without a reference station. */
GDOP_API double* GDOP_CALL GDOP_Matrix_3X_2DTO_NoRef(const double* s1, const double* s2,
                                                     const double* s3, const double* area,
                                                     double stepDeg, double sigmaTimeS,
                                                     double sigmaSatPosM, GridDims* dims);

/* One time difference and one frequency difference through two moving satellites,
 * corrected with a reference station on its own carrier.
 * sat1, sat2: satellite states. reference: geodetic point. sigmaTimeS (s), sigmaFreqHz
 * (Hz), sigmaSatPosM (m per axis), sigmaSatVelMps (m/s per axis); emitterCarrierHz and
 * referenceCarrierHz: the two carrier frequencies (Hz). Satellites at rest or an emitter
 * carrier of 0 give no fix anywhere (+infinity); a satellite at the reference station
 * makes every value not-a-number. */
GDOP_API double* GDOP_CALL GDOP_Matrix_DTFO(const double* sat1, const double* sat2,
                                            const double* reference, const double* area,
                                            double stepDeg, double sigmaTimeS, double sigmaFreqHz,
                                            double sigmaSatPosM, double sigmaSatVelMps,
                                            double emitterCarrierHz, double referenceCarrierHz,
                                            GridDims* dims);

/* Two frequency differences through three moving satellites (the first common to both),
 * corrected with a reference station on its own carrier.
 * sat1, sat2, sat3: satellite states. reference: geodetic point. sigmaFreqHz (Hz),
 * sigmaSatPosM (m per axis), sigmaSatVelMps (m/s per axis); emitterCarrierHz and
 * referenceCarrierHz (Hz). Satellites at rest or an emitter carrier of 0 give no fix
 * anywhere (+infinity); a satellite at the reference station makes every value
 * not-a-number. */
GDOP_API double* GDOP_CALL GDOP_Matrix_3X_2DFO(const double* sat1, const double* sat2,
                                               const double* sat3, const double* reference,
                                               const double* area, double stepDeg,
                                               double sigmaFreqHz, double sigmaSatPosM,
                                               double sigmaSatVelMps, double emitterCarrierHz,
                                               double referenceCarrierHz, GridDims* dims);

/* Two time differences through two satellites and one ground station (S1-S2 and S1-G),
 * corrected with a reference station. s1, s2: Earth-centred points. groundStation,
 * reference: geodetic points. sigmaTimeS (s); sigmaSatPosM (m per axis). */
GDOP_API double* GDOP_CALL GDOP_Matrix_2X1D(const double* s1, const double* s2,
                                            const double* groundStation, const double* reference,
                                            const double* area, double stepDeg, double sigmaTimeS,
                                            double sigmaSatPosM, GridDims* dims);

/* GDOP_Matrix_2X1D without a reference station. */
GDOP_API double* GDOP_CALL GDOP_Matrix_2X1D_NoRef(const double* s1, const double* s2,
                                                  const double* groundStation, const double* area,
                                                  double stepDeg, double sigmaTimeS,
                                                  double sigmaSatPosM, GridDims* dims);

/* Releases a map returned by any analysis function. A null pointer does nothing. */
GDOP_API void GDOP_CALL freeBuff(double* map);

#ifdef __cplusplus
}
#endif

#endif /* GDOP_GDOP_H */
