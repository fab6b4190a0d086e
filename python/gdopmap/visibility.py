"""Which nodes of a map see every satellite of its system.

The maps assume that each receiver hears the emitter at every node. A satellite below a
node's horizon cannot, and the map's value there is arithmetic on a line of sight through
the Earth, not a fix. A satellite S is at elevation asin(up . (S - P) / |S - P|) from a node
P, up being the geodetic normal at the node and P on the library's ellipsoid at height 0.
"""

from __future__ import annotations

import math
from typing import Any, NamedTuple

import numpy as np

from . import _checks, _core
from ._ellipsoid import ECCENTRICITY_SQUARED, SEMI_MAJOR_AXIS_M
from ._geo import geodetic_to_ecef

# The rows of a grid tested at once hold about this many nodes, so the test's temporaries
# stay a few megabytes whatever the map's size.
BLOCK_NODES = 1 << 18


class Dropped(NamedTuple):
    """A network's measurement that some nodes cannot use: its label (``tdoa(R1,R4)``),
    the count of those nodes and why (``beyond R4's 250 km``, ``S4 below 5°``)."""

    measurement: str
    count: int
    reason: str


class Horizon(NamedTuple):
    """Where one receiver of a network stops seeing the nodes, to draw: ``label`` (``S4
    below 5°``, ``R4's 250 km``) and ``margin`` (the grid's shape), how far inside its
    sight each node lies (degrees above the mask, metres within range): the edge is its
    zero, a smooth line between the nodes."""

    label: str
    margin: np.ndarray


def node_positions(lat_deg: np.ndarray, lon_deg: np.ndarray, height_m: float) -> np.ndarray:
    """The grid's nodes at ``height_m`` as Earth-centred points, shape (lat, lon, 3): for
    drawing, in NumPy's arithmetic, not the engine's bits."""
    e2 = ECCENTRICITY_SQUARED
    lat, lon = np.radians(lat_deg)[:, None], np.radians(lon_deg)[None, :]
    N = SEMI_MAJOR_AXIS_M / np.sqrt(1.0 - e2 * np.sin(lat) ** 2)
    return np.stack(np.broadcast_arrays((N + height_m) * np.cos(lat) * np.cos(lon),
                                        (N + height_m) * np.cos(lat) * np.sin(lon),
                                        (N * (1.0 - e2) + height_m) * np.sin(lat)), axis=-1)


def up_vectors(lat_deg: np.ndarray, lon_deg: np.ndarray) -> np.ndarray:
    """The local up of the grid's nodes, shape (lat, lon, 3), as the engine turns its nodes."""
    return _core.up_vectors(lat_deg, lon_deg)


class Visibility(NamedTuple):
    """Where a map's receivers are seen: ``visible`` (bool, the grid's shape, true where
    every satellite is at or above the mask; for a network, where every measurement is
    used) and ``hidden``, a pair (satellite field name, count of nodes where it is below
    the mask) for each satellite of a fixed system below it somewhere.

    A network's node uses the measurements its receivers see and its value is the bound
    from those: ``measurements_used`` (uint8, the grid's shape) counts them and ``dropped``
    names each measurement some node cannot use. The fixed systems have neither."""

    visible: np.ndarray
    hidden: tuple[tuple[str, int], ...]
    measurements_used: np.ndarray | None = None
    dropped: tuple[Dropped, ...] = ()

    @property
    def counted(self) -> np.ndarray:
        """The nodes whose value is the system's fix, those summaries, files and pictures
        count: the visible ones of a fixed system (elsewhere its value is arithmetic on a
        line of sight through the Earth), every node of a network."""
        if self.measurements_used is None:
            return self.visible
        return np.ones(self.visible.shape, dtype=bool)


def satellites(system: Any) -> list[tuple[str, tuple[float, float, float]]]:
    """The system's satellites as (name, Earth-centred position) (``System.satellites``):
    a fixed system's by field name in field order, a network's by receiver name."""
    return system.satellites()


def elevation_deg(satellite: tuple[float, float, float], point: tuple[float, float, float]) -> float:
    """Elevation in degrees of a satellite (Earth-centred metres) seen from a geodetic
    point ``(lon_deg, lat_deg, height_m)``: negative below the point's horizon."""
    lon, lat, height = point
    position = geodetic_to_ecef(lon, lat, height)
    d = [s - p for s, p in zip(satellite, position)]
    distance = math.sqrt(sum(c * c for c in d))
    if distance == 0.0:
        return 90.0  # the satellite is at the point: nothing hides it
    up = _core.local_up(lon, lat)
    return math.degrees(math.asin(max(-1.0, min(1.0, sum(u * c for u, c in zip(up, d)) / distance))))


def elevation_mask(value: object, no_test: str = "None") -> float | None:
    """A checked elevation mask in degrees, or None (no test); the refusal names the value
    that asks for no test as ``no_test`` (a scenario file's word for it, say)."""
    if value is None:
        return None
    mask = _checks.real("elevation_mask_deg", value)
    if not -90.0 <= mask <= 90.0:
        raise _checks.ArgumentValueError(_checks.Argument("elevation_mask_deg"),
                                         f"expected an elevation in degrees within [-90, 90] (0: the "
                                         f"horizon), or {no_test} for no test; got {mask!r}")
    return mask


def _rows(S: tuple[float, float, float], lat_deg: np.ndarray, lon_deg: np.ndarray):
    """The terms of the elevation test on the rows ``lat_deg``, each a row's own value
    except ``c`` (one per column).

    On the ellipsoid a node is P = (N cos(lat) cos(lon), N cos(lat) sin(lon), N (1 - e2)
    sin(lat)) and its up is (cos(lat) cos(lon), cos(lat) sin(lon), sin(lat)). With
    c = Sx cos(lon) + Sy sin(lon), the height of S over the node's horizon plane is
    u = up . (S - P) = A c + B and the squared distance |S - P|^2 = -2 N A c + D.
    """
    e2 = ECCENTRICITY_SQUARED
    lat, lon = np.radians(lat_deg), np.radians(lon_deg)
    A, sin_lat = np.cos(lat), np.sin(lat)
    N = SEMI_MAJOR_AXIS_M / np.sqrt(1.0 - e2 * sin_lat**2)
    B = sin_lat * S[2] - N * (1.0 - e2 * sin_lat**2)
    S2 = (S[0] ** 2 + S[1] ** 2) + S[2] ** 2
    P2 = N**2 * (A**2 + (1.0 - e2) ** 2 * sin_lat**2)
    D = (S2 - 2.0 * N * (1.0 - e2) * sin_lat * S[2]) + P2
    c = S[0] * np.cos(lon) + S[1] * np.sin(lon)
    return A, B, D, N, c


def _lowest_c(A, B, D, N, sin_mask: float) -> np.ndarray:
    """Per row, the least c at which S is at or above a mask of elevation >= 0.

    The test u >= sin(mask) |S - P| rises with c (u grows, the distance shrinks), so each
    row sees S from one value of c on. With s = sin(mask) and k = -2 N that value's u
    solves u^2 = s^2 (k u + D - k B), whose root u >= 0 is (s^2 k + sqrt(s^4 k^2 +
    4 s^2 (D - k B))) / 2; a row where D - k B < 0 has none and never sees S.
    """
    k = -2.0 * N
    s2 = sin_mask * sin_mask
    free = D - k * B
    with np.errstate(invalid="ignore"):
        u = 0.5 * (s2 * k + np.sqrt(s2 * s2 * k * k + 4.0 * s2 * free))
    return np.where(free >= 0.0, (u - B) / A, np.inf)


def _sees_below_horizon(S, lat_deg: np.ndarray, lon_deg: np.ndarray, sin_mask: float) -> np.ndarray:
    """Node by node, for a mask below the horizon, where the test does not rise with c."""
    A, B, D, N, c = _rows(S, lat_deg, lon_deg)
    u = A[:, None] * c + B[:, None]
    distance2 = (-2.0 * N * A)[:, None] * c + D[:, None]
    return u >= sin_mask * np.sqrt(np.maximum(distance2, 0.0))


def of_grid(system: Any, lat_deg: np.ndarray, lon_deg: np.ndarray,
            mask_deg: float | None) -> Visibility:
    """The visibility of the system's satellites over the grid of these axes."""
    visible = np.ones((lat_deg.size, lon_deg.size), dtype=bool)
    if mask_deg is None:
        return Visibility(visible, ())
    sin_mask = math.sin(math.radians(mask_deg))
    rows = max(1, BLOCK_NODES // max(lon_deg.size, 1))
    hidden = []
    for name, S in system.satellites():
        count = 0
        for begin in range(0, lat_deg.size, rows):
            block = slice(begin, begin + rows)
            if sin_mask >= 0.0:
                A, B, D, N, c = _rows(S, lat_deg[block], lon_deg)
                sees = c >= _lowest_c(A, B, D, N, sin_mask)[:, None]
            else:
                sees = _sees_below_horizon(S, lat_deg[block], lon_deg, sin_mask)
            count += sees.size - int(np.count_nonzero(sees))
            visible[block] &= sees
        if count:
            hidden.append((name, count))
    return Visibility(visible, tuple(hidden))


def _nodes(count: int) -> str:
    return f"{count:,} node{'s' if count != 1 else ''}"


def hidden_text(hidden: tuple[tuple[str, int], ...], mask_deg: float | None) -> str:
    """The nodes a satellite does not see, for people: ``12,040 nodes not seen by sat3
    (elevation < 0 deg)``, one clause a satellite."""
    return ", ".join(f"{_nodes(count)} not seen by {name} (elevation < {mask_deg:g} deg)"
                     for name, count in hidden)


def dropped_text(dropped: tuple[Dropped, ...]) -> str:
    """The nodes a network's measurement is not used at, for people: ``tdoa(R1,R4) not
    used at 12,040 nodes (beyond R4's 250 km)``, one clause a measurement."""
    return ", ".join(f"{d.measurement} not used at {_nodes(d.count)} ({d.reason})" for d in dropped)


def check_reference(cls_name: str, reference: tuple[float, float, float] | None,
                    system_satellites: list[tuple[str, tuple[float, float, float]]],
                    mask_deg: float | None = 0.0) -> None:
    """Refuses a reference station that a satellite sees below the mask (0: below its
    horizon, as a system is made; a map's own mask as it is computed): it would correct
    the measurements with a signal it does not receive. None: no test."""
    if reference is None or mask_deg is None:
        return
    for name, S in system_satellites:
        elevation = elevation_deg(S, reference)
        if elevation < mask_deg:
            where = (f"below {name}'s horizon, elevation {elevation:.1f} deg" if mask_deg == 0.0 else
                     f"seen by {name} at elevation {elevation:.1f} deg, below the mask of {mask_deg:g} deg")
            reason = (f"reference is {where}: a reference station must see every satellite of "
                      f"the system")
            raise _checks.ArgumentValueError(_checks.Argument("reference", owner=cls_name), reason,
                                             f"{cls_name}: {reason}")
