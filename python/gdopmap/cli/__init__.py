"""The ``gdopmap`` command: GDOP maps from scenario files.

    gdopmap run SCENARIO.toml -o OUT [-o OUT ...] [--threads N] [--dpi N]
                [--quantity Q] [--ellipses P | --no-ellipses]
    gdopmap series SCENARIO.toml ...     maps over the scenario's time span
    gdopmap sweep SCENARIO.toml ...      the region's GDOP over a grid of parameters
    gdopmap optimize SCENARIO.toml ...   where the receivers should stand
    gdopmap systems                      the systems, their parameters and units
    gdopmap example NAME                 a ready scenario file to start from
    gdopmap serve SCENARIO.toml          the planner in the browser

One module per command; each adds its subcommands to the parser and names the function
that runs them. Exit codes: 0 done; 2 a bad command line, scenario or output name
(nothing written); 1 a failure while computing or writing (nothing written); 130
interrupted (Ctrl-C), 143 terminated (SIGTERM), nothing written.
"""

from __future__ import annotations

import argparse
import os
import signal
import sys
import threading
import warnings

from .. import _checks, outputs, scenario
from . import optimize, run, series, serve, sweep, systems
from .options import (EXIT_FAILED, EXIT_INTERRUPTED, EXIT_TERMINATED, EXIT_USAGE, Failure, UsageError,
                      fail)

COMMANDS = (run, series, sweep, optimize, systems, serve)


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


class Terminated(KeyboardInterrupt):
    """SIGTERM, taken as Ctrl-C: ``timeout``, batch schedulers and container stops end a
    run with it, and it must leave no partial file either."""


_SIGNALS = {signal.SIGINT: (EXIT_INTERRUPTED, "interrupted"),
            signal.SIGTERM: (EXIT_TERMINATED, "terminated")}


def _on_signal(number, _frame) -> None:
    code, words = _SIGNALS[number]
    if outputs.staging_under_way():
        # Files are being written: end at once, their temporaries removed, rather than
        # unwind through a writer's locks.
        outputs.remove_temporaries()
        print(f"gdopmap: {words}; nothing written", file=sys.stderr, flush=True)
        os._exit(code)
    raise Terminated if number == signal.SIGTERM else KeyboardInterrupt


def main(argv: list[str] | None = None) -> int:
    try:
        arguments = _parser().parse_args(argv)
    except SystemExit as stop:  # --help, or a usage error already reported
        return stop.code
    previous = {}
    if threading.current_thread() is threading.main_thread():
        previous = {number: signal.signal(number, _on_signal) for number in _SIGNALS}
    try:
        with warnings.catch_warnings():
            warnings.showwarning = _show_warning
            return _run(arguments)
    finally:
        for number, handler in previous.items():
            signal.signal(number, handler)


def _show_warning(message, category, filename, lineno, file=None, line=None) -> None:
    """A warning as a line for the user, without the source line that raised it."""
    print(f"gdopmap: warning: {message}", file=sys.stderr)


def _run(arguments) -> int:
    try:
        return arguments.handler(arguments)
    except (UsageError, scenario.ScenarioError) as error:
        return fail(str(error), EXIT_USAGE)
    except _checks.Refusal as error:  # the scenario's system refusing its area, found as the map starts
        source = getattr(arguments, "scenario", None)
        return fail(f"{source}: {error}; nothing written" if source else f"{error}; nothing written", EXIT_USAGE)
    except Failure as error:
        return fail(str(error), EXIT_FAILED)
    except MemoryError:
        return fail("not enough memory to finish; nothing written (a larger [area] step_deg, "
                    "a shorter span or fewer outputs need less)", EXIT_FAILED)
    except ImportError as error:
        return fail(f"{error.name} is needed for this output: pip install 'gdopmap[all]'",
                    EXIT_FAILED)
    except outputs.OutputError as error:
        return fail(f"cannot write {error.filename}: {error.strerror}; nothing written", EXIT_FAILED)
    except OSError as error:
        reason = error.strerror or str(error)
        return fail(f"cannot write the outputs: {reason}", EXIT_FAILED)
    except Terminated:
        print("gdopmap: terminated; nothing written", file=sys.stderr)
        return EXIT_TERMINATED
    except KeyboardInterrupt:
        print("gdopmap: interrupted; nothing written", file=sys.stderr)
        return EXIT_INTERRUPTED
