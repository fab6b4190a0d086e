"""Colour scales for maps: contour levels in metres or kilometres, or in degrees for a
direction, chosen from the values."""

from __future__ import annotations

import math
from dataclasses import dataclass

import numpy as np
from matplotlib import ticker

from .._units import length_unit

COLOUR_MAP = "viridis"
# Directions repeat after 180 degrees: a cyclic colour map shows 179 next to 0.
ANGLE_COLOUR_MAP = "twilight"
ANGLE_LEVELS = np.arange(0.0, 181.0, 15.0)

# The colour scale covers the bulk of the map: near a line of poor geometry GDOP grows
# without bound, and close to a receiver it can fall by decades over a few nodes; a scale
# reaching those values would leave the rest in one or two colours. When the values span
# more than a decade the scale runs between these percentiles, and values beyond take the
# end colours (the colour bar's arrows say so).
_LOWER_PERCENTILE = 0.5
_UPPER_PERCENTILE = 98.0
_MAX_DECADES = 4.0


@dataclass(frozen=True)
class Scale:
    """Contour levels in the unit shown, and how they were chosen."""

    levels: np.ndarray
    unit: str  # "m" or "km"
    factor: float  # metres per unit
    logarithmic: bool
    clipped_below: bool  # some values lie below the lowest level
    clipped_above: bool  # some values lie above the top level

    @property
    def extend(self) -> str:
        """How the colour bar shows values beyond its ends."""
        return {(False, False): "neither", (True, False): "min", (False, True): "max",
                (True, True): "both"}[(self.clipped_below, self.clipped_above)]


def nice_below(x: float) -> float:
    """The largest of 1, 2, 5 times a power of ten not above x."""
    p = 10.0 ** math.floor(math.log10(x))
    return max(m * p for m in (1.0, 2.0, 5.0) if m * p <= x * (1 + 1e-12))


def nice_above(x: float) -> float:
    p = 10.0 ** math.floor(math.log10(x))
    return min(m * p for m in (1.0, 2.0, 5.0, 10.0) if m * p >= x * (1 - 1e-12))


def angle_scale() -> Scale:
    """Levels for directions in degrees, 0 to 180."""
    return Scale(levels=ANGLE_LEVELS, unit="° from north", factor=1.0, logarithmic=False,
                 clipped_below=False, clipped_above=False)


def choose_scale(values_m: np.ndarray) -> Scale | None:
    """Levels for the finite values of a map; None when it has none above zero."""
    finite = values_m[np.isfinite(values_m)]
    positive = finite[finite > 0]
    if positive.size == 0:
        return None
    low = float(positive.min())
    high = float(positive.max())
    if high > 10.0 * low:
        low, high = (float(v) for v in np.percentile(positive, [_LOWER_PERCENTILE, _UPPER_PERCENTILE]))
        high = max(high, low)
    factor, unit = length_unit(float(np.median(positive)))
    low, high = low / factor, high / factor
    if high > 10.0 * low:
        # The best region matters most: the scale starts at the lowest value and spans
        # at most _MAX_DECADES, the rest taking the top colour.
        low = nice_below(low)
        high = min(nice_above(high), low * 10.0**_MAX_DECADES)
        decades = range(math.floor(math.log10(low) + 1e-9), math.ceil(math.log10(high) - 1e-9) + 1)
        steps = (1.0, 2.0, 5.0) if len(decades) <= 4 else (1.0, 3.0)
        candidates = [m * 10.0**d for d in decades for m in steps]
        start = max(v for v in candidates if v <= low * (1 + 1e-9))
        levels = np.array([v for v in candidates if start <= v <= high * (1 + 1e-9)])
        logarithmic = True
    else:
        if high == low:
            low, high = low * 0.95, high * 1.05
        levels = ticker.MaxNLocator(nbins=10, steps=[1, 2, 2.5, 5, 10]).tick_values(low, high)
        levels = levels[(levels >= 0)]
        logarithmic = False
    return Scale(levels=levels, unit=unit, factor=factor, logarithmic=logarithmic,
                 clipped_below=bool(finite.min() / factor < levels[0]),
                 clipped_above=bool(positive.max() / factor > levels[-1]))

def count_scale(values: np.ndarray) -> Scale:
    """Levels between whole counts, 0 to the largest, so that each count has its colour."""
    finite = values[np.isfinite(values)]
    top = max(1.0, float(finite.max()) if finite.size else 1.0)
    return Scale(levels=np.arange(-0.5, top + 1.0, 1.0), unit="receivers", factor=1.0, logarithmic=False,
                 clipped_below=False, clipped_above=False)


def decibel_scale(values: np.ndarray) -> Scale | None:
    """Even levels in dB over the bulk of the values; None where there is none."""
    finite = values[np.isfinite(values)]
    if not finite.size:
        return None
    low, high = (float(v) for v in np.percentile(finite, [_LOWER_PERCENTILE, _UPPER_PERCENTILE]))
    if high - low < 1.0:
        low, high = low - 0.5, high + 0.5
    levels = ticker.MaxNLocator(nbins=10, steps=[1, 2, 2.5, 5, 10]).tick_values(low, high)
    return Scale(levels=levels, unit="dB", factor=1.0, logarithmic=False,
                 clipped_below=bool(finite.min() < levels[0]), clipped_above=bool(finite.max() > levels[-1]))
