"""The gdopmap command line."""

from __future__ import annotations

import sys


def main(argv: list[str] | None = None) -> int:
    print("gdopmap: the command line is not built yet", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
