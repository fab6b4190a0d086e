// Circular error radii of a two-dimensional Gaussian: the radius of the circle about the
// true position that holds a given probability of an error with principal deviations
// sigmaMajor >= sigmaMinor. Divided by sigmaMajor the radius depends only on the axis
// ratio rho = sigmaMinor / sigmaMajor in [0, 1]; for 50 % and 90 % that ratio is
// tabulated as literal constants (written by scripts/write-cep-table.py from the exact
// probability) and interpolated per node.
#pragma once

#include <cstddef>
#include <experimental/simd>

#include "numerics/pack_pair.hpp"
#include "numerics/packs.hpp"
#include "numerics/target.hpp"

// Compiled once: the table, plain data every target's kernels read.
namespace gdop::numerics {

// The 50 % and 90 % radii over sigmaMajor as piecewise polynomials in rho: 64 intervals of
// equal width, on each a polynomial of degree 5 interpolating the exact ratio at its
// Chebyshev points, kept in the monomial form of u = 2 (64 rho - k) - 1 in [-1, 1]. Their
// worst relative error over [0, 1] is below 1e-11. Coefficient j of interval k is
// intervals[k][j][0] for 50 %, intervals[k][j][1] for 90 %, side by side.
struct CepRatioTable {
  static constexpr int kIntervals = 64;
  static constexpr int kCoefficients = 6;

  double intervals[kIntervals][kCoefficients][2];
};

// The table, constant data.
const CepRatioTable& cepRatioTable();

}  // namespace gdop::numerics

namespace gdop::numerics::inline GDOP_TARGET {

// The interval of rho's polynomial, given scaled = rho * kIntervals.
inline int cepInterval(double scaled) {
  constexpr int n = CepRatioTable::kIntervals;
  return scaled >= 0.0 && scaled < n ? static_cast<int>(scaled) : n - 1;
}

// The two ratios at rho; a rho outside [0, 1] (a not-a-number) gives not-a-numbers.
// Both polynomials step together by Horner's rule, two independent chains side by side
// (plain doubles: a fixed-size pack would be library code shared with other targets).
inline void cepRatiosAt(const CepRatioTable& table, double rho, double& cep50, double& cep90) {
  constexpr int n = CepRatioTable::kIntervals;
  const double scaled = rho * n;
  const int k = cepInterval(scaled);
  const double u = (scaled - k) * 2.0 - 1.0;
  const auto& c = table.intervals[k];
  double s50 = c[CepRatioTable::kCoefficients - 1][0], s90 = c[CepRatioTable::kCoefficients - 1][1];
  for (int j = CepRatioTable::kCoefficients - 2; j >= 0; --j) {
    s50 = s50 * u + c[j][0];
    s90 = s90 * u + c[j][1];
  }
  cep50 = s50;
  cep90 = s90;
}

inline void cepRatios(double rho, double& cep50, double& cep90) {
  cepRatiosAt(cepRatioTable(), rho, cep50, cep90);
}

// The ratios of every lane of rho, each lane exactly as one node alone gets it: each
// lane's interval, then both polynomials on the whole pack, every coefficient taken from
// its lane's interval. Adjacent nodes mostly share an interval, whose coefficients are
// then broadcast instead of gathered lane by lane (the same values either way).
template <class T, class Abi>
void cepRatiosAt(const CepRatioTable& table, const stdx::simd<T, Abi>& rho, stdx::simd<T, Abi>& cep50,
                 stdx::simd<T, Abi>& cep90) {
  using V = stdx::simd<T, Abi>;
  constexpr int last = CepRatioTable::kCoefficients - 1;
  constexpr double n = CepRatioTable::kIntervals;
  const V scaled = rho * V(n);
  const V interval = select(scaled >= V(0.0) && scaled < V(n), stdx::trunc(scaled), V(n - 1.0));
  const int first = static_cast<int>(interval[0]);
  const bool shared = stdx::all_of(interval == V(double(first)));
  const V u = (scaled - interval) * 2.0 - 1.0;
  const auto horner = [&](auto coefficient) {
    V s50 = coefficient(last, 0), s90 = coefficient(last, 1);
    for (int j = last - 1; j >= 0; --j) {
      s50 = s50 * u + coefficient(j, 0);
      s90 = s90 * u + coefficient(j, 1);
    }
    cep50 = s50;
    cep90 = s90;
  };
  if (shared)
    horner([&](int j, int p) { return V(table.intervals[first][j][p]); });
  else
    horner([&](int j, int p) {
      return V([&](auto i) { return table.intervals[static_cast<int>(interval[i])][j][p]; });
    });
}

template <class T, class Abi>
void cepRatios(const stdx::simd<T, Abi>& rho, stdx::simd<T, Abi>& cep50, stdx::simd<T, Abi>& cep90) {
  cepRatiosAt(cepRatioTable(), rho, cep50, cep90);
}

template <class V>
void cepRatios(const PackPair<V>& rho, PackPair<V>& cep50, PackPair<V>& cep90) {
  const CepRatioTable& table = cepRatioTable();
  cepRatiosAt(table, rho.low, cep50.low, cep90.low);
  cepRatiosAt(table, rho.high, cep50.high, cep90.high);
}

}  // namespace gdop::numerics
