"""Bad input is refused with the argument's name and what was expected; plausible mistakes
are told as such. Never a crash, never a silent wrong map."""

from __future__ import annotations

import inspect
import warnings

import numpy as np
import pytest

import gdopmap
from gdopmap import catalogue, scenario
from gdopmap._checks import Argument

from conftest import AREA, STEP, SYSTEM_CASES

GEO = gdopmap.geostationary(110.0)
BEARING = dict(station1=(110.0, 30.0, 0.0), station2=(111.0, 30.0, 0.0),
               sigma_bearing1_deg=1.0, sigma_bearing2_deg=1.0)
TDOA3 = dict(sat1=gdopmap.geostationary(100.0)[0], sat2=GEO[0], sat3=gdopmap.geostationary(120.0)[0],
             reference=None, sigma_time_s=5e-8, sigma_sat_pos_m=100.0)
FDOA = dict(sat1=gdopmap.geostationary(108.0, 0.1), sat2=gdopmap.geostationary(113.0, 0.5, 90.0),
            reference=(110.0, 30.0, 0.0), sigma_time_s=2e-8, sigma_freq_hz=0.05,
            sigma_sat_pos_m=500.0, sigma_sat_vel_mps=0.01, emitter_carrier_hz=4e9,
            reference_carrier_hz=4.1e9)


def bearing(**changes):
    return gdopmap.TwoStationBearing(**{**BEARING, **changes})


def tdoa3(**changes):
    return gdopmap.ThreeSatelliteTdoa(**{**TDOA3, **changes})


def fdoa(**changes):
    return gdopmap.TdoaFdoa(**{**FDOA, **changes})


def without(fields, name):
    return {k: v for k, v in fields.items() if k != name}


def read_only(array):
    array.flags.writeable = False
    return array


def compute(**arguments):
    return gdopmap.compute_map(**{"system": SYSTEM_CASES[0], "area": AREA, "step_deg": STEP,
                                  **arguments})


CASES = [
    # missing, unknown and positional arguments
    ("missing standard deviation", lambda: gdopmap.TwoStationBearing(**without(BEARING, "sigma_bearing2_deg")),
     TypeError, "missing sigma_bearing2_deg"),
    ("missing station", lambda: gdopmap.TwoStationBearing(**without(BEARING, "station1")),
     TypeError, "missing station1"),
    ("missing carrier", lambda: gdopmap.TdoaFdoa(**without(FDOA, "reference_carrier_hz")),
     TypeError, "missing reference_carrier_hz"),
    # Left out, an optional reference would silently select the system without one.
    ("missing optional reference", lambda: gdopmap.ThreeSatelliteTdoa(**without(TDOA3, "reference")),
     TypeError, r"ThreeSatelliteTdoa: missing reference .*; reference=None for the system without one"),
    ("required reference None", lambda: fdoa(reference=None), TypeError, "reference: required"),
    ("misspelt field", lambda: bearing(sigma_bearing_deg=1.0), TypeError,
     "unknown argument 'sigma_bearing_deg'; did you mean"),
    ("positional fields", lambda: gdopmap.TwoStationBearing((110, 30, 0)), TypeError,
     "keyword arguments"),
    # kinds and lengths
    ("string station", lambda: bearing(station1="110, 30, 0"), TypeError,
     "station1: expected a geodetic point"),
    ("string sigma", lambda: bearing(sigma_bearing1_deg="1"), TypeError,
     "sigma_bearing1_deg: expected a real number, got the string"),
    ("bool sigma", lambda: bearing(sigma_bearing1_deg=True), TypeError, "expected a real number"),
    ("complex sigma", lambda: bearing(sigma_bearing1_deg=1j), TypeError, "expected a real number"),
    ("short point", lambda: bearing(station2=(111.0, 30.0)), ValueError,
     "station2: expected a geodetic point.*3 numbers; got 2"),
    ("dict point", lambda: bearing(station2={"lon": 1, "lat": 2, "h": 3}), TypeError, "station2"),
    ("string inside a point", lambda: bearing(station2=(111.0, "30", 0.0)), TypeError,
     r"station2\[1\]: expected a real number"),
    ("state as six numbers", lambda: fdoa(sat1=GEO[0] + GEO[1]), ValueError,
     "sat1: expected a satellite state.*pair"),
    ("short velocity", lambda: fdoa(sat1=(GEO[0], (0.0, 1.0))), ValueError, "sat1 velocity"),
    # non-finite values
    ("nan sigma", lambda: bearing(sigma_bearing1_deg=float("nan")), ValueError,
     "sigma_bearing1_deg: expected a finite number"),
    ("infinite coordinate", lambda: bearing(station1=(110.0, float("inf"), 0.0)), ValueError,
     r"station1\[1\]: expected a finite number"),
    ("nan satellite", lambda: tdoa3(sat2=(np.nan, 0.0, 4.2e7)), ValueError, r"sat2\[0\]"),
    # plausible mistakes
    ("latitude first", lambda: bearing(station1=(30.0, 110.0, 0.0)), ValueError,
     "latitude 110.0 deg is outside \\[-90, 90\\].*longitude first"),
    ("metres for a station", lambda: bearing(station1=GEO[0]), ValueError, "looks like metres"),
    ("kilometres for a satellite", lambda: tdoa3(sat1=(42164.0, 0.0, 0.0)), ValueError,
     "inside the Earth.*metres"),
    ("station given for a satellite", lambda: tdoa3(sat1=(110.0, 30.0, 0.0)), ValueError,
     "inside the Earth"),
    ("GHz for Hz", lambda: fdoa(emitter_carrier_hz=4.0), ValueError,
     "emitter_carrier_hz: 4.0 Hz is below 1 MHz"),
    ("nanoseconds for seconds", lambda: tdoa3(sigma_time_s=50.0), ValueError,
     "sigma_time_s: 50.0 s is not a timing error"),
    ("negative deviation", lambda: bearing(sigma_bearing2_deg=-1.0), ValueError,
     "sigma_bearing2_deg: a standard deviation is not negative"),
    ("station below the surface", lambda: bearing(station1=(110.0, 30.0, -6.0e6)), ValueError,
     "below any point of the Earth's surface"),
    # the map's arguments
    ("not a system", lambda: compute(system="TwoStationBearing"), TypeError, "system: expected"),
    ("zero step", lambda: compute(step_deg=0.0), ValueError, "step_deg: expected a positive"),
    ("negative step", lambda: compute(step_deg=-0.1), ValueError, "step_deg: expected a positive"),
    ("nan step", lambda: compute(step_deg=float("nan")), ValueError, "step_deg: expected a finite"),
    ("infinite step", lambda: compute(step_deg=float("inf")), ValueError, "step_deg: expected a finite"),
    ("string step", lambda: compute(step_deg="0.1"), TypeError, "step_deg: expected a real number"),
    ("bool step after an equal one", lambda: (compute(area=(0, 1, 0, 1), step_deg=1),
                                              compute(area=(0, 1, 0, 1), step_deg=True)),
     TypeError, "step_deg: expected a real number"),
    ("short area", lambda: compute(area=(28.0, 33.0, 108.0)), ValueError, "area: expected an area"),
    ("area beyond the pole", lambda: compute(area=(80.0, 95.0, 0.0, 10.0)), ValueError,
     "lat_max 95.0 deg lies beyond the pole"),
    ("area longitude first", lambda: compute(area=(108.0, 113.0, 28.0, 33.0)), ValueError,
     "lat_min 108.0 deg lies beyond the pole.*latitude first"),
    ("inverted latitudes", lambda: compute(area=(33.0, 28.0, 108.0, 113.0)), ValueError,
     "lat_min 33.0 is above lat_max 28.0"),
    ("inverted longitudes", lambda: compute(area=(28.0, 33.0, 113.0, 108.0)), ValueError,
     "lon_min 113.0 is east of lon_max 108.0"),
    ("nan in area", lambda: compute(area=(28.0, np.nan, 108.0, 113.0)), ValueError,
     r"area\[1\]: expected a finite number"),
    ("more than 2^31 - 1 nodes", lambda: compute(area=(-90.0, 90.0, 0.0, 360.0), step_deg=1e-4),
     ValueError, "step_deg 0.0001: 1,800,001 x 3,600,001 nodes exceed the largest map of 2\\^31 - 1 "
                 "nodes.*; a step of 0.0055 deg or more fits"),
    ("negative threads", lambda: compute(threads=-1), ValueError, "threads: expected"),
    ("fractional threads", lambda: compute(threads=1.5), TypeError, "threads: expected a whole number"),
    ("bool threads", lambda: compute(threads=True), TypeError, "threads"),
    ("progress not a bool", lambda: compute(progress="yes"), TypeError, "progress"),
    ("band beyond the grid", lambda: gdopmap.compute_band(SYSTEM_CASES[0], AREA, STEP, 0, 42),
     ValueError, "row_begin, row_end: expected 0 <= 0 <= 42 <= 41"),
    ("band of the wrong shape", lambda: gdopmap.compute_band(SYSTEM_CASES[0], AREA, STEP, 0, 2,
                                                             out=np.empty((2, 40))),
     ValueError, r"out: expected a writeable C-contiguous float64 array of shape \(2, 41\)"),
    ("read-only band", lambda: gdopmap.compute_band(SYSTEM_CASES[0], AREA, STEP, 0, 2,
                                                    out=read_only(np.empty((2, 41)))),
     ValueError, "out: expected a writeable"),
    ("geodetic_to_ecef latitude", lambda: gdopmap.geodetic_to_ecef(10.0, 91.0, 0.0), ValueError,
     "latitude 91.0"),
    ("geostationary inclination", lambda: gdopmap.geostationary(110.0, 95.0), ValueError,
     "inclination_deg"),
    ("geostationary radius in km", lambda: gdopmap.geostationary(110.0, radius_m=42164.0),
     ValueError, "radius_m: 42164.0 m lies inside the Earth"),
]


@pytest.mark.parametrize("make, error, message", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_refused_with_a_message_naming_the_argument(make, error, message):
    with pytest.raises(error, match=message):
        make()


def test_good_values_of_other_kinds_are_taken():
    system = bearing(station1=np.array([110.0, 30.0, 0.0]), station2=[111, 30, 0],
                     sigma_bearing1_deg=np.float32(1.0), sigma_bearing2_deg=np.array(1.0))
    assert system == bearing()
    assert system.station2 == (111.0, 30.0, 0.0) and type(system.station2[0]) is float
    m = gdopmap.compute_map(system, [28, 33, 108, 113], np.float64(STEP), threads=np.int64(2))
    assert m.values.shape == (41, 41)


@pytest.mark.parametrize("cls", [c for c in gdopmap.SYSTEMS if any(f.optional for f in c.FIELDS)],
                         ids=lambda c: c.__name__)
def test_every_optional_reference_must_be_named(cls):
    given = next(s for s in SYSTEM_CASES if type(s) is cls).parameters()
    with pytest.raises(TypeError, match=f"{cls.__name__}: missing reference"):
        cls(**without(given, "reference"))
    assert cls(**{**given, "reference": None}).c_export == cls.C_EXPORT_NO_REFERENCE
    assert inspect.signature(cls).parameters["reference"].default is inspect.Parameter.empty


@pytest.mark.parametrize("field, value", [
    ("sigma_time_s", 0.5),  # below the 1 s refused, still no timing error
    ("sigma_sat_pos_m", 3e5),
])
def test_an_implausible_error_figure_is_computed_with_a_warning(field, value):
    with pytest.warns(gdopmap.ImplausibleValueWarning, match=f"{field}: {value!r} .* implausible"):
        tdoa3(**{field: value})
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        tdoa3(**{field: 1e-9 if field == "sigma_time_s" else 3e3})


def test_a_refusal_carries_its_field_part_and_item_apart():
    with pytest.raises(ValueError) as refused:
        fdoa(sat2=(GEO[0], (0.0, float("nan"), 0.0)))
    assert refused.value.argument == Argument("sat2", owner="TdoaFdoa", part="velocity", index=1)
    assert refused.value.reason == "expected a finite number, got nan"
    assert str(refused.value) == "TdoaFdoa: sat2 velocity[1]: expected a finite number, got nan"


def test_a_scenario_names_the_key_of_the_part_a_class_refuses():
    text = catalogue.example_text("tdoa_fdoa")
    start, end = text.index("[system.sat2]"), text.index("[system.reference]")
    inside = "[system.sat2]\nposition_m = [4.2e4, 0.0, 0.0]\nvelocity_mps = [0.0, 0.0, 1.0]\n\n"
    with pytest.raises(scenario.ScenarioError) as refused:
        scenario.parse(text[:start] + inside + text[end:])
    assert "[system.sat2] position_m: (42000.0, 0.0, 0.0) lies inside the Earth" in str(refused.value)
