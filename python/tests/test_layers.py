"""The package's floors hold: the contracts in pyproject.toml, checked on the package
as installed."""

from pathlib import Path

import pytest

pytest.importorskip("importlinter")


def test_the_library_never_imports_a_wing_and_nothing_imports_in_a_circle(capsys):
    from importlinter import configuration
    from importlinter.application.use_cases import lint_imports

    configuration.configure()
    config = Path(__file__).resolve().parents[1] / "pyproject.toml"
    kept = lint_imports(config_filename=str(config), cache_dir=None, no_logo=True)
    assert kept, capsys.readouterr().out
