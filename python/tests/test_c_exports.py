"""Every system computes bit for bit what its C export computes from the same values,
whole or band by band, with any thread count."""

from __future__ import annotations

import pytest

import gdopmap
from gdopmap import _map

from conftest import AREA, STEP, SYSTEM_CASES, assert_same_bits


def _state(s):
    return s[0] + s[1]


# The C call of each export, written out by field name in the C parameter order.
C_ARGUMENTS = {
    "GDOP_Matrix_2CX": lambda s: ([s.station1, s.station2],
                                  [s.sigma_bearing1_deg, s.sigma_bearing2_deg]),
    "GDOP_Matrix_XD_CX": lambda s: ([s.satellite, s.ground_station, s.df_station, s.reference],
                                    [s.sigma_time_s, s.sigma_bearing_deg, s.sigma_sat_pos_m]),
    "GDOP_Matrix_XD_CX_NoRef": lambda s: ([s.satellite, s.ground_station, s.df_station],
                                          [s.sigma_time_s, s.sigma_bearing_deg, s.sigma_sat_pos_m]),
    "GDOP_Matrix_3X_2DTO": lambda s: ([s.sat1, s.sat2, s.sat3, s.reference],
                                      [s.sigma_time_s, s.sigma_sat_pos_m]),
    "GDOP_Matrix_3X_2DTO_NoRef": lambda s: ([s.sat1, s.sat2, s.sat3],
                                            [s.sigma_time_s, s.sigma_sat_pos_m]),
    "GDOP_Matrix_DTFO": lambda s: ([_state(s.sat1), _state(s.sat2), s.reference],
                                   [s.sigma_time_s, s.sigma_freq_hz, s.sigma_sat_pos_m,
                                    s.sigma_sat_vel_mps, s.emitter_carrier_hz,
                                    s.reference_carrier_hz]),
    "GDOP_Matrix_3X_2DFO": lambda s: ([_state(s.sat1), _state(s.sat2), _state(s.sat3), s.reference],
                                      [s.sigma_freq_hz, s.sigma_sat_pos_m, s.sigma_sat_vel_mps,
                                       s.emitter_carrier_hz, s.reference_carrier_hz]),
    "GDOP_Matrix_2X1D": lambda s: ([s.sat1, s.sat2, s.ground_station, s.reference],
                                   [s.sigma_time_s, s.sigma_sat_pos_m]),
    "GDOP_Matrix_2X1D_NoRef": lambda s: ([s.sat1, s.sat2, s.ground_station],
                                         [s.sigma_time_s, s.sigma_sat_pos_m]),
}


def c_map(clib, system, area=AREA, step=STEP):
    points, scalars = C_ARGUMENTS[system.c_export](system)
    return clib.map(system.c_export, points, area, step, scalars)


def test_the_cases_reach_every_export():
    assert {s.c_export for s in SYSTEM_CASES} == set(C_ARGUMENTS)


@pytest.mark.parametrize("system", SYSTEM_CASES, ids=repr)
def test_same_bits_as_the_c_export(clib, system):
    expected = c_map(clib, system)
    for threads in (0, 1, 3):
        assert_same_bits(gdopmap.compute_map(system, AREA, STEP, threads).values, expected)


def test_the_cases_hold_receivers_on_nodes_and_nodes_without_a_fix():
    summaries = [gdopmap.compute_map(s, AREA, STEP).summary for s in SYSTEM_CASES]
    assert any(m.on_receiver_count for m in summaries)
    assert any(m.no_fix_count == m.lat_count * m.lon_count for m in summaries)


@pytest.mark.parametrize("system", SYSTEM_CASES[::2], ids=repr)
def test_band_by_band_equals_one_call(clib, system, monkeypatch, capsys):
    whole = c_map(clib, system, AREA, 0.02)  # 251 x 251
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
