"""The map's values are the library's buffer: no copy, alive while any view lives; a long
map is written band by band into one array. The computation lets other threads run."""

from __future__ import annotations

import gc
import sys
import threading

import numpy as np
import pytest

import gdopmap
from gdopmap import _core, _map

from conftest import SYSTEM_CASES

SYSTEM = SYSTEM_CASES[4]  # three satellites with a reference station


def resident_bytes() -> int:
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc/self/statm")
def test_values_are_the_library_buffer_and_outlive_the_map(monkeypatch):
    monkeypatch.setattr(_map, "ONE_CALL_NODES_PER_THREAD", 1 << 30)  # one call, however many threads
    gc.collect()
    before = resident_bytes()
    m = gdopmap.compute_map(SYSTEM, (0.0, 40.0, 90.0, 130.0), 0.01)  # about 4000 x 4000: 128 MB
    shape = m.values.shape
    size = m.values.nbytes
    grown = resident_bytes() - before
    assert 0.9 * size < grown < 1.5 * size, "the values were copied, or never written"
    assert not m.values.flags.owndata and not m.values.flags.writeable
    address = m.values.ctypes.data
    view = m.values[100:200, ::7]
    first = m.values[0, 0]
    corner = view[0, 0]
    del m
    gc.collect()
    assert resident_bytes() - before > 0.9 * size, "the buffer was freed under a live view"
    assert view[0, 0] == corner and view.base is not None
    whole = view.base
    while not isinstance(whole, np.ndarray) or whole.ndim != 2 or whole.shape != shape:
        whole = whole.base
    assert whole.ctypes.data == address and whole[0, 0] == first
    del view, whole
    gc.collect()
    assert resident_bytes() - before < 0.1 * size, "the buffer outlived its last view"


def test_bands_are_written_in_place_into_one_array(monkeypatch):
    monkeypatch.setattr(_map, "ONE_CALL_NODES_PER_THREAD", 500)
    monkeypatch.setattr(_map, "BAND_SECONDS", 1e-4)
    addresses = []
    original = type(SYSTEM)._compute

    def spy(self, grid, threads, out=None, **masked):
        addresses.append(None if out is None else out.ctypes.data)
        return original(self, grid, threads, out, **masked)

    monkeypatch.setattr(type(SYSTEM), "_compute", spy)
    m = gdopmap.compute_map(SYSTEM, (28.0, 33.0, 108.0, 113.0), 0.05, threads=1)
    assert len(addresses) > 3 and None not in addresses
    row_bytes = m.values.shape[1] * 8
    offsets = [(a - addresses[0]) // row_bytes for a in addresses]
    assert offsets == sorted(offsets) and addresses[0] == m.values.ctypes.data


def test_to_xarray_shares_the_values():
    xr = pytest.importorskip("xarray")
    m = gdopmap.compute_map(SYSTEM, (28.0, 33.0, 108.0, 113.0), 0.5)
    da = m.to_xarray()
    assert isinstance(da, xr.DataArray) and da.dims == ("latitude", "longitude")
    assert da.values.ctypes.data == m.values.ctypes.data
    assert da.attrs["units"] == "m" and da.attrs["system"] == "ThreeSatelliteTdoa"
    assert da.attrs["c_export"] == "GDOP_Matrix_3X_2DTO"
    assert da.attrs["reference_lat_deg"] == 31.5 and da.attrs["sigma_time_s"] == 40e-9
    assert da.latitude.attrs["units"] == "degrees_north"
    assert da.longitude.attrs["units"] == "degrees_east"
    np.testing.assert_array_equal(da.latitude.values, m.lat_deg)


def test_the_computation_lets_other_threads_run(monkeypatch):
    # With a long switch interval a thread that holds the GIL is never preempted, so the
    # counting thread advances during the computation only if the GIL was released.
    previous = sys.getswitchinterval()
    sys.setswitchinterval(30.0)
    counter = [0]
    stop = threading.Event()

    def count():
        while not stop.is_set():
            counter[0] += 1
            stop.wait(0.0001)

    counting = threading.Thread(target=count)
    grid = _core.Grid(28.0, 33.0, 100.0, 120.0, 0.005)  # 1001 x 4001, a few tenths of a second
    try:
        counting.start()
        before = counter[0]
        SYSTEM._compute(grid, 1, mask_deg=0.0)
        during = counter[0] - before
    finally:
        stop.set()
        counting.join()
        sys.setswitchinterval(previous)
    assert during > 0
