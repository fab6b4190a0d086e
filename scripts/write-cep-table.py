#!/usr/bin/env python3
"""Writes src/numerics/cep_table.inc, the 50 % and 90 % circular error radii over the
major deviation as piecewise polynomials in the axis ratio rho, and with --check tests
that the file holds what this computation gives.

The table is literal constants, so that no map depends on a C library's exp, log or cos
at start-up. How they are computed, in IEEE doubles in the written order (Python floats):

- the exact ratio r(p, rho) is the root of P(X^2 + rho^2 Y^2 <= r^2) = p for independent
  standard normal X and Y. In polar coordinates scaled to the ellipse,
  P = 1 - (2/pi) int_0^{pi/2} exp(-r^2 / (2 h(psi))) dpsi, h = cos^2 psi + rho^2 sin^2 psi,
  the radial integral done in closed form; the integrand is smooth, even and of period
  pi, so the midpoint rule on 128 points converges geometrically (error below 1e-17 for
  radii from 0.5 up). Newton's method finds the root inside a bracket that only shrinks,
  starting from the circle's radius sqrt(-2 ln(1 - p)), an upper bound;
- [0, 1] is cut into 64 intervals of equal width; on each, the degree-5 polynomial that
  interpolates r at the 6 Chebyshev points u_j = cos(pi (j + 1/2) / 6) of u = 2 (64 rho - k) - 1,
  first as Chebyshev coefficients, then rewritten in powers of u.

The tests (tests/test_error_ellipse.cpp) hold the table to within 1e-11 of the exact
ratio, computed there in C++ by the same quadrature. --check recomputes everything and
fails if any coefficient differs by more than 1e-14 of its interval's largest: on
another C library exp, log and cos may round a last bit differently.
"""
import math
import pathlib
import sys

QUADRATURE_POINTS = 128
INTERVALS = 64
COEFFICIENTS = 6
PI = 3.141592653589793
HALF_PI = 1.5707963267948966
TABLE = pathlib.Path(__file__).resolve().parent.parent / "src" / "numerics" / "cep_table.inc"

_cos2, _sin2 = [], []
for k in range(QUADRATURE_POINTS):
    psi = ((k + 0.5) * HALF_PI) / QUADRATURE_POINTS
    c, s = math.cos(psi), math.sin(psi)
    _cos2.append(c * c)
    _sin2.append(s * s)


def probability_and_slope(r, rho):
    half_r2, rho2 = (r * r) * 0.5, rho * rho
    outside = density = 0.0
    for c2, s2 in zip(_cos2, _sin2):
        h = c2 + rho2 * s2
        e = math.exp(-(half_r2 / h)) if h != 0.0 else 0.0
        outside = outside + e
        if e != 0.0:
            density = density + e / h
    return 1.0 - outside / QUADRATURE_POINTS, (r * density) / QUADRATURE_POINTS


def exact_ratio(p, rho):
    lo, hi = 0.0, math.sqrt(-2.0 * math.log(1.0 - p))
    r = hi
    for _ in range(100):
        probability, slope = probability_and_slope(r, rho)
        f = probability - p
        if f < 0.0:
            lo = r
        else:
            hi = r
        nxt = r - f / slope
        if not (lo < nxt < hi):
            nxt = 0.5 * (lo + hi)
        converged = abs(nxt - r) <= 2.0**-52 * r
        r = nxt
        if converged or lo == hi:
            break
    return r


def interpolate(values):
    n = len(values)
    chebyshev = []
    for m in range(n):
        s = 0.0
        for j in range(n):
            s = s + values[j] * math.cos((PI * m * (j + 0.5)) / n)
        chebyshev.append((2.0 * s) / n)
    chebyshev[0] = 0.5 * chebyshev[0]
    previous, current = [1.0] + [0.0] * (n - 1), [0.0, 1.0] + [0.0] * (n - 2)  # T_0, T_1
    monomial = [chebyshev[0]] + [0.0] * (n - 1)
    for m in range(1, n):
        monomial = [monomial[p] + chebyshev[m] * current[p] for p in range(n)]
        nxt = [(2.0 * current[p - 1] if p > 0 else 0.0) - previous[p] for p in range(n)]
        previous, current = current, nxt
    return monomial


def table():
    """intervals[k][j] = (coefficient j of the 50 % polynomial, of the 90 % one)."""
    intervals = []
    for k in range(INTERVALS):
        at50, at90 = [], []
        for j in range(COEFFICIENTS):
            u = math.cos((PI * (j + 0.5)) / COEFFICIENTS)
            rho = (k + (u + 1.0) * 0.5) / INTERVALS
            at50.append(exact_ratio(0.5, rho))
            at90.append(exact_ratio(0.9, rho))
        intervals.append(list(zip(interpolate(at50), interpolate(at90))))
    return intervals


def text(intervals):
    lines = ["// Written by scripts/write-cep-table.py, which says how; do not edit.",
             "// intervals[k][j] = {coefficient j of the 50 % polynomial, of the 90 % one}."]
    for k, interval in enumerate(intervals):
        pairs = ", ".join("{%s, %s}" % (a.hex(), b.hex()) for a, b in interval)
        lines.append("{%s},  // %d" % (pairs, k))
    return "\n".join(lines) + "\n"


def read(path):
    intervals = []
    for line in path.read_text().splitlines():
        if line.startswith("//"):
            continue
        numbers = line.split("//")[0].replace("{", " ").replace("}", " ").replace(",", " ").split()
        values = [float.fromhex(x) for x in numbers]
        intervals.append(list(zip(values[0::2], values[1::2])))
    return intervals


def main():
    computed = table()
    if sys.argv[1:] == ["--check"]:
        written = read(TABLE)
        if len(written) != INTERVALS or any(len(i) != COEFFICIENTS for i in written):
            sys.exit(f"{TABLE}: not {INTERVALS} intervals of {COEFFICIENTS} coefficient pairs")
        worst = 0.0
        for w, c in zip(written, computed):
            scale = max(abs(x) for pair in c for x in pair)
            worst = max(worst, max(abs(a - b) / scale for wp, cp in zip(w, c) for a, b in zip(wp, cp)))
        same = all(w == c for w, c in zip(written, computed))
        print(f"cep table: {'the same bits' if same else 'differs'}; largest difference "
              f"{worst:.3g} of an interval's largest coefficient")
        sys.exit(0 if worst <= 1e-14 else 1)
    if sys.argv[1:]:
        sys.exit("usage: scripts/write-cep-table.py [--check]")
    TABLE.write_text(text(computed))
    print(f"wrote {TABLE}")


if __name__ == "__main__":
    main()
