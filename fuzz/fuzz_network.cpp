// libFuzzer harness of gdop::Network. One input is one network, its options and a small
// grid, read as bytes and doubles (fuzz_input.hpp) in this order:
//   a byte: the number of receivers, % 9;
//   each receiver: a byte naming it from kNames (so names repeat, are empty, hold a NUL,
//     or are missing from the measurements), a byte of flags (bit 0: a satellite; bits 1,
//     2, 3: a bearing (a station's), time and frequency error given; bit 4: a station's
//     maximum range),
//     then a station's longitude, latitude and height, or a satellite's position and
//     velocity; then its figures in that order, and a satellite's position and velocity
//     errors;
//   a byte: the number of measurements, % 27 (beyond the 24 a network takes);
//   each measurement: a byte of its kind (% 3), a byte naming its first receiver and one
//     whose low 7 bits name its second (a bearing has one only where its high bit is set);
//   a byte of option flags (bit 0: a carrier; bit 1: a reference; bit 2: a reference
//     carrier), those values, the emitter's height and the elevation mask;
//   a byte of grid counts (1 + b % 4 rows, 1 + b / 4 % 12 columns: packs of every target
//     and their leftovers), the first latitude, its step, the first longitude, its step.
// fuzz/make_corpus.py writes seeds this way.
//
// Checked: a refusal is a std::invalid_argument whose message begins with the network's
// prefix, the same from the GDOP map and the error maps; anything else thrown, or a crash,
// is a finding. An accepted network's GDOP map has the same bits on every evaluation with
// 1 and 3 threads and on every target the CPU runs; so have its error maps, whose GDOP is
// the map's. No GDOP is negative; where it is not a number, neither is any product. Where
// the semi-major axis is finite, every product is, from the same east-north P:
//  - semiMinor <= semiMajor: sqrt(halfSum - r) and sqrt(halfSum + r) with r >= 0;
//  - cep50 <= cep90: semiMajor times the two ratios of one axis ratio, the 50 % one below
//    the 90 % one by more than 0.4 everywhere;
//  - semiMajor <= gdop to rounding: the largest eigenvalue of P is at most its trace, to
//    which they come equal as the ellipse thins, so a few ulps apart;
//  - the orientation within [0, 180) and sigmaUp 0 (the height is given).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "gdop/gdop.hpp"
#include "target_kernels.hpp"

namespace {

using gdop::ErrorMaps;
using gdop::Evaluation;
using gdop::Grid;
using gdop::Map;
using gdop::Network;
using gdop::fuzzing::Reader;
using gdop::fuzzing::sameMaps;

const std::string kNames[] = {"a", "b", "c", "d", "e", "f", "g", std::string("x\0y", 3), "", "a\\b", "a "};
constexpr std::size_t kNameCount = std::size(kNames);

// What was wrong, then the network as decoded, to read beside the input that shows it.
[[noreturn]] void fail(const Network& net, const std::string& what) {
  std::fprintf(stderr, "network: %s\n", what.c_str());
  for (const Network::Receiver& r : net.receivers) {
    std::fprintf(stderr, "  receiver '%s' (%zu bytes): ", r.name.c_str(), r.name.size());
    const auto figure = [](const std::optional<double>& f) { return f ? *f : -1.0; };
    if (const auto* s = std::get_if<Network::Station>(&r.kind))
      std::fprintf(stderr, "station %.17g %.17g %.17g, bearing %g time %g freq %g range %g (-1: none)\n",
                   s->position.lonDeg, s->position.latDeg, s->position.heightM, figure(s->sigmaBearingDeg),
                   figure(s->sigmaTimeS), figure(s->sigmaFreqHz), figure(s->maxRangeM));
    else {
      const auto& sat = std::get<Network::Satellite>(r.kind);
      const gdop::EcefState& st = sat.state;
      std::fprintf(stderr, "satellite %.17g %.17g %.17g / %.17g %.17g %.17g, time %g freq %g pos %g vel %g\n",
                   st.position.x, st.position.y, st.position.z, st.velocity.x, st.velocity.y, st.velocity.z,
                   figure(sat.sigmaTimeS), figure(sat.sigmaFreqHz), sat.sigmaPosM, sat.sigmaVelMps);
    }
  }
  for (const Network::Measurement& m : net.measurements)
    std::fprintf(stderr, "  measurement %d '%s' '%s'\n", static_cast<int>(m.kind), m.first.c_str(), m.second.c_str());
  std::abort();
}

Network decodeNetwork(Reader& in) {
  Network net;
  const int receivers = in.byte() % 9;
  for (int k = 0; k < receivers; ++k) {
    const std::string& name = kNames[in.byte() % kNameCount];
    const std::uint8_t flags = in.byte();
    const auto given = [&](int bit) { return flags & (1 << bit) ? std::optional<double>(in.number()) : std::nullopt; };
    if (flags & 1) {
      Network::Satellite s;
      s.state.position = {in.number(), in.number(), in.number()};
      s.state.velocity = {in.number(), in.number(), in.number()};
      s.sigmaTimeS = given(2);
      s.sigmaFreqHz = given(3);
      s.sigmaPosM = in.number();
      s.sigmaVelMps = in.number();
      net.receivers.push_back({name, s});
    } else {
      Network::Station s;
      s.position = {in.number(), in.number(), in.number()};
      s.sigmaBearingDeg = given(1);
      s.sigmaTimeS = given(2);
      s.sigmaFreqHz = given(3);
      s.maxRangeM = given(4);
      net.receivers.push_back({name, s});
    }
  }
  const int measurements = in.byte() % 27;
  for (int k = 0; k < measurements; ++k) {
    const auto kind = static_cast<Network::Kind>(in.byte() % gdop::kMeasurementKinds.size());
    const std::string& first = kNames[in.byte() % kNameCount];
    const std::uint8_t second = in.byte();
    const bool named = gdop::measurementKind(kind).receiverCount == 2 || (second & 0x80);
    net.measurements.push_back({kind, first, named ? kNames[(second & 0x7f) % kNameCount] : std::string()});
  }
  const std::uint8_t options = in.byte();
  if (options & 1) net.carrierHz = in.number();
  if (options & 2) net.reference = gdop::GeodeticPoint{in.number(), in.number(), in.number()};
  if (options & 4) net.referenceCarrierHz = in.number();
  net.emitterHeightM = in.number();
  net.elevationMaskDeg = in.number();
  return net;
}

// A grid of finite axis values, or none (the grid's own refusals are the exports' fuzzer's).
std::optional<Grid> decodeGrid(Reader& in) {
  const std::uint8_t counts = in.byte();
  const double lat0 = in.number(), latStep = in.number(), lon0 = in.number(), lonStep = in.number();
  std::vector<double> lat(1 + counts % 4), lon(1 + counts / 4 % 12);
  for (std::size_t i = 0; i < lat.size(); ++i) lat[i] = lat0 + static_cast<double>(i) * latStep;
  for (std::size_t j = 0; j < lon.size(); ++j) lon[j] = lon0 + static_cast<double>(j) * lonStep;
  for (const std::vector<double>* axis : {&lat, &lon})
    for (double v : *axis)
      if (!std::isfinite(v)) return std::nullopt;
  return Grid(std::move(lat), std::move(lon));
}

// f() returning, or the text of the std::invalid_argument it threw; anything else it
// throws is a finding.
template <class F>
std::optional<std::string> refusalOf(const Network& net, F&& f) {
  try {
    f();
    return std::nullopt;
  } catch (const std::invalid_argument& e) {
    return std::string(e.what());
  } catch (const std::exception& e) {
    fail(net, std::string("threw other than std::invalid_argument: ") + e.what());
  } catch (...) {
    fail(net, "threw something that is not a std::exception");
  }
}

void checkProducts(const Network& net, const ErrorMaps& maps) {
  for (std::size_t k = 0; k < maps.gdop.values().size(); ++k) {
    const auto at = [&](const Map& m) { return m.values()[k]; };
    const double total = at(maps.gdop), major = at(maps.semiMajor), minor = at(maps.semiMinor);
    const double cep50 = at(maps.cep50), cep90 = at(maps.cep90), orientation = at(maps.orientationDeg);
    const std::string node = " at node " + std::to_string(k);
    if (total < 0.0) fail(net, "a negative GDOP" + node);
    if (std::isnan(total)) {
      for (const gdop::ErrorProduct& p : gdop::kErrorProducts)
        if (!std::isnan(at(maps.*p.map))) fail(net, std::string("a number in ") + p.name + " where the GDOP is none" + node);
      continue;
    }
    if (!std::isfinite(major)) continue;
    if (!(minor <= major)) fail(net, "semiMinor above semiMajor" + node);
    if (!(cep50 <= cep90)) fail(net, "cep50 above cep90" + node);
    if (!(major <= total * (1.0 + 1e-14))) fail(net, "semiMajor above the GDOP" + node);
    if (!(orientation >= 0.0 && orientation < 180.0)) fail(net, "an orientation outside [0, 180)" + node);
    if (at(maps.sigmaUp) != 0.0) fail(net, "a sigmaUp other than 0" + node);
  }
}

bool sameErrorMaps(const ErrorMaps& a, const ErrorMaps& b) {
  for (const gdop::ErrorProduct& p : gdop::kErrorProducts)
    if (!sameMaps((a.*p.map).values(), (b.*p.map).values())) return false;
  return true;
}

constexpr Evaluation kEvaluations[] = {Evaluation::literal, Evaluation::scalar, Evaluation::baseline,
                                       Evaluation::fastest};
const char* const kEvaluationNames[] = {"literal", "scalar", "baseline", "fastest"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in({data, size});
  const Network net = decodeNetwork(in);
  const std::optional<Grid> grid = decodeGrid(in);
  if (!grid) return -1;

  std::optional<Map> reference;
  const std::optional<std::string> refusal = refusalOf(net, [&] { reference = gdop::computeMap(net, *grid, {1, Evaluation::literal}); });
  if (refusal) {
    if (refusal->rfind("gdop: Network: ", 0) != 0) fail(net, "a refusal without the network's prefix: " + *refusal);
    const auto errors = refusalOf(net, [&] { gdop::computeErrorMaps(net, *grid, {3, Evaluation::fastest}); });
    if (errors != refusal) fail(net, "the error maps refused otherwise: " + errors.value_or("accepted"));
    return 0;
  }

  std::optional<ErrorMaps> referenceErrors;
  for (std::size_t e = 0; e < std::size(kEvaluations); ++e)
    for (unsigned threads : {1u, 3u}) {
      const std::string path = std::string(kEvaluationNames[e]) + " with " + std::to_string(threads) + " threads";
      std::optional<Map> map;
      std::optional<ErrorMaps> errors;
      const auto refused = refusalOf(net, [&] {
        map = gdop::computeMap(net, *grid, {threads, kEvaluations[e]});
        errors = gdop::computeErrorMaps(net, *grid, {threads, kEvaluations[e]});
      });
      if (refused) fail(net, "refused on " + path + " alone: " + *refused);
      if (!sameMaps(reference->values(), map->values())) fail(net, "the GDOP map differs on " + path);
      if (!sameMaps(reference->values(), errors->gdop.values())) fail(net, "the error maps' GDOP differs on " + path);
      if (!referenceErrors) {
        checkProducts(net, *errors);
        referenceErrors = std::move(errors);
      } else if (!sameErrorMaps(*referenceErrors, *errors)) {
        fail(net, "the error maps differ on " + path);
      }
    }
  for (const gdop::frame::TargetName& t : gdop::testing::targetsThisCpuRuns()) {
    if (!sameMaps(reference->values(), gdop::testing::mapOn(t.target, net, *grid).values()))
      fail(net, std::string("the GDOP map differs on target ") + t.name);
    if (!sameErrorMaps(*referenceErrors, gdop::testing::errorMapsOn(t.target, net, *grid)))
      fail(net, std::string("the error maps differ on target ") + t.name);
  }
  return 0;
}
