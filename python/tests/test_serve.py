"""gdopmap serve without a browser: the codes of a map, the token and Origin refusals, edits
and their refusals over the WebSocket, the exports and the command's start and stop."""

from __future__ import annotations

import contextlib
import json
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
    with Server(Session(BEARING)) as running:
        yield running


def _get(url: str) -> tuple[int, bytes]:
    try:
        with urllib.request.urlopen(url, timeout=20) as reply:
            return reply.status, reply.read()
    except urllib.error.HTTPError as error:
        return error.code, error.read()


def _base(server) -> str:
    return server.url.split("/?")[0]


@pytest.mark.parametrize("path", ["/", "/static/planner.js", "/scenario.toml", "/map.csv",
                                  "/outlines.json?box=30,40,25,35"])
def test_every_address_needs_the_token(server, path):
    sep = "&" if "?" in path else "?"
    assert _get(_base(server) + path)[0] == 403
    assert _get(f"{_base(server)}{path}{sep}token=wrong")[0] == 403
    assert _get(f"{_base(server)}{path}{sep}token={server.planner.token}")[0] == 200


def _socket_url(server, token: str | None = None) -> str:
    return f"ws://127.0.0.1:{server.planner.port}/ws?token={token or server.planner.token}"


@pytest.mark.parametrize("token, origin", [
    ("wrong", None),
    (None, "http://evil.example"),
    (None, "http://127.0.0.1:1"),  # the right host on another port is another origin
])
def test_the_socket_refuses_a_wrong_token_or_a_foreign_origin(server, token, origin):
    headers = {"Origin": origin} if origin else {}
    with pytest.raises(InvalidStatus) as refusal:
        connect(_socket_url(server, token), additional_headers=headers, open_timeout=10)
    assert refusal.value.response.status_code == 403


def _frame(data: bytes) -> tuple[dict, np.ndarray]:
    (length,) = struct.unpack_from("<I", data)
    assert (4 + length) % 4 == 0
    header = json.loads(data[4:4 + length])
    codes = np.frombuffer(data, dtype="<u2", offset=4 + length).reshape(header["rows"], header["cols"])
    return header, codes


class Page:
    """The socket as the page uses it: a request out, its answer in."""

    def __init__(self, socket):
        self.socket = socket
        self.description = json.loads(self.socket.recv(timeout=20))
        self.header, self.codes = _frame(self.socket.recv(timeout=20))
        self.seq = 0

    def ask(self, **request):
        self.seq += 1
        self.socket.send(json.dumps({"seq": self.seq, **request}))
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
    assert page.description["kind"] == "TwoStationBearing"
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


def test_a_request_that_is_not_one_is_refused_and_the_socket_stays(page):
    page.socket.send("station1 to 29 E")
    assert "a request is a JSON object" in json.loads(page.socket.recv(timeout=20))["message"]
    assert "changes: expected a list" in page.ask(changes="station1")["message"]
    _, codes = page.ask()
    np.testing.assert_array_equal(codes, page.codes)


def test_the_quantity_and_the_time_choose_the_map():
    loaded = scenario.load(DAY)
    at_times = loaded.systems()
    with Server(Session(DAY)) as running, opened(running) as page:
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


def test_the_elevation_mask_hides_nodes_and_is_written_to_the_area():
    loaded = scenario.load(SATELLITES)
    with Server(Session(SATELLITES)) as running, opened(running) as page:
        assert page.description["has_satellites"]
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
    with Server(Session(BEARING)) as running, opened(running) as page:
        assert not page.description["has_satellites"]


def test_the_elevation_mask_reaches_a_networks_map_and_the_exported_scenario():
    path = EXAMPLES / "network_four_satellite_tdoa.toml"
    loaded = scenario.load(path)
    with Server(Session(path)) as running, opened(running) as page:
        assert page.description["has_satellites"]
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
def test_the_command_opens_the_browser_at_its_address_unless_told_not_to(monkeypatch, capsys,
                                                                         flags, opened):
    import webbrowser

    from gdopmap import cli

    asked = []
    monkeypatch.setattr(webbrowser, "open", asked.append)
    monkeypatch.setattr(Server, "run", lambda self, ready: (ready(), self.socket.close()))  # and stop
    assert cli.main(["serve", str(BEARING), *flags]) == 0
    url = capsys.readouterr().out.strip()
    assert re.fullmatch(r"http://127\.0\.0\.1:\d+/\?token=[\w-]+", url)
    assert asked == ([url] if opened else [])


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
    with Server(Session(BEARING)) as running:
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
