"""The planner page in a real browser: Debian's chromium driven by Playwright (which never
downloads a browser here), the server in this process on a free port, real mouse drags.
Every request to anywhere but loopback is aborted and recorded, and none may be made."""

from __future__ import annotations

import os
import re
import shutil
import tomllib
import urllib.parse
import urllib.request
from pathlib import Path

import numpy as np
import pytest

import gdopmap
from gdopmap import scenario
from conftest import REPO

pytest.importorskip("starlette", reason="gdopmap serve needs pip install 'gdopmap[serve]'")
sync_api = pytest.importorskip("playwright.sync_api", reason="the page tests need Playwright")

from gdopmap.cli.serve import Run  # noqa: E402
from gdopmap.serve.app import Server  # noqa: E402
from gdopmap.serve.session import CODE_STEPS, Palette, Session  # noqa: E402

EXAMPLES = Path(gdopmap.__file__).parent / "scenarios"
BEARING = EXAMPLES / "two_station_bearing.toml"
SATELLITES = EXAMPLES / "three_satellite_tdoa.toml"
DAY = REPO / "examples" / "series" / "tdoa_fdoa_day.toml"
HALF_STEP = 10.0 ** (9.0 / CODE_STEPS / 2) - 1.0  # largest relative error of a code
# As layers.js paints them; nodes below the mask in a stipple of two.
NO_FIX_RGB, ON_RECEIVER_RGB = (226, 226, 226), (70, 70, 70)
HIDDEN_RGB = ((250, 250, 250), (190, 190, 196))
CHROMIUM = shutil.which("chromium")


@pytest.fixture(scope="module")
def browser():
    if CHROMIUM is None:
        pytest.skip("Debian's chromium is not installed (scripts/install-deps.sh installs it)")
    with sync_api.sync_playwright() as playwright:
        launched = playwright.chromium.launch(executable_path=CHROMIUM)
        yield launched
        launched.close()


# Counts the page's requests still unanswered on its socket: each is answered by one
# message, a map or a refusal.
_COUNT_REQUESTS = """(() => {
  const count = window.requestCount = { unanswered: 0, most: 0, sent: 0 };
  // Counted before the page's own handler sees an answer (and sends the next request).
  window.WebSocket = class extends window.WebSocket {
    constructor(...args) {
      super(...args);
      this.addEventListener("message", () => { count.unanswered = Math.max(0, count.unanswered - 1); });
    }
    send(data) {
      count.sent += 1;
      count.unanswered += 1;
      count.most = Math.max(count.most, count.unanswered);
      return super.send(data);
    }
  };
})();"""


class Visit:
    """A page of a server, with what it asked of other hosts and the errors it raised.
    The page's content security policy forbids evaluating text, which the waits for a
    condition do, so it is bypassed unless ``policy`` is asked for."""

    def __init__(self, browser, server, url=None, policy=False):
        self.server = server
        self.foreign: list[str] = []
        self.errors: list[str] = []
        self.context = browser.new_context(viewport={"width": 1280, "height": 820},
                                           bypass_csp=not policy)
        self.context.route("**/*", self._guard)
        self.context.add_init_script(_COUNT_REQUESTS)
        self.page = self.context.new_page()
        self.page.on("pageerror", lambda error: self.errors.append(str(error)))
        self.page.on("console", lambda m: self.errors.append(m.text) if m.type == "error" else None)
        self.page.on("websocket", lambda ws: self._check(ws.url))
        self.page.goto(url or server.url)

    def _check(self, url: str) -> bool:
        parts = urllib.parse.urlsplit(url)
        if parts.hostname in ("127.0.0.1", "localhost") or parts.scheme == "file":
            return True
        self.foreign.append(url)
        return False

    def _guard(self, route) -> None:
        if self._check(route.request.url):
            route.continue_()
        else:
            route.abort()

    def redraws(self) -> int:
        return int(self.page.evaluate("Number(document.documentElement.dataset.redraws || 0)"))

    def redrawn(self, after: int) -> None:
        self.page.wait_for_function(f"Number(document.documentElement.dataset.redraws) > {after}")

    def enter(self, field: str, text: str, key: str | None = None):
        """Types into a field of the panel and presses Enter; returns the input."""
        box = self.page.locator(f'input[data-field="{field}"]' + (f'[data-key="{key}"]' if key else ""))
        box.fill(text)
        box.press("Enter")
        return box

    def refusal(self, field: str):
        """The refusal beside a field, once it shows."""
        error = self.page.locator(f'fieldset[data-field="{field}"] p.error')
        error.wait_for(state="visible")
        return error

    def settled(self) -> int:
        """The redraw count once no map has come for a while."""
        count = -1
        while count != (count := self.redraws()):
            self.page.wait_for_timeout(400)
        return count

    def scenario_text(self) -> str:
        with urllib.request.urlopen(self.server.url.replace("/?", "/scenario.toml?"), timeout=20) as reply:
            return reply.read().decode()

    def centre(self, selector: str) -> tuple[float, float]:
        box = self.page.locator(selector).bounding_box()
        return box["x"] + box["width"] / 2, box["y"] + box["height"] / 2

    def state(self) -> dict:
        """What the page says it shows (its test surface)."""
        return self.page.evaluate("window.gdopPlanner.state()")

    def place(self, selector: str) -> tuple[float, float, float]:
        """Longitude and latitude of an element's centre by the view the page reports, and
        the degrees of longitude a pixel spans."""
        x, y = self.centre(selector)
        view = self.state()["view"]
        per_pixel = (view["east"] - view["west"]) / view["w"]
        lon = view["west"] + (x - view["origin"]["x"] - view["left"]) * per_pixel
        lat = view["north"] - (y - view["origin"]["y"] - view["top"]) / view["h"] * (view["north"] - view["south"])
        return lon, lat, per_pixel

    def module(self, name: str) -> str:
        """The address of one of the page's modules, to import in the page."""
        return f"/static/{self.server.planner.token}/{name}"

    def drag(self, selector: str, dx: float, dy: float, steps: int = 24) -> int:
        """Drags with the mouse as a hand would, a step a frame; returns the redraws seen
        before the button is released."""
        x, y = self.centre(selector)
        before = self.redraws()
        self.page.mouse.move(x, y)
        self.page.mouse.down()
        for k in range(1, steps + 1):
            self.page.mouse.move(x + dx * k / steps, y + dy * k / steps)
            self.page.wait_for_timeout(16)
        self.page.wait_for_timeout(150)
        during = self.redraws() - before
        self.page.mouse.up()
        return during

    def close(self) -> None:
        self.context.close()
        assert self.foreign == [], "the page asked another host"
        assert self.errors == []


@pytest.fixture
def visit(browser, request):
    with Server(Session(getattr(request, "param", BEARING)), Run()) as server:
        opened = Visit(browser, server)
        opened.redrawn(0)
        yield opened
        opened.close()


def _map_pixels(page) -> np.ndarray:
    rgba = page.evaluate("""() => {
        const c = document.getElementById("map");
        return Array.from(c.getContext("2d").getImageData(0, 0, c.width, c.height).data);
    }""")
    rows, cols = page.evaluate("[document.getElementById('map').height, document.getElementById('map').width]")
    return np.array(rgba, dtype=np.uint8).reshape(rows, cols, 4)


def _assert_pixels_are_the_map(pixels: np.ndarray, values: np.ndarray, visible=None) -> None:
    """Each node's pixel has its value's colour of the colour bar (north up), the bar made
    of the nodes that see every satellite; a node whose value lies within a code's rounding
    of a level may take the colour beside it."""
    visible = np.ones(values.shape, bool) if visible is None else visible
    palette = Palette.of(values[visible])
    expected = np.array(palette.colours, dtype=np.uint8)[palette.colour_index(values)]
    expected[np.isposinf(values)] = NO_FIX_RGB
    expected[np.isnan(values)] = ON_RECEIVER_RGB
    rows, cols = np.indices(values.shape)
    stipple = np.array(HIDDEN_RGB, dtype=np.uint8)[(values.shape[0] - 1 - rows + cols) & 1]
    expected[~visible] = stipple[~visible]
    shown = pixels[::-1, :, :3]  # the canvas's first row is the northernmost
    assert shown.shape == expected.shape
    assert np.all(pixels[..., 3] == 255)
    differ = np.any(shown != expected, axis=2)
    levels = np.asarray(palette.levels_m)
    near_level = visible & (np.min(np.abs(values[..., None] / levels - 1.0), axis=2) <= 2 * HALF_STEP)
    assert not np.any(differ & ~near_level), f"{np.count_nonzero(differ & ~near_level)} nodes differ"


@pytest.mark.parametrize("visit", sorted(EXAMPLES.glob("*.toml")), indirect=True, ids=lambda p: p.stem)
def test_every_example_shows_its_map_and_a_mark_over_each_receiver(visit):
    sc = scenario.parse(visit.scenario_text())
    _assert_pixels_are_the_map(_map_pixels(visit.page),
                               gdopmap.compute_map(sc.system, sc.area, sc.step_deg).values)
    view = visit.state()["view"]
    # The view fits the area: a receiver beyond it (a sub-satellite point on the equator)
    # is marked at the edge towards it, its place in the label.
    for receiver in sc.system.receivers():
        mark = f'.mark[data-receiver="{receiver.name}"]'
        lon, lat, pixel = visit.place(mark)
        inside = (view["west"] <= receiver.lon_deg <= view["east"]
                  and view["south"] <= receiver.lat_deg <= view["north"])
        edge = "edge" in visit.page.locator(mark).get_attribute("class")
        assert edge != inside
        nearest = (min(max(receiver.lon_deg, view["west"]), view["east"]),
                   min(max(receiver.lat_deg, view["south"]), view["north"]))
        # An edge mark's arrow lies whole inside the view, half its 16 pixels from the edge.
        per_pixel = max(pixel, (view["north"] - view["south"]) / view["h"])
        assert (lon, lat) == pytest.approx(nearest, abs=(0.5 if inside else 8.5) * per_pixel)
        label = visit.page.locator(f"{mark} span").inner_text()
        assert label == (receiver.name if inside else f"{receiver.name} ({_place_text(receiver)})")
    half = sc.step_deg / 2
    assert view["south"] <= sc.area[0] - half and view["north"] >= sc.area[1] + half
    assert view["west"] <= sc.area[2] - half and view["east"] >= sc.area[3] + half
    # Fitted to the area: the area's longer side spans most of the view's.
    assert max((sc.area[1] - sc.area[0]) / (view["north"] - view["south"]),
               (sc.area[3] - sc.area[2]) / (view["east"] - view["west"])) > 0.8


def _place_text(receiver) -> str:
    return (f"{abs(receiver.lat_deg):.4f}° {'N' if receiver.lat_deg >= 0 else 'S'}, "
            f"{abs(receiver.lon_deg):.4f}° {'E' if receiver.lon_deg >= 0 else 'W'}")


def test_a_station_dragged_with_the_mouse_redraws_during_the_drag(visit, tmp_path):
    original = scenario.parse(visit.scenario_text())
    x0, y0 = visit.centre('.mark[data-receiver="station1"]')
    during = visit.drag('.mark[data-receiver="station1"]', 120, 90)
    assert during >= 3, "the map waits for the button's release"
    visit.settled()
    assert visit.page.evaluate("Number(document.documentElement.dataset.latencyMs)") > 0
    # The mark stays where the mouse left it, placed now from the server's answer.
    x, y = visit.centre('.mark[data-receiver="station1"]')
    assert (x, y) == pytest.approx((x0 + 120, y0 + 90), abs=1.0)
    moved = scenario.parse(visit.scenario_text())
    assert moved.system.station1[:2] != original.system.station1[:2]
    assert moved.system.station2 == original.system.station2
    with visit.page.expect_download() as download:
        visit.page.click("#export-toml")
    assert download.value.suggested_filename == "two_station_bearing.toml"
    assert scenario.load(download.value.path()).system == moved.system

    values = gdopmap.compute_map(moved.system, moved.area, moved.step_deg).values
    _assert_pixels_are_the_map(_map_pixels(visit.page), values)

    visit.page.mouse.move(x + 60, y - 140)
    readout = visit.page.locator("#readout")
    assert re.fullmatch(r"\d+\.\d{4}° [NS], \d+\.\d{4}° [EW]: GDOP [\d.]+ k?m", readout.inner_text())
    visit.page.screenshot(path=tmp_path / "planner.png")
    if os.environ.get("GDOPMAP_SCREENSHOT"):  # the README's picture
        shutil.copy(tmp_path / "planner.png", os.environ["GDOPMAP_SCREENSHOT"])


def test_a_drag_faster_than_the_maps_keeps_one_request_in_flight_and_ends_where_the_mouse_does(
        browser, tmp_path):
    fine = tmp_path / "fine.toml"  # 801 x 801 nodes: a map takes longer than a frame
    fine.write_text(BEARING.read_text().replace("step_deg = 0.05", "step_deg = 0.0125"))
    with Server(Session(fine), Run()) as server:
        visit = Visit(browser, server)
        visit.redrawn(0)
        x0, y0 = visit.centre('.mark[data-receiver="station1"]')
        assert visit.drag('.mark[data-receiver="station1"]', 150, 60, steps=40) >= 2
        visit.settled()
        requests = visit.page.evaluate("window.requestCount")
        assert requests["most"] == 1, "requests queued up behind each other"
        lon, lat, pixel = visit.place('.mark[data-receiver="station1"]')
        station1 = tomllib.loads(visit.scenario_text())["system"]["station1"]
        assert (lon, lat) == pytest.approx((station1["lon_deg"], station1["lat_deg"]), abs=0.5 * pixel)
        assert visit.centre('.mark[data-receiver="station1"]') == pytest.approx((x0 + 150, y0 + 60), abs=1.0)
        visit.close()


def test_the_export_links_are_the_servers_exports(visit):
    from gdopmap.serve import app

    links = visit.page.evaluate("""[...document.querySelectorAll(".export-map")].map(
        (a) => [a.textContent, new URL(a.href).pathname])""")
    assert links == [[e["label"], f"/map.{e['suffix']}"] for e in app.exports()]
    with visit.page.expect_download() as download:
        visit.page.click(".export-map >> text=CSV")
    assert download.value.suggested_filename == "two_station_bearing_gdop.csv"


def test_the_mark_sits_where_the_exported_file_puts_the_station(visit):
    visit.drag('.mark[data-receiver="station2"]', -80, 40)
    visit.settled()
    station2 = tomllib.loads(visit.scenario_text())["system"]["station2"]
    lon, lat, pixel = visit.place('.mark[data-receiver="station2"]')
    assert (lon, lat) == pytest.approx((station2["lon_deg"], station2["lat_deg"]), abs=0.5 * pixel)


def test_a_bad_value_is_refused_beside_its_field_and_the_map_stays(visit):
    before, redraws = visit.scenario_text(), visit.redraws()
    box = visit.enter("station1", "95", key="lat_deg")
    assert "latitude 95.0 deg is outside [-90, 90]" in visit.refusal("station1").inner_text()
    assert visit.scenario_text() == before and visit.settled() == redraws
    assert box.input_value() == "95"  # kept, to be corrected

    visit.enter("sigma_bearing2_deg", "-2")
    error = visit.refusal("sigma_bearing2_deg")
    assert "a standard deviation is not negative" in error.inner_text()
    visit.enter("sigma_bearing2_deg", "2.5")
    visit.redrawn(redraws)
    assert error.is_hidden()
    assert scenario.parse(visit.scenario_text()).system.sigma_bearing2_deg == 2.5


def test_the_quantity_switch_recolours_and_the_read_out_follows(visit):
    redraws = visit.redraws()
    visit.page.select_option('select[data-field="quantity"]', "cep50")
    visit.redrawn(redraws)
    assert visit.page.locator("#legend-label").inner_text().startswith("CEP50")
    sc = scenario.parse(visit.scenario_text())
    values = gdopmap.error_maps(sc.system, sc.area, sc.step_deg)["cep50_m"].values
    _assert_pixels_are_the_map(_map_pixels(visit.page), values)
    x, y = visit.centre("#map")
    visit.page.mouse.move(x, y)
    text = visit.page.locator("#readout").inner_text()
    found = re.fullmatch(r"(\d+\.\d{4})° N, (\d+\.\d{4})° E: CEP50 ([\d.]+) (k?m)", text)
    assert found, text
    lat, lon = float(found[1]), float(found[2])
    node = np.round((lat - sc.area[0]) / sc.step_deg).astype(int), np.round((lon - sc.area[2]) / sc.step_deg).astype(int)
    shown = float(found[3]) * (1000.0 if found[4] == "km" else 1.0)
    assert shown == pytest.approx(values[node], rel=5e-3)  # three digits
    lengths = [0.5, 100.0, 999.0, 1000.0, 12345.0, 2e5]
    assert visit.page.evaluate("async ([url, v]) => v.map((await import(url)).formatLength)",
                               [visit.module("format.js"), lengths]) == list(map(gdopmap.format_length, lengths))


@pytest.mark.parametrize("visit", [SATELLITES], indirect=True)
def test_a_satellites_slot_moves_along_the_equator(visit):
    before = tomllib.loads(visit.scenario_text())["system"]["sat2"]["slot_lon_deg"]
    _, y = visit.centre('.mark[data-receiver="sat2"]')
    assert visit.drag('.mark[data-receiver="sat2"]', 70, 30) >= 3
    visit.settled()
    after = tomllib.loads(visit.scenario_text())["system"]["sat2"]
    assert after["slot_lon_deg"] > before + 1.0 and set(after) == {"slot_lon_deg"}
    assert visit.centre('.mark[data-receiver="sat2"]')[1] == pytest.approx(y)


@pytest.mark.parametrize("visit", [SATELLITES], indirect=True)
def test_the_elevation_mask_stipples_the_nodes_it_hides(visit):
    redraws = visit.redraws()
    visit.enter("elevation_mask_deg", "45")
    visit.redrawn(redraws)
    visit.settled()
    sc = scenario.parse(visit.scenario_text())
    assert sc.elevation_mask_deg == 45.0
    found = gdopmap.compute_map(sc.system, sc.area, sc.step_deg, elevation_mask_deg=45.0)
    assert 0 < np.count_nonzero(~found.visible) < found.values.size
    _assert_pixels_are_the_map(_map_pixels(visit.page), found.values, found.visible)
    visit.enter("elevation_mask_deg", "95")
    assert visit.refusal("elevation_mask_deg").inner_text().startswith("[area] elevation_mask_deg: ")


@pytest.mark.parametrize("visit", [BEARING], indirect=True)
def test_a_system_without_satellites_has_no_mask_control(visit):
    assert visit.page.locator('fieldset[data-field="elevation_mask_deg"]').count() == 0


@pytest.mark.parametrize("visit", [DAY], indirect=True)
def test_the_time_slider_of_elements_moves_the_satellites(visit):
    redraws = visit.redraws()
    visit.page.locator('input[data-field="time_index"]').fill("18")
    visit.redrawn(redraws)
    visit.settled()
    assert visit.page.locator('fieldset[data-field="time_index"] output').inner_text() == "2026-12-24T09:00:00Z"
    assert visit.state()["time_index"] == 18
    sc = scenario.parse(visit.scenario_text())
    then = sc.systems()[18]
    assert then != sc.system
    _assert_pixels_are_the_map(_map_pixels(visit.page),
                               gdopmap.compute_map(then, sc.area, sc.step_deg).values)


@pytest.mark.parametrize("opened", ["by localhost", "by the hand-over file"])
def test_the_page_gets_its_map_by_the_other_name_of_the_host_and_by_the_hand_over_file(browser, opened):
    from gdopmap.serve.app import handover_file

    with Server(Session(BEARING), Run()) as server, handover_file(server.url) as handover:
        by_name = server.url.replace("127.0.0.1", "localhost")
        visit = Visit(browser, server, by_name if opened == "by localhost" else handover.as_uri())
        visit.redrawn(0)
        assert visit.page.url == (by_name if opened == "by localhost" else server.url)
        visit.close()


def test_the_page_draws_under_its_own_content_security_policy_which_forbids_evaluating_text(browser):
    with Server(Session(BEARING), Run()) as server:
        visit = Visit(browser, server, policy=True)
        visit.page.locator("html[data-redraws]").wait_for(state="attached")
        assert visit.errors == []
        # A timer's text is evaluated by the page itself, under its policy.
        outcome = visit.page.evaluate("""() => new Promise(done => {
            document.addEventListener("securitypolicyviolation", e => done(e.violatedDirective));
            setTimeout("window.evaluated = true", 0);
            setTimeout(() => done(window.evaluated ? "evaluated" : "neither"), 500);
        })""")
        assert outcome == "script-src"
        visit.errors.clear()  # the refusal just provoked
        visit.close()


DF_NETWORK = EXAMPLES / "network_df_four_stations.toml"


def _view_pixel(visit, lon: float, lat: float) -> tuple[float, float]:
    """Where a place is on the page, by the view the page reports."""
    v = visit.state()["view"]
    x = v["origin"]["x"] + v["left"] + (lon - v["west"]) / (v["east"] - v["west"]) * v["w"]
    y = v["origin"]["y"] + v["top"] + (v["north"] - lat) / (v["north"] - v["south"]) * v["h"]
    return x, y


@pytest.mark.parametrize("visit", [DF_NETWORK], indirect=True)
def test_a_station_added_by_a_click_on_the_map_is_in_the_file_and_removed_from_its_panel(visit):
    redraws = visit.redraws()
    visit.page.click('[data-action="add-receiver"]')
    x, y = _view_pixel(visit, 33.5, 45.5)
    visit.page.mouse.click(x, y)
    visit.redrawn(redraws)
    visit.settled()
    state = visit.state()
    lon, lat, pixel = visit.place('.mark[data-receiver="DF1"]')
    assert (lon, lat) == pytest.approx((33.5, 45.5), abs=pixel)
    assert ["bearing", "DF1"] in state["measurements"]
    assert [r["name"] for r in state["receivers"]] == ["Istanbul", "Constanta", "Samsun", "Batumi", "DF1"]
    exported = tomllib.loads(visit.scenario_text())
    assert exported["system"]["receivers"]["DF1"]["lon_deg"] == pytest.approx(33.5, abs=pixel)
    assert ["bearing", "DF1"] in exported["system"]["measurements"]
    # The panel shows its fields, filled.
    assert visit.page.locator('input[data-field="receivers.DF1"][data-key="lat_deg"]').input_value() == \
        str(exported["system"]["receivers"]["DF1"]["lat_deg"])
    _assert_pixels_are_the_map(_map_pixels(visit.page), _map_of(visit))

    redraws = visit.settled()
    visit.page.click('fieldset [data-action="remove-receiver"][data-receiver="DF1"]')
    visit.redrawn(redraws)
    visit.settled()
    assert visit.page.locator('[data-receiver="DF1"]').count() == 0
    assert scenario.parse(visit.scenario_text()).system == scenario.load(DF_NETWORK).system


@pytest.mark.parametrize("visit", [DF_NETWORK], indirect=True)
def test_a_station_is_removed_from_its_marks_menu(visit):
    redraws = visit.redraws()
    x, y = visit.centre('.mark[data-receiver="Samsun"]')
    visit.page.mouse.click(x, y, button="right")
    visit.page.click('#menu [data-action="remove-receiver"][data-receiver="Samsun"]')
    visit.redrawn(redraws)
    visit.settled()
    assert "Samsun" not in [r["name"] for r in visit.state()["receivers"]]
    assert "Samsun" not in tomllib.loads(visit.scenario_text())["system"]["receivers"]
    assert visit.page.locator("#menu").is_hidden()


def _map_of(visit) -> np.ndarray:
    sc = scenario.parse(visit.scenario_text())
    return gdopmap.compute_map(sc.system, sc.area, sc.step_deg).values


def test_the_step_typed_in_and_a_rectangle_shift_dragged_make_the_grid(visit):
    redraws = visit.redraws()
    visit.enter("step_deg", "0.1")
    visit.redrawn(redraws)
    visit.settled()
    assert visit.state()["statistics"]["rows"] == 101 and visit.state()["step_deg"] == 0.1
    _assert_pixels_are_the_map(_map_pixels(visit.page), _map_of(visit))

    # A rectangle from 28 E 38 N to 33 E 34 N, drawn with the shift key held.
    redraws = visit.settled()
    start, end = _view_pixel(visit, 28.0, 38.0), _view_pixel(visit, 33.0, 34.0)
    visit.page.keyboard.down("Shift")
    visit.page.mouse.move(*start)
    visit.page.mouse.down()
    visit.page.mouse.move(*end, steps=8)
    visit.page.mouse.up()
    visit.page.keyboard.up("Shift")
    visit.redrawn(redraws)
    visit.settled()
    state = visit.state()
    pixel = (state["view"]["east"] - state["view"]["west"]) / state["view"]["w"]
    assert state["area"] == pytest.approx([34.0, 38.0, 28.0, 33.0], abs=pixel)
    assert scenario.parse(visit.scenario_text()).area == tuple(state["area"])
    assert visit.page.locator('input[data-field="lat_min_deg"]').input_value() == str(state["area"][0])
    _assert_pixels_are_the_map(_map_pixels(visit.page), _map_of(visit))
    # The view fits the new area.
    assert state["view"]["north"] - state["view"]["south"] < 6.0


def test_a_step_too_fine_for_the_memory_is_refused_beside_the_area(visit):
    visit.enter("step_deg", "0.00001")
    assert "a step of" in visit.refusal("area").inner_text()


def test_the_held_scale_keeps_the_colour_bar_across_a_drag(visit):
    before = visit.state()["scale"]
    visit.page.check('[data-action="hold-scale"]')
    visit.drag('.mark[data-receiver="station1"]', 160, 120)
    visit.settled()
    held = visit.state()["scale"]
    assert held["held"] and (held["levels_m"], held["colours"]) == (before["levels_m"], before["colours"])
    # The map is painted through the held bar, its ends extended where the values pass it.
    values = _map_of(visit)
    palette = Palette.of(values)
    assert palette.levels_m != before["levels_m"], "the drag should re-range an unheld bar"
    shown = _map_pixels(visit.page)[::-1, :, :3]
    bands = np.searchsorted(np.asarray(before["levels_m"]), values, side="right")
    expected = np.array(before["colours"], dtype=np.uint8)[bands]
    finite = np.isfinite(values)
    near = np.min(np.abs(values[..., None] / np.asarray(before["levels_m"]) - 1.0), axis=2) <= 2 * HALF_STEP
    assert not np.any(np.any(shown != expected, axis=2) & finite & ~near)
    assert held["extend_above"] == bool(np.nanmax(values[finite]) > before["levels_m"][-1])

    redraws = visit.settled()
    visit.page.uncheck('[data-action="hold-scale"]')
    visit.redrawn(redraws)
    assert visit.state()["scale"]["levels_m"] == pytest.approx(palette.levels_m)


def test_a_refusal_clears_when_the_accepted_value_is_typed_back(visit):
    accepted = visit.page.locator('input[data-field="station1"][data-key="lat_deg"]').input_value()
    box = visit.enter("station1", "95", key="lat_deg")
    error = visit.refusal("station1")
    box.fill(accepted)  # typed back, not yet sent
    error.wait_for(state="hidden")
    assert visit.state()["refusals"] == {}
    # A refusal of the step goes the same way.
    step = visit.enter("step_deg", "-1")
    visit.refusal("area")
    step.press("Backspace")
    step.press("Backspace")
    step.type("0.05")
    visit.page.locator('fieldset[data-field="area"] p.error').wait_for(state="hidden")


def test_a_dragged_stations_tooltip_tells_its_new_place(visit):
    mark = visit.page.locator('.mark[data-receiver="station2"]')
    before = mark.get_attribute("title")
    visit.drag('.mark[data-receiver="station2"]', -90, 50)
    visit.settled()
    station2 = tomllib.loads(visit.scenario_text())["system"]["station2"]
    title = mark.get_attribute("title")
    assert title != before
    assert title == f"station2 (station): {_place_text_of(station2['lat_deg'], station2['lon_deg'])}"


def _place_text_of(lat: float, lon: float) -> str:
    return f"{abs(lat):.4f}° {'N' if lat >= 0 else 'S'}, {abs(lon):.4f}° {'E' if lon >= 0 else 'W'}"


@pytest.mark.parametrize("where", [(0.5, 0.5), (0.02, 0.98), (0.98, 0.98), (0.02, 0.02), (0.98, 0.02)],
                         ids=["middle", "lower left", "lower right", "upper left", "upper right"])
def test_the_read_out_follows_the_pointer_and_keeps_off_the_axes(visit, where):
    box = visit.page.locator("#map").bounding_box()
    x, y = box["x"] + where[0] * box["width"], box["y"] + where[1] * box["height"]
    visit.page.mouse.move(x, y)
    out = visit.page.locator("#readout")
    assert out.inner_text().endswith(("m", "fix"))
    shown = out.bounding_box()
    view = visit.state()["view"]
    left, bottom = view["origin"]["x"] + view["left"], view["origin"]["y"] + view["top"] + view["h"]
    # Clear of the latitudes' labels along the left edge and the longitudes' along the bottom.
    assert shown["x"] >= left + 40 and shown["y"] + shown["height"] <= bottom - 14
    # Beside the pointer, not over it.
    assert abs(shown["x"] + shown["width"] / 2 - x) < shown["width"] / 2 + 60
    assert abs(shown["y"] + shown["height"] / 2 - y) < shown["height"] + 40
    inside = shown["x"] <= x <= shown["x"] + shown["width"] and shown["y"] <= y <= shown["y"] + shown["height"]
    assert not inside


@pytest.mark.parametrize("visit", [DF_NETWORK], indirect=True)
def test_a_measurement_added_and_removed_in_the_panel(visit):
    # Direction finders have no timing error: the network refuses a difference of times.
    visit.page.select_option('select[data-field="measurement_kind"]', "tdoa")
    visit.page.select_option('select[data-field="measurement_receiver1"]', "Istanbul")
    visit.page.select_option('select[data-field="measurement_receiver2"]', "Batumi")
    visit.page.click('[data-action="add-measurement"]')
    assert "sigma_time_s: no time error given" in visit.refusal("network").inner_text()
    assert len(visit.state()["measurements"]) == 4

    redraws = visit.settled()
    visit.page.click('[data-action="remove-measurement"][data-index="0"]')
    visit.redrawn(redraws)
    visit.settled()
    assert visit.state()["measurements"][0] == ["bearing", "Constanta"]
    assert visit.page.locator('fieldset[data-field="network"] p.error').is_hidden()
    redraws = visit.settled()
    visit.page.select_option('select[data-field="measurement_kind"]', "bearing")
    assert visit.page.locator('select[data-field="measurement_receiver2"]').is_hidden()
    visit.page.select_option('select[data-field="measurement_receiver1"]', "Istanbul")
    visit.page.click('[data-action="add-measurement"]')
    visit.redrawn(redraws)
    visit.settled()
    measured = tomllib.loads(visit.scenario_text())["system"]["measurements"]
    assert measured == [["bearing", "Constanta"], ["bearing", "Samsun"], ["bearing", "Batumi"],
                        ["bearing", "Istanbul"]]


def test_a_quantity_refused_for_the_memory_shows_the_map_in_force(browser, monkeypatch):
    from gdopmap import memory
    from gdopmap.cli.run import BYTES_PER_NODE
    from gdopmap.serve.session import FRAME_BYTES_PER_NODE

    sc = scenario.load(BEARING)
    nodes = np.prod([axis.size for axis in gdopmap.grid_axes(sc.area, sc.step_deg)])
    # Room for the GDOP map and its frame, not for the error products.
    monkeypatch.setattr(memory, "available_bytes",
                        lambda: memory.BASELINE_BYTES + int((BYTES_PER_NODE + FRAME_BYTES_PER_NODE + 1) * nodes))
    with Server(Session(BEARING), Run()) as server:
        visit = Visit(browser, server)
        visit.redrawn(0)
        visit.page.select_option('select[data-field="quantity"]', "cep50")
        visit.page.locator("#status").filter(has_text="refused").wait_for()
        assert visit.page.locator('select[data-field="quantity"]').input_value() == "gdop"
        assert visit.state()["quantity"] == "gdop"
        visit.close()
