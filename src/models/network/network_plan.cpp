/*
 * Turns a network of stations, satellites and their bearing, time-difference and
 * frequency-difference measurements into flat arrays of receivers, measurements and covariance
 * terms, and refuses input it cannot use by throwing NetworkRefusal. The constructor first checks
 * the options and emitters, then resolves names to indices, places the receivers, applies the
 * optional reference correction and forms the noise, signal and ephemeris parts of the covariance.
 * The stages fill shared member vectors and depend on their order, since later ones read the
 * carriers, measurements and receivers that earlier ones stored. A local list, source, carries the
 * way back from a planned receiver to the caller's receiver, which the later stages need for links
 * and for messages. The checks near the top also establish the preconditions under which later
 * helpers dereference optional fields.
 */
#include "models/network/network_plan.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "frame/model_kernels.hpp"
#include "numerics/constants.hpp"
#include "numerics/elementary.hpp"
#include "numerics/ellipsoid.hpp"
#include "numerics/information_bound.hpp"
#include "numerics/vec3.hpp"

namespace gdop::models {
namespace {

using numerics::Vec3;

// A name as a message shows it, appended to text: whole, a NUL (where the C string of
// what() would end), any other control character and the backslash escaped as in C.
void appendEscaped(std::string& text, const std::string& name) {
  // Works byte by byte, so a multi-byte UTF-8 character is copied through unchanged.
  for (const char ch : name) {
    // Where plain char is signed, a byte such as 0xc3 is negative and would pass the test for
    // control characters below; the unsigned value keeps it out and also keeps %02x to two digits.
    const auto code = static_cast<unsigned char>(ch);
    if (ch == '\\') {
      text += "\\\\";
    } else if (ch == '\0') {
      text += "\\0";
    } else if (code < 0x20 || code == 0x7f) {
      // Five places hold the backslash, the x, two hex digits and the closing NUL: byte 0x1b
      // becomes \x1b.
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
  // The shortest round-trip form of a double takes at most 24 characters, as in
  // -2.2250738585072014e-308, so to_chars cannot run out of room here and its error code is not
  // consulted. It writes no NUL; the returned end pointer bounds the string.
  char text[32];
  return {text, std::to_chars(text, text + sizeof text, x).ptr};
}

std::string within(double least, double greatest) { return "within [" + number(least) + ", " + number(greatest) + "]"; }

// Also works for a kind that names no measurement, because it then prints the kind's number
// instead of a name; compileMeasurements relies on that to report such a kind. The index counts
// from 0 in the caller's list.
std::string describe(std::size_t index, const Network::Measurement& m) {
  const MeasurementKind kind = measurementKind(m.kind);
  std::string text = "measurement " + std::to_string(index) + " (";
  text += kind.name ? kind.name : "kind " + std::to_string(static_cast<int>(m.kind));
  text += " ";
  appendEscaped(text, m.first);
  if (kind.receiverCount != 1) {
    text += " ";
    appendEscaped(text, m.second);
  }
  return text + ")";
}

// The common end of the refusal helpers below: the exception carries the subject and the bare
// reason apart from the full message, so a caller can point at the field without parsing text. A
// receiver's message begins "gdop: Network: receiver 'A': ".
[[noreturn]] void refuse(NetworkRefusal::Subject subject, const std::string& named, const std::string& reason) {
  throw NetworkRefusal(std::move(subject), reason, "gdop: Network: " + named + ": " + reason);
}

// A receiver's field; measurement, the one that needs it.
[[noreturn]] void refuseReceiver(const std::string& receiver, const char* key, const std::string& reason,
                                 std::optional<std::size_t> measurement = {}) {
  // The optional measurement index is set when the field is at fault because a particular
  // measurement needs it, and stays empty when the value is wrong on its own.
  refuse({receiver, key, measurement}, "receiver " + quoted(receiver), reason);
}

// One of the network's own members.
[[noreturn]] void refuseMember(const char* key, const std::string& reason,
                               std::optional<std::size_t> measurement = {}) {
  refuse({"", key, measurement}, key, reason);
}

// The subject has an empty receiver name and the key "measurements", so the index alone tells
// which entry is meant.
[[noreturn]] void refuseMeasurement(std::size_t index, const Network::Measurement& m, const std::string& reason) {
  refuse({"", "measurements", index}, describe(index, m), reason);
}

bool finite(double x) { return std::isfinite(x); }

// An error figure by its field, its name in messages and its unit.
struct Figure {
  const char* key;
  const char* name;
  const char* unit;
};
constexpr Figure kPositionError{"sigmaPosM", "position error", "m"},
    kVelocityError{"sigmaVelMps", "velocity error", "m/s"};

Figure figureOf(const MeasurementKind& kind) { return {kind.figure.key, kind.figure.name, kind.figure.unit}; }

// Where a figure's arithmetic holds (the bounds of gdop::Network): its square, the
// reciprocal of that, and the fourth powers of the fix stay normal doubles.
bool inFigureRange(double sigma) {
  // A not-a-number fails both comparisons and so counts as out of range.
  return sigma >= Network::kLeastErrorFigure && sigma <= Network::kGreatestErrorFigure;
}

std::string figureRange(const Figure& figure) {
  return within(Network::kLeastErrorFigure, Network::kGreatestErrorFigure) + " " + figure.unit;
}

// A figure measurement `index` uses: present and within the range.
double usedFigure(const std::optional<double>& figure, const std::string& receiver, const Figure& what,
                  std::size_t index, const Network::Measurement& user) {
  // Presence is tested first because the range test dereferences the figure. This is stricter than
  // checkGiven: a figure of 0 passes there as "none" but is refused here, once an unlinked
  // measurement depends on it.
  if (!figure) refuseReceiver(receiver, what.key, "no " + std::string(what.name) + " given, which " +
                                                      describe(index, user) + " needs", index);
  if (!inFigureRange(*figure))
    refuseReceiver(receiver, what.key, "the " + std::string(what.name) + " must be " + figureRange(what) + " for " +
                                           describe(index, user) + ", got " + number(*figure), index);
  return *figure;
}

// A figure given, used or not: 0 (none) or within the range.
void checkGiven(const std::optional<double>& figure, const std::string& receiver, const Figure& what) {
  // An absent figure and an exact 0 both pass, since neither matters until a measurement asks for
  // the figure.
  if (figure && *figure != 0.0 && !inFigureRange(*figure))
    refuseReceiver(receiver, what.key, "the " + std::string(what.name) + " must be 0 or " + figureRange(what) +
                                           ", got " + number(*figure));
}

// False for a not-a-number and for infinities as well, so callers need no separate finiteness
// test.
bool inHeightRange(double h) { return std::fabs(h) <= Network::kGreatestHeightM; }

std::string heightRange() { return within(-Network::kGreatestHeightM, Network::kGreatestHeightM) + " m"; }

// What is wrong with a geodetic point, if anything.
std::optional<std::string> geodeticFault(const GeodeticPoint& p) {
  // The longitude need only be finite and is not confined to one turn: 540 passes.
  if (!finite(p.lonDeg)) return "the longitude must be finite, got " + number(p.lonDeg);
  // Written as a negated "within" so that a not-a-number, for which the comparison is false, is
  // reported too.
  if (!(std::fabs(p.latDeg) <= 90.0)) return "the latitude must be within [-90, 90], got " + number(p.latDeg);
  if (!inHeightRange(p.heightM)) return "the height must be " + heightRange() + ", got " + number(p.heightM);
  return std::nullopt;
}

void checkFrequency(const std::optional<double>& hz, const char* key) {
  // An absent frequency passes; the negated range test also catches a not-a-number.
  if (hz && !(*hz >= Network::kLowestCarrierHz && *hz <= Network::kHighestCarrierHz))
    refuseMember(key, "expected a frequency " + within(Network::kLowestCarrierHz, Network::kHighestCarrierHz) +
                          " Hz, got " + number(*hz));
}

void checkOptions(const Network& network) {
  if (!inHeightRange(network.emitterHeightM))
    refuseMember("emitterHeightM", "expected a height " + heightRange() + ", got " + number(network.emitterHeightM));
  // The finiteness test is needed here because this comparison is not negated: fabs of a
  // not-a-number is not greater than 90, so it would slip through.
  if (!finite(network.elevationMaskDeg) || std::fabs(network.elevationMaskDeg) > 90.0)
    refuseMember("elevationMaskDeg", "expected a finite angle within [-90, 90]");
  checkFrequency(network.carrierHz, "carrierHz");
  checkFrequency(network.referenceCarrierHz, "referenceCarrierHz");
  if (network.reference)
    if (const auto fault = geodeticFault(*network.reference)) refuseMember("reference", *fault);
  if (network.measurements.empty()) refuseMember("measurements", "expected at least one");
  if (network.measurements.size() > Network::kMaxMeasurements)
    refuseMember("measurements", "at most " + std::to_string(Network::kMaxMeasurements) + " are supported, got " +
                                     std::to_string(network.measurements.size()));
}

// Every figure a receiver of this type may hold for some kind of measurement.
template <class Type>
void checkMeasurementFigures(const Type& receiver, const std::string& name) {
  // Goes over the kinds whether or not the network measures them, so a bad figure is reported at
  // its receiver even when no measurement uses it.
  for (const MeasurementKind& kind : kMeasurementKinds) {
    std::optional<double> Type::*field;
    // The two member pointers have different types, so the choice must be made at compile time; an
    // ordinary if would have to compile both assignments for both receiver types.
    if constexpr (std::is_same_v<Type, Network::Station>)
      field = kind.figure.station;
    else
      field = kind.figure.satellite;
    // A null member pointer means that this type of receiver holds no figure for the kind.
    if (field) checkGiven(receiver.*field, name, figureOf(kind));
  }
}

void checkReceiver(const Network::Receiver& r) {
  if (const auto* station = std::get_if<Network::Station>(&r.kind)) {
    if (const auto fault = geodeticFault(station->position)) refuseReceiver(r.name, "position", *fault);
    checkMeasurementFigures(*station, r.name);
    // An infinite maximum range is accepted and limits nothing; 0, negative values and a
    // not-a-number are refused.
    if (station->maxRangeM && (std::isnan(*station->maxRangeM) || !(*station->maxRangeM > 0.0)))
      refuseReceiver(r.name, "maxRangeM", "the maximum range must be positive, got " + number(*station->maxRangeM));
    return;
  }
  const auto& satellite = std::get<Network::Satellite>(r.kind);
  const EcefState& s = satellite.state;
  // Squares of components beyond 1e154 overflow, and a not-a-number compares false: both
  // fail the test.
  const double distance = numerics::vectorLength(Vec3<double>{s.position.x, s.position.y, s.position.z});
  if (!(distance <= Network::kGreatestSatelliteDistanceM))
    refuseReceiver(r.name, "state", "the position must be within " + number(Network::kGreatestSatelliteDistanceM) +
                                        " m of the Earth's centre, got " + number(distance) + " m");
  // The negated comparison refuses a speed equal to that of light as well as an infinite or
  // undefined one.
  const double speed = numerics::vectorLength(Vec3<double>{s.velocity.x, s.velocity.y, s.velocity.z});
  if (!(speed < numerics::kSpeedOfLight))
    refuseReceiver(r.name, "state", "the speed must be below the speed of light, " +
                                        number(numerics::kSpeedOfLight) + " m/s, got " + number(speed) + " m/s");
  checkMeasurementFigures(satellite, r.name);
  // Ephemeris errors may be 0, meaning none: the satellite then gets zero variances in
  // placeReceivers and adds nothing in listCouplings.
  checkGiven(satellite.sigmaPosM, r.name, kPositionError);
  checkGiven(satellite.sigmaVelMps, r.name, kVelocityError);
}

// The figure a kind of measurement takes from a receiver, or null where the receiver
// makes no measurement of the kind.
const std::optional<double>* figureAt(const Network::Receiver& r, const MeasurementKind& kind) {
  // There are two ways to have no figure, and callers treat them differently. A null pointer says
  // that the receiver's type cannot make the measurement, while a pointer to an empty optional
  // says that no value was given. The pointer leads into r and is valid only as long as r is.
  if (const auto* station = std::get_if<Network::Station>(&r.kind))
    return kind.figure.station ? &(station->*kind.figure.station) : nullptr;
  const auto& satellite = std::get<Network::Satellite>(r.kind);
  return kind.figure.satellite ? &(satellite.*kind.figure.satellite) : nullptr;
}

Vec3<double> vec(const double (&a)[3]) { return {a[0], a[1], a[2]}; }

void store(const Vec3<double>& v, double (&out)[3]) {
  for (int k = 0; k < 3; ++k) out[k] = v[k];
}

// Union-find over the receivers, one per kind of difference: a difference whose two
// receivers are already joined closes a loop, and its value would follow from the others.
class Forest {
 public:
  // Each receiver starts as its own root, that is, joined to no other.
  explicit Forest(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), std::size_t{0}); }
  // Returns false and changes nothing when the two are already connected, which includes a
  // receiver with itself. After differences (A, B) and (B, C) are joined, (A, C) finds one common
  // root and is rejected, since it equals the sum of the other two.
  bool join(std::size_t a, std::size_t b) {
    a = root(a);
    b = root(b);
    if (a == b) return false;
    parent_[a] = b;
    return true;
  }

 private:
  // Finds the root and shortens the path on the way by pointing each visited entry at its
  // grandparent, which keeps later searches short without a second pass.
  std::size_t root(std::size_t a) {
    while (parent_[a] != a) a = parent_[a] = parent_[parent_[a]];
    return a;
  }
  std::vector<std::size_t> parent_;
};

// A product of two signs is +1 when a shared receiver stands at the same end of both differences
// and -1 when it stands at opposite ends, as B does in (A, B) and (B, C).
constexpr double kSign[2] = {1.0, -1.0};  // how endpoint s enters its difference

// Which of a satellite's ephemeris errors reach a measurement of the kind through the
// satellite: its position moves every range, its velocity only a range rate.
struct EphemerisSeen {
  bool position;
  bool velocity;
};

EphemerisSeen ephemerisSeen(Network::Kind kind) {
  switch (kind) {
    case Network::Kind::bearing:
      return {false, false};  // a station's own
    case Network::Kind::tdoa:
      return {true, false};
    case Network::Kind::fdoa:
      return {true, true};
  }
  // Reached for a kind without a case above, which is treated as seeing no ephemeris error.
  return {false, false};
}

// A receiver's link, or null.
const Network::Link* linkOf(const Network::Receiver& r) {
  // The pointer leads into the receiver's own optional, so r must outlive its use. Both stations
  // and satellites may carry a link.
  if (const auto* station = std::get_if<Network::Station>(&r.kind)) return station->link ? &*station->link : nullptr;
  const auto& satellite = std::get<Network::Satellite>(r.kind);
  return satellite.link ? &*satellite.link : nullptr;
}

// A satellite has no direction finder, so it yields null just as a station without one does.
const Network::DirectionFinder* directionFinderOf(const Network::Receiver& r) {
  const auto* station = std::get_if<Network::Station>(&r.kind);
  return station && station->directionFinder ? &*station->directionFinder : nullptr;
}

void requireFinite(double x, const std::string& receiver, const char* key) {
  if (!finite(x)) refuseReceiver(receiver, key, "expected a finite value, got " + number(x));
}

// Absence passes, so a caller that requires the value must test for it first, as
// checkDirectionFinder does with the aperture.
void requirePositive(const std::optional<double>& x, const std::string& receiver, const char* key) {
  if (x && !(*x > 0.0 && finite(*x))) refuseReceiver(receiver, key, "expected a positive value, got " + number(*x));
}

// Serves both the emitter and the reference emitter; table is the prefix that tells them apart in
// the reported key, as in "referenceEmitter.durationS".
void checkEmitter(const Network::Emitter& e, const char* table) {
  const std::string t = table;
  const auto refuseKey = [&](const char* key, const std::string& reason) {
    refuseMember((t + "." + key).c_str(), reason);
  };
  if (!finite(e.eirpDbw)) refuseKey("eirpDbw", "expected a finite power, got " + number(e.eirpDbw));
  if (!(e.carrierHz >= Network::kLowestCarrierHz && e.carrierHz <= Network::kHighestCarrierHz))
    refuseKey("carrierHz", "expected a frequency " + within(Network::kLowestCarrierHz, Network::kHighestCarrierHz) +
                               " Hz, got " + number(e.carrierHz));
  // Wrapping the plain values in optionals lets one loop check the two required and the two
  // optional quantities by the same rule. The loop must come before the product test below,
  // because two negative factors would give a positive product.
  const std::pair<const char*, std::optional<double>> positives[] = {{"bandwidthHz", e.bandwidthHz},
                                                                     {"durationS", e.durationS},
                                                                     {"rmsBandwidthHz", e.rmsBandwidthHz},
                                                                     {"rmsDurationS", e.rmsDurationS}};
  for (const auto& [key, value] : positives)
    if (value && !(*value > 0.0 && finite(*value))) refuseKey(key, "expected a positive value, got " + number(*value));
  // For example, 25 kHz for 10 microseconds gives B T = 0.25 and is refused, while 1 ms gives 25
  // and passes.
  if (!(e.bandwidthHz * e.durationS >= 1.0))
    refuseKey("durationS", "the bandwidth-duration product B T must be at least 1, got " +
                               number(e.bandwidthHz * e.durationS));
}

void checkLink(const Network::Link& link, const std::string& receiver) {
  // Each has_value counts as 0 or 1. Exactly one noise description must be present because
  // inverseSnrOf takes the noise figure without testing for it once the other two are absent.
  const int noises = link.noiseFigureDb.has_value() + link.systemTemperatureK.has_value() + link.gOverTDbk.has_value();
  if (noises != 1)
    refuseReceiver(receiver, "link", "expected exactly one of noiseFigureDb, systemTemperatureK and gOverTDbk, got " +
                                         std::to_string(noises));
  // Accepting both would count the antenna's gain twice, or silently ignore one of the two values.
  if (link.gOverTDbk && link.gainDbi)
    refuseReceiver(receiver, "link.gOverTDbk", "G/T holds the antenna's gain; give it without gainDbi");
  if (link.gainDbi) requireFinite(*link.gainDbi, receiver, "link.gainDbi");
  requireFinite(link.lossesDb, receiver, "link.lossesDb");
  if (link.noiseFigureDb) requireFinite(*link.noiseFigureDb, receiver, "link.noiseFigureDb");
  requirePositive(link.systemTemperatureK, receiver, "link.systemTemperatureK");
  if (link.gOverTDbk) requireFinite(*link.gOverTDbk, receiver, "link.gOverTDbk");
  if (link.downlinkCn0Dbhz) requireFinite(*link.downlinkCn0Dbhz, receiver, "link.downlinkCn0Dbhz");
}

// Makes sure that the optional fields a method needs are present, because signalVarianceOf
// dereferences them without another test.
void checkDirectionFinder(const Network::DirectionFinder& df, const std::string& receiver) {
  switch (df.method) {
    case Network::DirectionFinding::watsonWatt:
      // This method takes no parameter of its own; its variance rests on B T and the
      // signal-to-noise ratio alone.
      return;
    case Network::DirectionFinding::interferometer:
      // The test for presence is separate because requirePositive lets an absent value pass.
      if (!df.apertureM) refuseReceiver(receiver, "directionFinder.apertureM", "an interferometer needs its aperture");
      requirePositive(df.apertureM, receiver, "directionFinder.apertureM");
      return;
    case Network::DirectionFinding::datasheet:
      if (!df.sigmaDeg || !inFigureRange(*df.sigmaDeg))
        refuseReceiver(receiver, "directionFinder.sigmaDeg",
                       "a datasheet's bearing error must be " + within(Network::kLeastErrorFigure,
                                                                       Network::kGreatestErrorFigure) + " deg");
      if (!df.referenceSnrDb || !finite(*df.referenceSnrDb))
        refuseReceiver(receiver, "directionFinder.referenceSnrDb", "a datasheet's error needs the finite output SNR "
                                                                   "it holds at");
      return;
  }
  // Reached when the method holds none of the enumerators handled above, as the cases either
  // return or throw.
  refuseReceiver(receiver, "directionFinder.method", "names none of the methods");
}

constexpr double kBoltzmann = 1.380649e-23;  // J/K

// 10^(db / 10) by + * / alone, so that the plan rests on no C library's pow: 10^n by
// multiplication and 10^f, 0 <= f < 1, as the Taylor series of exp(f ln 10), whose terms
// fall below an ulp of its sum (at most 10) within 40.
double fromDecibels(double db) {
  // Splits the exponent into a whole part and a fraction. For 23 dB, y = 2.3, whole = 2 and the
  // series gives 10^0.3 = 1.995, which two multiplications by ten bring to 199.5. For -7 dB, floor
  // gives whole = -1 and again f = 0.3, so the result is 1.995 / 10 = 0.1995.
  const double y = db / 10.0;
  const double whole = std::floor(y);
  const double x = (y - whole) * 2.302585092994045684;  // ln 10
  double term = 1.0, sum = 1.0;
  // Each term is made from the one before, x^k / k! = x^(k-1) / (k-1)! * x / k, so neither a power
  // nor a factorial is formed on its own.
  for (int k = 1; k < 40; ++k) {
    term = term * x / k;
    sum = sum + term;
  }
  // Of these two loops at most one runs, with one step for every 10 dB. The argument must be
  // finite, as an infinite count would not run down; the values passed in come from fields that
  // were checked to be finite.
  for (double n = whole; n > 0.0; --n) sum = sum * 10.0;
  for (double n = whole; n < 0.0; ++n) sum = sum / 10.0;
  return sum;
}

// 1 / gamma of a receiver's link for the emitter's signal on carrier f at distance d:
// B k_B T_sys L / (EIRP G) (4 pi d f / c)^2, plus the downlink's B / (C/N0)_down.
struct InverseSnr {
  // In 1 / m^2: everything in the uplink budget that does not depend on the distance.
  double perSquaredRange;
  // Independent of the distance to the emitter, and 0 for a receiver without a downlink.
  double downlink;
  // Takes the squared distance, so a caller can pass a dot product and spare the square root.
  double at(double squaredRange) const { return perSquaredRange * squaredRange + downlink; }
};

// Expects a link that checkLink has accepted and an emitter that checkEmitter has accepted. The
// carrier is passed separately from the emitter and sets the path loss.
InverseSnr inverseSnrOf(const Network::Link& link, const Network::Emitter& emitter, double carrierHz) {
  double noise;  // k_B T_sys / G, or k_B / (G/T)
  if (link.gOverTDbk) {
    // G/T already contains both the gain and the system temperature, so neither is read on this
    // path.
    noise = kBoltzmann / fromDecibels(*link.gOverTDbk);
  } else {
    // A noise figure is turned into a temperature as 290 K times its factor: 3 dB gives 290 *
    // 1.995 = 579 K. A missing gain below counts as 0 dBi, a factor of 1.
    const double temperature = link.systemTemperatureK ? *link.systemTemperatureK : 290.0 * fromDecibels(*link.noiseFigureDb);
    noise = kBoltzmann * temperature / fromDecibels(link.gainDbi.value_or(0.0));
  }
  // The square of this times the squared distance is the free-space path loss. At 1 GHz it is
  // about 41.9 per metre.
  const double pathPerMetre = 4.0 * std::numbers::pi * carrierHz / numerics::kSpeedOfLight;
  // Losses and radiated power are combined in decibels and converted once: 2 dB of losses against
  // 10 dBW gives 10^-0.8 = 0.158.
  const double perSquaredRange = noise * fromDecibels(link.lossesDb - emitter.eirpDbw) * emitter.bandwidthHz *
                                 (pathPerMetre * pathPerMetre);
  // For example, B = 25 kHz over a downlink of 64 dBHz adds 25000 / 2.51e6, about 0.01, to the
  // inverse ratio.
  const double downlink = link.downlinkCn0Dbhz ? emitter.bandwidthHz / fromDecibels(*link.downlinkCn0Dbhz) : 0.0;
  return {perSquaredRange, downlink};
}

// A linked measurement's variance times gamma: Stein's C_tau or C_f, or a bearing's
// direction-finder scale (radians squared) over B T.
double signalVarianceOf(Network::Kind kind, const Network::Emitter& e, const Network::DirectionFinder* df,
                        double carrierHz) {
  // Gamma is the signal-to-noise ratio in the band B; B T times gamma is the ratio at the output,
  // the one compared with the detection threshold.
  const double bt = e.bandwidthHz * e.durationS;
  const double eightPiSquared = 8.0 * std::numbers::pi * std::numbers::pi;
  switch (kind) {
    case Network::Kind::bearing: {
      // A bearing needs a non-null direction finder. compileMeasurements marks a bearing as linked
      // only when its station has one, and asks for this value only for linked measurements.
      switch (df->method) {
        case Network::DirectionFinding::watsonWatt:
          return 1.0 / bt;
        case Network::DirectionFinding::interferometer: {
          // The wavelength over 2 pi times the aperture, in radians: with a wavelength of 1 m and
          // an aperture of 0.5 m it is 1 / pi, about 0.318.
          const double ratio = numerics::kSpeedOfLight / carrierHz / (2.0 * std::numbers::pi * *df->apertureM);
          return ratio * ratio / bt;
        }
        case Network::DirectionFinding::datasheet: {
          // Scaled so that the datasheet's error comes out at the datasheet's own output ratio. An
          // error of 1 degree stated at 20 dB gives a variance of 1 square degree there, in
          // radians squared, and a tenth of it at 30 dB.
          const double sigma = *df->sigmaDeg * numerics::kDegreeFactor;
          return sigma * sigma * fromDecibels(*df->referenceSnrDb) / bt;
        }
      }
      return 0.0;
    }
    case Network::Kind::tdoa: {
      // Without a stated rms bandwidth the spectrum is taken as flat over B, whose rms width is B
      // / sqrt(12): 1 MHz gives about 289 kHz.
      const double rms = e.rmsBandwidthHz.value_or(e.bandwidthHz / std::sqrt(12.0));
      return 1.0 / (eightPiSquared * rms * rms * bt);
    }
    case Network::Kind::fdoa: {
      // The counterpart in time: a signal of constant power lasting T has an rms duration of T /
      // sqrt(12), so 10 ms gives about 2.89 ms.
      const double rms = e.rmsDurationS.value_or(e.durationS / std::sqrt(12.0));
      return 1.0 / (eightPiSquared * rms * rms * bt);
    }
  }
  return 0.0;
}

}  // namespace

// The plan assembled at the end holds raw pointers into the member vectors and the terrain
// request. It must therefore be formed after the last element has been added, and adding to those
// vectors afterwards could leave it pointing at freed memory. A refusal at any stage leaves the
// constructor by exception, so no half-built object exists.
CompiledNetwork::CompiledNetwork(const Network& network) {
  checkOptions(network);
  if (network.emitter) checkEmitter(*network.emitter, "emitter");
  if (network.referenceEmitter) checkEmitter(*network.referenceEmitter, "referenceEmitter");
  if (!finite(network.detectionSnrDb))
    refuseMember("detectionSnrDb", "expected a finite SNR in dB, got " + number(network.detectionSnrDb));
  // The carrier may be given in both places, but the two values must then be exactly equal.
  if (network.emitter && network.carrierHz && *network.carrierHz != network.emitter->carrierHz)
    refuseMember("carrierHz", "the emitter's carrier is " + number(network.emitter->carrierHz) +
                                  " Hz; a network with an emitter takes its carrier, got " + number(*network.carrierHz));
  // 0 stands for "no carrier known"; valid carriers are positive. compileMeasurements refuses a
  // frequency difference in that case.
  carrierHz_ = network.emitter ? network.emitter->carrierHz : network.carrierHz.value_or(0.0);
  // The reference transmits its own signal if one is given and otherwise the emitter's; null means
  // that neither exists.
  const Network::Emitter* referenceSignal =
      network.referenceEmitter ? &*network.referenceEmitter : network.emitter ? &*network.emitter : nullptr;
  if (referenceSignal && network.referenceCarrierHz && *network.referenceCarrierHz != referenceSignal->carrierHz)
    refuseMember("referenceCarrierHz", "the reference emitter's carrier is " + number(referenceSignal->carrierHz) +
                                           " Hz, got " + number(*network.referenceCarrierHz));
  // With no reference signal, the separate reference carrier applies, and failing that the
  // network's own carrier, which may still be 0.
  referenceCarrierHz_ = referenceSignal ? referenceSignal->carrierHz : network.referenceCarrierHz.value_or(carrierHz_);
  // source[k] is the index in network.receivers of planned receiver k. The order of receivers_
  // follows it, so the two must stay in step.
  const std::vector<std::size_t> source = compileMeasurements(network);
  placeReceivers(network, source);
  // Keeping the sine of the mask lets visibility be tested with a dot product instead of an
  // arcsine.
  const double sinMask = numerics::sin(numerics::kDegreeFactor * network.elevationMaskDeg);
  if (network.reference) subtractReference(network, source, sinMask);
  formNoise(network.reference.has_value());
  listSignalTerms();
  // Must follow both calls above: it adds to the matrix that formNoise clears and walks the terms
  // that listSignalTerms found. A non-empty list also implies that the network has an emitter,
  // which addReferenceNoise falls back on.
  if (network.reference && !signalTerms_.empty()) addReferenceNoise(network, source);
  listCouplings();
  if (network.terrain) {
    placeOnTerrain(network, source);
  } else if (network.emitterAglM) {
    refuseMember("emitterAglM", "a height above the ground needs the network's terrain; none given");
  }
  // 0 without an emitter, which makes the limit on inverse signal-to-noise in the plan 0 as well.
  // No receiver is linked in that case, because a link without an emitter has been refused.
  const double bt = network.emitter ? network.emitter->bandwidthHz * network.emitter->durationS : 0.0;
  // The flag is true when no part of the covariance joins two different measurements. A coupling
  // clears it even where it concerns a single measurement with itself.
  bool diagonal = couplings_.empty();
  for (const NetworkSignalTerm& term : signalTerms_) diagonal = diagonal && term.i == term.j;
  // The exact comparison with 0 works because formNoise sets the matrix to 0 and entries without a
  // shared receiver are left untouched.
  for (int i = 0; i < static_cast<int>(measurements_.size()); ++i)
    for (int j = 0; j < i; ++j) diagonal = diagonal && noise_[static_cast<std::size_t>(numerics::packed(i, j))] == 0.0;
  // With the emitter above the ground the rows stand at the ellipsoid and each node rises
  // to its own height along its up.
  plan_ = {static_cast<int>(receivers_.size()), static_cast<int>(measurements_.size()),
           static_cast<int>(couplings_.size()), receivers_.data(), measurements_.data(), couplings_.data(),
           static_cast<int>(signalTerms_.size()), signalTerms_.data(), noise_.data(), !signalTerms_.empty(),
           diagonal, bt / fromDecibels(network.detectionSnrDb), network.emitterAglM ? 0.0 : network.emitterHeightM,
           sinMask, terrain_.get()};
  // Kept after construction, so that a planned receiver's index can still be led back to the
  // network's list.
  source_ = source;
}

// The terrain's rule and raster checked, every station on the raster, and what each
// receiver's sight over it depends on.
void CompiledNetwork::placeOnTerrain(const Network& network, const std::vector<std::size_t>& source) {
  // Runs after placeReceivers, because it copies the satellite and link flags from receivers_. The
  // rule's numbers are checked before the raster is built or the request allocated.
  const Network::Terrain& t = *network.terrain;
  if (!(t.earthRadiusFactor > 0.0 && finite(t.earthRadiusFactor)))
    refuseMember("terrain.earthRadiusFactor", "expected a positive finite factor, got " + number(t.earthRadiusFactor));
  if (!(t.fresnelClearance >= 0.0 && finite(t.fresnelClearance)))
    refuseMember("terrain.fresnelClearance",
                 "expected a finite share of the Fresnel radius, 0 or more, got " + number(t.fresnelClearance));
  if (!(t.horizonM > 0.0 && finite(t.horizonM)))
    refuseMember("terrain.horizonM", "expected a positive finite distance, got " + number(t.horizonM));
  if (network.emitterAglM && !inHeightRange(*network.emitterAglM))
    refuseMember("emitterAglM", "expected a height " + heightRange() + ", got " + number(*network.emitterAglM));
  // A local view used for the coverage test on stations; the request below gets the terrain
  // itself.
  const frame::TerrainRaster raster(t);
  terrain_ = std::make_unique<frame::TerrainRequest>();
  terrain_->terrain = t;
  // 0 here again stands for an unknown carrier and avoids a division by zero.
  terrain_->wavelengthM = carrierHz_ > 0.0 ? numerics::kSpeedOfLight / carrierHz_ : 0.0;
  terrain_->emitterHeightM = network.emitterHeightM;
  terrain_->emitterAglM = network.emitterAglM;
  for (std::size_t k = 0; k < source.size(); ++k) {
    const Network::Receiver& r = network.receivers[source[k]];
    // Value-initialised, so whichever of the station and satellite positions does not apply stays
    // at its default.
    frame::TerrainRequest::Receiver sight{};
    sight.isSatellite = receivers_[k].isSatellite;
    sight.linked = receivers_[k].linked;
    if (const auto* station = std::get_if<Network::Station>(&r.kind)) {
      sight.station = station->position;
      // With allowPartial set, a station off the raster is accepted and goes into the request like
      // the others. Satellites are not tested at all.
      if (!t.allowPartial && !raster.covers(station->position.lonDeg, station->position.latDeg))
        refuseReceiver(r.name, "position", "the station stands off the terrain's raster, at lon " +
                                               number(station->position.lonDeg) + ", lat " +
                                               number(station->position.latDeg) + " deg");
    } else {
      sight.satellite = std::get<Network::Satellite>(r.kind).state.position;
    }
    terrain_->receivers.push_back(sight);
  }
}

// terrain_ owns a frame::TerrainRequest, and deleting it requires the complete type, which is
// known at this point.
CompiledNetwork::~CompiledNetwork() = default;

// Works in two passes. The first checks every receiver, used or not, and records its name; the
// second resolves and checks the measurements in the order given, so a repeat or a closed loop is
// reported at the later measurement.
std::vector<std::size_t> CompiledNetwork::compileMeasurements(const Network& network) {
  std::map<std::string, std::size_t, std::less<>> byName;
  for (std::size_t k = 0; k < network.receivers.size(); ++k) {
    const Network::Receiver& r = network.receivers[k];
    if (r.name.empty()) refuseMember("receivers", "receiver " + std::to_string(k) + " has no name");
    if (!byName.emplace(r.name, k).second) refuseMember("receivers", "the name " + quoted(r.name) + " is given twice");
    checkReceiver(r);
    if (const Network::Link* link = linkOf(r)) {
      // Must be established before any link is used, as the link budget and the signal variances
      // dereference the emitter.
      if (!network.emitter) refuseMember("emitter", "none given; receiver " + quoted(r.name) + "'s link needs the emitter");
      checkLink(*link, r.name);
    }
    if (const Network::DirectionFinder* df = directionFinderOf(r)) {
      if (!linkOf(r)) refuseReceiver(r.name, "directionFinder", "a direction finder takes its error from the station's link; none given");
      checkDirectionFinder(*df, r.name);
    }
  }
  // -1 marks a receiver that no measurement has used yet. Receivers enter the plan at first use
  // and unused ones stay out. If the network lists A, B, C and the first measurement is the
  // difference (C, A), C becomes 0 and A becomes 1, and source holds 2, 0.
  std::vector<int> planIndex(network.receivers.size(), -1);
  std::vector<std::size_t> source;
  const auto planReceiver = [&](std::size_t k) {
    if (planIndex[k] < 0) {
      planIndex[k] = static_cast<int>(source.size());
      source.push_back(k);
    }
    return planIndex[k];
  };
  // Differences of one kind must not close a loop: one forest of joined receivers a kind.
  std::vector<Forest> pairs(kMeasurementKinds.size(), Forest(network.receivers.size()));
  // A measurement listed again would count its information twice: by kind and receivers,
  // either way round for a difference (tdoa(b, a) is tdoa(a, b) with its sign turned).
  std::map<std::tuple<Network::Kind, std::string, std::string>, std::size_t> listed;
  for (std::size_t m = 0; m < network.measurements.size(); ++m) {
    const Network::Measurement& meas = network.measurements[m];
    const MeasurementKind kind = measurementKind(meas.kind);
    if (!kind.name) refuseMeasurement(m, meas, "its kind names none of the network's measurements");
    const auto receiverOf = [&](const std::string& name) {
      const auto it = byName.find(name);
      if (it == byName.end()) refuseMeasurement(m, meas, "the network has no receiver " + quoted(name));
      return it->second;
    };
    // Sorting the two names makes (a, b) and (b, a) the same key. A bearing's second name is
    // normally empty, so its key is the empty name and the station's. The kind is part of the key,
    // so equal pairs of different kinds do not collide.
    const auto [earlier, first] = listed.emplace(std::make_tuple(meas.kind, std::min(meas.first, meas.second),
                                                                 std::max(meas.first, meas.second)), m);
    if (!first)
      refuseMeasurement(m, meas, "repeats " + describe(earlier->second, network.measurements[earlier->second]) +
                                     "; each measurement is listed once");
    const std::size_t a = receiverOf(meas.first);
    if (kind.receiverCount == 1 && !meas.second.empty())
      refuseMeasurement(m, meas, "a " + std::string(kind.noun) + " names one receiver, got a second receiver " +
                                     quoted(meas.second));
    if (kind.receiverCount == 2 && meas.second.empty())
      refuseMeasurement(m, meas, "a " + std::string(kind.noun) + " names two receivers");
    // A measurement of one receiver gets b = a, which keeps the index valid where both ends are
    // stored below.
    const std::size_t b = kind.receiverCount == 2 ? receiverOf(meas.second) : a;
    // join also records the connection, so it must run once per difference; the short circuit
    // keeps bearings out of the forest.
    if (kind.isDifference && !pairs[static_cast<std::size_t>(meas.kind)].join(a, b))
      refuseMeasurement(m, meas, a == b ? "a difference of a receiver with itself"
                                        : "closes a loop of " + std::string(kind.nounPlural) +
                                              " with the earlier ones, so it is not independent of them");
    // Value-initialised, so variances, scales and reference sensitivities that are not set later
    // stay 0.
    NetworkMeasurement plan{};
    plan.kind = meas.kind;
    switch (meas.kind) {
      case Network::Kind::bearing:
        break;
      case Network::Kind::tdoa:
        // Turns a range difference in metres into seconds, about 3.34 ns per metre.
        plan.scale = 1.0 / numerics::kSpeedOfLight;
        break;
      case Network::Kind::fdoa:
        if (carrierHz_ == 0.0)
          refuseMember("carrierHz",
                       "none given; " + describe(m, meas) + ", a frequency difference, needs the emitter's carrier", m);
        // Turns a difference of range rates into hertz: at 1 GHz, about 3.34 Hz per m/s.
        plan.scale = carrierHz_ / numerics::kSpeedOfLight;
        break;
    }
    // The first receiver is planned before the second, which fixes their order in source when both
    // are new.
    plan.first = planReceiver(a);
    plan.second = kind.receiverCount == 2 ? planReceiver(b) : -1;
    const std::size_t ends[2] = {a, b};
    // Both ends of a difference must agree on having a link, because the linked flag and the
    // signal variance hold for the measurement as a whole.
    const bool linked = linkOf(network.receivers[a]) != nullptr;
    if (kind.receiverCount == 2 && linked != (linkOf(network.receivers[b]) != nullptr))
      refuseMeasurement(m, meas, "receiver " + quoted(network.receivers[linked ? a : b].name) + " has a link and " +
                                     quoted(network.receivers[linked ? b : a].name) +
                                     " has none; a difference takes both errors from links or both from figures");
    const Network::DirectionFinder* df = directionFinderOf(network.receivers[a]);
    // A station with a link but no direction finder may still give a bearing from its stated
    // figure, so such a bearing is not treated as linked.
    plan.linked = linked && (meas.kind != Network::Kind::bearing || df);
    // Catches the remaining case, a link with neither a finder nor a figure, before usedFigure
    // would report it less specifically.
    if (linked && meas.kind == Network::Kind::bearing && !df && !figureAt(network.receivers[a], kind)->has_value())
      refuseReceiver(meas.first, "directionFinder",
                     "no direction finder or bearing error given, which " + describe(m, meas) + " needs", m);
    // The emitter can be dereferenced because a linked receiver without one was refused in the
    // first pass. The value still lacks the division by gamma, which depends on where the emitter
    // stands.
    if (plan.linked) plan.signalVariance = signalVarianceOf(meas.kind, *network.emitter, df, carrierHz_);
    plan.pairNoise = plan.linked && kind.isDifference;
    for (int s = 0; s < kind.receiverCount; ++s) {
      const Network::Receiver& r = network.receivers[ends[s]];
      const std::optional<double>* figure = figureAt(r, kind);
      // Null here means that the receiver's type cannot make this measurement, as opposed to a
      // figure that was left out.
      if (!figure)
        refuseMeasurement(m, meas, "receiver " + quoted(r.name) + " is a " +
                                       (std::holds_alternative<Network::Station>(r.kind) ? "station" : "satellite") +
                                       ", which measures no " + kind.noun);
      // A linked measurement's figure is its floor: none, 0.
      const double sigma = plan.linked ? figure->value_or(0.0) : usedFigure(*figure, r.name, figureOf(kind), m, meas);
      // Bearing figures are given in degrees but the covariance uses radians: an error of 1 degree
      // becomes a variance of about 3.05e-4. The other kinds are squared in the unit of their
      // figure.
      switch (meas.kind) {
        case Network::Kind::bearing: {
          const double radians = sigma * numerics::kDegreeFactor;
          plan.variance[s] = radians * radians;
          break;
        }
        case Network::Kind::tdoa:
        case Network::Kind::fdoa:
          plan.variance[s] = sigma * sigma;
          break;
      }
    }
    measurements_.push_back(plan);
  }
  return source;
}

// Appends in the order of source, which makes the indices stored in each measurement's first and
// second valid for receivers_.
void CompiledNetwork::placeReceivers(const Network& network, const std::vector<std::size_t>& source) {
  for (std::size_t k : source) {
    NetworkReceiver plan{};
    if (const auto* station = std::get_if<Network::Station>(&network.receivers[k].kind)) {
      const GeodeticPoint& p = station->position;
      store(numerics::geodeticToEcef({p.lonDeg, p.latDeg, p.heightM}), plan.position);
      // Only east and north are kept for a station; satellites leave both axes at zero.
      const numerics::LocalAxes<double> axes = numerics::localAxes(p.lonDeg, p.latDeg);
      store(axes.east, plan.east);
      store(axes.north, plan.north);
      // A separate flag tells "no limit given" from the 0 stored in its place.
      plan.hasMaxRange = station->maxRangeM.has_value();
      plan.maxRangeM = station->maxRangeM.value_or(0.0);
    } else {
      const auto& satellite = std::get<Network::Satellite>(network.receivers[k].kind);
      const EcefState& s = satellite.state;
      store({s.position.x, s.position.y, s.position.z}, plan.position);
      store({s.velocity.x, s.velocity.y, s.velocity.z}, plan.velocity);
      plan.isSatellite = true;
      // An error of 0 gives a variance of 0, which listCouplings takes as nothing to couple.
      plan.positionVariance = satellite.sigmaPosM * satellite.sigmaPosM;
      plan.velocityVariance = satellite.sigmaVelMps * satellite.sigmaVelMps;
    }
    if (const Network::Link* link = linkOf(network.receivers[k])) {
      const InverseSnr inverse = inverseSnrOf(*link, *network.emitter, carrierHz_);
      plan.linked = true;
      plan.inverseSnrPerSquaredRange = inverse.perSquaredRange;
      plan.inverseSnrDownlink = inverse.downlink;
    }
    receivers_.push_back(plan);
  }
}

// Every satellite of a corrected measurement must see the reference; the measurement's
// sensitivities there, on the reference's carrier, are what the correction takes away.
void CompiledNetwork::subtractReference(const Network& network, const std::vector<std::size_t>& source,
                                        double sinMask) {
  // Needs receivers_ and measurements_ filled. It writes only the reference sensitivities; what
  // the correction does to the noise is handled in formNoise and addReferenceNoise.
  const GeodeticPoint& ref = *network.reference;
  const Vec3<double> R = numerics::geodeticToEcef({ref.lonDeg, ref.latDeg, ref.heightM});
  const Vec3<double> up = numerics::localAxes(ref.lonDeg, ref.latDeg).up;
  const double carrier = referenceCarrierHz_;
  for (std::size_t m = 0; m < measurements_.size(); ++m) {
    NetworkMeasurement& plan = measurements_[m];
    const MeasurementKind kind = measurementKind(plan.kind);
    if (!kind.referenceCorrects) continue;
    const int ends[2] = {plan.first, plan.second};
    for (int s = 0; s < kind.receiverCount; ++s) {
      const NetworkReceiver& r = receivers_[static_cast<std::size_t>(ends[s])];
      // A station's sensitivities stay 0, and it is not tested for sight of the reference.
      if (!r.isSatellite) continue;
      const Vec3<double> toSatellite = vec(r.position) - R;
      const double range = numerics::vectorLength(toSatellite);
      // The dot product equals the range times the sine of the elevation, so this compares the
      // elevation with the mask without dividing. The negated form also refuses an undefined
      // result.
      if (!(numerics::dot(up, toSatellite) >= sinMask * range)) {
        // The angle is computed just for the message. The clamp keeps a ratio that rounding has
        // pushed slightly past 1 from making the arcsine undefined.
        char elevations[80];
        std::snprintf(elevations, sizeof elevations, " at elevation %.1f deg, below the mask of %g deg",
                      std::asin(std::clamp(numerics::dot(up, toSatellite) / range, -1.0, 1.0)) / numerics::kDegreeFactor,
                      network.elevationMaskDeg);
        refuseMember("reference",
                     "satellite " + quoted(network.receivers[source[static_cast<std::size_t>(ends[s])]].name) +
                         " sees the reference" + elevations + "; a reference must be seen by every satellite of a "
                         "corrected measurement, such as " + describe(m, network.measurements[m]),
                     m);
      }
      const Vec3<double> u = numerics::scaled(-1.0 / range, toSatellite);  // from the satellite to R
      switch (plan.kind) {
        case Network::Kind::bearing:
          break;  // not corrected
        case Network::Kind::tdoa:
          // Moving the satellite along u shortens its range to R, hence the minus sign; dividing
          // by the speed of light gives seconds per metre.
          store(numerics::scaled(-kSign[s] / numerics::kSpeedOfLight, u), plan.referencePosition[s]);
          break;
        case Network::Kind::fdoa: {
          // The gradient of the range rate -u.v with respect to R: -(v - (u.v) u) / r.
          const Vec3<double> v = vec(r.velocity);
          // The part of the velocity along the line of sight. Removing it below leaves the
          // transverse part, which alone changes the range rate when the line of sight turns.
          const double radial = numerics::dot(u, v);
          Vec3<double> rateGradient;
          for (int k = 0; k < 3; ++k) rateGradient[k] = -(v[k] - radial * u[k]) / range;
          // The frequency shift is minus f / c times the range rate. The derivatives of the range
          // rate with respect to the satellite's position and velocity are minus rateGradient and
          // minus u, so the two signs cancel and both are stored with a positive scale.
          const double scale = kSign[s] * (carrier / numerics::kSpeedOfLight);
          store(numerics::scaled(scale, rateGradient), plan.referencePosition[s]);
          store(numerics::scaled(scale, u), plan.referenceVelocity[s]);
          break;
        }
      }
    }
  }
}

// Q's noise part: a measurement of one receiver has its own variance; differences of one
// kind covary through every receiver they share, sign_s sign_t sigma^2, which for a
// difference with itself is sigma_a^2 + sigma_b^2; a reference doubles the noise of every
// measurement it corrects.
void CompiledNetwork::formNoise(bool corrected) {
  const int n = static_cast<int>(measurements_.size());
  // The matrix is symmetric, so only its lower triangle is stored, row by row; the index where row
  // n would begin is thus the number of entries.
  noise_.assign(static_cast<std::size_t>(numerics::packed(n, 0)), 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const NetworkMeasurement& mi = measurements_[static_cast<std::size_t>(i)];
      const NetworkMeasurement& mj = measurements_[static_cast<std::size_t>(j)];
      double& q = noise_[static_cast<std::size_t>(numerics::packed(i, j))];
      // Different kinds have independent receiver noise, so their entries stay 0.
      if (mi.kind != mj.kind) continue;
      const MeasurementKind kind = measurementKind(mi.kind);
      if (!kind.isDifference) {
        if (i == j) q = (corrected && kind.referenceCorrects ? 2.0 : 1.0) * mi.variance[0];
        continue;
      }
      // With errors of 3 at A and 2 at B, the difference (A, B) has the variance 9 + 4 = 13, and
      // its covariance with (B, C) is -4, because B enters the two with opposite signs. A
      // reference correction doubles these to 26 and -8.
      const int ei[2] = {mi.first, mi.second}, ej[2] = {mj.first, mj.second};
      double sum = 0.0;
      for (int s = 0; s < 2; ++s)
        for (int t = 0; t < 2; ++t)
          if (ei[s] == ej[t]) sum += kSign[s] * kSign[t] * mi.variance[s];
      q = (corrected && kind.referenceCorrects ? 2.0 : 1.0) * sum;
    }
}

// The node's share of Q between linked measurements: receiver k shared by differences i
// and j of one kind adds sign_s sign_t signalVariance / gamma_k, a bearing
// signalVariance / gamma_k of its station.
void CompiledNetwork::listSignalTerms() {
  // A linked difference yields two terms with itself, one for each receiver, and one term with
  // another difference that shares a receiver. The terms are kept apart because gamma differs
  // between receivers and changes with the emitter's position.
  const int n = static_cast<int>(measurements_.size());
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const NetworkMeasurement& mi = measurements_[static_cast<std::size_t>(i)];
      const NetworkMeasurement& mj = measurements_[static_cast<std::size_t>(j)];
      if (!mi.linked || !mj.linked || mi.kind != mj.kind) continue;
      // The loops must stop at the kind's receiver count. A bearing stores -1 as its second
      // receiver, so comparing the second ends of two bearings would find a match and list a term
      // for receiver -1.
      const int count = measurementKind(mi.kind).receiverCount;
      const int ei[2] = {mi.first, mi.second}, ej[2] = {mj.first, mj.second};
      for (int s = 0; s < count; ++s)
        for (int t = 0; t < count; ++t)
          if (ei[s] == ej[t]) signalTerms_.push_back({i, j, ei[s], kSign[s] * kSign[t] * mi.signalVariance});
    }
}

// The reference's own measurement of every corrected difference: its signal from the
// reference's position, with the reference's emitter, adds the same terms once for the map
// (its floors formNoise has counted). Every receiver of a corrected difference must hear it.
void CompiledNetwork::addReferenceNoise(const Network& network, const std::vector<std::size_t>& source) {
  // The fallback to the network's emitter holds because this runs only when signal terms exist,
  // and those come from links, which require an emitter.
  const Network::Emitter& signal = network.referenceEmitter ? *network.referenceEmitter : *network.emitter;
  const GeodeticPoint& ref = *network.reference;
  const Vec3<double> R = numerics::geodeticToEcef({ref.lonDeg, ref.latDeg, ref.heightM});
  // The largest inverse ratio that still reaches the threshold: with B T = 25 and a threshold of
  // 10 dB it is 2.5.
  const double greatest = signal.bandwidthHz * signal.durationS / fromDecibels(network.detectionSnrDb);
  // Indexed like receivers_; an entry stays 0 for a receiver without a link, and the loops below
  // use entries of linked measurements alone.
  std::vector<double> inverse(receivers_.size(), 0.0);
  for (std::size_t k = 0; k < receivers_.size(); ++k) {
    const Network::Link* link = linkOf(network.receivers[source[k]]);
    if (!link) continue;
    const Vec3<double> d = vec(receivers_[k].position) - R;
    inverse[k] = inverseSnrOf(*link, signal, referenceCarrierHz_).at(numerics::dot(d, d));
  }
  for (std::size_t m = 0; m < measurements_.size(); ++m) {
    const NetworkMeasurement& plan = measurements_[m];
    if (!plan.linked || !measurementKind(plan.kind).referenceCorrects) continue;
    for (const int k : {plan.first, plan.second})
      if (!(inverse[static_cast<std::size_t>(k)] <= greatest))
        refuseReceiver(network.receivers[source[static_cast<std::size_t>(k)]].name, "link",
                       "does not hear the reference (output SNR " +
                           number(10.0 * std::log10(signal.bandwidthHz * signal.durationS /
                                                    inverse[static_cast<std::size_t>(k)])) +
                           " dB, below the detection threshold); a corrected measurement such as " +
                           describe(m, network.measurements[m]) + " needs every receiver to hear it",
                       m);
    // No direction finder is passed, so this may be reached only for kinds whose variance does not
    // depend on one.
    const double variance = signalVarianceOf(plan.kind, signal, nullptr, referenceCarrierHz_);
    // The product of the two inverse ratios accounts for noise meeting noise. It belongs to one
    // pair of receivers and so goes on the diagonal alone. With ratios of 0.1 and 0.2, this adds
    // 0.02 times the variance, and the loop below adds 0.1 and 0.2 times it, 0.32 in total.
    noise_[static_cast<std::size_t>(numerics::packed(static_cast<int>(m), static_cast<int>(m)))] +=
        variance * inverse[static_cast<std::size_t>(plan.first)] * inverse[static_cast<std::size_t>(plan.second)];
  }
  // Reuses the pairs already found but takes only the sign from each term's scale, because its
  // size belongs to the emitter's signal and the reference may transmit another.
  for (const NetworkSignalTerm& t : signalTerms_) {
    const NetworkMeasurement& plan = measurements_[static_cast<std::size_t>(t.i)];
    if (!measurementKind(plan.kind).referenceCorrects) continue;
    const double variance = signalVarianceOf(plan.kind, signal, nullptr, referenceCarrierHz_);
    noise_[static_cast<std::size_t>(numerics::packed(t.i, t.j))] +=
        (t.scale < 0.0 ? -variance : variance) * inverse[static_cast<std::size_t>(t.receiver)];
  }
}

// Measurements that share a satellite with ephemeris errors, where both see them.
void CompiledNetwork::listCouplings() {
  // Unlike the receiver noise, an ephemeris error also joins measurements of different kinds, so
  // there is no test for equal kinds here.
  const int n = static_cast<int>(measurements_.size());
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const NetworkMeasurement& mi = measurements_[static_cast<std::size_t>(i)];
      const NetworkMeasurement& mj = measurements_[static_cast<std::size_t>(j)];
      const EphemerisSeen si = ephemerisSeen(mi.kind), sj = ephemerisSeen(mj.kind);
      if (!si.position || !sj.position) continue;
      const int ei[2] = {mi.first, mi.second}, ej[2] = {mj.first, mj.second};
      // A velocity error is shared only between two frequency differences. A time difference and a
      // frequency difference on the same satellite are coupled through its position error alone.
      const bool velocities = si.velocity && sj.velocity;
      for (int s = 0; s < measurementKind(mi.kind).receiverCount; ++s)
        for (int t = 0; t < measurementKind(mj.kind).receiverCount; ++t) {
          if (ei[s] != ej[t]) continue;
          const NetworkReceiver& r = receivers_[static_cast<std::size_t>(ei[s])];
          const double position = r.positionVariance, velocity = velocities ? r.velocityVariance : 0.0;
          // Pairs without any variance are left out, so a network with perfect ephemerides has an
          // empty list and can still be diagonal. The ends s and t are stored so that the
          // sensitivities of the right end can be found.
          if (r.isSatellite && (position > 0.0 || velocity > 0.0)) couplings_.push_back({i, j, s, t, position, velocity});
        }
    }
}

}  // namespace gdop::models

// The base class gets the full message for what(), while the subject and the bare reason are kept
// apart from it.
gdop::NetworkRefusal::NetworkRefusal(Subject subject, std::string reason, const std::string& message)
    : std::invalid_argument(message), subject_(std::move(subject)), reason_(std::move(reason)) {}

// Compiles the whole network and discards the result, so it accepts exactly what the constructor
// accepts. The first problem found is thrown as a NetworkRefusal, and a normal return means that
// there was none.
void gdop::check(const Network& network) { const models::CompiledNetwork checked(network); }
