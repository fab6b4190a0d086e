// Three satellites relaying the emitter's signal, two time differences of arrival taken
// against the first (S1 - S2, S1 - S3) and handled as range differences. A reference
// station seen through the same satellites, when there is one, corrects both differences,
// so a satellite's position error reaches the fix only through the change of its
// direction between the reference station and the emitter.
#pragma once

#include "frame/model_contract.hpp"
#include "models/tdoa/time_differences.hpp"
#include "numerics/target.hpp"

namespace gdop::models::inline GDOP_TARGET {

class ThreeSatelliteTdoaModel {
 public:
  explicit ThreeSatelliteTdoaModel(const ThreeSatelliteTdoa& s)
      : S1_(ecefVector(s.sat1)),
        S2_(ecefVector(s.sat2)),
        S3_(ecefVector(s.sat3)),
        satelliteErrors_({S1_, S2_, S3_}, referenceOrNull(s.reference), s.sigmaSatPosM),
        // Twice the range variance on each difference, with or without the reference
        // station: here the factor belongs to the timing figure, not to the correction.
        timeVariance_(2.0 * rangeVariance(s.sigmaTimeS)) {}

  // J rows 0 and 1 are the negated gradients of |S1 - T| - |S2 - T| and |S1 - T| - |S3 - T|.
  template <class V, class Covariance>
  frame::MeasurementRows<V> linearise(const Vec3<V>& T, Covariance& Q) const {
    const Vec3<V> u1 = directionFrom(T, S1_);
    const Vec3<V> u2 = directionFrom(T, S2_);
    const Vec3<V> u3 = directionFrom(T, S3_);
    satelliteErrors_.addTo(Q, std::array<Vec3<V>, 3>{u1, u2, u3});
    Q.addVariances(timeVariance_, timeVariance_);
    return {u1 - u2, u1 - u3};
  }

 private:
  Vec3<double> S1_;
  Vec3<double> S2_;
  Vec3<double> S3_;
  SatellitePositionErrors<3> satelliteErrors_;
  double timeVariance_;  // of each range difference, m^2
};

}  // namespace gdop::models

template <>
struct gdop::frame::ModelFor<gdop::ThreeSatelliteTdoa> {
  using type = gdop::models::ThreeSatelliteTdoaModel;
};
