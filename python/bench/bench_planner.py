"""The planner page's latency: from a pointer event of a drag to the pixels of its map.

A station of the two-station example is dragged in Debian's chromium (headless, through
Playwright), one mouse step a frame as a hand moves it, over the example's area at
400 x 400 and 800 x 800 nodes (about 401 x 401 and 801 x 801). The page reports each
redraw's time from the newest pointer event it shows to the animation frame that draws
its pixels (``dataset.latencyMs``); printed are the medians and 90th percentiles, with
the server's computation per map (the GDOP map, its codes and colour bar) beside them.

usage: python bench_planner.py [--steps N] [--chromium PATH]
"""

from __future__ import annotations

import argparse
import shutil
import statistics
import tempfile
import time
from pathlib import Path

import gdopmap
from gdopmap.cli.serve import Run
from gdopmap.serve.app import Server
from gdopmap.serve.session import Session

EXAMPLE = Path(gdopmap.__file__).parent / "scenarios" / "two_station_bearing.toml"
SIZES = {"400 x 400": 0.025, "800 x 800": 0.0125}  # steps over the 10-degree area

# Every latency the page reports, as the redraws come.
_WATCH = """() => {
  window.benchLatencies = [];
  new MutationObserver(() => {
    window.benchLatencies.push(Number(document.documentElement.dataset.latencyMs));
  }).observe(document.documentElement, { attributes: true, attributeFilter: ["data-redraws"] });
}"""


def _scenario(folder: Path, step_deg: float) -> Path:
    path = folder / f"bench_{step_deg}.toml"
    path.write_text(EXAMPLE.read_text().replace("step_deg = 0.05", f"step_deg = {step_deg}"))
    return path


def _drag(page, steps: int) -> None:
    box = page.locator('[data-receiver="station1"]').bounding_box()
    x, y = box["x"] + box["width"] / 2, box["y"] + box["height"] / 2
    page.mouse.move(x, y)
    page.mouse.down()
    for k in range(steps):
        # Back and forth over about 150 pixels, so the station stays in the area.
        phase = (k % 100) / 100
        dx = 150 * (2 * phase if phase < 0.5 else 2 - 2 * phase)
        page.mouse.move(x + dx, y + 0.4 * dx)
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
    parser.add_argument("--chromium", default=shutil.which("chromium"), help="the browser to drive")
    arguments = parser.parse_args()
    if arguments.chromium is None:
        raise SystemExit("bench_planner: no chromium (apt-get install chromium)")
    from playwright.sync_api import sync_playwright

    print(f"{'map':<11} {'nodes':>9} {'redraws':>8} {'median ms':>10} {'p90 ms':>8} {'compute ms':>11}")
    with tempfile.TemporaryDirectory() as folder, sync_playwright() as playwright:
        browser = playwright.chromium.launch(executable_path=arguments.chromium)
        for name, step in SIZES.items():
            session = Session(_scenario(Path(folder), step))
            with Server(session, Run()) as server:
                page = browser.new_page(viewport={"width": 1280, "height": 820})
                page.goto(server.url)
                page.wait_for_function("Number(document.documentElement.dataset.redraws) >= 1")
                page.evaluate(_WATCH)
                _drag(page, arguments.steps)
                latencies = page.evaluate("window.benchLatencies")
                page.close()
            lat, lon = gdopmap.grid_axes(session.scenario.area, step)
            p90 = statistics.quantiles(latencies, n=10)[-1]
            print(f"{name:<11} {lat.size * lon.size:>9} {len(latencies):>8} {statistics.median(latencies):>10.1f} "
                  f"{p90:>8.1f} {_compute_ms(session):>11.1f}")
        browser.close()


if __name__ == "__main__":
    main()
