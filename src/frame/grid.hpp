// The analysis grid: how many rows and columns an area and a step give, and the
// accumulated axis values.
#pragma once

#include <cstdint>

namespace gdop::frame {

// trunc((max - min) / step + 1.0), in that order, converted to a 32-bit signed count; a
// not-a-number or a value outside the 32-bit range gives INT32_MIN, as the conversion of
// the library's original platform does.
std::int32_t gridCount(double minDeg, double maxDeg, double stepDeg);

}  // namespace gdop::frame
