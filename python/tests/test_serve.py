"""gdopmap serve without a browser: the codes of a map, the token and Origin refusals, edits
and their refusals over the WebSocket, the exports and the command's start and stop."""

from __future__ import annotations

import contextlib
import json
import logging
import re
import signal
import socket
import struct
import subprocess
import sys
import time
import tomllib
import urllib.error
import urllib.request
from pathlib import Path

import numpy as np
import pytest

import gdopmap
from gdopmap import scenario
from conftest import REPO, assert_same_bits

pytest.importorskip("starlette", reason="gdopmap serve needs pip install 'gdopmap[serve]'")
from websockets.exceptions import InvalidStatus  # noqa: E402
from websockets.sync.client import connect  # noqa: E402

from gdopmap.cli.serve import Run  # noqa: E402
from gdopmap.serve.app import Server  # noqa: E402
from gdopmap.serve.session import (CODE_HIDDEN, CODE_NO_FIX, CODE_ON_RECEIVER,  # noqa: E402
                                   CODE_STEPS, Session, decode, encode, groups)

EXAMPLES = Path(gdopmap.__file__).parent / "scenarios"
BEARING = EXAMPLES / "two_station_bearing.toml"
DAY = REPO / "examples" / "series" / "tdoa_fdoa_day.toml"
SATELLITES = EXAMPLES / "three_satellite_tdoa.toml"
HALF_STEP = 10.0 ** (9.0 / CODE_STEPS / 2) - 1.0  # largest relative error of a code


def test_codes_keep_values_to_half_a_step_and_mark_no_fix_receivers_and_hidden_nodes():
    values = np.array([1.0, 1.37, 12.3456, 987.6, 5.5e4, 3.2e6, 1e9, np.inf, np.nan])
    codes = encode(values)
    assert codes.dtype == np.dtype("<u2")
    back = decode(codes)
    finite = np.isfinite(values)
    assert np.all(np.abs(back[finite] / values[finite] - 1.0) <= HALF_STEP * (1 + 1e-9))
    assert codes[-2] == CODE_NO_FIX and codes[-1] == CODE_ON_RECEIVER
    assert codes[0] == 1 and codes[6] == CODE_HIDDEN - 1
    # Beyond the range the ends: still lengths, never the codes of no fix or a receiver.
    assert list(encode(np.array([0.0, 0.2, 5e9]))) == [1, 1, CODE_HIDDEN - 1]
    visible = np.array([True, False] * 4 + [False])
    assert list(encode(values, visible)) == [c if v else CODE_HIDDEN for c, v in zip(codes, visible)]


def test_the_panel_walks_the_system_table_a_network_nests_its_receivers_in():
    import tomlkit

    document = tomlkit.parse("""
[system]
kind = "network"
measurements = [["tdoa", "S1", "Ankara"], ["bearing", "Ankara"]]
carrier_hz = 3.95e9
[system.receivers.S1]
type = "satellite"
slot_lon_deg = 30.0
sigma_time_s = 3e-8
[system.receivers.Ankara]
type = "station"
lon_deg = 32.9
lat_deg = 39.9
sigma_bearing_deg = 1.0
""")
    found = {g["name"]: (g["form"], g["keys"], g["meaning"]) for g in groups(document["system"], {})}
    assert found == {
        "carrier_hz": ("number", [], ""),
        "receivers.S1": ("slot", ["slot_lon_deg", "inclination_deg", "phase_deg", "sigma_time_s"],
                         "satellite"),
        "receivers.Ankara": ("station", ["lon_deg", "lat_deg", "height_m", "sigma_bearing_deg"],
                             "station"),
    }


@pytest.fixture
def server():
    with Server(Session(BEARING), Run()) as running:
        yield running


def _get(url: str) -> tuple[int, bytes]:
    try:
        with urllib.request.urlopen(url, timeout=20) as reply:
            return reply.status, reply.read()
    except urllib.error.HTTPError as error:
        return error.code, error.read()


def _base(server) -> str:
    return server.url.split("/?")[0]


# Tokens all but right: each must be refused as a wrong one is.
NEAR_MISSES = {
    "wrong": lambda token: "wrong",
    "the last character changed": lambda token: token[:-1] + ("B" if token[-1] == "A" else "A"),
    "one character short": lambda token: token[:-1],
    "one character long": lambda token: token + "A",
}


@pytest.mark.parametrize("path", ["/", "/scenario.toml", "/map.csv", "/outlines.json?box=30,40,25,35"])
def test_every_address_needs_the_token(server, path):
    sep = "&" if "?" in path else "?"
    assert _get(_base(server) + path)[0] == 403
    for near_miss in NEAR_MISSES.values():
        assert _get(f"{_base(server)}{path}{sep}token={near_miss(server.planner.token)}")[0] == 403
    assert _get(f"{_base(server)}{path}{sep}token={server.planner.token}")[0] == 200


@pytest.mark.parametrize("name, media_type", [("main.js", "text/javascript"), ("view.js", "text/javascript"),
                                              ("planner.css", "text/css")])
def test_the_pages_files_need_the_token_in_their_folder_and_come_as_their_type(server, name, media_type):
    """The page's modules import each other by relative names, which keep a folder of the
    path but not a query: the token is the folder."""
    token = server.planner.token
    assert _get(f"{_base(server)}/static/{name}?token={token}")[0] == 404
    for near_miss in NEAR_MISSES.values():
        assert _get(f"{_base(server)}/static/{near_miss(token)}/{name}")[0] == 403
    with urllib.request.urlopen(f"{_base(server)}/static/{token}/{name}", timeout=20) as reply:
        assert reply.headers.get_content_type() == media_type


@pytest.mark.parametrize("host, status", [
    ("127.0.0.1:{port}", 200),
    ("localhost:{port}", 200),
    # A page of another site whose name was made to point at 127.0.0.1 (DNS rebinding).
    ("evil.example:{port}", 400),
    ("127.0.0.1.evil.example", 400),
])
def test_the_server_answers_only_its_own_host_names(server, host, status):
    import http.client

    connection = http.client.HTTPConnection("127.0.0.1", server.planner.port, timeout=20)
    try:
        connection.request("GET", f"/?token={server.planner.token}",
                           headers={"Host": host.format(port=server.planner.port)})
        assert connection.getresponse().status == status
    finally:
        connection.close()


@pytest.mark.parametrize("box", ["30,40,25", "30,40,25,east", "nan,nan,nan,nan", "30,inf,25,35",
                                 "-inf,40,25,35"])
def test_a_box_of_outlines_that_is_not_four_finite_degrees_is_refused(server, box):
    status, text = _get(server.url.replace("/?", f"/outlines.json?box={box}&"))
    assert status == 400
    assert text.decode().startswith("box: expected south,north,west,east in finite degrees")


def _socket_url(server, token: str | None = None) -> str:
    return f"ws://127.0.0.1:{server.planner.port}/ws?token={token or server.planner.token}"


@pytest.mark.parametrize("near_miss", NEAR_MISSES)
def test_the_socket_refuses_a_token_all_but_right(server, near_miss):
    with pytest.raises(InvalidStatus) as refusal:
        connect(_socket_url(server, NEAR_MISSES[near_miss](server.planner.token)), open_timeout=10)
    assert refusal.value.response.status_code == 403


@pytest.mark.parametrize("origin", [
    "http://evil.example",
    "http://127.0.0.1:1",  # the right host on another port is another origin
    "http://localhost:1",
    "https://127.0.0.1:{port}",
])
def test_the_socket_refuses_a_foreign_origin(server, origin):
    headers = {"Origin": origin.format(port=server.planner.port)}
    with pytest.raises(InvalidStatus) as refusal:
        connect(_socket_url(server), additional_headers=headers, open_timeout=10)
    assert refusal.value.response.status_code == 403


@pytest.mark.parametrize("host", ["127.0.0.1", "localhost"])
def test_the_page_of_either_name_of_the_host_gets_its_socket(server, host):
    with connect(_socket_url(server), open_timeout=10,
                 additional_headers={"Origin": f"http://{host}:{server.planner.port}"}) as socket:
        assert json.loads(socket.recv(timeout=20))["type"] == "scenario"


def _answer(opened: socket.socket) -> bytes:
    """One HTTP response read off a raw socket: its head and its body."""
    data = b""
    while b"\r\n\r\n" not in data:
        data += opened.recv(65536)
    head, _, body = data.partition(b"\r\n\r\n")
    length = int(re.search(rb"content-length: *(\d+)", head, re.IGNORECASE)[1])
    while len(body) < length:
        body += opened.recv(65536)
    return head


def test_a_connection_that_never_finishes_its_headers_is_closed(server):
    head = f"GET /?token={server.planner.token} HTTP/1.1\r\nHost: 127.0.0.1\r\n".encode()
    first = socket.create_connection(("127.0.0.1", server.planner.port), timeout=60)
    first.sendall(head)
    # One whole request answered, then half of the next on the same connection.
    second = socket.create_connection(("127.0.0.1", server.planner.port), timeout=60)
    second.sendall(head + b"\r\n")
    assert _answer(second).startswith(b"HTTP/1.1 200")
    second.sendall(head)
    for opened in (first, second):
        with opened:  # closed by the server long before the socket's own timeout
            assert opened.recv(65536) == b""


def test_connections_past_the_limit_are_answered_503(server):
    from gdopmap.serve.app import MOST_CONNECTIONS

    idle = [socket.create_connection(("127.0.0.1", server.planner.port), timeout=20)
            for _ in range(MOST_CONNECTIONS)]
    try:
        assert _get(server.url)[0] == 503
    finally:
        for opened in idle:
            opened.close()


def _frame(data: bytes) -> tuple[dict, np.ndarray]:
    (length,) = struct.unpack_from("<I", data)
    assert (4 + length) % 4 == 0
    header = json.loads(data[4:4 + length])
    nodes = header["rows"] * header["cols"]  # a linked network's SNRs follow the codes
    codes = np.frombuffer(data, dtype="<u2", count=nodes, offset=4 + length).reshape(header["rows"], header["cols"])
    return header, codes


class Page:
    """The socket as the page uses it: a request out, its answer in."""

    def __init__(self, socket):
        self.socket = socket
        self.description = json.loads(self.socket.recv(timeout=20))
        self.header, self.codes = _frame(self.socket.recv(timeout=20))
        self.seq = 0

    def ask(self, **request):
        """The answer to a request: a refusal, or the header and codes of a map (after a
        new description, when the request changed it)."""
        self.seq += 1
        self.socket.send(json.dumps({"seq": self.seq, **request}))
        answer = self.socket.recv(timeout=60)
        if isinstance(answer, str) and json.loads(answer)["type"] == "scenario":
            self.description = json.loads(answer)
            answer = self.socket.recv(timeout=60)
        if isinstance(answer, str):
            return json.loads(answer)
        header, codes = _frame(answer)
        assert header["seq"] == self.seq
        return header, codes


@contextlib.contextmanager
def opened(server):
    with connect(_socket_url(server), open_timeout=10,
                 additional_headers={"Origin": server.planner.origin}) as socket:
        yield Page(socket)


@pytest.fixture
def page(server):
    with opened(server) as page:
        yield page


def _expected_codes(system, sc, quantity="gdop", mask=0.0):
    if quantity == "gdop":
        found = gdopmap.compute_map(system, sc.area, sc.step_deg, elevation_mask_deg=mask)
        return encode(found.values, found.counted)
    variable = {"cep50": "cep50_m", "cep90": "cep90_m", "semi-major": "semi_major_m"}[quantity]
    found = gdopmap.error_maps(system, sc.area, sc.step_deg, elevation_mask_deg=mask)
    return encode(found[variable].values, found["visible"].values)


def test_a_drag_gives_the_map_of_the_moved_station_and_the_file_keeps_its_comments(server, page):
    assert page.description["system"] == "TwoStationBearing"
    assert {f["name"] for f in page.description["fields"]} == {f.name for f in gdopmap.TwoStationBearing.FIELDS}
    loaded = scenario.load(BEARING)
    np.testing.assert_array_equal(page.codes, _expected_codes(loaded.system, loaded))

    header, codes = page.ask(changes=[{"field": "station1", "key": "lon_deg", "value": 29.25},
                                      {"field": "station1", "key": "lat_deg", "value": 35.5}])
    moved = loaded.system.replace(station1=(29.25, 35.5, 200.0))
    np.testing.assert_array_equal(codes, _expected_codes(moved, loaded))
    assert {"name": "station1", "role": "station", "lon_deg": 29.25, "lat_deg": 35.5} in header["receivers"]

    status, text = _get(server.url.replace("/?", "/scenario.toml?"))
    assert status == 200
    assert scenario.parse(text.decode()).system == moved
    assert "# Rhodes" in text.decode() and "# Cyprus" in text.decode()


@pytest.mark.parametrize("change, field, message", [
    ({"field": "station1", "key": "lat_deg", "value": 95.0}, "station1",
     "[system.station1]: latitude 95.0 deg is outside [-90, 90]"),
    ({"field": "sigma_bearing2_deg", "key": None, "value": -1.0}, "sigma_bearing2_deg",
     "[system] sigma_bearing2_deg: a standard deviation is not negative, got -1.0 deg"),
    ({"field": "sigma_bearing1_deg", "key": None, "value": "one"}, "sigma_bearing1_deg",
     "[system] sigma_bearing1_deg: expected a number, got str 'one'"),
    ({"field": "station1", "key": "lat_deg", "value": None}, "station1", "lat_deg: expected a number, got None"),
    ({"field": "station2", "key": "altitude", "value": 3.0}, "station2", "'altitude' cannot be edited"),
    ({"field": "station9", "key": "lat_deg", "value": 3.0}, None, "unknown field 'station9'"),
])
def test_a_bad_edit_is_refused_like_the_scenario_file_and_the_map_stays(server, page, change, field, message):
    before = _get(server.url.replace("/?", "/scenario.toml?"))[1]
    answer = page.ask(changes=[change])
    assert answer["type"] == "refused" and answer["field"] == field
    assert message in answer["message"]
    assert _get(server.url.replace("/?", "/scenario.toml?"))[1] == before
    # The next request still computes the map of the scenario as it was.
    _, codes = page.ask(changes=[])
    np.testing.assert_array_equal(codes, page.codes)


def test_the_socket_declines_compression(page):
    # The client offers permessage-deflate; deflating a large map costs more than it saves.
    assert page.socket.response.headers.get("Sec-WebSocket-Extensions") is None


@pytest.fixture
def server_log(caplog):
    """What the server logs (uvicorn's loggers keep their records from the root's)."""
    logger = logging.getLogger("uvicorn")
    logger.addHandler(caplog.handler)
    yield caplog
    logger.removeHandler(caplog.handler)


def _json(request) -> str:
    return json.dumps(request)


# Messages the page never sends, each as sent and a part of the refusal it is answered by.
NOT_REQUESTS = {
    "not JSON": ("station1 to 29 E", "a request is a JSON object"),
    "binary": (b"\x01\x00\x00\x00{}", "a request is a text message; got a binary message"),
    "not UTF-8": (b'{"seq": 1, "changes": "\xff\xfe"}', "not UTF-8"),
    "nested 50,000 deep": ("[" * 50_000 + "]" * 50_000, "nested too deep"),
    "changes not a list": (_json({"changes": "station1"}), "changes: expected a list"),
    "a change not an object": (_json({"changes": [["station1", "lat_deg", 30.0]]}),
                               "changes: expected a list"),
    "field a list": (_json({"changes": [{"field": ["station1"], "key": "lat_deg", "value": 30.0}]}),
                     "field: expected the name of a field, got ['station1']"),
    "null in a list": (_json({"changes": [{"field": "station1", "key": "lat_deg", "value": [None, 1.0]}]}),
                       "lat_deg: expected a number or a list of numbers, got [None, 1.0]"),
    "seq not a number": (_json({"seq": [1]}), "seq: expected a whole number, got [1]"),
    "time a boolean": (_json({"time_index": True}), "time: expected an index"),
    "an unknown key": (_json({"colour": "red"}), "unknown key 'colour'"),
}


@pytest.mark.parametrize("kind", NOT_REQUESTS)
def test_a_message_that_is_not_a_request_is_refused_and_the_socket_stays(server_log, page, kind):
    message, refusal = NOT_REQUESTS[kind]
    page.socket.send(message, text=kind == "not UTF-8" or None)
    answer = json.loads(page.socket.recv(timeout=20))
    assert answer["type"] == "refused" and refusal in answer["message"]
    _, codes = page.ask()
    np.testing.assert_array_equal(codes, page.codes)
    assert [r.getMessage() for r in server_log.records if r.exc_info or r.levelno >= logging.ERROR] == []


def test_the_quantity_and_the_time_choose_the_map():
    loaded = scenario.load(DAY)
    at_times = loaded.systems()
    with Server(Session(DAY), Run()) as running, opened(running) as page:
        assert len(page.description["times"]) == len(loaded.times) > 1
        header, codes = page.ask(time_index=7)
        np.testing.assert_array_equal(codes, _expected_codes(at_times[7], loaded))
        # The export is the map of the time shown.
        csv = _get(running.url.replace("/?", "/map.csv?"))[1].decode().splitlines()[1:]
        shown = gdopmap.compute_map(at_times[7], loaded.area, loaded.step_deg).values
        assert_same_bits(np.array([float(line.split(",")[2]) for line in csv]), shown.ravel())
        header, codes = page.ask(quantity="cep90")
        assert header["label"] == "CEP90"
        np.testing.assert_array_equal(codes, _expected_codes(at_times[7], loaded, "cep90"))
        assert page.ask(time_index=len(loaded.times))["type"] == "refused"
        assert page.ask(quantity="orientation")["type"] == "refused"


def _offers_the_mask(description: dict) -> bool:
    return "elevation_mask_deg" in [control["name"] for control in description["controls"]]


def test_the_elevation_mask_hides_nodes_and_is_written_to_the_area():
    loaded = scenario.load(SATELLITES)
    with Server(Session(SATELLITES), Run()) as running, opened(running) as page:
        assert _offers_the_mask(page.description)
        assert not np.any(page.codes == CODE_HIDDEN)
        # Geostationary satellites stand at about 43 degrees from 40 N, 52 from 30 N.
        _, codes = page.ask(changes=[{"field": "elevation_mask_deg", "key": None, "value": 45.0}])
        np.testing.assert_array_equal(codes, _expected_codes(loaded.system, loaded, mask=45.0))
        assert 0 < np.count_nonzero(codes == CODE_HIDDEN) < codes.size
        text = _get(running.url.replace("/?", "/scenario.toml?"))[1].decode()
        assert scenario.parse(text).elevation_mask_deg == 45.0
        answer = page.ask(changes=[{"field": "elevation_mask_deg", "key": None, "value": 95.0}])
        assert answer["field"] == "elevation_mask_deg"
        assert answer["message"].startswith("[area] elevation_mask_deg: ")
        _, codes = page.ask(changes=[{"field": "elevation_mask_deg", "key": None, "value": "none"}])
        np.testing.assert_array_equal(codes, _expected_codes(loaded.system, loaded, mask=None))
    with Server(Session(BEARING), Run()) as running, opened(running) as page:
        assert not _offers_the_mask(page.description)


def test_the_elevation_mask_reaches_a_networks_map_and_the_exported_scenario():
    path = EXAMPLES / "network_four_satellite_tdoa.toml"
    loaded = scenario.load(path)
    with Server(Session(path), Run()) as running, opened(running) as page:
        assert _offers_the_mask(page.description)
        before = page.codes
        # The satellites stand 40 to 50 degrees over the area: at 45 some set.
        _, codes = page.ask(changes=[{"field": "elevation_mask_deg", "key": None, "value": 45.0}])
        np.testing.assert_array_equal(codes, _expected_codes(loaded.system, loaded, mask=45.0))
        assert not np.array_equal(codes, before) and not np.any(codes == CODE_HIDDEN)
        text = _get(running.url.replace("/?", "/scenario.toml?"))[1].decode()
        assert scenario.parse(text).elevation_mask_deg == 45.0


def test_the_exports_are_the_command_lines_outputs_of_the_shown_map(server, page, tmp_path):
    page.ask(changes=[{"field": "sigma_bearing1_deg", "key": None, "value": 2.5}], quantity="cep50")
    shown = scenario.load(BEARING).system.replace(sigma_bearing1_deg=2.5)
    sc = scenario.load(BEARING)
    expected = gdopmap.error_maps(shown, sc.area, sc.step_deg)["cep50_m"].values

    status, csv = _get(server.url.replace("/?", "/map.csv?"))
    assert status == 200
    lines = csv.decode().splitlines()
    assert lines[0] == "lat_deg,lon_deg,cep50_m"
    assert_same_bits(np.array([float(line.split(",")[2]) for line in lines[1:]]), expected.ravel())

    status, png = _get(server.url.replace("/?", "/map.png?"))
    assert status == 200 and png.startswith(b"\x89PNG\r\n\x1a\n")

    xarray = pytest.importorskip("xarray")
    status, nc = _get(server.url.replace("/?", "/map.nc?"))
    assert status == 200
    (tmp_path / "map.nc").write_bytes(nc)
    with xarray.open_dataset(tmp_path / "map.nc") as data:
        assert_same_bits(data["cep50_m"].values, expected)
    assert _get(server.url.replace("/?", "/map.xls?"))[0] == 404


def test_every_export_the_page_is_told_of_comes_as_its_format(server, page):
    from gdopmap import outputs

    exports = page.description["exports"]
    assert {outputs.format_for(f".{e['suffix']}").name for e in exports} == {
        "picture", "netcdf", "geotiff", "csv"}
    for export in exports:
        known = outputs.format_for(f".{export['suffix']}")
        url = server.url.replace("/?", f"/map.{export['suffix']}?")
        with urllib.request.urlopen(url, timeout=60) as reply:
            assert reply.headers.get_content_type() == known.media_type
            assert reply.headers["Content-Disposition"].endswith(f"_gdop{known.suffix}")
        assert export["label"] == known.label


def test_an_export_is_named_after_the_scenario_whatever_its_name(tmp_path):
    from urllib.parse import quote

    stem = 'карта "A\\B"'
    named = tmp_path / f"{stem}.toml"
    named.write_text(BEARING.read_text())
    with Server(Session(named), Run()) as running:
        with urllib.request.urlopen(running.url.replace("/?", "/map.csv?"), timeout=60) as reply:
            disposition = reply.headers["Content-Disposition"]
    # Quotes, backslashes and letters beyond ASCII replaced in the name of old clients.
    assert disposition == ('attachment; filename="_____ _A_B__gdop.csv"; '
                           f"filename*=UTF-8''{quote(stem + '_gdop.csv', safe='')}")


def test_exports_are_written_in_the_server_one_at_a_time(server, monkeypatch):
    from concurrent.futures import ThreadPoolExecutor

    from gdopmap.cli import run

    writing, most, calls = [0], [0], []
    write_map = run.write_map

    def counted(*args, **kwargs):
        writing[0] += 1
        most[0] = max(most[0], writing[0])
        calls.append(args)
        try:
            return write_map(*args, **kwargs)
        finally:
            writing[0] -= 1

    monkeypatch.setattr(run, "write_map", counted)
    with ThreadPoolExecutor(8) as pool:
        answers = list(pool.map(_get, [server.url.replace("/?", "/map.csv?")] * 8))
    assert {status for status, _ in answers} == {200}
    assert len({data for _, data in answers}) == 1
    assert len(calls) == 8 and most[0] == 1


def _nodes(path: Path) -> int:
    from gdopmap._map import grid_axes

    sc = scenario.load(path)
    lat, lon = grid_axes(sc.area, sc.step_deg)
    return lat.size * lon.size


def _memory_for(monkeypatch, bytes_per_node: float, path: Path = BEARING) -> None:
    """Leaves the maps of ``path`` memory enough for ``bytes_per_node`` a node."""
    from gdopmap import memory

    monkeypatch.setattr(memory, "available_bytes",
                        lambda: memory.BASELINE_BYTES + int(bytes_per_node * _nodes(path)))


def _numbers_masked(text: str) -> str:
    return re.sub(r"\d[\d.,]*( [kMG]?B)?", "#", text)


def test_the_command_refuses_a_map_too_large_for_memory_as_run_does(monkeypatch, capsys, tmp_path):
    from gdopmap import cli

    _memory_for(monkeypatch, 1.0)
    assert cli.main(["run", str(BEARING), "-o", str(tmp_path / "map.csv")]) == 2
    refused = capsys.readouterr().err
    assert "need about" in refused
    monkeypatch.setattr(Server, "run", lambda self, ready: (ready(), self.socket.close()))
    assert cli.main(["serve", str(BEARING), "--no-browser"]) == 2
    out, err = capsys.readouterr()
    assert out == "" and _numbers_masked(err) == _numbers_masked(refused)


def test_a_map_too_large_for_memory_is_refused_and_the_socket_stays(server, page, monkeypatch):
    from gdopmap.serve.session import FRAME_BYTES_PER_NODE
    from gdopmap.cli.run import BYTES_PER_NODE, BYTES_PER_NODE_WITH_ERRORS

    # Room for the GDOP map and its frame, not for the error products.
    _memory_for(monkeypatch, BYTES_PER_NODE + FRAME_BYTES_PER_NODE + 1)
    assert BYTES_PER_NODE + FRAME_BYTES_PER_NODE + 1 < BYTES_PER_NODE_WITH_ERRORS
    answer = page.ask(quantity="cep50")
    assert answer["type"] == "refused"
    assert "these error maps need about" in answer["message"]
    header, codes = page.ask()
    assert header["quantity"] == "gdop"
    np.testing.assert_array_equal(codes, page.codes)
    status, text = _get(server.url.replace("/?", "/map.png?"))  # with its error ellipses
    assert status == 422 and "these error maps need about" in text.decode()
    assert _get(server.url.replace("/?", "/map.csv?"))[0] == 200


def _serve(*arguments: str, **kwargs) -> subprocess.Popen:
    return subprocess.Popen([sys.executable, "-m", "gdopmap.cli", "serve", *arguments],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kwargs)


@pytest.mark.parametrize("stop", [signal.SIGTERM, signal.SIGINT])
def test_the_command_prints_its_address_and_ends_cleanly_on_a_signal(stop):
    process = _serve(str(BEARING), "--no-browser")
    try:
        line = process.stdout.readline().strip()
        assert re.fullmatch(r"http://127\.0\.0\.1:\d+/\?token=[\w-]+", line), line
        assert _get(line)[0] == 200
        port, token = re.match(r"http://127\.0\.0\.1:(\d+)/\?token=(.*)", line).groups()
        # A page still connected does not hold the server up.
        with connect(f"ws://127.0.0.1:{port}/ws?token={token}", open_timeout=10) as socket:
            socket.recv(timeout=20)
            started = time.monotonic()
            process.send_signal(stop)
            _, err = process.communicate(timeout=20)
        assert time.monotonic() - started < 5
    finally:
        process.kill()
    assert process.returncode == 0, err
    assert "Traceback" not in err


@pytest.mark.parametrize("flags, opened", [([], True), (["--no-browser"], False)])
def test_the_command_opens_the_browser_on_a_private_file_that_hands_over_the_address(
        monkeypatch, capsys, flags, opened):
    import stat
    import webbrowser
    from urllib.parse import urlsplit
    from urllib.request import url2pathname

    from gdopmap import cli

    asked = []

    def browser(url):  # what any user could read: the command line of the browser
        path = Path(url2pathname(urlsplit(url).path))
        asked.append((url, stat.S_IMODE(path.stat().st_mode), stat.S_IMODE(path.parent.stat().st_mode),
                      path.read_text(encoding="utf-8"), path))

    monkeypatch.setattr(webbrowser, "open", browser)
    monkeypatch.setattr(Server, "run", lambda self, ready: (ready(), self.socket.close()))  # and stop
    assert cli.main(["serve", str(BEARING), *flags]) == 0
    address = capsys.readouterr().out.strip()
    assert re.fullmatch(r"http://127\.0\.0\.1:\d+/\?token=[\w-]+", address)
    assert len(asked) == opened
    for url, mode, folder_mode, text, path in asked:
        token = address.split("token=")[1]
        assert url.startswith("file:") and token not in url
        assert mode == 0o600 and folder_mode == 0o700
        assert f'content="0; url={address}"' in text
        assert not path.exists() and not path.parent.exists()  # removed when the server stopped


def test_the_command_listens_on_the_port_asked_for():
    with socket.socket() as probe:  # a port free a moment ago
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    process = _serve(str(BEARING), "--no-browser", "--port", str(port))
    try:
        line = process.stdout.readline().strip()
        assert line.startswith(f"http://127.0.0.1:{port}/?token=")
        process.send_signal(signal.SIGTERM)
        process.communicate(timeout=20)
    finally:
        process.kill()
    assert process.returncode == 0


@pytest.mark.parametrize("port, message", [("http", "expected a port number, got 'http'"),
                                           ("70000", "expected a port from 0 (any free one) to 65535")])
def test_the_command_refuses_a_port_that_is_none(port, message):
    process = _serve(str(BEARING), "--no-browser", "--port", port)
    out, err = process.communicate(timeout=60)
    assert process.returncode == 2 and out == ""
    assert f"argument --port: {message}" in err


def test_the_command_refuses_a_bad_scenario_and_a_taken_port(tmp_path):
    bad = tmp_path / "bad.toml"
    bad.write_text(BEARING.read_text().replace("lat_deg = 36.3", "lat_deg = 96.3"))
    process = _serve(str(bad), "--no-browser")
    out, err = process.communicate(timeout=60)
    assert process.returncode == 2 and out == "" and "[system.station1]: latitude 96.3 deg is outside" in err
    with Server(Session(BEARING), Run()) as running:
        process = _serve(str(BEARING), "--no-browser", "--port", str(running.planner.port))
        out, err = process.communicate(timeout=60)
    assert process.returncode == 1 and out == ""
    assert f"cannot listen on 127.0.0.1 port {running.planner.port}" in err


def test_a_networks_own_mask_is_shown_and_moves_to_the_area_when_edited(tmp_path):
    text = (EXAMPLES / "network_four_satellite_tdoa.toml").read_text()
    path = tmp_path / "four.toml"
    path.write_text(text.replace('kind = "network"', 'kind = "network"\nelevation_mask_deg = 30.0'))
    planner = Session(path)
    assert planner.values()["elevation_mask_deg"] == 30.0
    planner.edit([{"field": "elevation_mask_deg", "key": None, "value": 45.0}])
    assert planner.scenario.elevation_mask_deg == 45.0
    exported = tomllib.loads(planner.scenario_text())
    assert "elevation_mask_deg" not in exported["system"] and exported["area"]["elevation_mask_deg"] == 45.0


DF_NETWORK = EXAMPLES / "network_df_four_stations.toml"
MULTILATERATION = EXAMPLES / "network_ground_multilateration.toml"


@pytest.mark.parametrize("path, kind, place, added, measured", [
    # A direction finder measures a bearing of its own; a timing receiver a difference
    # against the receiver the network's differences are taken against, numbered after it.
    (DF_NETWORK, "bearing", (33.5, 45.25), "DF1", ["bearing", "DF1"]),
    (MULTILATERATION, "tdoa", (9.5, 51.25), "R6", ["tdoa", "R1", "R6"]),
])
def test_a_station_added_and_removed_from_the_page_is_a_table_and_a_measurement_of_the_file(
        path, kind, place, added, measured):
    loaded = scenario.load(path)
    with Server(Session(path), Run()) as running, opened(running) as page:
        assert page.description["network"]["new_station_kinds"] == [kind]
        header, codes = page.ask(structure=[{"op": "add-receiver", "kind": kind,
                                             "lon_deg": place[0], "lat_deg": place[1]}])
        # The page is told of the new receiver before its map comes.
        assert added in page.description["network"]["receivers"]
        assert measured in page.description["network"]["measurements"]
        assert f"receivers.{added}" in [g["name"] for g in page.description["fields"]]
        assert [(r["lon_deg"], r["lat_deg"]) for r in header["receivers"] if r["name"] == added] == [place]
        text = _get(running.url.replace("/?", "/scenario.toml?"))[1].decode()
        grown = scenario.parse(text)
        # The map is the one gdopmap run computes from the exported file.
        np.testing.assert_array_equal(codes, _expected_codes(grown.system, grown))
        # Made like the first receiver with the kind's figure: its figures, not its place.
        receivers = tomllib.loads(text)["system"]["receivers"]
        like = next(t for t in receivers.values() if _network_figure(kind) in t)
        assert receivers[added] == {**like, "lon_deg": place[0], "lat_deg": place[1], "height_m": 0.0}
        assert path.read_text().splitlines()[0] in text  # the file's comments kept

        header, codes = page.ask(structure=[{"op": "remove-receiver", "receiver": added}])
        assert added not in page.description["network"]["receivers"]
        assert scenario.parse(_get(running.url.replace("/?", "/scenario.toml?"))[1].decode()).system == loaded.system
        np.testing.assert_array_equal(codes, page.codes)


def _network_figure(kind: str) -> str:
    from gdopmap._network import FIGURE_OF_KIND

    return FIGURE_OF_KIND[kind]


def test_a_receiver_removed_takes_its_measurements_and_a_measurement_is_added_and_removed():
    with Server(Session(MULTILATERATION), Run()) as running, opened(running) as page:
        page.ask(structure=[{"op": "remove-receiver", "receiver": "R3"}])
        assert page.description["network"]["measurements"] == [["tdoa", "R1", "R2"], ["tdoa", "R1", "R4"],
                                                                ["tdoa", "R1", "R5"]]
        page.ask(structure=[{"op": "add-measurement", "measurement": ["tdoa", "R2", "R4"]},
                            {"op": "remove-measurement", "index": 0}])
        assert page.description["network"]["measurements"] == [["tdoa", "R1", "R4"], ["tdoa", "R1", "R5"],
                                                                ["tdoa", "R2", "R4"]]
        sc = scenario.parse(_get(running.url.replace("/?", "/scenario.toml?"))[1].decode())
        assert [tuple(m) for m in sc.system.measurements] == [("tdoa", "R1", "R4"), ("tdoa", "R1", "R5"),
                                                              ("tdoa", "R2", "R4")]


@pytest.mark.parametrize("path, structure, field, message", [
    (DF_NETWORK, [{"op": "remove-receiver", "receiver": "Ankara"}], "network",
     "receiver: expected one of Istanbul, Constanta, Samsun, Batumi, got 'Ankara'"),
    (DF_NETWORK, [{"op": "remove-measurement", "index": 4}], "network",
     "index: expected a measurement from 0 to 3, got 4"),
    (DF_NETWORK, [{"op": "add-receiver", "kind": "doppler", "lon_deg": 30.0, "lat_deg": 42.0}], "network",
     "kind: expected one of bearing, tdoa, fdoa, got 'doppler'"),
    (DF_NETWORK, [{"op": "add-measurement", "measurement": ["bearing", "Ankara"]}], "network", "Ankara"),
    (DF_NETWORK, [{"op": "move"}], None, "op: expected add-receiver, remove-receiver"),
    (DF_NETWORK, ["remove Batumi"], None, "structure: expected a list of {op, ...}"),
    # Every measurement gone with the receivers that made them: no network is left.
    (DF_NETWORK, [{"op": "remove-measurement", "index": 0}] * 4, "network", "[system]"),
    (BEARING, [{"op": "remove-receiver", "receiver": "station1"}], None,
     "only a network's receivers and measurements can be added or removed"),
])
def test_a_change_of_structure_that_cannot_be_made_is_refused_and_the_map_stays(path, structure, field, message):
    with Server(Session(path), Run()) as running, opened(running) as page:
        before = _get(running.url.replace("/?", "/scenario.toml?"))[1]
        answer = page.ask(structure=structure)
        assert answer["type"] == "refused" and answer["field"] == field
        assert message in answer["message"]
        assert _get(running.url.replace("/?", "/scenario.toml?"))[1] == before
        _, codes = page.ask()
        np.testing.assert_array_equal(codes, page.codes)


def test_the_area_and_its_step_edited_from_the_page_make_the_grid(server, page):
    header, _ = page.ask(changes=[{"field": "area", "key": "step_deg", "value": 0.1}])
    assert page.description["step_deg"] == 0.1
    assert (header["rows"], header["cols"]) == (101, 101)
    header, codes = page.ask(changes=[{"field": "area", "key": "lat_min_deg", "value": 34.0},
                                      {"field": "area", "key": "lon_max_deg", "value": 32.0}])
    assert page.description["area"] == [34.0, 40.0, 25.0, 32.0]
    assert (header["rows"], header["cols"]) == (61, 71)
    assert header["values"]["area"] == {"lat_min_deg": 34.0, "lat_max_deg": 40.0, "lon_min_deg": 25.0,
                                        "lon_max_deg": 32.0, "step_deg": 0.1}
    sc = scenario.parse(_get(server.url.replace("/?", "/scenario.toml?"))[1].decode())
    assert (sc.area, sc.step_deg) == ((34.0, 40.0, 25.0, 32.0), 0.1)
    np.testing.assert_array_equal(codes, _expected_codes(sc.system, sc))


def test_an_area_too_large_is_refused_beside_the_area_with_the_limits_of_run(server, page, monkeypatch):
    answer = page.ask(changes=[{"field": "area", "key": "step_deg", "value": 1e-6}])
    assert answer["field"] == "area"
    assert "nodes exceed the largest map of 2^31 - 1 nodes" in answer["message"]
    assert answer["message"].startswith("[area] step_deg 1e-06: ")
    answer = page.ask(changes=[{"field": "area", "key": "lat_min_deg", "value": 41.0}])
    assert (answer["field"], answer["message"]) == ("area", "[area] lat_min_deg 41.0 is above lat_max_deg 40.0")
    # Memory for the example's map and frame, not for one of four times the nodes.
    from gdopmap.cli.run import BYTES_PER_NODE
    from gdopmap.serve.session import FRAME_BYTES_PER_NODE

    _memory_for(monkeypatch, 1.5 * (BYTES_PER_NODE + FRAME_BYTES_PER_NODE))
    answer = page.ask(changes=[{"field": "area", "key": "step_deg", "value": 0.025}])
    assert answer["field"] == "area"
    assert "this GDOP map need about" in answer["message"] and "[area] step_deg = " in answer["message"]
    assert page.ask()[0]["rows"] == page.header["rows"]
