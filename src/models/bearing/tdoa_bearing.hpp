// A satellite-ground time difference, used as the path-length difference |T - Q1| - |T - Q2|,
// and the bearing of a direction-finding station. The satellite's position is known only
// to within an isotropic error. A reference station heard through the same satellite
// leaves of that error only the change of the satellite's direction between the reference
// and the emitter, at the price of a doubled time-difference variance.
#pragma once

#include <optional>

#include "frame/model_contract.hpp"
#include "models/bearing/bearing_row.hpp"
#include "numerics/target.hpp"

namespace gdop::models::inline GDOP_TARGET {

class TdoaBearingModel {
 public:
  explicit TdoaBearingModel(const TdoaBearing& s)
      : Q1_(ecefVector(s.satellite)),
        Q2_(ecefOf(s.groundStation)),
        dfStation_(s.dfStation) {
    const GeodeticPoint* reference = referenceOrNull(s.reference);
    if (reference) u_ = numerics::unitVector(ecefOf(*reference) - Q1_);

    satellite_ = numerics::Isotropic{s.sigmaSatPosM * s.sigmaSatPosM};

    // The reference's own time difference carries an error like the emitter's, so the
    // corrected difference has twice the variance. Every element of the time-difference
    // variance matrix diag(sr^2, 0, 0) is doubled, and its zeros stay +0.0.
    const double sigmaR = s.sigmaTimeS * numerics::kSpeedOfLight;
    timeVariance_ = reference ? (sigmaR * sigmaR) * 2.0 : sigmaR * sigmaR;

    const double sigmaB = bearingSigmaMicroRad(s.sigmaBearingDeg);
    bearingVariance_ = sigmaB * sigmaB;
  }

  template <class V, class Covariance>
  frame::MeasurementRows<V> linearise(const Vec3<V>& T, Covariance& Q) const {
    // Unit vectors from the satellite and from the ground station towards the node.
    const Vec3<V> U1 = numerics::unitVector(T - Q1_);
    const Vec3<V> U2 = numerics::unitVector(T - Q2_);

    // The sensitivity to the satellite's position: U1, less the reference's direction
    // where there is one (the branch is on the call's data, never on a node). It stands
    // in the bearing row as well as in the time-difference row, so the satellite term
    // reaches all four elements of rows and columns 0 and 1.
    const Vec3<V> v = u_ ? U1 - *u_ : U1;
    Q.addSource(v, v, satellite_);
    // (A + Dt) + Db: the time-difference variance, then the bearing variance.
    Q.addVariances(timeVariance_, 0.0);
    Q.addVariances(0.0, bearingVariance_);
    return {U1 - U2, bearingRow(dfStation_, T)};
  }

 private:
  Vec3<double> Q1_;                 // the satellite, taken as given
  Vec3<double> Q2_;                 // the ground station of the time difference
  BearingStation dfStation_;
  std::optional<Vec3<double>> u_;   // unit vector from the satellite towards the reference
  numerics::Isotropic satellite_;   // satellite position variance, m^2 per axis
  double timeVariance_;             // path-length difference variance, m^2
  double bearingVariance_;          // micro-radians squared
};

}  // namespace gdop::models

template <>
struct gdop::frame::ModelFor<gdop::TdoaBearing> {
  using type = gdop::models::TdoaBearingModel;
};
