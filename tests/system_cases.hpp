// Every system's cases, for the tests and the benchmark that cover all systems. Each
// system of gdop::Systems specialises SystemCases, and those tests reach the cases only
// through the list, so a listed system without cases does not build.
//
// kName: the system's type name. examples(): realistic geometries around (30 N, 110 E) with a fix at every node of the
// test grids but at receivers on nodes; the first is the system's example, the one the
// benchmark maps. edges(): receivers on nodes and on each other, no fix anywhere, error
// figures whose squares overflow or are not numbers, where the evaluation paths must
// still agree to the bit.
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "gdop/gdop.hpp"
#include "geometry_fixtures.hpp"

namespace gdop::testing {

// Supplies each positioning system with named sets of receivers and error figures, then joins them
// into one table of mixed types. The template has no general body, so the compiler stops at a
// system that lacks its own specialisation. everyExample walks the system list and moves each
// typed case into a variant, and computeMapOf and computeErrorMapsOf visit that variant to reach
// the typed call again. Several edge cases are copies of an example with a few fields changed, so
// editing an example, or the order of examples, changes those edges too.
template <class S>
struct SystemCases;

// S is one concrete system inside SystemCases and the variant AnySystem in the joined table.
template <class S>
struct Named {
  std::string name;
  S system;
};

template <>
struct SystemCases<TwoStationBearing> {
  static constexpr const char* kName = "TwoStationBearing";
  static std::vector<Named<TwoStationBearing>> examples() {
    // Geodetic points are written longitude first, while Grid takes latitudes first: {110.0, 30.0,
    // 0.0} is 110 E, 30 N. The two deviations differ, so figures exchanged between the stations
    // would change the map.
    return {{"two-station bearing, stations on nodes",
             {.station1 = {110.0, 30.0, 0.0}, .station2 = {111.5, 31.0, 0.0},
              .sigmaBearing1Deg = 1.0, .sigmaBearing2Deg = 0.5}}};
  }
  static std::vector<Named<TwoStationBearing>> edges() {
    // Equal positions make both bearings give the same row of J, so the matrix is singular at
    // every node, except that rounding may keep a tiny pivot and give a huge value instead of
    // infinity.
    return {{"two-station bearing, raised stations on each other",
             {.station1 = {110.2, 30.1, 1500.0}, .station2 = {110.2, 30.1, 1500.0},
              .sigmaBearing1Deg = 0.3, .sigmaBearing2Deg = 0.3}}};
  }
};

// The satellite of the edge cases: geostationary above 110.5 E.
inline const EcefPoint kGeoSatellite{42164.0e3 * std::cos(110.5 * 0.017453292519943334),
                                     42164.0e3 * std::sin(110.5 * 0.017453292519943334), 0.0};

template <>
struct SystemCases<TdoaBearing> {
  static constexpr const char* kName = "TdoaBearing";
  static std::vector<Named<TdoaBearing>> examples() {
    // A time error of 50e-9 s corresponds to about 15 m of path difference at the speed of light.
    return {{"time difference and bearing with reference",
             {.satellite = kGeoSat1, .groundStation = {110.0, 30.0, 0.0}, .dfStation = {111.5, 31.0, 0.0},
              .reference = GeodeticPoint{110.5, 30.5, 0.0}, .sigmaTimeS = 50e-9,
              .sigmaBearingDeg = 1.0, .sigmaSatPosM = 100.0}}};
  }
  static std::vector<Named<TdoaBearing>> edges() {
    // One point serves as both satellite and ground station below, so the two directions to an
    // emitter cancel in the time difference and its row carries no information.
    const GeodeticPoint high{110.5, 30.5, 35786.0e3};
    // The second case exchanges the positions the first gives to the ground station and the
    // direction finder, so each role meets both nodes, (110 E, 30 N) and (111.5 E, 31 N). With the
    // infinite time error, infinity times a zero coefficient is not a number, which a path that
    // skips zero products would miss.
    return {
        {"time difference and bearing with reference, stations on nodes",
         {.satellite = kGeoSatellite, .groundStation = {110.0, 30.0, 0.0}, .dfStation = {111.5, 31.0, 0.0},
          .reference = GeodeticPoint{110.5, 30.5, 0.0}, .sigmaTimeS = 50e-9, .sigmaBearingDeg = 1.0,
          .sigmaSatPosM = 100.0}},
        {"time difference and bearing without reference, stations on nodes",
         {.satellite = kGeoSatellite, .groundStation = {111.5, 31.0, 0.0}, .dfStation = {110.0, 30.0, 0.0},
          .reference = std::nullopt, .sigmaTimeS = 30e-9, .sigmaBearingDeg = 0.5, .sigmaSatPosM = 2000.0}},
        {"time difference and bearing, raised stations, reference off the grid",
         {.satellite = kGeoSatellite, .groundStation = {109.7, 31.3, 800.0}, .dfStation = {111.2, 29.6, 300.0},
          .reference = GeodeticPoint{110.37, 30.21, 45.0}, .sigmaTimeS = 20e-9, .sigmaBearingDeg = 0.2,
          .sigmaSatPosM = 700.0}},
        {"time difference and bearing, satellite at the ground station",
         {.satellite = ecefOf(high), .groundStation = high, .dfStation = {110.0, 30.0, 0.0},
          .reference = std::nullopt, .sigmaTimeS = 50e-9, .sigmaBearingDeg = 1.0, .sigmaSatPosM = 100.0}},
        {"time difference and bearing, infinite time error",
         {.satellite = kGeoSatellite, .groundStation = {110.0, 30.0, 0.0}, .dfStation = {111.5, 31.0, 0.0},
          .reference = GeodeticPoint{110.5, 30.5, 0.0}, .sigmaTimeS = INFINITY, .sigmaBearingDeg = 1.0,
          .sigmaSatPosM = 100.0}},
    };
  }
};

template <>
struct SystemCases<ThreeSatelliteTdoa> {
  static constexpr const char* kName = "ThreeSatelliteTdoa";
  static std::vector<Named<ThreeSatelliteTdoa>> examples() {
    return {{"three-satellite time differences, no reference",
             {.sat1 = kGeoSat1, .sat2 = kGeoSat2, .sat3 = kGeoSat3, .reference = std::nullopt,
              .sigmaTimeS = 40e-9, .sigmaSatPosM = 300.0}},
            {"three-satellite time differences, reference",
             {.sat1 = kGeoSat1, .sat2 = kGeoSat2, .sat3 = kGeoSat3,
              .reference = GeodeticPoint{111.0, 31.5, 40.0}, .sigmaTimeS = 40e-9, .sigmaSatPosM = 300.0}}};
  }
  static std::vector<Named<ThreeSatelliteTdoa>> edges() {
    const GeodeticPoint reference{111.0, 31.5, 40.0};
    // The two large position errors lie on either side of the overflow limit, near 1.8e308: 1e155
    // squared is already infinite, while 1.2e154 squared is 1.44e308, still finite, but twice that
    // overflows in a sum. With the infinite coordinate, the length is infinite and its reciprocal
    // 0, so the unit vector gets 0 times infinity, not a number, in x and 0 in y and z.
    return {
        {"three-satellite time differences, reference, a satellite on a node",
         {.sat1 = kGeoSat1, .sat2 = kGeoSat2, .sat3 = ecefOf({110.0, 30.0, 0.0}), .reference = reference,
          .sigmaTimeS = 40e-9, .sigmaSatPosM = 300.0}},
        {"three-satellite time differences, two satellites together: no fix anywhere",
         {.sat1 = kGeoSat1, .sat2 = kGeoSat2, .sat3 = kGeoSat2, .reference = reference, .sigmaTimeS = 40e-9,
          .sigmaSatPosM = 300.0}},
        // The full products hold infinities and not-a-numbers where the short form has
        // none, so every node must be evaluated in full.
        {"three-satellite time differences, satellite error whose variance overflows",
         {.sat1 = kGeoSat1, .sat2 = kGeoSat2, .sat3 = kGeoSat3, .reference = reference, .sigmaTimeS = 40e-9,
          .sigmaSatPosM = 1e155}},
        {"three-satellite time differences, satellite error at the edge of overflow",
         {.sat1 = kGeoSat1, .sat2 = kGeoSat2, .sat3 = kGeoSat3, .reference = std::nullopt,
          .sigmaTimeS = 40e-9, .sigmaSatPosM = 1.2e154}},
        {"three-satellite time differences, a satellite at infinity: J partly not a number",
         {.sat1 = kGeoSat1, .sat2 = kGeoSat2, .sat3 = {INFINITY, 4e7, 0.0}, .reference = std::nullopt,
          .sigmaTimeS = 40e-9, .sigmaSatPosM = 300.0}},
    };
  }
};

// A receiver at height 0 on a grid node, moving like a satellite.
inline EcefState onGround(double lonDeg, double latDeg, EcefPoint velocity) {
  // Only the position is converted from degrees. The velocity is stored as given, so it must
  // already be along the Earth-centred axes, not east, north and up.
  return {ecefOf({lonDeg, latDeg, 0.0}), velocity};
}

template <>
struct SystemCases<TdoaFdoa> {
  static constexpr const char* kName = "TdoaFdoa";
  static std::vector<Named<TdoaFdoa>> examples() {
    // At 3.95e9 Hz the wavelength is about 0.076 m, so a frequency error of 0.01 Hz is worth about
    // 0.00076 m/s of range rate, well below the 0.01 m/s satellite velocity error.
    return {{"two-satellite TDOA/FDOA",
             {.sat1 = kGeo1, .sat2 = kGeo2, .reference = {110.0, 30.0, 0.0}, .sigmaTimeS = 50e-9,
              .sigmaFreqHz = 0.01, .sigmaSatPosM = 200.0, .sigmaSatVelMps = 0.01,
              .emitterCarrierHz = 3.95e9, .referenceCarrierHz = 4.05e9}}};
  }
  static std::vector<Named<TdoaFdoa>> edges() {
    // The system is copied out before the temporary vector from examples() is destroyed; binding a
    // reference here would leave it dangling.
    TdoaFdoa atRest = examples().front().system;
    // Without satellite motion the frequency difference does not vary with the emitter's position,
    // so its row of J is zero and J is singular.
    atRest.sat1.velocity = atRest.sat2.velocity = {0.0, 0.0, 0.0};
    TdoaFdoa velocityNaN = examples().front().system;
    // This error enters the covariance and not J, so which nodes count as singular does not
    // change. Results must be compared by bits here, since a not-a-number never equals itself.
    velocityNaN.sigmaSatVelMps = NAN;
    return {
        {"two-satellite TDOA/FDOA, reference on a node on the emitter's carrier",
         {.sat1 = kGeo1, .sat2 = kGeo2, .reference = {110.0, 30.0, 0.0}, .sigmaTimeS = 50e-9,
          .sigmaFreqHz = 0.01, .sigmaSatPosM = 200.0, .sigmaSatVelMps = 0.01,
          .emitterCarrierHz = 3.95e9, .referenceCarrierHz = 3.95e9}},
        {"two-satellite TDOA/FDOA, a receiver on a node",
         {.sat1 = kGeo1, .sat2 = onGround(111.0, 31.0, {2.0, -1.0, 0.5}), .reference = {112.7, 28.3, 300.0},
          .sigmaTimeS = 20e-9, .sigmaFreqHz = 0.005, .sigmaSatPosM = 1000.0, .sigmaSatVelMps = 0.02,
          .emitterCarrierHz = 3.95e9, .referenceCarrierHz = 4.05e9}},
        {"two-satellite TDOA/FDOA, satellites at rest: no fix", atRest},
        {"two-satellite TDOA/FDOA, velocity error not a number", velocityNaN},
    };
  }
};

template <>
struct SystemCases<ThreeSatelliteFdoa> {
  static constexpr const char* kName = "ThreeSatelliteFdoa";
  static std::vector<Named<ThreeSatelliteFdoa>> examples() {
    return {{"three-satellite FDOA, raised reference",
             {.sat1 = kGeo1, .sat2 = kGeo2, .sat3 = kGeo3, .reference = {111.2, 31.7, 900.0},
              .sigmaFreqHz = 0.01, .sigmaSatPosM = 200.0, .sigmaSatVelMps = 0.01,
              .emitterCarrierHz = 3.95e9, .referenceCarrierHz = 4.05e9}}};
  }
  static std::vector<Named<ThreeSatelliteFdoa>> edges() {
    // The third receiver and the reference stand on different nodes, so the zero distance to a
    // receiver and the emitter coinciding with the reference are met separately.
    return {{"three-satellite FDOA, a receiver on a node, reference on a node",
             {.sat1 = kGeo1, .sat2 = kGeo2, .sat3 = onGround(110.0, 30.0, {-1.5, 0.8, 2.2}),
              .reference = {111.0, 31.0, 0.0}, .sigmaFreqHz = 0.02, .sigmaSatPosM = 500.0,
              .sigmaSatVelMps = 0.005, .emitterCarrierHz = 3.95e9, .referenceCarrierHz = 3.95e9}}};
  }
};

template <>
struct SystemCases<SatelliteGroundTdoa> {
  static constexpr const char* kName = "SatelliteGroundTdoa";
  static std::vector<Named<SatelliteGroundTdoa>> examples() {
    return {{"satellites and ground station, reference on a node, ground station on a node",
             {.sat1 = kGeoSat1, .sat2 = kGeoSat3, .groundStation = {110.0, 30.0, 0.0},
              .reference = GeodeticPoint{111.0, 31.0, 0.0}, .sigmaTimeS = 40e-9, .sigmaSatPosM = 300.0}}};
  }
  static std::vector<Named<SatelliteGroundTdoa>> edges() {
    // The 80 m height keeps the first ground station off the nodes, which lie at height 0. In the
    // second case satellite and ground station share one point, so only one independent time
    // difference remains, too few for a fix on the surface.
    return {
        {"satellites and ground station, no reference",
         {.sat1 = kGeoSat2, .sat2 = kGeoSat3, .groundStation = {110.7, 30.2, 80.0}, .reference = std::nullopt,
          .sigmaTimeS = 40e-9, .sigmaSatPosM = 300.0}},
        {"satellites and ground station, second satellite on the ground station: no fix",
         {.sat1 = kGeoSat1, .sat2 = ecefOf({110.5, 30.5, 0.0}), .groundStation = {110.5, 30.5, 0.0},
          .reference = std::nullopt, .sigmaTimeS = 40e-9, .sigmaSatPosM = 300.0}},
    };
  }
};

template <>
struct SystemCases<Network> {
  static constexpr const char* kName = "Network";
  using Station = Network::Station;
  using Satellite = Network::Satellite;
  // The strings must match the names given in receivers. A bearing needs one receiver, so the
  // second name stays empty.
  static Network::Measurement bearing(const char* s) { return {Network::Kind::bearing, s, {}}; }
  static Network::Measurement tdoa(const char* a, const char* b) { return {Network::Kind::tdoa, a, b}; }
  static Network::Measurement fdoa(const char* a, const char* b) { return {Network::Kind::fdoa, a, b}; }

  static std::vector<Named<Network>> examples() {
    // Stations df3 and df4 lie outside the smallest multi-row grid, 29 to 32 N and 109 to 112 E,
    // but inside the 28 to 33 N, 108 to 113 E one.
    Network df;
    df.receivers = {{"df1", Station{{110.0, 30.0, 0.0}, 1.0, {}, {}, {}}},
                    {"df2", Station{{111.5, 31.0, 0.0}, 0.5, {}, {}, {}}},
                    {"df3", Station{{108.5, 32.5, 0.0}, 1.5, {}, {}, {}}},
                    {"df4", Station{{112.5, 28.5, 0.0}, 0.8, {}, {}, {}}}};
    df.measurements = {bearing("df1"), bearing("df2"), bearing("df3"), bearing("df4")};
    Network mixed;
    mixed.receivers = {{"s1", Satellite{kGeo1, 30e-9, 0.01, 300.0, 0.01}},
                       {"s2", Satellite{kGeo2, 30e-9, 0.01, 300.0, 0.01}},
                       {"s3", Satellite{kGeo3, 30e-9, 0.01, 300.0, 0.01}},
                       {"g", Station{{109.33, 29.27, 40.0}, 1.0, 50e-9, {}, {}}}};
    // Receiver s1 takes part in three of the time differences, so its errors are shared between
    // rows and the covariance is not diagonal. Station g has bearing and time figures but no
    // frequency figure, so it appears in no frequency difference.
    mixed.measurements = {tdoa("s1", "s2"), tdoa("s1", "s3"), fdoa("s2", "s3"), tdoa("g", "s1"), bearing("g")};
    mixed.carrierHz = 3.95e9;
    mixed.reference = GeodeticPoint{110.5, 30.5, 0.0};
    mixed.referenceCarrierHz = 4.05e9;
    return {{"network of four bearings, stations on nodes", df},
            {"network of satellites and a station, reference", mixed}};
  }
  static std::vector<Named<Network>> edges() {
    Network onNode = examples().front().system;
    onNode.emitterHeightM = 0.0;
    Network lone = onNode;
    // One bearing and the height constraint give two equations for three coordinates.
    lone.measurements = {bearing("df2")};  // no fix anywhere
    Network ranged = onNode;
    // Receivers are reached by position in the list: 2 is df3 and 3 is df4. Reordering the example
    // would move the limits to other stations, and std::get throws if the entry is not a Station.
    std::get<Station>(ranged.receivers[2].kind).maxRangeM = 250e3;
    std::get<Station>(ranged.receivers[3].kind).maxRangeM = 150e3;
    ranged.measurements = {bearing("df3"), bearing("df4")};  // a fix only where both reach
    Network raised = examples().back().system;
    raised.emitterHeightM = 1200.0;
    raised.elevationMaskDeg = 5.0;
    return {{"network, a lone bearing: no fix", lone},
            {"network, range limits: a fix where both stations reach", ranged},
            {"network, emitter raised, elevation mask", raised}};
  }
};

// Any one system of the list, for tables that mix them.
template <class List>
struct VariantOver;
// Unpacks the list into a variant with its alternatives in list order. The general template has no
// body, so anything but a SystemList fails to compile.
template <class... S>
struct VariantOver<SystemList<S...>> {
  using type = std::variant<S...>;
};
using AnySystem = VariantOver<Systems>::type;

// The lambda is compiled for every alternative, so each listed system needs a computeMap overload
// that returns a Map.
inline Map computeMapOf(const AnySystem& system, const Grid& grid, const Options& options = {}) {
  return std::visit([&](const auto& s) { return computeMap(s, grid, options); }, system);
}
inline ErrorMaps computeErrorMapsOf(const AnySystem& system, const Grid& grid, const Options& options = {}) {
  return std::visit([&](const auto& s) { return computeErrorMaps(s, grid, options); }, system);
}

// Every system's examples, or its examples and edges, in the list's order.
inline std::vector<Named<AnySystem>> everyExample(bool withEdges = false) {
  std::vector<Named<AnySystem>> all;
  // The empty type_identity argument carries only the type, from which the lambda deduces S
  // without constructing a system.
  forEachSystem([&]<class S>(std::type_identity<S>) {
    // The loop keeps the returned vector alive until it ends, so its cases can be moved from.
    // Edges are added right after their own system's examples, so an index into the table means a
    // different case once withEdges is set.
    for (Named<S>& c : SystemCases<S>::examples()) all.push_back({std::move(c.name), std::move(c.system)});
    if (withEdges)
      for (Named<S>& c : SystemCases<S>::edges()) all.push_back({std::move(c.name), std::move(c.system)});
  });
  return all;
}

}  // namespace gdop::testing
