"""Every system, the six fixed ones and the networks, answers what the maps, files,
pictures, sweeps, series and the planner ask of it, alike: the callers never ask which
shape it is."""

import math
import pickle

import pytest

import gdopmap
from gdopmap import Network, Satellite, Station, catalogue, scenario
from gdopmap._checks import Refusal
from conftest import SYSTEM_CASES

NETWORK_EXAMPLES = [n for n in catalogue.example_names() if n.startswith("network_")]
NETWORKS = {name: scenario.parse(catalogue.example_text(name), name) for name in NETWORK_EXAMPLES}
# Every form of every fixed system, and every example network, each with a small grid.
CASES = ([(s, (28.0, 33.0, 108.0, 113.0), 0.5) for s in SYSTEM_CASES] +
         [(sc.system, sc.area, 1.0) for sc in NETWORKS.values()])
IDS = [f"{type(s).__name__}-{k}" for k, s in enumerate(SYSTEM_CASES)] + NETWORK_EXAMPLES


def _longitude(position) -> float:
    return math.degrees(math.atan2(position[1], position[0]))


def test_every_system_class_implements_the_whole_protocol():
    protocol = gdopmap.System.__abstractmethods__
    assert {"parameters", "receivers", "satellites", "moved", "to_attrs", "describe",
            "_compute", "_compute_error_maps", "_visibility", "counted_nodes"} <= protocol
    classes, below = [], [gdopmap.System]
    while below:
        below += below[0].__subclasses__()
        classes.append(below.pop(0))
    concrete = [cls for cls in classes if cls not in (gdopmap.System, gdopmap.FixedSystem)]
    assert set(concrete) == {*gdopmap.SYSTEMS, Network}
    for cls in concrete:
        assert not cls.__abstractmethods__, cls.__name__
        for name in protocol:
            # Each member is the class's own, not the protocol's statement of it.
            own = next(k for k in cls.__mro__ if name in vars(k))
            assert own is not gdopmap.System, f"{cls.__name__}.{name}"


@pytest.mark.parametrize("system, area, step", CASES, ids=IDS)
def test_a_system_is_a_value_made_again_from_its_parameters(system, area, step):
    names = {"Network": Network, "Station": Station, "Satellite": Satellite, "Emitter": gdopmap.Emitter,
             "Link": gdopmap.Link, "DirectionFinder": gdopmap.DirectionFinder,
             **{cls.__name__: cls for cls in gdopmap.SYSTEMS}}
    assert type(system)(**system.parameters()) == system == system.replace()
    assert pickle.loads(pickle.dumps(system)) == system
    assert eval(repr(system), names) == system
    assert type(system).describe().startswith(type(system).__name__)


@pytest.mark.parametrize("system, area, step", CASES, ids=IDS)
def test_moved_satellites_stand_where_they_were_sent(system, area, step):
    satellites = dict(system.satellites())
    marked = {r.name for r in system.receivers()}
    assert set(satellites) <= marked
    if not satellites:
        return
    # Each satellite half a degree east along the geostationary ring.
    sent = {}
    for name, position in satellites.items():
        sent[name] = gdopmap.geostationary(_longitude(position) + 0.5)
    moved = system.moved(sent)
    assert type(moved) is type(system)
    assert dict(moved.satellites()) == {name: state[0] for name, state in sent.items()}
    with pytest.raises(Refusal) as refused:
        system.moved({"no such satellite": next(iter(sent.values()))})
    assert refused.value.argument.name == "no such satellite"


@pytest.mark.parametrize("system, area, step", CASES, ids=IDS)
def test_every_sweep_parameter_changes_what_its_attribute_says(system, area, step):
    attrs = system.to_attrs()
    assert attrs["system"] == type(system).__name__
    keys = system.attribute_keys()
    assert all(any(a.startswith(f"{key}_") for a in attrs) for key in keys.values())
    offered = system.sweep_parameters()
    assert offered
    for name in offered:
        head, dot, part = name.partition(".")
        if part == "slot_lon_deg":
            slot = _longitude(dict(system.satellites())[head]) + 0.5
            turned = dict(system.vary(name, slot).satellites())[head]
            assert _longitude(turned) == pytest.approx(slot, abs=1e-9), name
            continue
        attribute = f"{keys.get(head, head)}_{part}" if dot else name
        if attribute not in attrs:  # a reference a system without one could be given
            continue
        now = attrs[attribute]
        assert system.vary(name, now) == system, name
        new = now + 0.25 if name.endswith("_deg") else (now * 1.5 or 0.25)
        assert system.vary(name, new).to_attrs()[attribute] == new, name
    with pytest.raises(Refusal) as refused:
        system.vary("no_such_parameter", 1.0)
    assert refused.value.argument.name == "no_such_parameter"
    assert offered[0] in refused.value.reason


@pytest.mark.parametrize("system, area, step", CASES, ids=IDS)
def test_the_nodes_counted_without_the_map_are_the_maps(system, area, step):
    m = gdopmap.compute_map(system, area, step, elevation_mask_deg=5.0)
    assert (system.counted_nodes(m.lat_deg, m.lon_deg, 5.0) == m.counted).all()
    assert system._visibility(m.lat_deg, m.lon_deg, 5.0).visible.shape == m.shape
    assert all(h.margin.shape == m.shape for h in system.horizons(m.lat_deg, m.lon_deg, 5.0))
    assert set(system.unused_measurements(m)) <= set(m.visibility.dropped)


def test_a_networks_sweep_of_one_stations_place_draws_the_other_stations():
    pytest.importorskip("matplotlib")
    from gdopmap.plot import sweep_figure

    chosen = NETWORKS["network_df_four_stations"]
    net = chosen.system
    lon, lat, _ = net.parameters()["receivers"]["Samsun"].position
    result = gdopmap.parameter_sweep(net, chosen.area, 1.0, {"Samsun.lon_deg": [lon - 0.5, lon + 0.5],
                                                             "Samsun.lat_deg": [lat - 0.5, lat + 0.5]})
    fig = sweep_figure(result, "four stations", net)
    for ax in fig.axes[:2]:
        labels = " ".join(t.get_text() for t in ax.texts)
        assert "Istanbul" in labels and "Batumi" in labels and "Samsun" not in labels


def test_the_planner_moves_a_networks_satellites_as_the_scenario_does(tmp_path):
    pytest.importorskip("tomlkit")
    from gdopmap.serve.session import Session
    from test_network import SPAN_SCENARIO

    path = tmp_path / "span.toml"
    path.write_text(SPAN_SCENARIO)
    session = Session(path)
    over_time = session.scenario.systems()
    assert len(over_time) > 1
    for k, expected in enumerate(over_time):
        session.choose(time_index=k)
        assert session.system() == expected


def test_a_fixed_system_and_the_same_written_as_a_network_mark_the_same_receivers():
    from test_network import FIXED_AS_NETWORKS

    def marked(system):
        return sorted((r.role, round(r.lon_deg, 9), round(r.lat_deg, 9)) for r in system.receivers())

    for name, _, _, fixed, network in FIXED_AS_NETWORKS:
        assert marked(fixed) == marked(network), name
