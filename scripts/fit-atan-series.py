#!/usr/bin/env python3
"""The library's fitted constants: fits them anew and checks the ones in the sources.

The major axis' direction takes atan from a polynomial, atan(s) = s p(s^2) on
|s| <= tan(pi/8) (src/numerics/error_ellipse.hpp, AtanSeries). This script fits p again
(degree 11, interpolating atan(sqrt(z)) / sqrt(z) at the Chebyshev points of z in
[0, tan^2(pi/8)], in 200-bit arithmetic, each coefficient rounded once to a double) and
measures, in the same precision, how far the sources' coefficients and the fresh ones
stray from atan over the interval.

    scripts/fit-atan-series.py           # print the fresh coefficients as C++ and both errors
    scripts/fit-atan-series.py --check   # fail unless the sources' coefficients keep the bound

The sources' coefficients are part of the fixed arithmetic: replacing them changes the
last bits of the orientation maps, so the check holds them to their accuracy bound and
to their form (12 terms, the first exactly 1), not to the fresh fit's digits.
"""

import argparse
import pathlib
import re
import sys

import mpmath as mp

SOURCE = pathlib.Path(__file__).resolve().parent.parent / "src/numerics/error_ellipse.hpp"
TERMS = 12
BOUND = 1e-17  # relative error of s p(s^2) against atan(s) before any rounding
SAMPLES = 4000

mp.mp.prec = 200
TAN_PI_OVER_8 = mp.sqrt(2) - 1
Z_MAX = TAN_PI_OVER_8**2


def atan_over_s(z):
    """atan(sqrt(z)) / sqrt(z), 1 at z = 0."""
    if z == 0:
        return mp.mpf(1)
    s = mp.sqrt(z)
    return mp.atan(s) / s


def fit():
    """The interpolant at the Chebyshev points of the first kind, as monomial coefficients."""
    half = Z_MAX / 2
    nodes = [half + half * mp.cos(mp.pi * (k + mp.mpf(1) / 2) / TERMS) for k in range(TERMS)]
    vandermonde = mp.matrix([[z**j for j in range(TERMS)] for z in nodes])
    values = mp.matrix([atan_over_s(z) for z in nodes])
    return [float(c) for c in mp.lu_solve(vandermonde, values)]


def relative_error(coefficients):
    """The largest |p(z) / (atan(sqrt z) / sqrt z) - 1| over the interval, exact arithmetic."""
    c = [mp.mpf(x) for x in coefficients]
    worst = mp.mpf(0)
    for i in range(SAMPLES + 1):
        z = Z_MAX * i / SAMPLES
        p = mp.polyval(c[::-1], z)
        worst = max(worst, abs(p / atan_over_s(z) - 1))
    return float(worst)


def source_coefficients():
    text = SOURCE.read_text()
    block = re.search(r"struct AtanSeries \{.*?kCoefficients\[kTerms\] = \{(.*?)\};", text, re.S)
    if block is None:
        sys.exit(f"{SOURCE}: no AtanSeries::kCoefficients found")
    return [float(x) for x in block.group(1).replace("\n", " ").split(",") if x.strip()]


def as_cpp(coefficients):
    cells = [repr(x) + "," for x in coefficients]
    cells[-1] = cells[-1][:-1] + "};"
    rows = ["".join(f"{c:<22}" for c in cells[i:i + 4]).rstrip() for i in range(0, len(cells), 4)]
    return "  static constexpr double kCoefficients[kTerms] = {\n      " + "\n      ".join(rows)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true",
                        help="fail unless the sources' coefficients keep the accuracy bound")
    args = parser.parse_args()

    stored = source_coefficients()
    fresh = fit()
    stored_error, fresh_error = relative_error(stored), relative_error(fresh)
    problems = []
    if len(stored) != TERMS:
        problems.append(f"{len(stored)} coefficients, not {TERMS}")
    if stored[:1] != [1.0]:
        problems.append("the first coefficient is not exactly 1: atan(s) would not start at s")
    if not stored_error < BOUND:
        problems.append(f"relative error {stored_error:.3g}, not below {BOUND:g}")
    if not fresh_error < BOUND:
        problems.append(f"the fresh fit's relative error {fresh_error:.3g} is not below {BOUND:g}")

    if not args.check:
        print(as_cpp(fresh))
    print(f"AtanSeries: the sources' coefficients stray {stored_error:.3g} relative from atan, "
          f"a fresh fit {fresh_error:.3g} (bound {BOUND:g})")
    for problem in problems:
        print(f"{SOURCE}: AtanSeries: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
