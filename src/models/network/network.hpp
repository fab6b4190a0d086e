// A network's measurements at a node x on the tangent plane. For a receiver k at p_k,
// r_k = |x - p_k| and u_k = (x - p_k) / r_k:
//  - a bearing at station k, atan2(E, N) of E = e_k.(x - p_k), N = n_k.(x - p_k) on the
//    station's own east and north, has the gradient (N e_k - E n_k) / (E^2 + N^2);
//  - a time difference (r_a - r_b) / c has (u_a - u_b) / c;
//  - a frequency difference (f / c)(rdot_b - rdot_a), rdot_k = -u_k.v_k, has
//    (f / c)(grad rdot_b - grad rdot_a), grad rdot_k = -(v_k - (u_k.v_k) u_k) / r_k.
// A satellite's ephemeris errors reach Q through the differences' sensitivities to its
// position (tdoa: -u_a / c and +u_b / c; fdoa: +-(f / c) grad rdot) and velocity (fdoa:
// +-(f / c) u), less their values at the reference when there is one. A satellite sees
// the node above the elevation mask, a station within its range; a measurement is used
// where all its receivers see the node. A receiver with a link hears the node where its
// 1 / gamma = a d^2 + b (d = |x - p|) is at most the plan's bound, and its measurements
// are used only there; their noise at the node adds scale / gamma per shared receiver and
// signalVariance / (gamma_a gamma_b) per difference to the plan's constant part.
#pragma once

#include <limits>
#include <type_traits>

#include "frame/plane_loop.hpp"
#include "models/network/network_plan.hpp"
#include "numerics/information_bound.hpp"
#include "numerics/packs.hpp"
#include "numerics/target.hpp"
#include "numerics/vec3.hpp"

namespace gdop::models::inline GDOP_TARGET {

using numerics::MaskOf;
using numerics::Vec3;

static_assert(kMaxNetworkMeasurements == numerics::kMaxRows);

inline Vec3<double> vec3(const double (&a)[3]) { return {a[0], a[1], a[2]}; }

class NetworkModel {
 public:
  // The network is worked out once, for the call the model serves; a network the model
  // refuses throws NetworkRefusal here.
  explicit NetworkModel(const Network& network) : compiled_(network), plan_(compiled_.plan()) {
    const NetworkPlan& plan = plan_;
    for (int i = 0; i < plan.measurementCount; ++i) {
      const NetworkMeasurement& m = plan.measurements[i];
      switch (m.kind) {
        case Network::Kind::bearing:
          break;  // the offset alone
        case Network::Kind::tdoa:
        case Network::Kind::fdoa:
          needsSight_[m.first] = true;
          needsSight_[m.second] = true;
          break;
      }
    }
    for (int k = 0; k < plan.receiverCount; ++k) {
      const NetworkReceiver& r = plan.receivers[k];
      needsSight_[k] = needsSight_[k] || r.isSatellite || r.hasMaxRange;
    }
  }

  static void check(const Network& network) { gdop::check(network); }

  const NetworkPlan& plan() const { return plan_; }
  const std::vector<std::size_t>& receiverSources() const { return compiled_.receiverSources(); }

  // Each plan receiver at the node as linearise decides it: whether it sees and hears the
  // node, and, where the network's noise comes from links, a linked receiver's 1 / gamma.
  template <class V>
  void receiversAt(const frame::PlaneNode<V>& node, MaskOf<V>* heard, V* inverseSnr) const {
    Sight<V> sight[kMaxNetworkReceivers];
    seeReceivers(emitterAt(node), sight, inverseSnr);
    for (int k = 0; k < plan_.receiverCount; ++k) heard[k] = sight[k].visible;
  }

  int measurementCount() const { return plan_.measurementCount; }
  const double* noise() const { return plan_.noise; }
  // Links make the noise depend on the node, as ephemeris errors make Q.
  frame::NoiseShape noiseShape() const {
    if (plan_.couplingCount == 0 && !plan_.hasLinks) return frame::NoiseShape::sameAtEveryNode;
    return plan_.diagonal ? frame::NoiseShape::diagonal : frame::NoiseShape::full;
  }
  double emitterHeightM() const { return plan_.emitterHeightM; }

  const frame::TerrainRequest* terrainRequest() const { return plan_.terrain; }
  void seeOver(const frame::TerrainSight& sight) {
    if (!plan_.terrain) return;
    // A station without a link is cut off where the ground blocks its path, as is a
    // satellite whatever its link; a linked receiver's loss enters its SNR.
    for (int k = 0; k < plan_.receiverCount; ++k) {
      const NetworkReceiver& r = plan_.receivers[k];
      if (!r.linked || r.isSatellite) terrainCut_[k] = sight.factor(k);
      if (r.linked) terrainLoss_[k] = sight.factor(k);
    }
    emitterHeights_ = sight.emitterHeightsM();
  }

  template <class V>
  void linearise(const frame::PlaneNode<V>& node, frame::PlaneRows<V>& rows) const {
    lineariseAt(emitterAt(node), rows);
  }

 private:
  // A receiver seen from the node: the offset x - p, and where the receiver takes part
  // in differences or has a horizon, r, u, the range rate's gradient and visibility.
  template <class V>
  struct Sight {
    Vec3<V> offset;
    Vec3<V> unit;
    Vec3<V> rateGradient;
    MaskOf<V> visible;
  };

  // The emitter at the node: at its own height over the ground where it has one, the node
  // risen from the ellipsoid along its up, which is exact for a geodetic point.
  template <class V>
  frame::PlaneNode<V> emitterAt(const frame::PlaneNode<V>& node) const {
    if (!emitterHeights_) return node;
    frame::PlaneNode<V> raised = node;
    const V h = atNode(emitterHeights_, node);
    for (int k = 0; k < 3; ++k) raised.position[k] = node.position[k] + h * node.up[k];
    return raised;
  }

  // Every receiver seen from the node, over terrain where the ground lets it, and, with
  // links, each linked one's 1 / gamma there.
  template <class V>
  void seeReceivers(const frame::PlaneNode<V>& node, Sight<V>* sight, V* inverseSnr) const {
    for (int k = 0; k < plan_.receiverCount; ++k) {
      sight[k] = sightOf(plan_.receivers[k], node, needsSight_[k]);
      if (terrainCut_[k]) sight[k].visible = sight[k].visible && atNode(terrainCut_[k], node) < V(kCutOff);
    }
    if (plan_.hasLinks) hear(node, sight, inverseSnr);
  }

  template <class V>
  static V atNode(const double* values, const frame::PlaneNode<V>& node) {
    if constexpr (std::is_same_v<V, double>)
      return values[node.index];
    else
      return numerics::loadLanes<V>(values + node.index, node.lanes);
  }

  template <class V>
  void lineariseAt(const frame::PlaneNode<V>& node, frame::PlaneRows<V>& rows) const {
    Sight<V> sight[kMaxNetworkReceivers];
    V inverseSnr[kMaxNetworkReceivers];
    seeReceivers(node, sight, inverseSnr);
    for (int i = 0; i < plan_.measurementCount; ++i) {
      const NetworkMeasurement& m = plan_.measurements[i];
      const Vec3<V> gradient = gradientOf(m, sight, rows.used[i]);
      rows.east[i] = numerics::dot(gradient, node.east);
      rows.north[i] = numerics::dot(gradient, node.north);
    }
    for (int c = 0; c < plan_.couplingCount; ++c) {
      const NetworkCoupling& k = plan_.couplings[c];
      const Sensitivity<V> si = sensitivity(k.i, k.s, sight);
      const Sensitivity<V> sj = sensitivity(k.j, k.t, sight);
      V& q = rows.q[numerics::packed(k.i, k.j)];
      q = q + k.positionVariance * numerics::dot(si.position, sj.position);
      if (k.velocityVariance > 0.0) q = q + k.velocityVariance * numerics::dot(si.velocity, sj.velocity);
    }
    if (plan_.hasLinks) addSignalNoise(inverseSnr, rows);
  }

  template <class V>
  Sight<V> sightOf(const NetworkReceiver& r, const frame::PlaneNode<V>& node, bool full) const {
    Sight<V> s;
    s.offset = node.position - vec3(r.position);
    s.visible = V(0.0) == V(0.0);
    if (!full) return s;
    const V range = numerics::vectorLength(s.offset);
    s.unit = numerics::unitVector(s.offset, range);
    if (r.isSatellite) {
      // Elevation at least the mask: u_up . (p - x) >= sin(mask) |p - x|.
      s.visible = plan_.sinElevationMask * range <= -numerics::dot(node.up, s.offset);
      const Vec3<double> v = vec3(r.velocity);
      const V radial = numerics::dot(s.unit, v);
      const V inverseRange = 1.0 / range;
      for (int k = 0; k < 3; ++k) s.rateGradient[k] = -((v[k] - radial * s.unit[k]) * inverseRange);
    } else {
      s.rateGradient = {V(0.0), V(0.0), V(0.0)};
      if (r.hasMaxRange) s.visible = range <= V(r.maxRangeM);
    }
    return s;
  }

  // Each linked receiver's 1 / gamma at the node; it sees the node only where it hears it.
  template <class V>
  void hear(const frame::PlaneNode<V>& node, Sight<V>* sight, V* inverseSnr) const {
    for (int k = 0; k < plan_.receiverCount; ++k) {
      const NetworkReceiver& r = plan_.receivers[k];
      if (!r.linked) continue;
      const V squaredRange = numerics::dot(sight[k].offset, sight[k].offset);
      inverseSnr[k] = r.inverseSnrPerSquaredRange * squaredRange + r.inverseSnrDownlink;
      if (terrainLoss_[k]) inverseSnr[k] = inverseSnr[k] * atNode(terrainLoss_[k], node);  // L_terrain
      sight[k].visible = sight[k].visible && inverseSnr[k] <= V(plan_.greatestInverseSnr);
    }
  }

  template <class V>
  void addSignalNoise(const V* inverseSnr, frame::PlaneRows<V>& rows) const {
    for (int t = 0; t < plan_.signalTermCount; ++t) {
      const NetworkSignalTerm& term = plan_.signalTerms[t];
      V& q = rows.q[numerics::packed(term.i, term.j)];
      q = q + term.scale * inverseSnr[term.receiver];
    }
    for (int i = 0; i < plan_.measurementCount; ++i) {
      const NetworkMeasurement& m = plan_.measurements[i];
      if (!m.pairNoise) continue;
      V& q = rows.q[numerics::packed(i, i)];
      q = q + m.signalVariance * (inverseSnr[m.first] * inverseSnr[m.second]);
    }
  }

  // A measurement's gradient at the node, and whether the node can use it: where every
  // receiver it names sees the node.
  template <class V>
  Vec3<V> gradientOf(const NetworkMeasurement& m, const Sight<V>* sight, MaskOf<V>& used) const {
    switch (m.kind) {
      case Network::Kind::bearing:
        used = sight[m.first].visible;
        return bearingGradient(plan_.receivers[m.first], sight[m.first].offset);
      case Network::Kind::tdoa:
        used = sight[m.first].visible && sight[m.second].visible;
        return numerics::scaled(m.scale, sight[m.first].unit - sight[m.second].unit);
      case Network::Kind::fdoa:
        used = sight[m.first].visible && sight[m.second].visible;
        return numerics::scaled(m.scale, sight[m.second].rateGradient - sight[m.first].rateGradient);
    }
    return {};
  }

  template <class V>
  static Vec3<V> bearingGradient(const NetworkReceiver& station, const Vec3<V>& offset) {
    const Vec3<double> e = vec3(station.east), n = vec3(station.north);
    const V E = numerics::dot(e, offset);
    const V N = numerics::dot(n, offset);
    // A node within a millimetre of the station's vertical has no bearing there (on the
    // station, or one the grid's rounding puts a few nanometres off it): not a number.
    const V squared = E * E + N * N;
    const V inverse = numerics::select(squared < V(1e-6), V(numerics::kNotANumber), 1.0 / squared);
    Vec3<V> g;
    for (int k = 0; k < 3; ++k) g[k] = (N * e[k] - E * n[k]) * inverse;
    return g;
  }

  template <class V>
  struct Sensitivity {
    Vec3<V> position;
    Vec3<V> velocity;
  };

  // The sensitivities of measurement i to the satellite at its endpoint s, less their
  // values at the reference (the plan couples only the kinds that have them).
  template <class V>
  Sensitivity<V> sensitivity(int i, int s, const Sight<V>* sight) const {
    const NetworkMeasurement& m = plan_.measurements[i];
    const Sight<V>& at = sight[s == 0 ? m.first : m.second];
    const Vec3<double> refPosition = vec3(m.referencePosition[s]);
    switch (m.kind) {
      case Network::Kind::bearing:
        break;  // a station's: no satellite
      case Network::Kind::tdoa: {
        const double scale = s == 0 ? -m.scale : m.scale;
        return {numerics::scaled(scale, at.unit) - refPosition, {}};
      }
      case Network::Kind::fdoa: {
        const double scale = s == 0 ? m.scale : -m.scale;
        return {numerics::scaled(scale, at.rateGradient) - refPosition,
                numerics::scaled(scale, at.unit) - vec3(m.referenceVelocity[s])};
      }
    }
    return {};
  }

  const CompiledNetwork compiled_;
  const NetworkPlan& plan_;
  bool needsSight_[kMaxNetworkReceivers] = {};
  // Per node over the grid of the call, from the frame: each receiver's terrain factor on
  // 1 / gamma (+infinity: cut off), read as a cut-off by receivers the ground cuts off and
  // as a loss by linked ones (null: not read); the emitter's height above the ground's.
  const double* terrainCut_[kMaxNetworkReceivers] = {};
  const double* terrainLoss_[kMaxNetworkReceivers] = {};
  const double* emitterHeights_ = nullptr;
  static constexpr double kCutOff = std::numeric_limits<double>::infinity();
};

}  // namespace gdop::models

template <>
struct gdop::frame::ModelFor<gdop::Network> {
  using type = gdop::models::NetworkModel;
};
