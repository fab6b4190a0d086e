// The AVX2 kernels: every model's row evaluated eight nodes, two packs of four, at a time,
// for the GDOP map and for the error products.
// This unit alone is compiled with -mavx2 (never -mfma: contraction would change the
// bits). Its kernels are flattened, so it defines nothing but them and code on AVX2-wide
// vectors: no inline function on plain doubles built for AVX2 can stand in for the
// baseline code's copy (a test checks the object's symbols).
#include <experimental/simd>

#include "frame/lane_rows.hpp"
#include "models/bearing/tdoa_bearing.hpp"
#include "models/bearing/two_station_bearing.hpp"
#include "models/tdoa3/three_satellite_tdoa.hpp"
#include "models/tdoa_ground/satellite_ground_tdoa.hpp"
#include "models/fdoa/three_satellite_fdoa.hpp"
#include "models/fdoa/tdoa_fdoa.hpp"

namespace gdop::frame {

static_assert(stdx::native_simd<double>::size() == 4, "this unit must be compiled with AVX2 enabled");
using Avx2Lanes = numerics::LanePair<stdx::native_simd<double>>;

template <class Ending, class Model>
void fillRowAvx2(const Model& model, const RowSpan<Ending>& row, ScalarNodes<Ending, Model> scalarNodes) {
  fillRowLanes<Avx2Lanes>(model, row, scalarNodes);
}

template void fillRowAvx2(const models::TwoStationBearingModel&, const RowSpan<GdopEnding>&,
                          ScalarNodes<GdopEnding, models::TwoStationBearingModel>);
template void fillRowAvx2(const models::TdoaBearingModel&, const RowSpan<GdopEnding>&,
                          ScalarNodes<GdopEnding, models::TdoaBearingModel>);
template void fillRowAvx2(const models::ThreeSatelliteTdoaModel&, const RowSpan<GdopEnding>&,
                          ScalarNodes<GdopEnding, models::ThreeSatelliteTdoaModel>);
template void fillRowAvx2(const models::SatelliteGroundTdoaModel&, const RowSpan<GdopEnding>&,
                          ScalarNodes<GdopEnding, models::SatelliteGroundTdoaModel>);
template void fillRowAvx2(const models::TdoaFdoaModel&, const RowSpan<GdopEnding>&,
                          ScalarNodes<GdopEnding, models::TdoaFdoaModel>);
template void fillRowAvx2(const models::ThreeSatelliteFdoaModel&, const RowSpan<GdopEnding>&,
                          ScalarNodes<GdopEnding, models::ThreeSatelliteFdoaModel>);

// The error products of every model.
template void fillRowAvx2(const models::TwoStationBearingModel&, const RowSpan<ErrorEnding>&,
                          ScalarNodes<ErrorEnding, models::TwoStationBearingModel>);
template void fillRowAvx2(const models::TdoaBearingModel&, const RowSpan<ErrorEnding>&,
                          ScalarNodes<ErrorEnding, models::TdoaBearingModel>);
template void fillRowAvx2(const models::ThreeSatelliteTdoaModel&, const RowSpan<ErrorEnding>&,
                          ScalarNodes<ErrorEnding, models::ThreeSatelliteTdoaModel>);
template void fillRowAvx2(const models::SatelliteGroundTdoaModel&, const RowSpan<ErrorEnding>&,
                          ScalarNodes<ErrorEnding, models::SatelliteGroundTdoaModel>);
template void fillRowAvx2(const models::TdoaFdoaModel&, const RowSpan<ErrorEnding>&,
                          ScalarNodes<ErrorEnding, models::TdoaFdoaModel>);
template void fillRowAvx2(const models::ThreeSatelliteFdoaModel&, const RowSpan<ErrorEnding>&,
                          ScalarNodes<ErrorEnding, models::ThreeSatelliteFdoaModel>);

}  // namespace gdop::frame
