"""Small series shared by the series and cluster tests: satellites from two-line elements
over a few hours, a ground station on a node (NaN there) and a system without a fix (+inf)."""

from __future__ import annotations

from datetime import datetime, timedelta, timezone

import gdopmap

AREA = (15.0, 25.0, 100.0, 112.5)
STEP = 0.25  # 41 x 51 nodes
START = datetime(2026, 12, 24, tzinfo=timezone.utc)
TIMES = [START + timedelta(minutes=40 * k) for k in range(7)]

# Fabricated geostationary elements (checksums valid): slots near 103 E and 110 E,
# inclinations 1 and 0.3 degree.
SAT_A = (
    "1 99001U 26001A   26357.50000000  .00000000  00000-0  00000-0 0  9996",
    "2 99001   1.0000  95.0000 0001000 270.0000  10.0000  1.00273791    18",
)
SAT_B = (
    "1 99002U 26001B   26357.50000000  .00000000  00000-0  00000-0 0  9997",
    "2 99002   0.3000 120.0000 0002000  90.0000 160.0000  1.00273791    17",
)


def states(elements):
    positions, velocities = gdopmap.states_from_tle(*elements, TIMES)
    return [(tuple(p), tuple(v)) for p, v in zip(positions, velocities)]


def series_systems():
    """Per kind, one system per time of TIMES."""
    a, b = states(SAT_A), states(SAT_B)
    tdoa_fdoa = gdopmap.TdoaFdoa(
        sat1=a[0], sat2=b[0], reference=(105.0, 20.0, 0.0), sigma_time_s=20e-9,
        sigma_freq_hz=0.05, sigma_sat_pos_m=500.0, sigma_sat_vel_mps=0.01,
        emitter_carrier_hz=3.95e9, reference_carrier_hz=4.05e9)
    fixed = gdopmap.geostationary(125.0, 0.5, 270.0)[0]
    tdoa3 = gdopmap.ThreeSatelliteTdoa(sat1=a[0][0], sat2=b[0][0], sat3=fixed,
                                       reference=(106.3, 20.1, 0.0), sigma_time_s=40e-9,
                                       sigma_sat_pos_m=300.0)
    # The ground station stands on a node: NaN there at every time.
    ground = gdopmap.SatelliteGroundTdoa(sat1=a[0][0], sat2=b[0][0], ground_station=(106.0, 20.0, 0.0),
                                         reference=(108.0, 18.0, 0.0), sigma_time_s=40e-9,
                                         sigma_sat_pos_m=300.0)
    # Two coincident satellites: no fix anywhere (+inf).
    blind = gdopmap.ThreeSatelliteTdoa(sat1=a[0][0], sat2=b[0][0], sat3=b[0][0],
                                       reference=None, sigma_time_s=40e-9, sigma_sat_pos_m=300.0)
    return {
        "TdoaFdoa": [tdoa_fdoa.replace(sat1=sa, sat2=sb) for sa, sb in zip(a, b)],
        "ThreeSatelliteTdoa": [tdoa3.replace(sat1=sa[0], sat2=sb[0]) for sa, sb in zip(a, b)],
        "SatelliteGroundTdoa": [ground.replace(sat1=sa[0], sat2=sb[0]) for sa, sb in zip(a, b)],
        "no fix": [blind.replace(sat1=sa[0], sat2=sb[0], sat3=sb[0]) for sa, sb in zip(a, b)],
    }
