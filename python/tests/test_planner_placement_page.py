"""A placement search from the planner page in a real browser, as a user runs it: receivers
ticked as movable, a region typed and one dragged on the map, a budget typed, the search
run; the marks move to the best so far, the statistic improves, stop keeps the best, and
the exported file holds it."""

from __future__ import annotations

import os
import shutil
import tomllib

import pytest

from test_planner_page import DF_NETWORK, EXAMPLES, Visit, _map_of, _map_pixels, _view_pixel, browser  # noqa: F401
from test_planner_page import _assert_pixels_are_the_map

pytest.importorskip("cma")

from gdopmap.cli.serve import Run  # noqa: E402
from gdopmap.serve.app import Server  # noqa: E402
from gdopmap.serve.session import Session  # noqa: E402


SATELLITES = EXAMPLES / "network_four_satellite_tdoa.toml"


@pytest.fixture
def visit(browser, request):  # noqa: F811
    with Server(Session(getattr(request, "param", DF_NETWORK)), Run()) as server:
        opened = Visit(browser, server)
        opened.redrawn(0)
        yield opened
        opened.close()


def _type_box(visit, name: str, box: list[float]) -> None:
    """A box's longitudes and latitudes, or a range of slots, typed into the panel."""
    for key, value in zip(("lon_min", "lon_max", "lat_min", "lat_max"), box):
        field = visit.page.locator(f'input[data-field="region"][data-receiver="{name}"][data-key="{key}"]')
        field.fill(str(value))
        field.press("Enter")


def _drag_box(visit, corner: tuple[float, float], other: tuple[float, float]) -> None:
    visit.page.mouse.move(*_view_pixel(visit, *corner))
    visit.page.mouse.down()
    visit.page.mouse.move(*_view_pixel(visit, *other), steps=8)
    visit.page.mouse.up()


def _report(visit) -> dict | None:
    return visit.state()["placement"]["report"]


def test_a_placement_of_200_maps_moves_the_receivers_and_improves_the_statistic(visit, tmp_path):
    start = {r["name"]: (r["lon_deg"], r["lat_deg"]) for r in visit.state()["receivers"]}
    visit.page.check('[data-action="movable"][data-receiver="Samsun"]')
    _type_box(visit, "Samsun", [33.0, 38.0, 41.0, 42.0])
    visit.page.check('[data-action="movable"][data-receiver="Constanta"]')
    visit.page.click('[data-action="draw-region"][data-receiver="Constanta"]')
    _drag_box(visit, (27.5, 46.0), (31.0, 43.0))
    movable = visit.state()["placement"]["movable"]
    pixel = visit.place('.mark[data-receiver="Samsun"]')[2]
    assert movable["Samsun"] == {"box": [33.0, 38.0, 41.0, 42.0]}
    assert movable["Constanta"]["box"] == pytest.approx([27.5, 31.0, 43.0, 46.0], abs=pixel)
    # Each region is drawn over the map where it lies.
    drawn = visit.page.locator('.region-box[data-receiver="Samsun"]').bounding_box()
    assert (drawn["x"], drawn["y"]) == pytest.approx(_view_pixel(visit, 33.0, 42.0), abs=2)

    visit.page.select_option('select[data-field="objective"]', "p90")
    budget = visit.page.locator('input[data-field="budget"]')
    budget.fill("200")
    budget.press("Enter")
    redraws = visit.redraws()
    visit.page.click('[data-action="optimize"]')
    visit.page.wait_for_function("window.gdopPlanner.state().placement.report?.state === 'done'")
    visit.redrawn(redraws)
    visit.settled()

    state = visit.state()
    report = state["placement"]["report"]
    assert report["evaluations"] == 200 and report["value"] < report["initial_value"]
    assert not state["placement"]["running"]
    progress = visit.page.locator('[data-field="placement_progress"]').inner_text()
    assert "p90 gdop: as given" in progress and "best" in progress and "after 200" in progress
    receivers = {r["name"]: (r["lon_deg"], r["lat_deg"]) for r in state["receivers"]}
    for name in ("Samsun", "Constanta"):
        assert receivers[name] == tuple(report["positions"][name][:2]) != start[name]
        lon, lat, _ = visit.place(f'.mark[data-receiver="{name}"]')
        assert (lon, lat) == pytest.approx(receivers[name], abs=pixel)
    assert receivers["Istanbul"] == start["Istanbul"]
    # The best is an edit like any other: in the exported file, and the map drawn is its map.
    exported = tomllib.loads(visit.scenario_text())["system"]["receivers"]
    assert (exported["Samsun"]["lon_deg"], exported["Samsun"]["lat_deg"]) == receivers["Samsun"]
    assert 33.0 <= receivers["Samsun"][0] <= 38.0 and 41.0 <= receivers["Samsun"][1] <= 42.0
    _assert_pixels_are_the_map(_map_pixels(visit.page), _map_of(visit))
    visit.page.locator('fieldset[data-field="placement"]').scroll_into_view_if_needed()
    visit.page.mouse.move(*_view_pixel(visit, 34.0, 44.5))
    visit.page.screenshot(path=tmp_path / "placement.png")
    if os.environ.get("GDOPMAP_PLACEMENT_SCREENSHOT"):  # the README's picture
        shutil.copy(tmp_path / "placement.png", os.environ["GDOPMAP_PLACEMENT_SCREENSHOT"])


def test_the_marks_follow_the_best_so_far_and_stop_keeps_it(visit):
    start = visit.place('.mark[data-receiver="Samsun"]')
    visit.page.check('[data-action="movable"][data-receiver="Samsun"]')
    _type_box(visit, "Samsun", [33.0, 38.0, 41.0, 42.0])
    budget = visit.page.locator('input[data-field="budget"]')
    budget.fill("1000000")
    budget.press("Enter")
    visit.page.click('[data-action="optimize"]')
    # A report whose best has moved Samsun: its mark stands there while the search runs.
    visit.page.wait_for_function("""(() => {
        const p = window.gdopPlanner.state().placement;
        return p.running && p.report?.state === "running" && p.report.evaluations > 1 &&
               p.report.value < p.report.initial_value;
    })""")
    assert visit.page.locator('[data-action="stop-optimize"]').is_enabled()
    assert visit.page.locator('[data-action="optimize"]').is_disabled()
    lon, lat, pixel = visit.place('.mark[data-receiver="Samsun"]')
    assert (lon, lat) != pytest.approx(start[:2], abs=pixel)
    assert 33.0 - pixel <= lon <= 38.0 + pixel and 41.0 - pixel <= lat <= 42.0 + pixel
    redraws = visit.redraws()
    visit.page.click('[data-action="stop-optimize"]')
    visit.page.wait_for_function("window.gdopPlanner.state().placement.report?.state === 'done'")
    visit.redrawn(redraws)
    visit.settled()
    report = _report(visit)
    assert 1 < report["evaluations"] < 1_000_000 and report["value"] <= report["initial_value"]
    exported = tomllib.loads(visit.scenario_text())["system"]["receivers"]["Samsun"]
    assert [exported["lon_deg"], exported["lat_deg"]] == report["positions"]["Samsun"][:2]
    assert visit.place('.mark[data-receiver="Samsun"]')[:2] == pytest.approx(tuple(report["positions"]["Samsun"][:2]),
                                                                             abs=pixel)


def test_a_region_file_that_is_not_there_is_refused_beside_the_placement(visit):
    visit.page.check('[data-action="movable"][data-receiver="Samsun"]')
    file = visit.page.locator('input[data-field="region_file"][data-receiver="Samsun"]')
    file.fill("towers.geojson")
    file.press("Enter")
    visit.page.click('[data-action="optimize"]')
    assert "no file 'towers.geojson'" in visit.refusal("placement").inner_text()
    assert not visit.state()["placement"]["running"]
    assert visit.page.locator('[data-action="optimize"]').is_enabled()


@pytest.mark.parametrize("visit", [SATELLITES], indirect=True)
def test_a_satellite_moves_along_the_arc_within_its_slots(visit):
    # A satellite is offered a range of slots, not a box or a file.
    row = visit.page.locator('div.movable[data-receiver="S3"]')
    assert row.locator('[data-action="draw-region"], [data-field="region_file"]').count() == 0
    visit.page.check('[data-action="movable"][data-receiver="S3"]')
    _type_box(visit, "S3", [30.0, 40.0])
    budget = visit.page.locator('input[data-field="budget"]')
    budget.fill("200")
    budget.press("Enter")
    visit.page.click('[data-action="optimize"]')
    visit.page.wait_for_function("window.gdopPlanner.state().placement.report?.state === 'done'")
    visit.settled()
    report = _report(visit)
    assert report["value"] <= report["initial_value"]
    slot = tomllib.loads(visit.scenario_text())["system"]["receivers"]["S3"]["slot_lon_deg"]
    assert 30.0 <= slot <= 40.0 and slot == pytest.approx(report["positions"]["S3"][0], abs=1e-9)
