"""Networks: any number and mix of receivers and of bearings, time and frequency differences.

A ``Station`` is fixed to the Earth, a ``Satellite`` has an Earth-fixed state; a
``Network`` names its receivers and lists its measurements between them. The library
computes the bound of an emitter at ``emitter_height_m`` on the tangent plane,
P = (G^T Q^-1 G)^-1, from the measurements each node can use (those whose receivers all
see it). ``compute_map`` and ``error_maps`` take a network as they take the six systems.
"""

from __future__ import annotations

import inspect
from typing import Any

from . import _checks, _core
from ._geo import ecef_to_geodetic
from ._systems import ByValue, Receiver, System
from .outputs import netcdf_holds

MEASUREMENT_KINDS = ("bearing", "tdoa", "fdoa")

_NETWORK_DOC = """A network of receivers and measurements between them.

    Parameters (keyword only)
    -------------------------
    receivers : {name: Station | Satellite}
    measurements : sequence of ("bearing", station), ("tdoa", a, b) or ("fdoa", a, b)
        A time difference is (r_a - r_b) / c, a frequency difference
        (f / c)(rdot_b - rdot_a); differences of one kind must not close a loop.
    carrier_hz : the emitter's carrier, needed by frequency differences
    reference : (lon_deg, lat_deg, height_m) of a transmitter whose signal corrects every
        time and frequency difference, or None
    reference_carrier_hz : its carrier (None: the emitter's)
    emitter_height_m : the emitter's height above the ellipsoid
    elevation_mask_deg : the least elevation at which a satellite sees a node
    """


def _figure(name: str, value: object, unit: str) -> float | None:
    """An error figure given (checked as not negative) or None."""
    if value is None:
        return None
    if unit == "s":
        return _checks.sigma_time(name, value)
    return _checks.non_negative(name, value, unit)


def _positive(name: str, value: object, unit: str) -> float | None:
    if value is None:
        return None
    x = _checks.real(name, value)
    if not x > 0.0:
        raise ValueError(f"{name}: expected a positive {unit}, got {x!r}")
    return x


class _Value(ByValue):
    """Keyword construction, immutability, value equality and pickling of a receiver."""

    __slots__ = ("_values",)
    _NAMES: tuple[str, ...] = ()

    def __setattr__(self, name: str, value: object) -> None:
        raise AttributeError(f"{type(self).__name__} is immutable; use replace({name}=...)")

    def parameters(self) -> dict[str, Any]:
        return dict(zip(self._NAMES, self._values))

    def replace(self, **changes: Any) -> Any:
        return type(self)(**{**self.parameters(), **changes})

    def __reduce__(self) -> tuple:
        return (_rebuild, (type(self), self.parameters()))

    def __repr__(self) -> str:
        fields = ", ".join(f"{k}={v!r}" for k, v in self.parameters().items())
        return f"{type(self).__name__}({fields})"

    def __getattr__(self, name: str) -> Any:
        if name in type(self)._NAMES:
            return self._values[type(self)._NAMES.index(name)]
        raise AttributeError(f"{type(self).__name__} has no attribute {name!r}")


def _rebuild(cls: type, parameters: dict[str, Any]) -> Any:
    return cls(**parameters)


class Station(_Value):
    """A receiver fixed to the Earth at ``position`` (lon_deg, lat_deg, height_m).

    ``sigma_bearing_deg`` (deg), ``sigma_time_s`` (s) and ``sigma_freq_hz`` (Hz) are its
    errors for the measurements that need them (None: it makes none of that kind);
    ``max_range_m`` limits the nodes it sees (None: every node).
    """

    _NAMES = ("position", "sigma_bearing_deg", "sigma_time_s", "sigma_freq_hz", "max_range_m")

    def __init__(self, *, position: Any, sigma_bearing_deg: Any = None, sigma_time_s: Any = None,
                 sigma_freq_hz: Any = None, max_range_m: Any = None) -> None:
        values = (
            _checks.geodetic_point("Station: position", position),
            _figure("Station: sigma_bearing_deg", sigma_bearing_deg, "deg"),
            _figure("Station: sigma_time_s", sigma_time_s, "s"),
            _figure("Station: sigma_freq_hz", sigma_freq_hz, "Hz"),
            _positive("Station: max_range_m", max_range_m, "range in metres"),
        )
        object.__setattr__(self, "_values", values)


class Satellite(_Value):
    """A receiver in orbit: ``state`` ((x, y, z), (vx, vy, vz)), Earth-fixed metres and
    metres per second, as ``geostationary`` and ``states_from_tle`` give it.

    ``sigma_time_s`` and ``sigma_freq_hz`` are its measurement errors (None: none of that
    kind); ``sigma_pos_m`` and ``sigma_vel_mps`` its ephemeris errors per axis.
    """

    _NAMES = ("state", "sigma_time_s", "sigma_freq_hz", "sigma_pos_m", "sigma_vel_mps")

    def __init__(self, *, state: Any, sigma_time_s: Any = None, sigma_freq_hz: Any = None,
                 sigma_pos_m: Any = 0.0, sigma_vel_mps: Any = 0.0) -> None:
        values = (
            _checks.state("Satellite: state", state),
            _figure("Satellite: sigma_time_s", sigma_time_s, "s"),
            _figure("Satellite: sigma_freq_hz", sigma_freq_hz, "Hz"),
            _checks.non_negative("Satellite: sigma_pos_m", sigma_pos_m, "m"),
            _checks.non_negative("Satellite: sigma_vel_mps", sigma_vel_mps, "m/s"),
        )
        object.__setattr__(self, "_values", values)


def _measurement(index: int, m: object) -> tuple[str, ...]:
    name = f"Network: measurements[{index}]"
    if isinstance(m, (str, bytes)) or not hasattr(m, "__iter__"):
        raise TypeError(f"{name}: expected a tuple such as ('bearing', 'df1') or ('tdoa', 's1', 's2'), "
                        f"got {_checks.describe(m)}")
    items = tuple(m)
    if not items or items[0] not in MEASUREMENT_KINDS:
        raise ValueError(f"{name}: the first item is the kind, one of {', '.join(MEASUREMENT_KINDS)}; got {items!r}")
    count = 2 if items[0] == "bearing" else 3
    if len(items) != count or not all(isinstance(r, str) for r in items[1:]):
        what = "one station's name" if count == 2 else "two receivers' names"
        raise ValueError(f"{name}: a {items[0]} names {what}, got {items!r}")
    return tuple(str(x) for x in items)


class Network(System):
    # Its docstring is _NETWORK_DOC, set below once the base class has written its own.
    TITLE = "Network"
    MEASUREMENTS = "any number and mix of bearings, time differences and frequency differences"
    NOTES = (
        "the emitter is held at emitter_height_m: the bound lives on the node's tangent plane, "
        "P = (G^T Q^-1 G)^-1 over the measurements whose receivers all see the node",
        "error figures are per receiver: a difference has the variance of both, and differences "
        "through a common receiver covary through it; a reference doubles every difference's noise",
        "satellite ephemeris errors enter every difference through the satellite, less their "
        "value at the reference; differences of one kind must not close a loop",
        "a satellite sees a node above the network's own elevation_mask_deg, a station within "
        "max_range_m; a measurement a node cannot use adds nothing there, so a network's maps "
        "are visible everywhere",
    )
    _NAMES = ("receivers", "measurements", "carrier_hz", "reference", "reference_carrier_hz",
              "emitter_height_m", "elevation_mask_deg")

    def __init__(self, *args: Any, receivers: Any, measurements: Any, carrier_hz: Any = None,
                 reference: Any = None, reference_carrier_hz: Any = None, emitter_height_m: Any = 0.0,
                 elevation_mask_deg: Any = 0.0) -> None:
        if args:
            raise TypeError("Network: give the fields as keyword arguments (receivers=, measurements=, ...)")
        if not isinstance(receivers, dict) or not receivers:
            raise TypeError(f"Network: receivers: expected a dict {{name: Station or Satellite}}, "
                            f"got {_checks.describe(receivers)}")
        for name, r in receivers.items():
            if not isinstance(name, str) or not name:
                raise TypeError(f"Network: receivers: a receiver's name is a non-empty string, got {name!r}")
            if not isinstance(r, (Station, Satellite)):
                raise TypeError(f"Network: receivers[{name!r}]: expected a Station or a Satellite, "
                                f"got {_checks.describe(r)}")
        if measurements is None or isinstance(measurements, (str, bytes)) or not hasattr(measurements, "__iter__"):
            raise TypeError(f"Network: measurements: expected a sequence of tuples, got {_checks.describe(measurements)}")
        mask = _checks.real("Network: elevation_mask_deg", elevation_mask_deg)
        if not -90.0 <= mask <= 90.0:
            raise ValueError(f"Network: elevation_mask_deg: expected an angle within [-90, 90], got {mask!r}")
        values = (
            tuple(receivers.items()),
            tuple(_measurement(k, m) for k, m in enumerate(measurements)),
            None if carrier_hz is None else _checks.carrier("Network: carrier_hz", carrier_hz),
            None if reference is None else _checks.geodetic_point("Network: reference", reference),
            None if reference_carrier_hz is None else _checks.carrier("Network: reference_carrier_hz",
                                                                       reference_carrier_hz),
            _checks.real("Network: emitter_height_m", emitter_height_m),
            mask,
        )
        object.__setattr__(self, "_values", values)
        try:
            _core.check_network(*self._core_arguments())
        except ValueError as e:
            raise ValueError(str(e).replace("gdop: Network: ", "Network: ")) from None

    # receivers() is the marks of every system; the receivers given are in parameters().
    def __getattr__(self, name: str) -> Any:
        if name in Network._NAMES[1:]:
            return self._values[Network._NAMES.index(name)]
        raise AttributeError(f"Network has no attribute {name!r}")

    def _core_arguments(self) -> tuple:
        receivers, measurements, carrier, reference, reference_carrier, height, mask = self._values
        stations = [(n, *r._values) for n, r in receivers if isinstance(r, Station)]
        satellites = [(n, *r._values) for n, r in receivers if isinstance(r, Satellite)]
        rows = [(m[0], m[1], m[2] if len(m) > 2 else "") for m in measurements]
        return stations, satellites, rows, carrier, reference, reference_carrier, height, mask

    def _compute(self, grid: _core.Grid, threads: int, out: Any = None) -> Any:
        return _core.network(grid, threads, out, *self._core_arguments())

    def _compute_error_maps(self, grid: _core.Grid, threads: int, out: Any = None) -> Any:
        return _core.network(grid, threads, out, *self._core_arguments(), error_maps=True)

    def moved(self, states: dict[str, Any]) -> Network:
        """The network with the named satellites at new states, e.g. along their orbits."""
        receivers = dict(self._values[0])
        for name, state in states.items():
            receivers[name] = receivers[name].replace(state=state)
        return self.replace(receivers=receivers)

    def parameters(self) -> dict[str, Any]:
        values = dict(zip(Network._NAMES, self._values))
        values["receivers"] = dict(values["receivers"])
        values["measurements"] = list(values["measurements"])
        return values

    def replace(self, **changes: Any) -> Network:
        return Network(**{**self.parameters(), **changes})

    def __reduce__(self) -> tuple:
        return (_rebuild, (Network, self.parameters()))

    @property
    def has_reference(self) -> bool:
        return self._values[3] is not None

    @property
    def c_export(self) -> None:
        return None  # the C interface offers no network

    def receivers(self) -> list[Receiver]:  # type: ignore[override]
        """Every receiver by its name (direction-finding and other ground stations where
        they stand, satellites at their sub-satellite points) and the reference, to mark
        on a map."""
        marks = []
        bearings = {m[1] for m in self._values[1] if m[0] == "bearing"}
        for name, r in self._values[0]:
            if isinstance(r, Station):
                role = "station" if name in bearings else "ground station"
                marks.append(Receiver(name, role, r.position[0], r.position[1]))
            else:
                lon, lat, _ = ecef_to_geodetic(*r.state[0])
                marks.append(Receiver(name, "sub-satellite point", lon, lat))
        if self.has_reference:
            marks.append(Receiver("reference", "reference", self._values[3][0], self._values[3][1]))
        return marks

    def attribute_keys(self) -> dict[str, str]:
        """By each receiver's name, the key its attributes begin with (``to_attrs``): the
        name itself where NetCDF holds every attribute name made from it, else
        ``receiver1``, ``receiver2``, ... in turn (skipping the receivers' own names), the
        name then kept in ``receiver1_name``."""
        names = [name for name, _ in self._values[0]]
        keys, count = {}, 0
        for name, r in self._values[0]:
            if all(netcdf_holds(key) for key in _receiver_attrs(name, r)):
                keys[name] = name
                continue
            count += 1
            while f"receiver{count}" in names:
                count += 1
            keys[name] = f"receiver{count}"
        return keys

    def to_attrs(self) -> dict[str, Any]:
        """The network as flat attributes, numbers and strings with units in their names
        (``df1_lon_deg``, ``s1_vx_mps``, ``s1_sigma_time_s``), e.g. for NetCDF; each receiver's
        by its key (``attribute_keys``), its name unless NetCDF could not hold that there."""
        attrs: dict[str, Any] = {"system": "Network",
                                 "measurements": "; ".join(" ".join(m) for m in self._values[1])}
        keys = self.attribute_keys()
        for name, r in self._values[0]:
            if keys[name] != name:
                attrs[f"{keys[name]}_name"] = name
            attrs.update(_receiver_attrs(keys[name], r))
        for key, value in zip(Network._NAMES[2:], self._values[2:]):
            if key == "reference" and value is not None:
                attrs.update((f"reference_{p}", v) for p, v in zip(("lon_deg", "lat_deg", "height_m"), value))
            elif value is not None:
                attrs[key] = value
        return attrs

    def __repr__(self) -> str:
        fields = ", ".join(f"{k}={v!r}" for k, v in self.parameters().items())
        return f"Network({fields})"

    # Receivers compare as a dict does, in any order: their order changes no map.
    def _compared(self) -> tuple:
        return (frozenset(self._values[0]), *self._values[1:])

    def __eq__(self, other: object) -> bool:
        if type(other) is not Network:
            return NotImplemented
        return self._compared() == other._compared()

    def __hash__(self) -> int:
        return hash(("Network", self._compared()))

    @classmethod
    def describe(cls) -> str:
        return (f"Network: {cls.MEASUREMENTS}\n"
                f"  receivers             {{name: Station(position=, sigma_bearing_deg=, sigma_time_s=, "
                f"sigma_freq_hz=, max_range_m=) or Satellite(state=, sigma_time_s=, sigma_freq_hz=, "
                f"sigma_pos_m=, sigma_vel_mps=)}}\n"
                f"  measurements          [('bearing', s), ('tdoa', a, b), ('fdoa', a, b), ...]\n"
                f"  carrier_hz            Hz, the emitter's carrier (frequency differences)\n"
                f"  reference             deg, deg, m; corrects every difference\n"
                f"  reference_carrier_hz  Hz, the reference's carrier\n"
                f"  emitter_height_m      m above the ellipsoid\n"
                f"  elevation_mask_deg    deg, the least elevation a satellite sees a node at")


def _receiver_attrs(key: str, receiver: Station | Satellite) -> dict[str, Any]:
    """A receiver's parameters as attributes whose names begin with ``key``."""
    attrs = {}
    for field, value in receiver.parameters().items():
        if field == "position":
            attrs.update((f"{key}_{p}", v) for p, v in zip(("lon_deg", "lat_deg", "height_m"), value))
        elif field == "state":
            attrs.update((f"{key}_{p}", v) for p, v in
                         zip(("x_m", "y_m", "z_m", "vx_mps", "vy_mps", "vz_mps"), value[0] + value[1]))
        elif value is not None:
            attrs[f"{key}_{field}"] = value
    return attrs


# The base class writes a signature and a text from FIELDS, which a network has not: its
# own are the keyword arguments above (the positional catch-all only says to name them).
Network.__doc__ = _NETWORK_DOC
Network.__signature__ = inspect.Signature(
    [p for p in inspect.signature(Network.__init__).parameters.values() if p.kind is p.KEYWORD_ONLY])
