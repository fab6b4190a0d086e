"""Placement: where a network's receivers should stand so that the area's map is best.

Each receiver that may move has a ``Region``: a box of longitudes and latitudes, a polygon
(holes allowed), a list of candidate sites, or for a geostationary satellite a range of
slot longitudes along the arc. The search runs in each region's own coordinates, the unit
square (the unit interval for slots), which the region maps onto itself, so that every
candidate stands inside it: a box linearly; a polygon's bounding box with each point
outside the polygon moved to the nearest point of its edge (where optima often lie); the
sites' bounding box with each point moved to the nearest site.

A candidate's measure is one statistic of one error product's map over the area's nodes,
computed by the engine where the map was made (``_core.network_statistics``): the maps of
a batch are computed side by side, one per thread, and never gathered.
"""

from __future__ import annotations

import json
import math
import sys
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Callable, Mapping

import numpy as np

from . import _checks, _core
from ._geo import ecef_to_geodetic, turned_to_slot
from ._map import _grid_of
from ._network import Network, Satellite, Station, _core_call
from .visibility import elevation_mask

# What may be measured, by the names a user gives, and the engine's product behind each.
MEASURED_PRODUCTS = {"gdop": "gdop", "cep50": "cep50", "cep90": "cep90", "semi_major": "semiMajor"}
# Each objective: the engine's statistic and its percent; smaller is better but coverage.
OBJECTIVES = {"mean": ("mean", 0.0), "p50": ("percentile", 50.0), "p90": ("percentile", 90.0),
              "max": ("max", 0.0), "coverage": ("coverage", 0.0)}
METHODS = ("cma", "de", "exhaustive", "greedy", "random")

# The rank of a placement whose measure is infinite (nodes without a fix) or not a number
# (no node counts): after every finite one, the fewer unfixed nodes the better.
_UNFIXED_RANK = 1e30
# The share of the budget kept for the local search that ends a global one.
POLISH_SHARE = 0.2
# The local search's first step and its least, in region coordinates.
POLISH_FIRST_STEP = 0.05
POLISH_LEAST_STEP = 1e-9
# CMA-ES's first spread, in region coordinates, and its first population (doubled at each
# restart): fixed, so that a seed gives the same search on every machine, and large
# enough to keep a machine's threads busy.
CMA_SIGMA = 0.3
CMA_POPULATION = 16
# Differential evolution's population, per search coordinate.
DE_POPULATION_PER_COORDINATE = 8
# Random and exhaustive searches go to the engine in batches of this many.
BATCH = 256


def _refuse(name: str | _checks.Argument, reason: str, error: type = _checks.ArgumentValueError):
    return error(_checks.argument(name), reason)


def _lon_lat(owner: str, lon: object, lat: object) -> tuple[float, float]:
    x = _checks.real(_checks.Argument("lon", owner=owner), lon)
    y = _checks.real(_checks.Argument("lat", owner=owner), lat)
    _checks.longitude(_checks.Argument("lon", owner=owner), x, "a point is (lon_deg, lat_deg), longitude first")
    _checks.latitude(_checks.Argument("lat", owner=owner), y, "a point is (lon_deg, lat_deg), longitude first")
    return x, y


def _ordered(owner: str, low_name: str, high_name: str, low: object, high: object) -> tuple[float, float]:
    a = _checks.real(_checks.Argument(low_name, owner=owner), low)
    b = _checks.real(_checks.Argument(high_name, owner=owner), high)
    if not a < b:
        what = "empty" if a == b else "inverted"
        raise _refuse(_checks.Argument(low_name, owner=owner),
                      f"{what}: {low_name} {a!r} is not below {high_name} {b!r}")
    return a, b


def _geojson(owner: str, value: object) -> Any:
    """A shapely geometry from a GeoJSON path, a GeoJSON mapping (a geometry, a Feature or
    a FeatureCollection, whose geometries are joined) or a shapely geometry."""
    import shapely
    import shapely.geometry

    source = _checks.Argument("geojson", owner=owner)
    if isinstance(value, shapely.Geometry):
        return value
    if isinstance(value, (str, Path)):
        try:
            value = json.loads(Path(value).read_text(encoding="utf-8"))
        except OSError as error:
            raise _refuse(source, f"cannot read {str(value)!r}: {error.strerror}") from None
        except (UnicodeDecodeError, json.JSONDecodeError) as error:
            raise _refuse(source, f"{str(value)!r} is not GeoJSON ({error})") from None
    if not isinstance(value, Mapping):
        raise _refuse(source, f"expected a GeoJSON path, mapping or a shapely geometry, got "
                              f"{_checks.describe(value)}", _checks.ArgumentTypeError)
    kind = value.get("type")
    try:
        if kind == "FeatureCollection":
            return shapely.union_all([shapely.geometry.shape(f["geometry"]) for f in value["features"]])
        if kind == "Feature":
            return shapely.geometry.shape(value["geometry"])
        return shapely.geometry.shape(value)
    except (KeyError, TypeError, ValueError, AttributeError, shapely.errors.GEOSException) as error:
        raise _refuse(source, f"not a GeoJSON geometry, Feature or FeatureCollection ({error})") from None


class Region:
    """Where a moved receiver may stand; made by ``box``, ``polygon``, ``sites`` or ``slots``.

    ``kind`` is the constructor's name; ``dimension`` the region's own coordinates (2, or 1
    for slots), each in [0, 1].
    """

    __slots__ = ("kind", "dimension", "_bounds", "_shape", "_sites", "_scale")

    def __init__(self, kind: str, bounds: tuple[float, float, float, float] | tuple[float, float],
                 shape: Any = None, sites: np.ndarray | None = None) -> None:
        self.kind = kind
        self.dimension = 1 if kind == "slots" else 2
        self._bounds = bounds  # lon_min, lon_max, lat_min, lat_max; a slot's lon_min, lon_max
        self._shape = shape
        self._sites = sites
        # Distances to sites as on the ground near them: east scaled by the latitude's cosine.
        middle = 0.5 * (bounds[2] + bounds[3]) if len(bounds) == 4 else 0.0
        self._scale = math.cos(math.radians(middle))

    @classmethod
    def box(cls, lon_min: float, lon_max: float, lat_min: float, lat_max: float) -> Region:
        """Longitudes and latitudes (degrees) within the bounds."""
        owner = "Region.box"
        lon_min, lon_max = _ordered(owner, "lon_min", "lon_max", lon_min, lon_max)
        lat_min, lat_max = _ordered(owner, "lat_min", "lat_max", lat_min, lat_max)
        for name, lon in (("lon_min", lon_min), ("lon_max", lon_max)):
            _checks.longitude(_checks.Argument(name, owner=owner), lon, "a box is lon_min, lon_max, lat_min, lat_max")
        for name, lat in (("lat_min", lat_min), ("lat_max", lat_max)):
            _checks.latitude(_checks.Argument(name, owner=owner), lat, "a box is lon_min, lon_max, lat_min, lat_max")
        return cls("box", (lon_min, lon_max, lat_min, lat_max))

    @classmethod
    def polygon(cls, geojson: Any) -> Region:
        """A polygon or several, in longitude and latitude (degrees), holes allowed: a
        GeoJSON path, a GeoJSON mapping or a shapely geometry."""
        import shapely

        owner = "Region.polygon"
        shape = _geojson(owner, geojson)
        if shape.geom_type not in ("Polygon", "MultiPolygon"):
            raise _refuse(_checks.Argument("geojson", owner=owner),
                          f"expected a Polygon or MultiPolygon, got a {shape.geom_type}")
        if shape.is_empty or not shape.area > 0.0:
            raise _refuse(_checks.Argument("geojson", owner=owner), "the polygon is empty")
        if not shape.is_valid:
            raise _refuse(_checks.Argument("geojson", owner=owner),
                          f"not a valid polygon ({shapely.is_valid_reason(shape)})")
        lon_min, lat_min, lon_max, lat_max = shape.bounds
        for lon, lat in ((lon_min, lat_min), (lon_max, lat_max)):
            _lon_lat(owner, lon, lat)
        shapely.prepare(shape)
        return cls("polygon", (lon_min, lon_max, lat_min, lat_max), shape=shape)

    @classmethod
    def sites(cls, points: Any) -> Region:
        """Candidate sites: a sequence of (lon_deg, lat_deg), or GeoJSON (a path, a mapping
        or a shapely geometry) of points."""
        import shapely

        owner = "Region.sites"
        if isinstance(points, (str, Path, Mapping, shapely.Geometry)):
            shape = _geojson(owner, points)
            if shape.geom_type not in ("Point", "MultiPoint") or shape.is_empty:
                raise _refuse(_checks.Argument("geojson", owner=owner),
                              f"expected Points or a MultiPoint, got a {shape.geom_type}")
            points = shapely.get_coordinates(shape)
        if isinstance(points, (str, bytes)) or not hasattr(points, "__iter__"):
            raise _refuse(_checks.Argument("points", owner=owner),
                          f"expected a sequence of (lon_deg, lat_deg), got {_checks.describe(points)}",
                          _checks.ArgumentTypeError)
        checked = []
        for k, point in enumerate(points):
            lon, lat = _checks.reals(_checks.Argument("points", owner=owner, index=k), point, 2,
                                     "a site (lon_deg, lat_deg)")
            checked.append(_lon_lat(owner, lon, lat))
        if not checked:
            raise _refuse(_checks.Argument("points", owner=owner), "expected at least one site")
        sites = np.array(checked, dtype=float)
        lon_min, lat_min = sites.min(axis=0)
        lon_max, lat_max = sites.max(axis=0)
        return cls("sites", (lon_min, lon_max, lat_min, lat_max), sites=sites)

    @classmethod
    def slots(cls, lon_min: float, lon_max: float) -> Region:
        """A geostationary satellite's slot longitudes (degrees) along the arc."""
        return cls("slots", _ordered("Region.slots", "lon_min", "lon_max", lon_min, lon_max))

    @classmethod
    def read(cls, path: str | Path) -> Region:
        """A GeoJSON file's polygons (``polygon``) or points (``sites``)."""
        shape = _geojson("Region", path)
        return cls.sites(shape) if shape.geom_type in ("Point", "MultiPoint") else cls.polygon(shape)

    @property
    def site_points(self) -> np.ndarray | None:
        """The sites' (lon_deg, lat_deg), one row each; None for the other kinds."""
        return None if self._sites is None else self._sites.copy()

    @property
    def shape(self) -> Any:
        """The shapely geometry of a polygon; None for the other kinds."""
        return self._shape

    @property
    def bounds(self) -> tuple[float, ...]:
        """(lon_min, lon_max, lat_min, lat_max), degrees; a slot range's (lon_min, lon_max)."""
        return self._bounds

    def places(self, u: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
        """Where the region coordinates ``u`` (rows of ``dimension`` values in [0, 1])
        stand: longitudes and latitudes (slots: the slot longitudes, latitudes 0), and
        each row's distance, in region coordinates, to the point it was moved to."""
        given = np.asarray(u, dtype=float).reshape(-1, self.dimension)
        u = np.clip(given, 0.0, 1.0)
        outside = np.hypot.reduce(given - u, axis=1) if self.dimension > 1 else np.abs(given - u)[:, 0]
        if self.kind == "slots":
            low, high = self._bounds
            return np.stack([low + u[:, 0] * (high - low), np.zeros(len(u))], axis=1), outside
        lon_min, lon_max, lat_min, lat_max = self._bounds
        span = np.array([lon_max - lon_min, lat_max - lat_min])
        points = np.array([lon_min, lat_min]) + u * span
        if self.kind == "box":
            return points, outside
        if self.kind == "sites":
            placed = self._sites[self._nearest_sites(points)]
        else:
            placed = self._into_polygon(points)
        moved = np.divide(placed - points, span, out=np.zeros_like(points), where=span > 0)
        return placed, outside + np.hypot(moved[:, 0], moved[:, 1])

    def _nearest_sites(self, points: np.ndarray) -> np.ndarray:
        offsets = (points[:, None, :] - self._sites[None, :, :]) * (self._scale, 1.0)
        return np.argmin(np.einsum("kni,kni->kn", offsets, offsets), axis=1)

    def site_indices(self, u: np.ndarray) -> np.ndarray:
        """Of sites: the site each row of region coordinates stands at."""
        return self._nearest_sites(self.places(u)[0])

    def _into_polygon(self, points: np.ndarray) -> np.ndarray:
        import shapely

        placed = points.copy()
        outside = ~shapely.contains_xy(self._shape, points[:, 0], points[:, 1])
        if outside.any():
            lines = shapely.shortest_line(self._shape, shapely.points(points[outside]))
            placed[outside] = shapely.get_coordinates(lines)[0::2]
        return placed

    def coordinates(self, lon_deg: float, lat_deg: float) -> np.ndarray:
        """The region coordinates of a point (clipped into [0, 1])."""
        if self.kind == "slots":
            low, high = self._bounds
            # The slot's longitude taken within half a turn of the range's middle.
            lon = (lon_deg - 0.5 * (low + high) + 180.0) % 360.0 - 180.0 + 0.5 * (low + high)
            return np.clip(np.array([(lon - low) / (high - low)]), 0.0, 1.0)
        lon_min, lon_max, lat_min, lat_max = self._bounds
        u = [(lon_deg - lon_min) / (lon_max - lon_min) if lon_max > lon_min else 0.5,
             (lat_deg - lat_min) / (lat_max - lat_min) if lat_max > lat_min else 0.5]
        return np.clip(np.array(u), 0.0, 1.0)

    def random(self, rng: np.random.Generator, count: int) -> np.ndarray:
        """``count`` rows of region coordinates spread evenly over the region: uniform
        over a box, a slot range or a polygon (by rejection), a site each chosen alike."""
        if self.kind == "sites":
            return np.array([self.coordinates(*self._sites[k]) for k in rng.integers(len(self._sites), size=count)]
                            ).reshape(count, 2)
        if self.kind != "polygon":
            return rng.random((count, self.dimension))
        import shapely

        found = np.empty((0, 2))
        lon_min, lon_max, lat_min, lat_max = self._bounds
        while len(found) < count:
            u = rng.random((2 * count, 2))
            inside = shapely.contains_xy(self._shape, lon_min + u[:, 0] * (lon_max - lon_min),
                                         lat_min + u[:, 1] * (lat_max - lat_min))
            found = np.concatenate([found, u[inside]])
        return found[:count]

    def __repr__(self) -> str:
        if self.kind == "sites":
            return f"Region.sites({len(self._sites)} sites)"
        if self.kind == "polygon":
            return f"Region.polygon(bounds={self._bounds})"
        return f"Region.{self.kind}{self._bounds}"


@dataclass(frozen=True)
class PlacementResult:
    """What a placement search found.

    ``network`` is the best network (the others' receivers unchanged), ``value`` its
    measure (metres, or a share for coverage), ``initial_value`` that of the network as
    given, ``positions`` the moved receivers' ``(lon_deg, lat_deg, height_m)`` by name (a
    satellite's sub-satellite point and height above the ellipsoid), ``evaluations`` the
    maps computed and ``history`` the best value after each of them.
    """

    network: Network
    value: float
    initial_value: float
    positions: dict[str, tuple[float, float, float]]
    evaluations: int
    history: np.ndarray = field(repr=False)


@dataclass(frozen=True)
class PlacementProgress:
    """The search so far, as a ``progress`` callable is told it after each batch of maps:
    ``evaluations`` of ``budget`` maps computed, ``value`` the best measure found and
    ``initial_value`` that of the network as given, ``positions`` the moved receivers'
    ``(lon_deg, lat_deg, height_m)`` in the best placement, by name."""

    evaluations: int
    budget: int
    value: float
    initial_value: float
    positions: dict[str, tuple[float, float, float]]


class _BudgetSpent(Exception):
    """Every map the budget allows has been computed, or the caller asked to stop."""


class _Evaluator:
    """Measures batches of candidates (rows of region coordinates), counting them against
    the budget and keeping the best."""

    def __init__(self, network: Network, moved: list[tuple[str, Region]], grid, threads: int,
                 mask: float | None, product: str, objective: str, threshold_m: float,
                 weights: np.ndarray | None, budget: int, bar: Any, client: Any = None,
                 area: Any = None, step_deg: float | None = None,
                 told: Callable[[PlacementProgress], Any] | None = None) -> None:
        self.network, self.moved, self.grid, self.threads, self.mask = network, moved, grid, threads, mask
        self.client, self.area, self.step_deg = client, area, step_deg
        self.product = product
        self.statistic, self.percent = OBJECTIVES[objective]
        self.larger_is_better = objective == "coverage"
        self.threshold_m, self.weights, self.budget, self.bar = threshold_m, weights, budget, bar
        self.told = told
        receivers = network.parameters()["receivers"]
        self.receivers = [receivers[name] for name, _ in moved]
        self.slices, start = [], 0
        for _, region in moved:
            self.slices.append(slice(start, start + region.dimension))
            start += region.dimension
        self.dimension = start
        self.history: list[float] = []
        self.best_score = math.inf
        self.best_value = math.nan
        self.best_changes: dict[str, dict[str, Any]] | None = None

    @property
    def left(self) -> int:
        return self.budget - len(self.history)

    def changes(self, u: np.ndarray) -> tuple[list[dict[str, dict[str, Any]]], np.ndarray]:
        """Each row's receivers' new parameters by name, and how far each row was moved
        to stand inside its regions (region coordinates, summed)."""
        rows = len(u)
        per_row: list[dict[str, dict[str, Any]]] = [{} for _ in range(rows)]
        moved = np.zeros(rows)
        for (name, region), receiver, part in zip(self.moved, self.receivers, self.slices):
            places, distance = region.places(u[:, part])
            moved += distance
            for k in range(rows):
                if isinstance(receiver, Satellite):
                    per_row[k][name] = {"state": turned_to_slot(receiver.state, float(places[k, 0]))}
                else:
                    per_row[k][name] = {"position": (float(places[k, 0]), float(places[k, 1]),
                                                     receiver.position[2])}
        return per_row, moved

    def measure(self, changes: list[dict[str, dict[str, Any]]]) -> tuple[np.ndarray, np.ndarray]:
        """The measure of each candidate and its rank (smaller is better). The network as
        given (no changes) is refused as the engine refuses it; a candidate the engine
        refuses (a satellite moved out of the reference's sight, say) ranks last."""
        if len(changes) > self.left:
            changes = changes[:self.left]
        if not changes:
            raise _BudgetSpent
        skip_refused = bool(self.history)
        if self.client is None:
            values, unfixed = _statistics(self.network, changes, self.grid, self.threads, self.mask, self.product,
                                          self.statistic, self.percent, self.threshold_m, self.weights, skip_refused)
        else:
            values, unfixed = self._on_cluster(changes, skip_refused)
        if self.larger_is_better:
            ranks = np.where(np.isnan(values), _UNFIXED_RANK, -values)
        else:
            ranks = np.where(np.isfinite(values), values, _UNFIXED_RANK * (1.0 + np.nan_to_num(unfixed, nan=2.0)))
        for k, (value, rank) in enumerate(zip(values, ranks)):
            if rank < self.best_score or self.best_changes is None:
                self.best_score, self.best_value, self.best_changes = rank, float(value), changes[k]
            self.history.append(self.best_value)
        if self.bar is not None:
            self.bar.update(len(changes))
            self.bar.set_postfix_str(f"best {self.best_value:.6g}", refresh=False)
        if self.told is not None:
            progress = PlacementProgress(len(self.history), self.budget, self.best_value, self.history[0],
                                         _positions(self.network, self.moved, self.best_changes))
            if self.told(progress) is True:
                raise _BudgetSpent
        return values, ranks

    def _on_cluster(self, changes: list[dict[str, dict[str, Any]]], skip_refused: bool) -> tuple[np.ndarray, np.ndarray]:
        """The batch in about as many parts as the cluster has threads, each a task."""
        from .cluster import worker_threads

        parts = min(len(changes), worker_threads(self.client))
        bounds = np.linspace(0, len(changes), parts + 1).astype(int)
        futures = [self.client.submit(_statistics_task, self.network, changes[a:b], self.area, self.step_deg,
                                      self.threads, self.mask, self.product, self.statistic, self.percent,
                                      self.threshold_m, self.weights, skip_refused, pure=False)
                   for a, b in zip(bounds[:-1], bounds[1:])]
        found = self.client.gather(futures)
        return np.concatenate([f[0] for f in found]), np.concatenate([f[1] for f in found])

    def ranks(self, u: np.ndarray) -> np.ndarray:
        """The ranks of rows of region coordinates, a row outside its regions ranked as the
        point it was moved to but a little worse the farther it was moved (which keeps a
        search's spread from drifting out); as many as the budget allows (the rest
        +inf), raising _BudgetSpent where it allows none."""
        u = np.atleast_2d(np.asarray(u, dtype=float))
        changes, moved = self.changes(u)
        _, ranks = self.measure(changes)
        ranks = ranks + np.abs(ranks) * moved[:len(ranks)] ** 2
        return np.concatenate([ranks, np.full(len(u) - len(ranks), np.inf)])


def _statistics(network: Network, changes, grid, threads: int, mask, product: str, statistic: str, percent: float,
                threshold_m: float, weights, skip_refused: bool) -> tuple[np.ndarray, np.ndarray]:
    """Each changed network's statistic and share of weight without a fix, by the engine."""
    return _core_call(_core.network_statistics, grid, threads, network._core_networks(changes, mask), product,
                      statistic, percent, threshold_m, weights, skip_refused)


def _statistics_task(network: Network, changes, area, step_deg, threads, *rest) -> tuple[np.ndarray, np.ndarray]:
    """The same on a Dask worker, its grid laid there."""
    return _statistics(network, changes, _grid_of(area, step_deg)[2], threads, *rest)


def _positions(network: Network, moved: list[tuple[str, Region]],
               changes: dict[str, dict[str, Any]]) -> dict[str, tuple[float, float, float]]:
    """The moved receivers' places once ``changes`` are made: a station's position, a
    satellite's sub-satellite point and height above the ellipsoid."""
    receivers = network.parameters()["receivers"]
    positions = {}
    for name, _ in moved:
        r = receivers[name].replace(**changes[name]) if name in changes else receivers[name]
        positions[name] = tuple(r.position) if isinstance(r, Station) else ecef_to_geodetic(*r.state[0])
    return positions


def _start_coordinates(network: Network, moved: list[tuple[str, Region]]) -> np.ndarray:
    receivers = network.parameters()["receivers"]
    parts = []
    for name, region in moved:
        r = receivers[name]
        lon, lat = r.position[:2] if isinstance(r, Station) else ecef_to_geodetic(*r.state[0])[:2]
        parts.append(region.coordinates(lon, lat))
    return np.concatenate(parts)


def _polish(evaluate: _Evaluator, u: np.ndarray, rank: float, step: float = POLISH_FIRST_STEP) -> None:
    """A compass search from ``u``: the 2 d neighbours at ``step`` along each coordinate
    (clipped into [0, 1], so a region's edge is reached exactly), one batch; to the best if
    it is better, else half the step; until the step is below POLISH_LEAST_STEP."""
    d = len(u)
    while step >= POLISH_LEAST_STEP:
        trial = np.repeat(u[None, :], 2 * d, axis=0)
        trial[np.arange(d), np.arange(d)] += step
        trial[d + np.arange(d), np.arange(d)] -= step
        trial = np.clip(trial, 0.0, 1.0)
        ranks = evaluate.ranks(trial)
        k = int(np.argmin(ranks))
        if ranks[k] < rank:
            u, rank = trial[k], ranks[k]
        else:
            step /= 2.0


def _cma(evaluate: _Evaluator, start: np.ndarray, rng: np.random.Generator) -> None:
    """CMA-ES with restarts, each from a random point with twice the population, then a
    compass search from the best; ``cma`` draws from NumPy's global generator, which is
    seeded from ``rng`` and given back as it was."""
    import cma

    polish_budget = int(POLISH_SHARE * evaluate.left)
    if len(start) == 1:  # cma does not search one coordinate: scanned evenly instead
        return _scan(evaluate, polish_budget)
    best_u, best_rank = start, math.inf
    population = CMA_POPULATION
    x0 = start
    saved = np.random.get_state()
    try:
        while evaluate.left - polish_budget >= population:
            options = {"bounds": [0.0, 1.0], "popsize": population, "seed": int(rng.integers(1, 2**31 - 1)),
                       "verbose": -9, "maxfevals": evaluate.left - polish_budget, "tolx": 1e-9,
                       "tolfun": 1e-13, "tolflatfitness": 10}
            es = cma.CMAEvolutionStrategy(x0, CMA_SIGMA, options)
            while not es.stop() and evaluate.left - polish_budget >= population:
                candidates = np.array(es.ask())
                ranks = evaluate.ranks(candidates)
                es.tell(list(candidates), list(ranks))
                k = int(np.argmin(ranks))
                if ranks[k] < best_rank:
                    best_u, best_rank = np.clip(candidates[k], 0.0, 1.0), ranks[k]
            x0 = rng.random(len(start))
            population *= 2
    finally:
        np.random.set_state(saved)
    _polish(evaluate, best_u, best_rank)


def _scan(evaluate: _Evaluator, polish_budget: int) -> None:
    """One coordinate at evenly spaced values, ends included, then a compass search from
    the best, whose first step is the spacing."""
    count = max(2, evaluate.left - polish_budget)
    u = np.linspace(0.0, 1.0, count)[:, None]
    ranks = np.concatenate([evaluate.ranks(u[k:k + BATCH]) for k in range(0, count, BATCH)])
    k = int(np.argmin(ranks))
    _polish(evaluate, u[k], ranks[k], 1.0 / (count - 1))


def _de(evaluate: _Evaluator, start: np.ndarray, rng: np.random.Generator) -> None:
    """scipy's differential evolution, a population a batch, then a compass search."""
    from scipy.optimize import differential_evolution

    polish_budget = int(POLISH_SHARE * evaluate.left)
    d = len(start)
    population = DE_POPULATION_PER_COORDINATE * d
    best = {"u": start, "rank": math.inf}

    def ranks(u_columns: np.ndarray) -> np.ndarray:
        u = np.atleast_2d(u_columns.T)
        if evaluate.left - polish_budget < len(u):
            raise _BudgetSpent
        found = evaluate.ranks(u)
        k = int(np.argmin(found))
        if found[k] < best["rank"]:
            best["u"], best["rank"] = np.clip(u[k], 0.0, 1.0), found[k]
        return found

    try:
        differential_evolution(ranks, [(0.0, 1.0)] * d, vectorized=True, updating="deferred",
                               polish=False, rng=rng, popsize=DE_POPULATION_PER_COORDINATE,
                               maxiter=max(1, (evaluate.left - polish_budget) // population),
                               tol=0.0, atol=0.0, x0=start, init="latinhypercube")
    except _BudgetSpent:
        pass
    _polish(evaluate, best["u"], best["rank"])


def _site_rows(evaluate: _Evaluator, indices: np.ndarray) -> np.ndarray:
    """Region coordinates of rows of site indices, one column per moved receiver."""
    return np.concatenate([np.array([region.coordinates(*region._sites[k]) for k in indices[:, j]])
                           for j, (_, region) in enumerate(evaluate.moved)], axis=1)


def _exhaustive(evaluate: _Evaluator, start: np.ndarray, rng: np.random.Generator) -> None:
    counts = [len(region._sites) for _, region in evaluate.moved]
    every = np.array(list(np.ndindex(*counts)), dtype=int).reshape(-1, len(counts))
    for begin in range(0, len(every), BATCH):
        evaluate.ranks(_site_rows(evaluate, every[begin:begin + BATCH]))


def _greedy(evaluate: _Evaluator, start: np.ndarray, rng: np.random.Generator) -> None:
    """Each receiver in turn to its best site with the others kept, round after round,
    until a round moves none."""
    regions = [region for _, region in evaluate.moved]
    current = np.array([[int(r.site_indices(start[part])[0]) for r, part in zip(regions, evaluate.slices)]])
    best = evaluate.ranks(_site_rows(evaluate, current))[0]
    changed = True
    while changed:
        changed = False
        for j, region in enumerate(regions):
            trial = np.repeat(current, len(region._sites), axis=0)
            trial[:, j] = np.arange(len(region._sites))
            ranks = evaluate.ranks(_site_rows(evaluate, trial))
            k = int(np.argmin(ranks))
            if ranks[k] < best:
                current, best, changed = trial[k:k + 1], ranks[k], True


def _random(evaluate: _Evaluator, start: np.ndarray, rng: np.random.Generator) -> None:
    """The budget spent on points spread evenly over the regions, in batches."""
    while evaluate.left:
        count = min(BATCH, evaluate.left)
        evaluate.ranks(np.concatenate([region.random(rng, count) for _, region in evaluate.moved], axis=1))


_SEARCHES: dict[str, Callable[[_Evaluator, np.ndarray, np.random.Generator], None]] = {
    "cma": _cma, "de": _de, "exhaustive": _exhaustive, "greedy": _greedy, "random": _random}


def _moves(network: Network, move: object) -> list[tuple[str, Region]]:
    if not isinstance(move, Mapping) or not move:
        raise _refuse("move", f"expected a dict {{receiver name: Region}} of at least one receiver, got "
                              f"{_checks.describe(move)}", _checks.ArgumentTypeError)
    receivers = network.parameters()["receivers"]
    used = {name for m in network.measurements for name in m[1:]}
    moved = []
    for name, region in move.items():
        where = _checks.Argument(str(name), owner="move")
        if name not in receivers:
            raise _refuse(where, f"not a receiver of this network (its receivers: {', '.join(receivers)})")
        if name not in used:
            raise _refuse(where, "no measurement uses this receiver: moving it changes no map")
        if not isinstance(region, Region):
            raise _refuse(where, f"expected a Region (Region.box, polygon, sites or slots), got "
                                 f"{_checks.describe(region)}", _checks.ArgumentTypeError)
        satellite = isinstance(receivers[name], Satellite)
        if satellite != (region.kind == "slots"):
            raise _refuse(where, "a satellite moves along the arc, Region.slots; a station within a box, a "
                                 "polygon or sites" if satellite else
                                 "a station stands within a box, a polygon or sites; Region.slots is a satellite's")
        moved.append((name, region))
    return moved


def _weights(weight: object, lat: np.ndarray, lon: np.ndarray) -> np.ndarray | None:
    """The nodes' weights: None (every node alike), an array of the grid's shape (finite,
    not negative) or a polygon (1 inside, 0 outside)."""
    if weight is None:
        return None
    import shapely

    name = _checks.Argument("weight")
    if isinstance(weight, (Region, shapely.Geometry, Mapping, str, Path)):
        region = weight if isinstance(weight, Region) else Region.polygon(weight)
        if region.kind != "polygon":
            raise _refuse(name, f"expected a polygon or an array of weights, got Region.{region.kind}")
        lon_grid, lat_grid = np.meshgrid(lon, lat)
        inside = shapely.contains_xy(region.shape, lon_grid, lat_grid)
        if not inside.any():
            raise _refuse(name, "the polygon holds no node of the grid")
        return np.ascontiguousarray(inside, dtype=float)
    values = np.asarray(weight)
    if values.dtype.kind not in "fiub" or values.shape != (lat.size, lon.size):
        raise _refuse(name, f"expected a polygon or a real array of the grid's shape ({lat.size}, {lon.size}), "
                            f"got {_checks.describe(weight)}")
    values = np.ascontiguousarray(values, dtype=float)
    if not np.isfinite(values).all() or (values < 0.0).any() or not (values > 0.0).any():
        raise _refuse(name, "expected finite weights, none negative and some positive")
    return values


def optimize_placement(network: Network, area: Any, step_deg: float, move: Mapping[str, Region], *,
                       objective: str = "p90", quantity: str = "gdop", threshold_m: float | None = None,
                       budget: int = 2000, seed: int = 0, method: str = "cma", threads: int = 0,
                       elevation_mask_deg: float | None = 0.0,
                       progress: bool | Callable[[PlacementProgress], Any] | None = None, weight: Any = None, client: Any = None) -> PlacementResult:
    """Where the receivers of ``move`` should stand so that the map over ``area`` is best.

    Parameters
    ----------
    network : Network
        The network as it stands; the fixed systems are not placed (describe one as a
        Network to place its receivers).
    area, step_deg : the map's area and grid, as for ``compute_map``.
    move : {name: Region}
        The receivers that may move and where: a station within ``Region.box``,
        ``polygon`` or ``sites``, keeping its height; a satellite along ``Region.slots``,
        keeping its inclination, phase and radius.
    objective : ``mean``, ``p50``, ``p90``, ``max`` (smaller is better) or ``coverage``
        (the share of the nodes at or under ``threshold_m``; larger is better). A node on
        a receiver is left out, a node without a fix counts as infinitely bad; p50 and p90
        are NumPy's default, linear, percentiles.
    quantity : ``gdop``, ``cep50``, ``cep90`` or ``semi_major``: the map measured.
    threshold_m : coverage's limit, metres.
    budget : the most maps computed, the network as given first.
    seed : makes the search repeatable.
    method : ``cma`` (CMA-ES with restarts, the default), ``de`` (scipy's differential
        evolution), each ended by a compass search; ``random`` (the budget spread over the
        regions); over sites alone ``exhaustive`` (every combination, within the budget) or
        ``greedy`` (each receiver to its best site in turn). With sites alone, ``cma`` and
        ``de`` search exhaustively where every combination fits in the budget, else greedily.
    threads : threads (0: every hardware thread); each computes whole maps, side by side.
    elevation_mask_deg : as for ``compute_map``.
    progress : a progress bar with the best value: None on a terminal, True, False; or a
        callable, told a ``PlacementProgress`` after each batch of maps (in the thread of
        the search), which stops the search by returning True: the best found so far is
        the result.
    weight : None, a polygon (its nodes alone count) or an array of the grid's shape (each
        node counts with its weight; 0 leaves it out).
    client : a ``dask.distributed.Client``: each batch (a population) is spread over its
        cluster's workers, ``threads`` per task; the search itself runs here.

    Returns
    -------
    PlacementResult
        Never worse than the network as given: where nothing found beats it, it is
        returned as it was.
    """
    if not isinstance(network, Network):
        raise _refuse("network", f"expected a gdopmap.Network, got {_checks.describe(network)}; a fixed system's "
                                 f"receivers are placed once it is described as a Network", _checks.ArgumentTypeError)
    area_deg, step, grid, lat, lon = _grid_of(area, step_deg)
    moved = _moves(network, move)
    if objective not in OBJECTIVES:
        raise _refuse("objective", f"expected one of {', '.join(OBJECTIVES)}, got {objective!r}")
    if quantity not in MEASURED_PRODUCTS:
        raise _refuse("quantity", f"expected one of {', '.join(MEASURED_PRODUCTS)}, got {quantity!r}")
    if objective == "coverage":
        if threshold_m is None:
            raise _refuse("threshold_m", "coverage needs the limit it counts the nodes under, in metres")
        threshold = _checks.real("threshold_m", threshold_m)
        if not threshold > 0.0:
            raise _refuse("threshold_m", f"expected a positive length in metres, got {threshold!r}")
    elif threshold_m is not None:
        raise _refuse("threshold_m", f"only the coverage objective takes a threshold, not {objective}")
    else:
        threshold = 0.0
    if method not in METHODS:
        raise _refuse("method", f"expected one of {', '.join(METHODS)}, got {method!r}")
    sites_only = all(region.kind == "sites" for _, region in moved)
    if method in ("exhaustive", "greedy") and not sites_only:
        raise _refuse("method", f"{method} searches candidate sites: every region of move must be Region.sites")
    count = _checks.whole("budget", budget, "a whole number of maps")
    if count < 2:
        raise _refuse("budget", f"expected 2 maps or more (the network as given, then the search), got {count}")
    combinations = math.prod(len(region._sites) for _, region in moved) if sites_only else 0
    if method == "exhaustive" and combinations > count - 1:
        raise _refuse("method", f"exhaustive: {combinations:,} combinations of sites exceed the budget of "
                                f"{count - 1:,} maps after the network as given; greedy fits")
    if sites_only and method in ("cma", "de"):
        method = "exhaustive" if combinations <= count - 1 else "greedy"
    rng = np.random.default_rng(_checks.whole("seed", seed, "a whole number"))
    thread_count = _checks.threads(threads)
    mask = elevation_mask(elevation_mask_deg)
    told = progress if callable(progress) else None
    if told is None and progress is not None and not isinstance(progress, bool):
        raise _refuse("progress", f"expected True, False, None or a callable, got {_checks.describe(progress)}",
                      _checks.ArgumentTypeError)
    weights = _weights(weight, lat, lon)
    bar = None
    if told is None and (progress or (progress is None and sys.stderr is not None and sys.stderr.isatty())):
        from tqdm import tqdm

        bar = tqdm(total=count, unit="map", desc="placement", leave=False, file=sys.stderr, dynamic_ncols=True)
    evaluate = _Evaluator(network, moved, grid, thread_count, mask, MEASURED_PRODUCTS[quantity], objective,
                          threshold, weights, count, bar, client, area_deg, step, told)
    try:
        try:
            evaluate.measure([{}])  # the network as given
            _SEARCHES[method](evaluate, _start_coordinates(network, moved), rng)
        except _BudgetSpent:
            pass
    finally:
        if bar is not None:
            bar.close()
    best = evaluate.best_changes or {}
    receivers = network.parameters()["receivers"]
    placed = network.replace(receivers={**receivers, **{name: receivers[name].replace(**changes)
                                                         for name, changes in best.items()}})
    return PlacementResult(network=placed, value=evaluate.best_value, initial_value=evaluate.history[0],
                           positions=_positions(network, moved, best), evaluations=len(evaluate.history),
                           history=np.array(evaluate.history))
