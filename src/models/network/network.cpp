/*
 * Computes per-node maps from networks of receivers: which measurements a node can use, one error
 * product for many networks, each link's SNR, and what the terrain does to a station's paths. The
 * entry points are defined only under GDOP_TARGET_IS_BASELINE, while the kernels above that guard
 * are not tied to it. Storage is checked first where the caller supplies it, then a network is
 * compiled or modelled, and the grid's rows or the networks are shared out over threads that write
 * separate elements. Terrain has to be attached to a model before any row runs.
 */
#include "models/network/network.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/model_kernels.hpp"
#include "frame/parallel_rows.hpp"
#include "numerics/constants.hpp"

GDOP_MODEL_KERNELS(gdop::Network)

#if GDOP_TARGET_IS_BASELINE
void gdop::computeMeasurementsUsedInto(const Network& network, const Grid& grid, std::span<std::uint32_t> used,
                                       const Options& options) {
  frame::checkStorage("used", used, grid);
  if (grid.nodeCount() == 0) return check(network);  // no node to build the model for
  // The caller's thread count is kept but its evaluation is not: nodes go one at a time. The
  // tables and the job below must both be made for this same evaluation.
  const Options oneAtATime{options.threads, Evaluation::scalar};
  const frame::NodeTables tables(grid, oneAtATime.evaluation);
  frame::fillPlaneUsage<models::NetworkModel>(network, tables.job<frame::MeasurementsUsed>(grid, oneAtATime, used.data()));
}

// Hands each network's map of one product to the callback under the network's index k. With
// several threads the calls can overlap and come in any order, so the callback must go by k and
// guard what it shares.
void gdop::forEachNetworkMap(std::span<const Network> networks, const Grid& grid,
                             std::span<double> ErrorMapSpans::*product, const NetworkMapUse& use,
                             const Options& options) {
  // Networks are shared out below as if they were rows, whose index is a signed 32-bit integer.
  // This check keeps the later cast from wrapping.
  if (networks.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    throw std::invalid_argument("gdop: networks: more than 2^31 - 1 networks in one call");
  // The table's size stands for "not found". The index found is used twice more: 0 picks the
  // GDOP-only kernel, and any other value picks the map in the same position of the full output,
  // so the table's order matters.
  std::size_t chosen = std::size(kErrorProducts);
  for (std::size_t p = 0; p < std::size(kErrorProducts); ++p)
    if (kErrorProducts[p].span == product) chosen = p;
  if (chosen == std::size(kErrorProducts)) throw std::invalid_argument("gdop: product: not one of kErrorProducts");
  // An empty grid still checks every network and still calls back once for each, in order and with
  // an empty span. A refusal at k comes after the callbacks for 0 to k - 1.
  if (grid.nodeCount() == 0) {
    for (std::size_t k = 0; k < networks.size(); ++k) {
      check(networks[k]);
      use(k, {});
    }
    return;
  }
  // Each network on one thread: a whole map per thread shares out far better than the rows
  // of one short map, whose threads would spend much of it waiting for each other.
  const Options oneThread{1, options.evaluation};
  // The tables depend on the grid and the evaluation, not on a network, so one set serves all the
  // threads.
  const frame::NodeTables tables(grid, options.evaluation);
  const frame::Kernels<Network>& kernels = frame::kernelsFor<Network>(options.evaluation);
  const std::size_t nodes = grid.nodeCount();
  frame::parallelRows(static_cast<std::int32_t>(networks.size()), options.threads,
                      [&](std::int32_t begin, std::int32_t end) {
                        for (std::int32_t k = begin; k < end; ++k) {
                          const Network& network = networks[static_cast<std::size_t>(k)];
                          if (chosen == 0) {
                            const std::unique_ptr<double[]> values = unfilledValues(nodes);
                            kernels.gdop(network, tables.job<frame::GdopOnly>(grid, oneThread, values.get()));
                            // The buffer is freed once this turn of the loop ends, so the callback
                            // must copy any values it wants to keep.
                            use(static_cast<std::size_t>(k), {values.get(), nodes});
                            continue;
                          }
                          // The kernel fills all seven products though one is handed on. On a 1000
                          // x 1000 grid that is 7 x 8 MB = 56 MB for each network in progress.
                          std::unique_ptr<double[]> maps[std::size(kErrorProducts)];
                          for (std::unique_ptr<double[]>& map : maps) map = unfilledValues(nodes);
                          const frame::AllErrorProducts::Out out{maps[0].get(), maps[1].get(), maps[2].get(),
                                                                 maps[3].get(), maps[4].get(), maps[5].get(),
                                                                 maps[6].get()};
                          kernels.errors(network, tables.job<frame::AllErrorProducts>(grid, oneThread, out));
                          use(static_cast<std::size_t>(k), {maps[chosen].get(), nodes});
                        }
                      });
}

namespace {

// One station over a terrain with a bearing: a network the engine checks as it checks a
// map's, for the paths of that station alone.
gdop::Network stationAlone(const gdop::Network::Terrain& terrain, const gdop::GeodeticPoint& station,
                           double emitterHeightM, std::optional<double> emitterAglM, double carrierHz) {
  gdop::Network::Station bearingStation;
  bearingStation.position = station;
  // This value affects neither caller's result: they take the terrain request from the compiled
  // network, or just its checks.
  bearingStation.sigmaBearingDeg = 1.0;
  gdop::Network network;
  network.receivers.push_back({"station", bearingStation});
  network.measurements.push_back({gdop::Network::Kind::bearing, "station", ""});
  // Zero or a negative carrier leaves the network's own default in place.
  if (carrierHz > 0.0) network.carrierHz = carrierHz;
  network.emitterHeightM = emitterHeightM;
  network.terrain = terrain;
  network.emitterAglM = emitterAglM;
  return network;
}

template <class T>
void checkMaps(const char* name, std::span<T> values, std::size_t count, const gdop::Grid& grid) {
  // Maps lie one after another and the size must match exactly: 3 receivers on a 10 x 20 grid need
  // 600 values. A count of zero accepts only an empty span.
  if (values.size() != count * grid.nodeCount())
    throw std::invalid_argument(std::string("gdop: ") + name + ": the storage holds " + std::to_string(values.size()) +
                                " values, " + std::to_string(count) + " maps of the " + std::to_string(grid.latCount()) +
                                " x " + std::to_string(grid.lonCount()) + " grid hold " +
                                std::to_string(count * grid.nodeCount()));
}

// A measurement's variance at a node from its receivers' 1 / gamma: its floors, and where
// its errors come from links, the direction finder's or Stein's terms, without the
// reference's own measurement.
double varianceAt(const gdop::models::NetworkMeasurement& m, const double* inverseSnr) {
  switch (m.kind) {
    case gdop::Network::Kind::bearing:
      return m.variance[0] + (m.linked ? m.signalVariance * inverseSnr[m.first] : 0.0);
    case gdop::Network::Kind::tdoa:
    case gdop::Network::Kind::fdoa: {
      // Without a link both terms are zero and the floors alone remain. With floors 4 and 1,
      // signalVariance 100, a = 0.1 and b = 0.2, the result is 5 + 100 x (0.3 + 0.02) = 37.
      const double a = m.linked ? inverseSnr[m.first] : 0.0, b = m.linked ? inverseSnr[m.second] : 0.0;
      return (m.variance[0] + m.variance[1]) + m.signalVariance * ((a + b) + a * b);
    }
  }
  return 0.0;
}

}  // namespace

void gdop::computeLinkMapsInto(const Network& network, const Grid& grid, const LinkMapSpans& out,
                               const Options& options) {
  checkMaps("snrDb", out.snrDb, network.receivers.size(), grid);
  checkMaps("heard", out.heard, network.receivers.size(), grid);
  checkMaps("sigma", out.sigma, network.measurements.size(), grid);
  frame::checkStorage("used", out.used, grid);
  if (grid.nodeCount() == 0) return check(network);
  const Options oneAtATime{options.threads, Evaluation::scalar};
  const frame::NodeTables tables(grid, oneAtATime.evaluation);
  struct Call {
    models::NetworkModel model;
    const frame::MapJob<frame::MeasurementsUsed> job;
    const LinkMapSpans& out;
    std::size_t nodes;
    std::vector<std::size_t> source;
    std::vector<std::size_t> unplanned;  // receivers no measurement names: no SNR, heard nowhere
  };
  // The model is constructed in place. Its plan_ is a reference taken from its own compiled_, so a
  // copied model would still refer to the one it was copied from.
  Call call{models::NetworkModel(network), tables.job<frame::MeasurementsUsed>(grid, oneAtATime, out.used.data()),
            out, grid.nodeCount(), {}, {}};
  // Over terrain, every receiver's sight of the nodes as the map takes it.
  const frame::TerrainSight sight(call.model.terrainRequest(), call.job.latitudesDeg, call.job.rows,
                                  call.job.longitudesDeg, call.job.cols, call.job.threads);
  // The model keeps pointers to the sight's factors and heights, so this must precede the rows,
  // and the sight must outlive them.
  call.model.seeOver(sight);
  // Maps are stored in the caller's receiver order, not the plan's. If source is {2, 0} for three
  // receivers, plan receiver 0 writes map 2, plan receiver 1 writes map 0, and receiver 1 of the
  // network is unplanned.
  call.source = call.model.receiverSources();
  std::vector<bool> planned(network.receivers.size(), false);
  for (const std::size_t k : call.source) planned[k] = true;
  for (std::size_t k = 0; k < network.receivers.size(); ++k)
    if (!planned[k]) call.unplanned.push_back(k);
  frame::parallelRows(
      call.job.rows, call.job.threads,
      {[](const void* context, std::int32_t begin, std::int32_t end) {
         const Call& c = *static_cast<const Call*>(context);
         const models::NetworkPlan& plan = c.model.plan();
         for (std::int32_t i = begin; i < end; ++i) {
           const numerics::LatitudeTerms lat = numerics::latitudeTerms(c.job.latitudesDeg[i], c.model.emitterHeightM());
           for (std::size_t j = 0; j < c.job.cols; ++j) {
             const std::size_t node = static_cast<std::size_t>(i) * c.job.cols + j;
             bool heard[models::kMaxNetworkReceivers];
             // The model writes only linked receivers' entries, so the rest stay zero. The test on
             // linked below keeps such a zero out of the logarithm, where it would give an
             // infinite SNR.
             double inverseSnr[models::kMaxNetworkReceivers] = {};
             c.model.receiversAt(frame::planeNode(c.job.sinLon[j], c.job.cosLon[j], lat, node, 1), heard, inverseSnr);
             for (int k = 0; k < plan.receiverCount; ++k) {
               const std::size_t at = c.source[static_cast<std::size_t>(k)] * c.nodes + node;
               c.out.heard[at] = heard[k];
               // A 1 / gamma of 0.001 gives 30 dB. The value is written even where the receiver
               // does not hear the node, and a path cut off by terrain gives minus infinity.
               c.out.snrDb[at] = plan.hasLinks && plan.receivers[k].linked ? -10.0 * std::log10(inverseSnr[k])
                                                                           : numerics::kNotANumber;
             }
             for (const std::size_t k : c.unplanned) {
               c.out.snrDb[k * c.nodes + node] = numerics::kNotANumber;
               c.out.heard[k * c.nodes + node] = 0;
             }
             std::uint32_t word = 0;
             for (int m = 0; m < plan.measurementCount; ++m) {
               const models::NetworkMeasurement& meas = plan.measurements[m];
               // A bearing has a negative second index, which must be tested before it is used as
               // a subscript.
               const bool used = heard[meas.first] && (meas.second < 0 || heard[meas.second]);
               // Bit m stands for the plan's measurement m: if only 0 and 2 are usable, the word
               // is 5.
               if (used) word |= std::uint32_t{1} << m;
               const double sigma = std::sqrt(varianceAt(meas, inverseSnr));
               // Sigma is written whether or not the node can use the measurement. The plan's
               // index m picks the map directly, so this relies on the plan keeping the network's
               // measurement order.
               c.out.sigma[static_cast<std::size_t>(m) * c.nodes + node] =
                   meas.kind == Network::Kind::bearing ? sigma / numerics::kDegreeFactor : sigma;
             }
             c.out.used[node] = word;
           }
         }
       },
       &call});
}

std::size_t gdop::computeClearanceInto(const Network::Terrain& terrain, const GeodeticPoint& station, const Grid& grid,
                                       double emitterHeightM, std::optional<double> emitterAglM, double carrierHz,
                                       std::span<double> clearanceM, const Options& options) {
  frame::checkStorage("clearanceM", clearanceM, grid);
  // The same checks and per-node emitter heights as a network's map over this terrain.
  const Network network = stationAlone(terrain, station, emitterHeightM, emitterAglM, carrierHz);
  // Compiling comes before the empty-grid return, so a refused network throws even when there is
  // nothing to compute. The request below points into this object, which must stay alive until the
  // end.
  const models::CompiledNetwork compiled(network);
  if (grid.nodeCount() == 0) return 0;
  const frame::TerrainRequest& request = *compiled.plan().terrain;
  frame::TerrainRaster raster(terrain);
  raster.survey();
  const double* lat = grid.latitudesDeg().data();
  const double* lon = grid.longitudesDeg().data();
  const frame::TerrainSight sight(&request, lat, grid.latCount(), lon, grid.longitudesDeg().size(), options.threads);
  // The last term is the usual Earth-bulge factor, 1 / (2 k R). With k R = 8.5e6 m it is about
  // 5.9e-8 per metre, or some 5.9 m at the middle of a 20 km path (10 km x 10 km).
  const frame::PathRule rule{request.wavelengthM, terrain.fresnelClearance,
                             1.0 / (2.0 * terrain.earthRadiusFactor * frame::kPathEarthRadiusM)};
  return frame::clearances(raster, rule, station, sight.emitterHeightsM(), emitterHeightM, lat, grid.latCount(), lon,
                           grid.longitudesDeg().size(), options.threads, clearanceM.data());
}

std::size_t gdop::computeNoDataPathsInto(const Network::Terrain& terrain, const GeodeticPoint& station,
                                         const Grid& grid, std::span<std::uint8_t> crossed, const Options& options) {
  frame::checkStorage("crossed", crossed, grid);
  // Compiled only for its checks, so a bad station or terrain throws before any path is followed.
  // The zero height and carrier passed here do not reach the call below.
  const models::CompiledNetwork compiled(stationAlone(terrain, station, 0.0, std::nullopt, 0.0));
  return frame::noDataPaths(terrain, station, grid.latitudesDeg().data(), grid.latCount(),
                            grid.longitudesDeg().data(), grid.longitudesDeg().size(), options.threads, crossed.data());
}
#endif
