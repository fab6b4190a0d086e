"""The library's ellipsoid, and the geodetic position of an Earth-centred point on it.

Semi-major axis 6378137.4 m (not WGS-84's 6378137.0 m) and eccentricity 0.081819191330505,
read from the library itself so that Python and C++ stand on the same surface. The
functions here take plain floats; their checked forms are in ``_geo``.
"""

from __future__ import annotations

import math

from . import _core

SEMI_MAJOR_AXIS_M: float = _core.SEMI_MAJOR_AXIS_M
ECCENTRICITY_SQUARED: float = _core.ECCENTRICITY_SQUARED


def geodetic_of(x: float, y: float, z: float) -> tuple[float, float, float]:
    """Longitude, latitude (degrees) and height (m) of an Earth-centred point, the latitude
    found by fixed-point iteration to well below a millimetre."""
    a, e2 = SEMI_MAJOR_AXIS_M, ECCENTRICITY_SQUARED
    p = math.hypot(x, y)
    lon = math.degrees(math.atan2(y, x))
    phi = math.atan2(z, p * (1.0 - e2))
    for _ in range(20):
        s = math.sin(phi)
        n = a / math.sqrt(1.0 - e2 * s * s)
        previous, phi = phi, math.atan2(z + e2 * n * s, p)
        if abs(phi - previous) < 1e-15:
            break
    s, c = math.sin(phi), math.cos(phi)
    height = p * c + z * s - a * math.sqrt(1.0 - e2 * s * s)
    return lon, math.degrees(phi), height
