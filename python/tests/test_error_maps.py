"""Error maps from Python: the Dataset's layout and units, its GDOP the GDOP map's bits, bands
equal to one call, and the ellipses drawn over a picture at the right place, size and turn."""

from __future__ import annotations

import io
import math
from datetime import datetime, timedelta, timezone

import numpy as np
import pytest

import gdopmap
from gdopmap import _checks, _map

from conftest import AREA, STEP, SYSTEM_CASES, assert_same_bits

xr = pytest.importorskip("xarray")

UNITS = {"gdop_m": "m", "cep50_m": "m", "cep90_m": "m", "semi_major_m": "m",
         "semi_minor_m": "m", "orientation_deg": "degree", "sigma_up_m": "m"}


@pytest.fixture(scope="module", params=range(len(SYSTEM_CASES)))
def case(request):
    system = SYSTEM_CASES[request.param]
    return system, gdopmap.error_maps(system, area=AREA, step_deg=STEP, threads=2)


def test_the_dataset_holds_every_product_on_the_map_grid_with_units(case):
    system, ds = case
    m = gdopmap.compute_map(system, area=AREA, step_deg=STEP)
    assert ds.sizes == {"latitude": m.shape[0], "longitude": m.shape[1]}
    assert {name: ds[name].attrs["units"] for name in ds.data_vars} == UNITS
    for name in UNITS:
        assert ds[name].dims == ("latitude", "longitude")
        assert ds[name].dtype == np.float64 and ds[name].attrs["long_name"]
    assert_same_bits(ds["latitude"].values, m.lat_deg)
    assert_same_bits(ds["longitude"].values, m.lon_deg)
    assert ds["latitude"].attrs["units"] == "degrees_north"
    assert ds["longitude"].attrs["units"] == "degrees_east"
    assert {k: ds.attrs[k] for k in system.to_attrs()} == system.to_attrs()
    assert ds.attrs["area_deg"] == list(AREA) and ds.attrs["step_deg"] == STEP
    assert_same_bits(ds["gdop_m"].values, m.values)


def test_the_products_are_each_in_its_place(case):
    """Names swapped between the library and the Dataset would break these relations."""
    _, ds = case
    gdop = ds["gdop_m"].values
    fixed = np.isfinite(gdop)
    for name in UNITS:  # no fix and on a receiver alike in every product
        values = ds[name].values
        assert_same_bits(np.where(fixed, 0.0, values), np.where(fixed, 0.0, gdop))
    a, b = ds["semi_major_m"].values[fixed], ds["semi_minor_m"].values[fixed]
    up = ds["sigma_up_m"].values[fixed]
    np.testing.assert_allclose(a**2 + b**2 + up**2, gdop[fixed] ** 2, rtol=1e-9)
    assert (b <= a).all()
    cep50, cep90 = ds["cep50_m"].values[fixed], ds["cep90_m"].values[fixed]
    assert (cep50 < cep90).all() and (cep50 <= 1.1774100225154747 * a * (1 + 1e-12)).all()
    orientation = ds["orientation_deg"].values[fixed]
    assert ((0.0 <= orientation) & (orientation < 180.0)).all()


def test_a_short_map_is_the_library_buffers_and_outlives_the_dataset():
    ds = gdopmap.error_maps(SYSTEM_CASES[0], AREA, STEP)
    values = ds["cep90_m"].values
    assert not values.flags.owndata and not values.flags.writeable
    expected = values.copy()
    del ds
    np.ones(values.size)  # reuse of freed memory would show
    assert_same_bits(values, expected)


def test_the_error_maps_carry_their_system_and_grid_in_one_result():
    system = SYSTEM_CASES[2]
    errors = gdopmap.compute_error_maps(system, AREA, STEP)
    m = gdopmap.compute_map(system, AREA, STEP)
    assert isinstance(errors.gdop, gdopmap.GdopMap) and errors.system is system
    assert (errors.gdop.area, errors.gdop.step_deg) == (m.area, m.step_deg)
    assert errors.gdop.summary == m.summary
    assert_same_bits(errors.gdop.values, m.values)
    assert_same_bits(errors.gdop.lat_deg, m.lat_deg)
    ds = errors.to_xarray()
    for name, values in errors.maps.items():  # the Dataset holds the same buffers
        assert not values.flags.writeable
        assert np.shares_memory(ds[name].values, values)


def test_error_maps_the_gdop_map_and_a_series_of_one_grid_align():
    """Under other names for the grid's dimensions, a quotient of two of them would be a
    silent 4-D broadcast instead of a map."""
    system = SYSTEM_CASES[0]  # receivers on nodes: NaN in the map
    ds = gdopmap.error_maps(system, AREA, STEP)
    gdop = gdopmap.compute_map(system, AREA, STEP).to_xarray()
    start = datetime(2026, 12, 24, tzinfo=timezone.utc)
    times = [start, start + timedelta(hours=1)]
    series = gdopmap.map_series([system] * 2, area=AREA, step_deg=STEP, times=times)
    assert series["gdop"].dims == ("time", "latitude", "longitude")
    ds, gdop, series = xr.align(ds, gdop, series, join="exact")
    assert (ds["cep50_m"] / gdop).dims == gdop.dims == ds["gdop_m"].dims
    assert_same_bits(ds["gdop_m"].values, gdop.values)
    assert_same_bits(series["gdop"].isel(time=1).values, gdop.values)


class Terminal(io.StringIO):
    def isatty(self) -> bool:
        return True


@pytest.mark.parametrize("index", [0, 4, 7])
def test_bands_equal_one_call_bit_for_bit(monkeypatch, index):
    system = SYSTEM_CASES[index]
    whole = gdopmap.error_maps(system, AREA, STEP, threads=3)
    monkeypatch.setattr(_map, "ONE_CALL_NODES_PER_THREAD", 200)
    monkeypatch.setattr(_map, "BAND_SECONDS", 1e-5)
    monkeypatch.setattr(_map, "PROGRESS_AFTER_SECONDS", 0.0)
    calls = []
    original = type(system)._compute_error_maps

    def spy(self, grid, threads, out=None, **masked):
        calls.append(grid.lat_count)
        assert out is not None  # the bands are written where they belong, not copied
        return original(self, grid, threads, out, **masked)

    monkeypatch.setattr(type(system), "_compute_error_maps", spy)
    terminal = Terminal()
    monkeypatch.setattr("sys.stderr", terminal)
    banded = gdopmap.error_maps(system, AREA, STEP, threads=3)
    assert len(calls) > 3 and sum(calls) == whole.sizes["latitude"]
    assert "error maps" in terminal.getvalue()
    for name in UNITS:
        assert_same_bits(banded[name].values, whole[name].values)


def test_storage_for_a_band_must_fit_it():
    system, grid = SYSTEM_CASES[0], _checks.grid(AREA, STEP)
    fitting = [np.empty((grid.lat_count, grid.lon_count)) for _ in range(7)]
    short = fitting[:3] + [np.empty((grid.lat_count - 1, grid.lon_count))] + fitting[4:]
    with pytest.raises(ValueError, match=r"out\[3\] \(semiMajor\): expected .* shape"):
        system._compute_error_maps(grid, 1, short, mask_deg=0.0)
    with pytest.raises(ValueError, match="out: the error maps are written into a sequence of 7"):
        system._compute_error_maps(grid, 1, fitting[0], mask_deg=0.0)
    with pytest.raises(ValueError, match="out: expected one array for the GDOP map"):
        system._compute(grid, 1, fitting, mask_deg=0.0)


@pytest.mark.parametrize("call, error, message", [
    (lambda: gdopmap.error_maps("bearing", AREA, STEP), TypeError, "system: expected one of"),
    (lambda: gdopmap.error_maps(SYSTEM_CASES[0], AREA, 0.0), ValueError, "step_deg"),
    (lambda: gdopmap.error_maps(SYSTEM_CASES[0], AREA, STEP, threads=-1), ValueError, "threads"),
    (lambda: gdopmap.error_maps(SYSTEM_CASES[0], AREA, STEP, progress=1), TypeError, "progress"),
    (lambda: gdopmap.ellipse_scale(1.0), ValueError, "confidence: expected a probability"),
    (lambda: gdopmap.ellipse_scale(-0.1), ValueError, "confidence: expected a probability"),
])
def test_bad_input_is_refused_by_name(call, error, message):
    with pytest.raises(error, match=message):
        call()


@pytest.mark.parametrize("confidence, scale", [
    (0.95, math.sqrt(-2.0 * math.log(0.05))),  # 2.4477
    (1.0 - math.exp(-0.5), 1.0),  # the 1-sigma ellipse holds 39.35 %
    (0.5, math.sqrt(2.0 * math.log(2.0))),  # 1.1774: a circle's CEP50 in sigmas
])
def test_the_ellipse_scale_holds_the_confidence(confidence, scale):
    assert gdopmap.ellipse_scale(confidence) == pytest.approx(scale, rel=1e-15)


# --- The ellipses on a picture ------------------------------------------------------------

plot = pytest.importorskip("gdopmap.plot")


def local_metres(lon0, lat0, lon, lat):
    """East and north of points from (lon0, lat0), through Earth-centred coordinates: the
    chord projected on the local east and north, independent of the outline's arithmetic."""
    origin = np.array(gdopmap.geodetic_to_ecef(lon0, lat0, 0.0))
    points = np.array([gdopmap.geodetic_to_ecef(x, y, 0.0) for x, y in zip(lon, lat)]) - origin
    lam, phi = math.radians(lon0), math.radians(lat0)
    east = np.array([-math.sin(lam), math.cos(lam), 0.0])
    north = np.array([-math.sin(phi) * math.cos(lam), -math.sin(phi) * math.sin(lam), math.cos(phi)])
    return points @ east, points @ north


@pytest.mark.parametrize("lat, orientation", [(0.0, 0.0), (35.0, 30.0), (60.0, 120.0), (-45.0, 90.0)])
def test_an_ellipse_outline_has_its_axes_on_the_ground_where_they_belong(lat, orientation):
    a, b = 20_000.0, 5_000.0
    outline = plot.ellipse_outline(20.0, lat, a, b, orientation, points=9)  # every 45 degrees
    east, north = local_metres(20.0, lat, outline[:, 0], outline[:, 1])
    theta = math.radians(orientation)
    # Vertices: the major axis' end towards the orientation, then the minor axis' end 90
    # degrees clockwise of it, the far major end and the other minor end.
    expected = [(a * math.sin(theta), a * math.cos(theta)),
                (b * math.cos(theta), -b * math.sin(theta)),
                (-a * math.sin(theta), -a * math.cos(theta)),
                (-b * math.cos(theta), b * math.sin(theta))]
    for k, (e, n) in enumerate(expected):
        # The outline is drawn in the node's tangent plane: 20 km away a degree of longitude
        # differs by tan(lat) d / R (0.3 % at 60 degrees) and the chord by about d^2 / R.
        assert east[2 * k] == pytest.approx(e, abs=0.005 * a)
        assert north[2 * k] == pytest.approx(n, abs=0.005 * a)
    assert_same_bits(outline[0], outline[-1])


def lattice_legend(semi_major_m, orientation_deg=30.0):
    lat = np.linspace(30.0, 35.0, 51)
    lon = np.linspace(20.0, 26.0, 61)
    shape = (lat.size, lon.size)
    ellipses = plot.Ellipses(np.full(shape, semi_major_m), np.full(shape, semi_major_m / 3),
                             np.full(shape, orientation_deg), confidence=0.95)
    fig = plot.figure(np.full(shape, semi_major_m * 1.2), lat, lon, background=False,
                      quantity="cep50", ellipses=ellipses)
    labels = [t.get_text() for legend in fig.legends for t in legend.get_texts()]
    return fig, [label for label in labels if "error ellipse" in label]


@pytest.mark.parametrize("semi_major_m, label", [
    (5_000.0, "95 % error ellipse, true scale"),  # 12 km of a lattice about 110 km apart
    (100.0, "95 % error ellipse ×100"),
    (2.0, "95 % error ellipse ×5000"),
    (200_000.0, "95 % error ellipse ×0.05"),
])
def test_ellipses_are_at_true_scale_when_legible_and_else_enlarged_by_a_stated_factor(
        semi_major_m, label):
    _, labels = lattice_legend(semi_major_m)
    assert labels == [label]


def test_the_largest_drawn_ellipse_stays_in_its_cell_and_an_outsized_one_is_marked():
    from matplotlib.collections import LineCollection

    lat = np.linspace(30.0, 35.0, 51)
    lon = np.linspace(20.0, 26.0, 61)
    shape = (lat.size, lon.size)
    a = np.full(shape, 5_000.0)
    ellipses = plot.Ellipses(a, a / 3, np.full(shape, 90.0), confidence=0.95)
    fig = plot.figure(a * 1.2, lat, lon, background=False, quantity="cep50", ellipses=ellipses)
    ax = fig.axes[0]
    (collection,) = [c for c in ax.collections if isinstance(c, LineCollection)]
    centres = sorted({round(float(s[:-1, 0].mean()), 6) for s in collection.get_segments()})
    spacing = min(np.diff(centres))
    widths = [np.ptp(s[:, 0]) for s in collection.get_segments()]
    assert max(widths) < spacing  # east-west ellipses never reach the next centre
    # One node's ellipse a hundred times the rest's: it is left out and marked, the others
    # stay legible.
    a[25, 30] = 500_000.0
    big = plot.Ellipses(a, a / 3, np.full(shape, 90.0), confidence=0.95)
    fig = plot.figure(np.full(shape, 6e3), lat, lon, background=False, quantity="cep50", ellipses=big)
    labels = [t.get_text() for legend in fig.legends for t in legend.get_texts()]
    assert "95 % error ellipse, true scale" in labels
    assert "ellipse too large to draw (1 node)" in labels


def test_ellipses_at_true_scale_are_the_outlines_of_the_drawn_nodes():
    from matplotlib.collections import LineCollection

    fig, _ = lattice_legend(5_000.0)
    ax = fig.axes[0]
    (collection,) = [c for c in ax.collections if isinstance(c, LineCollection)]
    k = gdopmap.ellipse_scale(0.95)
    for segment in collection.get_segments():
        lon0, lat0 = segment[:-1].mean(axis=0)  # the centre: the mean of equally spaced points
        expected = plot.ellipse_outline(lon0, lat0, k * 5_000.0, k * 5_000.0 / 3, 30.0)
        np.testing.assert_allclose(segment, expected, atol=1e-9)
    assert len(collection.get_segments()) >= 4 * 4


def test_the_picture_of_an_error_product_says_what_it_shows():
    system = SYSTEM_CASES[0]
    ds = gdopmap.error_maps(system, AREA, STEP)
    fig = plot.plot_error_maps(ds, system, "cep90", 0.9)
    ax, bar = fig.axes
    assert bar.get_ylabel() == "CEP90 (km)"
    assert ax.get_title(loc="left").startswith("CEP90: ")
    fig = plot.plot_error_maps(ds, system, "orientation", None)
    assert fig.axes[1].get_ylabel() == "Major-axis direction (° from north)"
    labels = [t.get_text() for legend in fig.legends for t in legend.get_texts()]
    assert not any("ellipse" in label for label in labels)
    with pytest.raises(ValueError, match="quantity: expected one of gdop, cep50"):
        plot.plot_error_maps(ds, system, "cep")
    with pytest.raises(ValueError, match="confidence"):
        plot.plot_error_maps(ds, system, "cep50", 95)


def test_zeros_on_a_logarithmic_scale_take_the_colour_below_it():
    """A vertical deviation is zero at many nodes, rounding noise at the others."""
    values = np.array([[0.0, 1e-5, 3e-4], [2e-6, 0.0, 1e-4]])
    scale = plot.choose_scale(values)
    assert scale.logarithmic and scale.clipped_below and scale.extend in ("min", "both")
