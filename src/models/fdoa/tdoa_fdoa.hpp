// Two moving satellites relay the emitter's signal: one time difference (as the range
// difference r1 - r2) and one frequency difference (the difference of the two Doppler
// terms), both corrected by the same differences measured on a reference station's signal
// on its own carrier. The correction cancels what the satellites' position and velocity
// errors do to emitter and reference alike, and doubles each measurement's variance.
#pragma once

#include "frame/model_contract.hpp"
#include "models/fdoa/doppler_gradient.hpp"
#include "numerics/covariance.hpp"
#include "numerics/ellipsoid.hpp"
#include "numerics/mat3.hpp"
#include "numerics/target.hpp"

namespace gdop::models::inline GDOP_TARGET {

using numerics::Mat3;

class TdoaFdoaModel {
 public:
  explicit TdoaFdoaModel(const TdoaFdoa& s)
      : sat1_(s.sat1), sat2_(s.sat2), emitter_(s.emitterCarrierHz) {
    const Carrier fR(s.referenceCarrierHz);
    const Vec3<double> R = ecefOf(s.reference);
    const LineOfSight<double> w1 = lineOfSight(sat1_.position, R);
    const LineOfSight<double> w2 = lineOfSight(sat2_.position, R);
    const Vec3<double> h1 = dopplerGradient(sat1_.velocity, w1, fR.hz);
    const Vec3<double> h2 = dopplerGradient(sat2_.velocity, w2, fR.hz);
    // What the reference station's own differences contribute to each sensitivity row.
    w1_ = w1.unit;
    h1_ = h1;
    negatedW2_ = -w2.unit;
    negatedH2_ = -h2;
    velocityRef1_ = numerics::scaled(fR.overC, w1.unit);
    velocityRef2_ = numerics::scaled(fR.negatedOverC, w2.unit);

    position_ = numerics::Isotropic{s.sigmaSatPosM * s.sigmaSatPosM};
    velocity_ = numerics::Isotropic{s.sigmaSatVelMps * s.sigmaSatVelMps};
    const double sigmaRange = s.sigmaTimeS * numerics::kSpeedOfLight;
    rangeVariance_ = 2.0 * (sigmaRange * sigmaRange);
    frequencyVariance_ = 2.0 * (s.sigmaFreqHz * s.sigmaFreqHz);
  }

  template <class V, class Covariance>
  frame::MeasurementRows<V> linearise(const Vec3<V>& T, Covariance& Q) const {
    const LineOfSight<V> u1 = lineOfSight(sat1_.position, T);
    const LineOfSight<V> u2 = lineOfSight(sat2_.position, T);
    const Vec3<V> g1 = dopplerGradient(sat1_.velocity, u1, emitter_.hz);
    const Vec3<V> g2 = dopplerGradient(sat2_.velocity, u2, emitter_.hz);

    // Each sensitivity row is the node's part minus the reference's: A1 and A2 for the
    // satellites' positions, then B1 and B2, whose range row is zero, for their velocities.
    Q.addSource(u1.unit - w1_, g1 - h1_, position_);
    Q.addSource(-u2.unit - negatedW2_, -g2 - negatedH2_, position_);
    Q.addSource(numerics::kZeroRow, numerics::scaled(emitter_.overC, u1.unit) - velocityRef1_,
                velocity_);
    Q.addSource(numerics::kZeroRow,
                numerics::scaled(emitter_.negatedOverC, u2.unit) - velocityRef2_, velocity_);
    Q.addVariances(rangeVariance_, frequencyVariance_);

    // Row 0 is the negated gradient of r1 - r2, row 1 the gradient of the frequency
    // difference itself (g2 - g1, not g1 - g2): the two signs are part of the model.
    return {u1.unit - u2.unit, g2 - g1};
  }

 private:
  MovingSatellite sat1_;
  MovingSatellite sat2_;
  Carrier emitter_;
  Vec3<double> w1_, h1_, negatedW2_, negatedH2_;  // the reference's position rows
  Vec3<double> velocityRef1_, velocityRef2_;      // and its velocity rows
  numerics::Isotropic position_;  // sigma_s^2 per axis
  numerics::Isotropic velocity_;  // sigma_v^2 per axis
  double rangeVariance_;          // doubled: the reference's difference has its own error
  double frequencyVariance_;      // doubled likewise
};

}  // namespace gdop::models

template <>
struct gdop::frame::ModelFor<gdop::TdoaFdoa> {
  using type = gdop::models::TdoaFdoaModel;
};
