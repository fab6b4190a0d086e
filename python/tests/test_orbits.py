"""Satellite states from two-line elements: against Vallado's published SGP4 verification
vector, a hand check of the Earth-fixed frame for geostationary satellites, and refusals."""

from __future__ import annotations

import math
import re
from datetime import datetime, timedelta, timezone
from importlib import resources

import numpy as np
import pytest

import gdopmap
from gdopmap.orbits import TwoLineElements

pytest.importorskip("skyfield")

# Vanguard 1 (catalogue 00005), the first case of Vallado's SGP4 verification set.
VANGUARD = (
    "1 00005U 58002B   00179.78495062  .00000023  00000-0  28098-4 0  4753",
    "2 00005  34.2682 348.7242 1859667 331.7664  19.3264 10.82419157413667",
)
# Fabricated geostationary elements (checksums valid): slot near 103 E, e = 1e-4.
GEO_1DEG = (
    "1 99001U 26001A   26357.50000000  .00000000  00000-0  00000-0 0  9996",
    "2 99001   1.0000  95.0000 0001000 270.0000  10.0000  1.00273791    18",
)
GEO_005DEG = (
    "1 99001U 26001A   26357.50000000  .00000000  00000-0  00000-0 0  9996",
    "2 99001   0.0500  95.0000 0001000 270.0000  10.0000  1.00273791    12",
)
OMEGA = 7.292115146706979e-5  # rad/s, the Earth's rotation rate of the TEME-to-Earth-fixed turn
UTC = timezone.utc


# Minutes since epoch: r (km) and v (km/s) in TEME, as Vallado published them
# (tcppver.out, "Revisiting Spacetrack Report #3", 2006).
QUOTED = {
    0.0: ((7022.46529266, -1400.08296755, 0.03995155), (1.893841015, 6.405893759, 4.534807250)),
    360.0: ((-7154.03120202, -3783.17682504, -3536.19412294), (4.741887409, -4.151817765, -2.093935425)),
    720.0: ((-7134.59340119, 6531.68641334, 3260.27186483), (-4.113793027, -2.911922039, -2.557327851)),
}


def vanguard_teme() -> dict[float, tuple[np.ndarray, np.ndarray]]:
    """Minutes since epoch -> (r km, v km/s) in TEME: the whole published table where the
    sgp4 package ships it beside its verification TLEs, else the rows quoted above."""
    try:
        text = (resources.files("sgp4") / "tcppver.out").read_text()
    except (FileNotFoundError, ModuleNotFoundError):
        return {m: (np.array(r), np.array(v)) for m, (r, v) in QUOTED.items()}
    block = text.split(" xx\n", 1)[1].split(" xx\n", 1)[0].splitlines()[:-1]
    states = {}
    for row in block:
        numbers = [float(x) for x in row.split()[:7]]
        states[numbers[0]] = (np.array(numbers[1:4]), np.array(numbers[4:7]))
    for m, (r, v) in QUOTED.items():
        assert tuple(states[m][0]) == r and tuple(states[m][1]) == v
    return states


def gmst82_rad(when: datetime) -> float:
    """Greenwich mean sidereal time of the IAU 1982 model (the angle from TEME to the
    Earth-fixed frame), taking UT1 as UTC."""
    days = (when - datetime(2000, 1, 1, 12, tzinfo=UTC)).total_seconds() / 86400.0
    T = days / 36525.0
    seconds = 67310.54841 + (876600.0 * 3600.0 + 8640184.812866) * T + 0.093104 * T**2 - 6.2e-6 * T**3
    return math.fmod(seconds, 86400.0) / 86400.0 * 2.0 * math.pi


def test_vanguard_against_the_published_sgp4_vector():
    published = vanguard_teme()
    assert {0.0, 360.0, 720.0} <= published.keys()
    epoch = TwoLineElements.checked(*VANGUARD).epoch
    minutes = sorted(published)[:8]
    times = [epoch + timedelta(minutes=m) for m in minutes]
    positions, velocities = gdopmap.states_from_tle(*VANGUARD, times)
    assert positions.shape == velocities.shape == (len(times), 3)
    for k, m in enumerate(minutes):
        r_teme, v_teme = published[m][0] * 1e3, published[m][1] * 1e3
        r, v = positions[k], velocities[k]
        # The turn from TEME to Earth-fixed axes is about z: the height above the equator,
        # the distance from the axis and the z velocity are kept ...
        assert r[2] == pytest.approx(r_teme[2], abs=1.0)
        assert math.hypot(r[0], r[1]) == pytest.approx(math.hypot(r_teme[0], r_teme[1]), abs=1.0)
        assert v[2] == pytest.approx(v_teme[2], abs=1e-2)
        # ... the velocity loses the Earth's rotation, omega x r ...
        v_fixed = v_teme - OMEGA * np.array([-r_teme[1], r_teme[0], 0.0])
        assert np.linalg.norm(v) == pytest.approx(np.linalg.norm(v_fixed), abs=1e-2)
        # ... and the longitude turns back by the sidereal angle; UT1 - UTC (under 0.9 s)
        # is the only allowance.
        turn = math.atan2(r_teme[1], r_teme[0]) - math.atan2(r[1], r[0])
        off = math.remainder(turn - gmst82_rad(times[k]), 2.0 * math.pi)
        assert abs(off) < 0.9 * OMEGA


@pytest.mark.parametrize("elements, inclination_deg", [(GEO_1DEG, 1.0), (GEO_005DEG, 0.05)])
def test_geostationary_earth_fixed_speed(elements, inclination_deg):
    start = datetime(2026, 12, 23, 12, tzinfo=UTC)
    times = [start + timedelta(minutes=10 * k) for k in range(145)]
    positions, velocities = gdopmap.states_from_tle(*elements, times)
    radius = np.linalg.norm(positions, axis=1)
    assert np.all(np.abs(radius - gdopmap.GEOSTATIONARY_RADIUS_M) < 10e3)
    nod = gdopmap.GEOSTATIONARY_RADIUS_M * gdopmap.EARTH_ROTATION_RATE_RAD_S * math.sin(
        math.radians(inclination_deg))
    speed = np.linalg.norm(velocities, axis=1)
    # Metres to tens of metres per second, at most the north-south nod plus the slight
    # eccentricity and drift; an inertial velocity would be 3 km/s.
    assert speed.max() <= nod + 3.0
    assert np.abs(velocities[:, 2]).max() >= 0.95 * nod
    # The velocity is the derivative of the position on the same axes, to the few cm/s by
    # which SGP4's deep-space velocity leaves out the rates of its lunisolar terms.
    dt = 600.0
    central = (positions[2:] - positions[:-2]) / (2 * dt)
    assert np.abs(central - velocities[1:-1]).max() < 0.1


def test_a_state_does_not_depend_on_the_other_times_asked_with():
    start = datetime(2026, 12, 24, tzinfo=UTC)
    times = [start + timedelta(minutes=10 * k) for k in range(145)]
    positions, velocities = gdopmap.states_from_tle(*GEO_1DEG, times)
    for k in (0, 1, 77, 144):
        alone = gdopmap.states_from_tle(*GEO_1DEG, [times[k]])
        assert alone[0].tobytes() == positions[k].tobytes()
        assert alone[1].tobytes() == velocities[k].tobytes()
    middle = gdopmap.states_from_tle(*GEO_1DEG, times[50:57])
    assert middle[0].tobytes() == positions[50:57].tobytes()


def test_aware_times_in_any_zone_are_the_same_instants():
    utc = datetime(2026, 12, 24, 6, tzinfo=UTC)
    east8 = utc.astimezone(timezone(timedelta(hours=8)))
    a = gdopmap.states_from_tle(*GEO_1DEG, [utc])
    b = gdopmap.states_from_tle(*GEO_1DEG, [east8])
    assert np.array_equal(a[0], b[0]) and np.array_equal(a[1], b[1])
    empty = gdopmap.states_from_tle(*GEO_1DEG, [])
    assert empty[0].shape == empty[1].shape == (0, 3)


def _with_checksum(body: str) -> str:
    return body + str(sum(int(c) if c.isdigit() else c == "-" for c in body) % 10)


@pytest.mark.parametrize("line1, line2, times, error, words", [
    (VANGUARD[0][:-1] + "0", VANGUARD[1], [datetime(2000, 6, 28, tzinfo=UTC)], ValueError,
     "line1: wrong checksum"),
    (VANGUARD[0], VANGUARD[1][:-3] + VANGUARD[1][-2:], [datetime(2000, 6, 28, tzinfo=UTC)],
     ValueError, "line2: expected a line of 69 characters, got 68"),
    (VANGUARD[1], VANGUARD[0], [datetime(2000, 6, 28, tzinfo=UTC)], ValueError,
     "line1: expected line 1"),
    (VANGUARD[0], _with_checksum("2 00006" + VANGUARD[1][7:68]), [datetime(2000, 6, 28, tzinfo=UTC)],
     ValueError, "different satellites"),
    (VANGUARD[0], VANGUARD[1], [datetime(2000, 6, 28)], ValueError, "times[0]: 2000-06-28T00:00:00 is a naive"),
    (VANGUARD[0], VANGUARD[1], ["2000-06-28T00:00:00Z"], TypeError, "times[0]: expected a timezone-aware"),
    (VANGUARD[0], VANGUARD[1], datetime(2000, 6, 28, tzinfo=UTC), TypeError, "times: expected a sequence"),
    (None, VANGUARD[1], [datetime(2000, 6, 28, tzinfo=UTC)], TypeError, "line1: expected a two-line"),
])
def test_refusals(line1, line2, times, error, words):
    with pytest.raises(error, match=re.escape(words)):
        gdopmap.states_from_tle(line1, line2, times)
