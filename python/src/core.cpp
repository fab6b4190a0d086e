// gdopmap._core: the C++ API seen from Python. One function per kind of system takes the
// grid, the thread count and the system's fields by keyword (points as 3-sequences,
// satellite states as pairs of them; a network as its bound class), computes with the GIL released and hands back the
// map's own buffer as a 2-D float64 array, without a copy: the array's capsule owns the
// gdop::Map and frees it when the last view of the values dies. Given an array to fill,
// a function writes the rows of a band into it instead. Asked for the error maps, it hands
// back every product's map the same way, one array (and one capsule) per product, or
// writes them into one array per product.
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/array.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/variant.h>
#include <nanobind/stl/vector.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "gdop/gdop.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace {

using Point = std::array<double, 3>;
using State = std::pair<Point, Point>;  // position (m), velocity (m/s)
using MapArray = nb::ndarray<nb::numpy, double, nb::ndim<2>>;
using AxisArray = nb::ndarray<nb::numpy, double, nb::ndim<1>>;
using Rows = nb::ndarray<double, nb::ndim<2>, nb::c_contig, nb::device::cpu>;

// Points arrive longitude first, the order of GeodeticPoint's own fields, while Grid takes its
// area latitude first. Both kinds of position share the type Point, so the compiler cannot tell a
// swapped order or a wrong converter.
gdop::GeodeticPoint geodetic(const Point& p) { return {.lonDeg = p[0], .latDeg = p[1], .heightM = p[2]}; }
// The same three numbers mean something else here: (10, 50, 0) read as Earth-centred metres lies
// about 51 m from the Earth's centre, whereas geodetic() reads it as 10 degrees east, 50 degrees
// north. Each binding below therefore chooses the converter that its field's type asks for.
gdop::EcefPoint ecef(const Point& p) { return {.x = p[0], .y = p[1], .z = p[2]}; }
gdop::EcefState state(const State& s) { return {.position = ecef(s.first), .velocity = ecef(s.second)}; }
// None from Python becomes an empty optional, which the library reads as a system without a
// reference station. It is not the same as a reference at (0, 0, 0), which is a real point on the
// ellipsoid.
std::optional<gdop::GeodeticPoint> optionalGeodetic(const std::optional<Point>& p) {
  if (!p) return std::nullopt;
  return geodetic(*p);
}

// The values stay where the library wrote them; the capsule deletes the map.
MapArray mapArray(std::unique_ptr<gdop::Map> map) {
  // A large map's values may start at a 2 MiB boundary inside their storage, so this pointer need
  // not be the one delete[] takes. That is why the capsule below owns the Map and not the data
  // pointer.
  double* data = map->values().data();
  const std::size_t rows = static_cast<std::size_t>(map->latCount());
  const std::size_t cols = static_cast<std::size_t>(map->lonCount());
  // The capsule is built while the unique_ptr still owns the map, so a throw here frees it once.
  // Only after that does release() give up ownership; from then on the capsule deletes the map,
  // even if building the array throws. Releasing first would leave a moment with no owner.
  nb::capsule owner(map.get(), [](void* p) noexcept { delete static_cast<gdop::Map*>(p); });
  map.release();
  // No strides are given, so the array is laid out in C order, which matches the map: element (i,
  // j) is value i * cols + j. The array holds its own reference to the capsule, so the local
  // handle may go out of scope.
  return MapArray(data, {rows, cols}, owner);
}

// A copy of a grid axis, owned by its array.
nb::object axisArray(const std::vector<double>& axis) {
  // The axis is copied because the array may outlive the Grid it came from; it also means that
  // writing to the array leaves the grid unchanged. The length comes from the vector and not from
  // the grid's count: an empty grid with 0 latitudes and 5 longitudes gives a longitude array of
  // length 0.
  auto copy = std::make_unique<std::vector<double>>(axis);
  double* data = copy->data();
  const std::size_t size = copy->size();
  // The ownership passes as in mapArray: capsule first, then release(), so that the vector has an
  // owner at each step. The data pointer stays valid because the vector itself is not moved or
  // resized afterwards.
  nb::capsule owner(copy.get(), [](void* p) noexcept { delete static_cast<std::vector<double>*>(p); });
  copy.release();
  return nb::cast(AxisArray(data, {size}, owner));
}

// Values as a NumPy array of the given shape, the array owning them. The library writes
// every value itself, so they start unwritten: each thread first touches its own rows.
template <class T>
nb::object ownedArray(std::unique_ptr<T[]> values, std::initializer_list<std::size_t> shape) {
  T* data = values.release();
  nb::capsule owner(data, [](void* p) noexcept { delete[] static_cast<T*>(p); });
  return nb::cast(nb::ndarray<nb::numpy, T>(data, shape, owner));
}

// Currently 7. The count is part of the type ErrorRows, so a sequence of another length does not
// convert to it, and a product added to the table changes what Python callers must pass as `out`.
constexpr std::size_t kErrorProductCount = std::size(gdop::kErrorProducts);

// Where a call writes: the rows of a GDOP map, or those of every error map, one array per
// product in gdop::kErrorProducts' order.
using ErrorRows = std::array<Rows, kErrorProductCount>;
using Destination = std::variant<Rows, ErrorRows>;

// The error products by name, each array owning its own map.
nb::dict errorArrays(gdop::ErrorMaps maps) {
  // Creates Python objects, so it must run with the GIL held; compute() calls it after its
  // unlocked block has closed.
  nb::dict arrays;
  // Each map is moved to its own heap object, which lets Python drop one product and free its
  // values while the others live on. A moved-from Map has no values, so the table must name each
  // member of ErrorMaps once; a repeated entry would yield an array over nothing.
  for (const gdop::ErrorProduct& product : gdop::kErrorProducts)
    arrays[product.name] = mapArray(std::make_unique<gdop::Map>(std::move(maps.*product.map)));
  return arrays;
}

// The grid's nodes as the rows of `rows`.
std::span<double> gridRows(const std::string& name, Rows& rows, const gdop::Grid& grid) {
  // Element type, contiguity and CPU memory are already settled by the type Rows, which leaves the
  // shape. Each axis is compared separately because the library's own check sees a node count
  // alone: a 2 x 6 array has the 12 nodes of a 3 x 4 grid, yet its rows would be cut in the wrong
  // places.
  if (rows.shape(0) != static_cast<std::size_t>(grid.latCount()) ||
      rows.shape(1) != static_cast<std::size_t>(grid.lonCount()))
    throw std::invalid_argument(name + ": expected a C-contiguous float64 array of shape (" +
                                std::to_string(grid.latCount()) + ", " +
                                std::to_string(grid.lonCount()) + ")");
  // The span borrows the array's memory, so `rows` must stay alive until the computation has
  // finished; in compute() the `out` parameter keeps it. The shape test above makes nodeCount()
  // equal to the array's element count.
  return {rows.data(), grid.nodeCount()};
}

// Computes the system's map over the grid: a new array, or into `out` when given; with
// errorMaps, a dict of every error product's new array, or into the arrays of `out`.
template <class System>
nb::object compute(const System& system, const gdop::Grid& grid, unsigned threads,
                   std::optional<Destination> out, bool errorMaps) {
  // The evaluation is not offered to Python, since every choice gives the same bits and differs in
  // speed alone. A thread count of 0 means all hardware threads.
  const gdop::Options options{threads, gdop::Evaluation::fastest};
  // Refuses both mismatches: a single array when error maps are asked for, and a sequence of
  // arrays when they are not. The std::get calls further down rely on this test to find the
  // alternative they name. Without `out` there is nothing to compare.
  if (out && std::holds_alternative<ErrorRows>(*out) != errorMaps)
    throw std::invalid_argument(errorMaps ? "out: the error maps are written into a sequence of " +
                                                std::to_string(kErrorProductCount) + " arrays, one per product"
                                          : std::string("out: expected one array for the GDOP map"));
  if (errorMaps && out) {
    ErrorRows& rows = std::get<ErrorRows>(*out);
    gdop::ErrorMapSpans spans;
    // All spans are checked and filled before the computation starts, so a wrong shape in the last
    // array raises before anything is written to the first. The message names the position and the
    // product, for instance "out[2] (cep90)".
    for (std::size_t k = 0; k < kErrorProductCount; ++k) {
      const gdop::ErrorProduct& product = gdop::kErrorProducts[k];
      spans.*product.span = gridRows("out[" + std::to_string(k) + "] (" + product.name + ")", rows[k], grid);
    }
    nb::gil_scoped_release unlocked;
    gdop::computeErrorMapsInto(system, grid, spans, options);
    return nb::none();
  }
  if (errorMaps) {
    // ErrorMaps cannot be default-constructed, because Map has no default constructor. The
    // optional allows the variable to be declared outside the unlocked block and filled inside it,
    // so the maps outlive that block.
    std::optional<gdop::ErrorMaps> maps;
    {
      // Other Python threads can run while the library computes. If it throws, unwinding destroys
      // this guard and takes the GIL back before the exception reaches nanobind, which needs it to
      // raise the Python error.
      nb::gil_scoped_release unlocked;
      maps.emplace(gdop::computeErrorMaps(system, grid, options));
    }
    return errorArrays(std::move(*maps));
  }
  if (out) {
    // The shape is checked while the GIL is still held, and a mismatch leaves the array untouched.
    // `out` belongs to this call, so its reference keeps the buffer alive while other threads run.
    const std::span<double> values = gridRows("out", std::get<Rows>(*out), grid);
    {
      // The inner block ends the release before nb::none() below takes a reference to a Python
      // object.
      nb::gil_scoped_release unlocked;
      gdop::computeMapInto(system, grid, values, options);
    }
    return nb::none();
  }
  // The map lives on the heap because the capsule in mapArray needs an object that stays at one
  // address after this function returns. Moving the library's result into it transfers the storage
  // and copies no values.
  std::unique_ptr<gdop::Map> map;
  {
    nb::gil_scoped_release unlocked;
    map = std::make_unique<gdop::Map>(gdop::computeMap(system, grid, options));
  }
  return nb::cast(mapArray(std::move(map)));
}

// A network's parts as Python hands them over, each a bound class built by keyword (its
// fields filled by name into the library's structs): Station, Satellite, Measurement and
// Network, the receivers a dict by name. A C++ member's name (sigmaTimeS) is spelled in
// Python as its snake case (sigma_time_s).
using Figure = std::optional<double>;
using NetworkStation = gdop::Network::Station;
using NetworkSatellite = gdop::Network::Satellite;
using NetworkReceiver = std::variant<NetworkStation, NetworkSatellite>;

std::string snakeCase(const std::string& name) {
  std::string snake;
  for (const char ch : name) {
    if (ch >= 'A' && ch <= 'Z') {
      snake += '_';
      snake += static_cast<char>(ch - 'A' + 'a');
    } else {
      snake += ch;
    }
  }
  return snake;
}

gdop::Network::Kind kindNamed(const std::string& name) {
  for (std::size_t k = 0; k < gdop::kMeasurementKinds.size(); ++k)
    if (name == gdop::kMeasurementKinds[k].name) return static_cast<gdop::Network::Kind>(k);
  throw std::invalid_argument("measurements: unknown kind " + name);
}

// Each way of finding a direction by the name hosts give it.
constexpr std::pair<const char*, gdop::Network::DirectionFinding> kDirectionFindings[] = {
    {"watson_watt", gdop::Network::DirectionFinding::watsonWatt},
    {"interferometer", gdop::Network::DirectionFinding::interferometer},
    {"datasheet", gdop::Network::DirectionFinding::datasheet},
};

gdop::Network::DirectionFinding directionFindingNamed(const std::string& name) {
  for (const auto& [known, method] : kDirectionFindings)
    if (name == known) return method;
  throw std::invalid_argument("direction_finder.method: unknown method " + name);
}

// A network's terrain: the heights stay in the NumPy array they came in, which this
// object holds alive, and the library reads them there.
using Heights = nb::ndarray<const float, nb::ndim<2>, nb::c_contig, nb::device::cpu>;
struct BoundTerrain {
  Heights heights;
  gdop::Network::Terrain terrain;
};

void bindTerrain(nb::module_& m) {
  nb::class_<BoundTerrain>(m, "Terrain", "A network's terrain as the library takes it.")
      .def(
          "__init__",
          [](BoundTerrain* self, Heights heights, double westLonDeg, double northLatDeg, double cellLonDeg,
             double cellLatDeg, double earthRadiusFactor, double fresnelClearance, double terrainHorizonM,
             bool allowPartial) {
            const auto rows = static_cast<std::int32_t>(heights.shape(0));
            const auto cols = static_cast<std::int32_t>(heights.shape(1));
            const std::span<const float> values(heights.data(), heights.size());
            new (self) BoundTerrain{std::move(heights),
                                    {values, rows, cols, westLonDeg, northLatDeg, cellLonDeg, cellLatDeg,
                                     earthRadiusFactor, fresnelClearance, terrainHorizonM, allowPartial}};
          },
          nb::kw_only(), "heights_m"_a, "west_lon_deg"_a, "north_lat_deg"_a, "cell_lon_deg"_a, "cell_lat_deg"_a,
          "earth_radius_factor"_a, "fresnel_clearance"_a, "terrain_horizon_m"_a, "allow_partial"_a = false);

  // One station's clearance of every node of a grid, as a new array owning its values, and
  // how many nodes' paths had a sample on no data or off the raster.
  m.def(
      "clearance",
      [](const gdop::Grid& grid, unsigned threads, const BoundTerrain& terrain, const Point& station,
         double emitterHeightM, std::optional<double> emitterAglM, double carrierHz) {
        auto values = std::make_unique<std::vector<double>>(grid.nodeCount());
        std::size_t noData;
        {
          nb::gil_scoped_release unlocked;
          noData = gdop::computeClearanceInto(terrain.terrain, geodetic(station), grid, emitterHeightM, emitterAglM,
                                              carrierHz, *values, {threads});
        }
        double* data = values->data();
        nb::capsule owner(values.get(), [](void* p) noexcept { delete static_cast<std::vector<double>*>(p); });
        values.release();
        return std::make_pair(
            MapArray(data, {static_cast<std::size_t>(grid.latCount()), static_cast<std::size_t>(grid.lonCount())},
                     owner),
            noData);
      },
      "grid"_a, "threads"_a, "terrain"_a, "station"_a, "emitter_height_m"_a, "emitter_agl_m"_a.none(),
      "carrier_hz"_a);

  // Where one station's paths have a sample on no data or off the raster (1) and not (0): a
  // new array of the grid's shape owning its values.
  m.def(
      "no_data_paths",
      [](const gdop::Grid& grid, unsigned threads, const BoundTerrain& terrain, const Point& station) {
        auto crossed = std::make_unique<std::vector<std::uint8_t>>(grid.nodeCount());
        {
          nb::gil_scoped_release unlocked;
          gdop::computeNoDataPathsInto(terrain.terrain, geodetic(station), grid, *crossed, {threads});
        }
        std::uint8_t* data = crossed->data();
        nb::capsule owner(crossed.get(), [](void* p) noexcept { delete static_cast<std::vector<std::uint8_t>*>(p); });
        crossed.release();
        return nb::ndarray<nb::numpy, std::uint8_t, nb::ndim<2>>(
            data, {static_cast<std::size_t>(grid.latCount()), static_cast<std::size_t>(grid.lonCount())}, owner);
      },
      "grid"_a, "threads"_a, "terrain"_a, "station"_a);
}

void bindNetworkParts(nb::module_& m) {
  using Emitter = gdop::Network::Emitter;
  using Link = gdop::Network::Link;
  using DirectionFinder = gdop::Network::DirectionFinder;
  nb::class_<Emitter>(m, "Emitter", "A network's emitter as the library takes it.")
      .def(
          "__init__",
          [](Emitter* self, double eirpDbw, double carrierHz, double bandwidthHz, double durationS,
             Figure rmsBandwidthHz, Figure rmsDurationS) {
            new (self) Emitter{.eirpDbw = eirpDbw,
                               .carrierHz = carrierHz,
                               .bandwidthHz = bandwidthHz,
                               .durationS = durationS,
                               .rmsBandwidthHz = rmsBandwidthHz,
                               .rmsDurationS = rmsDurationS};
          },
          nb::kw_only(), "eirp_dbw"_a, "carrier_hz"_a, "bandwidth_hz"_a, "duration_s"_a,
          "rms_bandwidth_hz"_a.none(), "rms_duration_s"_a.none());
  nb::class_<Link>(m, "Link", "A receiver's link as the library takes it.")
      .def(
          "__init__",
          [](Link* self, Figure gainDbi, double lossesDb, Figure noiseFigureDb, Figure systemTemperatureK,
             Figure gOverTDbk, Figure downlinkCn0Dbhz) {
            new (self) Link{.gainDbi = gainDbi,
                            .lossesDb = lossesDb,
                            .noiseFigureDb = noiseFigureDb,
                            .systemTemperatureK = systemTemperatureK,
                            .gOverTDbk = gOverTDbk,
                            .downlinkCn0Dbhz = downlinkCn0Dbhz};
          },
          nb::kw_only(), "gain_dbi"_a.none(), "losses_db"_a, "noise_figure_db"_a.none(),
          "system_temperature_k"_a.none(), "g_over_t_dbk"_a.none(), "downlink_cn0_dbhz"_a.none());
  nb::class_<DirectionFinder>(m, "DirectionFinder", "A station's direction finder as the library takes it.")
      .def(
          "__init__",
          [](DirectionFinder* self, const std::string& method, Figure apertureM, Figure sigmaDeg,
             Figure referenceSnrDb) {
            new (self) DirectionFinder{.method = directionFindingNamed(method),
                                       .apertureM = apertureM,
                                       .sigmaDeg = sigmaDeg,
                                       .referenceSnrDb = referenceSnrDb};
          },
          nb::kw_only(), "method"_a, "aperture_m"_a.none(), "sigma_deg"_a.none(), "reference_snr_db"_a.none());
  nb::list methods;
  for (const auto& [name, method] : kDirectionFindings) methods.append(name);
  m.attr("DIRECTION_FINDING_METHODS") = nb::tuple(methods);

  nb::class_<NetworkStation>(m, "Station", "A network's station as the library takes it.")
      .def(
          "__init__",
          [](NetworkStation* self, const Point& position, Figure sigmaBearingDeg, Figure sigmaTimeS,
             Figure sigmaFreqHz, Figure maxRangeM, std::optional<Link> link,
             std::optional<DirectionFinder> directionFinder) {
            new (self) NetworkStation{.position = geodetic(position),
                                      .sigmaBearingDeg = sigmaBearingDeg,
                                      .sigmaTimeS = sigmaTimeS,
                                      .sigmaFreqHz = sigmaFreqHz,
                                      .maxRangeM = maxRangeM,
                                      .link = std::move(link),
                                      .directionFinder = std::move(directionFinder)};
          },
          nb::kw_only(), "position"_a, "sigma_bearing_deg"_a.none(), "sigma_time_s"_a.none(),
          "sigma_freq_hz"_a.none(), "max_range_m"_a.none(), "link"_a.none() = nb::none(),
          "direction_finder"_a.none() = nb::none());
  nb::class_<NetworkSatellite>(m, "Satellite", "A network's satellite as the library takes it.")
      .def(
          "__init__",
          [](NetworkSatellite* self, const State& state, Figure sigmaTimeS, Figure sigmaFreqHz, double sigmaPosM,
             double sigmaVelMps, std::optional<Link> link) {
            new (self) NetworkSatellite{.state = ::state(state),
                                        .sigmaTimeS = sigmaTimeS,
                                        .sigmaFreqHz = sigmaFreqHz,
                                        .sigmaPosM = sigmaPosM,
                                        .sigmaVelMps = sigmaVelMps,
                                        .link = std::move(link)};
          },
          nb::kw_only(), "state"_a, "sigma_time_s"_a.none(), "sigma_freq_hz"_a.none(), "sigma_pos_m"_a,
          "sigma_vel_mps"_a, "link"_a.none() = nb::none());
  nb::class_<gdop::Network::Measurement>(m, "Measurement", "A network's measurement as the library takes it.")
      .def(
          "__init__",
          [](gdop::Network::Measurement* self, const std::string& kind, std::string first, std::string second) {
            new (self) gdop::Network::Measurement{
                .kind = kindNamed(kind), .first = std::move(first), .second = std::move(second)};
          },
          nb::kw_only(), "kind"_a, "first"_a, "second"_a = "");
  nb::class_<gdop::Network>(m, "Network", "A network as the library takes it.")
      .def(
          "__init__",
          [](gdop::Network* self, const nb::dict& receivers, std::vector<gdop::Network::Measurement> measurements,
             Figure carrierHz, const std::optional<Point>& reference, Figure referenceCarrierHz,
             double emitterHeightM, double elevationMaskDeg, const BoundTerrain* terrain, Figure emitterAglM,
             std::optional<Emitter> emitter, std::optional<Emitter> referenceEmitter, double detectionSnrDb) {
            gdop::Network n{.measurements = std::move(measurements),
                            .carrierHz = carrierHz,
                            .emitter = std::move(emitter),
                            .reference = optionalGeodetic(reference),
                            .referenceCarrierHz = referenceCarrierHz,
                            .referenceEmitter = std::move(referenceEmitter),
                            .detectionSnrDb = detectionSnrDb,
                            .emitterHeightM = emitterHeightM,
                            .elevationMaskDeg = elevationMaskDeg};
            if (terrain) n.terrain = terrain->terrain;
            n.emitterAglM = emitterAglM;
            for (const auto& [name, receiver] : receivers)
              n.receivers.push_back({nb::cast<std::string>(name), nb::cast<NetworkReceiver>(receiver)});
            new (self) gdop::Network(std::move(n));
          },
          nb::kw_only(), "receivers"_a, "measurements"_a, "carrier_hz"_a.none(), "reference"_a.none(),
          "reference_carrier_hz"_a.none(), "emitter_height_m"_a, "elevation_mask_deg"_a, "terrain"_a.none() = nb::none(),
          "emitter_agl_m"_a.none() = nb::none(), "emitter"_a.none() = nb::none(),
          "reference_emitter"_a.none() = nb::none(), "detection_snr_db"_a = gdop::Network{}.detectionSnrDb,
          // The network reads the terrain's heights where they lie: it keeps them alive.
          nb::keep_alive<1, 9>());

  // Each kind of measurement as the library describes it, in its order.
  nb::class_<gdop::MeasurementKind>(m, "MeasurementKind", "A kind of measurement of a network.")
      .def_prop_ro("name", [](const gdop::MeasurementKind& k) { return std::string(k.name); })
      .def_prop_ro("noun", [](const gdop::MeasurementKind& k) { return std::string(k.noun); })
      .def_prop_ro("noun_plural", [](const gdop::MeasurementKind& k) { return std::string(k.nounPlural); })
      .def_prop_ro("receivers", [](const gdop::MeasurementKind& k) { return k.receiverCount; })
      .def_prop_ro("figure", [](const gdop::MeasurementKind& k) { return snakeCase(k.figure.key); })
      .def_prop_ro("figure_unit", [](const gdop::MeasurementKind& k) { return std::string(k.figure.unit); })
      .def_prop_ro("satellites_measure", [](const gdop::MeasurementKind& k) { return k.figure.satellite != nullptr; })
      .def_prop_ro("is_difference", [](const gdop::MeasurementKind& k) { return k.isDifference; })
      .def_prop_ro("reference_corrects", [](const gdop::MeasurementKind& k) { return k.referenceCorrects; })
      .def("__repr__",
           [](const gdop::MeasurementKind& k) { return "MeasurementKind(" + std::string(k.name) + ")"; });
  nb::list kinds;
  for (const gdop::MeasurementKind& kind : gdop::kMeasurementKinds) kinds.append(nb::cast(kind, nb::rv_policy::copy));
  m.attr("MEASUREMENT_KINDS") = nb::tuple(kinds);

  // A refusal of a network, raised as NetworkRefusal (a ValueError) whose attributes are
  // its parts: receiver ("" for none), key (in Python's spelling), measurement (an index,
  // or None) and reason.
  nb::object refusal = nb::steal(PyErr_NewException("gdopmap._core.NetworkRefusal", PyExc_ValueError, nullptr));
  m.attr("NetworkRefusal") = refusal;
  nb::register_exception_translator(
      [](const std::exception_ptr& thrown, void* type) {
        try {
          std::rethrow_exception(thrown);
        } catch (const gdop::NetworkRefusal& e) {
          nb::object error = nb::handle(static_cast<PyObject*>(type))(e.what());
          error.attr("receiver") = e.receiver();
          error.attr("key") = snakeCase(e.key());
          error.attr("measurement") = e.measurement() ? nb::cast(*e.measurement()) : nb::none();
          error.attr("reason") = e.reason();
          PyErr_SetObject(static_cast<PyObject*>(type), error.ptr());
        }
      },
      refusal.ptr());
}

// Each system of gdop::Systems is bound by its own specialisation: a function named as the
// class in snake case, taking the struct's fields as keyword arguments. The primary template
// is deleted, so a listed system without a binding does not compile.
template <class S>
void bindSystem(nb::module_& m) = delete;

template <>
void bindSystem<gdop::TwoStationBearing>(nb::module_& m) {
  // The names listed after the lambda are matched to its parameters by position, so both lists
  // must change together; two neighbours of one type, such as station1 and station2, could be
  // swapped without a compile error. `out` accepts None, which asks for new arrays, and error_maps
  // is the one argument given a default here.
  m.def(
      "two_station_bearing",
      [](const gdop::Grid& grid, unsigned threads, std::optional<Destination> out, const Point& station1,
         const Point& station2, double sigmaBearing1Deg, double sigmaBearing2Deg,
         bool errorMaps) {
        return compute(gdop::TwoStationBearing{.station1 = geodetic(station1),
                                               .station2 = geodetic(station2),
                                               .sigmaBearing1Deg = sigmaBearing1Deg,
                                               .sigmaBearing2Deg = sigmaBearing2Deg},
                       grid, threads, std::move(out), errorMaps);
      },
      "grid"_a, "threads"_a, "out"_a.none(), "station1"_a, "station2"_a, "sigma_bearing1_deg"_a,
      "sigma_bearing2_deg"_a, "error_maps"_a = false);
}

template <>
void bindSystem<gdop::TdoaBearing>(nb::module_& m) {
  // Mixes both coordinate kinds: the satellite goes through ecef(), while the two stations and the
  // reference go through geodetic(). A reference of None selects the uncorrected system, in which
  // the satellite's position error enters in full.
  m.def(
      "tdoa_bearing",
      [](const gdop::Grid& grid, unsigned threads, std::optional<Destination> out, const Point& satellite,
         const Point& groundStation, const Point& dfStation, const std::optional<Point>& reference,
         double sigmaTimeS, double sigmaBearingDeg, double sigmaSatPosM, bool errorMaps) {
        return compute(gdop::TdoaBearing{.satellite = ecef(satellite),
                                         .groundStation = geodetic(groundStation),
                                         .dfStation = geodetic(dfStation),
                                         .reference = optionalGeodetic(reference),
                                         .sigmaTimeS = sigmaTimeS,
                                         .sigmaBearingDeg = sigmaBearingDeg,
                                         .sigmaSatPosM = sigmaSatPosM},
                       grid, threads, std::move(out), errorMaps);
      },
      "grid"_a, "threads"_a, "out"_a.none(), "satellite"_a, "ground_station"_a, "df_station"_a,
      "reference"_a.none(), "sigma_time_s"_a, "sigma_bearing_deg"_a, "sigma_sat_pos_m"_a,
      "error_maps"_a = false);
}

template <>
void bindSystem<gdop::ThreeSatelliteTdoa>(nb::module_& m) {
  // sat1 is the receiver common to both time differences, so the order of the three positions is
  // part of the system being described.
  m.def(
      "three_satellite_tdoa",
      [](const gdop::Grid& grid, unsigned threads, std::optional<Destination> out, const Point& sat1,
         const Point& sat2, const Point& sat3, const std::optional<Point>& reference,
         double sigmaTimeS, double sigmaSatPosM, bool errorMaps) {
        return compute(gdop::ThreeSatelliteTdoa{.sat1 = ecef(sat1),
                                                .sat2 = ecef(sat2),
                                                .sat3 = ecef(sat3),
                                                .reference = optionalGeodetic(reference),
                                                .sigmaTimeS = sigmaTimeS,
                                                .sigmaSatPosM = sigmaSatPosM},
                       grid, threads, std::move(out), errorMaps);
      },
      "grid"_a, "threads"_a, "out"_a.none(), "sat1"_a, "sat2"_a, "sat3"_a, "reference"_a.none(),
      "sigma_time_s"_a, "sigma_sat_pos_m"_a, "error_maps"_a = false);
}

template <>
void bindSystem<gdop::TdoaFdoa>(nb::module_& m) {
  // The satellites are position and velocity pairs here, since a frequency difference depends on
  // motion. The reference is a plain Point, not an optional, because this system has no
  // uncorrected form. Six doubles in different units follow; the designated initialisers tie each
  // to its field, and C++ requires them in the order of declaration.
  m.def(
      "tdoa_fdoa",
      [](const gdop::Grid& grid, unsigned threads, std::optional<Destination> out, const State& sat1,
         const State& sat2, const Point& reference, double sigmaTimeS, double sigmaFreqHz,
         double sigmaSatPosM, double sigmaSatVelMps, double emitterCarrierHz,
         double referenceCarrierHz, bool errorMaps) {
        return compute(gdop::TdoaFdoa{.sat1 = state(sat1),
                                      .sat2 = state(sat2),
                                      .reference = geodetic(reference),
                                      .sigmaTimeS = sigmaTimeS,
                                      .sigmaFreqHz = sigmaFreqHz,
                                      .sigmaSatPosM = sigmaSatPosM,
                                      .sigmaSatVelMps = sigmaSatVelMps,
                                      .emitterCarrierHz = emitterCarrierHz,
                                      .referenceCarrierHz = referenceCarrierHz},
                       grid, threads, std::move(out), errorMaps);
      },
      "grid"_a, "threads"_a, "out"_a.none(), "sat1"_a, "sat2"_a, "reference"_a, "sigma_time_s"_a,
      "sigma_freq_hz"_a, "sigma_sat_pos_m"_a, "sigma_sat_vel_mps"_a, "emitter_carrier_hz"_a,
      "reference_carrier_hz"_a, "error_maps"_a = false);
}

template <>
void bindSystem<gdop::ThreeSatelliteFdoa>(nb::module_& m) {
  // Frequency differences alone fix the position, so there is no time figure to pass. As in
  // tdoa_fdoa the reference is required, and the emitter and the reference each have their own
  // carrier.
  m.def(
      "three_satellite_fdoa",
      [](const gdop::Grid& grid, unsigned threads, std::optional<Destination> out, const State& sat1,
         const State& sat2, const State& sat3, const Point& reference, double sigmaFreqHz,
         double sigmaSatPosM, double sigmaSatVelMps, double emitterCarrierHz,
         double referenceCarrierHz, bool errorMaps) {
        return compute(gdop::ThreeSatelliteFdoa{.sat1 = state(sat1),
                                                .sat2 = state(sat2),
                                                .sat3 = state(sat3),
                                                .reference = geodetic(reference),
                                                .sigmaFreqHz = sigmaFreqHz,
                                                .sigmaSatPosM = sigmaSatPosM,
                                                .sigmaSatVelMps = sigmaSatVelMps,
                                                .emitterCarrierHz = emitterCarrierHz,
                                                .referenceCarrierHz = referenceCarrierHz},
                       grid, threads, std::move(out), errorMaps);
      },
      "grid"_a, "threads"_a, "out"_a.none(), "sat1"_a, "sat2"_a, "sat3"_a, "reference"_a,
      "sigma_freq_hz"_a, "sigma_sat_pos_m"_a, "sigma_sat_vel_mps"_a, "emitter_carrier_hz"_a,
      "reference_carrier_hz"_a, "error_maps"_a = false);
}

template <>
void bindSystem<gdop::SatelliteGroundTdoa>(nb::module_& m) {
  // Here sat1 takes part in both differences, once with sat2 and once with the ground station. The
  // ground station is geodetic although it stands beside two Earth-centred positions in the
  // argument list.
  m.def(
      "satellite_ground_tdoa",
      [](const gdop::Grid& grid, unsigned threads, std::optional<Destination> out, const Point& sat1,
         const Point& sat2, const Point& groundStation, const std::optional<Point>& reference,
         double sigmaTimeS, double sigmaSatPosM, bool errorMaps) {
        return compute(gdop::SatelliteGroundTdoa{.sat1 = ecef(sat1),
                                                 .sat2 = ecef(sat2),
                                                 .groundStation = geodetic(groundStation),
                                                 .reference = optionalGeodetic(reference),
                                                 .sigmaTimeS = sigmaTimeS,
                                                 .sigmaSatPosM = sigmaSatPosM},
                       grid, threads, std::move(out), errorMaps);
      },
      "grid"_a, "threads"_a, "out"_a.none(), "sat1"_a, "sat2"_a, "ground_station"_a,
      "reference"_a.none(), "sigma_time_s"_a, "sigma_sat_pos_m"_a,
      "error_maps"_a = false);
}

template <>
void bindSystem<gdop::Network>(nb::module_& m) {
  m.def(
      "network",
      [](const gdop::Grid& grid, unsigned threads, std::optional<Destination> out, const gdop::Network& network,
         bool errorMaps) { return compute(network, grid, threads, std::move(out), errorMaps); },
      "grid"_a, "threads"_a, "out"_a.none(), "network"_a, "error_maps"_a = false);
}

// A statistic of a map over its nodes that count, by which a placement search ranks the
// networks it tries. A node counts with its weight (none: 1; 0 leaves it out); a node on
// a receiver (not a number) is left out, a node without a fix (+infinity) counts as
// infinitely bad. percentile is NumPy's default, linear between the sorted values at
// (n - 1) q; with weights other than 0 and 1 each value stands at its weight's midpoint
// along the cumulative weight, scaled so that the first lies at 0 and the last at 1,
// which is the same for equal weights.
struct MapStatistic {
  enum class Kind { mean, percentile, max, coverage };
  Kind kind = Kind::mean;
  double percent = 0.0;     // percentile's
  double thresholdM = 0.0;  // coverage's: the share of the weight at or under it
  const double* weights = nullptr;  // one per node, or null
  bool weightsAreMasks = true;      // every weight 0 or 1
};

MapStatistic::Kind statisticNamed(const std::string& name) {
  using K = MapStatistic::Kind;
  for (const auto& [word, kind] : {std::pair{"mean", K::mean}, std::pair{"percentile", K::percentile},
                                   std::pair{"max", K::max}, std::pair{"coverage", K::coverage}})
    if (name == word) return kind;
  throw std::invalid_argument("statistic: expected mean, percentile, max or coverage, got " + name);
}

// NumPy's linear interpolation between neighbouring sorted values a <= b, from the nearer;
// an infinite neighbour that takes part makes the value infinite.
double interpolated(double a, double b, double t) {
  if (t == 0.0) return a;
  if (std::isinf(b)) return b;
  const double d = b - a;
  return t >= 0.5 ? b - d * (1.0 - t) : a + d * t;
}

// The statistic of one map, and the share of the counted weight on nodes without a fix
// (what a search needs to rank placements whose statistic is infinite); NaN for both
// where no node counts. `scratch` holds the counted values for a percentile.
std::pair<double, double> measured(const MapStatistic& s, std::span<const double> values,
                                   std::vector<std::pair<double, double>>& scratch) {
  using K = MapStatistic::Kind;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Sums by Neumaier's compensation: the counted weight and the weighted sum.
  double weight = 0.0, weightC = 0.0, sum = 0.0, sumC = 0.0, unfixed = 0.0, covered = 0.0;
  double largest = -std::numeric_limits<double>::infinity();
  const auto add = [](double& total, double& compensation, double x) {
    const double t = total + x;
    compensation += std::fabs(total) >= std::fabs(x) ? (total - t) + x : (x - t) + total;
    total = t;
  };
  scratch.clear();
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double w = s.weights ? s.weights[i] : 1.0;
    const double v = values[i];
    if (!(w > 0.0) || std::isnan(v)) continue;
    add(weight, weightC, w);
    if (std::isinf(v)) unfixed += w;
    else if (s.kind == K::mean) add(sum, sumC, w * v);
    if (v <= s.thresholdM) covered += w;
    largest = std::max(largest, v);
    if (s.kind == K::percentile) scratch.emplace_back(v, w);
  }
  const double total = weight + weightC;
  if (!(total > 0.0)) return {nan, nan};
  const double unfixedShare = unfixed / total;
  switch (s.kind) {
    case K::mean:
      return {unfixed > 0.0 ? std::numeric_limits<double>::infinity() : (sum + sumC) / total, unfixedShare};
    case K::max:
      return {largest, unfixedShare};
    case K::coverage:
      return {covered / total, unfixedShare};
    case K::percentile:
      break;
  }
  const double q = s.percent / 100.0;
  const std::size_t n = scratch.size();
  const auto byValue = [](const auto& x, const auto& y) { return x.first < y.first; };
  if (s.weightsAreMasks) {
    const double h = static_cast<double>(n - 1) * q;
    const std::size_t lo = std::min(static_cast<std::size_t>(h), n - 1);
    std::nth_element(scratch.begin(), scratch.begin() + lo, scratch.end(), byValue);
    const double a = scratch[lo].first;
    if (lo + 1 == n) return {a, unfixedShare};
    const double b = std::min_element(scratch.begin() + lo + 1, scratch.end(), byValue)->first;
    return {interpolated(a, b, h - static_cast<double>(lo)), unfixedShare};
  }
  std::sort(scratch.begin(), scratch.end(), byValue);
  if (n == 1) return {scratch[0].first, unfixedShare};
  // Value k stands at (C_k + w_k / 2 - w_0 / 2) / (W - w_0 / 2 - w_last / 2), C_k the weight before it.
  const double first = scratch.front().second / 2.0;
  const double span = total - first - scratch.back().second / 2.0;
  double before = 0.0, previous = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const double at = (before + scratch[k].second / 2.0 - first) / span;
    if (k > 0 && at >= q)
      return {interpolated(scratch[k - 1].first, scratch[k].first, (q - previous) / (at - previous)), unfixedShare};
    previous = at;
    before += scratch[k].second;
  }
  return {scratch.back().first, unfixedShare};
}

using NodeWeights = nb::ndarray<const double, nb::ndim<2>, nb::c_contig, nb::device::cpu>;
using Measures = nb::ndarray<nb::numpy, double, nb::ndim<1>>;

Measures ownedVector(std::unique_ptr<std::vector<double>> values) {
  double* data = values->data();
  const std::size_t size = values->size();
  nb::capsule owner(values.get(), [](void* p) noexcept { delete static_cast<std::vector<double>*>(p); });
  values.release();
  return Measures(data, {size}, owner);
}

// Each network's map of one error product over the grid, reduced to its statistic where
// it was computed: one value per network and the share of the weight without a fix, two
// new arrays. With skipRefused, a network the engine refuses is not mapped and holds NaN
// in both; else its refusal is thrown. The maps are never gathered: each lives in its thread's storage until its
// statistic is taken.
nb::tuple networkStatistics(const gdop::Grid& grid, unsigned threads, const std::vector<gdop::Network>& networks,
                            const std::string& product, const std::string& statistic, double percent,
                            double thresholdM, std::optional<NodeWeights> weights, bool skipRefused) {
  std::span<double> gdop::ErrorMapSpans::*span = nullptr;
  for (const gdop::ErrorProduct& p : gdop::kErrorProducts)
    if (product == p.name) span = p.span;
  if (!span) throw std::invalid_argument("product: not one of the error products: " + product);
  MapStatistic s{.kind = statisticNamed(statistic), .percent = percent, .thresholdM = thresholdM};
  if (s.kind == MapStatistic::Kind::percentile && !(percent >= 0.0 && percent <= 100.0))
    throw std::invalid_argument("percent: expected 0 to 100");
  if (weights) {
    if (weights->shape(0) != static_cast<std::size_t>(grid.latCount()) ||
        weights->shape(1) != static_cast<std::size_t>(grid.lonCount()))
      throw std::invalid_argument("weights: expected one per node of the grid");
    s.weights = weights->data();
    s.weightsAreMasks = std::all_of(s.weights, s.weights + grid.nodeCount(),
                                    [](double w) { return w == 0.0 || w == 1.0; });
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto values = std::make_unique<std::vector<double>>(networks.size(), nan);
  auto unfixed = std::make_unique<std::vector<double>>(networks.size(), nan);
  {
    nb::gil_scoped_release unlocked;
    // Where refused networks are skipped, those the engine accepts are mapped, the others keep NaN.
    std::vector<std::size_t> index;
    std::vector<gdop::Network> accepted;
    if (skipRefused) {
      for (std::size_t k = 0; k < networks.size(); ++k) {
        try {
          gdop::check(networks[k]);
        } catch (const gdop::NetworkRefusal&) {
          continue;
        }
        index.push_back(k);
        accepted.push_back(networks[k]);
      }
    }
    gdop::forEachNetworkMap(
        skipRefused ? std::span<const gdop::Network>(accepted) : std::span<const gdop::Network>(networks), grid, span,
        [&](std::size_t k, std::span<const double> map) {
          thread_local std::vector<std::pair<double, double>> scratch;  // kept for the thread's next map
          const std::size_t at = skipRefused ? index[k] : k;
          std::tie((*values)[at], (*unfixed)[at]) = measured(s, map, scratch);
        },
        {threads});
  }
  return nb::make_tuple(ownedVector(std::move(values)), ownedVector(std::move(unfixed)));
}

}  // namespace

NB_MODULE(_core, m) {
  m.doc() = "The C++ API of the GDOP map library; use the gdopmap package instead.";
  m.attr("SEMI_MAJOR_AXIS_M") = gdop::kSemiMajorAxisM;
  m.attr("ECCENTRICITY_SQUARED") = gdop::kEccentricitySquared;
  nb::list errorProducts;
  for (const gdop::ErrorProduct& product : gdop::kErrorProducts) errorProducts.append(product.name);
  m.attr("ERROR_PRODUCTS") = nb::tuple(errorProducts);

  nb::class_<gdop::Grid>(m, "Grid", "A latitude/longitude grid as the library lays it.")
      .def(
          "__init__",
          [](gdop::Grid* self, double latMinDeg, double latMaxDeg, double lonMinDeg,
             double lonMaxDeg, double stepDeg) {
            new (self) gdop::Grid({latMinDeg, latMaxDeg, lonMinDeg, lonMaxDeg}, stepDeg);
          },
          "lat_min_deg"_a, "lat_max_deg"_a, "lon_min_deg"_a, "lon_max_deg"_a, "step_deg"_a)
      .def_static(
          "from_axes",
          [](std::vector<double> latitudesDeg, std::vector<double> longitudesDeg) {
            return gdop::Grid(std::move(latitudesDeg), std::move(longitudesDeg));
          },
          "latitudes_deg"_a, "longitudes_deg"_a)
      .def_prop_ro("lat_count", &gdop::Grid::latCount)
      .def_prop_ro("lon_count", &gdop::Grid::lonCount)
      .def_prop_ro("latitudes_deg", [](const gdop::Grid& g) { return axisArray(g.latitudesDeg()); })
      .def_prop_ro("longitudes_deg",
                   [](const gdop::Grid& g) { return axisArray(g.longitudesDeg()); })
      .def("row_band", &gdop::Grid::rowBand, "row_begin"_a, "row_end"_a);

  bindTerrain(m);
  bindNetworkParts(m);
  gdop::forEachSystem([&m]<class S>(std::type_identity<S>) { bindSystem<S>(m); });

  // A network checked as a map would check it, without computing one.
  m.def("check_network", [](const gdop::Network& network) { gdop::check(network); }, "network"_a);

  m.def("network_statistics", &networkStatistics, "grid"_a, "threads"_a, "networks"_a, "product"_a, "statistic"_a,
        "percent"_a = 0.0, "threshold_m"_a = 0.0, "weights"_a.none() = nb::none(), "skip_refused"_a = false);

  // Which measurements a network's map uses at each node, one word a node (bit i:
  // measurement i), as a new array owning its words.
  m.def(
      "network_measurements_used",
      [](const gdop::Grid& grid, unsigned threads, const gdop::Network& network) {
        auto words = std::make_unique<std::vector<std::uint32_t>>(grid.nodeCount());
        {
          nb::gil_scoped_release unlocked;
          gdop::computeMeasurementsUsedInto(network, grid, *words, {threads});
        }
        std::uint32_t* data = words->data();
        nb::capsule owner(words.get(), [](void* p) noexcept { delete static_cast<std::vector<std::uint32_t>*>(p); });
        words.release();
        return nb::ndarray<nb::numpy, std::uint32_t, nb::ndim<2>>(
            data, {static_cast<std::size_t>(grid.latCount()), static_cast<std::size_t>(grid.lonCount())}, owner);
      },
      "grid"_a, "threads"_a, "network"_a);

  // What a network's links give at each node (gdop::computeLinkMapsInto): snr_db and
  // heard of shape (receivers, latitudes, longitudes), sigma (measurements, latitudes,
  // longitudes) and the used words (latitudes, longitudes), each a new array owning its values.
  m.def(
      "network_link_maps",
      [](const gdop::Grid& grid, unsigned threads, const gdop::Network& network) {
        const std::size_t rows = static_cast<std::size_t>(grid.latCount());
        const std::size_t cols = static_cast<std::size_t>(grid.lonCount());
        const std::size_t receivers = network.receivers.size(), measurements = network.measurements.size();
        const std::size_t nodes = grid.nodeCount();
        auto snrDb = std::make_unique_for_overwrite<double[]>(receivers * nodes);
        auto heard = std::make_unique_for_overwrite<std::uint8_t[]>(receivers * nodes);
        auto sigma = std::make_unique_for_overwrite<double[]>(measurements * nodes);
        auto used = std::make_unique_for_overwrite<std::uint32_t[]>(nodes);
        {
          nb::gil_scoped_release unlocked;
          gdop::computeLinkMapsInto(network, grid,
                                    {{snrDb.get(), receivers * nodes},
                                     {heard.get(), receivers * nodes},
                                     {sigma.get(), measurements * nodes},
                                     {used.get(), nodes}},
                                    {threads});
        }
        nb::dict maps;
        maps["snr_db"] = ownedArray(std::move(snrDb), {receivers, rows, cols});
        maps["heard"] = ownedArray(std::move(heard), {receivers, rows, cols});
        maps["sigma"] = ownedArray(std::move(sigma), {measurements, rows, cols});
        maps["used"] = ownedArray(std::move(used), {rows, cols});
        return maps;
      },
      "grid"_a, "threads"_a, "network"_a);

  // The local up of a geodetic point, and of every node of a grid's axes as an array of
  // shape (latitudes, longitudes, 3): the library's own axes (its degree factor, sine and
  // cosine), those of its stations and nodes.
  m.def(
      "local_up",
      [](double lonDeg, double latDeg) {
        const gdop::EcefPoint u = gdop::localUp({.lonDeg = lonDeg, .latDeg = latDeg});
        return std::make_tuple(u.x, u.y, u.z);
      },
      "lon_deg"_a, "lat_deg"_a);
  m.def(
      "up_vectors",
      [](const std::vector<double>& latitudesDeg, const std::vector<double>& longitudesDeg) {
        const std::size_t rows = latitudesDeg.size(), cols = longitudesDeg.size();
        auto up = std::make_unique<std::vector<double>>(rows * cols * 3);
        for (std::size_t i = 0; i < rows; ++i)
          for (std::size_t j = 0; j < cols; ++j) {
            const gdop::EcefPoint u = gdop::localUp({.lonDeg = longitudesDeg[j], .latDeg = latitudesDeg[i]});
            double* at = up->data() + (i * cols + j) * 3;
            at[0] = u.x, at[1] = u.y, at[2] = u.z;
          }
        double* data = up->data();
        nb::capsule owner(up.get(), [](void* p) noexcept { delete static_cast<std::vector<double>*>(p); });
        up.release();
        return nb::ndarray<nb::numpy, double, nb::ndim<3>>(data, {rows, cols, 3}, owner);
      },
      "latitudes_deg"_a, "longitudes_deg"_a);

  m.def(
      "geodetic_to_ecef",
      [](double lonDeg, double latDeg, double heightM) {
        const gdop::EcefPoint p = gdop::geodeticToEcef({.lonDeg = lonDeg, .latDeg = latDeg, .heightM = heightM});
        return std::make_tuple(p.x, p.y, p.z);
      },
      "lon_deg"_a, "lat_deg"_a, "height_m"_a);
}
