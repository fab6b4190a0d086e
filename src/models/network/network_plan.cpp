#include "models/network/network_plan.hpp"

#include <array>
#include <cmath>
#include <map>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "frame/model_kernels.hpp"
#include "numerics/constants.hpp"
#include "numerics/ellipsoid.hpp"
#include "numerics/vec3.hpp"

namespace gdop::models {
namespace {

using numerics::Vec3;

[[noreturn]] void refuse(const std::string& what) {
  throw std::invalid_argument("gdop: Network: " + what);
}

std::string quoted(const std::string& name) { return "'" + name + "'"; }

const char* kindName(Network::Kind kind) {
  switch (kind) {
    case Network::Kind::bearing: return "bearing";
    case Network::Kind::tdoa: return "tdoa";
    case Network::Kind::fdoa: return "fdoa";
  }
  return "?";
}

std::string describe(std::size_t index, const Network::Measurement& m) {
  std::string text = "measurement " + std::to_string(index) + " (" + kindName(m.kind) + " " + m.first;
  if (m.kind != Network::Kind::bearing) text += " " + m.second;
  return text + ")";
}

bool finite(double x) { return std::isfinite(x); }

// A figure the network uses: present, finite and positive.
double usedFigure(const std::optional<double>& figure, const std::string& receiver, const char* what,
                  const std::string& user) {
  if (!figure) refuse("receiver " + quoted(receiver) + " has no " + what + ", which " + user + " needs");
  if (!finite(*figure) || !(*figure > 0.0))
    refuse("receiver " + quoted(receiver) + ": the " + what + " must be positive and finite, got " +
           std::to_string(*figure));
  return *figure;
}

// A figure given but perhaps unused: finite and not negative.
void checkGiven(const std::optional<double>& figure, const std::string& receiver, const char* what) {
  if (figure && (!finite(*figure) || *figure < 0.0))
    refuse("receiver " + quoted(receiver) + ": the " + what + " must be finite and not negative, got " +
           std::to_string(*figure));
}

void checkGeodetic(const GeodeticPoint& p, const std::string& name) {
  if (!finite(p.lonDeg) || !finite(p.latDeg) || !finite(p.heightM) || std::fabs(p.latDeg) > 90.0)
    refuse(name + ": expected a finite longitude, a latitude within [-90, 90] and a finite height");
}

Vec3<double> vec(const EcefPoint& p) { return {p.x, p.y, p.z}; }

void store(const Vec3<double>& v, double (&out)[3]) {
  for (int k = 0; k < 3; ++k) out[k] = v[k];
}

// The local east, north and up of a geodetic point, by the degree factor.
struct LocalAxes {
  Vec3<double> east, north, up;
};

LocalAxes localAxes(double lonDeg, double latDeg) {
  const double phi = numerics::kDegreeFactor * latDeg;
  const double lambda = numerics::kDegreeFactor * lonDeg;
  const double sp = std::sin(phi), cp = std::cos(phi), sl = std::sin(lambda), cl = std::cos(lambda);
  return {{-sl, cl, 0.0}, {-sp * cl, -sp * sl, cp}, {cp * cl, cp * sl, sp}};
}

// Union-find over the receivers, one per kind of difference: a difference whose two
// receivers are already joined closes a loop, and its value would follow from the others.
class Forest {
 public:
  explicit Forest(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), std::size_t{0}); }
  bool join(std::size_t a, std::size_t b) {
    a = root(a);
    b = root(b);
    if (a == b) return false;
    parent_[a] = b;
    return true;
  }

 private:
  std::size_t root(std::size_t a) {
    while (parent_[a] != a) a = parent_[a] = parent_[parent_[a]];
    return a;
  }
  std::vector<std::size_t> parent_;
};

}  // namespace

CompiledNetwork::CompiledNetwork(const Network& network) {
  // The options.
  if (!finite(network.emitterHeightM)) refuse("emitterHeightM: expected a finite height");
  if (!finite(network.elevationMaskDeg) || std::fabs(network.elevationMaskDeg) > 90.0)
    refuse("elevationMaskDeg: expected a finite angle within [-90, 90]");
  if (network.carrierHz && (!finite(*network.carrierHz) || !(*network.carrierHz > 0.0)))
    refuse("carrierHz: expected a positive, finite frequency");
  if (network.referenceCarrierHz &&
      (!finite(*network.referenceCarrierHz) || !(*network.referenceCarrierHz > 0.0)))
    refuse("referenceCarrierHz: expected a positive, finite frequency");
  if (network.reference) checkGeodetic(*network.reference, "reference");
  if (network.measurements.empty()) refuse("measurements: expected at least one");
  if (network.measurements.size() > Network::kMaxMeasurements)
    refuse("measurements: at most " + std::to_string(Network::kMaxMeasurements) + " are supported, got " +
           std::to_string(network.measurements.size()));

  // The receivers: every given figure sane, names unique.
  std::map<std::string, std::size_t, std::less<>> byName;
  for (std::size_t k = 0; k < network.receivers.size(); ++k) {
    const Network::Receiver& r = network.receivers[k];
    if (r.name.empty()) refuse("receivers: receiver " + std::to_string(k) + " has no name");
    if (!byName.emplace(r.name, k).second) refuse("receivers: the name " + quoted(r.name) + " is given twice");
    if (const auto* st = std::get_if<Network::Station>(&r.kind)) {
      checkGeodetic(st->position, "receiver " + quoted(r.name));
      checkGiven(st->sigmaBearingDeg, r.name, "bearing error");
      checkGiven(st->sigmaTimeS, r.name, "time error");
      checkGiven(st->sigmaFreqHz, r.name, "frequency error");
      if (st->maxRangeM && (std::isnan(*st->maxRangeM) || !(*st->maxRangeM > 0.0)))
        refuse("receiver " + quoted(r.name) + ": the maximum range must be positive, got " +
               std::to_string(*st->maxRangeM));
    } else {
      const auto& sat = std::get<Network::Satellite>(r.kind);
      const EcefState& s = sat.state;
      for (double v : {s.position.x, s.position.y, s.position.z, s.velocity.x, s.velocity.y, s.velocity.z})
        if (!finite(v)) refuse("receiver " + quoted(r.name) + ": expected a finite position and velocity");
      checkGiven(sat.sigmaTimeS, r.name, "time error");
      checkGiven(sat.sigmaFreqHz, r.name, "frequency error");
      checkGiven(sat.sigmaPosM, r.name, "position error");
      checkGiven(sat.sigmaVelMps, r.name, "velocity error");
    }
  }

  // The receivers the measurements use, in order of first use; each measurement's
  // endpoints and the figures it needs.
  std::vector<int> planIndex(network.receivers.size(), -1);
  std::vector<std::size_t> source;  // the network's receiver behind each plan receiver
  const auto receiverOf = [&](const std::string& name, std::size_t m) -> std::size_t {
    const auto it = byName.find(name);
    if (it == byName.end())
      refuse(describe(m, network.measurements[m]) + ": the network has no receiver " + quoted(name));
    return it->second;
  };
  const auto planReceiver = [&](std::size_t k) {
    if (planIndex[k] < 0) {
      planIndex[k] = static_cast<int>(source.size());
      source.push_back(k);
    }
    return planIndex[k];
  };
  const bool corrected = network.reference.has_value();
  const double referenceCarrier = network.referenceCarrierHz.value_or(network.carrierHz.value_or(0.0));
  Forest tdoaPairs(network.receivers.size()), fdoaPairs(network.receivers.size());
  // Per measurement and endpoint: the noise variance of that receiver's figure and the
  // sign it enters the difference with (+1 first, -1 second).
  struct Endpoint {
    std::size_t receiver;
    double variance;
    double sign;
  };
  std::vector<std::array<Endpoint, 2>> endpoints;
  std::vector<double> bearingVariance;
  for (std::size_t m = 0; m < network.measurements.size(); ++m) {
    const Network::Measurement& meas = network.measurements[m];
    const std::string what = describe(m, meas);
    const std::size_t a = receiverOf(meas.first, m);
    NetworkMeasurement plan{};
    plan.kind = meas.kind == Network::Kind::bearing ? NetworkKind::bearing
                : meas.kind == Network::Kind::tdoa  ? NetworkKind::tdoa
                                                    : NetworkKind::fdoa;
    std::array<Endpoint, 2> ends{};
    double bearing = 0.0;
    if (meas.kind == Network::Kind::bearing) {
      if (!meas.second.empty()) refuse(what + ": a bearing names one station, got a second receiver " + quoted(meas.second));
      const auto* st = std::get_if<Network::Station>(&network.receivers[a].kind);
      if (!st) refuse(what + ": receiver " + quoted(meas.first) + " is a satellite, which measures no bearing");
      const double sigmaRad = usedFigure(st->sigmaBearingDeg, meas.first, "bearing error", what) * numerics::kDegreeFactor;
      bearing = sigmaRad * sigmaRad;
      plan.first = planReceiver(a);
      plan.second = -1;
    } else {
      if (meas.second.empty()) refuse(what + ": a difference names two receivers");
      const std::size_t b = receiverOf(meas.second, m);
      const bool time = meas.kind == Network::Kind::tdoa;
      if (time ? !tdoaPairs.join(a, b) : !fdoaPairs.join(a, b))
        refuse(what + (a == b ? ": a difference of a receiver with itself"
                              : ": closes a loop of " + std::string(time ? "time" : "frequency") +
                                    " differences with the earlier ones, so it is not independent of them"));
      if (!time && !network.carrierHz) refuse(what + ": a frequency difference needs the emitter's carrier (carrierHz)");
      const char* figureName = time ? "time error" : "frequency error";
      std::size_t ab[2] = {a, b};
      for (int s = 0; s < 2; ++s) {
        const Network::Receiver& r = network.receivers[ab[s]];
        const std::optional<double>& figure =
            std::holds_alternative<Network::Station>(r.kind)
                ? (time ? std::get<Network::Station>(r.kind).sigmaTimeS : std::get<Network::Station>(r.kind).sigmaFreqHz)
                : (time ? std::get<Network::Satellite>(r.kind).sigmaTimeS : std::get<Network::Satellite>(r.kind).sigmaFreqHz);
        const double sigma = usedFigure(figure, r.name, figureName, what);
        ends[static_cast<std::size_t>(s)] = {ab[s], sigma * sigma, s == 0 ? 1.0 : -1.0};
      }
      plan.first = planReceiver(a);
      plan.second = planReceiver(b);
      plan.scale = time ? 1.0 / numerics::kSpeedOfLight : *network.carrierHz / numerics::kSpeedOfLight;
    }
    if (source.size() > static_cast<std::size_t>(kMaxNetworkReceivers)) refuse("receivers: too many in use");
    measurements_.push_back(plan);
    endpoints.push_back(ends);
    bearingVariance.push_back(bearing);
  }

  // The receivers in use, on Earth-centred axes.
  for (std::size_t k : source) {
    const Network::Receiver& r = network.receivers[k];
    NetworkReceiver plan{};
    if (const auto* st = std::get_if<Network::Station>(&r.kind)) {
      store(numerics::geodeticToEcef({st->position.lonDeg, st->position.latDeg, st->position.heightM}), plan.position);
      const LocalAxes axes = localAxes(st->position.lonDeg, st->position.latDeg);
      store(axes.east, plan.east);
      store(axes.north, plan.north);
      plan.hasMaxRange = st->maxRangeM.has_value();
      plan.maxRangeM = st->maxRangeM.value_or(0.0);
    } else {
      const auto& sat = std::get<Network::Satellite>(r.kind);
      store(vec(sat.state.position), plan.position);
      store(vec(sat.state.velocity), plan.velocity);
      plan.isSatellite = true;
      plan.positionVariance = sat.sigmaPosM * sat.sigmaPosM;
      plan.velocityVariance = sat.sigmaVelMps * sat.sigmaVelMps;
    }
    receivers_.push_back(plan);
  }

  // The reference: every satellite of a corrected difference must see it, and the
  // difference's sensitivities at it are what the correction takes away.
  const double sinMask = std::sin(numerics::kDegreeFactor * network.elevationMaskDeg);
  if (corrected) {
    const GeodeticPoint& ref = *network.reference;
    const Vec3<double> R = numerics::geodeticToEcef({ref.lonDeg, ref.latDeg, ref.heightM});
    const Vec3<double> up = localAxes(ref.lonDeg, ref.latDeg).up;
    for (std::size_t m = 0; m < measurements_.size(); ++m) {
      NetworkMeasurement& plan = measurements_[m];
      if (plan.kind == NetworkKind::bearing) continue;
      const int ends[2] = {plan.first, plan.second};
      for (int s = 0; s < 2; ++s) {
        const NetworkReceiver& r = receivers_[static_cast<std::size_t>(ends[s])];
        if (!r.isSatellite) continue;
        const Vec3<double> P{r.position[0], r.position[1], r.position[2]};
        const Vec3<double> V{r.velocity[0], r.velocity[1], r.velocity[2]};
        const Vec3<double> toSat = P - R;
        const double range = numerics::vectorLength(toSat);
        if (!(numerics::dot(up, toSat) >= sinMask * range))
          refuse(describe(m, network.measurements[m]) + ": satellite " +
                 quoted(network.receivers[source[static_cast<std::size_t>(ends[s])]].name) +
                 " does not see the reference above the elevation mask");
        const Vec3<double> u = numerics::scaled(-1.0 / range, toSat);  // from the satellite to R
        const double sign = s == 0 ? 1.0 : -1.0;
        if (plan.kind == NetworkKind::tdoa) {
          store(numerics::scaled(-sign / numerics::kSpeedOfLight, u), plan.referencePosition[s]);
        } else {
          const double scale = sign * (referenceCarrier / numerics::kSpeedOfLight);
          // The gradient of the range rate -u.v with respect to R: -(v - (u.v) u) / r.
          const double radial = numerics::dot(u, V);
          Vec3<double> rateGradient;
          for (int k = 0; k < 3; ++k) rateGradient[k] = -(V[k] - radial * u[k]) / range;
          store(numerics::scaled(scale, rateGradient), plan.referencePosition[s]);
          store(numerics::scaled(scale, u), plan.referenceVelocity[s]);
        }
      }
    }
  }

  // Q's noise part and the satellite couplings, over the packed lower triangle.
  const int n = static_cast<int>(measurements_.size());
  noise_.assign(static_cast<std::size_t>(packedSize(n)), 0.0);
  const double correction = corrected ? 2.0 : 1.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const NetworkMeasurement& mi = measurements_[static_cast<std::size_t>(i)];
      const NetworkMeasurement& mj = measurements_[static_cast<std::size_t>(j)];
      double& q = noise_[static_cast<std::size_t>(packedSize(i) + j)];
      if (mi.kind != mj.kind) continue;
      if (mi.kind == NetworkKind::bearing) {
        if (i == j) q = bearingVariance[static_cast<std::size_t>(i)];
        continue;
      }
      const auto& ei = endpoints[static_cast<std::size_t>(i)];
      const auto& ej = endpoints[static_cast<std::size_t>(j)];
      double sum = 0.0;
      for (int s = 0; s < 2; ++s)
        for (int t = 0; t < 2; ++t)
          if (ei[static_cast<std::size_t>(s)].receiver == ej[static_cast<std::size_t>(t)].receiver)
            sum += ei[static_cast<std::size_t>(s)].sign * ej[static_cast<std::size_t>(t)].sign *
                   ei[static_cast<std::size_t>(s)].variance;
      q = correction * sum;
    }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const NetworkMeasurement& mi = measurements_[static_cast<std::size_t>(i)];
      const NetworkMeasurement& mj = measurements_[static_cast<std::size_t>(j)];
      if (mi.kind == NetworkKind::bearing || mj.kind == NetworkKind::bearing) continue;
      const int ei[2] = {mi.first, mi.second}, ej[2] = {mj.first, mj.second};
      for (int s = 0; s < 2; ++s)
        for (int t = 0; t < 2; ++t) {
          if (ei[s] != ej[t]) continue;
          const NetworkReceiver& r = receivers_[static_cast<std::size_t>(ei[s])];
          const bool velocity = mi.kind == NetworkKind::fdoa && mj.kind == NetworkKind::fdoa;
          const double pv = r.positionVariance, vv = velocity ? r.velocityVariance : 0.0;
          if (r.isSatellite && (pv > 0.0 || vv > 0.0)) couplings_.push_back({i, j, s, t, pv, vv});
        }
    }

  plan_ = {static_cast<int>(receivers_.size()), n, static_cast<int>(couplings_.size()),
           receivers_.data(), measurements_.data(), couplings_.data(), noise_.data(),
           network.emitterHeightM, sinMask};
}

CompiledNetwork::~CompiledNetwork() = default;

}  // namespace gdop::models

// A network is refused before any node is visited.
template <>
void gdop::frame::checkSystem(const Network& network) {
  const models::CompiledNetwork checked(network);
}
