"""Link budgets: each measurement's error from the emitter's signal, node by node.

An ``Emitter`` radiates ``eirp_dbw`` on ``carrier_hz`` in ``bandwidth_hz`` for ``duration_s``;
a receiver's ``Link`` holds its antenna, losses and noise, a station's ``DirectionFinder``
how its bearing error follows the signal. At a node at distance d the receiver's input SNR
is gamma = A / d^2 and its output SNR rho = gamma B T; it hears the node where rho reaches
the network's ``detection_snr_db``. Time differences take Stein's bound, frequency
differences its dual, bearings the direction finder's variance over rho; a receiver's fixed
figures beside its link are floors added in quadrature. ``link_maps`` shows all of it.
"""

from __future__ import annotations

import math
import numbers
import warnings
from typing import Any

import numpy as np

from . import _checks, _core
from ._systems import ByValue

# Where the bound and the arithmetic stop describing a real signal; beyond these the value
# is most likely a slip of unit (mW for W, kHz for Hz, ms for s), so it is warned of.
EIRP_PLAUSIBLE_DBW = (-60.0, 90.0)
GREATEST_PLAUSIBLE_NOISE_FIGURE_DB = 30.0
GREATEST_PLAUSIBLE_BANDWIDTH_HZ = 1e10
GREATEST_PLAUSIBLE_DURATION_S = 3600.0
# Stein's bound holds only above some 10 dB of output SNR; below 7 dB a threshold maps
# errors the bound no longer gives.
LEAST_VALID_DETECTION_SNR_DB = 7.0

DIRECTION_FINDING_METHODS = _core.DIRECTION_FINDING_METHODS


def _number(name: _checks.Argument, value: object) -> float | None:
    """A real number (the network refuses one that is not finite, naming its receiver), or None."""
    if value is None:
        return None
    if isinstance(value, np.ndarray) and value.ndim == 0 and value.dtype.kind in "fiu":
        value = value.item()
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise _checks.ArgumentTypeError(name, f"expected a real number, got {_checks.describe(value)}")
    return float(value)


def _warn(name: _checks.Argument, text: str) -> None:
    warnings.warn(f"{name}: {text}", _checks.ImplausibleValueWarning, stacklevel=4)


def _above(value: float | None, most: float) -> bool:
    """A finite value above ``most`` (one that is not finite the network refuses)."""
    return value is not None and math.isfinite(value) and value > most


class KeywordValue(ByValue):
    """A value of keyword arguments ``_NAMES`` (a receiver, a link), read as attributes."""

    __slots__ = ("_values",)
    _NAMES: tuple[str, ...] = ()

    def parameters(self) -> dict[str, Any]:
        return dict(zip(self._NAMES, self._values))

    def __getattr__(self, name: str) -> Any:
        if name in type(self)._NAMES:
            return self._values[type(self)._NAMES.index(name)]
        raise AttributeError(f"{type(self).__name__} has no attribute {name!r}")


class _Keywords(KeywordValue):
    """A value made by the keyword arguments ``_NAMES`` (defaults ``_DEFAULTS``), each a
    number or None, checked and warned of by the class."""

    __slots__ = ()
    _DEFAULTS: dict[str, Any] = {}
    _REQUIRED: tuple[str, ...] = ()

    def __init__(self, **fields: Any) -> None:
        owner = type(self).__name__
        _checks.unknown_keywords(owner, fields, self._NAMES)
        for key in self._REQUIRED:
            if key not in fields:
                raise _checks.ArgumentTypeError(_checks.Argument(key, owner=owner), "required")
        fields = {**self._DEFAULTS, **fields}
        values = tuple(self._value(_checks.Argument(key, owner=owner), key, fields.get(key)) for key in self._NAMES)
        object.__setattr__(self, "_values", values)
        self._warn_if_implausible()

    def _value(self, name: _checks.Argument, key: str, value: object) -> Any:
        return _number(name, value)

    def _warn_if_implausible(self) -> None:
        pass

    def _core(self) -> Any:
        return getattr(_core, type(self).__name__)(**self.parameters())


class Emitter(_Keywords):
    """The signal a network locates.

    Parameters (keyword only)
    -------------------------
    eirp_dbw : dBW, the power radiated toward the receivers (isotropic equivalent)
    carrier_hz : Hz, its carrier (the network's)
    bandwidth_hz : Hz, its bandwidth B, the noise bandwidth too
    duration_s : s, the integration time T of every measurement (B T at least 1)
    rms_bandwidth_hz : Hz, its RMS bandwidth (None: B / sqrt(12), a flat spectrum)
    rms_duration_s : s, its RMS duration (None: T / sqrt(12), a rectangular envelope)
    """

    _NAMES = ("eirp_dbw", "carrier_hz", "bandwidth_hz", "duration_s", "rms_bandwidth_hz", "rms_duration_s")
    _REQUIRED = _NAMES[:4]

    def _warn_if_implausible(self) -> None:
        low, high = EIRP_PLAUSIBLE_DBW
        if math.isfinite(self.eirp_dbw) and not low <= self.eirp_dbw <= high:
            _warn(_checks.Argument("eirp_dbw", owner="Emitter"),
                  f"{self.eirp_dbw!r} dBW is outside {low:g} dBW to {high:g} dBW, implausible for an emitter; "
                  f"powers are in dB over a watt (10 W is 10 dBW)")
        if _above(self.bandwidth_hz, GREATEST_PLAUSIBLE_BANDWIDTH_HZ):
            _warn(_checks.Argument("bandwidth_hz", owner="Emitter"),
                  f"{self.bandwidth_hz!r} Hz is above 10 GHz, implausible for a signal's bandwidth; "
                  f"bandwidths are in hertz (25 kHz is 25000)")
        if _above(self.duration_s, GREATEST_PLAUSIBLE_DURATION_S):
            _warn(_checks.Argument("duration_s", owner="Emitter"),
                  f"{self.duration_s!r} s is above an hour, implausible for an integration time; "
                  f"durations are in seconds (100 ms is 0.1)")


class Link(_Keywords):
    """A receiver's side of the link, with exactly one of ``noise_figure_db``,
    ``system_temperature_k`` and ``g_over_t_dbk``.

    Parameters (keyword only)
    -------------------------
    gain_dbi : dBi, the antenna's gain toward the emitter (G/T holds it: none other beside it)
    losses_db : dB, cable, polarisation, pointing and the emitter's antenna toward it
    noise_figure_db : dB, the receiver's noise figure: T_sys = 290 10^(NF / 10) K
    system_temperature_k : K, the system noise temperature
    g_over_t_dbk : dB/K, gain over temperature (satellites usually)
    downlink_cn0_dbhz : dB-Hz, a relay's downlink C/N0, whose noise adds to the uplink's
    """

    _NAMES = ("gain_dbi", "losses_db", "noise_figure_db", "system_temperature_k", "g_over_t_dbk",
              "downlink_cn0_dbhz")
    _DEFAULTS = {"gain_dbi": 0.0, "losses_db": 0.0}

    def _warn_if_implausible(self) -> None:
        if _above(self.noise_figure_db, GREATEST_PLAUSIBLE_NOISE_FIGURE_DB):
            _warn(_checks.Argument("noise_figure_db", owner="Link"),
                  f"{self.noise_figure_db!r} dB is above 30 dB, implausible for a receiver's noise figure; "
                  f"noise figures are in dB (a factor of 2 is 3 dB)")

    def _core(self) -> Any:
        # G/T holds the gain: the default 0 dBi beside it is no second gain.
        fields = self.parameters()
        if fields["g_over_t_dbk"] is not None and fields["gain_dbi"] == 0.0:
            fields["gain_dbi"] = None
        return _core.Link(**fields)


class DirectionFinder(_Keywords):
    """How a station's bearing error follows its output SNR rho.

    Parameters (keyword only)
    -------------------------
    method : "watson_watt" (variance 1 / rho), "interferometer" ((lambda / (2 pi D))^2 / rho,
        a circular array of aperture D) or "datasheet" (sigma_deg at reference_snr_db,
        scaled as sigma^2 10^((rho_ref - rho) / 10))
    aperture_m : m, an interferometer's aperture D
    sigma_deg : deg, a datasheet's bearing error
    reference_snr_db : dB, the output SNR at which the datasheet gives it
    """

    _NAMES = ("method", "aperture_m", "sigma_deg", "reference_snr_db")
    _REQUIRED = ("method",)

    def _value(self, name: _checks.Argument, key: str, value: object) -> Any:
        if key != "method":
            return _number(name, value)
        if value not in DIRECTION_FINDING_METHODS:
            raise _checks.ArgumentValueError(name, f"expected one of {', '.join(DIRECTION_FINDING_METHODS)}, "
                                                   f"got {_checks.describe(value)}")
        return value


# The network's fields that describe its signal, and the threshold at which receivers hear.
SIGNAL_FIELDS = ("emitter", "reference_emitter", "detection_snr_db")
SIGNAL_DEFAULTS = {"emitter": None, "reference_emitter": None, "detection_snr_db": 10.0}


def signal_values(fields: dict[str, Any]) -> tuple[Any, ...]:
    """The network's signal fields checked: emitters as ``Emitter``, the threshold a real
    number, warned of below the bound's validity."""
    values = []
    for key in ("emitter", "reference_emitter"):
        value = fields[key]
        if value is not None and not isinstance(value, Emitter):
            raise _checks.ArgumentTypeError(_checks.Argument(key, owner="Network"),
                                            f"expected an Emitter, got {_checks.describe(value)}")
        values.append(value)
    name = _checks.Argument("detection_snr_db", owner="Network")
    threshold = _checks.real(name, fields["detection_snr_db"])
    if threshold < LEAST_VALID_DETECTION_SNR_DB:
        warnings.warn(f"{name}: {threshold!r} dB is below 7 dB, where Stein's bound and the direction "
                      f"finders' no longer hold (they need some 10 dB of output SNR)",
                      _checks.ImplausibleValueWarning, stacklevel=3)
    values.append(threshold)
    return tuple(values)


def check_receiver_link(owner: str, link: object, direction_finder: object = None) -> None:
    """A receiver's ``link=`` is a ``Link``, a station's ``direction_finder=`` a ``DirectionFinder``."""
    for key, value, cls in (("link", link, Link), ("direction_finder", direction_finder, DirectionFinder)):
        if value is not None and not isinstance(value, cls):
            raise _checks.ArgumentTypeError(_checks.Argument(key, owner=owner),
                                            f"expected a {cls.__name__}, got {_checks.describe(value)}")


def core_fields(parameters: dict[str, Any]) -> dict[str, Any]:
    """Keyword arguments with every link value as the engine's."""
    return {key: value._core() if isinstance(value, _Keywords) else value for key, value in parameters.items()}


def value_attrs(key: str, value: _Keywords) -> dict[str, Any]:
    """A link value's fields as flat attributes: ``df1_link_noise_figure_db``."""
    return {f"{key}_{field}": v for field, v in value.parameters().items() if v is not None}



def unheard_reason(receivers: tuple[str, ...], heard: dict[str, bool], best_db: dict[str, float],
                   threshold_db: float) -> str:
    """Why a measurement's linked receivers keep it from every node: ``A hears no node (at
    best 3.2 dB of output SNR, under the 10 dB threshold)``; empty where each hears some."""
    deaf = [name for name in receivers if name in best_db and not heard[name] and best_db[name] < threshold_db]
    if not deaf:
        return ""
    nearest = max(deaf, key=best_db.__getitem__)
    who = deaf[0] if len(deaf) == 1 else f"{', '.join(deaf[:-1])} and {deaf[-1]}"
    return (f"{who} {'hears' if len(deaf) == 1 else 'hear'} no node: the nearest to hearing, {nearest}, reaches "
            f"{best_db[nearest]:.1f} dB of output SNR at best, under the {threshold_db:g} dB threshold")
