// Two satellites and one ground station receiving the emitter's signal, two time
// differences of arrival taken against the first satellite (S1 - S2, S1 - G) and handled
// as range differences. A reference station, when there is one, corrects both: a
// satellite's position error then enters only through the change of its direction between
// the reference station and the emitter, and each difference's timing variance doubles,
// being the difference of two measured differences. The ground station's position is
// taken as exact.
#pragma once

#include "frame/model_contract.hpp"
#include "models/tdoa/time_differences.hpp"
#include "numerics/target.hpp"

namespace gdop::models::inline GDOP_TARGET {

class SatelliteGroundTdoaModel {
 public:
  explicit SatelliteGroundTdoaModel(const SatelliteGroundTdoa& s)
      : S1_(ecefVector(s.sat1)),
        S2_(ecefVector(s.sat2)),
        G_(ecefOf(s.groundStation)),
        satelliteErrors_({S1_, S2_}, referenceOrNull(s.reference), s.sigmaSatPosM),
        timeVariance_(referenceOrNull(s.reference) ? 2.0 * rangeVariance(s.sigmaTimeS)
                                  : rangeVariance(s.sigmaTimeS)) {}

  // J rows 0 and 1 are the negated gradients of |S1 - T| - |S2 - T| and |S1 - T| - |G - T|.
  template <class V, class Covariance>
  frame::MeasurementRows<V> linearise(const Vec3<V>& T, Covariance& Q) const {
    const Vec3<V> u1 = directionFrom(T, S1_);
    const Vec3<V> u2 = directionFrom(T, S2_);
    const Vec3<V> uG = directionFrom(T, G_);
    satelliteErrors_.addTo(Q, std::array<Vec3<V>, 2>{u1, u2});
    Q.addVariances(timeVariance_, timeVariance_);
    return {u1 - u2, u1 - uG};
  }

 private:
  Vec3<double> S1_;
  Vec3<double> S2_;
  Vec3<double> G_;
  SatellitePositionErrors<2> satelliteErrors_;
  double timeVariance_;  // of each range difference, m^2
};

}  // namespace gdop::models

template <>
struct gdop::frame::ModelFor<gdop::SatelliteGroundTdoa> {
  using type = gdop::models::SatelliteGroundTdoaModel;
};
