"""A long map goes band by band: a progress bar only where a person watches a long map,
and Ctrl-C stops it between bands."""

from __future__ import annotations

import io

import pytest

import gdopmap
from gdopmap import _map

from conftest import SYSTEM_CASES

SYSTEM = SYSTEM_CASES[4]
AREA = (28.0, 33.0, 108.0, 113.0)
STEP = 0.05  # 101 x 101


class Terminal(io.StringIO):
    def isatty(self) -> bool:
        return True


@pytest.fixture
def many_bands(monkeypatch):
    """Bands of a few rows, and every map taken for a long one."""
    monkeypatch.setattr(_map, "ONE_CALL_NODES_PER_THREAD", 300)
    monkeypatch.setattr(_map, "BAND_SECONDS", 1e-5)
    monkeypatch.setattr(_map, "PROGRESS_AFTER_SECONDS", 0.0)


@pytest.mark.parametrize("stderr, progress, shown", [
    (Terminal(), None, True),
    (io.StringIO(), None, False),  # not a terminal: never a bar unless asked
    (Terminal(), False, False),
    (io.StringIO(), True, True),
])
def test_a_bar_where_a_person_watches(many_bands, monkeypatch, stderr, progress, shown):
    monkeypatch.setattr("sys.stderr", stderr)
    gdopmap.compute_map(SYSTEM, AREA, STEP, threads=1, progress=progress)
    assert ("GDOP map" in stderr.getvalue()) == shown


def test_a_short_map_is_one_call_without_a_bar(monkeypatch):
    terminal = Terminal()
    monkeypatch.setattr("sys.stderr", terminal)
    calls = []
    original = type(SYSTEM)._compute

    def spy(self, grid, threads, out=None, **masked):
        calls.append(out)
        return original(self, grid, threads, out, **masked)

    monkeypatch.setattr(type(SYSTEM), "_compute", spy)
    gdopmap.compute_map(SYSTEM, AREA, STEP)
    assert calls == [None] and terminal.getvalue() == ""


def test_ctrl_c_stops_between_bands(many_bands, monkeypatch):
    bands = []
    original = type(SYSTEM)._compute

    def interrupted_after_two(self, grid, threads, out=None, **masked):
        original(self, grid, threads, out, **masked)
        bands.append(grid.lat_count)
        if len(bands) == 2:
            # Ctrl-C during the second band: Python raises it as the band returns. Raised
            # here directly, as a signal's handler would; a simulated signal can land in a
            # finaliser, where Python reports and drops it.
            raise KeyboardInterrupt

    monkeypatch.setattr(type(SYSTEM), "_compute", interrupted_after_two)
    monkeypatch.setattr("sys.stderr", Terminal())
    with pytest.raises(KeyboardInterrupt):
        gdopmap.compute_map(SYSTEM, AREA, STEP, threads=1)
    assert len(bands) == 2 and sum(bands) < 101
