"""A run ended by a signal leaves nothing behind: SIGTERM (timeout, batch schedulers,
container stops) is taken as Ctrl-C is, while computing and while writing; what a run
killed outright (SIGKILL) leaves, the next run of the same output removes."""

from __future__ import annotations

import signal
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import REPO

# The run's writer sends the signal to its own process halfway through a file, as a user
# or a scheduler would; the process must end with the code and leave no file.
_RUN = """
import os, signal, sys
from gdopmap import cli, outputs

def half_written(part, *args, **kwargs):
    part.write_bytes(b"0" * 4096)
    os.kill(os.getpid(), signal.{name})

outputs.write_csv = half_written
sys.exit(cli.main(sys.argv[1:]))
"""


@pytest.mark.parametrize("name, code, words", [
    ("SIGTERM", 143, "terminated; nothing written"),
    ("SIGINT", 130, "interrupted; nothing written"),
])
def test_a_signal_while_writing_leaves_no_file(tmp_path, name, code, words):
    scenario = tmp_path / "scenario.toml"
    scenario.write_text((REPO / "examples" / "scenarios" / "two_station_bearing.toml").read_text())
    done = subprocess.run([sys.executable, "-c", _RUN.format(name=name), "run", str(scenario),
                           "-o", str(tmp_path / "map.tif"), "-o", str(tmp_path / "map.csv")],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == code, done.stderr
    assert words in done.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["scenario.toml"]


def test_a_signal_while_computing_unwinds_as_ctrl_c(tmp_path, monkeypatch, capsys):
    from gdopmap import cli

    def terminated(*args, **kwargs):
        signal.raise_signal(signal.SIGTERM)

    monkeypatch.setattr(cli.run, "compute_map", terminated)
    before = signal.getsignal(signal.SIGTERM)
    scenario = tmp_path / "scenario.toml"
    scenario.write_text((REPO / "examples" / "scenarios" / "two_station_bearing.toml").read_text())
    assert cli.main(["run", str(scenario), "-o", str(tmp_path / "map.csv")]) == 143
    assert "terminated; nothing written" in capsys.readouterr().err
    assert signal.getsignal(signal.SIGTERM) is before
    assert sorted(p.name for p in tmp_path.iterdir()) == ["scenario.toml"]


# A run staging its output, its temporary half written, that waits to be ended.
_STAGING = """
import sys, time
from pathlib import Path
from gdopmap import outputs

with outputs.staged([Path(sys.argv[1])]) as parts:
    parts[0].write_text("half written")
    print(parts[0], flush=True)
    time.sleep(300)
"""


def test_the_next_run_removes_what_a_killed_run_left_and_keeps_a_live_runs(tmp_path):
    from gdopmap import cli

    scenario = tmp_path / "scenario.toml"
    scenario.write_text((REPO / "examples" / "scenarios" / "two_station_bearing.toml").read_text()
                        .replace("step_deg = 0.05", "step_deg = 0.5"))
    out, other = tmp_path / "map.csv", tmp_path / "other.csv"
    # Killed while writing map.csv, still writing map.csv, killed while writing other.csv.
    runs = [subprocess.Popen([sys.executable, "-c", _STAGING, str(path)], stdout=subprocess.PIPE,
                             text=True) for path in (out, out, other)]
    try:
        killed, live, killed_elsewhere = (Path(run.stdout.readline().strip()) for run in runs)
        for run in (runs[0], runs[2]):
            run.kill()
            run.wait()
        assert killed.exists() and killed_elsewhere.exists()
        assert cli.main(["run", str(scenario), "-o", str(out)]) == 0
        assert not killed.exists()
        assert live.read_text() == "half written"
        assert killed_elsewhere.exists()  # another output's: left for its own next run
    finally:
        for run in runs:
            run.kill()
            run.wait()
            run.stdout.close()
