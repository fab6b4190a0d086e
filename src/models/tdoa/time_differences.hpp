// What the time-difference systems share: two range differences (time difference times
// the speed of light) taken against a first satellite common to both, each satellite's
// position error entering the differences it takes part in. With a reference station
// both differences are corrected by the same differences measured on the reference
// station's signal, so a satellite's error enters only through the change of its
// direction between the reference station and the emitter.
#pragma once

#include <array>
#include <cstddef>

#include "gdop/gdop.hpp"
#include "models/points.hpp"
#include "numerics/constants.hpp"
#include "numerics/covariance.hpp"
#include "numerics/ellipsoid.hpp"
#include "numerics/mat3.hpp"
#include "numerics/target.hpp"
#include "numerics/vec3.hpp"

namespace gdop::models::inline GDOP_TARGET {

using numerics::Mat3;
using numerics::Vec3;

// The unit vector from P towards S. P on S gives a zero length and not-a-numbers.
template <class V>
Vec3<V> directionFrom(const Vec3<V>& P, const Vec3<double>& S) {
  return numerics::unitVector(S - P);
}

// (sigmaT c) (sigmaT c): a time difference's error variance as a range, in m^2.
inline double rangeVariance(double sigmaTimeS) {
  const double sigmaR = sigmaTimeS * numerics::kSpeedOfLight;
  return sigmaR * sigmaR;
}

// The position errors of N satellites, sigmaS per axis and independent, seen through the
// differences |S1 - T| - |S(k+1) - T|, k = 0 .. N - 2. Satellite 1 enters every
// difference with the row u1 - w1; satellite k + 1 enters difference k alone with w - u.
//
// One piece of arithmetic serves with and without the reference station. Satellite 1's
// row is u1 - r1 and the others' (-u) - r, r the stored reference term:
//  - with a reference station r1 = w1 and r = -w: (-u) - (-w) is (-u) + w, which is
//    w - u bit for bit (negation is exact, x - y is x + (-y), addition commutes);
//  - without one every r is +0.0: x - (+0.0) is x for every x, -0.0 and NaN included, so
//    the rows are exactly u1 and -u. A zero w in w - u would not do: 0.0 - (+0.0) is
//    +0.0 where -u is -0.0.
template <std::size_t N>
class SatellitePositionErrors {
  static_assert(N == 2 || N == 3);

 public:
  SatellitePositionErrors(const std::array<Vec3<double>, N>& S,
                          const GeodeticPoint* reference, double sigmaSatPosM) {
    sigma_ = numerics::Isotropic{sigmaSatPosM * sigmaSatPosM};
    for (Vec3<double>& r : referenceTerm_) r = {0.0, 0.0, 0.0};
    if (reference) {
      const Vec3<double> R = ecefOf(*reference);
      referenceTerm_[0] = directionFrom(R, S[0]);
      for (std::size_t k = 1; k < N; ++k) referenceTerm_[k] = -directionFrom(R, S[k]);
    }
  }

  // The satellite part of Q at a node whose directions towards the satellites are u:
  // A1 = rows (u1 - w1, u1 - w1), then A2 = rows (w2 - u2, 0), then A3 = rows (0, w3 - u3).
  template <class V, class Covariance>
  void addTo(Covariance& Q, const std::array<Vec3<V>, N>& u) const {
    const Vec3<V> common = u[0] - referenceTerm_[0];
    Q.addSource(common, common, sigma_);
    Q.addSource(-u[1] - referenceTerm_[1], numerics::kZeroRow, sigma_);
    if constexpr (N == 3) Q.addSource(numerics::kZeroRow, -u[2] - referenceTerm_[2], sigma_);
  }

 private:
  numerics::Isotropic sigma_;                  // sigmaS^2 per axis
  std::array<Vec3<double>, N> referenceTerm_;  // w1, -w2, -w3; all +0.0 without reference
};

}  // namespace gdop::models
