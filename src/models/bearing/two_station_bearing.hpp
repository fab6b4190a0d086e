// Two direction-finding stations on the ground, each measuring the azimuth of the
// emitter. The two bearings and the ellipsoid constraint fix the emitter; near the line
// through both stations the bearings become parallel and the fix degrades.
#pragma once

#include "frame/model_contract.hpp"
#include "models/bearing/bearing_row.hpp"
#include "numerics/target.hpp"

namespace gdop::models::inline GDOP_TARGET {

class TwoStationBearingModel {
 public:
  explicit TwoStationBearingModel(const TwoStationBearing& s)
      : station1_(s.station1),
        station2_(s.station2),
        variance1_(squared(bearingSigmaMicroRad(s.sigmaBearing1Deg))),
        variance2_(squared(bearingSigmaMicroRad(s.sigmaBearing2Deg))) {}

  // The two bearing rows at node T, micro-radians per metre; Q receives the bearing
  // variances in micro-radians squared.
  template <class V, class Covariance>
  frame::MeasurementRows<V> linearise(const Vec3<V>& T, Covariance& Q) const {
    Q.addVariances(variance1_, variance2_);
    return {bearingRow(station1_, T), bearingRow(station2_, T)};
  }

 private:
  static double squared(double x) { return x * x; }

  BearingStation station1_;
  BearingStation station2_;
  double variance1_;
  double variance2_;
};

}  // namespace gdop::models

template <>
struct gdop::frame::ModelFor<gdop::TwoStationBearing> {
  using type = gdop::models::TwoStationBearingModel;
};
