"""A placement search run by gdopmap serve for the page, over its socket: the search is the
library's, its best so far is reported while it runs and other requests are answered, a
stop keeps the best, the result is an edit of the scenario, and bad orders are refused
beside the placement's controls."""

from __future__ import annotations

import contextlib
import json
import shutil
import tomllib
from pathlib import Path

import numpy as np
import pytest

import gdopmap
from gdopmap import Region, scenario

pytest.importorskip("starlette", reason="gdopmap serve needs pip install 'gdopmap[serve]'")
pytest.importorskip("cma")
from websockets.sync.client import connect  # noqa: E402

from gdopmap.cli.serve import Run  # noqa: E402
from gdopmap.serve.app import Server  # noqa: E402
from gdopmap.serve.session import Session, encode  # noqa: E402
from test_serve import _frame, _get, _socket_url  # noqa: E402

EXAMPLES = Path(gdopmap.__file__).parent / "scenarios"
DF_NETWORK = EXAMPLES / "network_df_four_stations.toml"
BEARING = EXAMPLES / "two_station_bearing.toml"
BOXES = {"Constanta": [27.5, 31.0, 43.0, 46.0], "Samsun": [33.0, 38.0, 41.0, 42.0]}
SITES = [(34.0, 41.2), (35.5, 41.9), (37.0, 41.5), (38.0, 41.1)]


class Page:
    """The socket as the page uses it for a search: orders out, messages in, in order."""

    def __init__(self, socket):
        self.socket = socket
        self.description = json.loads(socket.recv(timeout=20))
        self.header, self.codes = _frame(socket.recv(timeout=20))

    def send(self, **request) -> None:
        self.socket.send(json.dumps(request))

    def receive(self):
        """The next message: a JSON object, or a map's header and codes."""
        message = self.socket.recv(timeout=60)
        return json.loads(message) if isinstance(message, str) else _frame(message)

    def until(self, wanted) -> tuple[object, list]:
        """The first message ``wanted`` takes, and the messages before it."""
        before = []
        while not wanted(message := self.receive()):
            before.append(message)
        return message, before


def _placement(state: str):
    return lambda m: isinstance(m, dict) and m.get("type") == "placement" and m["state"] == state


def _is_map(message) -> bool:
    return isinstance(message, tuple)


@contextlib.contextmanager
def opened(path: Path):
    with Server(Session(path), Run()) as server, \
            connect(_socket_url(server), open_timeout=10, additional_headers={"Origin": server.planner.origin}) as ws:
        yield server, Page(ws)


def _scenario_text(server) -> str:
    return _get(server.url.replace("/?", "/scenario.toml?"))[1].decode()


def test_a_search_from_the_page_is_the_librarys_and_its_best_is_an_edit_of_the_file():
    loaded = scenario.load(DF_NETWORK)
    order = {"op": "start", "move": {name: {"box": box} for name, box in BOXES.items()},
             "objective": "p90", "quantity": "gdop", "budget": 200}
    with opened(DF_NETWORK) as (server, page):
        placement = next(c for c in page.description["controls"] if c["name"] == "placement")
        assert placement["form"] == "placement" and "p90" in placement["objectives"]
        page.send(placement=order)
        started, _ = page.until(_placement("started"))
        assert started["regions"]["Samsun"] == {"kind": "box", "bounds": BOXES["Samsun"], "sites": []}
        done, reports = page.until(_placement("done"))
        (header, codes), _ = page.until(_is_map)
        text = _scenario_text(server)

    expected = gdopmap.optimize_placement(loaded.system, loaded.area, loaded.step_deg,
                                          {name: Region.box(*box) for name, box in BOXES.items()},
                                          objective="p90", budget=200, progress=False)
    assert done["evaluations"] == 200 and done["value"] == expected.value
    assert done["initial_value"] == expected.initial_value and done["value"] < done["initial_value"]
    assert {name: tuple(place) for name, place in done["positions"].items()} == expected.positions
    # Reports of the best so far, never worse than the one before.
    running = [r for r in reports if _placement("running")(r)]
    values = [r["value"] for r in running]
    assert running and values == sorted(values, reverse=True) and values[-1] >= done["value"]
    # The file holds the best places, its comments kept, and gives the map sent.
    placed = scenario.parse(text)
    receivers = tomllib.loads(text)["system"]["receivers"]
    for name, (lon, lat, _) in expected.positions.items():
        assert (receivers[name]["lon_deg"], receivers[name]["lat_deg"]) == (lon, lat)
    assert "# each station's own bearing error" in text
    assert placed.system == expected.network
    found = gdopmap.compute_map(placed.system, placed.area, placed.step_deg)
    np.testing.assert_array_equal(codes, encode(found.values, found.counted))
    assert [r for r in header["receivers"] if r["name"] == "Samsun"][0]["lon_deg"] == expected.positions["Samsun"][0]


def test_the_page_is_answered_during_a_search_and_a_stop_keeps_the_best():
    order = {"op": "start", "move": {"Samsun": {"box": BOXES["Samsun"]}}, "budget": 10 ** 7}
    with opened(DF_NETWORK) as (server, page):
        page.send(placement=order)
        page.until(_placement("running"))
        # A drag while the search runs is answered with its map.
        page.send(seq=1, changes=[{"field": "receivers.Batumi", "key": "lon_deg", "value": 41.0}])
        (header, _), _ = page.until(_is_map)
        assert header["seq"] == 1
        page.send(placement={"op": "stop"})
        done, _ = page.until(_placement("done"))
        (header, _), _ = page.until(_is_map)
        receivers = tomllib.loads(_scenario_text(server))["system"]["receivers"]
    assert 1 < done["evaluations"] < 10 ** 7
    lon, lat, _ = done["positions"]["Samsun"]
    assert (receivers["Samsun"]["lon_deg"], receivers["Samsun"]["lat_deg"]) == (lon, lat)
    assert receivers["Batumi"]["lon_deg"] == 41.0  # the drag's edit kept


def test_the_sites_of_a_geojson_file_beside_the_scenario(tmp_path):
    path = tmp_path / "network.toml"
    shutil.copy(DF_NETWORK, path)
    (tmp_path / "towers.geojson").write_text(json.dumps(
        {"type": "MultiPoint", "coordinates": [list(site) for site in SITES]}))
    order = {"op": "start", "move": {"Samsun": {"file": "towers.geojson"}}, "objective": "mean", "budget": 50}
    with opened(path) as (server, page):
        page.send(placement=order)
        started, _ = page.until(_placement("started"))
        done, _ = page.until(_placement("done"))
    assert started["regions"]["Samsun"]["sites"] == [list(site) for site in SITES]
    loaded = scenario.load(DF_NETWORK)
    best = min(SITES, key=lambda site: gdopmap.optimize_placement(
        loaded.system, loaded.area, loaded.step_deg, {"Samsun": Region.sites([site])}, objective="mean",
        budget=2, progress=False).value)
    assert tuple(done["positions"]["Samsun"][:2]) == best


@pytest.mark.parametrize("path, order, message", [
    (DF_NETWORK, {"op": "start", "move": {}}, "move: tick at least one receiver"),
    (DF_NETWORK, {"op": "start", "move": {"Sinop": {"box": [33, 35, 41, 42]}}}, "not a receiver of this network"),
    (DF_NETWORK, {"op": "start", "move": {"Samsun": {"box": [33, 35, 41]}}}, "box: expected 4 numbers"),
    (DF_NETWORK, {"op": "start", "move": {"Samsun": {"circle": 3}}}, "expected {box: [lon_min"),
    (DF_NETWORK, {"op": "start", "move": {"Samsun": {"file": "towers.geojson"}}}, "no file 'towers.geojson'"),
    (DF_NETWORK, {"op": "start", "move": {"Samsun": {"box": [33, 35, 41, 42]}}, "objective": "best"},
     "objective: expected one of mean, p50, p90, max, coverage"),
    (DF_NETWORK, {"op": "start", "move": {"Samsun": {"box": [33, 35, 41, 42]}}, "budget": 1}, "budget: expected 2"),
    (DF_NETWORK, {"op": "start", "move": {"Samsun": {"box": [33, 35, 41, 42]}}, "seed": 3}, "unknown key 'seed'"),
    (DF_NETWORK, {"op": "start", "move": {"Samsun": {"box": [33, 35, 41, 42]}}, "objective": "coverage"},
     "threshold_m: coverage needs the limit"),
    (DF_NETWORK, {"op": "go"}, "placement: expected {op: start"),
    (BEARING, {"op": "start", "move": {"station1": {"box": [33, 35, 35, 36]}}}, "TwoStationBearing is a fixed system"),
])
def test_an_order_that_cannot_run_is_refused_beside_the_placement(path, order, message):
    with opened(path) as (server, page):
        before = _scenario_text(server)
        page.send(placement=order)
        refused = page.receive()
        assert refused["type"] == "refused" and refused["field"] == "placement"
        assert message in refused["message"]
        assert _scenario_text(server) == before


def test_a_second_search_is_refused_while_one_runs():
    order = {"op": "start", "move": {"Samsun": {"box": BOXES["Samsun"]}}, "budget": 10 ** 7}
    with opened(DF_NETWORK) as (_, page):
        page.send(placement=order)
        page.until(_placement("running"))
        page.send(placement=order)
        refused, _ = page.until(lambda m: isinstance(m, dict) and m["type"] == "refused")
        assert "a placement search is running" in refused["message"]
        page.send(placement={"op": "stop"})
        page.until(_placement("done"))
