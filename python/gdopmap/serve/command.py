"""``gdopmap serve SCENARIO.toml [--port N] [--no-browser]``: the planner in the browser."""

from __future__ import annotations

import argparse
import sys


def _port(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a port number, got {text!r}") from None
    if not 0 <= value <= 65535:
        raise argparse.ArgumentTypeError(f"expected a port from 0 (any free one) to 65535, got {value}")
    return value


def add_command(commands) -> None:
    serve = commands.add_parser(
        "serve", help="edit a scenario in the browser: drag the stations, see the map follow")
    serve.add_argument("scenario", metavar="SCENARIO.toml")
    serve.add_argument("--port", type=_port, default=0, metavar="N",
                       help="the port on 127.0.0.1 to listen on (default: a free one)")
    serve.add_argument("--no-browser", dest="browser", action="store_false",
                       help="print the address without opening a browser")


def main(arguments) -> int:
    """Serves until Ctrl-C or SIGTERM: 0; 2 for a bad scenario, 1 when it cannot serve."""
    from ..scenario import ScenarioError

    def fail(message: str, code: int) -> int:
        print(f"gdopmap: error: {message}", file=sys.stderr)
        return code

    try:
        from . import app
    except ImportError as error:
        return fail(f"{error.name} is needed by gdopmap serve: pip install 'gdopmap[serve]'", 1)
    try:
        return app.main(arguments.scenario, arguments.port, arguments.browser)
    except ScenarioError as error:
        return fail(str(error), 2)
    except OSError as error:
        return fail(f"cannot listen on 127.0.0.1 port {arguments.port}: {error.strerror}", 1)
