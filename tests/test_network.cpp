// Networks: the measurement rows against finite differences of the measurements, the
// bound against a plain dense computation in long double, what more measurements and
// other names do to it, visibility, the evaluation paths, and every refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "bits.hpp"
#include "frame/plane_loop.hpp"
#include "gdop/gdop.hpp"
#include "geometry_fixtures.hpp"
#include "models/network/network.hpp"
#include "models/network/network_plan.hpp"

namespace gdop::testing {
namespace {

using Net = Network;
using L = long double;
using V3 = std::array<L, 3>;

// The dense reference keeps its own constants instead of taking the library's. Both sides must
// work with the same Earth and light figures to well within 1e-9 relative, or the comparisons in
// expectLikeDense fail although both formulas are right. kDeg turns degrees into radians.
constexpr L kC = 299792458.0L;
constexpr L kA = 6378137.4L;
constexpr L kE2 = 0.006694380069977785L;
constexpr L kDeg = 0.017453292519943334L;

V3 sub(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V3 add(const V3& a, const V3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
V3 mul(L s, const V3& a) { return {s * a[0], s * a[1], s * a[2]}; }
L dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
L norm(const V3& a) { return std::sqrt(dot(a, a)); }

// N is the ellipsoid's radius of curvature across the meridian. Only z takes the factor 1 - kE2,
// since the normal through a point does not pass through the centre. At longitude, latitude and
// height 0 the sines vanish, N is kA and the point is (kA, 0, 0).
V3 ecef(L lonDeg, L latDeg, L h) {
  const L phi = latDeg * kDeg, lam = lonDeg * kDeg;
  const L N = kA / std::sqrt(1 - kE2 * std::sin(phi) * std::sin(phi));
  return {(N + h) * std::cos(phi) * std::cos(lam), (N + h) * std::cos(phi) * std::sin(lam),
          (N * (1 - kE2) + h) * std::sin(phi)};
}
// East does not depend on latitude, and has no z component. With north and up of the same point it
// forms an orthonormal set, so components along the three are lengths in metres.
V3 east(L lonDeg) { return {-std::sin(lonDeg * kDeg), std::cos(lonDeg * kDeg), 0}; }
V3 north(L lonDeg, L latDeg) {
  const L phi = latDeg * kDeg, lam = lonDeg * kDeg;
  return {-std::sin(phi) * std::cos(lam), -std::sin(phi) * std::sin(lam), std::cos(phi)};
}
// Up is the normal of the ellipsoid, not the direction from the Earth's centre. Elevations in
// dense are measured against this vector.
V3 up(L lonDeg, L latDeg) {
  const L phi = latDeg * kDeg, lam = lonDeg * kDeg;
  return {std::cos(phi) * std::cos(lam), std::cos(phi) * std::sin(lam), std::sin(phi)};
}

// A receiver as the reference reads it.
struct Rx {
  // Chooses the visibility rule in dense: an elevation mask for a satellite, a straight-line range
  // for a station.
  bool satellite = false;
  // Position and velocity in the Earth-fixed frame. e and n are filled for stations only, v for
  // satellites only; the rest stay zero, which makes a station's range rate zero.
  V3 p{}, v{}, e{}, n{};
  // Standard deviations in radians, seconds, hertz, metres and metres per second. An absent figure
  // becomes 0 and so adds nothing to a variance; whether a measurement may lack it is for the
  // library's checks, not for this reference.
  L sigmaBearing = 0, sigmaTime = 0, sigmaFreq = 0, sigmaPos = 0, sigmaVel = 0;
  // Kept apart from the number because no range means unlimited, while a range of 0 would hide
  // every node.
  bool hasRange = false;
  L range = 0;
  // Both pointers reach into the optionals of the receiver given to rxOf, so that network must
  // outlive the Rx and its receivers must not be moved meanwhile.
  const Net::Link* link = nullptr;
  const Net::DirectionFinder* df = nullptr;
};

// Reduces either sort of receiver to one flat record, so that the reference formulas need no
// variant access. Angles are converted here, once; a second conversion later would scale bearing
// errors by another factor of about 1/57.
Rx rxOf(const Net::Receiver& r) {
  Rx x;
  if (const auto* s = std::get_if<Net::Station>(&r.kind)) {
    x.p = ecef(s->position.lonDeg, s->position.latDeg, s->position.heightM);
    x.e = east(s->position.lonDeg);
    x.n = north(s->position.lonDeg, s->position.latDeg);
    x.sigmaBearing = s->sigmaBearingDeg.value_or(0) * kDeg;
    x.sigmaTime = s->sigmaTimeS.value_or(0);
    x.sigmaFreq = s->sigmaFreqHz.value_or(0);
    x.hasRange = s->maxRangeM.has_value();
    x.range = s->maxRangeM.value_or(0);
    x.link = s->link ? &*s->link : nullptr;
    x.df = s->directionFinder ? &*s->directionFinder : nullptr;
  } else {
    const auto& sat = std::get<Net::Satellite>(r.kind);
    x.satellite = true;
    x.p = {sat.state.position.x, sat.state.position.y, sat.state.position.z};
    x.v = {sat.state.velocity.x, sat.state.velocity.y, sat.state.velocity.z};
    x.sigmaTime = sat.sigmaTimeS.value_or(0);
    x.sigmaFreq = sat.sigmaFreqHz.value_or(0);
    x.sigmaPos = sat.sigmaPosM;
    x.sigmaVel = sat.sigmaVelMps;
    x.link = sat.link ? &*sat.link : nullptr;
  }
  return x;
}

// A linked receiver's input SNR gamma (linear) for the emitter's signal from `from`, by the
// link budget in decibels: C/N0 = EIRP + G - L - 20 log10(4 pi d f / c) - 10 log10(k_B T),
// a downlink's noise added as (C/N0)^-1 sums, gamma = C/N0 / B.
L snrOf(const Rx& r, const Net::Emitter& e, const V3& from) {
  constexpr L kBoltzmann = 1.380649e-23L, kPiL = 3.14159265358979323846264338327950288L;
  // The receiver must have a link: callers test the pointer first.
  const Net::Link& k = *r.link;
  const L d = norm(sub(from, r.p));
  // Free-space loss, 20 dB more for each tenfold distance or carrier. It takes the full slant
  // distance from the receiver to the place of the signal, which is a map node or the reference
  // point.
  const L pathDb = 20 * std::log10(4 * kPiL * d * e.carrierHz / kC);
  L cn0Db = e.eirpDbw - k.lossesDb - pathDb;
  // G/T already holds gain and system temperature together, so only Boltzmann's constant is left
  // to divide by. Subtracting its decibels, about -228.6, raises the figure by 228.6 dB.
  if (k.gOverTDbk) {
    cn0Db += *k.gOverTDbk - 10 * std::log10(kBoltzmann);
  } else {
    // Without a given temperature the noise figure is read as 290 K times its linear value: 0 dB
    // gives 290 K and 3 dB about 579 K. The noise figure must be present when neither G/T nor a
    // temperature is, since it is dereferenced.
    const L t = k.systemTemperatureK ? L(*k.systemTemperatureK) : 290 * std::pow(10.0L, L(*k.noiseFigureDb) / 10);
    cn0Db += k.gainDbi.value_or(0) - 10 * std::log10(kBoltzmann * t);
  }
  L cn0 = std::pow(10.0L, cn0Db / 10);
  // Noise-to-carrier ratios add, so the result is below the weaker of the two paths. Two equal
  // paths of 40 dBHz give about 37 dBHz.
  if (k.downlinkCn0Dbhz) cn0 = 1 / (1 / cn0 + 1 / std::pow(10.0L, L(*k.downlinkCn0Dbhz) / 10));
  return cn0 / e.bandwidthHz;
}

// Stein's constants C_tau = 1 / (8 pi^2 Brms^2 B T) and C_f = 1 / (8 pi^2 Trms^2 B T).
L steinOf(Net::Kind kind, const Net::Emitter& e) {
  constexpr L kPiL = 3.14159265358979323846264338327950288L;
  // Without a measured rms width, that of a flat spectrum or a constant envelope is taken: the
  // full width over the square root of 12. For B = 1 MHz this is about 288.7 kHz. A time
  // difference takes the bandwidth, the other branch the duration.
  const L rms = kind == Net::Kind::tdoa ? e.rmsBandwidthHz.value_or(e.bandwidthHz / std::sqrt(12.0L))
                                        : e.rmsDurationS.value_or(e.durationS / std::sqrt(12.0L));
  // The result is the variance at input SNR 1, in s^2 or Hz^2. With B = 1 MHz, T = 1 ms and the
  // flat spectrum it is about 1.52e-16 s^2, a standard deviation near 12 ns; callers then divide
  // by gamma.
  return 1 / (8 * kPiL * kPiL * rms * rms * e.bandwidthHz * e.durationS);
}

// A direction finder's bearing variance (rad^2) at output SNR rho (linear).
L bearingVarianceOf(const Net::DirectionFinder& df, L rho, L carrierHz) {
  constexpr L kPiL = 3.14159265358979323846264338327950288L;
  switch (df.method) {
    case Net::DirectionFinding::watsonWatt:
      // In rad^2: an output SNR of 100, that is 20 dB, gives a standard deviation of 0.1 rad,
      // about 5.7 degrees.
      return 1 / rho;
    case Net::DirectionFinding::interferometer: {
      // Wavelength over 2 pi times the aperture, which must be given for this method. At 150 MHz
      // and 1.5 m the ratio is about 0.212, so an SNR of 100 gives 0.0212 rad or about 1.2
      // degrees.
      const L ratio = kC / carrierHz / (2 * kPiL * *df.apertureM);
      return ratio * ratio / rho;
    }
    case Net::DirectionFinding::datasheet: {
      const L sigma = *df.sigmaDeg * kDeg;
      // The quoted error holds at the reference SNR, and the variance moves inversely with SNR.
      // One degree quoted at 20 dB becomes 10 times the variance at 10 dB, about 3.2 degrees.
      return sigma * sigma * std::pow(10.0L, (*df.referenceSnrDb - 10 * std::log10(rho)) / 10);
    }
  }
  // Reached only by a method value that names none of the three cases.
  return 0;
}

// The name must be in the network, because the iterator is dereferenced without a test for the
// end. Every network handed to the reference computation is one the library accepts, and it
// refuses unknown and repeated names.
const Net::Receiver& find(const Net& net, const std::string& name) {
  return *std::find_if(net.receivers.begin(), net.receivers.end(),
                       [&](const Net::Receiver& r) { return r.name == name; });
}

// The measurement functions themselves, at an emitter at x.
L measured(const Net& net, const Net::Measurement& m, const V3& x) {
  const Rx a = rxOf(find(net, m.first));
  if (m.kind == Net::Kind::bearing) {
    // Radians clockwise from north, taken in the station's own east and north rather than the
    // emitter's. The value jumps by 2 pi due south of the station, so a finite difference must not
    // straddle that line.
    const V3 d = sub(x, a.p);
    return std::atan2(dot(a.e, d), dot(a.n, d));
  }
  // Looked up only after bearings have returned, since a bearing names no second receiver and find
  // would run past the list.
  const Rx b = rxOf(find(net, m.second));
  const L ra = norm(sub(x, a.p)), rb = norm(sub(x, b.p));
  // First minus second: positive when the emitter is farther from the first receiver. The sign
  // carries into the rows and sensitivities of dense, which must use the same order.
  if (m.kind == Net::Kind::tdoa) return (ra - rb) / kC;
  // Marks the test failed for a kind without a formula here but does not stop it; the frequency
  // formula below is then still evaluated.
  EXPECT_EQ(m.kind, Net::Kind::fdoa) << "no measurement function of this kind";
  // The emitter stands still, so the range to a moving receiver changes by minus the velocity's
  // component towards the emitter: a receiver flying at the emitter has a negative range rate.
  const L rateA = -dot(mul(1 / ra, sub(x, a.p)), a.v), rateB = -dot(mul(1 / rb, sub(x, b.p)), b.v);
  // A shrinking range raises the received frequency, so the first receiver's Doppler minus the
  // second's has the rates in the opposite order. At 6 GHz one metre per second of difference is
  // about 20 Hz.
  return (*net.carrierHz / kC) * (rateB - rateA);
}

// The bound written out plainly: every row, visibility and sensitivity as the model
// states them, Q in full, F = G^T Q^-1 G by Gauss-Jordan, P = F^-1.
struct Dense {
  // Entries of the covariance P on the node's east and north, in m^2.
  L ee = 0, nn = 0, en = 0;
  // False where the geometry is too poor for a meaningful comparison. The other members may then
  // be infinite or not a number and must not be read.
  bool fix = false;
  L gdop() const { return std::sqrt(ee + nn); }
};

// Works in four steps: collect a row for each measurement whose receivers see the node, fill Q
// from the errors those rows share, solve for Q^-1 G, and invert the 2 x 2 information matrix. It
// is deliberately without the structure of a fast path, so that agreement means something.
Dense dense(const Net& net, double lonDeg, double latDeg) {
  const V3 x = ecef(lonDeg, latDeg, net.emitterHeightM);
  const V3 E = east(lonDeg), N = north(lonDeg, latDeg), U = up(lonDeg, latDeg);
  // Visibility compares sines, which avoids an arcsine at each node: the sine rises with elevation
  // over the whole range from -90 to 90 degrees.
  const L sinMask = std::sin(net.elevationMaskDeg * kDeg);
  const bool corrected = net.reference.has_value();
  V3 R{};
  if (corrected) R = ecef(net.reference->lonDeg, net.reference->latDeg, net.reference->heightM);
  // An emitter's carrier takes precedence over the network's plain one. The final 0 is reached
  // only where no carrier is given, and then no frequency difference may be listed.
  const L f = net.emitter ? net.emitter->carrierHz : net.carrierHz.value_or(0);
  // The signal sent at the reference: its own emitter if given, else the same signal as the one
  // being located. Null means that the network has no link budget.
  const Net::Emitter* refSignal = net.referenceEmitter ? &*net.referenceEmitter : net.emitter ? &*net.emitter : nullptr;
  // Falls back in three steps: the reference signal's carrier, the plain reference carrier, then
  // the emitter's own. Equal carriers let the correction cancel satellite errors best.
  const L fR = refSignal ? L(refSignal->carrierHz) : L(net.referenceCarrierHz.value_or(f));
  // From decibels to a power ratio, so that it compares with gamma B T directly: 12 dB becomes
  // about 15.8.
  const L threshold = std::pow(10.0L, L(net.detectionSnrDb) / 10);
  // A link is tested first and for both sorts of receiver; the geometric rule follows. The
  // compared figure is the SNR after integration, the input SNR times B T, so a signal well below
  // the noise can still be heard. A linked receiver needs net.emitter to be set.
  const auto sees = [&](const Rx& r) {
    const V3 d = sub(r.p, x);
    if (r.link && snrOf(r, *net.emitter, x) * net.emitter->bandwidthHz * net.emitter->durationS < threshold)
      return false;
    // The dot product over the length is the sine of the satellite's elevation at the node. A
    // station has no horizon test: without a range it sees every node, however far.
    return r.satellite ? dot(U, d) / norm(d) >= sinMask : !r.hasRange || norm(d) <= r.range;
  };
  struct Row {
    // Change of the measurement for one metre of emitter movement east and north. There is no up
    // column, because the emitter's height is taken as known.
    L ge, gn;
    const Net::Measurement* m;
    // Copies, so the same receiver appears as separate objects in different rows. The names beside
    // them tell whether two rows share a receiver. A bearing leaves the second entry of each pair
    // at its default.
    std::array<Rx, 2> rx;
    std::array<std::string, 2> names;
    std::array<V3, 2> A, B;  // sensitivities to each endpoint's position, velocity
  };
  std::vector<Row> rows;
  const auto unitFrom = [](const V3& p, const V3& at) { return mul(1 / norm(sub(at, p)), sub(at, p)); };
  // Gradient of the range rate -u.v with respect to the emitter. Only the part of the velocity
  // across the line of sight counts, divided by the distance; motion along the line gives zero.
  const auto rateGradient = [](const V3& p, const V3& v, const V3& at) {
    const V3 d = sub(at, p);
    const L r = norm(d);
    const V3 u = mul(1 / r, d);
    return mul(-1 / r, sub(v, mul(dot(u, v), u)));
  };
  for (const Net::Measurement& m : net.measurements) {
    // Value initialisation makes the sensitivities zero, which the sums over A and B rely on: a
    // time difference never sets B.
    Row row{};
    row.m = &m;
    row.rx[0] = rxOf(find(net, m.first));
    row.names[0] = m.first;
    V3 h{};
    if (m.kind == Net::Kind::bearing) {
      // An unseen measurement leaves no row, so row numbers are not measurement numbers from here
      // on. That is why each row keeps a pointer to its measurement.
      if (!sees(row.rx[0])) continue;
      const V3 d = sub(x, row.rx[0].p);
      const L e = dot(row.rx[0].e, d), n = dot(row.rx[0].n, d);
      // Gradient of atan2(e, n). For an emitter 1000 m due north, e is 0 and the row is east/1000:
      // one metre east turns the bearing by 1 mrad, one metre north not at all.
      h = mul(1 / (e * e + n * n), sub(mul(n, row.rx[0].e), mul(e, row.rx[0].n)));
    } else {
      row.rx[1] = rxOf(find(net, m.second));
      row.names[1] = m.second;
      // A difference needs both ends; with one receiver blind, the whole measurement goes.
      if (!sees(row.rx[0]) || !sees(row.rx[1])) continue;
      const Rx &a = row.rx[0], &b = row.rx[1];
      const V3 ua = unitFrom(a.p, x), ub = unitFrom(b.p, x);
      if (m.kind == Net::Kind::tdoa) {
        h = mul(1 / kC, sub(ua, ub));
        // Moving a receiver has the opposite effect on its range to moving the emitter, hence the
        // minus for the first end. The second end enters the difference negatively, which turns
        // its sign back.
        row.A[0] = mul(-1 / kC, ua);
        row.A[1] = mul(1 / kC, ub);
        if (corrected) {
          // The correction subtracts the same difference measured on the reference, made with the
          // same wrong satellite position. What remains is the sensitivity at the node less that
          // at R, which shrinks as the node nears the reference.
          row.A[0] = sub(row.A[0], mul(-1 / kC, unitFrom(a.p, R)));
          row.A[1] = sub(row.A[1], mul(1 / kC, unitFrom(b.p, R)));
        }
      } else {
        EXPECT_EQ(m.kind, Net::Kind::fdoa) << "no dense rows of this kind";
        const V3 ga = rateGradient(a.p, a.v, x), gb = rateGradient(b.p, b.v, x);
        // Second minus first, matching the order of the range rates in measured.
        h = mul(f / kC, sub(gb, ga));
        // The range rate depends on positions only through emitter minus receiver, so its
        // derivative for the receiver is minus that for the emitter. With the first end's own
        // minus this comes out positive.
        row.A[0] = mul(f / kC, ga);
        row.A[1] = mul(-f / kC, gb);
        // The rate is -u.v, so its derivative by the velocity is just the unit vector, scaled to
        // hertz by the carrier over c.
        row.B[0] = mul(f / kC, ua);
        row.B[1] = mul(-f / kC, ub);
        if (corrected) {
          // Uses fR, as the reference is received on its own carrier. With 6 GHz against 5.9 GHz,
          // a velocity error is not cancelled even at the reference point itself: about 0.33 Hz
          // for each m/s is left at either end.
          row.A[0] = sub(row.A[0], mul(fR / kC, rateGradient(a.p, a.v, R)));
          row.A[1] = sub(row.A[1], mul(-fR / kC, rateGradient(b.p, b.v, R)));
          row.B[0] = sub(row.B[0], mul(fR / kC, unitFrom(a.p, R)));
          row.B[1] = sub(row.B[1], mul(-fR / kC, unitFrom(b.p, R)));
        }
      }
    }
    // Projects the space gradient onto the node's horizontal axes; the part along up is dropped.
    row.ge = dot(h, E);
    row.gn = dot(h, N);
    rows.push_back(row);
  }
  const std::size_t n = rows.size();
  std::vector<std::vector<L>> Q(n, std::vector<L>(n, 0));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) {
      const Row &ri = rows[i], &rj = rows[j];
      if (ri.m->kind != rj.m->kind) {
        // Ephemeris only: a time and a frequency difference through one satellite.
      } else if (ri.m->kind == Net::Kind::bearing) {
        const Rx& k = ri.rx[0];
        // Bearings are independent of one another and of all differences, so they fill the
        // diagonal only.
        if (i == j) Q[i][j] = k.sigmaBearing * k.sigmaBearing;
        if (i == j && k.df) {
          const Net::Emitter& e = *net.emitter;
          // The given bearing error acts as a floor, and the link's share is added to its square.
          // The SNR passed on is the integrated one, as in the detection test.
          Q[i][j] += bearingVarianceOf(*k.df, snrOf(k, e, x) * e.bandwidthHz * e.durationS, f);
        }
        // Leaves before the general part, which treats rows as differences with two ends.
        continue;
      } else if (ri.rx[0].link) {
        // Stein's per-receiver terms C / gamma_k plus floors at the node and, corrected, at
        // the reference on its own signal; each difference its own C / (gamma_a gamma_b).
        const Net::Emitter& e = *net.emitter;
        // C belongs to the emitter's signal. The reference signal has its own value further down,
        // since its bandwidth and duration may differ.
        const L C = steinOf(ri.m->kind, e);
        const auto snrs = [&](const Net::Emitter& signal, const V3& from, const Row& row) {
          return std::array<L, 2>{snrOf(row.rx[0], signal, from), snrOf(row.rx[1], signal, from)};
        };
        // Only row i's SNRs are needed: where row j shares a receiver, that receiver hears the
        // same signal at the same strength.
        const std::array<L, 2> gi = snrs(e, x, ri);
        std::array<L, 2> gRi{};
        if (corrected) gRi = snrs(*refSignal, R, ri);
        if (i == j) {
          // The product of the two noises belongs to this pair of receivers alone, so it stays on
          // the diagonal even where two differences share one of them.
          Q[i][j] += C / (gi[0] * gi[1]);
          if (corrected) Q[i][j] += steinOf(ri.m->kind, *refSignal) / (gRi[0] * gRi[1]);
        }
        for (int s = 0; s < 2; ++s)
          for (int t = 0; t < 2; ++t) {
            // Errors correlate only through a receiver common to both rows. On the diagonal this
            // passes for s equal to t, which gives the sum over both ends.
            if (ri.names[s] != rj.names[t]) continue;
            const Rx& k = ri.rx[s];
            const L floor = ri.m->kind == Net::Kind::tdoa ? k.sigmaTime : k.sigmaFreq;
            L v = floor * floor + C / gi[s];
            // The reference is a second, independent measurement, so the floor counts twice, and
            // its noise is taken at the SNR of the reference signal.
            if (corrected) v += floor * floor + steinOf(ri.m->kind, *refSignal) / gRi[s];
            // Same side in both differences gives plus, opposite sides minus. In the ground
            // network, g1 comes first in both (g1 g2) and (g1 g3), so they share +v; (g4 g1) has
            // it second and shares -v with either.
            Q[i][j] += (s == t ? 1 : -1) * v;
            // No sign factor here: A and B already hold the sign of the end they belong to.
            Q[i][j] += k.sigmaPos * k.sigmaPos * dot(ri.A[s], rj.A[t]) + k.sigmaVel * k.sigmaVel * dot(ri.B[s], rj.B[t]);
          }
        // The position and velocity terms are in already; falling through would add them a second
        // time.
        continue;
      }
      // What arrives here is a pair of different kinds or two differences without links. A bearing
      // shares no error with a difference, even at the same station.
      if (ri.m->kind == Net::Kind::bearing || rj.m->kind == Net::Kind::bearing) continue;
      for (int s = 0; s < 2; ++s)
        for (int t = 0; t < 2; ++t) {
          if (ri.names[s] != rj.names[t]) continue;
          const Rx& k = ri.rx[s];
          // Clock and frequency errors are independent of each other, so a time and a frequency
          // difference meet only in the ephemeris term below.
          if (ri.m->kind == rj.m->kind) {
            const L sigma = ri.m->kind == Net::Kind::tdoa ? k.sigmaTime : k.sigmaFreq;
            // A correction doubles the variance, being a second measurement. For the corrected
            // pair s1 s2 with 20 and 30 ns this gives 2 (400 + 900) = 2600 ns^2, about 51 ns
            // before ephemeris errors.
            Q[i][j] += (corrected ? 2 : 1) * (s == t ? 1 : -1) * sigma * sigma;
          }
          // Outside the test for equal kinds on purpose: a wrong satellite position shifts both
          // its time and its frequency differences. The velocity term drops out for such a pair,
          // as B is zero for the time difference.
          Q[i][j] += k.sigmaPos * k.sigmaPos * dot(ri.A[s], rj.A[t]) +
                     k.sigmaVel * k.sigmaVel * dot(ri.B[s], rj.B[t]);
        }
    }
  // Q^-1 G by Gauss-Jordan with partial pivoting on [Q | G].
  std::vector<std::array<L, 2>> X(n);
  // The right-hand side starts as G and becomes Q^-1 G up to the division by the pivots. rows
  // itself stays as it is, because G is needed again in its first order.
  for (std::size_t i = 0; i < n; ++i) X[i] = {rows[i].ge, rows[i].gn};
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t p = c;
    for (std::size_t r = c + 1; r < n; ++r)
      if (std::fabs(Q[r][c]) > std::fabs(Q[p][c])) p = r;
    // Swapping equations in both arrays does not reorder the unknowns, so X[c] still belongs to
    // row c of G at the end.
    std::swap(Q[c], Q[p]);
    std::swap(X[c], X[p]);
    // Clears the column above the pivot as well as below, which leaves Q diagonal and needs no
    // back substitution.
    for (std::size_t r = 0; r < n; ++r) {
      if (r == c) continue;
      const L factor = Q[r][c] / Q[c][c];
      // The factor was taken before this loop overwrites Q[r][c], so starting at column 0 is
      // harmless; the columns already cleared hold zeros in row c.
      for (std::size_t k = 0; k < n; ++k) Q[r][k] -= factor * Q[c][k];
      for (int k = 0; k < 2; ++k) X[r][k] -= factor * X[c][k];
    }
  }
  L F[2][2] = {{0, 0}, {0, 0}};
  for (std::size_t i = 0; i < n; ++i) {
    // Taken from rows, not from X, whose entries were changed by the elimination. The division by
    // Q[i][i] below completes the solution.
    const L g[2] = {rows[i].ge, rows[i].gn};
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 2; ++b) F[a][b] += g[a] * X[i][b] / Q[i][i];
  }
  Dense out;
  // Divided by F00 F11 this is one minus the squared correlation of the two directions, a number
  // without units. The test for a fix therefore works alike for metres from nanoseconds and from
  // degrees.
  const L det = F[0][0] * F[1][1] - F[0][1] * F[1][0];
  // Well conditioned: rounding in F is amplified by at most about 1e6.
  out.fix = n >= 2 && det > 1e-6L * F[0][0] * F[1][1];
  // The usual 2 x 2 inverse. With no row at all F is zero and these are 0/0, which fix, already
  // false, keeps callers from using.
  out.ee = F[1][1] / det;
  out.nn = F[0][0] / det;
  out.en = -F[0][1] / det;
  return out;
}

// Stations around 30 N 110 E and satellites in the geostationary arc.
Net::Station station(double lon, double lat, std::optional<double> bearingDeg, std::optional<double> timeS = {},
                     std::optional<double> freqHz = {}, std::optional<double> rangeM = {}) {
  // Every test station stands 50 m high. Link and direction finder stay empty; the linked networks
  // set them afterwards.
  return {{lon, lat, 50.0}, bearingDeg, timeS, freqHz, rangeM};
}
Net::Satellite satellite(const EcefState& s, double timeS, std::optional<double> freqHz = {}, double posM = 0.0,
                         double velMps = 0.0) {
  // Position and velocity errors are 0 unless given, which means an exactly known orbit.
  return {s, timeS, freqHz, posM, velMps};
}

Net::Measurement bearing(std::string a) { return {Net::Kind::bearing, std::move(a), {}}; }
Net::Measurement tdoa(std::string a, std::string b) { return {Net::Kind::tdoa, std::move(a), std::move(b)}; }
Net::Measurement fdoa(std::string a, std::string b) { return {Net::Kind::fdoa, std::move(a), std::move(b)}; }

// The refusal tests change receivers by index and count on exactly these three, each with one
// bearing: the next receiver appended is number 3, and so is the next measurement.
Net dfNetwork() {
  Net n;
  n.receivers = {{"df1", station(108.0, 28.0, 1.0)}, {"df2", station(112.0, 28.5, 0.5)},
                 {"df3", station(110.5, 32.0, 2.0)}};
  n.measurements = {bearing("df1"), bearing("df2"), bearing("df3")};
  return n;
}

// Covers what stations cannot: ephemeris errors, both kinds of difference through the same
// satellites, and a correction at a reference on a different carrier. Each kind's pairs form a
// tree, since a loop is refused.
Net satelliteNetwork() {
  Net n;
  n.receivers = {{"s1", satellite(kGeo1, 20e-9, 0.01, 500.0, 0.05)},
                 {"s2", satellite(kGeo2, 30e-9, 0.02, 800.0, 0.02)},
                 {"s3", satellite(kGeo3, 25e-9, 0.015, 300.0, 0.01)}};
  n.measurements = {tdoa("s1", "s2"), tdoa("s1", "s3"), fdoa("s1", "s2"), fdoa("s3", "s2")};
  n.carrierHz = 6e9;
  n.reference = GeodeticPoint{110.0, 30.0, 0.0};
  n.referenceCarrierHz = 5.9e9;
  return n;
}

// The satellite stands first in one time difference and second in another, so its shared error
// enters Q with both signs. Later tests reach g1, g2 and the satellite by their indices 0 to 2 and
// must follow a change of order here.
Net mixedNetwork() {
  Net n;
  n.receivers = {{"g1", station(109.0, 29.0, 1.5, 40e-9, {}, 600e3)},
                 {"g2", station(111.5, 31.0, {}, 30e-9)},
                 {"sat", satellite(kGeo1, 60e-9, {}, 200.0)},
                 {"g3", station(112.0, 28.0, 1.0, 35e-9)}};
  n.measurements = {bearing("g1"), tdoa("sat", "g1"), tdoa("g2", "sat"), tdoa("g3", "g2"), bearing("g3")};
  n.emitterHeightM = 300.0;
  return n;
}

const std::vector<std::pair<std::string, Net>>& networks() {
  // Built at the first call and kept to the end of the program, so tests may hold references into
  // it. Tests that alter a network work on a copy.
  static const std::vector<std::pair<std::string, Net>> all = {
      {"df", dfNetwork()}, {"satellites", satelliteNetwork()}, {"mixed", mixedNetwork()}};
  return all;
}

const Grid& nodeGrid() {
  // The area is given as least and greatest latitude, then longitude. The 289 nodes are the
  // measure for the counts of fixes that the tests demand, such as more than 100.
  static const Grid g({27.0, 33.0, 107.0, 113.0}, 0.37);  // 17 x 17: packs and leftovers
  return g;
}

::testing::AssertionResult Near(double value, long double reference, long double relative) {
  // Written so that a value that is not a number fails. Two equal infinities fail too, as their
  // difference is not a number, so callers must handle nodes without a fix before coming here.
  if (std::fabs(value - reference) <= relative * std::fabs(reference)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << value << " vs " << static_cast<double>(reference) << " (relative "
                                       << static_cast<double>(std::fabs(value - reference) / std::fabs(reference))
                                       << ")";
}

// The model's rows at a node against central differences of the measurement functions
// along the node's east and north.
TEST(NetworkRows, AreTheGradientsOfTheMeasurements) {
  for (const auto& [name, net] : networks()) {
    const models::NetworkModel model(net);
    // Three places off the receivers. Rows are compared by measurement number, so each measurement
    // should be seen from all three.
    for (const auto& [lon, lat] : {std::pair{109.3, 29.7}, std::pair{111.8, 31.9}, std::pair{107.6, 27.4}}) {
      const numerics::LongitudeTerms t = numerics::longitudeTerms(lon);
      const frame::PlaneNode<double> node =
          frame::planeNode(t.sinLambda, t.cosLambda, numerics::latitudeTerms(lat, net.emitterHeightM));
      frame::PlaneRows<double> rows;
      frame::startFromNoise(model.measurementCount(), model.noise(), rows.q);
      model.linearise(node, rows);
      const V3 x = ecef(lon, lat, net.emitterHeightM);
      const V3 axes[2] = {east(lon), north(lon, lat)};
      for (std::size_t i = 0; i < net.measurements.size(); ++i)
        for (int a = 0; a < 2; ++a) {
          // A central difference errs by about the square of step over distance, some 1e-10 at 100
          // km, far below the 1e-6 allowed. A much smaller step would lose digits in the
          // subtraction, above all for satellite ranges.
          const L h = 1.0;  // m
          // The measurement is evaluated at two points one metre either side of the node, along a
          // straight axis rather than along the ellipsoid, just as the rows are defined.
          const L derivative = (measured(net, net.measurements[i], add(x, mul(h, axes[a]))) -
                                measured(net, net.measurements[i], sub(x, mul(h, axes[a])))) /
                               (2 * h);
          EXPECT_TRUE(Near(a == 0 ? rows.east[i] : rows.north[i], derivative, 1e-6))
              << name << " measurement " << i << (a == 0 ? " east" : " north") << " at " << lon << ", " << lat;
        }
    }
  }
}

// Every node of each network, and of random ones of every kind and mix, against the
// dense computation in long double; the error products from the same P.
int expectLikeDense(const std::string& name, const Net& net) {
  // Returns how many nodes were compared. Callers must test the count, or a network without any
  // fix would pass without a single comparison.
  const Grid& grid = nodeGrid();
  const ErrorMaps maps = computeErrorMaps(net, grid, {1});
  int fixes = 0;
  for (std::int32_t i = 0; i < grid.latCount(); ++i)
    for (std::int32_t j = 0; j < grid.lonCount(); ++j) {
      const Dense d = dense(net, grid.longitudesDeg()[j], grid.latitudesDeg()[i]);
      const double gdop = maps.gdop.at(i, j);
      if (!d.fix) continue;  // compared only where the bound is well conditioned
      ++fixes;
      EXPECT_TRUE(Near(gdop, d.gdop(), 1e-9)) << name << " node " << i << ", " << j;
      // Eigenvalues of the 2 x 2 covariance are halfSum plus and minus r. With ee = 9, nn = 1 and
      // en = 0 they are 5 + 4 and 5 - 4, so the axes are 3 and 1.
      const L halfSum = (d.ee + d.nn) / 2, r = std::hypot((d.ee - d.nn) / 2, d.en);
      EXPECT_TRUE(Near(maps.semiMajor.at(i, j), std::sqrt(halfSum + r), 1e-9)) << name;
      // Looser than the major axis, because halfSum - r loses digits when the ellipse is long and
      // thin.
      EXPECT_TRUE(Near(maps.semiMinor.at(i, j), std::sqrt(halfSum - r), 1e-6)) << name;
      // Half the angle of the double-angle form. For ee = 9, nn = 1, en = 0 it is atan2(0, -8)/2,
      // that is 90 degrees: the long axis points east.
      L orientation = std::atan2(2 * d.en, d.nn - d.ee) / 2 / kDeg;  // clockwise from north
      // An axis has no front or back, so negative angles move up by half a turn into 0 to 180.
      if (orientation < 0) orientation += 180;
      EXPECT_NEAR(maps.orientationDeg.at(i, j), static_cast<double>(orientation), 1e-6) << name;
      // Exact zero, not a small number: the emitter's height is an input and has no error of its
      // own.
      EXPECT_EQ(maps.sigmaUp.at(i, j), 0.0);
      EXPECT_GE(maps.cep90.at(i, j), maps.cep50.at(i, j));
    }
  return fixes;
}

TEST(NetworkBound, MatchesTheDenseComputation) {
  for (const auto& [name, net] : networks()) EXPECT_GT(expectLikeDense(name, net), 100) << name;
}

TEST(NetworkBound, MatchesTheDenseComputationOnRandomNetworks) {
  // The seed fixes the engine's sequence by the C++ standard, but not how a distribution uses it,
  // nor the order in which function arguments are evaluated. Trial numbers in a failure therefore
  // need not mean the same network with another compiler.
  std::mt19937 rng(20261225);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const EcefState sats[] = {kGeo1, kGeo2, kGeo3};
  int fixes = 0;
  for (int trial = 0; trial < 12; ++trial) {
    Net net;
    // One to four stations and none to three satellites, as the product is cut to a whole number.
    const int stations = 1 + static_cast<int>(unit(rng) * 4), satellites = static_cast<int>(unit(rng) * 4);
    for (int k = 0; k < stations; ++k)
      net.receivers.push_back({"g" + std::to_string(k),
                               station(106.0 + 8.0 * unit(rng), 26.0 + 8.0 * unit(rng), 0.2 + unit(rng),
                                       1e-8 + 1e-7 * unit(rng), 0.01 + 0.1 * unit(rng),
                                       unit(rng) < 0.3 ? std::optional<double>(300e3 + 500e3 * unit(rng))
                                                       : std::nullopt)});
    for (int k = 0; k < satellites; ++k) {
      EcefState s = sats[k % 3];
      // Moves each further satellite 100 km along the axis, so the set is not purely equatorial.
      s.position.z += 1e5 * k;
      net.receivers.push_back({"s" + std::to_string(k), satellite(s, 1e-8 + 1e-7 * unit(rng), 0.01 + 0.05 * unit(rng),
                                                                  1000.0 * unit(rng), 0.1 * unit(rng))});
    }
    net.carrierHz = 1e9 + 5e9 * unit(rng);
    if (unit(rng) < 0.5) {
      net.reference = GeodeticPoint{110.0 + unit(rng), 30.0 + unit(rng), 0.0};
      net.referenceCarrierHz = 1e9 + 5e9 * unit(rng);
    } else {
      // High enough to hide a satellite of the arc from part of the area.
      net.elevationMaskDeg = 45.0 + 10.0 * unit(rng);
    }
    // Bearings at some stations, then differences along two spanning trees.
    for (int k = 0; k < stations; ++k)
      if (unit(rng) < 0.6) net.measurements.push_back(bearing("g" + std::to_string(k)));
    const int count = static_cast<int>(net.receivers.size());
    // Receiver k is paired only with one listed before it, so no pair repeats, none joins a
    // receiver to itself and no loop closes. Leaving out some edges keeps that true. The two kinds
    // have separate trees, as loops count within a kind.
    for (Net::Kind kind : {Net::Kind::tdoa, Net::Kind::fdoa})
      for (int k = 1; k < count; ++k)
        if (unit(rng) < 0.7)
          net.measurements.push_back({kind, net.receivers[k].name,
                                      net.receivers[static_cast<int>(unit(rng) * k)].name});
    // An empty list is refused. g0 exists in every trial and has a bearing error.
    if (net.measurements.empty()) net.measurements.push_back(bearing("g0"));
    fixes += expectLikeDense("random " + std::to_string(trial), net);
  }
  EXPECT_GT(fixes, 1000);
}

// Adding a measurement never makes a node worse.
TEST(NetworkBound, MoreInformationNeverHurts) {
  for (const auto& [name, full] : networks()) {
    Net fewer = full;
    // Stops at one measurement, since a network without any is refused. The last steps compare
    // against maps that may be infinite, where the inequality holds by itself.
    while (fewer.measurements.size() > 1) {
      const Net more = fewer;
      fewer.measurements.pop_back();
      const Map a = computeMap(fewer, nodeGrid()), b = computeMap(more, nodeGrid());
      // The factor leaves room for rounding only. A value that is not a number on either side
      // would fail.
      for (std::size_t k = 0; k < a.values().size(); ++k)
        EXPECT_LE(b.values()[k], a.values()[k] * (1 + 1e-12)) << name << " node " << k;
    }
  }
}

// Receivers renamed and listed in another order give the same bits.
TEST(NetworkBound, NamesAndOrderOfReceiversChangeNothing) {
  for (const auto& [name, net] : networks()) {
    Net other = net;
    // Only the receivers are turned round. The measurements keep their order, so this test says
    // nothing about reordering those.
    std::reverse(other.receivers.begin(), other.receivers.end());
    for (Net::Receiver& r : other.receivers) r.name = "renamed " + r.name;
    for (Net::Measurement& m : other.measurements) {
      m.first = "renamed " + m.first;
      // A bearing's missing second name must stay missing.
      if (!m.second.empty()) m.second = "renamed " + m.second;
    }
    EXPECT_TRUE(SameMapBits(computeMap(net, nodeGrid()).values(), computeMap(other, nodeGrid()).values())) << name;
  }
}

// Every evaluation, thread count and the error maps' GDOP give the same bits.
void expectTheSameBitsOnEveryPath(const std::vector<std::pair<std::string, Net>>& nets) {
  for (const auto& [name, net] : nets)
    for (const Grid& grid : pathGrids()) {
      // The scalar evaluation on one thread is the yardstick; each other way is held to it and so
      // to each other. Comparing bits also covers infinities, which a tolerance test would reject.
      const Map reference = computeMap(net, grid, {1, Evaluation::scalar});
      for (Evaluation e : {Evaluation::fastest, Evaluation::baseline, Evaluation::literal})
        for (unsigned threads : {1u, 3u})
          EXPECT_TRUE(SameMapBits(reference.values(), computeMap(net, grid, {threads, e}).values())) << name;
      EXPECT_TRUE(SameMapBits(reference.values(), computeErrorMaps(net, grid).gdop.values())) << name;
    }
}

TEST(NetworkBound, EveryPathGivesTheSameBits) { expectTheSameBitsOnEveryPath(networks()); }

// A satellite below the horizon drops its measurements, as if they were not listed; a
// station's bearing goes beyond its range.
TEST(NetworkVisibility, SatelliteBehindTheEarthAddsNothing) {
  Net net = mixedNetwork();
  // About 42,164 km from the centre on the far side of the Earth from the grid. It is added to
  // both networks, so they differ only in the measurement that uses it.
  net.receivers.push_back({"far", satellite({{14766141.4, -39493839.2, 0.0}, {0.0, 0.0, 0.0}}, 20e-9)});
  Net withFar = net;
  withFar.measurements.push_back(tdoa("far", "g2"));
  const Map a = computeMap(net, nodeGrid()), b = computeMap(withFar, nodeGrid());
  for (std::size_t k = 0; k < a.values().size(); ++k) EXPECT_TRUE(Near(b.values()[k], a.values()[k], 1e-14));
}

TEST(NetworkVisibility, BearingOnlyWithinTheStationsRange) {
  Net net;
  // Two bearings are the least that give a fix, so the map turns infinite exactly where df1 drops
  // out.
  net.receivers = {{"df1", station(108.0, 28.0, 1.0, {}, {}, 300e3)}, {"df2", station(112.0, 28.5, 0.5)}};
  net.measurements = {bearing("df1"), bearing("df2")};
  const Map map = computeMap(net, nodeGrid());
  const V3 p = ecef(108.0, 28.0, 50.0);
  int beyond = 0, within = 0;
  for (std::int32_t i = 0; i < map.latCount(); ++i)
    for (std::int32_t j = 0; j < map.lonCount(); ++j) {
      // The straight line through space, as the reference's visibility rule has it, not the
      // distance along the ground.
      const L r = norm(sub(ecef(map.grid().longitudesDeg()[j], map.grid().latitudesDeg()[i], 0.0), p));
      // Within a metre of the edge rounding may decide either way, so such nodes are left out.
      if (std::fabs(r - 300e3L) < 1.0) continue;
      if (r > 300e3L) {
        ++beyond;
        EXPECT_TRUE(std::isinf(map.at(i, j)));
      } else {
        ++within;
        EXPECT_TRUE(std::isfinite(map.at(i, j)));
      }
    }
  EXPECT_GT(beyond, 0);
  EXPECT_GT(within, 0);
}

// Networks whose errors come from link budgets, around the same place: emitters weak
// enough that the detection edges cross the grid.
Net::Link noiseFigure(double nfDb, std::optional<double> gainDbi = {}, double lossesDb = 0.0) {
  // A gain left out counts as 0 dBi in the reference budget.
  return {.gainDbi = gainDbi, .lossesDb = lossesDb, .noiseFigureDb = nfDb};
}

Net linkedDfNetwork() {
  using DF = Net::DirectionFinder;
  using M = Net::DirectionFinding;
  Net n;
  // ww and ifm have no bearing error of their own, so theirs comes from the link alone; sheet adds
  // a floor of 0.3 degrees. plain has no link and is heard at every node. The refusal tests use
  // this order.
  n.receivers = {{"ww", station(108.0, 28.0, {})}, {"ifm", station(112.0, 28.5, {})},
                 {"sheet", station(110.5, 32.0, 0.3)}, {"plain", station(109.0, 31.0, 2.0)}};
  auto& ww = std::get<Net::Station>(n.receivers[0].kind);
  ww.link = noiseFigure(8.0, 3.0, 1.0);
  ww.directionFinder = DF{.method = M::watsonWatt};
  auto& ifm = std::get<Net::Station>(n.receivers[1].kind);
  // Noise given as a temperature, where the other two give a noise figure, so both branches of the
  // budget are run.
  ifm.link = Net::Link{.systemTemperatureK = 1500.0};
  ifm.directionFinder = DF{.method = M::interferometer, .apertureM = 1.5};
  auto& sheet = std::get<Net::Station>(n.receivers[2].kind);
  sheet.link = noiseFigure(10.0);
  sheet.directionFinder = DF{.method = M::datasheet, .sigmaDeg = 1.0, .referenceSnrDb = 20.0};
  n.measurements = {bearing("ww"), bearing("ifm"), bearing("sheet"), bearing("plain")};
  // B T is 2500, so integration lifts the input SNR by about 34 dB before the detection test.
  n.emitter = Net::Emitter{.eirpDbw = -45.0, .carrierHz = 150e6, .bandwidthHz = 25e3, .durationS = 0.1};
  return n;
}

Net groundTdoaNetwork() {
  Net n;
  n.receivers = {{"g1", station(108.5, 28.5, {}, 20e-9)}, {"g2", station(111.5, 28.5, {})},
                 {"g3", station(110.0, 31.5, {})}, {"g4", station(112.0, 32.0, {}, {}, {}, 350e3)}};
  for (auto& r : n.receivers) std::get<Net::Station>(r.kind).link = noiseFigure(6.0, 2.0);
  // All three share g1, twice in first place and once in second, which exercises both signs of the
  // shared noise. Only g1 has a floor; the others rest on the link term alone.
  n.measurements = {tdoa("g1", "g2"), tdoa("g1", "g3"), tdoa("g4", "g1")};
  // The rms bandwidth is given and so replaces the 288.7 kHz that a flat spectrum of 1 MHz would
  // imply.
  n.emitter = Net::Emitter{.eirpDbw = -15.0, .carrierHz = 400e6, .bandwidthHz = 1e6, .durationS = 1e-3,
                           .rmsBandwidthHz = 350e3};
  return n;
}

Net linkedSatelliteNetwork() {
  Net n = satelliteNetwork();
  // The plain carriers go because the emitters bring their own; a plain carrier that disagrees
  // with the emitter's is refused.
  n.carrierHz.reset();
  n.referenceCarrierHz.reset();
  for (auto& r : n.receivers) std::get<Net::Satellite>(r.kind).link = Net::Link{.lossesDb = 1.0, .gOverTDbk = -5.0};
  // Limits s2 to below 40 dBHz however strong its uplink, and makes it the weak end of its
  // differences.
  std::get<Net::Satellite>(n.receivers[1].kind).link->downlinkCn0Dbhz = 40.0;
  n.emitter = Net::Emitter{.eirpDbw = 10.0, .carrierHz = 6e9, .bandwidthHz = 1e5, .durationS = 1.0,
                           .rmsDurationS = 0.2};
  // Differs from the emitter in carrier, bandwidth, duration and power, so that using the wrong
  // signal for the reference terms would show.
  n.referenceEmitter = Net::Emitter{.eirpDbw = 20.0, .carrierHz = 5.9e9, .bandwidthHz = 2e5, .durationS = 0.5};
  return n;
}

Net linkedMixedNetwork() {
  Net n = mixedNetwork();
  auto& g1 = std::get<Net::Station>(n.receivers[0].kind);
  g1.link = noiseFigure(5.0);
  g1.directionFinder = Net::DirectionFinder{.method = Net::DirectionFinding::datasheet, .sigmaDeg = 2.0,
                                            .referenceSnrDb = 15.0};
  std::get<Net::Station>(n.receivers[1].kind).link = noiseFigure(7.0);
  // The list is rewritten because a difference may not join a linked receiver with an unlinked
  // one: g1 and g2 have links, the satellite and g3 have none. Both ways of filling Q thus occur
  // in one network.
  n.measurements = {bearing("g1"), tdoa("g2", "g1"), tdoa("sat", "g3"), bearing("g3")};
  n.emitter = Net::Emitter{.eirpDbw = -35.0, .carrierHz = 300e6, .bandwidthHz = 2e5, .durationS = 0.01};
  n.detectionSnrDb = 12.0;
  return n;
}

Net linkedReferenceNetwork() {
  Net n = groundTdoaNetwork();
  n.reference = GeodeticPoint{110.0, 30.0, 0.0};
  n.referenceEmitter = Net::Emitter{.eirpDbw = -5.0, .carrierHz = 400e6, .bandwidthHz = 5e5, .durationS = 2e-3};
  // Without g4's range only detection can drop a measurement here.
  std::get<Net::Station>(n.receivers[3].kind).maxRangeM.reset();
  // 7 dB weaker than in the network it is built from, which shortens the detection distances by a
  // factor of about 2.2.
  n.emitter->eirpDbw = -22.0;
  return n;
}

const std::vector<std::pair<std::string, Net>>& linkedNetworks() {
  static const std::vector<std::pair<std::string, Net>> all = {{"linked df", linkedDfNetwork()},
                                                               {"ground tdoa", groundTdoaNetwork()},
                                                               {"linked satellites", linkedSatelliteNetwork()},
                                                               {"linked mixed", linkedMixedNetwork()},
                                                               {"linked reference", linkedReferenceNetwork()}};
  return all;
}

TEST(NetworkLinks, MatchTheDenseComputation) {
  for (const auto& [name, net] : linkedNetworks()) EXPECT_GT(expectLikeDense(name, net), 50) << name;
}

// The detection edges cross the grid: some measurements are dropped somewhere.
TEST(NetworkLinks, DetectionDropsMeasurementsOnTheGrid) {
  for (const auto& [name, net] : linkedNetworks()) {
    if (name == "linked satellites") continue;  // heard everywhere
    std::vector<std::uint32_t> used(nodeGrid().nodeCount());
    computeMeasurementsUsedInto(net, nodeGrid(), used);
    // One bit for each measurement: four of them give 15. The shift needs fewer than 32
    // measurements, which these networks keep well below.
    const std::uint32_t all = (std::uint32_t{1} << net.measurements.size()) - 1;
    EXPECT_TRUE(std::any_of(used.begin(), used.end(), [&](std::uint32_t w) { return w != all; })) << name;
    // With the line above this demands both sorts of node, so the edge does lie inside the grid.
    EXPECT_TRUE(std::any_of(used.begin(), used.end(), [&](std::uint32_t w) { return w == all; })) << name;
  }
}

TEST(NetworkLinks, EveryPathGivesTheSameBits) { expectTheSameBitsOnEveryPath(linkedNetworks()); }

// A batch of networks, each map on one thread, holds each network's own map bit for bit,
// for the GDOP and an error product, whatever the thread count; every index is handed over
// once.
TEST(NetworkBatch, EachMapIsThatNetworksOwn) {
  std::vector<Net> batch;
  for (const auto& entry : networks()) batch.push_back(entry.second);
  for (const auto& entry : linkedNetworks()) batch.push_back(entry.second);
  const Grid& grid = nodeGrid();
  // Pointers to members choose the product, so one loop covers both.
  for (auto product : {&ErrorMapSpans::gdop, &ErrorMapSpans::cep90})
    for (unsigned threads : {1u, 3u, 0u}) {
      std::vector<std::vector<double>> found(batch.size());
      std::vector<int> calls(batch.size(), 0);
      forEachNetworkMap(batch, grid, product,
                        [&](std::size_t k, std::span<const double> values) {
                          // The values are copied out during the call, and the test keeps no view
                          // of the buffer it is handed. Each index writes to its own elements, so
                          // the threads need no lock.
                          found[k].assign(values.begin(), values.end());
                          ++calls[k];  // each index from one thread only
                        },
                        {threads, Evaluation::fastest});
      for (std::size_t k = 0; k < batch.size(); ++k) {
        EXPECT_EQ(calls[k], 1) << k;
        // The expected map is computed alone, outside any batch. The move takes the one product
        // out of the temporary set of error maps.
        const Map expected = product == &ErrorMapSpans::gdop ? computeMap(batch[k], grid)
                                                             : std::move(computeErrorMaps(batch[k], grid).cep90);
        EXPECT_TRUE(SameMapBits(expected.values(), found[k])) << k << " threads " << threads;
      }
    }
}

TEST(NetworkBatch, ARefusedNetworkThrowsItsRefusal) {
  std::vector<Net> batch{dfNetwork(), dfNetwork(), dfNetwork()};
  // The faulty network stands in the middle, so good ones come before and after it.
  batch[1].measurements.push_back(bearing("nobody"));
  EXPECT_THROW(forEachNetworkMap(batch, nodeGrid(), &ErrorMapSpans::gdop, [](std::size_t, std::span<const double>) {}),
               NetworkRefusal);
  // No latitudes, hence no nodes: the refusal must come although there is nothing to compute.
  const Grid none(std::vector<double>{}, std::vector<double>{110.0});
  EXPECT_THROW(forEachNetworkMap(batch, none, &ErrorMapSpans::gdop, [](std::size_t, std::span<const double>) {}),
               NetworkRefusal);
}


// The link maps on the map's own nodes: each linked receiver's SNR is the dense link
// budget's, a receiver no measurement names has none and hears nothing, the used words
// are computeMeasurementsUsedInto's and each the conjunction of its receivers' hearing,
// and every thread count gives the same bits.
TEST(NetworkLinks, LinkMapsAreTheDenseBudgetOnTheMapsNodes) {
  struct Maps {
    std::vector<double> snrDb, sigma;
    std::vector<std::uint8_t> heard;
    std::vector<std::uint32_t> used;
  };
  const Grid& grid = nodeGrid();
  const std::size_t nodes = grid.nodeCount();
  const auto linkMaps = [&](const Net& net, unsigned threads) {
    // Receiver figures are laid out receiver by receiver and measurement figures measurement by
    // measurement, each block holding all nodes. The used words have one entry for each node.
    Maps m{std::vector<double>(net.receivers.size() * nodes), std::vector<double>(net.measurements.size() * nodes),
           std::vector<std::uint8_t>(net.receivers.size() * nodes), std::vector<std::uint32_t>(nodes)};
    computeLinkMapsInto(net, grid, {m.snrDb, m.heard, m.sigma, m.used}, {threads});
    return m;
  };
  for (auto [name, net] : linkedNetworks()) {
    // First, so that the network's order of receivers is not the order the plan uses them in.
    net.receivers.insert(net.receivers.begin(), {"unnamed", station(108.0, 28.0, 1.0)});
    // The extra receiver has a working link, so its missing SNR below can come only from no
    // measurement naming it.
    std::get<Net::Station>(net.receivers.front().kind).link = Net::Link{.noiseFigureDb = 3.0};
    const Maps maps = linkMaps(net, 3), oneThread = linkMaps(net, 1);
    // Compared as bytes because the maps hold values that are not numbers, which never compare
    // equal. The integer arrays below need no such care.
    EXPECT_EQ(0, std::memcmp(maps.snrDb.data(), oneThread.snrDb.data(), maps.snrDb.size() * sizeof(double))) << name;
    EXPECT_EQ(0, std::memcmp(maps.sigma.data(), oneThread.sigma.data(), maps.sigma.size() * sizeof(double))) << name;
    EXPECT_EQ(maps.heard, oneThread.heard) << name;
    std::vector<std::uint32_t> used(nodes);
    computeMeasurementsUsedInto(net, grid, used);
    EXPECT_EQ(maps.used, used) << name;
    const auto indexOf = [&](const std::string& receiver) {
      for (std::size_t k = 0; k < net.receivers.size(); ++k)
        if (net.receivers[k].name == receiver) return k;
      // Would point past the arrays if used; the names looked up come from measurements of
      // accepted networks, so it is not reached.
      return net.receivers.size();
    };
    for (std::int32_t i = 0; i < grid.latCount(); ++i)
      for (std::int32_t j = 0; j < grid.lonCount(); ++j) {
        // Nodes run along longitude first, then by latitude.
        const std::size_t node = static_cast<std::size_t>(i) * grid.lonCount() + j;
        const V3 x = ecef(grid.longitudesDeg()[j], grid.latitudesDeg()[i], net.emitterHeightM);
        for (std::size_t k = 0; k < net.receivers.size(); ++k) {
          const Rx r = rxOf(net.receivers[k]);
          const double snr = maps.snrDb[k * nodes + node];
          if (net.receivers[k].name == "unnamed") {
            // Not heard here means not needed; the link itself may well be strong enough.
            EXPECT_TRUE(std::isnan(snr) && maps.heard[k * nodes + node] == 0) << name;
          } else if (r.link) {
            EXPECT_NEAR(snr, static_cast<double>(10 * std::log10(snrOf(r, *net.emitter, x))), 1e-9) << name;
          } else {
            // No link means no SNR, yet such a receiver can still be heard, so its heard flag is
            // tested only through the measurements below.
            EXPECT_TRUE(std::isnan(snr)) << name;
          }
        }
        for (std::size_t m = 0; m < net.measurements.size(); ++m) {
          const Net::Measurement& meas = net.measurements[m];
          const bool heard = maps.heard[indexOf(meas.first) * nodes + node] &&
                             (meas.second.empty() || maps.heard[indexOf(meas.second) * nodes + node]);
          // The shift binds before the mask, so this reads bit m of the node's word.
          EXPECT_EQ(heard, (maps.used[node] >> m & 1u) != 0) << name << " measurement " << m;
        }
      }
  }
  const Net net = linkedDfNetwork();
  // One element short on purpose: a wrong size of any one buffer must be refused rather than
  // written past. The other three are right.
  std::vector<double> snr(net.receivers.size() * nodes), sigma(net.measurements.size() * nodes - 1);
  std::vector<std::uint8_t> heard(net.receivers.size() * nodes);
  std::vector<std::uint32_t> used(nodes);
  EXPECT_THROW(computeLinkMapsInto(net, grid, {snr, heard, sigma, used}), std::invalid_argument);
}

// A node just inside a station's detection range uses its bearing, one just beyond does
// not: the edge found on the meridian through the station by bisection of the dense SNR.
TEST(NetworkLinks, ABearingIsUsedJustInsideTheDetectionRange) {
  const Net net = linkedDfNetwork();
  // ww keeps a pointer into net, which lives to the end of the test.
  const Rx ww = rxOf(net.receivers[0]);
  const L threshold = std::pow(10.0L, L(net.detectionSnrDb) / 10);
  const auto rho = [&](L latDeg) {
    return snrOf(ww, *net.emitter, ecef(108.0, latDeg, 0.0)) * net.emitter->bandwidthHz * net.emitter->durationS;
  };
  // The station's own latitude is certainly inside, and 40 degrees is asserted to be outside. The
  // search needs one end on each side.
  L near = 28.0, far = 40.0;
  ASSERT_LT(rho(far), threshold);
  // near stays at or above the threshold and far below it at each step. Eighty halvings of 12
  // degrees go below the resolution of long double, so both end at the edge.
  for (int step = 0; step < 80; ++step) (rho((near + far) / 2) >= threshold ? near : far) = (near + far) / 2;
  // 1e-5 degrees is about 1.1 m along the meridian, close to the edge yet far more than rounding
  // can shift it.
  for (const auto& [offsetDeg, heard] : {std::pair{-1e-5, true}, std::pair{1e-5, false}}) {
    const Grid node(std::vector<double>{static_cast<double>(near) + offsetDeg}, std::vector<double>{108.0});
    std::vector<std::uint32_t> used(1);
    computeMeasurementsUsedInto(net, node, used);
    EXPECT_EQ((used[0] & 1u) != 0, heard) << offsetDeg;
    // Bit 3 is the fourth measurement, the bearing of plain.
    EXPECT_EQ(used[0] & 8u, 8u) << "the unlinked station sees every node";
  }
}

// The refusals of link budgets, each by receiver and key.
TEST(NetworkLinks, RefusalsNameTheReceiverAndKey) {
  struct Case {
    std::string receiver;
    std::string key;
    std::function<void(Net&)> change;
  };
  const auto ww = [](Net& n) -> Net::Station& { return std::get<Net::Station>(n.receivers[0].kind); };
  const std::vector<Case> cases = {
      {"ww", "link", [&](Net& n) { ww(n).link->systemTemperatureK = 300.0; }},
      {"ww", "link", [&](Net& n) { ww(n).link->noiseFigureDb.reset(); }},
      {"ww", "link.gOverTDbk", [&](Net& n) {
         // The noise figure must go first; with two sources of noise given the refusal would name
         // the whole link, as in the first case.
         ww(n).link->noiseFigureDb.reset();
         ww(n).link->gOverTDbk = -10.0;
       }},
      {"ww", "link.gainDbi", [&](Net& n) { ww(n).link->gainDbi = INFINITY; }},
      {"ifm", "link.systemTemperatureK", [](Net& n) {
         std::get<Net::Station>(n.receivers[1].kind).link->systemTemperatureK = 0.0;
       }},
      {"ifm", "directionFinder.apertureM", [](Net& n) {
         std::get<Net::Station>(n.receivers[1].kind).directionFinder->apertureM = -1.0;
       }},
      {"sheet", "directionFinder.sigmaDeg", [](Net& n) {
         std::get<Net::Station>(n.receivers[2].kind).directionFinder->sigmaDeg.reset();
       }},
      {"ww", "directionFinder", [&](Net& n) { ww(n).directionFinder.reset(); }},
      {"plain", "directionFinder", [](Net& n) {
         std::get<Net::Station>(n.receivers[3].kind).directionFinder = Net::DirectionFinder{};
       }},
      {"", "emitter.bandwidthHz", [](Net& n) { n.emitter->bandwidthHz = 0.0; }},
      {"", "emitter.durationS", [](Net& n) { n.emitter->durationS = -0.1; }},
      {"", "emitter.durationS", [](Net& n) { n.emitter->durationS = 1e-5; }},  // B T below 1
      {"", "emitter.eirpDbw", [](Net& n) { n.emitter->eirpDbw = NAN; }},
      {"", "emitter", [](Net& n) { n.emitter.reset(); }},
      {"", "carrierHz", [](Net& n) { n.carrierHz = 151e6; }},
      {"", "detectionSnrDb", [](Net& n) { n.detectionSnrDb = NAN; }},
      {"", "measurements", [](Net& n) {
         // Both ends get a time error, so that the refusal is about mixing a linked with an
         // unlinked receiver and not about a missing figure.
         std::get<Net::Station>(n.receivers[3].kind).sigmaTimeS = 1e-8;
         std::get<Net::Station>(n.receivers[0].kind).sigmaTimeS = 1e-8;
         n.measurements.push_back(tdoa("ww", "plain"));  // linked with unlinked
       }},
  };
  for (const Case& c : cases) {
    // A fresh network for each case, so changes do not pile up.
    Net net = linkedDfNetwork();
    c.change(net);
    try {
      check(net);
      ADD_FAILURE() << "accepted: " << c.receiver << " " << c.key;
    } catch (const NetworkRefusal& refusal) {
      EXPECT_EQ(refusal.receiver(), c.receiver) << refusal.what();
      EXPECT_EQ(refusal.key(), c.key) << refusal.what();
    }
  }
  // The reference: its carrier is the reference emitter's, and every receiver of a
  // corrected difference hears it.
  Net carrier = linkedReferenceNetwork();
  carrier.referenceCarrierHz = 401e6;
  EXPECT_THROW(check(carrier), NetworkRefusal);
  Net unheard = linkedReferenceNetwork();
  // 75 dB below the fixture's -5 dBW, which takes it under the detection threshold at the
  // stations.
  unheard.referenceEmitter->eirpDbw = -80.0;
  try {
    check(unheard);
    ADD_FAILURE() << "a reference nobody hears accepted";
  } catch (const NetworkRefusal& refusal) {
    // The first receiver of measurement 0 is named, although the others do not hear the reference
    // either.
    EXPECT_EQ(refusal.receiver(), "g1") << refusal.what();
    EXPECT_EQ(refusal.key(), "link") << refusal.what();
    EXPECT_EQ(refusal.measurement(), std::optional<std::size_t>{0}) << refusal.what();
  }
}

// The words of computeMeasurementsUsedInto name exactly what the map uses: at every node
// the map equals that of the network listing only the measurements its word marks.
TEST(NetworkVisibility, MeasurementsUsedAreThoseTheMapUses) {
  Net net = mixedNetwork();
  // Shorter than the fixture's 600 km, so that g1's two measurements drop out within the grid.
  std::get<Net::Station>(net.receivers[0].kind).maxRangeM = 250e3;
  // Low and to the north: above a 25 deg mask over the grid's northern rows only.
  net.receivers.push_back({"low", satellite({geodeticToEcef({110.0, 40.0, 800e3}), {0.0, 0.0, 0.0}}, 20e-9)});
  net.measurements.push_back(tdoa("low", "g2"));
  net.elevationMaskDeg = 25.0;
  const Grid& grid = nodeGrid();
  const Map map = computeMap(net, grid);
  std::vector<std::uint32_t> used(grid.nodeCount());
  computeMeasurementsUsedInto(net, grid, used, {3});
  std::vector<std::uint32_t> oneThread(grid.nodeCount());
  computeMeasurementsUsedInto(net, grid, oneThread, {1});
  EXPECT_EQ(used, oneThread);
  // Sorted in a copy, because used must keep its node order for the comparison below. The count of
  // distinct words shows that the fixture has at least three different sets of measurements.
  std::vector<std::uint32_t> words(used);
  std::sort(words.begin(), words.end());
  EXPECT_GE(std::unique(words.begin(), words.end()) - words.begin(), 3) << "the fixture should drop several";
  for (std::int32_t i = 0; i < grid.latCount(); ++i)
    for (std::int32_t j = 0; j < grid.lonCount(); ++j) {
      const std::uint32_t word = used[static_cast<std::size_t>(i) * grid.lonCount() + j];
      Net kept = net;
      // The receivers stay, so only the list of measurements differs from the full network.
      kept.measurements.clear();
      for (std::size_t m = 0; m < net.measurements.size(); ++m)
        if (word >> m & 1u) kept.measurements.push_back(net.measurements[m]);
      const double value = map.at(i, j);
      // Handled apart since a network without measurements is refused and could not be computed
      // alone.
      if (kept.measurements.empty()) {
        EXPECT_TRUE(std::isinf(value)) << i << ", " << j;
        continue;
      }
      // Built from the grid's own axis values, so the single node has exactly the same coordinates
      // and not a recomputed step.
      const Grid node(std::vector<double>{grid.latitudesDeg()[i]}, std::vector<double>{grid.longitudesDeg()[j]});
      const Map alone = computeMap(kept, node);
      // Near rejects two infinities, so in this fixture each node with any measurement left must
      // also have a fix.
      EXPECT_TRUE(Near(alone.values()[0], value, 1e-12)) << i << ", " << j << " word " << word;
    }
  std::vector<std::uint32_t> wrongSize(grid.nodeCount() - 1);
  EXPECT_THROW(computeMeasurementsUsedInto(net, grid, wrongSize), std::invalid_argument);
}

// A node on a receiver of a used measurement is not a number; one measurement fixes
// nothing.
TEST(NetworkBound, OnAReceiverAndWithoutAFix) {
  Net net = dfNetwork();
  net.receivers[0].kind = station(110.0, 30.0, 1.0);
  // station() places receivers 50 m high, so the emitter must be at 50 m to coincide with it. The
  // bearing's gradient is then 0/0.
  net.emitterHeightM = 50.0;
  const Map on = computeMap(net, Grid({30.0, 30.0, 110.0, 110.0}, 1.0));
  EXPECT_TRUE(std::isnan(on.values()[0]));
  Net single = dfNetwork();
  single.measurements = {bearing("df2")};
  const ErrorMaps maps = computeErrorMaps(single, nodeGrid());
  // One bearing gives a line and not a point. The result is an infinite radius, kept distinct from
  // the not-a-number of a node on a receiver.
  for (double v : maps.cep50.values()) EXPECT_TRUE(std::isinf(v)) << v;
}

// A change to the DF network, and the words its refusal must hold.
struct RefusalCase {
  const char* expected;
  std::function<void(Net&)> change;
};

// Each change to the DF network is refused, with its words in the message.
void expectRefusals(const std::vector<RefusalCase>& cases) {
  for (const RefusalCase& c : cases) {
    Net net = dfNetwork();
    c.change(net);
    try {
      // Runs a real map on a single node instead of calling check, so the refusal is shown to
      // reach a caller of computeMap. It is caught by its standard base type.
      computeMap(net, Grid({30.0, 30.0, 110.0, 110.0}, 1.0));
      ADD_FAILURE() << "not refused: " << c.expected;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
  }
}

// What a network refuses, each by the name of what is wrong.
TEST(NetworkRefusals, NameTheReceiverOrMeasurement) {
  const std::vector<RefusalCase> cases = {
      {"receiver 'df2': no bearing error given", [](Net& n) { std::get<Net::Station>(n.receivers[1].kind).sigmaBearingDeg.reset(); }},
      {"receiver 'df2': the bearing error must be", [](Net& n) { std::get<Net::Station>(n.receivers[1].kind).sigmaBearingDeg = 0.0; }},
      {"receiver 'df2': the bearing error must be", [](Net& n) { std::get<Net::Station>(n.receivers[1].kind).sigmaBearingDeg = -1.0; }},
      {"receiver 'df1': the bearing error must be", [](Net& n) { std::get<Net::Station>(n.receivers[0].kind).sigmaBearingDeg = NAN; }},
      {"measurement 3 (bearing nowhere): the network has no receiver 'nowhere'", [](Net& n) { n.measurements.push_back(bearing("nowhere")); }},
      {"measurement 3 (bearing s1): receiver 's1' is a satellite", [](Net& n) {
         // The added satellite is valid in itself, and measurement 3 is the one appended; each
         // case should have only the fault it is named for.
         n.receivers.push_back({"s1", satellite(kGeo1, 1e-8)});
         n.measurements.push_back(bearing("s1"));
       }},
      {"carrierHz: none given; measurement 3 (fdoa s1 s2), a frequency difference, needs the emitter's carrier", [](Net& n) {
         n.receivers.push_back({"s1", satellite(kGeo1, 1e-8, 0.1)});
         n.receivers.push_back({"s2", satellite(kGeo2, 1e-8, 0.1)});
         n.measurements.push_back(fdoa("s1", "s2"));
       }},
      {"receiver 's2': no frequency error given, which measurement 3 (fdoa s1 s2) needs", [](Net& n) {
         n.receivers.push_back({"s1", satellite(kGeo1, 1e-8, 0.1)});
         n.receivers.push_back({"s2", satellite(kGeo2, 1e-8)});
         n.measurements.push_back(fdoa("s1", "s2"));
         // The carrier is given, because a missing one would be a second ground for refusal.
         n.carrierHz = 1e9;
       }},
      {"measurement 5 (tdoa s1 s3): closes a loop of time differences", [](Net& n) {
         // They become receivers 3 to 5, the latter two then moved to other orbits. The third
         // difference equals the sum of the first two, errors included, so it would add no
         // information and make Q singular.
         for (const char* s : {"s1", "s2", "s3"}) n.receivers.push_back({s, satellite(kGeo1, 1e-8)});
         n.receivers[4].kind = satellite(kGeo2, 1e-8);
         n.receivers[5].kind = satellite(kGeo3, 1e-8);
         n.measurements.push_back(tdoa("s1", "s2"));
         n.measurements.push_back(tdoa("s2", "s3"));
         n.measurements.push_back(tdoa("s1", "s3"));
       }},
      {"measurement 3 (tdoa df1 df1): a difference of a receiver with itself", [](Net& n) {
         // Gives the time error the kind needs, so that only the pair itself is wrong. The next
         // case does the same for a pair repeated in reverse order.
         std::get<Net::Station>(n.receivers[0].kind).sigmaTimeS = 1e-8;
         n.measurements.push_back(tdoa("df1", "df1"));
       }},
      {"measurement 3 (bearing df1): repeats measurement 0 (bearing df1)", [](Net& n) { n.measurements.push_back(bearing("df1")); }},
      {"measurement 4 (tdoa df2 df1): repeats measurement 3 (tdoa df1 df2)", [](Net& n) {
         for (auto& r : n.receivers) std::get<Net::Station>(r.kind).sigmaTimeS = 1e-8;
         n.measurements.push_back(tdoa("df1", "df2"));
         n.measurements.push_back(tdoa("df2", "df1"));
       }},
      {"satellite 'far' sees the reference at elevation -", [](Net& n) {
         n.receivers.push_back({"far", satellite({{14766141.4, -39493839.2, 0.0}, {}}, 1e-8)});
         std::get<Net::Station>(n.receivers[0].kind).sigmaTimeS = 1e-8;
         n.measurements.push_back(tdoa("df1", "far"));
         n.reference = GeodeticPoint{110.0, 30.0, 0.0};
       }},
      {"receiver 'df3': the maximum range must be positive", [](Net& n) { std::get<Net::Station>(n.receivers[2].kind).maxRangeM = 0.0; }},
      {"receiver 's1': the position error must be 0 or within", [](Net& n) {
         n.receivers.push_back({"s1", satellite(kGeo1, 1e-8, {}, -5.0)});
       }},
      {"the name 'df1' is given twice", [](Net& n) { n.receivers.push_back(n.receivers[0]); }},
      {"measurements: expected at least one", [](Net& n) { n.measurements.clear(); }},
      {"carrierHz: expected a frequency within", [](Net& n) { n.carrierHz = -1.0; }},
      {"elevationMaskDeg", [](Net& n) { n.elevationMaskDeg = 95.0; }},
      {"emitterHeightM", [](Net& n) { n.emitterHeightM = INFINITY; }},
  };
  expectRefusals(cases);
}

// Figures beyond the ranges in which the arithmetic holds, each refused by the receiver and
// key (today's finite extremes gave an all-NaN map, as if every node were on a receiver);
// and names with a NUL, whole in the message, which a C string would cut there.
TEST(NetworkRefusals, FiguresBeyondTheirRangesByName) {
  // Adds a frequency difference with everything else in order, so the figure passed in is the only
  // thing to refuse.
  const auto addSatellite = [](Net& n, const EcefState& state, double posM = 0.0, double velMps = 0.0) {
    n.receivers.push_back({"s1", satellite(state, 1e-8, 0.1, posM, velMps)});
    n.receivers.push_back({"s2", satellite(kGeo2, 1e-8, 0.1)});
    n.measurements.push_back(fdoa("s1", "s2"));
    n.carrierHz = 1e9;
  };
  // Keeps the direction and changes the distance: a geostationary radius of about 4.2e7 m times 30
  // is some 1.26e9 m, just over the limit.
  const auto moved = [](EcefPoint p, double factor) { return EcefState{{p.x * factor, p.y * factor, p.z * factor}, {}}; };
  // The length is passed because a constructor from a plain literal would stop at the NUL and give
  // df. The raw strings below expect it written out as a backslash and a zero.
  const std::string nul("df\0x", 4);
  const std::vector<RefusalCase> cases = {
      {"receiver 'df2': the bearing error must be 0 or within [1e-30, 1e+30] deg, got 1e-300",
       [](Net& n) { std::get<Net::Station>(n.receivers[1].kind).sigmaBearingDeg = 1e-300; }},
      {"receiver 'df2': the bearing error must be 0 or within", [](Net& n) { std::get<Net::Station>(n.receivers[1].kind).sigmaBearingDeg = 2e30; }},
      {"receiver 'df1': the time error must be 0 or within [1e-30, 1e+30] s, got 1e-31",
       [](Net& n) { std::get<Net::Station>(n.receivers[0].kind).sigmaTimeS = 1e-31; }},
      {"receiver 'df3': the frequency error must be 0 or within", [](Net& n) { std::get<Net::Station>(n.receivers[2].kind).sigmaFreqHz = 1e300; }},
      {"receiver 's1': the position error must be 0 or within", [&](Net& n) { addSatellite(n, kGeo1, 1e31); }},
      {"receiver 's1': the velocity error must be 0 or within", [&](Net& n) { addSatellite(n, kGeo1, 0.0, 1e-300); }},
      {"receiver 'df3': the height must be within [-1e+08, 1e+08] m, got 1e+300",
       [](Net& n) { std::get<Net::Station>(n.receivers[2].kind).position.heightM = 1e300; }},
      {"receiver 'df1': the height must be within", [](Net& n) { std::get<Net::Station>(n.receivers[0].kind).position.heightM = -1.5e8; }},
      {"reference: the height must be within", [](Net& n) { n.reference = GeodeticPoint{110.0, 30.0, 1e300}; }},
      {"emitterHeightM: expected a height within [-1e+08, 1e+08] m, got 1e+300", [](Net& n) { n.emitterHeightM = 1e300; }},
      {"receiver 's1': the speed must be below", [&](Net& n) { addSatellite(n, {kGeo1.position, {1e150, 0.0, 0.0}}); }},
      {"receiver 's1': the speed must be below", [&](Net& n) { addSatellite(n, {kGeo1.position, {0.0, 299792458.0, 0.0}}); }},
      {"receiver 's1': the position must be within 1e+09 m of the Earth's centre",
       [&](Net& n) { addSatellite(n, moved(kGeo1.position, 30.0)); }},
      {"receiver 's1': the position must be within", [&](Net& n) { addSatellite(n, moved(kGeo1.position, 1e290)); }},
      {"carrierHz: expected a frequency within [3000, 3e+12] Hz, got 1e+300", [](Net& n) { n.carrierHz = 1e300; }},
      {"carrierHz: expected a frequency within", [](Net& n) { n.carrierHz = 2999.0; }},
      {"referenceCarrierHz: expected a frequency within", [](Net& n) { n.referenceCarrierHz = 3.1e12; }},
      {R"(receiver 'df\0x': the bearing error must be within)", [&](Net& n) {
         n.receivers[0].name = nul;
         // The measurement is renamed with its receiver; otherwise it would name one that no
         // longer exists.
         n.measurements[0].first = nul;
         std::get<Net::Station>(n.receivers[0].kind).sigmaBearingDeg = 0.0;
       }},
      {R"(measurement 3 (bearing df\0x): the network has no receiver 'df\0x')",
       [&](Net& n) { n.measurements.push_back(bearing(nul)); }},
  };
  expectRefusals(cases);
}

// A refusal carries its subject apart from its text: the receiver whose field is refused,
// the field (a receiver's or the network's), and the measurement it is about or that
// needs the value. gdop::check refuses exactly what a map refuses, and so does a map of
// no node, which visits nothing that would build the model.
TEST(NetworkRefusals, CarryTheReceiverTheKeyAndTheMeasurement) {
  struct Case {
    std::string receiver;
    std::string key;
    // Empty where a value is wrong by itself, whatever uses it. A number where a measurement needs
    // the value or is itself at fault.
    std::optional<std::size_t> measurement;
    std::function<void(Net&)> change;
  };
  // The satellites become receivers 3 and 4, which the cases below index.
  const auto withSatellites = [](Net& n) {
    n.receivers.push_back({"s1", satellite(kGeo1, 1e-8, 0.1)});
    n.receivers.push_back({"s2", satellite(kGeo2, 1e-8, 0.1)});
  };
  const std::vector<Case> cases = {
      {"df2", "sigmaBearingDeg", 1, [](Net& n) { std::get<Net::Station>(n.receivers[1].kind).sigmaBearingDeg.reset(); }},
      {"df2", "sigmaBearingDeg", 1, [](Net& n) { std::get<Net::Station>(n.receivers[1].kind).sigmaBearingDeg = 0.0; }},
      {"df1", "sigmaTimeS", {}, [](Net& n) { std::get<Net::Station>(n.receivers[0].kind).sigmaTimeS = -1.0; }},
      {"df3", "maxRangeM", {}, [](Net& n) { std::get<Net::Station>(n.receivers[2].kind).maxRangeM = 0.0; }},
      {"df3", "position", {}, [](Net& n) { std::get<Net::Station>(n.receivers[2].kind).position.latDeg = 91.0; }},
      {"s1", "state", {}, [&](Net& n) {
         withSatellites(n);
         std::get<Net::Satellite>(n.receivers[3].kind).state.velocity = {3e8, 0.0, 0.0};
       }},
      {"s2", "sigmaPosM", {}, [&](Net& n) {
         withSatellites(n);
         std::get<Net::Satellite>(n.receivers[4].kind).sigmaPosM = 1e31;
       }},
      {"", "carrierHz", 3, [&](Net& n) {
         withSatellites(n);
         n.measurements.push_back(fdoa("s1", "s2"));
       }},
      {"", "reference", 3, [](Net& n) {
         n.receivers.push_back({"far", satellite({{14766141.4, -39493839.2, 0.0}, {}}, 1e-8)});
         std::get<Net::Station>(n.receivers[0].kind).sigmaTimeS = 1e-8;
         n.measurements.push_back(tdoa("df1", "far"));
         n.reference = GeodeticPoint{110.0, 30.0, 0.0};
       }},
      {"", "measurements", 3, [](Net& n) { n.measurements.push_back(bearing("nowhere")); }},
      {"", "measurements", 3, [](Net& n) { n.measurements.push_back(bearing("df2")); }},
      // A value of Kind that names no kind is refused, not mapped by some kind's formula.
      {"", "measurements", 3, [](Net& n) {
         // The table's size is one past its last kind, so this stays an unknown kind when the
         // table grows.
         n.measurements.push_back({static_cast<Net::Kind>(kMeasurementKinds.size()), "df1", "df2"});
       }},
      {"", "receivers", {}, [](Net& n) { n.receivers.push_back(n.receivers[0]); }},
      {"", "emitterHeightM", {}, [](Net& n) { n.emitterHeightM = NAN; }},
      {"", "measurements", {}, [](Net& n) { n.measurements.clear(); }},
  };
  const Grid node({30.0, 30.0, 110.0, 110.0}, 1.0);
  // A grid with longitudes but no latitudes, hence without nodes.
  const Grid none(std::vector<double>{}, std::vector<double>{110.0});
  for (const Case& c : cases) {
    Net net = dfNetwork();
    c.change(net);
    const std::string label = c.receiver + " " + c.key;
    std::string checked;
    try {
      check(net);
      ADD_FAILURE() << "not refused: " << label;
    } catch (const NetworkRefusal& e) {
      EXPECT_EQ(e.receiver(), c.receiver) << e.what();
      EXPECT_EQ(e.key(), c.key) << e.what();
      EXPECT_EQ(e.measurement(), c.measurement) << e.what();
      // The message is the subject, a colon and the reason, so a host can show the reason alone
      // beside its own name for the field.
      EXPECT_TRUE(std::string(e.what()).ends_with(": " + e.reason())) << e.what();
      checked = e.what();
    }
    for (const Grid* grid : {&node, &none}) {
      try {
        computeMap(net, *grid);
        ADD_FAILURE() << "map not refused: " << label;
      } catch (const NetworkRefusal& e) {
        // The text must be the same whichever way the refusal is reached; checked was filled by
        // the call to check above.
        EXPECT_EQ(e.what(), checked);
      }
    }
    // Empty is the right size for a grid without nodes, so the network is the only ground for
    // refusal.
    std::vector<std::uint32_t> used;
    EXPECT_THROW(computeMeasurementsUsedInto(net, none, used), NetworkRefusal) << label;
  }
  for (const auto& [name, net] : networks()) EXPECT_NO_THROW(check(net)) << name;
}

// The table of kinds and the model agree: each kind is refused by its name in words and
// by its figure's key where a receiver lacks that figure.
TEST(NetworkKinds, TheModelNeedsTheFigureEachKindNames) {
  for (std::size_t k = 0; k < kMeasurementKinds.size(); ++k) {
    const MeasurementKind& kind = kMeasurementKinds[k];
    Net net;
    // Both stations hold all three figures, so any kind is accepted first; then only the one named
    // by the table is taken from the first.
    net.receivers = {{"a", station(108.0, 28.0, 1.0, 1e-8, 0.1)}, {"b", station(112.0, 28.5, 1.0, 1e-8, 0.1)}};
    net.carrierHz = 1e9;
    // The table's index serves as the kind's value, so the table must keep the order of the
    // enumeration.
    net.measurements = {{static_cast<Net::Kind>(k), "a", kind.receiverCount == 2 ? "b" : ""}};
    EXPECT_NO_THROW(check(net)) << kind.name;
    (std::get<Net::Station>(net.receivers[0].kind).*kind.figure.station).reset();
    try {
      check(net);
      ADD_FAILURE() << kind.name << " without its figure";
    } catch (const NetworkRefusal& e) {
      EXPECT_EQ(e.key(), kind.figure.key) << e.what();
      EXPECT_NE(std::string(e.what()).find(std::string("no ") + kind.figure.name), std::string::npos) << e.what();
    }
  }
}

// Every kind of the table is measured by some network the tests above hold to the rows'
// finite differences and the dense bound: a kind the library gains is held to them too.
TEST(NetworkKinds, EachIsMeasuredByATestedNetwork) {
  // Looks only at the three hand-made networks, since these are the ones held to finite
  // differences. A new kind must be added to one of them and to measured and dense above.
  for (std::size_t k = 0; k < kMeasurementKinds.size(); ++k) {
    bool measured = false;
    for (const auto& [name, net] : networks())
      for (const Net::Measurement& m : net.measurements) measured = measured || m.kind == static_cast<Net::Kind>(k);
    EXPECT_TRUE(measured) << kMeasurementKinds[k].name;
  }
}

// One routine gives a station its axes, a node its own and a host its up: the library's
// localUp is the node's up bit for bit.
TEST(NetworkAxes, TheUpAHostIsGivenIsTheNodes) {
  for (const auto& [lon, lat] : {std::pair{110.0, 30.0}, std::pair{-73.25, -41.5}, std::pair{179.9, 89.0}}) {
    const numerics::LongitudeTerms t = numerics::longitudeTerms(lon);
    const frame::PlaneNode<double> node = frame::planeNode(t.sinLambda, t.cosLambda, numerics::latitudeTerms(lat, 0.0));
    // The height differs from the node's 0 on purpose: up depends on longitude and latitude only.
    const EcefPoint up = localUp({lon, lat, 1234.0});
    EXPECT_TRUE(SameBits(up.x, node.up[0]) && SameBits(up.y, node.up[1]) && SameBits(up.z, node.up[2]))
        << lon << ", " << lat;
  }
}

// Every error figure scaled by one power of two scales Q by its square: the GDOP, radii
// and axes scale by it exactly and the orientation stays, bit for bit, as long as nothing
// leaves the range of normal doubles on the way (F's determinant is a fourth power of the
// whitened rows). Scaled until the smallest figure reaches the lower bound, or the
// largest the upper one, each network keeps that.
TEST(NetworkRanges, FiguresAtTheEdgesScaleTheMapsExactly) {
  const auto scaled = [](Net net, int exponent) {
    // Takes plain and optional figures alike and leaves an absent one absent. ldexp changes only
    // the exponent, so it is exact as long as the result stays a normal number.
    const auto scale = [&](auto& figure) {
      if constexpr (std::is_same_v<std::decay_t<decltype(figure)>, double>)
        figure = std::ldexp(figure, exponent);
      else if (figure)
        *figure = std::ldexp(*figure, exponent);
    };
    for (Net::Receiver& r : net.receivers) {
      if (auto* s = std::get_if<Net::Station>(&r.kind)) {
        scale(s->sigmaBearingDeg), scale(s->sigmaTimeS), scale(s->sigmaFreqHz);
      } else {
        auto& sat = std::get<Net::Satellite>(r.kind);
        scale(sat.sigmaTimeS), scale(sat.sigmaFreqHz), scale(sat.sigmaPosM), scale(sat.sigmaVelMps);
      }
    }
    return net;
  };
  const auto figures = [](const Net& net) {
    std::vector<double> all;
    for (const Net::Receiver& r : net.receivers) {
      std::vector<std::optional<double>> given;
      if (const auto* s = std::get_if<Net::Station>(&r.kind)) {
        given = {s->sigmaBearingDeg, s->sigmaTimeS, s->sigmaFreqHz};
      } else {
        const auto& sat = std::get<Net::Satellite>(r.kind);
        given = {sat.sigmaTimeS, sat.sigmaFreqHz, sat.sigmaPosM, sat.sigmaVelMps};
      }
      for (const auto& f : given)
        if (f && *f > 0.0) all.push_back(*f);
    }
    return std::pair{*std::min_element(all.begin(), all.end()), *std::max_element(all.begin(), all.end())};
  };
  for (const auto& [name, net] : networks()) {
    const ErrorMaps base = computeErrorMaps(net, nodeGrid(), {1});
    const auto [least, greatest] = figures(net);
    // Rounded up so that the least figure does not fall below the bound. With a least figure of
    // 0.5 and the bound 1e-30, log2(2e-30) is about -98.7, so the exponent is -98 and the figure
    // becomes about 1.6e-30.
    const int down = static_cast<int>(std::ceil(std::log2(Net::kLeastErrorFigure / least)));
    // Rounded down for the same reason at the other end: a greatest figure of 2 against 1e30 gives
    // 98.
    const int up = static_cast<int>(std::floor(std::log2(Net::kGreatestErrorFigure / greatest)));
    for (int exponent : {down, up}) {
      SCOPED_TRACE(name + " scaled by 2^" + std::to_string(exponent));
      const ErrorMaps edge = computeErrorMaps(scaled(net, exponent), nodeGrid(), {1});
      for (const ErrorProduct& p : kErrorProducts) {
        std::vector<double> expected((base.*p.map).values().begin(), (base.*p.map).values().end());
        // The orientation depends on ratios within the covariance only, so it must come out
        // unchanged. Infinite values stay infinite under ldexp.
        if (p.map != &ErrorMaps::orientationDeg)
          for (double& v : expected) v = std::ldexp(v, exponent);
        EXPECT_TRUE(SameMapBits(expected, (edge.*p.map).values())) << p.name;
      }
    }
  }
}

// Positions, speeds and carriers at the edges of their ranges, against the dense
// computation in long double.
TEST(NetworkRanges, PositionsSpeedsAndCarriersAtTheEdgesAreTheModels) {
  // Keeps the direction from the Earth's centre and the velocity, and changes only the distance.
  const auto atDistance = [](EcefState s, double metres) {
    const double r = std::hypot(s.position.x, s.position.y, s.position.z);
    s.position = {s.position.x / r * metres, s.position.y / r * metres, s.position.z / r * metres};
    return s;
  };
  // The greatest double below the speed of light, as the speed must be strictly less.
  const double belowLight = std::nextafter(299792458.0, 0.0);
  const std::vector<std::pair<std::string, std::function<void(Net&)>>> cases = {
      {"station high", [](Net& n) { std::get<Net::Station>(n.receivers[0].kind).position.heightM = Net::kGreatestHeightM; }},
      {"station low", [](Net& n) { std::get<Net::Station>(n.receivers[1].kind).position.heightM = -Net::kGreatestHeightM; }},
      {"emitter high", [](Net& n) { n.emitterHeightM = Net::kGreatestHeightM; }},
      {"emitter low", [](Net& n) { n.emitterHeightM = -Net::kGreatestHeightM; }},
      {"satellite far", [&](Net& n) {
         std::get<Net::Satellite>(n.receivers[2].kind).state = atDistance(kGeo1, Net::kGreatestSatelliteDistanceM);
       }},
      {"satellite near light", [&](Net& n) {
         n.receivers.push_back({"fast", satellite({kGeo2.position, {0.0, 0.0, belowLight}}, 30e-9, 0.01, 100.0, 0.1)});
         n.receivers.push_back({"slow", satellite(kGeo3, 30e-9, 0.01, 100.0, 0.1)});
         n.measurements.push_back(fdoa("fast", "slow"));
         // The fast satellite gets a time difference as well, so its position error also ties the
         // two kinds together at this speed.
         n.measurements.push_back(tdoa("fast", "g2"));
         n.carrierHz = Net::kHighestCarrierHz;
       }},
      {"lowest carriers", [](Net& n) {
         n.receivers.push_back({"s2", satellite(kGeo2, 30e-9, 1e-7)});
         // The mixed network's satellite has no frequency error, which the added difference needs.
         // At 3000 Hz one metre per second is about 1e-5 Hz, so an error of 1e-7 Hz keeps the
         // measurement informative.
         std::get<Net::Satellite>(n.receivers[2].kind).sigmaFreqHz = 1e-7;
         n.measurements.push_back(fdoa("sat", "s2"));
         n.carrierHz = Net::kLowestCarrierHz;
       }},
  };
  for (const auto& [name, change] : cases) {
    // Each case starts from the unchanged fixture, so one extreme is tried at a time, save where a
    // case sets several itself.
    Net net = mixedNetwork();
    change(net);
    EXPECT_GT(expectLikeDense(name, net), 100) << name;
  }
}

}  // namespace
}  // namespace gdop::testing
