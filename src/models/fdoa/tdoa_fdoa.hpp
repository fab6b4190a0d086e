// Two moving satellites relay the emitter's signal: one time difference (as the range
// difference r1 - r2) and one frequency difference (the difference of the two Doppler
// terms), both corrected by the same differences measured on a reference station's signal
// on its own carrier. The correction cancels what the satellites' position and velocity
// errors do to emitter and reference alike, and doubles each measurement's variance.
#pragma once

#include "frame/node_loop.hpp"
#include "models/fdoa/doppler_gradient.hpp"
#include "numerics/ellipsoid.hpp"
#include "numerics/mat3.hpp"

namespace gdop::models {

using numerics::Mat3;

class TdoaFdoaModel {
 public:
  explicit TdoaFdoaModel(const TdoaFdoa& s)
      : sat1_(s.sat1), sat2_(s.sat2), emitter_(s.emitterCarrierHz) {
    const Carrier fR(s.referenceCarrierHz);
    const Vec3<double> R = numerics::geodeticToEcef(
        {s.reference.lonDeg, s.reference.latDeg, s.reference.heightM});
    const LineOfSight<double> w1 = lineOfSight(sat1_.position, R);
    const LineOfSight<double> w2 = lineOfSight(sat2_.position, R);
    const Vec3<double> h1 = dopplerGradient(sat1_.velocity, w1, fR.hz);
    const Vec3<double> h2 = dopplerGradient(sat2_.velocity, w2, fR.hz);
    const Vec3<double> zero = numerics::zeroVec3<double>();
    // What the reference station's own differences contribute to each sensitivity.
    A1ref_ = numerics::fromRows(w1.unit, h1, zero);
    A2ref_ = numerics::fromRows(-w2.unit, -h2, zero);
    B1ref_ = numerics::fromRows(zero, numerics::scaled(fR.overC, w1.unit), zero);
    B2ref_ = numerics::fromRows(zero, numerics::scaled(fR.negatedOverC, w2.unit), zero);

    const double pos2 = s.sigmaSatPosM * s.sigmaSatPosM;
    const double vel2 = s.sigmaSatVelMps * s.sigmaSatVelMps;
    sigmaPos_ = numerics::diagonalMat3(pos2, pos2, pos2);
    sigmaVel_ = numerics::diagonalMat3(vel2, vel2, vel2);
    const double sigmaRange = s.sigmaTimeS * numerics::kSpeedOfLight;
    D_ = numerics::diagonalMat3(2.0 * (sigmaRange * sigmaRange),
                                2.0 * (s.sigmaFreqHz * s.sigmaFreqHz), 0.0);
  }

  template <class V>
  frame::Linearisation<V> linearise(const Vec3<V>& T) const {
    const LineOfSight<V> u1 = lineOfSight(sat1_.position, T);
    const LineOfSight<V> u2 = lineOfSight(sat2_.position, T);
    const Vec3<V> g1 = dopplerGradient(sat1_.velocity, u1, emitter_.hz);
    const Vec3<V> g2 = dopplerGradient(sat2_.velocity, u2, emitter_.hz);

    // Row 0 is the negated gradient of r1 - r2, row 1 the gradient of the frequency
    // difference itself (g2 - g1, not g1 - g2): the two signs are part of the model.
    frame::Linearisation<V> L;
    L.J = numerics::fromRows(u1.unit - u2.unit, g2 - g1, numerics::ellipsoidConstraintRow(T));

    // Each sensitivity is the node's part minus the reference's, every element computed.
    const Vec3<V> zero = numerics::zeroVec3<V>();
    const Mat3<V> A1 = numerics::fromRows(u1.unit, g1, zero) - numerics::broadcast<V>(A1ref_);
    const Mat3<V> A2 = numerics::fromRows(-u2.unit, -g2, zero) - numerics::broadcast<V>(A2ref_);
    const Mat3<V> B1 = numerics::fromRows(zero, numerics::scaled(emitter_.overC, u1.unit), zero) -
                       numerics::broadcast<V>(B1ref_);
    const Mat3<V> B2 =
        numerics::fromRows(zero, numerics::scaled(emitter_.negatedOverC, u2.unit), zero) -
        numerics::broadcast<V>(B2ref_);

    const Mat3<V> sigmaPos = numerics::broadcast<V>(sigmaPos_);
    const Mat3<V> sigmaVel = numerics::broadcast<V>(sigmaVel_);
    Mat3<V> acc = numerics::zeroMat3<V>();  // 0.0 + the first product, then in this order
    acc += numerics::sandwich(A1, sigmaPos);
    acc += numerics::sandwich(A2, sigmaPos);
    acc += numerics::sandwich(B1, sigmaVel);
    acc += numerics::sandwich(B2, sigmaVel);
    L.Q = acc + numerics::broadcast<V>(D_);
    return L;
  }

 private:
  using Mat3d = Mat3<double>;

  MovingSatellite sat1_;
  MovingSatellite sat2_;
  Carrier emitter_;
  Mat3d A1ref_, A2ref_, B1ref_, B2ref_;
  Mat3d sigmaPos_;  // sigma_s^2 on the diagonal
  Mat3d sigmaVel_;  // sigma_v^2 on the diagonal
  Mat3d D_;         // the doubled range and frequency variances; 0 for the constraint
};

}  // namespace gdop::models
