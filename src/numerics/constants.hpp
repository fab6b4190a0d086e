// The library's ellipsoid and angle constants. Every map depends on these exact doubles
// to the last bit; they are written digit for digit and must not be replaced by "better"
// values (WGS-84's 6378137.0, the full-precision pi).
#pragma once

#include "numerics/target.hpp"

namespace gdop::numerics::inline GDOP_TARGET {

inline constexpr double kSemiMajorAxis = 6378137.4;  // m; not the WGS-84 6378137.0
// The square of the eccentricity 0.081819191330505, as computed in double precision.
inline constexpr double kEccentricitySquared = 0.006694380069977785;
inline constexpr double kOneMinusEccentricitySquared = 0.9933056199300222;
inline constexpr double kTwoOverSemiMajorAxis = 3.1357116891210273e-07;       // 2 / a
inline constexpr double kSemiMajorAxisTimesOneMinusE2 = 6335439.72410586;     // a (1 - e^2)

// Fourteen significant digits: the library's pi, not M_PI.
inline constexpr double kPi = 3.1415926535898;
// kPi / 180, the factor every conversion to Earth-centred coordinates uses.
inline constexpr double kDegreeFactor = 0.017453292519943334;

inline constexpr double kSpeedOfLight = 299792458.0;  // m/s
inline constexpr double kMicro = 1000000.0;           // radians to micro-radians

// (deg * pi) / 180, multiplication first: the conversion of local station frames and of
// error figures given in degrees. It can differ from deg * kDegreeFactor in the last bit.
inline double radiansByPi(double deg) { return (deg * kPi) / 180.0; }

}  // namespace gdop::numerics
