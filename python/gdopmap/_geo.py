"""Points on the library's ellipsoid, and geostationary satellites.

The library's ellipsoid has a semi-major axis of 6378137.4 m, not WGS-84's 6378137.0 m,
and the eccentricity 0.081819191330505; its maps place every emitter on that surface.
"""

from __future__ import annotations

import math

from . import _checks, _core
from ._ellipsoid import SEMI_MAJOR_AXIS_M, geodetic_of

# Sidereal rotation rate of the Earth (IERS), and the radius at which a circular orbit
# keeps pace with it: (GM / omega^2)^(1/3) with GM = 3.986004418e14 m^3/s^2.
EARTH_ROTATION_RATE_RAD_S = 7.2921150e-5
GEOSTATIONARY_RADIUS_M = 42_164_172.0


def geodetic_to_ecef(lon_deg: float, lat_deg: float, height_m: float) -> tuple[float, float, float]:
    """Earth-centred Earth-fixed coordinates of a geodetic point, as the library converts it.

    The conversion is the library's own, on the library's ellipsoid: semi-major axis
    6378137.4 m (NOT WGS-84's 6378137.0 m), eccentricity 0.081819191330505, angles
    converted with the library's 14-digit pi. A satellite placed with it therefore stands
    exactly where the library's maps put a station of the same coordinates.

    Parameters
    ----------
    lon_deg, lat_deg : float
        Longitude and latitude in degrees; latitude within [-90, 90].
    height_m : float
        Height above the ellipsoid in metres.

    Returns
    -------
    (x_m, y_m, z_m) : tuple of float
    """
    lon, lat, height = _checks.geodetic_point("point", (lon_deg, lat_deg, height_m))
    return _core.geodetic_to_ecef(lon, lat, height)


def ecef_to_geodetic(x_m: float, y_m: float, z_m: float) -> tuple[float, float, float]:
    """Longitude, latitude (degrees) and height (m) of an Earth-centred point.

    On the library's ellipsoid (semi-major axis 6378137.4 m, not WGS-84). The latitude is
    the geodetic one, found by fixed-point iteration to well below a millimetre; this is
    the inverse of the conversion up to rounding, not to the last bit. For a satellite it
    gives the sub-satellite point (the foot of the ellipsoid normal through it) and its
    height.
    """
    x, y, z = (_checks.real(name, v) for name, v in (("x_m", x_m), ("y_m", y_m), ("z_m", z_m)))
    return geodetic_of(x, y, z)


def geostationary(
    slot_lon_deg: float,
    inclination_deg: float = 0.0,
    phase_deg: float = 0.0,
    *,
    radius_m: float = GEOSTATIONARY_RADIUS_M,
) -> tuple[tuple[float, float, float], tuple[float, float, float]]:
    """Earth-fixed state of a geosynchronous satellite: ``(position_m, velocity_mps)``.

    A circular orbit of the given radius turning with the Earth, its ascending node at the
    slot longitude. With no inclination the satellite stands still above the equator at
    the slot; an inclined one traces a narrow figure of eight about the slot and moves
    north and south at up to ``radius * omega * sin(inclination)`` (about 3 m/s at 0.05
    degree, 54 m/s at 1 degree), which is what frequency-difference systems measure.

    Parameters
    ----------
    slot_lon_deg : float
        Longitude of the slot (and of the ascending node), degrees.
    inclination_deg : float
        Orbital inclination in degrees, within [0, 90].
    phase_deg : float
        Argument of latitude in degrees: 0 crossing the equator northwards at the slot,
        90 at the northernmost point, 180 crossing southwards.
    radius_m : float
        Distance from the Earth's centre, metres (geostationary: 42,164,172 m).

    Returns
    -------
    ((x_m, y_m, z_m), (vx_mps, vy_mps, vz_mps)) : Earth-centred Earth-fixed position and
        velocity, a satellite state as the frequency-difference systems take it; the
        position alone serves the time-difference systems.
    """
    slot = _checks.real("slot_lon_deg", slot_lon_deg)
    _checks.longitude("slot_lon_deg", slot, "the slot is a longitude in degrees")
    inclination = _checks.real("inclination_deg", inclination_deg)
    if not 0.0 <= inclination <= 90.0:
        raise _checks.ArgumentValueError(_checks.Argument("inclination_deg"),
                                         f"expected degrees within [0, 90], got {inclination!r}")
    u = math.radians(_checks.real("phase_deg", phase_deg))
    r = _checks.real("radius_m", radius_m)
    if r <= SEMI_MAJOR_AXIS_M:
        raise _checks.ArgumentValueError(_checks.Argument("radius_m"),
                                         f"{r!r} m lies inside the Earth: the radius is in metres "
                                         f"from the Earth's centre (geostationary: 42164172.0)")
    i = math.radians(inclination)
    # In the orbit's own frame turned to the node: p(u) and its derivative in u. The
    # Earth turns under the orbit at the satellite's own rate, so the node's Earth-fixed
    # longitude is slot - u, and d/dt = omega d/du.
    p = (r * math.cos(u), r * math.sin(u) * math.cos(i), r * math.sin(u) * math.sin(i))
    dp = (-r * math.sin(u), r * math.cos(u) * math.cos(i), r * math.cos(u) * math.sin(i))
    beta = math.radians(slot) - u
    cb, sb = math.cos(beta), math.sin(beta)
    position = (cb * p[0] - sb * p[1], sb * p[0] + cb * p[1], p[2])
    # d/du [Rz(beta) p] = Rz(beta) dp - Rz'(beta) p, with Rz'(beta) p = (-sb p0 - cb p1, cb p0 - sb p1, 0).
    w = EARTH_ROTATION_RATE_RAD_S
    velocity = (
        w * ((cb * dp[0] - sb * dp[1]) + (sb * p[0] + cb * p[1])),
        w * ((sb * dp[0] + cb * dp[1]) - (cb * p[0] - sb * p[1])),
        w * dp[2],
    )
    return position, velocity


def _turned(point, angle_rad: float):
    c, s = math.cos(angle_rad), math.sin(angle_rad)
    x, y, z = point
    return (c * x - s * y, s * x + c * y, z)


def turned_to_slot(state, slot_lon_deg: float):
    """A satellite's Earth-fixed state turned about the Earth's axis until it stands over
    ``slot_lon_deg``: its inclination, phase and height kept, its velocity turned alike."""
    position, velocity = state
    turn = math.radians(slot_lon_deg) - math.atan2(position[1], position[0])
    return _turned(position, turn), _turned(velocity, turn)
