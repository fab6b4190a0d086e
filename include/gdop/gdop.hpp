// gdop.hpp: the C++ interface of the GDOP map library.
//
// Describe a location system with one of the system types below, lay a Grid over an
// Area, and computeMap gives the GDOP in metres at every node. Angles are in degrees,
// lengths in metres, times in seconds, frequencies in hertz. Error figures may have
// either sign; only their squares enter. A grid that cannot be built raises
// std::invalid_argument naming the bad argument; exhausted memory raises std::bad_alloc.
// Geometry is never rejected: a node where it gives no fix holds +infinity, a node on a
// receiver holds not-a-number.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace gdop {

// A station or reference position: longitude first.
struct GeodeticPoint {
  double lonDeg = 0.0;
  double latDeg = 0.0;
  double heightM = 0.0;  // above the ellipsoid
};

// Earth-centred Earth-fixed coordinates.
struct EcefPoint {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

// A satellite's position (m) and velocity (m/s) on Earth-fixed axes.
struct EcefState {
  EcefPoint position;
  EcefPoint velocity;
};

// The analysed rectangle: latitude first.
struct Area {
  double latMinDeg = 0.0;
  double latMaxDeg = 0.0;
  double lonMinDeg = 0.0;
  double lonMaxDeg = 0.0;
};

// The grid laid over an area: trunc((max - min) / step + 1.0) nodes on each axis, the axis
// values accumulated from the minimum one addition of the step at a time, so the last
// value may lie up to a step below the maximum or a rounding error above it. A negative
// step walks each axis downwards from its first value.
class Grid {
 public:
  // Throws std::invalid_argument when the step or an area bound is not a number, an area
  // bound is infinite, the step is 0, a range is inverted by two steps or more, or the grid would have more
  // than 2^31 - 1 nodes.
  Grid(const Area& area, double stepDeg);

  // A grid on explicit axis values, e.g. axes read from a file or made elsewhere. Every
  // value must be finite; the grid may have at most 2^31 - 1 nodes (std::invalid_argument).
  Grid(std::vector<double> latitudesDeg, std::vector<double> longitudesDeg);

  // Rows [rowBegin, rowEnd) of this grid, with their latitudes taken from this grid's own
  // axis (the values are accumulated sums, which recomputing from a shorter area would
  // not reproduce): a map over the band holds bit for bit those rows of the whole map.
  // Throws std::out_of_range unless 0 <= rowBegin <= rowEnd <= latCount().
  Grid rowBand(std::int32_t rowBegin, std::int32_t rowEnd) const;

  std::int32_t latCount() const { return latCount_; }
  std::int32_t lonCount() const { return lonCount_; }
  std::size_t nodeCount() const {
    return static_cast<std::size_t>(latCount_) * static_cast<std::size_t>(lonCount_);
  }
  // The axis values. An empty grid (a count of 0) keeps both counts but holds no axis
  // values: its other axis may count two billion, and no node needs them.
  const std::vector<double>& latitudesDeg() const { return lat_; }
  const std::vector<double>& longitudesDeg() const { return lon_; }

 private:
  Grid() = default;

  std::int32_t latCount_ = 0;
  std::int32_t lonCount_ = 0;
  std::vector<double> lat_;
  std::vector<double> lon_;
};

namespace frame {
struct MapStorage;
}

// A GDOP map in metres, row by row: the value of latitude row i and longitude column j is
// element i * lonCount() + j. The map owns its values.
class Map {
 public:
  explicit Map(Grid grid);  // all values 0.0
  Map(Map&& other) noexcept;  // other is left without values
  Map& operator=(Map&& other) noexcept;

  const Grid& grid() const { return grid_; }
  std::int32_t latCount() const { return grid_.latCount(); }
  std::int32_t lonCount() const { return grid_.lonCount(); }
  std::span<const double> values() const { return {values_, grid_.nodeCount()}; }
  std::span<double> values() { return {values_, grid_.nodeCount()}; }
  double at(std::int32_t row, std::int32_t col) const;  // throws std::out_of_range

  // Hands the values over as an array released with delete[] (the C interface's freeBuff);
  // a large map's values first move to the front of their storage.
  std::unique_ptr<double[]> releaseValues() &&;

 private:
  // The computation writes every value itself: it takes the storage unfilled, so that
  // each thread first touches the rows it computes; a large map's values start on a
  // 2 MiB boundary inside their storage.
  friend struct frame::MapStorage;
  struct Unfilled {};
  Map(Grid grid, Unfilled);

  Grid grid_;
  std::unique_ptr<double[]> storage_;  // what delete[] releases
  double* values_;                     // the first value, inside storage_
};

// What a node's position covariance P says beyond its trace, one map per product over
// the same grid. The horizontal error ellipse is P's block on the node's local east and
// north (P turned to east, north and up at the geodetic node). A node without a fix
// holds +infinity in every map, a node on a receiver not-a-number, as the GDOP map does.
struct ErrorMaps {
  Map gdop;            // m: the GDOP, bit for bit computeMap's
  Map cep50;           // m: the radius about the true position holding 50 % of the
                       // horizontal error (exact for the Gaussian ellipse, any axis ratio)
  Map cep90;           // m: the same for 90 %
  Map semiMajor;       // m: the ellipse's 1-sigma semi-major axis
  Map semiMinor;       // m: its 1-sigma semi-minor axis
  Map orientationDeg;  // the major axis' direction, clockwise from north, in [0, 180);
                       // 0 for a circle
  Map sigmaUp;         // m: the vertical standard deviation, near zero on the surface
};

// How the nodes are evaluated. Every way gives the same bits.
enum class Evaluation {
  fastest,   // tabulated node geometry, as many nodes per vector instruction as the CPU runs
  baseline,  // the same with the vector width every CPU of the architecture has (SSE2: 2)
  scalar,    // tabulated node geometry, one node at a time
  literal,   // each node converted with its own sin and cos, every product of the
             // covariance formed in full: the reference for the others
};

struct Options {
  unsigned threads = 0;  // 0: all hardware threads
  Evaluation evaluation = Evaluation::fastest;
};

// Two direction-finding stations measuring bearings (azimuths from local north).
struct TwoStationBearing {
  GeodeticPoint station1;
  GeodeticPoint station2;
  double sigmaBearing1Deg = 0.0;
  double sigmaBearing2Deg = 0.0;
};

// The time difference between a satellite and a ground station, and the bearing of a
// direction-finding station; with a reference station the satellite's position error
// enters only through the change of its direction between reference and emitter, and
// the time difference's variance doubles.
struct TdoaBearing {
  EcefPoint satellite;
  GeodeticPoint groundStation;
  GeodeticPoint dfStation;
  std::optional<GeodeticPoint> reference;
  double sigmaTimeS = 0.0;
  double sigmaBearingDeg = 0.0;
  double sigmaSatPosM = 0.0;  // per axis
};

// Two time differences through three satellites, the first common to both.
struct ThreeSatelliteTdoa {
  EcefPoint sat1;
  EcefPoint sat2;
  EcefPoint sat3;
  std::optional<GeodeticPoint> reference;
  double sigmaTimeS = 0.0;
  double sigmaSatPosM = 0.0;  // per axis
};

// One time difference and one frequency difference through two moving satellites,
// corrected with a reference station transmitting on its own carrier.
struct TdoaFdoa {
  EcefState sat1;
  EcefState sat2;
  GeodeticPoint reference;
  double sigmaTimeS = 0.0;
  double sigmaFreqHz = 0.0;
  double sigmaSatPosM = 0.0;    // per axis
  double sigmaSatVelMps = 0.0;  // per axis
  double emitterCarrierHz = 0.0;
  double referenceCarrierHz = 0.0;
};

// Two frequency differences through three moving satellites, the first common to both,
// corrected with a reference station transmitting on its own carrier.
struct ThreeSatelliteFdoa {
  EcefState sat1;
  EcefState sat2;
  EcefState sat3;
  GeodeticPoint reference;
  double sigmaFreqHz = 0.0;
  double sigmaSatPosM = 0.0;    // per axis
  double sigmaSatVelMps = 0.0;  // per axis
  double emitterCarrierHz = 0.0;
  double referenceCarrierHz = 0.0;
};

// Two time differences through two satellites and a ground station (S1 - S2, S1 - G).
struct SatelliteGroundTdoa {
  EcefPoint sat1;
  EcefPoint sat2;
  GeodeticPoint groundStation;
  std::optional<GeodeticPoint> reference;
  double sigmaTimeS = 0.0;
  double sigmaSatPosM = 0.0;  // per axis
};

// Any number and mix of receivers and measurements: bearings at direction-finding
// stations, time differences and frequency differences between any two receivers
// (stations or satellites). Its map is the Cramer-Rao bound of an emitter at
// emitterHeightM above the ellipsoid, on the local tangent plane: P = (G^T Q^-1 G)^-1 from
// the rows G of the measurements a node can use (those whose receivers all see it) and
// their covariance Q, the receivers' noise (a difference's figure is both receivers',
// shared receivers make differences covary) plus the satellites' ephemeris errors. The
// GDOP is sqrt(trace P); a node whose usable measurements do not fix a point holds
// +infinity, one on a receiver of a usable measurement not-a-number. Unlike the six fixed
// systems, a network is refused (a NetworkRefusal, below, naming the receiver, measurement
// or option) when an error figure it uses is missing or not positive, a measurement names a
// receiver it does not have or one that cannot make it, differences of one kind close a
// loop (tdoa(a,b), tdoa(b,c), tdoa(a,c)), or a satellite does not see the reference. Its
// values are the model's to a relative tolerance, not a fixed order of operations; within
// one build every evaluation, target and thread count still gives the same bits (the
// literal evaluation converts each node's longitude itself, the rest as the scalar one).
//
// It also refuses, by receiver and key or by option, a value beyond the range in which
// that arithmetic holds, far beyond any real system:
//  - an error figure other than 0 (none given; for ephemeris, known exactly) outside
//    [1e-30, 1e30] of its unit, and 0 where a measurement uses it. The bound's products
//    reach the fourth power of a position error, figure over gradient (F's determinant, the
//    ellipse's axes), and stay normal doubles for errors within about 1e+-75 m; gradients
//    span some 40 orders of magnitude (a bearing's from 1e-9 to 1e3 rad/m, a frequency
//    difference's up to 1e22 Hz/m a nanometre from a satellite), which leaves 1e+-30;
//  - a height of a station, the reference or the emitter beyond +-1e8 m (above every
//    orbit in use, so a geostationary relay may stand as a station);
//  - a satellite farther than 1e9 m from the Earth's centre (beyond the Moon) or not
//    slower than light;
//  - a carrier outside [3 kHz, 3 THz], from the lowest radio band (VLF) to the top of radio.
// A name with a NUL or another control character appears whole in a refusal, escaped as in C.
//
// Link budgets. Given an emitter, a receiver with a link takes its errors from the signal
// node by node instead of fixed figures: its input SNR gamma_k = A_k / d_k^2 (free space
// from the emitter's EIRP, the receiver's gain, losses and noise, in the bandwidth B; a
// relay's downlink adds its noise), its output SNR rho_k = gamma_k B T, and it hears a node
// where rho_k >= detectionSnrDb. A time difference has the variance (Stein)
// C_tau (1/gamma_a + 1/gamma_b + 1/(gamma_a gamma_b)), C_tau = 1 / (8 pi^2 Brms^2 B T), a
// frequency difference the same with Trms for Brms, a bearing its direction finder's
// variance over rho; a receiver's fixed figures beside its link are floors added in
// quadrature. A measurement is used where all its receivers see and hear the node; the
// reference's own measurement (referenceEmitter, else the emitter, radiating from the
// reference) adds its noise, floors included. Refused by receiver and key ("link.gainDbi",
// "directionFinder.apertureM", "emitter.bandwidthHz", ...): a link without exactly one of
// noiseFigureDb, systemTemperatureK, gOverTDbk, or with gOverTDbk beside gainDbi; a bearing
// from a station without a direction finder or sigmaBearingDeg; a direction finder without
// a link; bandwidth, duration, aperture or temperature not positive; B T below 1; a value
// not finite; a link without an emitter; a carrierHz or referenceCarrierHz other than the
// emitters'; a difference between a linked and an unlinked receiver; a reference not heard
// by a receiver of a corrected measurement.
struct Network {
  // The signal: its power toward the receivers (dBW, isotropic equivalent), carrier,
  // bandwidth B (the noise bandwidth too) and each measurement's integration time T; the
  // RMS bandwidth and duration default to a flat spectrum's B / sqrt(12) and a rectangular
  // envelope's T / sqrt(12).
  struct Emitter {
    double eirpDbw = 0.0;
    double carrierHz = 0.0;
    double bandwidthHz = 0.0;
    double durationS = 0.0;
    std::optional<double> rmsBandwidthHz;
    std::optional<double> rmsDurationS;
  };
  // A receiver's side of the link: gain toward the emitter (none: 0 dBi), losses (cable,
  // pointing, the emitter's antenna toward it), and exactly one noise figure: the noise
  // figure (T_sys = 290 10^(NF/10) K), the system temperature, or G/T (which holds the
  // gain). A relay's downlink C/N0 adds its noise: (C/N0)^-1 = (C/N0)_up^-1 + (C/N0)_down^-1.
  struct Link {
    std::optional<double> gainDbi;
    double lossesDb = 0.0;
    std::optional<double> noiseFigureDb;
    std::optional<double> systemTemperatureK;
    std::optional<double> gOverTDbk;
    std::optional<double> downlinkCn0Dbhz;
  };
  // How a station's bearing error follows its output SNR rho: Watson-Watt 1 / rho; an
  // interferometer of aperture D (a circular array) (lambda / (2 pi D))^2 / rho; a datasheet's
  // sigmaDeg at referenceSnrDb (output SNR), scaled as sigma^2 10^((rho_ref - rho) / 10).
  enum class DirectionFinding { watsonWatt, interferometer, datasheet };
  struct DirectionFinder {
    DirectionFinding method = DirectionFinding::watsonWatt;
    std::optional<double> apertureM;
    std::optional<double> sigmaDeg;
    std::optional<double> referenceSnrDb;
  };
  // A receiver fixed to the Earth. A figure left out is one it does not measure.
  struct Station {
    GeodeticPoint position;
    std::optional<double> sigmaBearingDeg;
    std::optional<double> sigmaTimeS;
    std::optional<double> sigmaFreqHz;
    std::optional<double> maxRangeM;  // it sees nodes no farther than this; none: every node
    std::optional<Link> link;
    std::optional<DirectionFinder> directionFinder;  // its bearings' error from its link
  };
  // A receiver in orbit, with its Earth-fixed state and the errors of its ephemeris (per
  // axis, 0: known exactly). It sees nodes above the elevation mask.
  struct Satellite {
    EcefState state;
    std::optional<double> sigmaTimeS;
    std::optional<double> sigmaFreqHz;
    double sigmaPosM = 0.0;
    double sigmaVelMps = 0.0;
    std::optional<Link> link;
  };
  struct Receiver {
    std::string name;
    std::variant<Station, Satellite> kind;
  };
  // A bearing at receiver `first`; a time difference r_first - r_second over c; a frequency
  // difference (f / c)(rdot_second - rdot_first), rdot the rate at which a receiver's
  // distance from the emitter shrinks (its velocity towards it). What each kind takes of
  // its receivers is measurementKind(kind), below.
  enum class Kind { bearing, tdoa, fdoa };
  struct Measurement {
    Kind kind = Kind::bearing;
    std::string first;
    std::string second;  // empty for a bearing
  };

  // The ground under the paths between the emitter and the stations: heights above the
  // ellipsoid (m) on a regular longitude/latitude raster, row by row from the north, each
  // row from the west; element (i, j) stands at westLonDeg + j cellLonDeg,
  // northLatDeg - i cellLatDeg, heights between elements bilinear, NaN for no data. The
  // heights are read where they lie, not copied: they must outlive every call that takes
  // the network.
  //
  // A station sees a node where the path from its antenna A to the emitter E clears the
  // ground: over the great circle of length d (on the sphere of 6371 km), sampled no
  // coarser than the raster's cells, the ray height h_A + (h_E - h_A) d1 / d stands at
  // least fresnelClearance F1 above the ground plus the Earth's bulge d1 d2 / (2 k R) at
  // every sample (F1 = sqrt(lambda d1 d2 / d), lambda the carrier's wavelength; 0 without
  // a carrier), k the earthRadiusFactor. Without a link a station that is not clear does
  // not see the node; with one its 1/gamma grows by the knife-edge loss J(nu) of the
  // sample of largest nu = -c sqrt(2 d / (lambda d1 d2)) (ITU-R P.526). A satellite sees a
  // node where, along its azimuth out to horizonM, the ground plus s^2 / (2 k R) stays
  // below the ray at its elevation. A sample on no data counts as clear.
  struct Terrain {
    std::span<const float> heightsM;  // rows * cols
    std::int32_t rows = 0;
    std::int32_t cols = 0;
    double westLonDeg = 0.0;
    double northLatDeg = 0.0;
    double cellLonDeg = 0.0;
    double cellLatDeg = 0.0;
    double earthRadiusFactor = 4.0 / 3.0;
    double fresnelClearance = 0.6;
    double horizonM = 100e3;
    // Stations given above the ellipsoid and grid nodes may lie off the raster; the
    // samples there, as on no data, count as clear, and a node off it puts an emitter
    // given above the ground that high above the ellipsoid. Without it both are refused.
    bool allowPartial = false;
  };

  std::vector<Receiver> receivers;
  std::vector<Measurement> measurements;  // at most kMaxMeasurements
  std::optional<double> carrierHz;        // the emitter's, needed by frequency differences
  std::optional<Emitter> emitter;         // needed by links; its carrier is the network's
  // A transmitter at a known point whose signal corrects every time and frequency
  // difference, on its own carrier (the emitter's when not given).
  std::optional<GeodeticPoint> reference;
  std::optional<double> referenceCarrierHz;
  std::optional<Emitter> referenceEmitter;  // the reference's signal; none: the emitter's
  double detectionSnrDb = 10.0;             // the output SNR at which a linked receiver hears
  double emitterHeightM = 0.0;
  double elevationMaskDeg = 0.0;
  std::optional<Terrain> terrain;
  // With terrain: the emitter this high above the ground at every node, instead of at
  // emitterHeightM above the ellipsoid (the bound stays on the node's tangent plane).
  std::optional<double> emitterAglM;

  static constexpr std::size_t kMaxMeasurements = 24;
  // The ranges above.
  static constexpr double kLeastErrorFigure = 1e-30;
  static constexpr double kGreatestErrorFigure = 1e30;
  static constexpr double kGreatestHeightM = 1e8;
  static constexpr double kGreatestSatelliteDistanceM = 1e9;
  static constexpr double kLowestCarrierHz = 3e3;
  static constexpr double kHighestCarrierHz = 3e12;
};

// The error figure a kind of measurement takes from each of its receivers: the field of a
// station and of a satellite that holds it (null: a satellite makes no such measurement),
// its name as a field and in words, and its unit.
struct NetworkFigure {
  const char* key;
  const char* name;
  const char* unit;
  std::optional<double> Network::Station::*station;
  std::optional<double> Network::Satellite::*satellite;
};

// What a network's model reads of a kind of measurement.
struct MeasurementKind {
  const char* name;        // "bearing", "tdoa", "fdoa": as hosts spell the kind
  const char* noun;        // in words: "bearing", "time difference"
  const char* nounPlural;  // "bearings", "time differences"
  int receiverCount;       // the receivers it names: 1, or 2 for a difference's pair
  NetworkFigure figure;
  bool isDifference;       // the difference of one quantity at two receivers
  bool referenceCorrects;  // a network's reference takes its satellites' errors away
};

// The descriptor of each kind, the one place a kind is described. The library's switches
// over a kind have no default and the build makes a missing case an error, so a kind
// added to Network::Kind does not compile until it is described here and its plan, rows,
// noise and sensitivities are written (docs/extending.md). A value that names no kind
// gives a descriptor without a name, which is how kMeasurementKinds finds the end.
constexpr MeasurementKind measurementKind(Network::Kind kind) {
  using K = Network::Kind;
  using Station = Network::Station;
  using Satellite = Network::Satellite;
  switch (kind) {
    case K::bearing:
      return {.name = "bearing", .noun = "bearing", .nounPlural = "bearings", .receiverCount = 1,
              .figure = {"sigmaBearingDeg", "bearing error", "deg", &Station::sigmaBearingDeg, nullptr},
              .isDifference = false, .referenceCorrects = false};
    case K::tdoa:
      return {.name = "tdoa", .noun = "time difference", .nounPlural = "time differences", .receiverCount = 2,
              .figure = {"sigmaTimeS", "time error", "s", &Station::sigmaTimeS, &Satellite::sigmaTimeS},
              .isDifference = true, .referenceCorrects = true};
    case K::fdoa:
      return {.name = "fdoa", .noun = "frequency difference", .nounPlural = "frequency differences",
              .receiverCount = 2,
              .figure = {"sigmaFreqHz", "frequency error", "Hz", &Station::sigmaFreqHz, &Satellite::sigmaFreqHz},
              .isDifference = true, .referenceCorrects = true};
  }
  return {};
}

namespace detail {
constexpr std::size_t kindCount() {
  std::size_t n = 0;
  while (measurementKind(static_cast<Network::Kind>(n)).name) ++n;
  return n;
}
}  // namespace detail

// Every kind's descriptor, at the index of its value in Kind, for whatever lists the kinds
// (the Python binding, the fuzzer).
inline constexpr auto kMeasurementKinds = [] {
  std::array<MeasurementKind, detail::kindCount()> all{};
  for (std::size_t k = 0; k < all.size(); ++k) all[k] = measurementKind(static_cast<Network::Kind>(k));
  return all;
}();

// A network refused by name. what() is the whole message: "gdop: Network: ", the subject
// (the receiver, else the network's key, else the measurement), then the reason; the
// parts let a host name the subject in its own terms. receiver and key together name a
// receiver's refused field (key "position", "state", "sigmaTimeS", "maxRangeM", ...: the
// member of Station or Satellite); key alone a member of the network ("carrierHz",
// "reference", "emitterHeightM", "elevationMaskDeg", "receivers", or "measurements" for a
// refused measurement). measurement, where given, is the index of the measurement the
// refusal is about or that needs the refused value; a reason after another subject names
// it too.
class NetworkRefusal : public std::invalid_argument {
 public:
  struct Subject {
    std::string receiver;
    std::string key;
    std::optional<std::size_t> measurement;
  };
  NetworkRefusal(Subject subject, std::string reason, const std::string& message);

  const std::string& receiver() const { return subject_.receiver; }
  const std::string& key() const { return subject_.key; }
  std::optional<std::size_t> measurement() const { return subject_.measurement; }
  const std::string& reason() const { return reason_; }

 private:
  Subject subject_;
  std::string reason_;
};

// Checks a network as computeMap does, without computing anything: throws NetworkRefusal
// for what the network model refuses (above), and returns for a network it maps.
void check(const Network& network);

// Every system the library maps, once. Each model registers its system against this list
// (a system missing from it does not compile), and whatever covers all systems (the
// tests, the benchmark, the Python binding) walks it with forEachSystem.
template <class... S>
struct SystemList {};
using Systems = SystemList<TwoStationBearing, TdoaBearing, ThreeSatelliteTdoa, TdoaFdoa,
                           ThreeSatelliteFdoa, SatelliteGroundTdoa, Network>;

namespace detail {
template <class S, class List>
inline constexpr bool kListed = false;
template <class S, class... L>
inline constexpr bool kListed<S, SystemList<L...>> = (std::is_same_v<S, L> || ...);
}  // namespace detail

// A type of the Systems list.
template <class S>
concept ListedSystem = detail::kListed<S, Systems>;

// f(std::type_identity<S>{}) for every system S of the list, in its order.
template <class F>
constexpr void forEachSystem(F&& f) {
  [&]<class... S>(SystemList<S...>) { (f(std::type_identity<S>{}), ...); }(Systems{});
}

// The GDOP map of a system over a grid.
template <ListedSystem S>
Map computeMap(const S& system, const Grid& grid, const Options& options = {});

// The same values written into storage the caller owns: `values` holds grid.nodeCount()
// doubles, row by row, for instance the rows of a larger map filled band by band. Throws
// std::invalid_argument when its size is not the grid's node count.
template <ListedSystem S>
void computeMapInto(const S& system, const Grid& grid, std::span<double> values,
                    const Options& options = {});

// The error products of a system over a grid, with the same options as computeMap.
// A network's come from its east-north P alone: sigmaUp is 0, the height being given.
template <ListedSystem S>
ErrorMaps computeErrorMaps(const S& system, const Grid& grid, const Options& options = {});

// Storage the caller owns for the error maps: seven distinct spans, one per product as in
// ErrorMaps, each of grid.nodeCount() doubles row by row.
struct ErrorMapSpans {
  std::span<double> gdop;
  std::span<double> cep50;
  std::span<double> cep90;
  std::span<double> semiMajor;
  std::span<double> semiMinor;
  std::span<double> orientationDeg;
  std::span<double> sigmaUp;
};

// Every error product once, in the order of ErrorMaps: its name, its map and its span.
struct ErrorProduct {
  const char* name;
  Map ErrorMaps::*map;
  std::span<double> ErrorMapSpans::*span;
};
inline constexpr ErrorProduct kErrorProducts[] = {
    {"gdop", &ErrorMaps::gdop, &ErrorMapSpans::gdop},
    {"cep50", &ErrorMaps::cep50, &ErrorMapSpans::cep50},
    {"cep90", &ErrorMaps::cep90, &ErrorMapSpans::cep90},
    {"semiMajor", &ErrorMaps::semiMajor, &ErrorMapSpans::semiMajor},
    {"semiMinor", &ErrorMaps::semiMinor, &ErrorMapSpans::semiMinor},
    {"orientationDeg", &ErrorMaps::orientationDeg, &ErrorMapSpans::orientationDeg},
    {"sigmaUp", &ErrorMaps::sigmaUp, &ErrorMapSpans::sigmaUp},
};

// The same values as computeErrorMaps written into that storage, for instance the rows of
// larger maps filled band by band. Throws std::invalid_argument, writing nothing, when a
// span's size is not the grid's node count.
template <ListedSystem S>
void computeErrorMapsInto(const S& system, const Grid& grid, const ErrorMapSpans& out,
                          const Options& options = {});

// Which measurements a network's map uses at each node: bit i of a node's word is set
// where every receiver of measurement i sees the node (satellites at or above the
// elevation mask, stations within their range, both over the terrain where the network
// has one, linked receivers where they hear it), exactly as computeMap decides it. Refuses
// the network as computeMap does; throws std::invalid_argument, writing nothing, when
// `used` does not hold grid.nodeCount() words.
void computeMeasurementsUsedInto(const Network& network, const Grid& grid, std::span<std::uint32_t> used,
                                 const Options& options = {});

// Many networks' maps over one grid, for a search that tries many placements of the same
// receivers: the grid's node tables are made once, and each network's map is computed whole
// on one thread, options.threads networks at a time (0: every hardware thread), into
// storage that thread keeps, then handed to use(index, values) on that thread before the
// storage serves the next network. values is the product `product` of computeErrorMaps
// (&ErrorMapSpans::gdop: computeMap's GDOP, by its own cheaper kernel), bit for bit the
// map of that network alone; use is called from several threads at once. A refused
// network throws its NetworkRefusal once the calls under way have ended; the networks
// not yet started are not computed.
using NetworkMapUse = std::function<void(std::size_t index, std::span<const double> values)>;
void forEachNetworkMap(std::span<const Network> networks, const Grid& grid,
                       std::span<double> ErrorMapSpans::*product, const NetworkMapUse& use,
                       const Options& options = {});
// What a network's links give at each node, the maps of one kind laid one after another
// (element k * grid.nodeCount() + node, the nodes row by row): per receiver of
// network.receivers, in its order, snrDb, its input SNR gamma_k in dB (not-a-number for a
// receiver without a link, one no measurement names, or a network whose measurements take
// no error from a link), and heard, 1 where it sees the node and, with a link, hears it
// (rho_k >= detectionSnrDb), as the map decides it (0 for a receiver no measurement
// names); per measurement, sigma, its standard deviation at the node with its floors and
// before a reference's correction (deg, s, Hz); and used, one word a node as
// computeMeasurementsUsedInto writes it.
struct LinkMapSpans {
  std::span<double> snrDb;
  std::span<std::uint8_t> heard;
  std::span<double> sigma;
  std::span<std::uint32_t> used;
};

// Those maps over the grid. Refuses the network as computeMap does; throws
// std::invalid_argument, writing nothing, when a span does not hold its maps.
void computeLinkMapsInto(const Network& network, const Grid& grid, const LinkMapSpans& out,
                         const Options& options = {});
// One station's sight of every node of a grid over a network's terrain (Network::Terrain):
// per node the least c - fresnelClearance F1 over the path's samples (m; negative: blocked;
// +infinity for a path without samples), the emitter at emitterHeightM above the ellipsoid
// or, given emitterAglM, that high above the ground; carrierHz 0 for no Fresnel term.
// Returns how many nodes' paths had a sample on no data or off the raster (counted
// clear). Throws NetworkRefusal naming "terrain" or "position" when the raster is
// malformed or, unless the terrain allows it, the station or the grid lies off it;
// std::invalid_argument, writing nothing, when clearanceM does not hold grid.nodeCount()
// values.
std::size_t computeClearanceInto(const Network::Terrain& terrain, const GeodeticPoint& station, const Grid& grid,
                                 double emitterHeightM, std::optional<double> emitterAglM, double carrierHz,
                                 std::span<double> clearanceM, const Options& options = {});
// Which nodes those paths are: 1 where one station's path has a sample on no data or off
// the raster, 0 elsewhere, found without working out a clearance (the samples do not
// depend on the heights or the carrier); returns their count, computeClearanceInto's.
// Refuses as computeClearanceInto does; std::invalid_argument, writing nothing, when
// crossed does not hold grid.nodeCount() values.
std::size_t computeNoDataPathsInto(const Network::Terrain& terrain, const GeodeticPoint& station, const Grid& grid,
                                   std::span<std::uint8_t> crossed, const Options& options = {});

// count doubles not yet written, released with delete[]: storage for computeMapInto that
// can be handed on as a plain array, as the C interface hands its maps to the host. A
// large array's whole 2 MiB pages are asked to be huge when first touched.
std::unique_ptr<double[]> unfilledValues(std::size_t count);

// The library's reference ellipsoid: its own semi-major axis, not WGS-84's 6378137.0.
inline constexpr double kSemiMajorAxisM = 6378137.4;
inline constexpr double kEccentricitySquared = 0.006694380069977785;

// A geodetic point's Earth-centred coordinates on that ellipsoid, converted exactly as the
// library converts a station, so a satellite placed with it stands where a station would.
EcefPoint geodeticToEcef(const GeodeticPoint& point);

// The local up at a geodetic point, on Earth-centred axes: the ellipsoid's unit normal
// (cos(lat) cos(lon), cos(lat) sin(lon), sin(lat)), by the same routine that gives every
// station its axes and every node its up (the height does not enter).
EcefPoint localUp(const GeodeticPoint& point);

}  // namespace gdop
