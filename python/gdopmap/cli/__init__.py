"""The ``gdopmap`` command: GDOP maps from scenario files.

    gdopmap run SCENARIO.toml -o OUT [-o OUT ...] [--threads N] [--dpi N]
                [--quantity Q] [--ellipses P | --no-ellipses]
    gdopmap series SCENARIO.toml ...     maps over the scenario's time span
    gdopmap sweep SCENARIO.toml ...      the region's GDOP over a grid of parameters
    gdopmap systems                      the systems, their parameters and units
    gdopmap example NAME                 a ready scenario file to start from
    gdopmap serve SCENARIO.toml          the planner in the browser

One module per command; each adds its subcommands to the parser and names the function
that runs them. Exit codes: 0 done; 2 a bad command line, scenario or output name
(nothing written); 1 a failure while computing or writing (nothing written); 130
interrupted.
"""

from __future__ import annotations

import argparse
import sys

from .. import scenario
from . import run, series, serve, sweep, systems
from .options import EXIT_FAILED, EXIT_INTERRUPTED, EXIT_USAGE, UsageError, fail

COMMANDS = (run, series, sweep, systems, serve)


def _parser() -> argparse.ArgumentParser:
    # argparse reports a bad command line with the usage and exit code 2, EXIT_USAGE.
    parser = argparse.ArgumentParser(
        prog="gdopmap",
        description="GDOP maps of passive emitter-location systems.",
        epilog="Scenario format: docs/scenarios.md; the systems: docs/systems.md.",
    )
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    for command in COMMANDS:
        command.add_commands(commands)
    return parser


def main(argv: list[str] | None = None) -> int:
    try:
        arguments = _parser().parse_args(argv)
    except SystemExit as stop:  # --help, or a usage error already reported
        return stop.code
    try:
        return arguments.handler(arguments)
    except (UsageError, scenario.ScenarioError) as error:
        return fail(str(error), EXIT_USAGE)
    except ImportError as error:
        return fail(f"{error.name} is needed for this output: pip install 'gdopmap[all]'",
                    EXIT_FAILED)
    except OSError as error:
        return fail(f"cannot write the outputs: {error}", EXIT_FAILED)
    except KeyboardInterrupt:
        print("gdopmap: interrupted; nothing written", file=sys.stderr)
        return EXIT_INTERRUPTED
