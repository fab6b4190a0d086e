"""``gdopmap serve SCENARIO.toml [--port N] [--no-browser]``: the planner in the browser."""

from __future__ import annotations

from pathlib import Path

from . import run
from .options import EXIT_FAILED, Failure, UsageError, add_scenario, bounded, fail


_port = bounded(int, 0, 65535, "a port number", "a port from 0 (any free one) to 65535")


def add_commands(commands) -> None:
    serve = commands.add_parser(
        "serve", help="edit a scenario in the browser: drag the stations, see the map follow")
    add_scenario(serve)
    serve.add_argument("--port", type=_port, default=0, metavar="N",
                       help="the port on 127.0.0.1 to listen on (default: a free one)")
    serve.add_argument("--no-browser", dest="browser", action="store_false",
                       help="print the address without opening a browser")
    serve.set_defaults(handler=main)


class Run:
    """``gdopmap run`` as the planner takes it: its memory estimate and its writer."""

    def too_large(self, source: str, chosen, quantity: str, more_per_node: int) -> str | None:
        try:
            run.refuse_too_large(source, chosen, quantity != "gdop", False, more_per_node)
        except UsageError as error:
            return str(error)
        return None

    def write(self, source: str, chosen, quantity: str, path: Path) -> None:
        from ..serve.session import ExportError

        try:
            run.write_map(source, chosen, [path], quantity, mask=chosen.elevation_mask_deg)
        except (UsageError, Failure) as error:
            raise ExportError(str(error), refused=isinstance(error, UsageError)) from None


def main(arguments) -> int:
    """Serves until Ctrl-C or SIGTERM: 0; 1 when it cannot serve (a bad scenario, or a map
    too large for the memory: 2, from the command line's own handling)."""
    try:
        from ..serve import app, session
    except ImportError as error:
        return fail(f"{error.name} is needed by gdopmap serve: pip install 'gdopmap[serve]'", EXIT_FAILED)
    planned = session.Session(arguments.scenario)
    # Refused as gdopmap run refuses it, the page's frames counted too.
    run.refuse_too_large(arguments.scenario, planned.scenario, False, False,
                         session.FRAME_BYTES_PER_NODE)
    try:
        return app.main(planned, Run(), arguments.port, arguments.browser)
    except OSError as error:
        return fail(f"cannot listen on 127.0.0.1 port {arguments.port}: {error.strerror}", EXIT_FAILED)
