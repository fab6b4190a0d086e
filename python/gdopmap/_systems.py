"""The location systems, one class each: the one table of the package's systems.

A system object holds the geometry and the standard deviations of one system; it is immutable,
prints as the call that makes it, and compares by value. Its class describes itself to
programs and to people: ``FIELDS`` (name, kind, unit, meaning of every keyword argument),
``TITLE``, ``MEASUREMENTS``, ``NOTES`` (what it assumes that the fields cannot say), and
the C export each form of the system computes like, where it has one. The catalogue, the
scenario files and the tests all read ``SYSTEMS``; a system's example scenario is
``scenarios/<snake_case name>.toml``, and its map is computed by the extension's function
of that snake-case name, called with the fields by keyword.
"""

from __future__ import annotations

import difflib
import inspect
from dataclasses import dataclass
from typing import Any, ClassVar, NamedTuple

import numpy as np

from . import _checks, _core
from ._geo import ecef_to_geodetic
from .visibility import Visibility, check_reference, of_grid, satellites


@dataclass(frozen=True)
class Field:
    """One keyword argument of a system class.

    ``kind`` is one of ``KINDS``: ``"geodetic"`` (lon_deg, lat_deg, height_m), ``"ecef"``
    (x_m, y_m, z_m), ``"state"`` ((x_m, y_m, z_m), (vx_mps, vy_mps, vz_mps)), ``"sigma"``
    (a standard deviation, in ``unit``) or ``"carrier"`` (a frequency in Hz). ``optional``
    is true only for a reference station that may be None (the system without one); it is
    still given, as None, since one forgotten would silently select the other system.
    """

    name: str
    kind: str
    unit: str
    meaning: str
    optional: bool = False
    symbol: str = ""  # how a picture names it: "σt", "fE" in a title; "DF 1", "S2" at a mark


KINDS = {
    "geodetic": "geodetic point (lon_deg, lat_deg, height_m)",
    "ecef": "Earth-centred Earth-fixed point (x_m, y_m, z_m)",
    "state": "satellite state ((x_m, y_m, z_m), (vx_mps, vy_mps, vz_mps)), Earth-fixed",
    "sigma": "standard deviation",
    "carrier": "carrier frequency",
}

UNITS = {"geodetic": "deg, deg, m", "ecef": "m", "state": "m, m/s"}


class Receiver(NamedTuple):
    """A place to mark on a map: a station, the reference station or a sub-satellite point."""

    name: str  # the field's name: "station1", "reference", "sat2", ...
    role: str  # "station" (direction finding), "ground station", "reference", "sub-satellite point" or "unused receiver"
    lon_deg: float
    lat_deg: float


def _geodetic(name: str, symbol: str, doc: str, optional: bool = False) -> Field:
    return Field(name, "geodetic", UNITS["geodetic"], doc, optional, symbol)


def _ecef(name: str, symbol: str, doc: str) -> Field:
    return Field(name, "ecef", UNITS["ecef"], doc, symbol=symbol)


def _state(name: str, symbol: str, doc: str) -> Field:
    return Field(name, "state", UNITS["state"], doc, symbol=symbol)


def _sigma(name: str, unit: str, symbol: str, doc: str) -> Field:
    return Field(name, "sigma", unit, doc, symbol=symbol)


def _carrier(name: str, symbol: str, doc: str) -> Field:
    return Field(name, "carrier", "Hz", doc, symbol=symbol)


_CHECKS = {
    "geodetic": _checks.geodetic_point,
    "ecef": _checks.ecef_point,
    "state": _checks.state,
    "carrier": _checks.carrier,
}


def _check(cls_name: str, field: Field, value: object) -> Any:
    name = _checks.Argument(field.name, owner=cls_name)
    if value is None:
        if field.optional:
            return None
        raise _checks.ArgumentTypeError(name, f"required ({field.meaning}, {KINDS[field.kind]}); "
                                              f"this system has no form without it")
    if field.kind == "sigma":
        x = (_checks.sigma_time(name, value) if field.unit == "s"
             else _checks.non_negative(name, value, field.unit))
        _checks.warn_if_implausible(name, x, field.unit)
        return x
    return _CHECKS[field.kind](name, value)


def _rebuild(cls: type, parameters: dict[str, Any]) -> Any:
    return cls(**parameters)


def snake_case(name: str) -> str:
    """``TdoaBearing`` as ``tdoa_bearing``: a class's name in file and function names."""
    return "".join(f"_{c.lower()}" if c.isupper() else c for c in name).lstrip("_")


class ByValue:
    """Equal when of one class with equal values (the tuple ``_values``), and hashed alike."""

    __slots__ = ()
    _values: tuple

    def __eq__(self, other: object) -> bool:
        if type(other) is not type(self):
            return NotImplemented
        return self._values == other._values

    def __hash__(self) -> int:
        return hash((type(self).__name__, self._values))


class System(ByValue):
    """Base of the system classes: keyword construction, checks, repr, equality."""

    FIELDS: ClassVar[tuple[Field, ...]] = ()
    TITLE: ClassVar[str] = ""
    MEASUREMENTS: ClassVar[str] = ""
    NOTES: ClassVar[tuple[str, ...]] = ()
    C_EXPORT: ClassVar[str | None] = None
    C_EXPORT_NO_REFERENCE: ClassVar[str | None] = None
    _CORE: ClassVar[str] = ""  # the extension's function computing it
    # Whether a node's value uses only what its receivers see there (a network's), or
    # every measurement whatever the horizon (the fixed systems', visible or not).
    VALUES_FOLLOW_VISIBILITY: ClassVar[bool] = False

    __slots__ = ("_values",)

    def __init_subclass__(cls, **kwargs: Any) -> None:
        super().__init_subclass__(**kwargs)
        cls._CORE = snake_case(cls.__name__)
        parameters = [
            inspect.Parameter(f.name, inspect.Parameter.KEYWORD_ONLY) for f in cls.FIELDS
        ]
        cls.__signature__ = inspect.Signature(parameters)
        for index, field in enumerate(cls.FIELDS):
            setattr(cls, field.name, property(lambda self, k=index: self._values[k],
                                              doc=f"{field.meaning} ({field.unit})"))
        lines = [f"    {f.name} : {KINDS[f.kind]}, {f.unit}" +
                 (", or None (no reference station)" if f.optional else "") +
                 f"\n        {f.meaning}." for f in cls.FIELDS]
        cls.__doc__ = (f"{cls.TITLE}: {cls.MEASUREMENTS}\n\n"
                       f"Parameters (keyword only)\n-------------------------\n" + "\n".join(lines))

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        cls = type(self).__name__
        names = [f.name for f in self.FIELDS]
        if args:
            raise TypeError(f"{cls}: give the fields as keyword arguments ({', '.join(names)})")
        for key in kwargs:
            if key not in names:
                close = difflib.get_close_matches(key, names, n=1)
                hint = f"; did you mean {close[0]!r}?" if close else f"; expected {', '.join(names)}"
                raise TypeError(f"{cls}: unknown argument {key!r}{hint}")
        values = []
        for field in self.FIELDS:
            if field.name not in kwargs:
                # Even an optional station is named: left out by oversight it would
                # silently select the other system.
                other = f"; {field.name}=None for the system without one" if field.optional else ""
                raise TypeError(f"{cls}: missing {field.name} ({field.meaning}, "
                                f"{KINDS[field.kind]}, {field.unit}){other}")
            values.append(_check(cls, field, kwargs.get(field.name)))
        object.__setattr__(self, "_values", tuple(values))
        if "reference" in names:
            check_reference(cls, self.reference, satellites(self))

    def __reduce__(self) -> tuple:
        # Rebuilt through the keyword constructor, so a pickled system (sent to another
        # process, say) is checked again like any new one.
        return (_rebuild, (type(self), self.parameters()))

    def __setattr__(self, name: str, value: object) -> None:
        raise AttributeError(f"{type(self).__name__} is immutable; use replace({name}=...)")

    def replace(self, **changes: Any) -> System:
        """A copy with some fields changed, checked like a new system."""
        return type(self)(**{**self.parameters(), **changes})

    def parameters(self) -> dict[str, Any]:
        """The fields in the order of ``FIELDS``, as checked (floats and tuples of floats)."""
        return {f.name: v for f, v in zip(self.FIELDS, self._values)}

    @property
    def has_reference(self) -> bool:
        return any(f.name == "reference" for f in self.FIELDS) and self.reference is not None

    @property
    def c_export(self) -> str | None:
        """The C export that computes this system's map from the same values; None for a
        system the C interface does not offer."""
        if self.C_EXPORT_NO_REFERENCE is not None and self.reference is None:
            return self.C_EXPORT_NO_REFERENCE
        return self.C_EXPORT

    def receivers(self) -> list[Receiver]:
        """Stations, reference station and sub-satellite points, in field order."""
        marks = []
        for field, value in zip(self.FIELDS, self._values):
            if value is None:
                continue
            if field.kind == "geodetic":
                role = "reference" if field.name == "reference" else "station"
                marks.append(Receiver(field.name, role, value[0], value[1]))
            elif field.kind in ("ecef", "state"):
                position = value if field.kind == "ecef" else value[0]
                lon, lat, _ = ecef_to_geodetic(*position)
                marks.append(Receiver(field.name, "sub-satellite point", lon, lat))
        return marks

    def to_attrs(self) -> dict[str, Any]:
        """The system as flat attributes (names with units, floats), e.g. for NetCDF."""
        attrs: dict[str, Any] = {"system": type(self).__name__}
        if self.c_export is not None:
            attrs["c_export"] = self.c_export
        for field, value in zip(self.FIELDS, self._values):
            if value is None:
                continue
            if field.kind == "geodetic":
                parts = zip(("lon_deg", "lat_deg", "height_m"), value)
            elif field.kind == "ecef":
                parts = zip(("x_m", "y_m", "z_m"), value)
            elif field.kind == "state":
                parts = zip(("x_m", "y_m", "z_m", "vx_mps", "vy_mps", "vz_mps"),
                            value[0] + value[1])
            else:
                attrs[field.name] = value
                continue
            attrs.update((f"{field.name}_{suffix}", v) for suffix, v in parts)
        return attrs

    def _compute(self, grid: _core.Grid, threads: int, out: Any = None, *,
                 mask_deg: float | None) -> Any:
        """The map over the grid, the library's own buffer; or written into ``out``. The
        fixed systems' values do not depend on the mask; their reference must still see
        every satellite above it."""
        check_reference(type(self).__name__, self.reference if self.has_reference else None,
                        satellites(self), mask_deg)
        return getattr(_core, self._CORE)(grid=grid, threads=threads, out=out, **self.parameters())

    def _compute_error_maps(self, grid: _core.Grid, threads: int, out: Any = None, *,
                            mask_deg: float | None) -> Any:
        """Every error product's map over the grid, by name, each the library's own buffer;
        or written into ``out``, one array per product in ``_core.ERROR_PRODUCTS``' order."""
        check_reference(type(self).__name__, self.reference if self.has_reference else None,
                        satellites(self), mask_deg)
        return getattr(_core, self._CORE)(grid=grid, threads=threads, out=out, **self.parameters(),
                                          error_maps=True)

    def horizons(self, lat_deg: np.ndarray, lon_deg: np.ndarray, mask_deg: float | None) -> list:
        """Where a receiver whose sight changes the map stops seeing the nodes, to draw: none
        for the fixed systems, whose nodes hide behind the horizon whole (``visible``)."""
        return []

    def _visibility(self, lat_deg: np.ndarray, lon_deg: np.ndarray, mask_deg: float | None) -> Visibility:
        """Which nodes of the grid on these axes see every satellite above the mask."""
        return of_grid(self, lat_deg, lon_deg, mask_deg)

    def __repr__(self) -> str:
        fields = ", ".join(f"{f.name}={v!r}" for f, v in zip(self.FIELDS, self._values))
        return f"{type(self).__name__}({fields})"

    @classmethod
    def describe(cls) -> str:
        """A few lines for people: what the system measures and each field with its unit."""
        width = max(len(f.name) for f in cls.FIELDS)
        rows = [f"  {f.name:<{width}}  {f.unit:<11}  {f.meaning}" +
                ("; None: no reference station" if f.optional else "") for f in cls.FIELDS]
        exports = ", ".join(e for e in (cls.C_EXPORT, cls.C_EXPORT_NO_REFERENCE) if e)
        name = f"{cls.__name__} ({exports})" if exports else cls.__name__
        return f"{name}: {cls.MEASUREMENTS}\n" + "\n".join(rows)


_REFERENCE = "reference station, whose signal corrects the measurements"
_SAT_POS = "satellite position error per axis"
_SAT_VEL = "satellite velocity error per axis"


class TwoStationBearing(System):
    TITLE = "Two-station bearing"
    MEASUREMENTS = "two bearings (azimuths from local north) from direction-finding stations"
    NOTES = (
        "bearings are azimuths from each station's local north towards east",
        "no fix along the line through both stations",
    )
    C_EXPORT = "GDOP_Matrix_2CX"
    FIELDS = (
        _geodetic("station1", "DF 1", "first direction-finding station"),
        _geodetic("station2", "DF 2", "second direction-finding station"),
        _sigma("sigma_bearing1_deg", "deg", "σθ1", "bearing error of the first station"),
        _sigma("sigma_bearing2_deg", "deg", "σθ2", "bearing error of the second station"),
    )


class TdoaBearing(System):
    TITLE = "Time difference and bearing"
    MEASUREMENTS = ("the time difference between a satellite and a ground station, and the "
                    "bearing of a direction-finding station")
    NOTES = (
        "sigma_time_s is per time difference: doubled with a reference, single without",
        "the satellite's position error also enters the bearing's variance (rows v, v of "
        "its sensitivity): material without a reference from about 1 km",
    )
    C_EXPORT = "GDOP_Matrix_XD_CX"
    C_EXPORT_NO_REFERENCE = "GDOP_Matrix_XD_CX_NoRef"
    FIELDS = (
        _ecef("satellite", "S", "satellite receiving the emitter"),
        _geodetic("ground_station", "ground station", "ground station receiving the emitter"),
        _geodetic("df_station", "DF", "direction-finding station"),
        _geodetic("reference", "reference", _REFERENCE, optional=True),
        _sigma("sigma_time_s", "s", "σt", "time-difference error"),
        _sigma("sigma_bearing_deg", "deg", "σθ", "bearing error"),
        _sigma("sigma_sat_pos_m", "m", "σs", _SAT_POS),
    )


class ThreeSatelliteTdoa(System):
    TITLE = "Three-satellite TDOA"
    MEASUREMENTS = "two time differences through three satellites, the first common to both"
    NOTES = (
        "sigma_time_s is doubled with and without a reference: per difference with one, "
        "per arrival time without; with sigma_sat_pos_m = 0 both give the same map",
    )
    C_EXPORT = "GDOP_Matrix_3X_2DTO"
    C_EXPORT_NO_REFERENCE = "GDOP_Matrix_3X_2DTO_NoRef"
    FIELDS = (
        _ecef("sat1", "S1", "first satellite, common to both differences"),
        _ecef("sat2", "S2", "second satellite"),
        _ecef("sat3", "S3", "third satellite"),
        _geodetic("reference", "reference", _REFERENCE, optional=True),
        _sigma("sigma_time_s", "s", "σt", "time-difference error"),
        _sigma("sigma_sat_pos_m", "m", "σs", _SAT_POS),
    )


class TdoaFdoa(System):
    TITLE = "TDOA and FDOA"
    MEASUREMENTS = ("one time difference and one frequency difference through two moving "
                    "satellites, corrected with a reference station on its own carrier")
    NOTES = (
        "sigma_time_s and sigma_freq_hz are per difference, doubled by the reference",
        "sign convention: the time row is a negated gradient, the frequency row a true one, "
        "so the satellite-position correlation of the two enters with its sign flipped "
        "(exact when sigma_sat_pos_m = 0; about 1 % with a distant reference and 10 km)",
    )
    C_EXPORT = "GDOP_Matrix_DTFO"
    FIELDS = (
        _state("sat1", "S1", "first satellite, position and Earth-fixed velocity"),
        _state("sat2", "S2", "second satellite, position and Earth-fixed velocity"),
        _geodetic("reference", "reference", _REFERENCE),
        _sigma("sigma_time_s", "s", "σt", "time-difference error"),
        _sigma("sigma_freq_hz", "Hz", "σf", "frequency-difference error"),
        _sigma("sigma_sat_pos_m", "m", "σs", _SAT_POS),
        _sigma("sigma_sat_vel_mps", "m/s", "σv", _SAT_VEL),
        _carrier("emitter_carrier_hz", "fE", "the emitter's carrier frequency"),
        _carrier("reference_carrier_hz", "fR", "the reference station's carrier frequency"),
    )


class ThreeSatelliteFdoa(System):
    TITLE = "Three-satellite FDOA"
    MEASUREMENTS = ("two frequency differences through three moving satellites, the first "
                    "common to both, corrected with a reference station on its own carrier")
    NOTES = (
        "sigma_freq_hz is per difference, doubled by the reference",
        "a fix needs satellites whose Earth-fixed velocities differ",
    )
    C_EXPORT = "GDOP_Matrix_3X_2DFO"
    FIELDS = (
        _state("sat1", "S1", "first satellite, common to both differences"),
        _state("sat2", "S2", "second satellite, position and Earth-fixed velocity"),
        _state("sat3", "S3", "third satellite, position and Earth-fixed velocity"),
        _geodetic("reference", "reference", _REFERENCE),
        _sigma("sigma_freq_hz", "Hz", "σf", "frequency-difference error"),
        _sigma("sigma_sat_pos_m", "m", "σs", _SAT_POS),
        _sigma("sigma_sat_vel_mps", "m/s", "σv", _SAT_VEL),
        _carrier("emitter_carrier_hz", "fE", "the emitter's carrier frequency"),
        _carrier("reference_carrier_hz", "fR", "the reference station's carrier frequency"),
    )


class SatelliteGroundTdoa(System):
    TITLE = "Satellites and ground-station TDOA"
    MEASUREMENTS = ("two time differences through two satellites and a ground station "
                    "(S1 - S2 and S1 - G)")
    NOTES = (
        "sigma_time_s is per time difference: doubled with a reference, single without",
        "the ground station's position carries no error",
    )
    C_EXPORT = "GDOP_Matrix_2X1D"
    C_EXPORT_NO_REFERENCE = "GDOP_Matrix_2X1D_NoRef"
    FIELDS = (
        _ecef("sat1", "S1", "first satellite, common to both differences"),
        _ecef("sat2", "S2", "second satellite"),
        _geodetic("ground_station", "ground station", "ground station receiving the emitter"),
        _geodetic("reference", "reference", _REFERENCE, optional=True),
        _sigma("sigma_time_s", "s", "σt", "time-difference error"),
        _sigma("sigma_sat_pos_m", "m", "σs", _SAT_POS),
    )


SYSTEMS: tuple[type[System], ...] = (
    TwoStationBearing, TdoaBearing, ThreeSatelliteTdoa, TdoaFdoa, ThreeSatelliteFdoa,
    SatelliteGroundTdoa,
)
