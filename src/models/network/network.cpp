#include "models/network/network.hpp"

#include <cstdint>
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
#endif
