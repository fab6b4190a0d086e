// Two direction-finding stations on the ground, each measuring the azimuth of the
// emitter. The two bearings and the ellipsoid constraint fix the emitter; near the line
// through both stations the bearings become parallel and the fix degrades.
#pragma once

#include "frame/node_loop.hpp"
#include "models/bearing/bearing_row.hpp"

namespace gdop::models {

class TwoStationBearingModel {
 public:
  explicit TwoStationBearingModel(const TwoStationBearing& s)
      : station1_(s.station1), station2_(s.station2) {
    const double sigma1 = bearingSigmaMicroRad(s.sigmaBearing1Deg);
    const double sigma2 = bearingSigmaMicroRad(s.sigmaBearing2Deg);
    R_ = numerics::diagonalMat3(sigma1 * sigma1, sigma2 * sigma2, 0.0);
  }

  template <class V>
  frame::Linearisation<V> linearise(const Vec3<V>& T) const {
    frame::Linearisation<V> L{numerics::zeroMat3<V>(), numerics::broadcast<V>(R_)};
    numerics::setRow(L.J, 0, bearingRow(station1_, T));
    numerics::setRow(L.J, 1, bearingRow(station2_, T));
    numerics::setRow(L.J, 2, numerics::ellipsoidConstraintRow(T));
    return L;
  }

 private:
  BearingStation station1_;
  BearingStation station2_;
  numerics::Mat3<double> R_;  // bearing variances in micro-radians squared; 0 for the constraint
};

}  // namespace gdop::models
