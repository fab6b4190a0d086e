"""CEP and coverage where analysts quote them: series and sweeps of any error product,
bit for bit error_maps' values, and the share of the area within a radius."""

from __future__ import annotations

import numpy as np
import pytest

import gdopmap
from gdopmap import cli, scenario

from conftest import REPO, assert_same_bits

xr = pytest.importorskip("xarray")
EXAMPLE = REPO / "examples" / "scenarios" / "three_satellite_tdoa.toml"


def test_a_series_and_a_sweep_of_cep_are_error_maps_values():
    pytest.importorskip("skyfield")
    from datetime import datetime, timedelta, timezone

    chosen = scenario.load(EXAMPLE)
    times = [datetime(2026, 12, 24, tzinfo=timezone.utc) + timedelta(hours=k) for k in range(3)]
    systems = [chosen.system.replace(sigma_time_s=s) for s in (3e-8, 5e-8, 8e-8)]
    area, step = (30.0, 36.0, 25.0, 31.0), 0.25
    ds = gdopmap.map_series(systems, area, step, times, quantity="cep90", threads=2)
    for k, system in enumerate(systems):
        assert_same_bits(ds["cep90_m"].values[k], gdopmap.error_maps(system, area, step)["cep90_m"].values)
    summary = gdopmap.series_summary(ds, coverage_m=10e3)
    assert summary["worst_m"].attrs["quantity"] == "cep90"
    assert_same_bits(summary["best_m"].values, ds["cep90_m"].values.min(axis=0))
    for k in range(3):
        values = ds["cep90_m"].values[k]
        assert summary["region_coverage"].values[k] == np.count_nonzero(values <= 10e3) / values.size
    swept = gdopmap.parameter_sweep(chosen.system, area, step, {"sigma_time_s": [3e-8, 8e-8]},
                                    quantity="cep50")
    for value, median in zip((3e-8, 8e-8), swept["region_median_m"].values):
        cep = gdopmap.error_maps(chosen.system.replace(sigma_time_s=value), area, step)["cep50_m"]
        assert median == np.median(cep.values)
    with pytest.raises(ValueError, match="quantity: expected one of gdop, cep50"):
        gdopmap.map_series(systems, area, step, times, quantity="cep95")


def test_coverage_is_the_share_of_visible_nodes_within_the_radius(tmp_path, capsys):
    chosen = scenario.load(EXAMPLE)
    m = gdopmap.compute_map(chosen.system, chosen.area, chosen.step_deg)
    share = m.coverage(3.9e3)
    assert share == np.count_nonzero(m.values <= 3.9e3) / m.values.size and 0.3 < share < 0.7
    assert cli.main(["run", str(EXAMPLE), "-o", str(tmp_path / "map.csv"), "--coverage", "3.9km"]) == 0
    assert f"coverage: GDOP ≤ 3.9 km over {share:.1%} of the area" in capsys.readouterr().out
    low = chosen.system.replace(sat3=gdopmap.geostationary(95.0)[0])
    hidden = gdopmap.compute_map(low, (30.0, 40.0, 25.0, 75.0), 0.5, elevation_mask_deg=10.0)
    seen = hidden.values[hidden.visible]
    assert hidden.coverage(600.0) == np.count_nonzero(seen <= 600.0) / seen.size
    assert cli.main(["run", str(EXAMPLE), "-o", str(tmp_path / "x.csv"), "--coverage", "ten"]) == 2
    assert "expected a length such as 10km or 500m" in capsys.readouterr().err
