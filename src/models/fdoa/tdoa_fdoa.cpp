#include "models/fdoa/tdoa_fdoa.hpp"

namespace gdop {

Map computeMap(const TdoaFdoa& system, const Grid& grid, const Options& options) {
  return frame::computeWith(models::TdoaFdoaModel(system), grid, options);
}

void computeMapInto(const TdoaFdoa& system, const Grid& grid, std::span<double> values,
                    const Options& options) {
  frame::computeWithInto(models::TdoaFdoaModel(system), grid, values, options);
}

ErrorMaps computeErrorMaps(const TdoaFdoa& system, const Grid& grid, const Options& options) {
  return frame::computeWith<frame::ErrorEnding>(models::TdoaFdoaModel(system), grid, options);
}

}  // namespace gdop
