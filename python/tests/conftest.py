"""Shared fixtures: the C library for comparisons, bit-level comparison of maps, and one
realistic system of every kind the C exports compute; and in CI, the modules that must
run rather than skip."""

from __future__ import annotations

import os
from pathlib import Path

import numpy as np
import pytest

import gdopmap
from c_library import CLibrary

REPO = Path(__file__).resolve().parents[2]

# Nothing else checks the planner's page in a browser, the package's import floors, the
# geoid against Debian's own PROJ tools, the line of sight against GDAL's viewshed, and
# the link budget's bounds against sdr's, so in
# CI (CI=true) a skip of these modules fails the run: CI installs their tools (chromium,
# proj-data and gdal-bin with scripts/install-deps.sh, Playwright, import-linter, rasterio,
# pyproj and sdr with scripts/setup-python.sh).
MUST_RUN_IN_CI = ("test_planner_page.py", "test_layers.py", "test_dem.py", "test_links.py",
                  "test_planner_placement_page.py", "test_serve_links.py", "test_serve_terrain.py",
                  "test_terrain.py")
_skipped_but_needed: dict[str, None] = {}  # "module: reason", each once


def _note_skip(report) -> None:
    module = Path(report.nodeid.split("::")[0]).name
    if (report.skipped and not hasattr(report, "wasxfail") and module in MUST_RUN_IN_CI
            and os.environ.get("CI") == "true"):
        _path, _line, reason = report.longrepr
        _skipped_but_needed[f"{module}: {reason}"] = None


def pytest_collectreport(report) -> None:
    _note_skip(report)


def pytest_runtest_logreport(report) -> None:
    _note_skip(report)


def pytest_sessionfinish(session) -> None:
    if _skipped_but_needed and session.exitstatus == pytest.ExitCode.OK:
        session.exitstatus = pytest.ExitCode.TESTS_FAILED


def pytest_terminal_summary(terminalreporter) -> None:
    if _skipped_but_needed:
        terminalreporter.section("skipped, but CI must run them", red=True)
        for line in _skipped_but_needed:
            terminalreporter.line(line)


def assert_same_bits(actual: np.ndarray, expected: np.ndarray) -> None:
    """Equal bit for bit: every NaN equals every other, -0.0 differs from +0.0."""
    assert actual.shape == expected.shape
    a, b = actual.ravel(), expected.ravel()
    same = (a.view(np.uint64) == b.view(np.uint64)) | (np.isnan(a) & np.isnan(b))
    if not same.all():
        k = int(np.flatnonzero(~same)[0])
        raise AssertionError(f"{np.count_nonzero(~same)} of {a.size} values differ; first at "
                             f"{np.unravel_index(k, actual.shape)}: {a[k].hex()} != {b[k].hex()}")


@pytest.fixture(scope="session")
def clib() -> CLibrary:
    path = os.environ.get("GDOP_LIBRARY")
    if path is None:
        default = REPO / "build" / "release" / "libgdop.so"
        if not default.exists():
            pytest.skip("the C library is not built (cmake --workflow --preset release), "
                        "nor named by GDOP_LIBRARY")
        path = default
    return CLibrary(Path(path))


def _geo(lon: float, inclination: float = 0.0, phase: float = 0.0):
    return gdopmap.geostationary(lon, inclination, phase)


def _on_node(lon: float, lat: float):
    """A receiver exactly at a grid node on the surface."""
    return gdopmap.geodetic_to_ecef(lon, lat, 0.0)


AREA = (28.0, 33.0, 108.0, 113.0)
STEP = 0.125  # 41 x 41 nodes, every axis value exact: receivers at whole degrees are on nodes

# Realistic geometry over the area, with receivers on nodes (NaN there) and a system
# without a fix anywhere (+inf), of each form of every system. A new system's cases go at
# the end: some tests take a case by its place.
SYSTEM_CASES = [
    gdopmap.TwoStationBearing(station1=(110.0, 30.0, 0.0), station2=(111.5, 31.0, 0.0),
                              sigma_bearing1_deg=1.0, sigma_bearing2_deg=0.5),
    gdopmap.TwoStationBearing(station1=(109.37, 29.81, 1500.0), station2=(112.2, 32.1, 20.0),
                              sigma_bearing1_deg=2.0, sigma_bearing2_deg=2.0),
    gdopmap.TdoaBearing(satellite=_geo(110.5)[0], ground_station=(110.0, 30.0, 0.0),
                        df_station=(111.5, 31.0, 0.0), reference=(110.5, 30.5, 0.0),
                        sigma_time_s=50e-9, sigma_bearing_deg=1.0, sigma_sat_pos_m=100.0),
    gdopmap.TdoaBearing(satellite=_geo(105.0, 0.5, 30.0)[0], ground_station=(111.5, 31.0, 0.0),
                        df_station=(110.0, 30.0, 0.0), reference=None,
                        sigma_time_s=30e-9, sigma_bearing_deg=0.5, sigma_sat_pos_m=2000.0),
    gdopmap.ThreeSatelliteTdoa(sat1=_geo(110.0)[0], sat2=_geo(98.0, 1.0, 90.0)[0],
                               sat3=_geo(125.0, 0.5, 270.0)[0], reference=(111.0, 31.5, 40.0),
                               sigma_time_s=40e-9, sigma_sat_pos_m=300.0),
    gdopmap.ThreeSatelliteTdoa(sat1=_geo(110.0)[0], sat2=_geo(98.0, 1.0, 90.0)[0],
                               sat3=_geo(125.0, 0.5, 270.0)[0], reference=None,
                               sigma_time_s=40e-9, sigma_sat_pos_m=300.0),
    gdopmap.ThreeSatelliteTdoa(sat1=_geo(110.0)[0], sat2=_geo(98.0)[0], sat3=_geo(98.0)[0],
                               reference=(111.0, 31.5, 40.0), sigma_time_s=40e-9,
                               sigma_sat_pos_m=300.0),
    gdopmap.TdoaFdoa(sat1=_geo(108.0, 0.1, 10.0), sat2=_geo(113.5, 0.8, 200.0),
                     reference=(110.0, 30.0, 0.0), sigma_time_s=20e-9, sigma_freq_hz=0.05,
                     sigma_sat_pos_m=500.0, sigma_sat_vel_mps=0.01,
                     emitter_carrier_hz=3.95e9, reference_carrier_hz=4.05e9),
    gdopmap.ThreeSatelliteFdoa(sat1=_geo(108.0, 0.1, 10.0), sat2=_geo(113.5, 0.8, 200.0),
                               sat3=_geo(120.0, 0.3, 120.0), reference=(110.0, 30.0, 0.0),
                               sigma_freq_hz=0.1, sigma_sat_pos_m=500.0, sigma_sat_vel_mps=0.01,
                               emitter_carrier_hz=3.95e9, reference_carrier_hz=4.05e9),
    gdopmap.SatelliteGroundTdoa(sat1=_geo(105.0)[0], sat2=_geo(118.0, 0.2, 45.0)[0],
                                ground_station=(110.0, 30.0, 0.0), reference=(111.0, 31.0, 0.0),
                                sigma_time_s=40e-9, sigma_sat_pos_m=300.0),
    gdopmap.SatelliteGroundTdoa(sat1=_on_node(109.0, 29.0), sat2=_geo(118.0, 0.2, 45.0)[0],
                                ground_station=(110.0, 30.0, 0.0), reference=None,
                                sigma_time_s=40e-9, sigma_sat_pos_m=300.0),
]
