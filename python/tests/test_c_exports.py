"""Every system computes bit for bit what its C export computes from the same values,
whole or band by band, with any thread count."""

from __future__ import annotations

import pytest

import gdopmap
from gdopmap import _map

from c_library import C_ARGUMENTS
from conftest import AREA, REPO, STEP, SYSTEM_CASES, assert_same_bits


def test_the_classes_and_their_cases_reach_every_export():
    listed = (REPO / "src" / "abi" / "export_names.txt").read_text().split("\n")
    exports = {name for name in listed if name.startswith("GDOP_Matrix_")}
    named = {e for cls in gdopmap.SYSTEMS for e in (cls.C_EXPORT, cls.C_EXPORT_NO_REFERENCE) if e}
    assert named == exports == set(C_ARGUMENTS)
    assert {s.c_export for s in SYSTEM_CASES} - {None} == exports


@pytest.mark.parametrize("system", [s for s in SYSTEM_CASES if s.c_export], ids=repr)
def test_same_bits_as_the_c_export(clib, system):
    expected = clib.system_map(system, AREA, STEP)
    for threads in (0, 1, 3):
        assert_same_bits(gdopmap.compute_map(system, AREA, STEP, threads).values, expected)


def test_the_cases_hold_receivers_on_nodes_and_nodes_without_a_fix():
    summaries = [gdopmap.compute_map(s, AREA, STEP).summary for s in SYSTEM_CASES]
    assert any(m.on_receiver_count for m in summaries)
    assert any(m.no_fix_count == m.lat_count * m.lon_count for m in summaries)


@pytest.mark.parametrize("system", [s for s in SYSTEM_CASES if s.c_export][::2], ids=repr)
def test_band_by_band_equals_one_call(clib, system, monkeypatch, capsys):
    whole = clib.system_map(system, AREA, 0.02)  # 251 x 251
    # Bands of a few rows: the first of one thread's "one call" share, then sized by time.
    monkeypatch.setattr(_map, "ONE_CALL_NODES_PER_THREAD", 700)
    monkeypatch.setattr(_map, "BAND_SECONDS", 1e-4)
    banded = gdopmap.compute_map(system, AREA, 0.02, threads=2, progress=True)
    assert_same_bits(banded.values, whole)
    assert "GDOP map" in capsys.readouterr().err
    rows = [0, 1, 8, 8, 100, 251]
    pieces = [gdopmap.compute_band(system, AREA, 0.02, b, e) for b, e in zip(rows, rows[1:])]
    assert [p.shape[0] for p in pieces] == [1, 7, 0, 92, 151]
    for (b, e), piece in zip(zip(rows, rows[1:]), pieces):
        assert_same_bits(piece, whole[b:e])
    lat, lon = gdopmap.grid_axes(AREA, 0.02)
    assert_same_bits(lat, banded.lat_deg)
    assert_same_bits(lon, banded.lon_deg)
