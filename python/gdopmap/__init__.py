"""GDOP maps of passive emitter-location systems, as NumPy arrays.

Describe a system with one of the system classes, then compute its map over an area::

    import gdopmap
    system = gdopmap.TwoStationBearing(station1=(110.0, 30.0, 0.0), station2=(111.0, 30.0, 0.0),
                                       sigma_bearing1_deg=1.0, sigma_bearing2_deg=1.0)
    m = gdopmap.compute_map(system, area=(29.0, 32.0, 109.0, 112.0), step_deg=0.05)
    m.values      # float64 (lat_count, lon_count), metres; +inf no fix, NaN on a receiver
    m.visible     # bool, the same shape: every satellite at or above elevation_mask_deg
    m.summary     # min / median / max over the visible nodes with a fix, and the counts

Units: angles in degrees, lengths in metres, times in seconds, frequencies in hertz. A
geodetic point is ``(lon_deg, lat_deg, height_m)``, longitude first; an Earth-centred
point ``(x_m, y_m, z_m)``; a satellite state ``(position, velocity)`` on Earth-fixed axes;
an area ``(lat_min, lat_max, lon_min, lon_max)``, latitude first. The values are bit for
bit those of the library's C exports for the same input. ``geodetic_to_ecef`` converts on
the library's own ellipsoid (semi-major axis 6378137.4 m, not WGS-84) and
``geostationary`` gives a satellite's Earth-fixed state from its slot longitude.

Describing systems to programs
------------------------------
``SYSTEMS`` lists the system classes. Each class has:

- ``FIELDS``: a tuple of ``Field(name, type, unit, meaning, optional, symbol)``, one per
  keyword argument, in the C++ field order. ``type`` is ``"geodetic"``, ``"ecef"``,
  ``"state"``, ``"sigma"`` (a standard deviation in ``unit``) or ``"carrier"`` (Hz);
  ``FIELD_TYPES`` says each in words. ``optional`` is true for a reference station that may be
  None; ``symbol`` names the field in a picture (``σt`` in a title, ``DF 1`` at a mark).
- ``TITLE`` (a short name), ``MEASUREMENTS`` (what it measures, one phrase), ``NOTES``
  (what it assumes that the fields cannot say), ``C_EXPORT`` and
  ``C_EXPORT_NO_REFERENCE`` (the C functions it matches; None where there is none), and
  ``describe()`` (a few lines of text with every field and unit).

and each system object, fixed or a ``Network``, is a ``System`` and has ``parameters()``
(keyword argument to checked value), ``receivers()`` (a list of ``Receiver(name, role,
lon_deg, lat_deg)`` to mark on a map: stations, the reference station and sub-satellite
points, role ``"station"`` (direction finding), ``"ground station"``, ``"reference"``,
``"sub-satellite point"`` or, in a network, ``"unused receiver"``), ``satellites()``
(name and Earth-centred position), ``moved(states)`` (its satellites at new states),
``to_attrs()`` (flat attributes with units in their names, as ``to_xarray`` stores them),
``sweep_parameters()`` and ``vary(name, value)`` (what ``parameter_sweep`` varies),
``c_export`` and ``replace(**changes)``. ``FixedSystem`` is the base of the six classes.

Error maps
----------
``error_maps(system, area, step_deg)`` gives an ``xarray.Dataset`` of every error product
(``gdop_m``, ``cep50_m``, ``cep90_m``, ``semi_major_m``, ``semi_minor_m``,
``orientation_deg``, ``sigma_up_m``) on the same grid; ``compute_error_maps`` gives them
as an ``ErrorMaps`` that also holds the system (``.gdop`` is the ``GdopMap``, ``.maps``
the arrays by name, ``.to_xarray()`` that Dataset). ``ellipse_scale(p)`` turns the
1-sigma ellipse into the one holding the probability p.

Link budgets
------------
A ``Network`` with an ``emitter=Emitter(eirp_dbw=, carrier_hz=, bandwidth_hz=,
duration_s=)`` takes the errors of its receivers with ``link=Link(...)`` (stations also
``direction_finder=DirectionFinder(...)``) from the signal, node by node: each receiver's
SNR from the distance, Stein's bounds for time and frequency differences, the direction
finder's for bearings, the fixed figures beside a link as floors; a receiver hears a node
where its output SNR reaches ``detection_snr_db``. ``link_maps(network, area, step_deg)``
gives an ``xarray.Dataset`` of ``snr_db`` and ``heard`` per receiver, ``sigma`` and
``used`` per measurement, and ``heard_by``.

Bands
-----
``compute_band(system, area, step_deg, row_begin, row_end)`` computes rows of the map
``compute_map`` gives, bit for bit, so bands made elsewhere assemble into the whole map;
``grid_axes(area, step_deg)`` gives that map's axes without computing it and
``visible_band(...)`` the same rows of its ``visible``.

Satellites below the horizon
----------------------------
The arithmetic assumes that every receiver hears the emitter at every node. Where a
satellite is below a node's horizon it does not, and the value there is not a fix:
``compute_map``, ``error_maps``, ``map_series`` and ``cluster.banded_map`` take
``elevation_mask_deg`` (default 0, the horizon; None: no test) and mark with ``visible``
the nodes where every satellite is at or above it. The values stay the library's at every
node; the summaries count only the visible ones. A reference station below a satellite's
horizon is refused.
"""

from importlib.metadata import PackageNotFoundError, version

from ._ellipsoid import SEMI_MAJOR_AXIS_M
from ._geo import (
    EARTH_ROTATION_RATE_RAD_S,
    GEOSTATIONARY_RADIUS_M,
    ecef_to_geodetic,
    geodetic_to_ecef,
    geostationary,
)
from ._checks import Argument, ImplausibleValueWarning, Refusal
from ._error_maps import (PRODUCTS, ErrorMaps, Product, compute_error_maps, ellipse_scale,
                          error_maps)
from ._gdop_map import GdopMap, MapSummary
from ._map import UnusedMeasurementWarning, compute_band, compute_map, grid_axes, visible_band
from ._link_maps import link_maps
from ._links import DirectionFinder, Emitter, Link
from ._network import MEASUREMENT_KINDS, Network, Satellite, Station
from ._sight import line_of_sight
from .terrain import Terrain
from ._systems import (
    FIELD_TYPES,
    SYSTEMS,
    Field,
    FixedSystem,
    Receiver,
    SatelliteGroundTdoa,
    System,
    TdoaBearing,
    TdoaFdoa,
    ThreeSatelliteFdoa,
    ThreeSatelliteTdoa,
    TwoStationBearing,
)

# Maps over time and on a Dask cluster; their heavy imports wait until they are used.
from ._units import format_length
from .orbits import StaleElementsWarning, states_from_tle
from .placement import PlacementProgress, PlacementResult, Region, optimize_placement
from .series import map_series, series_summary
from .sweep import sweep as parameter_sweep

try:
    __version__ = version("gdopmap")
except PackageNotFoundError:  # imported from a source tree without being installed
    __version__ = "0+unknown"

__all__ = [
    "EARTH_ROTATION_RATE_RAD_S", "GEOSTATIONARY_RADIUS_M", "FIELD_TYPES", "SEMI_MAJOR_AXIS_M",
    "SYSTEMS", "Field", "FixedSystem", "GdopMap", "Network", "Satellite", "Station", "MapSummary", "Receiver", "SatelliteGroundTdoa", "System",
    "TdoaBearing", "TdoaFdoa", "ThreeSatelliteFdoa", "ThreeSatelliteTdoa", "TwoStationBearing",
    "Argument", "ErrorMaps", "ImplausibleValueWarning", "MEASUREMENT_KINDS", "Refusal", "UnusedMeasurementWarning", "PRODUCTS", "Product", "compute_band",
    "compute_error_maps", "compute_map", "ecef_to_geodetic", "ellipse_scale",
    "error_maps", "format_length", "geodetic_to_ecef",
    "geostationary", "grid_axes", "visible_band", "__version__",
    "DirectionFinder", "Emitter", "Link", "link_maps",
    "StaleElementsWarning", "map_series", "parameter_sweep", "series_summary", "states_from_tle",
    "PlacementProgress", "PlacementResult", "Region", "optimize_placement",
    "Terrain", "line_of_sight",
]
