#include "models/network/network.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>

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

void gdop::forEachNetworkMap(std::span<const Network> networks, const Grid& grid,
                             std::span<double> ErrorMapSpans::*product, const NetworkMapUse& use,
                             const Options& options) {
  if (networks.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    throw std::invalid_argument("gdop: networks: more than 2^31 - 1 networks in one call");
  std::size_t chosen = std::size(kErrorProducts);
  for (std::size_t p = 0; p < std::size(kErrorProducts); ++p)
    if (kErrorProducts[p].span == product) chosen = p;
  if (chosen == std::size(kErrorProducts)) throw std::invalid_argument("gdop: product: not one of kErrorProducts");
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
                            use(static_cast<std::size_t>(k), {values.get(), nodes});
                            continue;
                          }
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
#endif
