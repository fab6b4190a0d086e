"""The planner over terrain: the relief shaded over the map as the pictures shade it, and a
station's line-of-sight shadow, the library's, shown while the pointer is on its mark."""

from __future__ import annotations

import io
import os
import shutil
from pathlib import Path

import numpy as np
import pytest

import gdopmap
from gdopmap import scenario, synthetic_terrain

pytest.importorskip("starlette", reason="gdopmap serve needs pip install 'gdopmap[serve]'")
pytest.importorskip("rasterio")

from gdopmap.cli.serve import Run  # noqa: E402
from gdopmap.plot.relief import relief_layer  # noqa: E402
from gdopmap.serve.app import Server  # noqa: E402
from gdopmap.serve.session import SHADOW_RGBA, Session, encode  # noqa: E402
from conftest import REPO  # noqa: E402
from test_serve import _get, opened  # noqa: E402

HILLS = REPO / "examples" / "terrain" / "df_hills.toml"
DF_NETWORK = Path(gdopmap.__file__).parent / "scenarios" / "network_df_four_stations.toml"


@pytest.fixture(scope="module")
def hills(tmp_path_factory) -> Path:
    """The terrain example beside its synthetic DEM."""
    folder = tmp_path_factory.mktemp("hills")
    shutil.copy(HILLS, folder / HILLS.name)
    synthetic_terrain.write_synthetic_dem(folder / "hills.tif")
    return folder / HILLS.name


def _png(data: bytes) -> np.ndarray:
    from matplotlib import image

    return np.rint(image.imread(io.BytesIO(data), format="png") * 255.0).astype(np.uint8)


def _blocked(sc, name: str) -> np.ndarray:
    """Where the station's straight line of sight does not reach, north up."""
    network = sc.system.parameters()
    station = network["receivers"][name]
    lon, lat = station.position
    mast = (lon, lat, float(sc.terrain.height(lon, lat)) + station.height_agl_m)
    sight = gdopmap.line_of_sight(mast, sc.terrain, area=sc.area, step_deg=sc.step_deg,
                                  emitter_agl_m=network["emitter_agl_m"])
    return ~sight["clear"].values[::-1]


def test_the_relief_and_a_stations_shadow_come_as_the_library_gives_them(hills):
    sc = scenario.load(hills)
    with Server(Session(hills), Run()) as server:
        base = server.url.split("/?")[0]
        token = server.planner.token
        status, relief = _get(f"{base}/relief.png?token={token}")
        assert status == 200
        description = server.planner.session.description()
        status, shadow = _get(f"{base}/sight/Ridge.png?token={token}")
        assert status == 200
        assert _get(f"{base}/sight/Nowhere.png?token={token}")[0] == 404
        assert _get(f"{base}/sight/Ridge.png?token=wrong")[0] == 403
    layer, extent = relief_layer(sc.terrain, sc.area[:2], sc.area[2:])
    assert description["relief"] == list(extent)
    assert "relief" in [c["name"] for c in description["controls"]]
    np.testing.assert_array_equal(_png(relief), np.rint(layer * 255.0).astype(np.uint8))
    blocked = _blocked(sc, "Ridge")
    assert blocked.any() and not blocked.all()
    shadow = _png(shadow)
    np.testing.assert_array_equal(shadow[blocked], np.broadcast_to(SHADOW_RGBA, (blocked.sum(), 4)))
    assert not shadow[~blocked].any()


def test_an_edit_and_an_export_of_a_scenario_over_terrain_read_its_raster_beside_it(hills, monkeypatch, tmp_path):
    """The scenario's relative paths start at its folder, wherever the server runs."""
    monkeypatch.chdir(tmp_path)
    with Server(Session(hills), Run()) as server, opened(server) as page:
        answer = page.ask(changes=[{"field": "receivers.West", "key": "lon_deg", "value": 35.6}])
        assert not isinstance(answer, dict), answer  # a map, not a refusal
        _, codes = answer
        status, _ = _get(server.url.replace("/?", "/map.csv?"))
        text = _get(server.url.replace("/?", "/scenario.toml?"))[1].decode()
    assert status == 200
    moved = scenario.parse(text, folder=hills.parent)
    found = gdopmap.compute_map(moved.system, moved.area, moved.step_deg)
    np.testing.assert_array_equal(codes, encode(found.values, found.counted))


def test_a_network_without_terrain_has_no_relief_nor_shadows():
    with Server(Session(DF_NETWORK), Run()) as server:
        base, token = server.url.split("/?")[0], server.planner.token
        assert _get(f"{base}/relief.png?token={token}")[0] == 404
        assert _get(f"{base}/sight/Samsun.png?token={token}")[0] == 404
        description = server.planner.session.description()
    assert description["relief"] is None and "relief" not in [c["name"] for c in description["controls"]]


sync_api = pytest.importorskip("playwright.sync_api", reason="the page tests need Playwright")
from test_planner_page import Visit, _view_pixel, browser  # noqa: E402,F401


def test_the_page_shades_the_relief_and_a_hovered_stations_shadow(browser, hills, tmp_path):  # noqa: F811
    sc = scenario.load(hills)
    with Server(Session(hills), Run()) as server:
        visit = Visit(browser, server)
        visit.redrawn(0)
        page = visit.page
        relief = page.locator("#relief")
        relief.wait_for(state="visible")
        page.wait_for_function("document.getElementById('relief').complete")
        west, east, south, north = server.planner.session.description()["relief"]
        v = visit.state()["view"]
        box = relief.bounding_box()
        per_pixel = (v["east"] - v["west"]) / v["w"]
        assert box["x"] - v["origin"]["x"] - v["left"] == pytest.approx((west - v["west"]) / per_pixel, abs=1)
        assert box["width"] == pytest.approx((east - west) / per_pixel, abs=1)

        # Over the receivers hearing each node, the pointer on Ridge's mark shows its shadow
        # over the map's cells, one pixel a node.
        redraws = visit.redraws()
        page.select_option('select[data-field="layer"]', "heard-by")
        visit.redrawn(redraws)
        page.mouse.move(*_view_pixel(visit, 36.9, 39.3))
        page.screenshot(path=tmp_path / "terrain.png")
        if os.environ.get("GDOPMAP_TERRAIN_SCREENSHOT"):  # the README's picture
            shutil.copy(tmp_path / "terrain.png", os.environ["GDOPMAP_TERRAIN_SCREENSHOT"])
        page.hover('.mark[data-receiver="Ridge"]')
        shadow = page.locator("#shadow")
        shadow.wait_for(state="visible")
        page.wait_for_function("document.getElementById('shadow').naturalWidth > 0")
        size = page.evaluate("[document.getElementById('shadow').naturalHeight, document.getElementById('shadow').naturalWidth]")
        assert tuple(size) == _blocked(sc, "Ridge").shape
        assert shadow.bounding_box() == pytest.approx(page.locator("#map").bounding_box(), abs=0.5)
        assert visit.state()["hovered"] == "Ridge"
        page.mouse.move(5, 5)
        shadow.wait_for(state="hidden")

        page.uncheck('[data-action="relief"]')
        relief.wait_for(state="hidden")
        assert not visit.state()["relief"]
        visit.close()


def test_a_scenario_read_again_reads_its_raster_again_only_once_the_file_changed(tmp_path):
    """The planner parses its scenario at every edit: the raster is read once while it stays."""
    path = tmp_path / HILLS.name
    shutil.copy(HILLS, path)
    synthetic_terrain.write_synthetic_dem(tmp_path / "hills.tif")
    first, again = scenario.load(path), scenario.load(path)
    assert again.terrain is first.terrain
    synthetic_terrain.write_synthetic_dem(tmp_path / "hills.tif", seed=2)
    changed = scenario.load(path)
    assert changed.terrain is not first.terrain
    assert not np.array_equal(changed.terrain.heights_m, first.terrain.heights_m)
