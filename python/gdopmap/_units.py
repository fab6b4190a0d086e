"""Lengths and units for people: metres or kilometres, SI prefixes, and the unit a name's
suffix gives (``_deg``, ``_m``, ``_mps``, ``_s``, ``_hz``)."""

from __future__ import annotations

import math

def length_unit(typical_m: float) -> tuple[float, str]:
    """The unit lengths like ``typical_m`` are shown in, as (metres per unit, unit): km
    from 1 km on, else m."""
    return (1000.0, "km") if typical_m >= 1000.0 else (1.0, "m")


def format_length(metres: float) -> str:
    """A GDOP value for people: metres below 1 km, else km, three significant digits."""
    if not math.isfinite(metres):
        return str(metres)
    factor, unit = length_unit(abs(metres))
    return f"{metres / factor:.3g} {unit}"



def format_range(metres: float) -> str:
    """A receiver's range for people: ``250 km``, ``300 m``."""
    return f"{metres / 1000.0:g} km" if metres >= 1000.0 else f"{metres:g} m"


SI_PREFIXES = ((1e9, "G"), (1e6, "M"), (1e3, "k"), (1.0, ""), (1e-3, "m"), (1e-6, "µ"), (1e-9, "n"),
               (1e-12, "p"))


def si_prefix(magnitude: float) -> tuple[float, str]:
    """The SI prefix a magnitude is written with, as (factor, prefix): the largest it
    reaches (to four digits, so 999.99 ns is 1 µs); none for 0."""
    if magnitude == 0.0:
        return 1.0, ""
    return next(((f, p) for f, p in SI_PREFIXES if magnitude >= f * 0.9999), SI_PREFIXES[-1])


def with_prefix(value: float, unit: str) -> str:
    """A value in ``unit`` with its SI prefix, three significant digits: ``50 ns``."""
    factor, prefix = si_prefix(abs(value))
    return f"{value / factor:.3g} {prefix}{unit}"


# The suffixes of the package's names and the units they stand for.
SUFFIX_UNITS = {"deg": "deg", "mps": "m/s", "m": "m", "s": "s", "hz": "Hz"}


def unit_of(name: str) -> str:
    """The unit a name's last part gives: ``deg`` for ``lon_deg``, ``m/s`` for
    ``sigma_vel_mps``; "" for a name without one."""
    return SUFFIX_UNITS.get(name.rpartition("_")[2], "") if "_" in name else ""
