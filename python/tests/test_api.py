"""The system classes, the map object and the helpers as a user meets them."""

from __future__ import annotations

import copy
import math
import pickle

import numpy as np
import pytest

import gdopmap

from conftest import AREA, STEP, SYSTEM_CASES


@pytest.mark.parametrize("system", SYSTEM_CASES, ids=repr)
def test_systems_print_as_their_call_and_compare_by_value(system):
    again = eval(repr(system), vars(gdopmap))
    assert again == system and hash(again) == hash(system) and again is not system
    field = system.FIELDS[-1].name
    changed = system.replace(**{field: getattr(system, field) * 2 + 1e-9})
    assert changed != system and type(changed) is type(system)
    with pytest.raises(AttributeError):
        setattr(system, field, 1.0)
    assert pickle.loads(pickle.dumps(system)) == system == copy.deepcopy(system)


def test_every_class_is_in_the_table_and_has_cases_of_each_form():
    # The table holds the six fixed systems; a network, built from receivers rather than
    # fields, is the one system beside them.
    assert set(gdopmap.System.__subclasses__()) == {gdopmap.FixedSystem, gdopmap.Network}
    assert set(gdopmap.FixedSystem.__subclasses__()) == set(gdopmap.SYSTEMS)
    for cls in gdopmap.SYSTEMS:
        cases = [s for s in SYSTEM_CASES if type(s) is cls]
        assert cases, f"{cls.__name__}: no case in conftest.SYSTEM_CASES"
        if any(f.optional for f in cls.FIELDS):
            assert {s.has_reference for s in cases} == {True, False}, cls.__name__


def test_every_class_describes_its_fields():
    for cls in gdopmap.SYSTEMS:
        assert cls.TITLE and cls.MEASUREMENTS
        assert cls.C_EXPORT is None or cls.C_EXPORT.startswith("GDOP_Matrix_")
        for field in cls.FIELDS:
            assert field.type in gdopmap.FIELD_TYPES and field.unit and field.meaning
            assert field.optional == (field.name == "reference" and cls.C_EXPORT_NO_REFERENCE is not None)
            assert field.name in cls.describe()


def test_receivers_to_mark_on_a_map():
    tdoa = SYSTEM_CASES[4]
    marks = tdoa.receivers()
    assert [(r.name, r.role) for r in marks] == [
        ("sat1", "sub-satellite point"), ("sat2", "sub-satellite point"),
        ("sat3", "sub-satellite point"), ("reference", "reference")]
    assert marks[0].lon_deg == pytest.approx(110.0, abs=1e-9)
    assert marks[0].lat_deg == pytest.approx(0.0, abs=1e-9)
    assert marks[3][2:] == (111.0, 31.5)
    assert tdoa.replace(reference=None).receivers() == marks[:3]
    bearing = SYSTEM_CASES[0].receivers()
    assert bearing == [gdopmap.Receiver("station1", "station", 110.0, 30.0),
                       gdopmap.Receiver("station2", "station", 111.5, 31.0)]


def test_summary_counts_the_kinds_of_node():
    m = gdopmap.compute_map(SYSTEM_CASES[0], AREA, STEP)
    v = m.values
    s = m.summary
    assert (s.lat_count, s.lon_count) == v.shape == (41, 41)
    assert s.on_receiver_count == np.isnan(v).sum() == 2
    assert s.no_fix_count == np.isposinf(v).sum()
    fixed = v[np.isfinite(v)]
    assert (s.min_m, s.median_m, s.max_m) == (fixed.min(), np.median(fixed), fixed.max())
    assert s.fix_count + s.no_fix_count + s.on_receiver_count == v.size
    assert "41 x 41 nodes" in str(s) and "2 on a receiver" in str(s)
    nothing = gdopmap.compute_map(SYSTEM_CASES[6], AREA, STEP).summary  # two satellites together
    assert nothing.fix_count == 0 and math.isnan(nothing.median_m)
    assert "no node with a fix" in str(nothing)


def test_axes_are_the_library_grid():
    m = gdopmap.compute_map(SYSTEM_CASES[0], (0.0, 0.7, 10.0, 10.0), 0.1)
    # 0.7 / 0.1 falls just short of 7: seven rows, accumulated one step at a time.
    assert m.values.shape == (7, 1) and m.lon_deg.tolist() == [10.0]
    expected = [0.0]
    for _ in range(6):
        expected.append(expected[-1] + 0.1)
    assert m.lat_deg.tolist() == expected
    assert m.area == (0.0, 0.7, 10.0, 10.0) and m.step_deg == 0.1 and m.system is SYSTEM_CASES[0]
    # The axes of an area computed again are the same values, and no map can change them.
    again = gdopmap.compute_map(SYSTEM_CASES[1], [0, 0.7, 10, 10], 0.1)
    assert again.lat_deg.tolist() == expected and again.area == m.area
    with pytest.raises(ValueError):
        m.lat_deg.setflags(write=True)
    with pytest.raises(ValueError):
        m.values[0, 0] = 1.0
    own = np.zeros((7, 1))
    made = gdopmap.GdopMap(own, m.lat_deg, m.lon_deg, m.system, m.area, m.step_deg)
    assert own.flags.writeable and not made.values.flags.writeable


def test_geodetic_to_ecef_is_the_library_ellipsoid():
    assert gdopmap.geodetic_to_ecef(0.0, 0.0, 0.0) == (6378137.4, 0.0, 0.0)
    assert gdopmap.SEMI_MAJOR_AXIS_M == 6378137.4
    x, y, z = gdopmap.geodetic_to_ecef(110.0, 30.0, 1000.0)
    lon, lat, h = gdopmap.ecef_to_geodetic(x, y, z)
    assert (lon, lat, h) == pytest.approx((110.0, 30.0, 1000.0), abs=1e-8)
    # A receiver placed with it sits exactly on the library's node: NaN there.
    on_node = gdopmap.ThreeSatelliteTdoa(
        sat1=gdopmap.geostationary(100.0)[0], sat2=gdopmap.geostationary(110.0)[0],
        sat3=gdopmap.geodetic_to_ecef(111.0, 31.0, 0.0), reference=None, sigma_time_s=1e-8,
        sigma_sat_pos_m=1.0)
    v = gdopmap.compute_map(on_node, AREA, STEP).values
    assert np.isnan(v[24, 24]) and np.isnan(v).sum() == 1


@pytest.mark.parametrize("inclination, phase", [(0.0, 0.0), (0.05, 0.0), (1.0, 0.0), (1.0, 90.0),
                                                (0.5, 200.0)])
def test_geostationary_states(inclination, phase):
    position, velocity = gdopmap.geostationary(75.0, inclination, phase)
    r, w = gdopmap.GEOSTATIONARY_RADIUS_M, gdopmap.EARTH_ROTATION_RATE_RAD_S
    i, u = math.radians(inclination), math.radians(phase)
    assert math.hypot(*position) == pytest.approx(r, rel=1e-12)
    assert position[2] == pytest.approx(r * math.sin(u) * math.sin(i), abs=1e-6)
    assert velocity[2] == pytest.approx(r * w * math.cos(u) * math.sin(i), rel=1e-9, abs=1e-9)
    lon, lat, _ = gdopmap.ecef_to_geodetic(*position)
    assert abs(lon - 75.0) <= inclination ** 2 / 100 + 1e-9
    assert abs(lat) <= 1.01 * inclination + 1e-9  # geodetic, a little above the geocentric
    # Seen from the Earth the satellite moves along its figure of eight: the state follows
    # the position's derivative.
    dt = 1.0
    later, _ = gdopmap.geostationary(75.0, inclination, phase + math.degrees(w * dt))
    earlier, _ = gdopmap.geostationary(75.0, inclination, phase - math.degrees(w * dt))
    numeric = [(b - a) / (2 * dt) for a, b in zip(earlier, later)]
    assert numeric == pytest.approx(list(velocity), abs=1e-3)
    if inclination == 0.0:
        assert velocity == (0.0, 0.0, 0.0)
    if inclination == 0.05 and phase == 0.0:
        assert 2.0 < velocity[2] < 3.0
