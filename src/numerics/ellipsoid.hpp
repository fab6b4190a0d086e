// The library's reference ellipsoid: geodetic longitude, latitude and height to
// Earth-centred Earth-fixed coordinates, and the constraint row that keeps an emitter on
// the surface. A node's latitude terms are shared by its whole grid row and its
// longitude terms by its whole column, so the frame may compute them once; the
// conversion below is written on those terms so that both ways give the same bits.
#pragma once

#include <cmath>

#include "numerics/constants.hpp"
#include "numerics/elementary.hpp"
#include "numerics/target.hpp"
#include "numerics/vec3.hpp"

// Plain data, the same for every target: the frame tabulates the latitude terms once
// and every target's kernels read them.
namespace gdop::numerics {

struct GeodeticDeg {
  double lonDeg;
  double latDeg;
  double heightM;
};

// What the conversion needs of a latitude and a height.
struct LatitudeTerms {
  double sinPhi;
  double cosPhi;
  double radiusPlusHeight;  // N + h, N the prime-vertical radius of curvature
  double z;                 // (N (1 - e^2) + h) sin(phi)
};

// What the conversion needs of a longitude.
struct LongitudeTerms {
  double sinLambda;
  double cosLambda;
};

}  // namespace gdop::numerics

namespace gdop::numerics::inline GDOP_TARGET {

inline LatitudeTerms latitudeTerms(double latDeg, double heightM) {
  const double phi = kDegreeFactor * latDeg;
  const double s = numerics::sin(phi);
  const double N = kSemiMajorAxis / std::sqrt(1.0 - (s * kEccentricitySquared) * s);
  return {s, numerics::cos(phi), N + heightM, (N * kOneMinusEccentricitySquared + heightM) * s};
}

inline LongitudeTerms longitudeTerms(double lonDeg) {
  const double lambda = kDegreeFactor * lonDeg;
  return {numerics::sin(lambda), numerics::cos(lambda)};
}

// X = (cos(lambda) (N + h)) cos(phi), Y = (sin(lambda) (N + h)) cos(phi), Z as above.
// The longitude terms may be lanes of several nodes on one grid row.
template <class V>
Vec3<V> ecefFromTerms(const V& sinLambda, const V& cosLambda, const LatitudeTerms& lat) {
  return {(cosLambda * lat.radiusPlusHeight) * lat.cosPhi,
          (sinLambda * lat.radiusPlusHeight) * lat.cosPhi, V(lat.z)};
}

// A point's local east, north and up on Earth-centred axes, from the sines and cosines of
// its longitude and geodetic latitude (lanes of several nodes, or one point's):
// east (-sin(lambda), cos(lambda), 0), north (-sin(phi) cos(lambda), -sin(phi) sin(lambda),
// cos(phi)), up (cos(phi) cos(lambda), cos(phi) sin(lambda), sin(phi)).
template <class V>
struct LocalAxes {
  Vec3<V> east;
  Vec3<V> north;
  Vec3<V> up;
};

template <class V>
LocalAxes<V> localAxes(const V& sinLambda, const V& cosLambda, const V& sinPhi, const V& cosPhi) {
  return {{-sinLambda, cosLambda, V(0.0)},
          {-(sinPhi * cosLambda), -(sinPhi * sinLambda), cosPhi},
          {cosPhi * cosLambda, cosPhi * sinLambda, sinPhi}};
}

// The same at a geodetic point, its angles turned to radians by the degree factor.
inline LocalAxes<double> localAxes(double lonDeg, double latDeg) {
  const LongitudeTerms lon = longitudeTerms(lonDeg);
  const double phi = kDegreeFactor * latDeg;
  return localAxes(lon.sinLambda, lon.cosLambda, numerics::sin(phi), numerics::cos(phi));
}

inline Vec3<double> geodeticToEcef(const GeodeticDeg& p) {
  const LongitudeTerms lon = longitudeTerms(p.lonDeg);
  return ecefFromTerms(lon.sinLambda, lon.cosLambda, latitudeTerms(p.latDeg, p.heightM));
}

// The gradient of (X^2 + Y^2)/a^2 + Z^2/(a^2 (1 - e^2)) scaled by a, at T:
// (X (2/a), Y (2/a), (Z 2) / (a (1 - e^2))), multiplication before division.
template <class V>
Vec3<V> ellipsoidConstraintRow(const Vec3<V>& T) {
  return {T[0] * kTwoOverSemiMajorAxis, T[1] * kTwoOverSemiMajorAxis,
          (T[2] * 2.0) / kSemiMajorAxisTimesOneMinusE2};
}

// The same at a node converted from tabulated terms, whose Z is its row's: the row's
// (Z 2) / (a (1 - e^2)) computed once.
template <class V>
Vec3<V> ellipsoidConstraintRow(const Vec3<V>& T, double rowConstraintZ) {
  return {T[0] * kTwoOverSemiMajorAxis, T[1] * kTwoOverSemiMajorAxis, V(rowConstraintZ)};
}

inline double constraintZ(const LatitudeTerms& lat) {
  return (lat.z * 2.0) / kSemiMajorAxisTimesOneMinusE2;
}

}  // namespace gdop::numerics
