"""The location systems: what every one offers, and the six fixed systems, one class each.

``System`` is what the maps, files, pictures, sweeps and series ask of a system; its two
shapes are ``FixedSystem``, whose six classes here are the one table of the package's
fixed systems, and ``Network`` (its own module). A system object holds the geometry and
the standard deviations of one system; it is immutable, prints as the call that makes
it, and compares by value. A fixed system's class describes itself to programs and to
people: ``FIELDS`` (name, type, unit, meaning of every keyword argument), ``TITLE``,
``MEASUREMENTS``, ``NOTES`` (what it assumes that the fields cannot say), and the C export
each form of the system computes like, where it has one. The catalogue, the scenario
files and the tests all read ``SYSTEMS``; a system's example scenario is
``scenarios/<snake_case name>.toml``, and its map is computed by the extension's function
of that snake-case name, called with the fields by keyword.
"""

from __future__ import annotations

import abc
import difflib
import inspect
from dataclasses import dataclass
from typing import Any, ClassVar, NamedTuple

import numpy as np

from . import _checks, _core
from ._geo import ecef_to_geodetic, turned_to_slot
from ._units import format_length, with_prefix
from .visibility import Dropped, Horizon, Visibility, check_reference, of_grid


@dataclass(frozen=True)
class Field:
    """One keyword argument of a system class.

    ``type`` is one of ``FIELD_TYPES``: ``"geodetic"`` (lon_deg, lat_deg, height_m), ``"ecef"``
    (x_m, y_m, z_m), ``"state"`` ((x_m, y_m, z_m), (vx_mps, vy_mps, vz_mps)), ``"sigma"``
    (a standard deviation, in ``unit``) or ``"carrier"`` (a frequency in Hz). ``optional``
    is true only for a reference station that may be None (the system without one); it is
    still given, as None, since one forgotten would silently select the other system.
    """

    name: str
    type: str
    unit: str
    meaning: str
    optional: bool = False
    symbol: str = ""  # how a picture names it: "σt", "fE" in a title; "DF 1", "S2" at a mark


FIELD_TYPES = {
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
        raise _checks.ArgumentTypeError(name, f"required ({field.meaning}, {FIELD_TYPES[field.type]}); "
                                              f"this system has no form without it")
    if field.type == "sigma":
        x = (_checks.sigma_time(name, value) if field.unit == "s"
             else _checks.non_negative(name, value, field.unit))
        _checks.warn_if_implausible(name, x, field.unit)
        return x
    return _CHECKS[field.type](name, value)


def _rebuild(cls: type, parameters: dict[str, Any]) -> Any:
    return cls(**parameters)


def snake_case(name: str) -> str:
    """``TdoaBearing`` as ``tdoa_bearing``: a class's name in file and function names."""
    return "".join(f"_{c.lower()}" if c.isupper() else c for c in name).lstrip("_")


class ByValue:
    """An immutable value made by keyword arguments (``parameters()``): changed by
    ``replace``, printed as the call that makes it, pickled as that call (so checked again
    when rebuilt), equal when of one class with equal values (the tuple ``_values``), and
    hashed alike."""

    __slots__ = ()
    _values: tuple

    def __setattr__(self, name: str, value: object) -> None:
        raise AttributeError(f"{type(self).__name__} is immutable; use replace({name}=...)")

    def replace(self, **changes: Any) -> Any:
        """A copy with some keyword arguments changed, checked like a new one."""
        return type(self)(**{**self.parameters(), **changes})

    def __reduce__(self) -> tuple:
        # Rebuilt through the keyword constructor, so a pickled value (sent to another
        # process, say) is checked again like any new one.
        return (_rebuild, (type(self), self.parameters()))

    def __repr__(self) -> str:
        fields = ", ".join(f"{k}={v!r}" for k, v in self.parameters().items())
        return f"{type(self).__name__}({fields})"

    def __eq__(self, other: object) -> bool:
        if type(other) is not type(self):
            return NotImplemented
        return self._values == other._values

    def __hash__(self) -> int:
        return hash((type(self).__name__, self._values))


# The parts of a geodetic point a sweep names: ``reference.lon_deg``, ``df1.height_m``.
POINT_PARTS = {"lon_deg": 0, "lat_deg": 1, "height_m": 2}


def parameter_text(field: Field, value: float) -> str:
    """A standard deviation or carrier for people: ``σt = 50 ns``, ``σθ = 1°``; its spaces
    do not break, so a wrapped title keeps each on one line."""
    symbol = field.symbol or field.name
    if field.unit == "deg":
        text = f"{symbol} = {value:g}°"
    elif field.unit == "m":
        text = f"{symbol} = {format_length(value)}"
    else:
        text = f"{symbol} = {with_prefix(value, field.unit)}"
    return text.replace(" ", "\u00a0")


class System(ByValue, abc.ABC):
    """What the maps, files, pictures, sweeps and series ask of every location system.

    Two shapes answer it alike: a ``FixedSystem`` (the six of ``SYSTEMS``, each described
    field by field and computed by its own model, bit for bit as its C export) and a
    ``Network`` (receivers by name and measurements between them, its bound computed on
    the tangent plane from what each node's receivers see). Use it to tell a system from
    anything else (``isinstance(x, gdopmap.System)``); what a system is, it says itself.
    """

    TITLE: ClassVar[str] = ""
    MEASUREMENTS: ClassVar[str] = ""
    NOTES: ClassVar[tuple[str, ...]] = ()
    # The keyword arguments described one by one, for programs and pictures; a network's
    # (receivers, measurements, options) are no such fields, and it has none.
    FIELDS: ClassVar[tuple[Field, ...]] = ()

    __slots__ = ("_values",)

    @abc.abstractmethod
    def parameters(self) -> dict[str, Any]:
        """The keyword arguments that make this system, as checked."""

    @property
    @abc.abstractmethod
    def has_reference(self) -> bool:
        """Whether a reference station corrects the measurements."""

    @property
    @abc.abstractmethod
    def c_export(self) -> str | None:
        """The C export that computes this system's map from the same values; None for a
        system the C interface does not offer."""

    @abc.abstractmethod
    def receivers(self) -> list[Receiver]:
        """The receivers to mark on a map: stations where they stand, satellites at their
        sub-satellite points, and the reference station."""

    @abc.abstractmethod
    def satellites(self) -> list[tuple[str, tuple[float, float, float]]]:
        """The satellites as (name, Earth-centred position), in the system's order."""

    @abc.abstractmethod
    def moved(self, states: dict[str, Any]) -> System:
        """The system with the named satellites at new Earth-fixed states ((x, y, z),
        (vx, vy, vz)), e.g. along their orbits; one that takes a position alone takes
        the state's position."""

    @abc.abstractmethod
    def to_attrs(self) -> dict[str, Any]:
        """The system as flat attributes (names with units, numbers and strings), e.g.
        for NetCDF."""

    @abc.abstractmethod
    def attribute_keys(self) -> dict[str, str]:
        """By each receiver's name, the key its attributes in ``to_attrs`` begin with."""

    @classmethod
    @abc.abstractmethod
    def describe(cls) -> str:
        """A few lines for people: what the system measures and each argument with its unit."""

    @abc.abstractmethod
    def heading(self) -> str:
        """The system's name for a title: ``Three-satellite TDOA with reference station``."""

    @abc.abstractmethod
    def in_words(self, leave_out: tuple[str, ...] = ()) -> str:
        """A title's line on what the system measures with: its error figures and carriers
        (but those named in ``leave_out``), or a network's measurements and receivers."""

    @abc.abstractmethod
    def sweep_parameters(self) -> list[str]:
        """The names ``vary`` takes: ``sigma_time_s``, ``reference.lon_deg``,
        ``sat2.slot_lon_deg``, ``df1.max_range_m`` ..."""

    @abc.abstractmethod
    def vary(self, name: str, value: float) -> System:
        """The system with the parameter ``name`` (one of ``sweep_parameters``) set to
        ``value``."""

    @abc.abstractmethod
    def _compute(self, grid: _core.Grid, threads: int, out: Any = None, *,
                 mask_deg: float | None) -> Any:
        """The GDOP map over the grid, the library's own buffer; or written into ``out``."""

    @abc.abstractmethod
    def _compute_error_maps(self, grid: _core.Grid, threads: int, out: Any = None, *,
                            mask_deg: float | None) -> Any:
        """Every error product's map over the grid, by name, each the library's own buffer;
        or written into ``out``, one array per product in ``_core.ERROR_PRODUCTS``' order."""

    @abc.abstractmethod
    def _visibility(self, lat_deg: np.ndarray, lon_deg: np.ndarray,
                    mask_deg: float | None) -> Visibility:
        """Which nodes of the grid on these axes see what the system measures with."""

    @abc.abstractmethod
    def counted_nodes(self, lat_deg: np.ndarray, lon_deg: np.ndarray,
                      mask_deg: float | None) -> np.ndarray:
        """The nodes of the grid on these axes whose value is the system's fix (the map's
        ``counted``), without working out anything more of their visibility."""

    @abc.abstractmethod
    def horizons(self, lat_deg: np.ndarray, lon_deg: np.ndarray,
                 mask_deg: float | None) -> list[Horizon]:
        """Where a receiver whose sight changes the map stops seeing the nodes, to draw."""

    @abc.abstractmethod
    def unused_measurements(self, gdop_map: Any) -> tuple[Dropped, ...]:
        """The measurements that no node of the map (a ``GdopMap`` of this system) uses."""

    def no_data_nodes(self, lat_deg: np.ndarray, lon_deg: np.ndarray) -> int:
        """Over terrain, the nodes of the grid on these axes whose paths cross no data or
        ground off the raster, counted clear there; 0 for a system without terrain."""
        return 0


class FixedSystem(System):
    """A system of fixed shape, one class each: keyword construction from ``FIELDS``, and
    its map computed by the extension's function named after the class."""

    C_EXPORT: ClassVar[str | None] = None
    C_EXPORT_NO_REFERENCE: ClassVar[str | None] = None
    _CORE: ClassVar[str] = ""  # the extension's function computing it

    __slots__ = ()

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
        lines = [f"    {f.name} : {FIELD_TYPES[f.type]}, {f.unit}" +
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
                                f"{FIELD_TYPES[field.type]}, {field.unit}){other}")
            values.append(_check(cls, field, kwargs.get(field.name)))
        object.__setattr__(self, "_values", tuple(values))
        if "reference" in names:
            check_reference(cls, self.reference, self.satellites())

    def parameters(self) -> dict[str, Any]:
        """The fields in the order of ``FIELDS``, as checked (floats and tuples of floats)."""
        return {f.name: v for f, v in zip(self.FIELDS, self._values)}

    @property
    def has_reference(self) -> bool:
        return any(f.name == "reference" for f in self.FIELDS) and self.reference is not None

    @property
    def c_export(self) -> str | None:
        if self.C_EXPORT_NO_REFERENCE is not None and self.reference is None:
            return self.C_EXPORT_NO_REFERENCE
        return self.C_EXPORT

    def receivers(self) -> list[Receiver]:
        """Stations, reference station and sub-satellite points, in field order."""
        marks = []
        for field, value in zip(self.FIELDS, self._values):
            if value is None:
                continue
            if field.type == "geodetic":
                role = _STATION_ROLES.get(field.name, "station")
                marks.append(Receiver(field.name, role, value[0], value[1]))
            elif field.type in ("ecef", "state"):
                position = value if field.type == "ecef" else value[0]
                lon, lat, _ = ecef_to_geodetic(*position)
                marks.append(Receiver(field.name, "sub-satellite point", lon, lat))
        return marks

    def satellites(self) -> list[tuple[str, tuple[float, float, float]]]:
        """By field name in field order."""
        found = []
        for field, value in zip(self.FIELDS, self._values):
            if field.type == "ecef":
                found.append((field.name, value))
            elif field.type == "state":
                found.append((field.name, value[0]))
        return found

    def moved(self, states: dict[str, Any]) -> FixedSystem:
        types = {f.name: f.type for f in self.FIELDS}
        changes = {}
        for name, state in states.items():
            if types.get(name) not in ("ecef", "state"):
                raise _checks.ArgumentValueError(
                    _checks.Argument(name, owner=type(self).__name__),
                    f"not a satellite of this system (its satellites: "
                    f"{', '.join(n for n, _ in self.satellites())})")
            changes[name] = state[0] if types[name] == "ecef" else state
        return self.replace(**changes)

    def to_attrs(self) -> dict[str, Any]:
        attrs: dict[str, Any] = {"system": type(self).__name__}
        if self.c_export is not None:
            attrs["c_export"] = self.c_export
        for field, value in zip(self.FIELDS, self._values):
            if value is None:
                continue
            if field.type == "geodetic":
                parts = zip(("lon_deg", "lat_deg", "height_m"), value)
            elif field.type == "ecef":
                parts = zip(("x_m", "y_m", "z_m"), value)
            elif field.type == "state":
                parts = zip(("x_m", "y_m", "z_m", "vx_mps", "vy_mps", "vz_mps"),
                            value[0] + value[1])
            else:
                attrs[field.name] = value
                continue
            attrs.update((f"{field.name}_{suffix}", v) for suffix, v in parts)
        return attrs

    def attribute_keys(self) -> dict[str, str]:
        """Each receiver's field name: its attributes begin with it."""
        return {f.name: f.name for f, v in zip(self.FIELDS, self._values)
                if f.type in _POINT_TYPES and v is not None}

    @classmethod
    def describe(cls) -> str:
        width = max(len(f.name) for f in cls.FIELDS)
        rows = [f"  {f.name:<{width}}  {f.unit:<11}  {f.meaning}" +
                ("; None: no reference station" if f.optional else "") for f in cls.FIELDS]
        exports = ", ".join(e for e in (cls.C_EXPORT, cls.C_EXPORT_NO_REFERENCE) if e)
        name = f"{cls.__name__} ({exports})" if exports else cls.__name__
        return f"{name}: {cls.MEASUREMENTS}\n" + "\n".join(rows)

    def heading(self) -> str:
        """The class's title and, where it has both forms, the one this is."""
        if not any(f.optional for f in self.FIELDS):
            return self.TITLE
        form = "with" if self.has_reference else "without"
        return f"{self.TITLE} {form} reference station"

    def in_words(self, leave_out: tuple[str, ...] = ()) -> str:
        # A swept figure (``leave_out``) has no one value to state.
        return ", ".join(parameter_text(f, v) for f, v in zip(self.FIELDS, self._values)
                         if f.type in ("sigma", "carrier") and f.name not in leave_out)

    def sweep_parameters(self) -> list[str]:
        """Each standard deviation and carrier by its field's name, each station's
        coordinate (``reference.lat_deg``) and each satellite's slot
        (``sat2.slot_lon_deg``: its state turned about the Earth's axis until it stands
        over that longitude, its inclination, phase and height kept)."""
        names = []
        for f in self.FIELDS:
            if f.type in ("sigma", "carrier"):
                names.append(f.name)
            elif f.type == "geodetic":
                names += [f"{f.name}.{p}" for p in POINT_PARTS]
            else:
                names.append(f"{f.name}.slot_lon_deg")
        return names

    def vary(self, name: str, value: float) -> FixedSystem:
        field_name, _, part = name.partition(".")
        field = next((f for f in self.FIELDS if f.name == field_name), None)
        if field is not None and not part and field.type in ("sigma", "carrier"):
            return self.replace(**{field_name: value})
        if field is not None and field.type == "geodetic" and part in POINT_PARTS:
            point = list(getattr(self, field_name) or ())
            if not point:
                raise _checks.ArgumentValueError(_checks.Argument(name),
                                                 f"this {type(self).__name__} has no {field_name}")
            point[POINT_PARTS[part]] = value
            return self.replace(**{field_name: tuple(point)})
        if field is not None and field.type in ("ecef", "state") and part == "slot_lon_deg":
            state = getattr(self, field_name)
            if field.type == "ecef":
                return self.replace(**{field_name: turned_to_slot((state, (0.0, 0.0, 0.0)), value)[0]})
            return self.replace(**{field_name: turned_to_slot(state, value)})
        raise _checks.ArgumentValueError(
            _checks.Argument(name), f"not a parameter of {type(self).__name__} (one of: "
                                    f"{', '.join(self.sweep_parameters())})")

    def _compute(self, grid: _core.Grid, threads: int, out: Any = None, *,
                 mask_deg: float | None) -> Any:
        # The fixed systems' values do not depend on the mask; their reference must
        # still see every satellite above it.
        check_reference(type(self).__name__, self.reference if self.has_reference else None,
                        self.satellites(), mask_deg)
        return getattr(_core, self._CORE)(grid=grid, threads=threads, out=out, **self.parameters())

    def _compute_error_maps(self, grid: _core.Grid, threads: int, out: Any = None, *,
                            mask_deg: float | None) -> Any:
        check_reference(type(self).__name__, self.reference if self.has_reference else None,
                        self.satellites(), mask_deg)
        return getattr(_core, self._CORE)(grid=grid, threads=threads, out=out, **self.parameters(),
                                          error_maps=True)

    def _visibility(self, lat_deg: np.ndarray, lon_deg: np.ndarray, mask_deg: float | None) -> Visibility:
        """Which nodes of the grid on these axes see every satellite above the mask."""
        return of_grid(self, lat_deg, lon_deg, mask_deg)

    def counted_nodes(self, lat_deg: np.ndarray, lon_deg: np.ndarray,
                      mask_deg: float | None) -> np.ndarray:
        """The nodes that see every satellite: elsewhere the value is arithmetic on a line
        of sight through the Earth."""
        return of_grid(self, lat_deg, lon_deg, mask_deg).visible

    def horizons(self, lat_deg: np.ndarray, lon_deg: np.ndarray, mask_deg: float | None) -> list[Horizon]:
        """None: a fixed system's nodes hide behind the horizon whole (``visible``)."""
        return []

    def unused_measurements(self, gdop_map: Any) -> tuple[Dropped, ...]:
        """None: every node uses every measurement, seen or not."""
        return ()


# The types of field that are a receiver's place.
_POINT_TYPES = ("geodetic", "ecef", "state")
# The roles of the stations that are not direction-finding ones, by field name.
_STATION_ROLES = {"reference": "reference", "ground_station": "ground station"}


_REFERENCE = "reference station, whose signal corrects the measurements"
_SAT_POS = "satellite position error per axis"
_SAT_VEL = "satellite velocity error per axis"


class TwoStationBearing(FixedSystem):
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


class TdoaBearing(FixedSystem):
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


class ThreeSatelliteTdoa(FixedSystem):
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


class TdoaFdoa(FixedSystem):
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


class ThreeSatelliteFdoa(FixedSystem):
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


class SatelliteGroundTdoa(FixedSystem):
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


SYSTEMS: tuple[type[FixedSystem], ...] = (
    TwoStationBearing, TdoaBearing, ThreeSatelliteTdoa, TdoaFdoa, ThreeSatelliteFdoa,
    SatelliteGroundTdoa,
)
