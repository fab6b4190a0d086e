// The AVX2 kernels: every model's row evaluated eight nodes, two packs of four, at a time.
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

template <class Model>
void fillRowAvx2(const Model& model, const RowSpan& row, ScalarNodes<Model> scalarNodes) {
  fillRowLanes<Avx2Lanes>(model, row, scalarNodes);
}

template void fillRowAvx2(const models::TwoStationBearingModel&, const RowSpan&,
                          ScalarNodes<models::TwoStationBearingModel>);
template void fillRowAvx2(const models::TdoaBearingModel&, const RowSpan&,
                          ScalarNodes<models::TdoaBearingModel>);
template void fillRowAvx2(const models::ThreeSatelliteTdoaModel&, const RowSpan&,
                          ScalarNodes<models::ThreeSatelliteTdoaModel>);
template void fillRowAvx2(const models::SatelliteGroundTdoaModel&, const RowSpan&,
                          ScalarNodes<models::SatelliteGroundTdoaModel>);
template void fillRowAvx2(const models::TdoaFdoaModel&, const RowSpan&,
                          ScalarNodes<models::TdoaFdoaModel>);
template void fillRowAvx2(const models::ThreeSatelliteFdoaModel&, const RowSpan&,
                          ScalarNodes<models::ThreeSatelliteFdoaModel>);

}  // namespace gdop::frame
