// Three moving satellites relay the emitter's signal: two frequency differences, the
// Doppler term of the first satellite minus that of the second and minus that of the
// third, both corrected by the same differences measured on a reference station's signal
// on its own carrier. The first satellite's errors enter both differences, which makes
// them correlated.
#pragma once

#include "frame/node_loop.hpp"
#include "models/fdoa/doppler_gradient.hpp"
#include "numerics/ellipsoid.hpp"
#include "numerics/mat3.hpp"

namespace gdop::models {

using numerics::Mat3;

class ThreeSatelliteFdoaModel {
 public:
  explicit ThreeSatelliteFdoaModel(const ThreeSatelliteFdoa& s)
      : sat1_(s.sat1), sat2_(s.sat2), sat3_(s.sat3), emitter_(s.emitterCarrierHz) {
    const Carrier fR(s.referenceCarrierHz);
    const Vec3<double> R = numerics::geodeticToEcef(
        {s.reference.lonDeg, s.reference.latDeg, s.reference.heightM});
    const LineOfSight<double> w1 = lineOfSight(sat1_.position, R);
    const LineOfSight<double> w2 = lineOfSight(sat2_.position, R);
    const LineOfSight<double> w3 = lineOfSight(sat3_.position, R);
    const Vec3<double> h1 = dopplerGradient(sat1_.velocity, w1, fR.hz);
    const Vec3<double> h2 = dopplerGradient(sat2_.velocity, w2, fR.hz);
    const Vec3<double> h3 = dopplerGradient(sat3_.velocity, w3, fR.hz);
    const Vec3<double> zero = numerics::zeroVec3<double>();
    const Vec3<double> v1 = numerics::scaled(fR.overC, w1.unit);
    // What the reference station's own differences contribute to each sensitivity.
    A1ref_ = numerics::fromRows(h1, h1, zero);
    A2ref_ = numerics::fromRows(-h2, zero, zero);
    A3ref_ = numerics::fromRows(zero, -h3, zero);
    B1ref_ = numerics::fromRows(v1, v1, zero);
    B2ref_ = numerics::fromRows(numerics::scaled(fR.negatedOverC, w2.unit), zero, zero);
    B3ref_ = numerics::fromRows(zero, numerics::scaled(fR.negatedOverC, w3.unit), zero);

    const double pos2 = s.sigmaSatPosM * s.sigmaSatPosM;
    const double vel2 = s.sigmaSatVelMps * s.sigmaSatVelMps;
    sigmaPos_ = numerics::diagonalMat3(pos2, pos2, pos2);
    sigmaVel_ = numerics::diagonalMat3(vel2, vel2, vel2);
    const double freq2 = 2.0 * (s.sigmaFreqHz * s.sigmaFreqHz);
    D_ = numerics::diagonalMat3(freq2, freq2, 0.0);
  }

  template <class V>
  frame::Linearisation<V> linearise(const Vec3<V>& T) const {
    const LineOfSight<V> u1 = lineOfSight(sat1_.position, T);
    const LineOfSight<V> u2 = lineOfSight(sat2_.position, T);
    const LineOfSight<V> u3 = lineOfSight(sat3_.position, T);
    const Vec3<V> g1 = dopplerGradient(sat1_.velocity, u1, emitter_.hz);
    const Vec3<V> g2 = dopplerGradient(sat2_.velocity, u2, emitter_.hz);
    const Vec3<V> g3 = dopplerGradient(sat3_.velocity, u3, emitter_.hz);

    // Both rows are the gradients of the frequency differences themselves.
    frame::Linearisation<V> L;
    L.J = numerics::fromRows(g2 - g1, g3 - g1, numerics::ellipsoidConstraintRow(T));

    // Each sensitivity is the node's part minus the reference's, every element computed.
    const Vec3<V> zero = numerics::zeroVec3<V>();
    const Vec3<V> v1 = numerics::scaled(emitter_.overC, u1.unit);
    const Mat3<V> A1 = numerics::fromRows(g1, g1, zero) - numerics::broadcast<V>(A1ref_);
    const Mat3<V> A2 = numerics::fromRows(-g2, zero, zero) - numerics::broadcast<V>(A2ref_);
    const Mat3<V> A3 = numerics::fromRows(zero, -g3, zero) - numerics::broadcast<V>(A3ref_);
    const Mat3<V> B1 = numerics::fromRows(v1, v1, zero) - numerics::broadcast<V>(B1ref_);
    const Mat3<V> B2 =
        numerics::fromRows(numerics::scaled(emitter_.negatedOverC, u2.unit), zero, zero) -
        numerics::broadcast<V>(B2ref_);
    const Mat3<V> B3 =
        numerics::fromRows(zero, numerics::scaled(emitter_.negatedOverC, u3.unit), zero) -
        numerics::broadcast<V>(B3ref_);

    const Mat3<V> sigmaPos = numerics::broadcast<V>(sigmaPos_);
    const Mat3<V> sigmaVel = numerics::broadcast<V>(sigmaVel_);
    Mat3<V> acc = numerics::zeroMat3<V>();  // 0.0 + the first product, then in this order
    acc += numerics::sandwich(A1, sigmaPos);
    acc += numerics::sandwich(A2, sigmaPos);
    acc += numerics::sandwich(A3, sigmaPos);
    acc += numerics::sandwich(B1, sigmaVel);
    acc += numerics::sandwich(B2, sigmaVel);
    acc += numerics::sandwich(B3, sigmaVel);
    L.Q = acc + numerics::broadcast<V>(D_);
    return L;
  }

 private:
  using Mat3d = Mat3<double>;

  MovingSatellite sat1_;
  MovingSatellite sat2_;
  MovingSatellite sat3_;
  Carrier emitter_;
  Mat3d A1ref_, A2ref_, A3ref_, B1ref_, B2ref_, B3ref_;
  Mat3d sigmaPos_;  // sigma_s^2 on the diagonal
  Mat3d sigmaVel_;  // sigma_v^2 on the diagonal
  Mat3d D_;         // the doubled frequency variances; 0 for the constraint
};

}  // namespace gdop::models
