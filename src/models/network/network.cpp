#include "models/network/network.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "frame/model_kernels.hpp"

GDOP_MODEL_KERNELS(gdop::Network)

#if GDOP_TARGET_IS_BASELINE
void gdop::computeMeasurementsUsedInto(const Network& network, const Grid& grid, std::span<std::uint32_t> used,
                                       const Options& options) {
  frame::checkStorage("used", used, grid);
  if (grid.nodeCount() == 0) return check(network);  // no node to build the model for
  const Options oneAtATime{options.threads, Evaluation::scalar};
  const frame::NodeTables tables(grid, oneAtATime.evaluation);
  frame::fillPlaneUsage<models::NetworkModel>(network, tables.job<frame::MeasurementsUsed>(grid, oneAtATime, used.data()));
}

std::size_t gdop::computeClearanceInto(const Network::Terrain& terrain, const GeodeticPoint& station, const Grid& grid,
                                       double emitterHeightM, std::optional<double> emitterAglM, double carrierHz,
                                       std::span<double> clearanceM, const Options& options) {
  frame::checkStorage("clearanceM", clearanceM, grid);
  // The same checks and per-node emitter heights as a network's map over this terrain.
  Network::Station bearingStation;
  bearingStation.position = station;
  bearingStation.sigmaBearingDeg = 1.0;
  Network network;
  network.receivers.push_back({"station", bearingStation});
  network.measurements.push_back({Network::Kind::bearing, "station", ""});
  if (carrierHz > 0.0) network.carrierHz = carrierHz;
  network.emitterHeightM = emitterHeightM;
  network.terrain = terrain;
  network.emitterAglM = emitterAglM;
  const models::CompiledNetwork compiled(network);
  if (grid.nodeCount() == 0) return 0;
  const frame::TerrainRequest& request = *compiled.plan().terrain;
  frame::TerrainRaster raster(terrain);
  raster.survey();
  const double* lat = grid.latitudesDeg().data();
  const double* lon = grid.longitudesDeg().data();
  const frame::TerrainSight sight(&request, lat, grid.latCount(), lon, grid.longitudesDeg().size(), options.threads);
  const frame::PathRule rule{request.wavelengthM, terrain.fresnelClearance,
                             1.0 / (2.0 * terrain.earthRadiusFactor * frame::kPathEarthRadiusM)};
  return frame::clearances(raster, rule, station, sight.emitterHeightsM(), emitterHeightM, lat, grid.latCount(), lon,
                           grid.longitudesDeg().size(), options.threads, clearanceM.data());
}
#endif
