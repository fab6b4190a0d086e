"""How systems are presented: standard deviations in titles, receivers on the map, the catalogue."""

import pytest

import gdopmap
from gdopmap import catalogue, scenario
from gdopmap._systems import snake_case

EXAMPLES = catalogue.example_names()


@pytest.mark.parametrize(
    "name, value, text",
    [
        ("sigma_time_s", 5e-8, "σt = 50 ns"),
        ("sigma_time_s", 1e-6, "σt = 1 µs"),
        ("sigma_time_s", 0.0, "σt = 0 s"),
        ("sigma_freq_hz", 0.05, "σf = 50 mHz"),
        ("sigma_freq_hz", 1.0, "σf = 1 Hz"),
        ("sigma_sat_vel_mps", 0.005, "σv = 5 mm/s"),
        ("sigma_sat_pos_m", 300.0, "σs = 300 m"),
        ("sigma_sat_pos_m", 1500.0, "σs = 1.5 km"),
        ("sigma_bearing_deg", 1.0, "σθ = 1°"),
        ("sigma_bearing2_deg", 0.25, "σθ2 = 0.25°"),
        ("emitter_carrier_hz", 3.95e9, "fE = 3.95 GHz"),
        ("reference_carrier_hz", 14.25e9, "fR = 14.2 GHz"),
    ],
)
def test_error_figures_are_written_with_symbol_and_unit(name, value, text):
    # Non-breaking spaces keep a value on one line when a title wraps.
    field = next(f for cls in gdopmap.SYSTEMS for f in cls.FIELDS if f.name == name)
    assert catalogue.parameter_text(field, value) == text.replace(" ", "\u00a0")


def _example(name):
    return scenario.parse(catalogue.example_text(name)).system


def test_titles_name_the_system_its_variant_and_every_figure():
    with_reference = catalogue.title(_example("satellite_ground_tdoa"), "My study")
    head, rest = with_reference.split("\n")
    assert head == "My study"
    assert rest.replace("\u00a0", " ") == (
        "Satellites and ground-station TDOA with reference station: σt = 100 ns, σs = 300 m")
    without = catalogue.title(_example("satellite_ground_tdoa_no_reference"))
    assert without.startswith("Satellites and ground-station TDOA without reference station\n")
    assert "reference station" not in catalogue.title(_example("tdoa_fdoa")).split("\n")[1]
    assert "fE\u00a0=\u00a03.95\u00a0GHz" in catalogue.title(_example("tdoa_fdoa"))


@pytest.mark.parametrize(
    "name, expected",
    [
        ("two_station_bearing", [("DF 1", "station"), ("DF 2", "station")]),
        ("tdoa_bearing", [("S", "sub_satellite"), ("ground station", "ground_station"),
                          ("DF", "station"), ("reference", "reference")]),
        ("three_satellite_tdoa_no_reference", [("S1", "sub_satellite"), ("S2", "sub_satellite"),
                                               ("S3", "sub_satellite")]),
        ("tdoa_fdoa", [("S1", "sub_satellite"), ("S2", "sub_satellite"), ("reference", "reference")]),
    ],
)
def test_receivers_are_marked_by_the_names_a_reader_knows(name, expected):
    plot = pytest.importorskip("gdopmap.plot")
    marks = plot.marks(_example(name))
    assert [(m.name, m.role) for m in marks] == expected
    assert all(isinstance(m, plot.Mark) for m in marks)


def test_a_sub_satellite_point_lies_below_the_satellite():
    plot = pytest.importorskip("gdopmap.plot")
    (mark,) = [m for m in plot.marks(_example("tdoa_bearing")) if m.role == "sub_satellite"]
    assert mark.lon_deg == pytest.approx(28.2, abs=1e-9) and mark.lat_deg == pytest.approx(0.0, abs=1e-9)


def test_every_system_has_notes_symbols_and_an_example_of_each_form():
    for cls in gdopmap.SYSTEMS:
        assert cls.NOTES
        assert all(f.symbol for f in cls.FIELDS)
        assert catalogue.example_text(cls.__name__) is not None
        if any(f.optional for f in cls.FIELDS):
            for suffix, with_reference in (("", True), ("_no_reference", False)):
                text = catalogue.example_text(snake_case(cls.__name__) + suffix)
                system = scenario.parse(text).system
                assert type(system) is cls and system.has_reference == with_reference
    assert catalogue.example_text("three-satellite-tdoa") == catalogue.example_text("three_satellite_tdoa")
    assert catalogue.example_text("nothing") is None
