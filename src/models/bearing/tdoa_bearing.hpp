// A satellite-ground time difference, used as the path-length difference |T - Q1| - |T - Q2|,
// and the bearing of a direction-finding station. The satellite's position is known only
// to within an isotropic error. A reference station heard through the same satellite
// leaves of that error only the change of the satellite's direction between the reference
// and the emitter, at the price of a doubled time-difference variance.
#pragma once

#include <optional>

#include "frame/node_loop.hpp"
#include "models/bearing/bearing_row.hpp"

namespace gdop::models {

class TdoaBearingModel {
 public:
  explicit TdoaBearingModel(const TdoaBearing& s)
      : Q1_{s.satellite.x, s.satellite.y, s.satellite.z},
        Q2_(ecef(s.groundStation)),
        dfStation_(s.dfStation) {
    if (s.reference) u_ = numerics::unitVector(ecef(*s.reference) - Q1_);

    const double s2 = s.sigmaSatPosM * s.sigmaSatPosM;
    S_ = numerics::diagonalMat3(s2, s2, s2);

    // The reference's own time difference carries an error like the emitter's, so the
    // corrected difference has twice the variance. Every element is doubled, zeros too.
    const double sigmaR = s.sigmaTimeS * numerics::kSpeedOfLight;
    Dt_ = numerics::diagonalMat3(sigmaR * sigmaR, 0.0, 0.0);
    if (s.reference)
      for (double& x : Dt_.m) x = x * 2.0;

    const double sigmaB = bearingSigmaMicroRad(s.sigmaBearingDeg);
    Db_ = numerics::diagonalMat3(0.0, sigmaB * sigmaB, 0.0);
  }

  template <class V>
  frame::Linearisation<V> linearise(const Vec3<V>& T) const {
    frame::Linearisation<V> L{numerics::zeroMat3<V>(), numerics::zeroMat3<V>()};
    // Unit vectors from the satellite and from the ground station towards the node.
    const Vec3<V> U1 = numerics::unitVector(T - Q1_);
    const Vec3<V> U2 = numerics::unitVector(T - Q2_);
    numerics::setRow(L.J, 0, U1 - U2);
    numerics::setRow(L.J, 1, bearingRow(dfStation_, T));
    numerics::setRow(L.J, 2, numerics::ellipsoidConstraintRow(T));

    // The sensitivity to the satellite's position: U1, less the reference's direction
    // where there is one (the branch is on the call's data, never on a node). It stands
    // in the bearing row as well as in the time-difference row, so the satellite term
    // reaches all four elements of rows and columns 0 and 1.
    const Vec3<V> v = u_ ? U1 - *u_ : U1;
    numerics::Mat3<V> B = numerics::zeroMat3<V>();
    numerics::setRow(B, 0, v);
    numerics::setRow(B, 1, v);

    // B (S B^T), added onto a zero accumulator: 0.0 + z turns a -0.0 of B S B^T into
    // +0.0. The zero-padded variance matrices are added in full for the same reason.
    numerics::Mat3<V> A = numerics::zeroMat3<V>();
    A += numerics::sandwich(B, numerics::broadcast<V>(S_));
    L.Q = (A + numerics::broadcast<V>(Dt_)) + numerics::broadcast<V>(Db_);
    return L;
  }

 private:
  static Vec3<double> ecef(const GeodeticPoint& p) {
    return numerics::geodeticToEcef({p.lonDeg, p.latDeg, p.heightM});
  }

  Vec3<double> Q1_;                 // the satellite, taken as given
  Vec3<double> Q2_;                 // the ground station of the time difference
  BearingStation dfStation_;
  std::optional<Vec3<double>> u_;   // unit vector from the satellite towards the reference
  numerics::Mat3<double> S_;        // satellite position covariance, m^2 per axis
  numerics::Mat3<double> Dt_;       // path-length difference variance, m^2
  numerics::Mat3<double> Db_;       // bearing variance, micro-radians squared
};

}  // namespace gdop::models
