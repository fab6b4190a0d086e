// Three moving satellites relay the emitter's signal: two frequency differences, the
// Doppler term of the first satellite minus that of the second and minus that of the
// third, both corrected by the same differences measured on a reference station's signal
// on its own carrier. The first satellite's errors enter both differences, which makes
// them correlated.
#pragma once

#include "frame/model_contract.hpp"
#include "models/fdoa/doppler_gradient.hpp"
#include "numerics/covariance.hpp"
#include "numerics/ellipsoid.hpp"
#include "numerics/mat3.hpp"
#include "numerics/target.hpp"

namespace gdop::models::inline GDOP_TARGET {

using numerics::Mat3;

class ThreeSatelliteFdoaModel {
 public:
  explicit ThreeSatelliteFdoaModel(const ThreeSatelliteFdoa& s)
      : sat1_(s.sat1), sat2_(s.sat2), sat3_(s.sat3), emitter_(s.emitterCarrierHz) {
    const Carrier fR(s.referenceCarrierHz);
    const Vec3<double> R = ecefOf(s.reference);
    const LineOfSight<double> w1 = lineOfSight(sat1_.position, R);
    const LineOfSight<double> w2 = lineOfSight(sat2_.position, R);
    const LineOfSight<double> w3 = lineOfSight(sat3_.position, R);
    const Vec3<double> h1 = dopplerGradient(sat1_.velocity, w1, fR.hz);
    const Vec3<double> h2 = dopplerGradient(sat2_.velocity, w2, fR.hz);
    const Vec3<double> h3 = dopplerGradient(sat3_.velocity, w3, fR.hz);
    // What the reference station's own differences contribute to each sensitivity row.
    h1_ = h1;
    negatedH2_ = -h2;
    negatedH3_ = -h3;
    velocityRef1_ = numerics::scaled(fR.overC, w1.unit);
    velocityRef2_ = numerics::scaled(fR.negatedOverC, w2.unit);
    velocityRef3_ = numerics::scaled(fR.negatedOverC, w3.unit);

    position_ = numerics::Isotropic{s.sigmaSatPosM * s.sigmaSatPosM};
    velocity_ = numerics::Isotropic{s.sigmaSatVelMps * s.sigmaSatVelMps};
    frequencyVariance_ = 2.0 * (s.sigmaFreqHz * s.sigmaFreqHz);
  }

  template <class V, class Covariance>
  frame::MeasurementRows<V> linearise(const Vec3<V>& T, Covariance& Q) const {
    const LineOfSight<V> u1 = lineOfSight(sat1_.position, T);
    const LineOfSight<V> u2 = lineOfSight(sat2_.position, T);
    const LineOfSight<V> u3 = lineOfSight(sat3_.position, T);
    const Vec3<V> g1 = dopplerGradient(sat1_.velocity, u1, emitter_.hz);
    const Vec3<V> g2 = dopplerGradient(sat2_.velocity, u2, emitter_.hz);
    const Vec3<V> g3 = dopplerGradient(sat3_.velocity, u3, emitter_.hz);

    // Each sensitivity row is the node's part minus the reference's: A1, A2, A3 for the
    // satellites' positions, then B1, B2, B3 for their velocities. The first satellite
    // enters both differences, the others one each.
    const Vec3<V> a1 = g1 - h1_;
    Q.addSource(a1, a1, position_);
    Q.addSource(-g2 - negatedH2_, numerics::kZeroRow, position_);
    Q.addSource(numerics::kZeroRow, -g3 - negatedH3_, position_);
    const Vec3<V> b1 = numerics::scaled(emitter_.overC, u1.unit) - velocityRef1_;
    Q.addSource(b1, b1, velocity_);
    Q.addSource(numerics::scaled(emitter_.negatedOverC, u2.unit) - velocityRef2_,
                numerics::kZeroRow, velocity_);
    Q.addSource(numerics::kZeroRow,
                numerics::scaled(emitter_.negatedOverC, u3.unit) - velocityRef3_, velocity_);
    Q.addVariances(frequencyVariance_, frequencyVariance_);

    // Both rows are the gradients of the frequency differences themselves.
    return {g2 - g1, g3 - g1};
  }

 private:
  MovingSatellite sat1_;
  MovingSatellite sat2_;
  MovingSatellite sat3_;
  Carrier emitter_;
  Vec3<double> h1_, negatedH2_, negatedH3_;                 // the reference's position rows
  Vec3<double> velocityRef1_, velocityRef2_, velocityRef3_;  // and its velocity rows
  numerics::Isotropic position_;  // sigma_s^2 per axis
  numerics::Isotropic velocity_;  // sigma_v^2 per axis
  double frequencyVariance_;      // doubled: the reference's difference has its own error
};

}  // namespace gdop::models

template <>
struct gdop::frame::ModelFor<gdop::ThreeSatelliteFdoa> {
  using type = gdop::models::ThreeSatelliteFdoaModel;
};
