"""The planner's layers of a network with link budgets: each linked receiver's SNR travels
with every map, the "heard by" layer is the library's count of receivers hearing each
node, chosen from the panel, and read out on hover with the SNRs; a network without links
offers no such layer."""

from __future__ import annotations

import contextlib
import json
import os
import re
import shutil
import struct
from pathlib import Path

import numpy as np
import pytest

import gdopmap
from gdopmap import scenario

pytest.importorskip("starlette", reason="gdopmap serve needs pip install 'gdopmap[serve]'")

from gdopmap.cli.serve import Run  # noqa: E402
from gdopmap.serve.app import Server  # noqa: E402
from gdopmap.serve.session import SNR_NONE, Palette, Session  # noqa: E402
from gdopmap._link_maps import linked_receivers  # noqa: E402
from test_serve import Page, _frame, _socket_url  # noqa: E402
from websockets.sync.client import connect  # noqa: E402

EXAMPLES = Path(gdopmap.__file__).parent / "scenarios"
# Five timing receivers whose hearing ends inside the area: from none to all five hear.
LINKED = EXAMPLES / "network_links_ground_tdoa.toml"
DF_NETWORK = EXAMPLES / "network_df_four_stations.toml"


@contextlib.contextmanager
def opened(server):
    """The page's socket, taking maps of any size (a map with five receivers' SNRs is 2 MB)."""
    with connect(_socket_url(server), open_timeout=10, max_size=None,
                 additional_headers={"Origin": server.planner.origin}) as socket:
        yield Page(socket)


def _snr(answer: bytes, header: dict) -> np.ndarray:
    """The SNR block after a frame's codes, by receiver, in dB (NaN where none)."""
    (length,) = struct.unpack_from("<I", answer)
    nodes = header["rows"] * header["cols"]
    block = np.frombuffer(answer, dtype="<i2", offset=4 + length + 2 * nodes)
    shaped = block.reshape(len(header["snr_receivers"]), header["rows"], header["cols"]).astype(float)
    shaped[block.reshape(shaped.shape) == SNR_NONE] = np.nan
    return shaped / 100.0


@pytest.fixture(scope="module")
def links():
    sc = scenario.load(LINKED)
    return sc, gdopmap.link_maps(sc.system, sc.area, sc.step_deg)


def test_every_map_of_a_linked_network_carries_each_receivers_snr_and_heard_by_is_a_layer(links):
    sc, maps = links
    with Server(Session(LINKED), Run()) as server, opened(server) as page:
        layer = next(c for c in page.description["controls"] if c["name"] == "layer")
        assert [o["name"] for o in layer["options"]] == ["map", "heard-by"]
        page.seq += 1
        page.socket.send(json.dumps({"seq": page.seq, "layer": "heard-by"}))
        answer = page.socket.recv(timeout=60)
    header, codes = _frame(answer)
    names = linked_receivers(sc.system)
    assert header["layer"] == "heard-by" and header["label"] == "Receivers hearing"
    np.testing.assert_array_equal(codes, maps["heard_by"].values)
    # One band a count, from none to every receiver.
    assert header["levels_m"] == list(map(float, range(len(sc.system.receivers()) + 2)))
    assert header["snr_receivers"] == names
    snr = _snr(answer, header)
    expected = maps["snr_db"].sel(receiver=names).values
    assert np.array_equal(np.isnan(snr), np.isnan(expected))
    assert np.nanmax(np.abs(snr - expected)) <= 0.005 + 1e-9  # a hundredth of a dB, rounded


def test_a_network_without_links_has_no_layer_to_choose_and_refuses_heard_by():
    with Server(Session(DF_NETWORK), Run()) as server, opened(server) as page:
        assert "layer" not in [c["name"] for c in page.description["controls"]]
        assert page.header["snr_receivers"] == [] and page.header["layer"] == "map"
        refused = page.ask(layer="heard-by")
        assert refused["type"] == "refused" and "layer: expected one of map, got 'heard-by'" in refused["message"]


def test_the_count_bar_gives_one_colour_a_count_none_grey():
    palette = Palette.counts(4)
    counts = np.arange(5)
    colours = np.array(palette.colours)[palette.colour_index(counts)]
    assert colours[0].tolist() == [226, 226, 226]
    assert len({tuple(c) for c in colours}) == 5  # each count its own colour


sync_api = pytest.importorskip("playwright.sync_api", reason="the page tests need Playwright")
from test_planner_page import Visit, _map_pixels, browser  # noqa: E402,F401


def test_the_heard_by_layer_chosen_in_the_panel_paints_the_counts_and_hover_reads_the_snrs(browser, links,  # noqa: F811
                                                                                           tmp_path):
    sc, maps = links
    with Server(Session(LINKED), Run()) as server:
        visit = Visit(browser, server)
        visit.redrawn(0)
        redraws = visit.redraws()
        visit.page.select_option('select[data-field="layer"]', "heard-by")
        visit.redrawn(redraws)
        assert visit.state()["layer"] == "heard-by"
        assert visit.page.locator("#legend-label").inner_text().startswith("Receivers hearing")
        palette = Palette.counts(len(sc.system.receivers()))
        heard_by = maps["heard_by"].values
        expected = np.array(palette.colours, dtype=np.uint8)[palette.colour_index(heard_by)]
        np.testing.assert_array_equal(_map_pixels(visit.page)[::-1, :, :3], expected)

        box = visit.page.locator("#map").bounding_box()
        visit.page.mouse.move(box["x"] + box["width"] * 0.4, box["y"] + box["height"] * 0.6)
        text = visit.page.locator("#readout").inner_text()
        found = re.fullmatch(r"(\d+\.\d{4})° N, (\d+\.\d{4})° E: heard by (\d) receivers?; SNR (.*)", text)
        assert found, text
        lat, lon = float(found[1]), float(found[2])
        i, j = round((lat - sc.area[0]) / sc.step_deg), round((lon - sc.area[2]) / sc.step_deg)
        assert int(found[3]) == heard_by[i, j]
        told = dict(part.split(" ", 1) for part in found[4].split(", "))
        assert list(told) == linked_receivers(sc.system)
        for name, shown in told.items():
            value = float(maps["snr_db"].sel(receiver=name).isel(lat=i, lon=j))
            # A tenth of a dB, from hundredths.
            assert float(shown.removesuffix(" dB")) == pytest.approx(value, abs=0.055 + 1e-9), name
        visit.page.screenshot(path=tmp_path / "links.png")
        if os.environ.get("GDOPMAP_LINKS_SCREENSHOT"):  # the README's picture
            shutil.copy(tmp_path / "links.png", os.environ["GDOPMAP_LINKS_SCREENSHOT"])

        # Back to the map: the quantity's own bar.
        redraws = visit.redraws()
        visit.page.select_option('select[data-field="layer"]', "map")
        visit.redrawn(redraws)
        assert visit.page.locator("#legend-label").inner_text().startswith("GDOP")
        visit.close()


@pytest.mark.parametrize("path, fits", [(DF_NETWORK, True), (LINKED, False)])
def test_a_map_whose_links_would_not_fit_in_the_memory_is_refused(monkeypatch, path, fits):
    """Memory for a map and its frame but not for its links: refused only with links."""
    from gdopmap.cli.run import BYTES_PER_NODE
    from gdopmap.serve.session import FRAME_BYTES_PER_NODE, EditError
    from test_serve import _memory_for

    session = Session(path)
    _memory_for(monkeypatch, BYTES_PER_NODE + FRAME_BYTES_PER_NODE + 1, path)
    if fits:
        assert session.answer(Run(), 1, [])
    else:
        with pytest.raises(EditError, match="this GDOP map need"):
            session.answer(Run(), 1, [])
