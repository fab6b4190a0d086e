"""One planning session: the scenario file being edited, and the maps sent to the page.

The loaded file stays a TOML document (comments and layout kept) and every edit is made to
it: an edit is applied to a copy, the copy is read back as a scenario, and only a copy that
reads back becomes the current one. So a refusal is the one a scenario file gets, naming
the table and key, the map stays as it was, and the exported file is always the scenario
shown.

A map travels as 16-bit codes of log10 of its values in metres: 1 m to 1e9 m in 65,532
steps of 0.03 %, with one code for a node without a fix, one for a node on a receiver and
one for a node where a satellite is below the elevation mask. The page keeps the codes, so
hovering and recolouring need no round trip.
"""

from __future__ import annotations

import copy
import gc
import json
import struct
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Protocol

import numpy as np
import tomlkit

from .. import orbits, scenario
from .._error_maps import QUANTITIES, compute_error_maps
from .._network import MEASUREMENT_KINDS, Network, Station
from .._link_maps import link_maps, linked_receivers
from .._map import compute_map, grid_axes
from .._sight import line_of_sight
from ..placement import MEASURED_PRODUCTS, OBJECTIVES
from .._units import format_length, unit_of
from ..plot import COLOUR_MAP, choose_scale

# Codes: 0 a node on a receiver (NaN), 65535 a node without a fix (+inf), 65534 a node
# that does not see every satellite, and between them log10(metres) from LOG_LOW to LOG_HIGH.
CODE_ON_RECEIVER = 0
CODE_NO_FIX = 65535
CODE_HIDDEN = 65534
CODE_STEPS = 65532  # steps between codes 1 and 65533
LOG_LOW, LOG_HIGH = 0.0, 9.0

# What the page offers to map: lengths, so one code scale serves them all.
SHOWN = ("gdop", "cep50", "cep90", "semi-major")

_PASSES = ThreadPoolExecutor(max_workers=2, thread_name_prefix="gdopmap-serve")

# What is drawn over the area: the chosen quantity's map, or for a network with link budgets
# how many receivers hear each node.
LAYERS = {"map": "the quantity chosen", "heard-by": "receivers hearing"}
# A node a station's line of sight does not reach, as its shadow is drawn over the map
# (RGBA); the nodes it reaches are left clear.
SHADOW_RGBA = (20, 20, 45, 110)
# A receiver's SNR travels in hundredths of a dB as int16, this code where it has none.
SNR_NONE = -32768
SNR_STEPS_PER_DB = 100

# The elevation mask, [area]'s key the page edits as a control of its own.
MASK_KEY = "elevation_mask_deg"
# The page's group of [area]: the rectangle and the grid step, edited together.
AREA = "area"
AREA_KEYS = ("lat_min_deg", "lat_max_deg", "lon_min_deg", "lon_max_deg", "step_deg")
# The page's group of a network's receivers and measurements, where their refusals show.
NETWORK = "network"
# The page's group of a placement search's settings, where its refusals show; and the
# budget of maps it offers first, a search of a few seconds on a small grid.
PLACEMENT = "placement"
PLACEMENT_BUDGET = 200

# The kinds of measurement by name; and the letters a station added from the page is named
# with by the kind it measures, when the receiver it is made like has no number in its name
# to count on from (Istanbul): DF1, else the kind's name (TDOA1).
_KINDS = {kind.name: kind for kind in MEASUREMENT_KINDS}
_NEW_NAME = {"bearing": "DF"}

# Bytes a node costs a frame besides its map as ``gdopmap run`` counts it: the codes
# (2), the logarithms they are rounded from (8), the copies the colour bar and the summary
# sort (8 each) and their masks (4).
FRAME_BYTES_PER_NODE = 30
# And with link budgets, a node's bytes for each receiver (its SNR in float64 and in the
# frame's int16, whether it hears) and each measurement (its sigma, whether it is used),
# besides the count of receivers hearing and the word of measurements used.
LINK_BYTES_PER_RECEIVER, LINK_BYTES_PER_MEASUREMENT, LINK_BYTES_PER_NODE = 11, 9, 8


class EditError(ValueError):
    """An edit the scenario refuses; ``field`` is the panel's group it is shown beside."""

    def __init__(self, field: str | None, message: str) -> None:
        super().__init__(message)
        self.field = field


class ExportError(Exception):
    """An export that ``gdopmap run`` refuses (``refused``) or that failed."""

    def __init__(self, message: str, refused: bool) -> None:
        super().__init__(message)
        self.refused = refused


class Runner(Protocol):
    """What the planner takes of ``gdopmap run``, handed over by the command line (which
    lies above the planner): its estimate of a map's memory and its writing of outputs."""

    def too_large(self, source: str, chosen: scenario.Scenario, quantity: str,
                  more_per_node: int) -> str | None:
        """The refusal of ``run`` for the map of ``quantity`` when it, and
        ``more_per_node`` bytes a node besides, would not fit in the memory available
        now; None when it fits."""

    def write(self, source: str, chosen: scenario.Scenario, quantity: str, path: Path) -> None:
        """Writes ``path`` as ``gdopmap run`` writes it for the quantity; raises ExportError."""


def encode(values_m: np.ndarray, visible: np.ndarray | None = None) -> np.ndarray:
    """The 16-bit codes of a map's values: round(log10(v) scaled), clamped to the range;
    zero and values below 1 m take the lowest code. Nodes not ``visible`` take the code of
    a hidden satellite whatever their value."""
    with np.errstate(divide="ignore", invalid="ignore"):
        scaled = np.log10(values_m)
        scaled -= LOG_LOW
        scaled *= CODE_STEPS / (LOG_HIGH - LOG_LOW)
        np.rint(scaled, out=scaled)
        np.clip(scaled, 0.0, CODE_STEPS, out=scaled)
        scaled += 1.0
        codes = scaled.astype("<u2")  # NaN taken care of below
    codes[np.isposinf(values_m)] = CODE_NO_FIX
    codes[np.isnan(values_m)] = CODE_ON_RECEIVER
    if visible is not None:
        codes[~visible] = CODE_HIDDEN
    return codes


def decode(codes: np.ndarray) -> np.ndarray:
    """The values in metres the codes stand for (the page's own reading)."""
    values = 10.0 ** (LOG_LOW + (codes.astype(np.float64) - 1.0) * ((LOG_HIGH - LOG_LOW) / CODE_STEPS))
    values[codes == CODE_NO_FIX] = np.inf
    values[(codes == CODE_ON_RECEIVER) | (codes == CODE_HIDDEN)] = np.nan
    return values


@dataclass(frozen=True)
class Palette:
    """The colour bar of a map: levels in metres and one colour below, between and above
    them, as the pictures' colour scale chooses them for the same values."""

    levels_m: list[float]
    colours: list[list[int]]  # len(levels_m) + 1 RGB triples
    unit: str
    extend_below: bool  # some values lie below the lowest level
    extend_above: bool

    @classmethod
    def of(cls, values_m: np.ndarray) -> Palette | None:
        from matplotlib import colormaps, colors

        scale = choose_scale(values_m)
        if scale is None:
            return None
        levels = [float(v) for v in scale.levels]
        cmap = colormaps[COLOUR_MAP]
        bins = colors.BoundaryNorm(levels, cmap.N, extend=scale.extend)
        # One value inside each band, and one below and above the ends.
        inside = [levels[0] * 0.5] + [0.5 * (a + b) for a, b in zip(levels, levels[1:])] + [levels[-1] * 2.0]
        colours = [[round(255 * c) for c in cmap(bins(v))[:3]] for v in inside]
        return cls([v * scale.factor for v in levels], colours, scale.unit, scale.clipped_below,
                   scale.clipped_above)

    @classmethod
    def counts(cls, most: int) -> Palette:
        """The bar of a count from 0 to ``most``: one band a count, none pale grey."""
        from matplotlib import colormaps

        cmap = colormaps[COLOUR_MAP]
        shades = [[round(255 * c) for c in cmap(k / max(most - 1, 1))[:3]] for k in range(most)]
        colours = [[226, 226, 226], [226, 226, 226], *shades[::-1], shades[0]]
        return cls([float(k) for k in range(most + 2)], colours, "count", False, False)

    def colour_index(self, values_m: np.ndarray) -> np.ndarray:
        """Which of ``colours`` each value takes: the count of levels at or below it."""
        return np.searchsorted(np.asarray(self.levels_m), values_m, side="right")


def _form(value: Any) -> str:
    """How a value of [system] is written: a table of a station, of a geostationary slot,
    of a position, of two-line elements or of other numbers; a number; or "none"."""
    if isinstance(value, dict):
        return next((form for key, form in (("tle", "tle"), ("slot_lon_deg", "slot"),
                                             ("position_m", "position"), ("lon_deg", "station"))
                     if key in value), "table")
    return "none" if value == scenario.NO_REFERENCE else "number" if _is_number(value) else "other"


# The keys a station's and a slot's table may leave out (0), offered all the same.
_FORM_KEYS = {"station": ("lon_deg", "lat_deg", "height_m"),
              "slot": ("slot_lon_deg", "inclination_deg", "phase_deg")}


def _is_number(value: Any) -> bool:
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def _editable(value: Any) -> bool:
    """A number, or a vector of three (a position or a velocity)."""
    return _is_number(value) or (isinstance(value, list) and len(value) == 3
                                 and all(map(_is_number, value)))


def groups(system_table, fields: dict) -> list[dict]:
    """What the panel edits of [system], in the file's order: each number of its own, and
    each table with numbers in it (a station, a satellite; a network's receivers one table
    each), named by its path below [system] (``station1``, ``receivers.Ankara``)."""
    found = []

    def walk(table, path: tuple[str, ...]) -> None:
        for key, value in table.items():
            name = ".".join((*path, key))
            field = fields.get(name)
            form = _form(value)
            if isinstance(value, dict):
                # A table's keys carry their units; a network's receiver says its type.
                described = {"name": name, "unit": "",
                             "meaning": field.meaning if field else str(value.get("type", ""))}
                given = _FORM_KEYS.get(form, ())
                keys = [*given, *(k for k, v in value.items() if _editable(v) and k not in given)]
                if keys or form == "tle":
                    found.append({**described, "form": form, "keys": keys})
                walk(value, (*path, key))
            elif not path and form in ("number", "none"):
                found.append({"name": name, "unit": field.unit if field else unit_of(key),
                              "meaning": field.meaning if field else "", "form": form, "keys": []})

    walk(system_table, ())
    return found


class Session:
    """The scenario of one ``gdopmap serve``: its document, the chosen quantity and time."""

    def __init__(self, path: str | Path) -> None:
        self.path = Path(path)
        self.scenario = scenario.load(self.path)  # refuses a missing or bad file
        self.text = self.path.read_text(encoding="utf-8")
        self.document = tomlkit.parse(self.text)
        self.quantity = "gdop"
        self.time_index = 0
        self.layer = "map"
        self._moving = self._moving_states()

    # What the page needs to draw the panel and the marks.

    def description(self) -> dict:
        """What the page builds itself from: the system's fields, the controls of the map
        (described as the fields are), and a network's structure. Sent again whenever it
        changes."""
        cls = type(self.scenario.system)
        panel = self._groups()
        times = [t.isoformat().replace("+00:00", "Z") for t in self.scenario.times]
        return {
            "title": self.scenario.title or cls.TITLE,
            "file": self.path.name,
            "system": cls.__name__,
            "measurements": cls.MEASUREMENTS,
            "area": list(self.scenario.area),
            "step_deg": self.scenario.step_deg,
            "times": times,
            "controls": self._controls(times),
            "fields": panel,
            # Which group each mark's place is edited in.
            "marks": {r.name: g["name"] for r in self.scenario.system.receivers()
                      for g in panel if g["name"].split(".")[-1] == r.name},
            "network": self._network(),
            # The relief's picture and its extent (west, east, south, north) in degrees.
            "relief": self._relief_extent(),
        }

    def _controls(self, times: list[str]) -> list[dict]:
        """The controls outside [system], as groups of the panel: ``choice`` (one of
        ``options``), ``range`` (an index into ``options``), ``number``, ``table`` (numbers
        by ``keys``), ``switch`` (the page's own: it holds the colour bar) and ``placement``
        (a search's receivers, regions, objective, quantity and budget)."""
        def group(name, form, meaning, unit="", keys=(), options=()):
            return {"name": name, "form": form, "meaning": meaning, "unit": unit, "keys": list(keys),
                    "options": list(options)}

        found = [group("quantity", "choice", "the map shown",
                       options=[{"name": q, "label": QUANTITIES[q].label} for q in SHOWN])]
        if self.linked():
            found.append(group("layer", "choice", "what is drawn over the area; hovering reads "
                               "each linked receiver's SNR at the node",
                               options=[{"name": k, "label": v} for k, v in LAYERS.items()]))
        if len(times) > 1:
            found.append(group("time_index", "range", "the time of the map",
                               options=[{"name": str(k), "label": t} for k, t in enumerate(times)]))
        # The mask means something only where there are satellites to hide.
        if self.scenario.system.satellites():
            found.append(group(MASK_KEY, "number", "lowest elevation at which a satellite counts "
                               "as seen; none: no test", unit="deg"))
        # Each key of [area] is a field of its own on the page ([data-field="step_deg"]).
        found.append({**group(AREA, "table", "the map's rectangle and grid step; shift-drag on the map "
                              "draws a new rectangle", unit="deg", keys=AREA_KEYS), "field_per_key": True})
        found.append(group("hold_scale", "switch", "hold the colour bar across edits, so maps "
                           "before and after compare"))
        if self.scenario.terrain is not None:
            found.append({**group("relief", "switch", "the terrain's relief shaded over the map; "
                                  "hovering a station shades the nodes its line of sight does not reach"),
                          "on": True})
        # A placement moves a network's receivers; a fixed system's stand as its kind has them.
        if self._network() is not None:
            # A station moves within a box or over sites, a satellite in its slot along the
            # arc; one given by elements or by a state vector keeps its orbit.
            regions = {"station": "box", "slot": "slots"}
            movable = [{"name": g["name"].removeprefix("receivers."), "region": regions[g["form"]]}
                       for g in self._groups() if g["name"].startswith("receivers.") and g["form"] in regions]
            found.append({**group(PLACEMENT, "placement", "find where the ticked receivers should stand, "
                                  "each within its region (a box typed or dragged on the map, or a "
                                  "GeoJSON file beside the scenario; a satellite's range of slots); "
                                  "stop keeps the best so far"),
                          "movable": movable, "objectives": list(OBJECTIVES),
                          "quantities": list(MEASURED_PRODUCTS), "budget": PLACEMENT_BUDGET})
        return found

    def _network(self) -> dict | None:
        """A network's receivers and measurements as the file lists them, and the kinds a
        station added from the page may measure (those the network measures already); None
        for a fixed system, whose structure is its own."""
        system = self.document["system"]
        if system.get("kind") != "network" or "receivers" not in system:
            return None
        measurements = [list(m) for m in system["measurements"]]
        used = list(dict.fromkeys(m[0] for m in measurements if m and m[0] in _KINDS))
        return {"receivers": list(system["receivers"]), "measurements": measurements,
                "kinds": [{"name": k.name, "receivers": k.receivers} for k in MEASUREMENT_KINDS],
                "new_station_kinds": used}

    def _groups(self) -> list[dict]:
        return groups(self.document["system"], self._fields())

    def _relief_extent(self) -> list[float] | None:
        made = self.relief()
        return None if made is None else list(made[1])

    def relief(self) -> tuple[np.ndarray, tuple[float, ...]] | None:
        """The terrain's shadows and highlights over the area (RGBA bytes, north up) and
        their extent, as the pictures shade them; None without terrain."""
        if self.scenario.terrain is None:
            return None
        from ..plot.relief import relief_layer

        sc = self.scenario
        made = relief_layer(sc.terrain, (sc.area[0], sc.area[1]), (sc.area[2], sc.area[3]))
        if made is None:
            return None
        layer, extent = made
        return np.rint(layer * 255.0).astype(np.uint8), extent

    def shadow(self, name: str) -> np.ndarray:
        """The nodes of the grid a station's straight line of sight to the emitter does not
        reach over the terrain, as RGBA bytes north up (SHADOW_RGBA there, clear elsewhere);
        raises KeyError for a name that is no station of a network with terrain."""
        system = self.system()
        if self.scenario.terrain is None or not isinstance(system, Network):
            raise KeyError(name)
        options = system.parameters()
        station = options["receivers"].get(name)
        if not isinstance(station, Station):
            raise KeyError(name)
        terrain = self.scenario.terrain
        lon, lat = station.position[:2]
        # A mast stands its height above the ground there; other antennas above the ellipsoid.
        antenna = (lon, lat, float(terrain.height(lon, lat)) + station.height_agl_m) \
            if station.height_agl_m is not None else station.position
        agl = options["emitter_agl_m"]
        height = {"emitter_agl_m": agl} if agl is not None else {"emitter_height_m": options["emitter_height_m"]}
        sight = line_of_sight(antenna, terrain, area=self.scenario.area,
                              step_deg=self.scenario.step_deg, earth_radius_factor=options["earth_radius_factor"],
                              **height)
        blocked = ~sight["clear"].values[::-1]
        rgba = np.zeros((*blocked.shape, 4), np.uint8)
        rgba[blocked] = SHADOW_RGBA
        return rgba

    def _link_bytes_per_node(self) -> int:
        if not self.linked():
            return 0
        system = self.scenario.system
        return (LINK_BYTES_PER_NODE + LINK_BYTES_PER_RECEIVER * len(system.receivers())
                + LINK_BYTES_PER_MEASUREMENT * len(system.measurements))

    def linked(self) -> list[str]:
        """The receivers of a network with a link that a measurement names."""
        system = self.scenario.system
        return linked_receivers(system) if isinstance(system, Network) else []

    def _fields(self) -> dict:
        return {f.name: f for f in type(self.scenario.system).FIELDS}

    def values(self) -> dict:
        """Every editable value by group (a number, or by key for a table), and the
        elevation mask (degrees, or "none")."""
        mask = self.scenario.elevation_mask_deg  # [area]'s, or a network's [system] one
        found = {MASK_KEY: scenario.NO_REFERENCE if mask is None else mask,
                 AREA: {k: float(self.document["area"][k]) for k in AREA_KEYS}}
        for group in self._groups():
            value = _at(self.document["system"], group["name"])
            if group["form"] == "number":
                found[group["name"]] = float(value)
            elif group["keys"]:
                found[group["name"]] = {k: _plain(value.get(k, 0.0)) for k in group["keys"]}
        return found

    # Edits.

    def answer(self, runner: Runner, seq: int | None, changes: list[dict], quantity: str | None = None,
               time_index: int | None = None, structure: list[dict] | None = None,
               layer: str | None = None) -> bytes:
        """The frame of a request of the page: its changes of structure and its edits,
        then its choice of quantity and time, taken all or none. A refused one, or one
        whose map would not fit in the memory as ``runner`` estimates it, raises EditError
        and leaves the session as it was."""
        shown = self.document, self.text, self.scenario, self.quantity, self.time_index, self.layer
        try:
            self.edit(changes, structure)
            self.choose(quantity, time_index, layer)
            refusal = runner.too_large(self.path.name, self.scenario, self.quantity,
                                       FRAME_BYTES_PER_NODE + self._link_bytes_per_node())
            if refusal is not None:
                # A grid grown by an edit of the area is refused beside the area's fields.
                touched = any(isinstance(c, dict) and c.get("field") == AREA for c in changes or ())
                raise EditError(AREA if touched else None, refusal.removeprefix(f"{self.path.name}: "))
            try:
                return self.frame(seq)
            except MemoryError:
                raise EditError(None, "not enough memory for this map; a larger [area] step_deg "
                                      "makes a smaller one") from None
        except EditError:
            self.document, self.text, self.scenario, self.quantity, self.time_index, self.layer = shown
            raise

    def edit(self, changes: list[dict], structure: list[dict] | None = None) -> None:
        """Applies a network's changes of ``structure`` (receivers and measurements added
        or removed, see ``restructure``), then ``{"field", "key", "value"}`` changes (``key``
        None for a number of [system]; the field ``elevation_mask_deg`` is [area]'s, and
        the field ``area`` its rectangle and step by key) if the scenario they give reads
        back; raises EditError otherwise."""
        if not changes and not structure:
            return
        document = copy.deepcopy(self.document)
        if structure:
            if not isinstance(structure, list) or not all(isinstance(c, dict) for c in structure):
                raise EditError(None, f"structure: expected a list of {{op, ...}}, got {structure!r:.80}")
            for change in structure:
                restructure(document, change)
        changes = changes or []
        editable = {g["name"]: g for g in groups(document["system"], self._fields())}
        if not isinstance(changes, list) or not all(isinstance(c, dict) for c in changes):
            raise EditError(None, f"changes: expected a list of {{field, key, value}}, got {changes!r:.80}")
        for change in changes:
            name, key, value = change.get("field"), change.get("key"), change.get("value")
            if not isinstance(name, str):
                raise EditError(None, f"field: expected the name of a field, got {name!r:.40}")
            table, key = _place(document, editable, name, key)
            # What the panel sends: a number, a list of them or text (such as "none"), for
            # the scenario's reading to judge; anything else is no value of a field.
            if isinstance(value, list):
                if not all(map(_is_number, value)):
                    raise EditError(name, f"{key}: expected a number or a list of numbers, "
                                          f"got {value!r:.40}")
                value = tomlkit.array(value)  # written on one line, like the examples
            elif not (_is_number(value) or isinstance(value, str)):
                raise EditError(name, f"{key}: expected a number, got {value!r:.40}")
            table[key] = value
        text = tomlkit.dumps(document)
        try:
            chosen = scenario.parse(text, self.path.name, folder=self.path.parent)
        except scenario.ScenarioError as error:
            named = _field_named(error, changes) if changes else NETWORK
            raise EditError(named, error.located) from None
        self.document, self.text, self.scenario = document, text, chosen

    def choose(self, quantity: str | None = None, time_index: int | None = None, layer: str | None = None) -> None:
        if quantity is not None:
            if quantity not in SHOWN:
                raise EditError(None, f"quantity: expected one of {', '.join(SHOWN)}, got {quantity!r:.40}")
            self.quantity = quantity
        if time_index is not None:
            count = max(len(self.scenario.times), 1)
            whole = isinstance(time_index, int) and not isinstance(time_index, bool)
            if not (whole and 0 <= time_index < count):
                raise EditError(None, f"time: expected an index from 0 to {count - 1}, got {time_index!r:.40}")
            self.time_index = time_index
        if layer is not None:
            if layer not in LAYERS or (layer != "map" and not self.linked()):
                offered = [k for k in LAYERS if k == "map" or self.linked()]
                raise EditError(None, f"layer: expected one of {', '.join(offered)}, got {layer!r:.40}")
            self.layer = layer
        # A network that lost its last link shows its map again.
        if self.layer != "map" and not self.linked():
            self.layer = "map"

    # The map.

    def system(self):
        """The system shown: the scenario's, with satellites given by elements where they
        stand at the chosen time."""
        moved = {name: states[self.time_index] for name, states in self._moving.items()}
        return self.scenario.system.moved(moved) if moved else self.scenario.system

    def _moving_states(self) -> dict[str, list]:
        """By name, the state of each satellite given by elements at each time, after the
        scenario's span is checked as ``gdopmap run`` checks it."""
        if not self.scenario.elements:
            return {}
        self.scenario.systems()  # refuses a time the system cannot stand at
        return orbits.states_over(dict(self.scenario.elements), self.scenario.times)

    def values_m(self, system) -> tuple[np.ndarray, np.ndarray]:
        """The shown quantity's map, and the nodes whose value is a fix (for the fixed
        systems, those that see every satellite)."""
        sc, mask = self.scenario, self.scenario.elevation_mask_deg
        if self.quantity == "gdop":
            found = compute_map(system, sc.area, sc.step_deg, elevation_mask_deg=mask)
            return found.values, found.counted
        found = compute_error_maps(system, sc.area, sc.step_deg, elevation_mask_deg=mask)
        return found.maps[QUANTITIES[self.quantity].variable], found.gdop.counted

    def frame(self, seq: int | None) -> bytes:
        """The map of the current state as one binary message: a little-endian uint32
        header length, the JSON header padded to a multiple of four bytes, then the codes
        row by row from the southernmost latitude. ``seq`` is the number of the request it
        answers; None for a map no request asked for (a placement's result)."""
        start = time.perf_counter()
        system = self.system()
        values, visible = self.values_m(system)
        # The colour bar and the summary are of the nodes that see every satellite.
        every = bool(visible.all())
        seen = values if every else values[visible]
        # The colour bar's percentiles, the summary and the codes are separate passes over
        # the map, and NumPy leaves the interpreter's lock free in each, so they run side by
        # side.
        palette, summary = (_PASSES.submit(f, seen) for f in (Palette.of, _summary))
        codes = encode(values, None if every else visible)
        palette, summary = palette.result(), summary.result()
        linked, snr = self.linked(), b""
        if linked:
            links = link_maps(system, self.scenario.area, self.scenario.step_deg,
                              elevation_mask_deg=self.scenario.elevation_mask_deg)
            snr = encode_snr(links["snr_db"].sel(receiver=linked).values).tobytes()
            if self.layer == "heard-by":
                heard_by = links["heard_by"].values
                codes = heard_by.astype("<u2")
                palette = Palette.counts(len(system.receivers()))
                summary = _heard_summary(heard_by)
        lat, lon = _axis_ends(self.scenario)
        header = {
            "seq": seq,
            "quantity": self.quantity,
            "layer": self.layer,
            "label": "Receivers hearing" if self.layer == "heard-by" else QUANTITIES[self.quantity].label,
            # Each of these receivers' SNR after the codes, one int16 a node in hundredths
            # of a dB (SNR_NONE: none), receiver after receiver.
            "snr_receivers": linked,
            "rows": int(values.shape[0]),
            "cols": int(values.shape[1]),
            "lat": lat, "lon": lon,
            "levels_m": palette.levels_m if palette else [],
            "colours": palette.colours if palette else [],
            "unit": palette.unit if palette else "m",
            "extend_below": palette.extend_below if palette else False,
            "extend_above": palette.extend_above if palette else False,
            "summary": summary,
            "receivers": [r._asdict() for r in system.receivers()],
            "values": self.values(),
            "time_index": self.time_index,
            "compute_ms": round(1000.0 * (time.perf_counter() - start), 2),
        }
        text = json.dumps(header).encode()
        text += b" " * (-(4 + len(text)) % 4)
        return struct.pack("<I", len(text)) + text + codes.tobytes() + snr

    # Exports.

    def scenario_text(self) -> str:
        return self.text

    def export(self, runner: Runner, path: Path) -> None:
        """Writes the shown map to ``path`` with ``runner`` from the shown scenario, its
        suffix saying the format; raises ExportError."""
        text = self.shown_scenario_text()
        try:
            runner.write(str(self.path), scenario.parse(text, self.path.name, folder=self.path.parent),
                         self.quantity, path)
        finally:
            # A picture's matplotlib Figure lies in reference cycles the collector may leave for many
            # exports: collected now, the memory of one export is free before the next.
            gc.collect()

    def shown_scenario_text(self) -> str:
        """The scenario as a file whose map is the one shown: at the chosen time alone."""
        if not self.scenario.times:
            return self.text
        document = copy.deepcopy(self.document)
        document["time"] = {"start": self.scenario.times[self.time_index]}
        return tomlkit.dumps(document)


def encode_snr(snr_db: np.ndarray) -> np.ndarray:
    """SNRs in hundredths of a dB as int16, clamped to its range; SNR_NONE where there is none."""
    with np.errstate(invalid="ignore"):
        scaled = np.rint(np.clip(snr_db * SNR_STEPS_PER_DB, SNR_NONE + 1, 32767))
    return np.where(np.isnan(snr_db), SNR_NONE, scaled).astype("<i2")


def _heard_summary(heard_by: np.ndarray) -> str:
    unheard = int(np.count_nonzero(heard_by == 0))
    text = f"heard by {int(heard_by.min())} to {int(heard_by.max())} receivers"
    return text + (f"; {unheard} nodes heard by none" if unheard else "")


def _summary(values_m: np.ndarray) -> str:
    finite = values_m[np.isfinite(values_m)]
    no_fix = int(np.count_nonzero(np.isposinf(values_m)))
    if not values_m.size:
        return "no node sees every satellite"
    text = (f"{format_length(float(finite.min()))} to {format_length(float(finite.max()))}"
            if finite.size else "no node with a fix")
    return text + (f"; {no_fix} nodes without a fix" if no_fix else "")


def _at(system_table, name: str) -> Any:
    """The value of [system] at a dotted path below it."""
    value = system_table
    for part in name.split("."):
        value = value[part]
    return value


def _place(document, editable: dict, name: Any, key: Any) -> tuple[Any, str]:
    """The table and key a change of the group ``name`` (``key`` in its table) goes to."""
    if name == MASK_KEY and key is None:
        # The mask's one place is [area]: a network's [system] mask moves there.
        document["system"].pop(MASK_KEY, None)
        return document["area"], MASK_KEY
    if name == AREA and key in AREA_KEYS:
        return document["area"], key
    if name not in editable:
        raise EditError(None, f"unknown field {name!r} (expected one of: "
                              f"{', '.join([*editable, MASK_KEY, AREA])})")
    if editable[name]["form"] == "number" and key is None:
        *path, last = name.split(".")
        return (_at(document["system"], ".".join(path)) if path else document["system"]), last
    if key in editable[name]["keys"]:
        return _at(document["system"], name), key
    raise EditError(name, f"[system.{name}]: {key!r:.40} cannot be edited here")


def restructure(document, change: dict) -> None:
    """Changes a network's structure in its document: ``{"op": "add-receiver", "kind",
    "lon_deg", "lat_deg"}`` adds a station measuring ``kind`` (a bearing of its own, or a
    difference against the first receiver of the network's measurements of that kind),
    made like the first receiver with that kind's error figure; ``{"op":
    "remove-receiver", "receiver"}`` removes one and every measurement naming it; ``{"op":
    "add-measurement", "measurement": [kind, receiver, ...]}`` and ``{"op":
    "remove-measurement", "index"}`` edit the list of measurements. The scenario's reading
    judges the outcome; raises EditError for a change that cannot be made at all."""
    system = document["system"]
    if system.get("kind") != "network" or "receivers" not in system:
        raise EditError(None, "only a network's receivers and measurements can be added or "
                              "removed (kind = \"network\" with [system.receivers.NAME] tables)")
    receivers, measurements = system["receivers"], system["measurements"]
    op = change.get("op")
    if op == "add-receiver":
        kind, lon, lat = change.get("kind"), change.get("lon_deg"), change.get("lat_deg")
        if kind not in _KINDS:
            raise EditError(NETWORK, f"kind: expected one of {', '.join(_KINDS)}, got {kind!r:.40}")
        if not (_is_number(lon) and _is_number(lat)):
            raise EditError(NETWORK, f"lon_deg, lat_deg: expected numbers, got {lon!r:.20}, {lat!r:.20}")
        figure = _KINDS[kind].figure
        like = next((name for name, table in receivers.items() if figure in table), None)
        name = _new_name(kind, like, list(receivers))
        table = tomlkit.table()
        table.update({"type": "station", "lon_deg": lon, "lat_deg": lat, "height_m": 0.0})
        if like is not None:  # its figures, without the comments on them
            table.update({k: v.unwrap() for k, v in receivers[like].items() if k in _STATION_FIGURES})
        table.add(tomlkit.nl())
        first = next((m[1] for m in measurements if len(m) > 1 and m[0] == kind), next(iter(receivers)))
        receivers[name] = table
        measurements.append(_array([kind, name] if _KINDS[kind].receivers == 1 else [kind, first, name]))
    elif op == "remove-receiver":
        name = change.get("receiver")
        if not isinstance(name, str) or name not in receivers:
            raise EditError(NETWORK, f"receiver: expected one of {', '.join(receivers)}, got {name!r:.40}")
        del receivers[name]
        for index in reversed(range(len(measurements))):
            if name in list(measurements[index])[1:]:
                del measurements[index]
    elif op == "add-measurement":
        measured = change.get("measurement")
        if not (isinstance(measured, list) and measured and all(isinstance(v, str) for v in measured)):
            raise EditError(NETWORK, f"measurement: expected [kind, receiver, ...], got {measured!r:.60}")
        measurements.append(_array(measured))
    elif op == "remove-measurement":
        index = change.get("index")
        whole = isinstance(index, int) and not isinstance(index, bool)
        if not (whole and 0 <= index < len(measurements)):
            raise EditError(NETWORK, f"index: expected a measurement from 0 to {len(measurements) - 1}, "
                                     f"got {index!r:.40}")
        del measurements[index]
    else:
        raise EditError(None, f"op: expected add-receiver, remove-receiver, add-measurement or "
                              f"remove-measurement, got {op!r:.40}")


# What a station's table gives besides its place: copied from the receiver a new one is made like.
_STATION_FIGURES = Station._NAMES[1:]


def _new_name(kind: str, like: str | None, taken: list[str]) -> str:
    """A name not ``taken``: the next number after the letters of the receiver ``like`` it
    (R1 gives R6 beside R1 to R5), or the kind's letters (DF1, TDOA1)."""
    letters = like.rstrip("0123456789") if like else ""
    if not letters or letters == like:
        letters = _NEW_NAME.get(kind, kind.upper())
    number = 1
    while f"{letters}{number}" in taken:
        number += 1
    return f"{letters}{number}"


def _array(words: list[str]) -> Any:
    """A measurement written as the examples write it: in double quotes, on one line."""
    written = tomlkit.array()
    written.extend(words)
    return written


def _plain(value: Any) -> Any:
    return [float(v) for v in value] if isinstance(value, list) else float(value)


def _field_named(error: scenario.ScenarioError, changes: list[dict]) -> str | None:
    """The changed field a refusal is about: the one whose table, or whose key of [system]
    or [area], it names; else the first."""
    for change in changes:
        name = change.get("field")
        if error.table == f"system.{name}" or (error.table in ("system", "area") and error.key == name):
            return name
        if error.table == "area" and name == AREA:
            return name
    return changes[0].get("field")


def _axis_ends(sc) -> tuple[list[float], list[float]]:
    lat, lon = grid_axes(sc.area, sc.step_deg)
    return [float(lat[0]), float(lat[-1])], [float(lon[0]), float(lon[-1])]
