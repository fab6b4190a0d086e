"""``gdopmap systems`` and ``gdopmap example``: the systems described, and a scenario to
start from."""

from __future__ import annotations

from .. import catalogue
from .options import UsageError


def add_commands(commands) -> None:
    systems = commands.add_parser("systems", help="list the systems, their parameters and units")
    systems.set_defaults(handler=_systems)
    example = commands.add_parser("example", help="print a ready scenario file to start from")
    example.add_argument("name", metavar="NAME",
                         help=f"one of: {', '.join(catalogue.example_names())}, or a system's "
                              "class name")
    example.set_defaults(handler=_example)


def _systems(_arguments) -> int:
    print(catalogue.describe_all(), end="")
    return 0


def _example(arguments) -> int:
    text = catalogue.example_text(arguments.name)
    if text is None:
        raise UsageError(f"example {arguments.name!r}: unknown (one of: "
                         f"{', '.join(catalogue.example_names())})")
    print(text, end="")
    return 0
