"""Memory: a run that cannot fit is refused before it starts with the figure, the memory
there is and the setting to change; files are written in row blocks; exhausted memory
never ends in a traceback."""

from __future__ import annotations

import subprocess
import sys

import numpy as np
import pytest

import gdopmap
from gdopmap import cli, memory, outputs, scenario

from conftest import REPO, assert_same_bits

EXAMPLE = REPO / "examples" / "scenarios" / "three_satellite_tdoa.toml"
DAY = REPO / "examples" / "series" / "tdoa_fdoa_day.toml"


@pytest.fixture
def little_memory(monkeypatch):
    monkeypatch.setattr(memory, "available_bytes", lambda: 700_000_000)


@pytest.mark.parametrize("command, edit, words", [
    # 25 million nodes: 450 MB for the GDOP alone, 1.65 GB with the error products; 300 MiB
    # besides for the interpreter and its libraries. The GDOP alone needs less than there
    # is: only with what the program holds is it more, and the sentence says so.
    (["run", "-o", "{out}/map.tif", "--no-ellipses"], ("step_deg = 0.05", "step_deg = 0.002"),
     "the 25,010,001 nodes of this GDOP map need about 450 MB and the program itself about "
     "315 MB: 765 MB in all, more than the 700 MB of memory available; [area] step_deg = "
     "0.0022 or more fits"),
    (["run", "-o", "{out}/map.png"], ("step_deg = 0.05", "step_deg = 0.002"),
     "the 25,010,001 nodes of these error maps need about 1.65 GB and the program itself about "
     "315 MB: 1.97 GB in all, more than the 700 MB of memory available; [area] step_deg = "
     "0.0042 or more fits\n"),
    (["series", "--worst", "{out}/worst.png"], ("step_min = 30", "step_min = 0.01"),
     "144,001 maps of 40,401 nodes need about 98.9 GB and the program itself about 315 MB: "
     "99.2 GB in all, more than the 700 MB of memory available; at most 557 times fit: a "
     "[time] step_min of 2.59 or more"),
])
def test_a_run_that_cannot_fit_is_refused_before_it_starts(tmp_path, capsys, little_memory,
                                                           command, edit, words):
    source = DAY if command[0] == "series" else EXAMPLE
    path = tmp_path / "scenario.toml"
    path.write_text(source.read_text().replace(*edit))
    out = tmp_path / "out"
    out.mkdir()
    args = [command[0], str(path), *(a.format(out=out) for a in command[1:])]
    assert cli.main(args) == 2
    assert words in capsys.readouterr().err
    assert not any(out.iterdir())


def test_the_memory_available_heeds_the_address_space_limit():
    limited = subprocess.run(
        [sys.executable, "-c", "import resource; resource.setrlimit(resource.RLIMIT_AS, "
         "(3_000_000_000, resource.RLIM_INFINITY)); from gdopmap import memory; "
         "print(memory.available_bytes())"], capture_output=True, text=True, check=True)
    assert 0 < int(limited.stdout) < 3_000_000_000
    assert memory.available_bytes() > 0


def test_files_written_in_row_blocks_are_the_map(tmp_path, monkeypatch):
    rasterio = pytest.importorskip("rasterio")
    xr = pytest.importorskip("xarray")
    monkeypatch.setattr(outputs, "BLOCK_NODES", 500)  # blocks of two rows
    chosen = scenario.load(EXAMPLE)
    m = gdopmap.compute_map(chosen.system, (30.0, 31.0, 25.0, 37.0), 0.05)
    visible = m.visible.copy()
    visible[3, :7] = False  # as if a satellite were hidden there
    outputs.write_geotiff(tmp_path / "m.tif", m.values, m.lat_deg, m.lon_deg, m.step_deg,
                          visible=visible)
    with rasterio.open(tmp_path / "m.tif") as tif:
        assert_same_bits(tif.read(1)[::-1], np.where(visible, m.values, np.nan))
    outputs.write_netcdf(tmp_path / "m.nc", m.to_xarray())
    with xr.open_dataset(tmp_path / "m.nc") as nc:
        assert_same_bits(nc["gdop"].values, m.values)
        assert np.array_equal(nc["visible"].values, m.visible)


def test_exhausted_memory_while_writing_is_told_without_a_traceback(tmp_path, monkeypatch, capsys):
    def exhausted(*args, **kwargs):
        raise MemoryError

    monkeypatch.setattr(outputs, "write_geotiff", exhausted)
    assert cli.main(["run", str(EXAMPLE), "-o", str(tmp_path / "m.csv"),
                     "-o", str(tmp_path / "m.tif")]) == 1
    err = capsys.readouterr().err
    assert err.startswith("gdopmap: error: not enough memory to finish; nothing written")
    assert "Traceback" not in err and not any(tmp_path.iterdir())
