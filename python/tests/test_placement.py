"""Placement: the measure it reports is the map's, it never loses to the start or to a
random search of the same budget, it finds the ring's closed-form optimum and the best of
a list of sites, its regions hold every candidate, and it refuses what it cannot place."""

from __future__ import annotations

import itertools
import math

import numpy as np
import pytest

import gdopmap
from gdopmap import Network, Region, Station, optimize_placement

shapely = pytest.importorskip("shapely")
pytest.importorskip("cma")
pytest.importorskip("scipy")

# A small grid over four direction-finding stations: 21 x 31 nodes.
AREA = (40.0, 45.0, 27.0, 42.0)
STEP = 0.5


@pytest.fixture(scope="module")
def network() -> Network:
    return Network(
        receivers={"a": Station(position=(28.98, 41.01, 120.0), sigma_bearing_deg=1.0),
                   "b": Station(position=(28.65, 44.17, 30.0), sigma_bearing_deg=1.5),
                   "c": Station(position=(36.33, 41.29, 60.0), sigma_bearing_deg=1.0),
                   "d": Station(position=(41.64, 41.64, 20.0), sigma_bearing_deg=2.0)},
        measurements=[("bearing", "a"), ("bearing", "b"), ("bearing", "c"), ("bearing", "d")])


MOVE = {"b": Region.box(27.5, 31.0, 43.0, 44.9), "c": Region.box(33.0, 38.0, 41.0, 42.0)}
TOWN = {"type": "Polygon", "coordinates": [[[33.0, 41.0], [38.0, 41.0], [38.0, 42.0], [33.0, 41.0]]]}


def _measure(values: np.ndarray, objective: str, threshold_m: float | None, weights: np.ndarray | None) -> float:
    """The objective recomputed with NumPy over the nodes that count, with their weights
    (percentiles: 0 or 1)."""
    w = np.ones(values.shape) if weights is None else weights
    counted = ~np.isnan(values) & (w > 0)
    v, w = values[counted], w[counted]
    if objective == "coverage":
        return np.sum(w[v <= threshold_m]) / np.sum(w)
    if objective == "mean":
        return np.average(v, weights=w)
    return {"max": np.max, "p50": lambda x: np.percentile(x, 50), "p90": lambda x: np.percentile(x, 90)}[objective](v)


def _ramp() -> np.ndarray:
    """Weights growing from the south-west corner, none on the southernmost row."""
    lat, lon = gdopmap.grid_axes(AREA, STEP)
    return np.add.outer(lat - lat[0], 0.1 * (lon - lon[0]))


@pytest.mark.parametrize("objective, quantity, threshold_m, method, weight", [
    ("p90", "gdop", None, "cma", None),
    ("p50", "cep50", None, "de", None),
    ("mean", "cep90", None, "random", None),
    ("max", "semi_major", None, "cma", None),
    ("coverage", "gdop", 150e3, "cma", None),
    ("p90", "gdop", None, "cma", TOWN),
    ("mean", "gdop", None, "random", "ramp"),
    ("coverage", "cep50", 100e3, "de", "ramp"),
])
def test_value_is_the_measure_of_the_map_recomputed(network, objective, quantity, threshold_m, method, weight):
    weights = None
    if weight == "ramp":
        weight = weights = _ramp()
    elif weight is not None:
        lon, lat = np.meshgrid(*gdopmap.grid_axes(AREA, STEP)[::-1])
        weights = shapely.contains_xy(Region.polygon(weight).shape, lon, lat).astype(float)
    result = optimize_placement(network, AREA, STEP, MOVE, objective=objective, quantity=quantity,
                                threshold_m=threshold_m, budget=80, method=method, progress=False, weight=weight)
    maps = gdopmap.compute_error_maps(result.network, AREA, STEP).maps
    variable = {"gdop": "gdop_m", "cep50": "cep50_m", "cep90": "cep90_m", "semi_major": "semi_major_m"}[quantity]
    assert result.value == pytest.approx(_measure(maps[variable], objective, threshold_m, weights), rel=1e-12)
    assert result.evaluations == len(result.history) <= 80
    assert result.history[-1] == result.value
    for name, (lon, lat, height) in result.positions.items():
        assert result.network.parameters()["receivers"][name].position == (lon, lat, height)


@pytest.mark.parametrize("objective", ["mean", "p50", "p90", "max", "coverage"])
def test_equal_weights_give_every_measure_as_none(network, objective):
    """Weights of 2 everywhere take the weighted path of each statistic (not 0 or 1), which
    must give the unweighted values; the random search tries the same candidates."""
    threshold = 150e3 if objective == "coverage" else None
    lat, lon = gdopmap.grid_axes(AREA, STEP)
    runs = [optimize_placement(network, AREA, STEP, MOVE, objective=objective, threshold_m=threshold, budget=30,
                               method="random", progress=False, weight=weight)
            for weight in (None, np.full((lat.size, lon.size), 2.0))]
    assert runs[1].history == pytest.approx(runs[0].history, rel=1e-12)


@pytest.mark.parametrize("seed", [0, 1, 2])
@pytest.mark.parametrize("method", ["cma", "de"])
def test_never_worse_than_the_start_nor_a_random_search(network, method, seed):
    found = optimize_placement(network, AREA, STEP, MOVE, budget=150, seed=seed, method=method, progress=False)
    random = optimize_placement(network, AREA, STEP, MOVE, budget=150, seed=seed, method="random", progress=False)
    assert found.value <= found.initial_value
    assert found.value <= random.value
    assert (np.diff(found.history) <= 0).all()  # the best so far
    again = optimize_placement(network, AREA, STEP, MOVE, budget=150, seed=seed, method=method, progress=False)
    assert again.positions == found.positions and (again.history == found.history).all()


@pytest.mark.parametrize("stop_after", [1, 4, None])
def test_progress_tells_the_best_so_far_and_a_stop_keeps_it(network, stop_after):
    """A progress callable is told after each batch; returning True ends the search with
    the best it had told (the first call is the network as given)."""
    told = []

    def progress(update):
        told.append(update)
        return len(told) == stop_after

    result = optimize_placement(network, AREA, STEP, MOVE, budget=150, seed=1, progress=progress)
    last = told[-1]
    assert (result.evaluations, result.value, result.positions) == (last.evaluations, last.value, last.positions)
    assert [t.value for t in told] == [result.history[t.evaluations - 1] for t in told]
    assert all(t.initial_value == result.initial_value and t.budget == 150 for t in told)
    assert told[0].evaluations == 1
    assert all(a.evaluations < b.evaluations for a, b in zip(told, told[1:]))
    if stop_after is None:
        assert result.evaluations == 150
    else:
        assert len(told) == stop_after and result.evaluations < 150
    if stop_after == 1:
        receivers = network.parameters()["receivers"]
        assert result.positions == {name: tuple(receivers[name].position) for name in MOVE}


def _ring_point(target_ecef: np.ndarray, east: np.ndarray, north: np.ndarray, radius_m: float, theta: float):
    """lon, lat, height of the point of the target's tangent plane at radius and azimuth."""
    return gdopmap.ecef_to_geodetic(*(target_ecef + radius_m * (math.sin(theta) * east + math.cos(theta) * north)))


@pytest.mark.parametrize("count", [3, 4])
def test_bearings_on_a_ring_reach_the_closed_form(count):
    """One target node and N bearing stations free in an annulus about it, its hole of
    radius r: they press against the hole and spread so that sum exp(2i theta) = 0, where
    trace P = 4 sigma^2 r^2 / N."""
    lon0, lat0, radius, sigma_deg = 30.0, 40.0, 20e3, 1.0
    target = np.array(gdopmap.geodetic_to_ecef(lon0, lat0, 0.0))
    phi, lam = math.radians(lat0), math.radians(lon0)
    east = np.array([-math.sin(lam), math.cos(lam), 0.0])
    north = np.array([-math.sin(phi) * math.cos(lam), -math.sin(phi) * math.sin(lam), math.cos(phi)])
    angles = np.linspace(0.0, 2.0 * math.pi, 4096, endpoint=False)
    inner = [_ring_point(target, east, north, radius, t)[:2] for t in angles]
    outer = [_ring_point(target, east, north, 1.5 * radius, t)[:2] for t in angles]
    annulus = Region.polygon(shapely.Polygon(outer, [inner]))
    height = _ring_point(target, east, north, radius, 0.0)[2]  # the tangent plane's at r
    start = [0.2, 0.5, 2.0, 2.4][:count]
    receivers = {f"df{k}": Station(position=_ring_point(target, east, north, 1.3 * radius, t)[:2] + (height,),
                                   sigma_bearing_deg=sigma_deg) for k, t in enumerate(start)}
    network = Network(receivers=receivers, measurements=[("bearing", name) for name in receivers])
    result = optimize_placement(network, (lat0, lat0, lon0, lon0), 1.0, dict.fromkeys(receivers, annulus),
                                budget=1000, progress=False)
    sigma = math.radians(sigma_deg)
    assert result.value ** 2 == pytest.approx(4.0 * sigma**2 * radius**2 / count, rel=1e-3)
    spread = 0j
    for lon, lat, h in result.positions.values():
        offset = np.array(gdopmap.geodetic_to_ecef(lon, lat, h)) - target
        spread += np.exp(2j * math.atan2(offset @ east, offset @ north))
    assert abs(spread) / count < 0.05


def test_the_best_of_a_list_of_sites_is_found_exactly(network):
    sites = {"b": [(28.0, 43.5), (29.0, 44.0), (30.5, 44.5), (27.8, 44.8), (30.0, 43.2)],
             "c": [(34.0, 41.2), (35.5, 41.9), (37.0, 41.5), (38.0, 41.1)]}
    result = optimize_placement(network, AREA, STEP, {n: Region.sites(s) for n, s in sites.items()},
                                budget=40, progress=False)
    receivers = network.parameters()["receivers"]
    best = math.inf
    for b, c in itertools.product(*sites.values()):
        moved = {"b": receivers["b"].replace(position=(*b, receivers["b"].position[2])),
                 "c": receivers["c"].replace(position=(*c, receivers["c"].position[2]))}
        values = gdopmap.compute_map(network.replace(receivers={**receivers, **moved}), AREA, STEP).values
        value = np.percentile(values[~np.isnan(values)], 90)
        if value < best:
            best, where = value, {"b": b, "c": c}
    assert result.value == best
    assert {n: p[:2] for n, p in result.positions.items()} == where
    assert result.evaluations == 1 + 5 * 4


def test_every_candidate_stands_inside_its_region():
    """Region coordinates anywhere, even outside [0, 1], land in the region: a polygon
    with a hole (on its edge at the nearest), or one of the sites."""
    rng = np.random.default_rng(5)
    u = rng.uniform(-0.3, 1.3, (2000, 2))
    square = shapely.Polygon([(0, 0), (4, 0), (4, 3), (0, 3)], [[(1, 1), (3, 1), (3, 2), (1, 2)]])
    places, moved = Region.polygon(square).places(u)
    assert (shapely.distance(square, shapely.points(places)) <= 1e-12).all()
    inside = (u >= 0).all(axis=1) & (u <= 1).all(axis=1) & shapely.contains_xy(square, 4 * u[:, 0], 3 * u[:, 1])
    assert (moved[inside] == 0).all() and (moved[~inside] > 0).all()
    sites = np.array([(10.0, 50.0), (10.5, 50.2), (11.0, 49.0)])
    places, _ = Region.sites(sites).places(u)
    assert {tuple(p) for p in places} <= {tuple(p) for p in sites}
    random = Region.polygon(square).random(rng, 500)
    assert shapely.contains_xy(square, 4 * random[:, 0], 3 * random[:, 1]).all()


def _satellites() -> Network:
    return Network(receivers={f"s{k}": gdopmap.Satellite(state=gdopmap.geostationary(lon), sigma_time_s=30e-9)
                              for k, lon in enumerate((20.0, 30.0, 40.0))},
                   measurements=[("tdoa", "s0", "s1"), ("tdoa", "s0", "s2")])


@pytest.mark.parametrize("change, error, subject", [
    ({"move": {"nobody": Region.box(27, 28, 40, 41)}}, ValueError, ("move", "nobody")),
    ({"move": {"b": Region.slots(10, 20)}}, ValueError, ("move", "b")),
    ({"move": {"b": (27, 28, 40, 41)}}, TypeError, ("move", "b")),
    ({"move": {}}, TypeError, ("", "move")),
    ({"objective": "p99"}, ValueError, ("", "objective")),
    ({"objective": "coverage"}, ValueError, ("", "threshold_m")),
    ({"threshold_m": 1e3}, ValueError, ("", "threshold_m")),
    ({"quantity": "semi-minor"}, ValueError, ("", "quantity")),
    ({"budget": 1}, ValueError, ("", "budget")),
    ({"method": "greedy"}, ValueError, ("", "method")),
    ({"method": "exhaustive", "budget": 5,
      "move": {"b": Region.sites([(28, 43), (29, 44), (30, 44)]), "c": Region.sites([(34, 41), (35, 41.5)])}},
     ValueError, ("", "method")),
    ({"network": gdopmap.TwoStationBearing(station1=(28.0, 41.0, 0.0), station2=(36.0, 41.0, 0.0),
                                           sigma_bearing1_deg=1.0, sigma_bearing2_deg=1.0)},
     TypeError, ("", "network")),
    ({"weight": np.ones((3, 3))}, ValueError, ("", "weight")),
])
def test_refusals_name_their_subject(network, change, error, subject):
    arguments = {"network": network, "move": MOVE, **change}
    with pytest.raises(error) as raised:
        optimize_placement(arguments.pop("network"), AREA, STEP, arguments.pop("move"), progress=False, **arguments)
    assert isinstance(raised.value, gdopmap.Refusal)
    assert (raised.value.argument.owner, raised.value.argument.name) == subject


def test_a_satellite_moves_along_its_slots_and_a_station_not():
    with pytest.raises(ValueError) as raised:
        optimize_placement(_satellites(), AREA, STEP, {"s1": Region.box(27, 28, 40, 41)}, budget=5, progress=False)
    assert raised.value.argument.name == "s1"
    result = optimize_placement(_satellites(), AREA, STEP, {"s2": Region.slots(35.0, 60.0)}, budget=60, progress=False)
    assert 35.0 - 1e-9 <= result.positions["s2"][0] <= 60.0 + 1e-9
    assert result.value <= result.initial_value


@pytest.mark.parametrize("make, subject", [
    (lambda: Region.box(30, 28, 40, 41), ("Region.box", "lon_min")),
    (lambda: Region.box(27, 28, 41, 41), ("Region.box", "lat_min")),
    (lambda: Region.slots(20, 10), ("Region.slots", "lon_min")),
    (lambda: Region.polygon({"type": "Point", "coordinates": [30.0, 40.0]}), ("Region.polygon", "geojson")),
    (lambda: Region.polygon({"type": "Polygon", "coordinates": [[[0, 0], [1, 1], [0, 1], [1, 0], [0, 0]]]}),
     ("Region.polygon", "geojson")),
    (lambda: Region.sites([]), ("Region.sites", "points")),
    (lambda: Region.sites([(30.0, 95.0)]), ("Region.sites", "lat")),
])
def test_a_bad_region_is_refused_by_name(make, subject):
    with pytest.raises(gdopmap.Refusal) as raised:
        make()
    assert (raised.value.argument.owner, raised.value.argument.name) == subject
