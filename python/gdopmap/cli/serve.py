"""``gdopmap serve SCENARIO.toml [--port N] [--no-browser]``: the planner in the browser."""

from __future__ import annotations

from .options import EXIT_FAILED, bounded, fail


_port = bounded(int, 0, 65535, "a port number", "a port from 0 (any free one) to 65535")


def add_commands(commands) -> None:
    serve = commands.add_parser(
        "serve", help="edit a scenario in the browser: drag the stations, see the map follow")
    serve.add_argument("scenario", metavar="SCENARIO.toml")
    serve.add_argument("--port", type=_port, default=0, metavar="N",
                       help="the port on 127.0.0.1 to listen on (default: a free one)")
    serve.add_argument("--no-browser", dest="browser", action="store_false",
                       help="print the address without opening a browser")
    serve.set_defaults(handler=main)


def main(arguments) -> int:
    """Serves until Ctrl-C or SIGTERM: 0; 1 when it cannot serve (a bad scenario: 2, from
    the command line's own handling)."""
    try:
        from ..serve import app
    except ImportError as error:
        return fail(f"{error.name} is needed by gdopmap serve: pip install 'gdopmap[serve]'", EXIT_FAILED)
    try:
        return app.main(arguments.scenario, arguments.port, arguments.browser)
    except OSError as error:
        return fail(f"cannot listen on 127.0.0.1 port {arguments.port}: {error.strerror}", EXIT_FAILED)
