#include "models/network/network_plan.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <variant>

#include "frame/model_kernels.hpp"
#include "numerics/constants.hpp"
#include "numerics/elementary.hpp"
#include "numerics/ellipsoid.hpp"
#include "numerics/information_bound.hpp"
#include "numerics/vec3.hpp"

namespace gdop::models {
namespace {

using numerics::Vec3;

[[noreturn]] void refuse(const std::string& what) {
  throw std::invalid_argument("gdop: Network: " + what);
}

// A name as a message shows it, appended to text: whole, a NUL (where the C string of
// what() would end), any other control character and the backslash escaped as in C.
void appendEscaped(std::string& text, const std::string& name) {
  for (const char ch : name) {
    const auto code = static_cast<unsigned char>(ch);
    if (ch == '\\') {
      text += "\\\\";
    } else if (ch == '\0') {
      text += "\\0";
    } else if (code < 0x20 || code == 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", code);
      text += hex;
    } else {
      text += ch;
    }
  }
}

std::string quoted(const std::string& name) {
  std::string text = "'";
  appendEscaped(text, name);
  return text += "'";
}

// The shortest text that reads back as x.
std::string number(double x) {
  char text[32];
  return {text, std::to_chars(text, text + sizeof text, x).ptr};
}

std::string within(double least, double greatest) { return "within [" + number(least) + ", " + number(greatest) + "]"; }

const char* kindName(Network::Kind kind) {
  switch (kind) {
    case Network::Kind::bearing: return "bearing";
    case Network::Kind::tdoa: return "tdoa";
    case Network::Kind::fdoa: return "fdoa";
  }
  return "?";
}

std::string describe(std::size_t index, const Network::Measurement& m) {
  std::string text = "measurement " + std::to_string(index) + " (" + kindName(m.kind) + " ";
  appendEscaped(text, m.first);
  if (m.kind != Network::Kind::bearing) {
    text += " ";
    appendEscaped(text, m.second);
  }
  return text + ")";
}

bool finite(double x) { return std::isfinite(x); }

// An error figure by its name in messages and its unit.
struct Figure {
  const char* name;
  const char* unit;
};
constexpr Figure kBearingError{"bearing error", "deg"}, kTimeError{"time error", "s"},
    kFrequencyError{"frequency error", "Hz"}, kPositionError{"position error", "m"},
    kVelocityError{"velocity error", "m/s"};

// Where a figure's arithmetic holds (the bounds of gdop::Network): its square, the
// reciprocal of that, and the fourth powers of the fix stay normal doubles.
bool inFigureRange(double sigma) {
  return sigma >= Network::kLeastErrorFigure && sigma <= Network::kGreatestErrorFigure;
}

std::string figureRange(const Figure& figure) {
  return within(Network::kLeastErrorFigure, Network::kGreatestErrorFigure) + " " + figure.unit;
}

// A figure a measurement uses: present and within the range.
double usedFigure(const std::optional<double>& figure, const std::string& receiver, const Figure& what,
                  const std::string& user) {
  if (!figure) refuse("receiver " + quoted(receiver) + " has no " + what.name + ", which " + user + " needs");
  if (!inFigureRange(*figure))
    refuse("receiver " + quoted(receiver) + ": the " + what.name + " must be " + figureRange(what) + ", got " +
           number(*figure));
  return *figure;
}

// A figure given, used or not: 0 (none) or within the range.
void checkGiven(const std::optional<double>& figure, const std::string& receiver, const Figure& what) {
  if (figure && *figure != 0.0 && !inFigureRange(*figure))
    refuse("receiver " + quoted(receiver) + ": the " + what.name + " must be 0 or " + figureRange(what) + ", got " +
           number(*figure));
}

bool inHeightRange(double h) { return std::fabs(h) <= Network::kGreatestHeightM; }

std::string heightRange() { return within(-Network::kGreatestHeightM, Network::kGreatestHeightM) + " m"; }

void checkGeodetic(const GeodeticPoint& p, const std::string& name) {
  if (!finite(p.lonDeg)) refuse(name + ": the longitude must be finite, got " + number(p.lonDeg));
  if (!(std::fabs(p.latDeg) <= 90.0)) refuse(name + ": the latitude must be within [-90, 90], got " + number(p.latDeg));
  if (!inHeightRange(p.heightM))
    refuse(name + ": the height must be " + heightRange() + ", got " + number(p.heightM));
}

void checkFrequency(const std::optional<double>& hz, const char* name) {
  if (hz && !(*hz >= Network::kLowestCarrierHz && *hz <= Network::kHighestCarrierHz))
    refuse(std::string(name) + ": expected a frequency " + within(Network::kLowestCarrierHz, Network::kHighestCarrierHz) +
           " Hz, got " + number(*hz));
}

void checkOptions(const Network& network) {
  if (!inHeightRange(network.emitterHeightM))
    refuse("emitterHeightM: expected a height " + heightRange() + ", got " + number(network.emitterHeightM));
  if (!finite(network.elevationMaskDeg) || std::fabs(network.elevationMaskDeg) > 90.0)
    refuse("elevationMaskDeg: expected a finite angle within [-90, 90]");
  checkFrequency(network.carrierHz, "carrierHz");
  checkFrequency(network.referenceCarrierHz, "referenceCarrierHz");
  if (network.reference) checkGeodetic(*network.reference, "reference");
  if (network.measurements.empty()) refuse("measurements: expected at least one");
  if (network.measurements.size() > Network::kMaxMeasurements)
    refuse("measurements: at most " + std::to_string(Network::kMaxMeasurements) + " are supported, got " +
           std::to_string(network.measurements.size()));
}

void checkReceiver(const Network::Receiver& r) {
  if (const auto* station = std::get_if<Network::Station>(&r.kind)) {
    checkGeodetic(station->position, "receiver " + quoted(r.name));
    checkGiven(station->sigmaBearingDeg, r.name, kBearingError);
    checkGiven(station->sigmaTimeS, r.name, kTimeError);
    checkGiven(station->sigmaFreqHz, r.name, kFrequencyError);
    if (station->maxRangeM && (std::isnan(*station->maxRangeM) || !(*station->maxRangeM > 0.0)))
      refuse("receiver " + quoted(r.name) + ": the maximum range must be positive, got " + number(*station->maxRangeM));
    return;
  }
  const auto& satellite = std::get<Network::Satellite>(r.kind);
  const EcefState& s = satellite.state;
  // Squares of components beyond 1e154 overflow, and a not-a-number compares false: both
  // fail the test.
  const double distance = numerics::vectorLength(Vec3<double>{s.position.x, s.position.y, s.position.z});
  if (!(distance <= Network::kGreatestSatelliteDistanceM))
    refuse("receiver " + quoted(r.name) + ": the position must be within " +
           number(Network::kGreatestSatelliteDistanceM) + " m of the Earth's centre, got " + number(distance) + " m");
  const double speed = numerics::vectorLength(Vec3<double>{s.velocity.x, s.velocity.y, s.velocity.z});
  if (!(speed < numerics::kSpeedOfLight))
    refuse("receiver " + quoted(r.name) + ": the speed must be below the speed of light, " +
           number(numerics::kSpeedOfLight) + " m/s, got " + number(speed) + " m/s");
  checkGiven(satellite.sigmaTimeS, r.name, kTimeError);
  checkGiven(satellite.sigmaFreqHz, r.name, kFrequencyError);
  checkGiven(satellite.sigmaPosM, r.name, kPositionError);
  checkGiven(satellite.sigmaVelMps, r.name, kVelocityError);
}

// A receiver's arrival-time or frequency error, whichever kind it is.
const std::optional<double>& differenceFigure(const Network::Receiver& r, bool time) {
  return std::visit([time](const auto& k) -> const std::optional<double>& { return time ? k.sigmaTimeS : k.sigmaFreqHz; },
                    r.kind);
}

Vec3<double> vec(const double (&a)[3]) { return {a[0], a[1], a[2]}; }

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
  const double sp = numerics::sin(phi), cp = numerics::cos(phi), sl = numerics::sin(lambda),
               cl = numerics::cos(lambda);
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

constexpr double kSign[2] = {1.0, -1.0};  // how endpoint s enters its difference

}  // namespace

CompiledNetwork::CompiledNetwork(const Network& network) {
  checkOptions(network);
  const std::vector<std::size_t> source = compileMeasurements(network);
  placeReceivers(network, source);
  const double sinMask = numerics::sin(numerics::kDegreeFactor * network.elevationMaskDeg);
  if (network.reference) subtractReference(network, source, sinMask);
  formNoise(network.reference.has_value());
  listCouplings();
  plan_ = {static_cast<int>(receivers_.size()), static_cast<int>(measurements_.size()),
           static_cast<int>(couplings_.size()), receivers_.data(), measurements_.data(), couplings_.data(),
           noise_.data(), network.emitterHeightM, sinMask};
}

CompiledNetwork::~CompiledNetwork() = default;

std::vector<std::size_t> CompiledNetwork::compileMeasurements(const Network& network) {
  std::map<std::string, std::size_t, std::less<>> byName;
  for (std::size_t k = 0; k < network.receivers.size(); ++k) {
    const Network::Receiver& r = network.receivers[k];
    if (r.name.empty()) refuse("receivers: receiver " + std::to_string(k) + " has no name");
    if (!byName.emplace(r.name, k).second) refuse("receivers: the name " + quoted(r.name) + " is given twice");
    checkReceiver(r);
  }
  std::vector<int> planIndex(network.receivers.size(), -1);
  std::vector<std::size_t> source;
  const auto planReceiver = [&](std::size_t k) {
    if (planIndex[k] < 0) {
      planIndex[k] = static_cast<int>(source.size());
      source.push_back(k);
    }
    return planIndex[k];
  };
  Forest timePairs(network.receivers.size()), frequencyPairs(network.receivers.size());
  // A measurement listed again would count its information twice: by kind and receivers,
  // either way round for a difference (tdoa(b, a) is tdoa(a, b) with its sign turned).
  std::map<std::tuple<Network::Kind, std::string, std::string>, std::size_t> listed;
  for (std::size_t m = 0; m < network.measurements.size(); ++m) {
    const Network::Measurement& meas = network.measurements[m];
    const std::string what = describe(m, meas);
    const auto receiverOf = [&](const std::string& name) {
      const auto it = byName.find(name);
      if (it == byName.end()) refuse(what + ": the network has no receiver " + quoted(name));
      return it->second;
    };
    const auto [earlier, first] = listed.emplace(std::make_tuple(meas.kind, std::min(meas.first, meas.second),
                                                                 std::max(meas.first, meas.second)), m);
    if (!first)
      refuse(what + ": repeats " + describe(earlier->second, network.measurements[earlier->second]) +
             "; each measurement is listed once");
    const std::size_t a = receiverOf(meas.first);
    NetworkMeasurement plan{};
    if (meas.kind == Network::Kind::bearing) {
      if (!meas.second.empty())
        refuse(what + ": a bearing names one station, got a second receiver " + quoted(meas.second));
      const auto* station = std::get_if<Network::Station>(&network.receivers[a].kind);
      if (!station) refuse(what + ": receiver " + quoted(meas.first) + " is a satellite, which measures no bearing");
      const double sigma = usedFigure(station->sigmaBearingDeg, meas.first, kBearingError, what) *
                           numerics::kDegreeFactor;
      plan.kind = NetworkKind::bearing;
      plan.first = planReceiver(a);
      plan.second = -1;
      plan.variance[0] = sigma * sigma;
    } else {
      if (meas.second.empty()) refuse(what + ": a difference names two receivers");
      const std::size_t b = receiverOf(meas.second);
      const bool time = meas.kind == Network::Kind::tdoa;
      if (!(time ? timePairs : frequencyPairs).join(a, b))
        refuse(what + (a == b ? ": a difference of a receiver with itself"
                              : ": closes a loop of " + std::string(time ? "time" : "frequency") +
                                    " differences with the earlier ones, so it is not independent of them"));
      if (!time && !network.carrierHz)
        refuse(what + ": a frequency difference needs the emitter's carrier");
      plan.kind = time ? NetworkKind::tdoa : NetworkKind::fdoa;
      plan.first = planReceiver(a);
      plan.second = planReceiver(b);
      plan.scale = time ? 1.0 / numerics::kSpeedOfLight : *network.carrierHz / numerics::kSpeedOfLight;
      const std::size_t ends[2] = {a, b};
      for (int s = 0; s < 2; ++s) {
        const Network::Receiver& r = network.receivers[ends[s]];
        const double sigma = usedFigure(differenceFigure(r, time), r.name, time ? kTimeError : kFrequencyError, what);
        plan.variance[s] = sigma * sigma;
      }
    }
    measurements_.push_back(plan);
  }
  return source;
}

void CompiledNetwork::placeReceivers(const Network& network, const std::vector<std::size_t>& source) {
  for (std::size_t k : source) {
    NetworkReceiver plan{};
    if (const auto* station = std::get_if<Network::Station>(&network.receivers[k].kind)) {
      const GeodeticPoint& p = station->position;
      store(numerics::geodeticToEcef({p.lonDeg, p.latDeg, p.heightM}), plan.position);
      const LocalAxes axes = localAxes(p.lonDeg, p.latDeg);
      store(axes.east, plan.east);
      store(axes.north, plan.north);
      plan.hasMaxRange = station->maxRangeM.has_value();
      plan.maxRangeM = station->maxRangeM.value_or(0.0);
    } else {
      const auto& satellite = std::get<Network::Satellite>(network.receivers[k].kind);
      const EcefState& s = satellite.state;
      store({s.position.x, s.position.y, s.position.z}, plan.position);
      store({s.velocity.x, s.velocity.y, s.velocity.z}, plan.velocity);
      plan.isSatellite = true;
      plan.positionVariance = satellite.sigmaPosM * satellite.sigmaPosM;
      plan.velocityVariance = satellite.sigmaVelMps * satellite.sigmaVelMps;
    }
    receivers_.push_back(plan);
  }
}

// Every satellite of a corrected difference must see the reference; the difference's
// sensitivities there, on the reference's carrier, are what the correction takes away.
void CompiledNetwork::subtractReference(const Network& network, const std::vector<std::size_t>& source,
                                        double sinMask) {
  const GeodeticPoint& ref = *network.reference;
  const Vec3<double> R = numerics::geodeticToEcef({ref.lonDeg, ref.latDeg, ref.heightM});
  const Vec3<double> up = localAxes(ref.lonDeg, ref.latDeg).up;
  const double carrier = network.referenceCarrierHz.value_or(network.carrierHz.value_or(0.0));
  for (std::size_t m = 0; m < measurements_.size(); ++m) {
    NetworkMeasurement& plan = measurements_[m];
    if (plan.kind == NetworkKind::bearing) continue;
    const int ends[2] = {plan.first, plan.second};
    for (int s = 0; s < 2; ++s) {
      const NetworkReceiver& r = receivers_[static_cast<std::size_t>(ends[s])];
      if (!r.isSatellite) continue;
      const Vec3<double> toSatellite = vec(r.position) - R;
      const double range = numerics::vectorLength(toSatellite);
      if (!(numerics::dot(up, toSatellite) >= sinMask * range)) {
        char elevations[80];
        std::snprintf(elevations, sizeof elevations, " at elevation %.1f deg, below the mask of %g deg",
                      std::asin(std::clamp(numerics::dot(up, toSatellite) / range, -1.0, 1.0)) / numerics::kDegreeFactor,
                      network.elevationMaskDeg);
        refuse(describe(m, network.measurements[m]) + ": satellite " +
               quoted(network.receivers[source[static_cast<std::size_t>(ends[s])]].name) + " sees the reference" +
               elevations + "; a reference must be seen by every satellite of a corrected difference");
      }
      const Vec3<double> u = numerics::scaled(-1.0 / range, toSatellite);  // from the satellite to R
      if (plan.kind == NetworkKind::tdoa) {
        store(numerics::scaled(-kSign[s] / numerics::kSpeedOfLight, u), plan.referencePosition[s]);
        continue;
      }
      // The gradient of the range rate -u.v with respect to R: -(v - (u.v) u) / r.
      const Vec3<double> v = vec(r.velocity);
      const double radial = numerics::dot(u, v);
      Vec3<double> rateGradient;
      for (int k = 0; k < 3; ++k) rateGradient[k] = -(v[k] - radial * u[k]) / range;
      const double scale = kSign[s] * (carrier / numerics::kSpeedOfLight);
      store(numerics::scaled(scale, rateGradient), plan.referencePosition[s]);
      store(numerics::scaled(scale, u), plan.referenceVelocity[s]);
    }
  }
}

// Q's noise part: a bearing's own variance; differences of one kind covary through every
// receiver they share, sign_s sign_t sigma^2, which for a difference with itself is
// sigma_a^2 + sigma_b^2; a reference doubles every corrected difference's noise.
void CompiledNetwork::formNoise(bool corrected) {
  const int n = static_cast<int>(measurements_.size());
  noise_.assign(static_cast<std::size_t>(numerics::packed(n, 0)), 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const NetworkMeasurement& mi = measurements_[static_cast<std::size_t>(i)];
      const NetworkMeasurement& mj = measurements_[static_cast<std::size_t>(j)];
      double& q = noise_[static_cast<std::size_t>(numerics::packed(i, j))];
      if (mi.kind != mj.kind) continue;
      if (mi.kind == NetworkKind::bearing) {
        if (i == j) q = mi.variance[0];
        continue;
      }
      const int ei[2] = {mi.first, mi.second}, ej[2] = {mj.first, mj.second};
      double sum = 0.0;
      for (int s = 0; s < 2; ++s)
        for (int t = 0; t < 2; ++t)
          if (ei[s] == ej[t]) sum += kSign[s] * kSign[t] * mi.variance[s];
      q = (corrected ? 2.0 : 1.0) * sum;
    }
}

// Differences that share a satellite with ephemeris errors: positions couple any two,
// velocities two frequency differences (a time difference does not see a velocity).
void CompiledNetwork::listCouplings() {
  const int n = static_cast<int>(measurements_.size());
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const NetworkMeasurement& mi = measurements_[static_cast<std::size_t>(i)];
      const NetworkMeasurement& mj = measurements_[static_cast<std::size_t>(j)];
      if (mi.kind == NetworkKind::bearing || mj.kind == NetworkKind::bearing) continue;
      const int ei[2] = {mi.first, mi.second}, ej[2] = {mj.first, mj.second};
      const bool velocities = mi.kind == NetworkKind::fdoa && mj.kind == NetworkKind::fdoa;
      for (int s = 0; s < 2; ++s)
        for (int t = 0; t < 2; ++t) {
          if (ei[s] != ej[t]) continue;
          const NetworkReceiver& r = receivers_[static_cast<std::size_t>(ei[s])];
          const double position = r.positionVariance, velocity = velocities ? r.velocityVariance : 0.0;
          if (r.isSatellite && (position > 0.0 || velocity > 0.0)) couplings_.push_back({i, j, s, t, position, velocity});
        }
    }
}

}  // namespace gdop::models

// A network is refused before any node is visited.
template <>
void gdop::frame::checkSystem(const Network& network) {
  const models::CompiledNetwork checked(network);
}
