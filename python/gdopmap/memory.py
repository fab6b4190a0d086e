"""How much memory a computation may take, so that a command can refuse one that cannot fit
before it starts, instead of failing minutes later in the middle of an allocation.

The memory available is the least of what the kernel reports as available, what the
process's control group still allows and what its address-space limit (``ulimit -v``)
leaves; each is left out where the system does not say.
"""

from __future__ import annotations

import math
import resource
from pathlib import Path

# What the interpreter, NumPy, the extension and the plotting libraries hold besides the
# maps: a margin on top of every estimate.
BASELINE_BYTES = 300 << 20


def _meminfo_available() -> int | None:
    try:
        for line in Path("/proc/meminfo").read_text().splitlines():
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    except (OSError, ValueError, IndexError):
        pass
    return None


def _cgroup_available() -> int | None:
    """What the control group (v2) still allows: its limit less what it uses."""
    try:
        line = Path("/proc/self/cgroup").read_text().splitlines()[0]
        folder = Path("/sys/fs/cgroup") / line.split("::", 1)[1].lstrip("/")
        limit = (folder / "memory.max").read_text().strip()
        if limit == "max":
            return None
        return int(limit) - int((folder / "memory.current").read_text())
    except (OSError, ValueError, IndexError):
        return None


def _address_space_available() -> int | None:
    soft, _hard = resource.getrlimit(resource.RLIMIT_AS)
    if soft == resource.RLIM_INFINITY:
        return None
    try:
        pages = int(Path("/proc/self/statm").read_text().split()[0])
    except (OSError, ValueError, IndexError):
        return None
    return soft - pages * resource.getpagesize()


def available_bytes() -> int | None:
    """The memory this process may still take, in bytes; None when nothing says."""
    known = [v for v in (_meminfo_available(), _cgroup_available(), _address_space_available())
             if v is not None]
    return max(0, min(known)) if known else None


def size_text(count: float) -> str:
    """Bytes for people: 1.15 GB, 640 MB (decimal units, three digits)."""
    for factor, unit in ((1e9, "GB"), (1e6, "MB"), (1e3, "kB")):
        if count >= factor:
            return f"{count / factor:.3g} {unit}"
    return f"{count:.0f} B"


def fitting_step(step_deg: float, nodes: int, bytes_per_node: float, available: int) -> float:
    """The least grid step, rounded up to two digits, at which a map costing
    ``bytes_per_node`` a node fits in ``available`` bytes (nodes scale as 1 / step^2)."""
    room = max(available - BASELINE_BYTES, 1)
    least = step_deg * math.sqrt(nodes * bytes_per_node / room)
    unit = 10.0 ** (math.floor(math.log10(least)) - 1)
    return math.ceil(least / unit) * unit
