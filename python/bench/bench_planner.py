"""The planner page's latency: from a pointer event of a drag to the pixels of its map.

A station is dragged in Debian's chromium (headless, through Playwright), one mouse step a
frame as a hand moves it: in the two-station example over its area at 400 x 400 and
800 x 800 nodes (about 401 x 401 and 801 x 801), in the four-station network of
bearings (fixed errors) over a 10-degree box at 401 x 401, and in the four VHF direction
finders whose bearings follow their link budgets over a 10-degree box at 401 x 401 (each
map also computes the links and sends every station's SNR), and the terrain example's four
masts over hills, with link budgets and terrain, at 401 x 401 (its synthetic DEM written
beside it). The page reports each redraw's
time from the newest pointer event it shows to the animation frame that draws its pixels
(``dataset.latencyMs``); printed are the medians and 90th percentiles, with the server's
computation per map (the GDOP map, its codes and colour bar) beside them.

usage: python bench_planner.py [--steps N] [--case NAME ...] [--chromium PATH]
"""

from __future__ import annotations

import argparse
import shutil
import statistics
import tempfile
import time
from pathlib import Path

import gdopmap
from gdopmap import synthetic_terrain
from gdopmap.cli.serve import Run
from gdopmap.serve.app import Server
from gdopmap.serve.session import Session

EXAMPLES = Path(gdopmap.__file__).parent / "scenarios"
TERRAIN_EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "terrain" / "df_hills.toml"
# A 10-degree box over the Black Sea holding three of the four stations (Batumi lies east
# of it): 401 x 401 nodes at 0.025 degrees.
_BLACK_SEA_BOX = {"lat_min_deg = 40.0": "lat_min_deg = 37.5", "lat_max_deg = 47.0": "lat_max_deg = 47.5",
                  "lon_min_deg = 27.0": "lon_min_deg = 28.5", "lon_max_deg = 42.0": "lon_max_deg = 38.5",
                  "step_deg = 0.05": "step_deg = 0.025"}
# The VHF direction finders' box: 10 degrees by 10 at 0.025 degrees, 401 x 401 nodes.
_VHF_BOX = {"lat_max_deg = 56.0": "lat_max_deg = 58.0", "lon_max_deg = 18.0": "lon_max_deg = 14.0",
            "step_deg = 0.05": "step_deg = 0.025"}
# Each case: the example, its text changed so, and the station dragged.
CASES = {
    "two stations, 400 x 400": ("two_station_bearing.toml", {"step_deg = 0.05": "step_deg = 0.025"}, "station1"),
    "two stations, 800 x 800": ("two_station_bearing.toml", {"step_deg = 0.05": "step_deg = 0.0125"}, "station1"),
    "four stations, 401 x 401": ("network_df_four_stations.toml", _BLACK_SEA_BOX, "Samsun"),
    "four linked, 401 x 401": ("network_links_vhf_df.toml", _VHF_BOX, "Kassel"),
    # 2.9 degrees at 0.00725: 401 x 401 nodes.
    "linked over terrain, 401": (TERRAIN_EXAMPLE, {"step_deg = 0.01": "step_deg = 0.00725"}, "West"),
}

# Every latency the page reports, as the redraws come.
_WATCH = """() => {
  window.benchLatencies = [];
  new MutationObserver(() => {
    window.benchLatencies.push(Number(document.documentElement.dataset.latencyMs));
  }).observe(document.documentElement, { attributes: true, attributeFilter: ["data-redraws"] });
}"""


def _scenario(folder: Path, example: str | Path, changes: dict[str, str]) -> Path:
    text = (EXAMPLES / example).read_text()
    for old, new in changes.items():
        assert old in text, f"{example}: no {old!r}"
        text = text.replace(old, new)
    path = folder / f"bench_{len(list(folder.iterdir()))}.toml"
    path.write_text(text)
    return path


def _drag(page, station: str, steps: int) -> None:
    box = page.locator(f'.mark[data-receiver="{station}"]').bounding_box()
    x, y = box["x"] + box["width"] / 2, box["y"] + box["height"] / 2
    page.mouse.move(x, y)
    page.mouse.down()
    for k in range(steps):
        # Back and forth over about 150 pixels, so the station stays in the area.
        phase = (k % 100) / 100
        dx = 150 * (2 * phase if phase < 0.5 else 2 - 2 * phase)
        page.mouse.move(x + dx, y - 0.4 * dx)
        page.wait_for_timeout(16)
    page.wait_for_timeout(300)
    page.mouse.up()


def _compute_ms(session: Session, count: int = 20) -> float:
    times = []
    for k in range(count):
        start = time.perf_counter()
        session.frame(k)
        times.append(1000 * (time.perf_counter() - start))
    return statistics.median(times)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--steps", type=int, default=200, help="mouse steps per drag (default 200)")
    parser.add_argument("--case", action="append", choices=list(CASES),
                        help="only this case (repeatable; default every case)")
    parser.add_argument("--chromium", default=shutil.which("chromium"), help="the browser to drive")
    arguments = parser.parse_args()
    if arguments.chromium is None:
        raise SystemExit("bench_planner: no chromium (apt-get install chromium)")
    from playwright.sync_api import sync_playwright

    print(f"{'map':<25} {'nodes':>9} {'redraws':>8} {'median ms':>10} {'p90 ms':>8} {'compute ms':>11}")
    with tempfile.TemporaryDirectory() as folder, sync_playwright() as playwright:
        browser = playwright.chromium.launch(executable_path=arguments.chromium)
        synthetic_terrain.write_synthetic_dem(Path(folder) / "hills.tif")  # the terrain example's raster
        for name, (example, changes, station) in CASES.items():
            if arguments.case and name not in arguments.case:
                continue
            session = Session(_scenario(Path(folder), example, changes))
            with Server(session, Run()) as server:
                # Waiting for a condition evaluates text, which the page's policy forbids.
                context = browser.new_context(viewport={"width": 1280, "height": 820}, bypass_csp=True)
                page = context.new_page()
                page.goto(server.url)
                page.wait_for_function("Number(document.documentElement.dataset.redraws) >= 1")
                page.evaluate(_WATCH)
                _drag(page, station, arguments.steps)
                latencies = page.evaluate("window.benchLatencies")
                context.close()
            lat, lon = gdopmap.grid_axes(session.scenario.area, session.scenario.step_deg)
            p90 = statistics.quantiles(latencies, n=10)[-1]
            print(f"{name:<25} {lat.size * lon.size:>9} {len(latencies):>8} {statistics.median(latencies):>10.1f} "
                  f"{p90:>8.1f} {_compute_ms(session):>11.1f}")
        browser.close()


if __name__ == "__main__":
    main()
