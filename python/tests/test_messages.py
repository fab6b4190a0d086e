"""What a user reads when a scenario or a grid is not right: the slip named, the likely
intent offered, the real cause given."""

from __future__ import annotations

import pytest

from gdopmap import scenario

from conftest import REPO

EXAMPLE = (REPO / "examples" / "scenarios" / "three_satellite_tdoa.toml").read_text()


@pytest.mark.parametrize("old, new, expected", [
    ("sigma_time_s =", "sigma_tme_s =", r"\[system\]: unknown key 'sigma_tme_s' .*did you mean 'sigma_time_s'\?"),
    ("lat_deg = 36.9", "lat = 36.9", r"\[system.reference\]: unknown key 'lat' .*did you mean 'lat_deg'\?"),
    ("step_deg = 0.05", "stepdeg = 0.05", r"\[area\]: unknown key 'stepdeg' .*did you mean 'step_deg'\?"),
    ("[area]", "[time]\nstart = 2026-12-24T00:00:00Z\nstep_mins = 5\n[area]",
     r"\[time\]: unknown key 'step_mins' .*did you mean 'step_min'\?"),
    # The step as given and what is wrong with it, not six decimals of zero.
    ("step_deg = 0.05", "step_deg = 1e-9",
     r"\[area\] step_deg 1e-09: 10,000,000,001 x 10,000,000,001 nodes exceed the largest map "
     r"of 2\^31 - 1 nodes \(2,147,483,647\); a step of 0.00022 deg or more fits"),
])
def test_a_scenario_slip_is_told_with_its_likely_intent(old, new, expected):
    assert old in EXAMPLE
    with pytest.raises(scenario.ScenarioError, match=expected):
        scenario.parse(EXAMPLE.replace(old, new, 1))


def test_a_refused_write_names_the_users_file_not_the_temporary(tmp_path, monkeypatch, capsys):
    from gdopmap import cli, outputs

    example = str(REPO / "examples" / "scenarios" / "two_station_bearing.toml")
    assert cli.main(["run", example, "-o", "/proc/map.csv"]) == 1
    err = capsys.readouterr().err
    assert "/proc/map.csv: its folder '/proc' takes no new file" in err and ".part" not in err

    def full(part, *args, **kwargs):
        raise OSError(28, "No space left on device", str(part))

    monkeypatch.setattr(outputs, "write_csv", full)
    assert cli.main(["run", example, "-o", str(tmp_path / "map.csv")]) == 1
    err = capsys.readouterr().err
    assert f"{tmp_path / 'map.csv'}: No space left on device" in err and ".part" not in err


def test_an_implausible_figure_is_warned_of_in_one_line(tmp_path, capsys):
    from gdopmap import cli

    path = tmp_path / "slow.toml"
    path.write_text(EXAMPLE.replace("sigma_time_s = 50e-9", "sigma_time_s = 0.5"))
    assert cli.main(["run", str(path), "-o", str(tmp_path / "map.csv")]) == 0
    assert capsys.readouterr().err == (
        "gdopmap: warning: ThreeSatelliteTdoa: sigma_time_s: 0.5 s is above 1 ms, implausible "
        "for this error; time errors are in seconds (50 ns is 5e-08)\n")
