"""Link budgets: link_maps against a dense evaluation of the model written here in long
double, the time and frequency bounds against sdr's, the values, the TOML tables, and the
refusals and warnings by receiver and key."""

from __future__ import annotations

import pickle
import warnings

import numpy as np
import pytest

import gdopmap
from gdopmap import DirectionFinder, Emitter, Link, Network, Satellite, Station, catalogue, scenario

C = 299792458.0
BOLTZMANN = 1.380649e-23
A_M, E2 = 6378137.4, 0.006694380069977785
PI = np.longdouble(np.pi)

HANDHELD = Emitter(eirp_dbw=10.0, carrier_hz=150e6, bandwidth_hz=25e3, duration_s=0.1)
AREA = (47.0, 53.0, 7.0, 15.0)
STEP = 0.25


def ecef(lon, lat, h):
    lon, lat = np.radians(np.longdouble(lon)), np.radians(np.longdouble(lat))
    n = A_M / np.sqrt(1 - E2 * np.sin(lat) ** 2)
    return np.stack(np.broadcast_arrays((n + h) * np.cos(lat) * np.cos(lon), (n + h) * np.cos(lat) * np.sin(lon),
                                        (n * (1 - E2) + h) * np.sin(lat)), axis=-1)


def db(x):
    return 10 ** (np.longdouble(x) / 10)


def inverse_snr(link: Link, emitter: Emitter, distance):
    """1 / gamma from the link budget's C/N0 in dB, the downlink's noise added."""
    path = 20 * np.log10(4 * PI * distance * emitter.carrier_hz / C)
    if link.g_over_t_dbk is not None:
        cn0 = emitter.eirp_dbw - link.losses_db - path + link.g_over_t_dbk - 10 * np.log10(np.longdouble(BOLTZMANN))
    else:
        temperature = (link.system_temperature_k if link.system_temperature_k is not None
                       else 290 * db(link.noise_figure_db))
        cn0 = (emitter.eirp_dbw + (link.gain_dbi or 0.0) - link.losses_db - path
               - 10 * np.log10(BOLTZMANN * np.longdouble(temperature)))
    inverse = 1 / db(cn0 - 10 * np.log10(np.longdouble(emitter.bandwidth_hz)))
    if link.downlink_cn0_dbhz is not None:
        inverse = inverse + emitter.bandwidth_hz / db(link.downlink_cn0_dbhz)
    return inverse


def dense_link_maps(net: Network, mask_deg: float):
    """The note's link maps at every node, in long double."""
    lat, lon = gdopmap.grid_axes(AREA, STEP)
    lon2, lat2 = np.meshgrid(lon, lat)
    x = ecef(lon2, lat2, net.emitter_height_m)
    up = np.stack([np.cos(np.radians(lat2)) * np.cos(np.radians(lon2)),
                   np.cos(np.radians(lat2)) * np.sin(np.radians(lon2)), np.sin(np.radians(lat2))], axis=-1)
    e = net.emitter
    bt = np.longdouble(e.bandwidth_hz) * e.duration_s
    threshold = db(net.detection_snr_db)
    named = {n for m in net.measurements for n in m[1:]}
    snr, heard, inverse, margin = {}, {}, {}, {}
    for name, r in net.parameters()["receivers"].items():
        p = ecef(*r.position) if isinstance(r, Station) else np.array(r.state[0], dtype=np.longdouble)
        d = np.linalg.norm(x - p, axis=-1)
        if isinstance(r, Station):
            sees = np.ones(d.shape, bool) if r.max_range_m is None else d <= r.max_range_m
        else:
            sees = np.degrees(np.arcsin(np.sum(up * (p - x), axis=-1) / d)) >= mask_deg
        margin[name] = np.full(d.shape, np.inf)
        if r.link is None or name not in named:
            snr[name], inverse[name] = np.full(d.shape, np.nan), np.zeros(d.shape)
            heard[name] = sees & (name in named)
            continue
        inverse[name] = inverse_snr(r.link, e, d)
        snr[name] = -10 * np.log10(inverse[name])
        rho = bt / inverse[name]
        margin[name] = np.abs(10 * np.log10(rho / threshold))
        heard[name] = sees & (rho >= threshold)
    sigma, used = [], []
    for m in net.measurements:
        rs = [net.parameters()["receivers"][n] for n in m[1:]]
        used.append(np.logical_and.reduce([heard[n] for n in m[1:]]))
        if m[0] == "bearing":
            r, ia = rs[0], inverse[m[1]]
            floor = np.radians(np.longdouble(r.sigma_bearing_deg or 0.0)) ** 2
            df = r.direction_finder
            if df is None:
                signal = 0
            elif df.method == "watson_watt":
                signal = ia / bt
            elif df.method == "interferometer":
                signal = (C / e.carrier_hz / (2 * PI * df.aperture_m)) ** 2 * ia / bt
            else:
                rho_db = 10 * np.log10(bt / ia)
                signal = np.radians(np.longdouble(df.sigma_deg)) ** 2 * db(df.reference_snr_db - rho_db)
            sigma.append(np.degrees(np.sqrt(floor + signal)) + np.zeros(x.shape[:2]))
            continue
        figure = "sigma_time_s" if m[0] == "tdoa" else "sigma_freq_hz"
        floors = sum(np.longdouble(getattr(r, figure) or 0.0) ** 2 for r in rs)
        if rs[0].link is None:
            sigma.append(np.sqrt(floors) + np.zeros(x.shape[:2]))
            continue
        given = e.rms_bandwidth_hz if m[0] == "tdoa" else e.rms_duration_s
        rms = (np.longdouble(given) if given is not None
               else (e.bandwidth_hz if m[0] == "tdoa" else e.duration_s) / np.sqrt(np.longdouble(12)))
        constant = 1 / (8 * PI ** 2 * rms ** 2 * bt)
        ia, ib = inverse[m[1]], inverse[m[2]]
        sigma.append(np.sqrt(floors + constant * (ia + ib + ia * ib)))
    names = list(net.parameters()["receivers"])
    return {"snr_db": np.stack([snr[n] for n in names]), "heard": np.stack([heard[n] for n in names]),
            "margin_db": np.stack([margin[n] for n in names]), "sigma": np.stack(sigma), "used": np.stack(used)}


def ground_network() -> Network:
    """Four direction-finding stations of every kind, one with fixed figures and a range,
    time differences with clock floors, a frequency difference."""
    return Network(receivers={
        "A": Station(position=(9.0, 49.0, 120.0), sigma_bearing_deg=0.5, sigma_time_s=20e-9,
                     link=Link(gain_dbi=3.0, losses_db=2.0, noise_figure_db=6.0),
                     direction_finder=DirectionFinder(method="datasheet", sigma_deg=1.0, reference_snr_db=20.0)),
        "B": Station(position=(13.0, 49.5, 300.0),
                     link=Link(system_temperature_k=900.0),
                     direction_finder=DirectionFinder(method="interferometer", aperture_m=3.0)),
        "C": Station(position=(11.0, 52.0, 40.0), sigma_freq_hz=0.01,
                     link=Link(gain_dbi=-1.0, noise_figure_db=10.0),
                     direction_finder=DirectionFinder(method="watson_watt")),
        "D": Station(position=(11.0, 50.0, 0.0), sigma_bearing_deg=2.0, max_range_m=200e3),
        "unused": Station(position=(8.0, 48.0, 0.0), link=Link(noise_figure_db=3.0)),
    }, measurements=[("bearing", "A"), ("bearing", "B"), ("bearing", "C"), ("bearing", "D"),
                     ("tdoa", "A", "B"), ("tdoa", "B", "C"), ("fdoa", "A", "C")],
        emitter=HANDHELD, detection_snr_db=12.0, emitter_height_m=150.0)


def satellite_network() -> Network:
    """Relays with G/T and downlinks, an elevation mask that hides some nodes."""
    def relay(lon, **link):
        return Satellite(state=gdopmap.geostationary(lon), sigma_time_s=1e-8,
                         link=Link(losses_db=1.0, g_over_t_dbk=-8.0, **link))
    return Network(receivers={"S1": relay(-30.0, downlink_cn0_dbhz=80.0), "S2": relay(60.0),
                              "S3": relay(11.0, downlink_cn0_dbhz=75.0)},
                   measurements=[("tdoa", "S1", "S2"), ("tdoa", "S1", "S3"), ("fdoa", "S2", "S3")],
                   emitter=Emitter(eirp_dbw=20.0, carrier_hz=1.6e9, bandwidth_hz=1e6, duration_s=0.05,
                                   rms_duration_s=0.02))


@pytest.fixture(scope="module", params=[("ground", 0.0), ("satellites", 25.0)], ids=["ground", "satellites"])
def computed(request):
    kind, mask = request.param
    net = ground_network() if kind == "ground" else satellite_network()
    return net, gdopmap.link_maps(net, AREA, STEP, elevation_mask_deg=mask), dense_link_maps(net, mask)


def test_link_maps_are_the_dense_evaluation(computed):
    net, maps, dense = computed
    assert list(maps.receiver.values) == list(net.parameters()["receivers"])
    np.testing.assert_allclose(maps.snr_db.values, dense["snr_db"].astype(float), rtol=0, atol=1e-9)
    np.testing.assert_allclose(maps.sigma.values, dense["sigma"].astype(float), rtol=1e-9)
    sure = dense["margin_db"] > 1e-9  # nodes on the detection edge may round either way
    assert (maps.heard.values == dense["heard"])[sure].all()
    used_sure = np.stack([np.logical_and.reduce([sure[list(maps.receiver.values).index(n)] for n in m[1:]])
                          for m in net.measurements])
    assert (maps.used.values == dense["used"])[used_sure].all()
    np.testing.assert_array_equal(maps.heard_by.values, maps.heard.values.sum(axis=0))
    # The case exercises both sides of every edge it has.
    assert maps.heard.values.any() and not maps.heard.values[:-1].all()


@pytest.mark.filterwarnings("ignore::gdopmap.UnusedMeasurementWarning")  # S2 is below the mask
def test_link_maps_use_what_the_map_uses(computed):
    net, maps, _ = computed
    mask = 25.0 if net.satellites() else 0.0
    gdop_map = gdopmap.compute_map(net, AREA, STEP, elevation_mask_deg=mask)
    np.testing.assert_array_equal(maps.used.values.sum(axis=0), gdop_map.visibility.measurements_used)
    none = ~maps.used.values.any(axis=0)
    assert np.isinf(gdop_map.values[none]).all()


def test_a_linked_networks_map_follows_its_signal():
    """Ten more dB of EIRP: every error shrinks by sqrt(10) without floors, the GDOP too
    where nothing more is heard."""
    net = ground_network()
    receivers = {n: r.replace(sigma_bearing_deg=None, sigma_time_s=None, sigma_freq_hz=None)
                 for n, r in net.parameters()["receivers"].items() if n != "D"}
    quiet = net.replace(receivers=receivers, measurements=[m for m in net.measurements if "D" not in m])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", gdopmap.ImplausibleValueWarning)  # a threshold that hears everywhere
        loud = quiet.replace(emitter=HANDHELD.replace(eirp_dbw=20.0), detection_snr_db=-40.0)
        quiet = quiet.replace(detection_snr_db=-40.0)
        a, b = (gdopmap.compute_map(n, AREA, 1.0).values for n in (quiet, loud))
    # Each variance is 1/gamma over a constant, time and frequency differences' with a small
    # 1/(gamma_a gamma_b) term that falls faster.
    fixed = np.isfinite(a)
    assert fixed.any() and (np.isfinite(b) == fixed).all()
    a, b = a[fixed] / np.sqrt(10.0), b[fixed]
    assert (b <= a * (1 + 1e-9)).all() and (b > a * 0.99).all()


def test_sigma_holds_to_sdr_bounds():
    """Stein's bounds as sdr computes them, from the SNRs link_maps reports, over a table of
    powers, bandwidths and durations."""
    sdr = pytest.importorskip("sdr")
    stations = {"A": Station(position=(10.0, 50.0, 0.0), link=Link(noise_figure_db=5.0)),
                "B": Station(position=(12.0, 51.0, 0.0), link=Link(gain_dbi=6.0, noise_figure_db=2.0))}
    cases = [(eirp, bandwidth, duration, rms) for eirp in (-20.0, 10.0, 40.0)
             for bandwidth, duration in ((25e3, 0.1), (1e6, 1e-3), (5e6, 0.02)) for rms in (None, 0.3)]
    for eirp, bandwidth, duration, rms in cases:
        emitter = Emitter(eirp_dbw=eirp, carrier_hz=300e6, bandwidth_hz=bandwidth, duration_s=duration,
                          rms_bandwidth_hz=None if rms is None else rms * bandwidth,
                          rms_duration_s=None if rms is None else rms * duration)
        net = Network(receivers=stations, measurements=[("tdoa", "A", "B"), ("fdoa", "A", "B")], emitter=emitter,
                      detection_snr_db=7.5)
        maps = gdopmap.link_maps(net, (49.0, 52.0, 9.0, 13.0), 0.5)
        heard = maps.used.values[0]
        assert heard.any(), (eirp, bandwidth, duration)
        snr1, snr2 = maps.snr_db.values[0][heard], maps.snr_db.values[1][heard]
        tdoa = sdr.tdoa_crlb(snr1, snr2, duration, bandwidth,
                             rms_bandwidth=None if rms is None else rms * bandwidth)
        fdoa = sdr.fdoa_crlb(snr1, snr2, duration, bandwidth,
                             rms_integration_time=None if rms is None else rms * duration)
        np.testing.assert_allclose(maps.sigma.values[0][heard], tdoa, rtol=1e-9)
        np.testing.assert_allclose(maps.sigma.values[1][heard], fdoa, rtol=1e-9)


@pytest.mark.parametrize("make", [
    lambda: HANDHELD,
    lambda: Link(gain_dbi=2.0, losses_db=1.0, noise_figure_db=5.0, downlink_cn0_dbhz=70.0),
    lambda: DirectionFinder(method="datasheet", sigma_deg=1.0, reference_snr_db=20.0),
    lambda: ground_network(),
])
def test_link_values_are_immutable_keyword_values(make):
    value = make()
    assert value == make() and hash(value) == hash(make())
    assert pickle.loads(pickle.dumps(value)) == value
    assert eval(repr(value), vars(gdopmap)) == value
    field = next(iter(value.parameters()))
    with pytest.raises(AttributeError):
        setattr(value, field, None)
    with pytest.raises(TypeError):
        type(value)(*value.parameters().values())


def test_a_network_without_links_keeps_its_bits():
    net = ground_network()
    receivers = {n: Station(**{k: v for k, v in r.parameters().items() if k not in ("link", "direction_finder")})
                 for n, r in net.parameters()["receivers"].items()}
    fixed = Network(receivers={n: r.replace(sigma_bearing_deg=1.0, sigma_time_s=5e-8, sigma_freq_hz=0.05)
                               for n, r in receivers.items()}, measurements=net.measurements, carrier_hz=150e6)
    with_defaults = fixed.replace(emitter=None, reference_emitter=None, detection_snr_db=15.0)
    from conftest import assert_same_bits
    assert_same_bits(gdopmap.compute_map(with_defaults, AREA, STEP).values,
                     gdopmap.compute_map(fixed, AREA, STEP).values)


def _replace_receiver(name, **changes):
    def change(net):
        receivers = net.parameters()["receivers"]
        return net.replace(receivers={**receivers, name: receivers[name].replace(**changes)})
    return change


# Every refusal of the model, by the receiver and the key it names (receiver "" for the network's own).
@pytest.mark.parametrize("change, receiver, key", [
    (lambda n: n.replace(reference=(30.0, 50.0, 0.0), reference_emitter=HANDHELD.replace(eirp_dbw=-50.0)),
     "A", "link"),
    (_replace_receiver("A", link=Link(g_over_t_dbk=-10.0, gain_dbi=3.0)), "A", "link.g_over_t_dbk"),
    (lambda n: n.replace(reference=(11.0, 50.0, 0.0), reference_carrier_hz=151e6), "", "reference_carrier_hz"),
    (_replace_receiver("B", link=Link()), "B", "link"),
    (_replace_receiver("B", link=Link(noise_figure_db=3.0, system_temperature_k=300.0)), "B", "link"),
    (_replace_receiver("C", direction_finder=None), "C", "direction_finder"),
    (_replace_receiver("D", direction_finder=DirectionFinder(method="watson_watt")), "D", "direction_finder"),
    (lambda n: n.replace(emitter=HANDHELD.replace(bandwidth_hz=-25e3)), "", "emitter.bandwidth_hz"),
    (lambda n: n.replace(emitter=HANDHELD.replace(duration_s=0.0)), "", "emitter.duration_s"),
    (lambda n: n.replace(emitter=HANDHELD.replace(rms_bandwidth_hz=0.0)), "", "emitter.rms_bandwidth_hz"),
    (lambda n: n.replace(reference=(11.0, 50.0, 0.0), reference_emitter=HANDHELD.replace(duration_s=-1.0)),
     "", "reference_emitter.duration_s"),
    (_replace_receiver("B", direction_finder=DirectionFinder(method="interferometer", aperture_m=-3.0)),
     "B", "direction_finder.aperture_m"),
    (_replace_receiver("B", direction_finder=DirectionFinder(method="interferometer")),
     "B", "direction_finder.aperture_m"),
    (_replace_receiver("A", direction_finder=DirectionFinder(method="datasheet", reference_snr_db=20.0)),
     "A", "direction_finder.sigma_deg"),
    (_replace_receiver("A", direction_finder=DirectionFinder(method="datasheet", sigma_deg=1.0)),
     "A", "direction_finder.reference_snr_db"),
    (_replace_receiver("B", link=Link(system_temperature_k=0.0)), "B", "link.system_temperature_k"),
    (lambda n: n.replace(emitter=HANDHELD.replace(eirp_dbw=float("inf"))), "", "emitter.eirp_dbw"),
    (_replace_receiver("A", link=Link(gain_dbi=float("nan"), noise_figure_db=3.0)), "A", "link.gain_dbi"),
    (lambda n: n.replace(emitter=HANDHELD.replace(bandwidth_hz=100.0, duration_s=1e-3)), "", "emitter.duration_s"),
    (lambda n: n.replace(emitter=None), "", "emitter"),
    (lambda n: n.replace(carrier_hz=151e6), "", "carrier_hz"),
    (lambda n: n.replace(measurements=[*n.measurements, ("tdoa", "A", "D")]), "", "measurements"),
])
def test_every_refusal_names_the_receiver_and_the_key(change, receiver, key):
    with pytest.raises(gdopmap.Refusal) as refused:
        change(ground_network())
    assert (refused.value.argument.receiver, refused.value.argument.name) == (receiver, key)
    assert key.split(".")[-1] in str(refused.value)


@pytest.mark.parametrize("make, name", [
    (lambda: HANDHELD.replace(eirp_dbw=95.0), "eirp_dbw"),
    (lambda: HANDHELD.replace(eirp_dbw=-70.0), "eirp_dbw"),
    (lambda: Link(noise_figure_db=35.0), "noise_figure_db"),
    (lambda: HANDHELD.replace(bandwidth_hz=2e10), "bandwidth_hz"),
    (lambda: HANDHELD.replace(duration_s=7200.0), "duration_s"),
    (lambda: ground_network().replace(detection_snr_db=5.0), "detection_snr_db"),
])
def test_likely_slips_are_warned_of(make, name):
    with pytest.warns(gdopmap.ImplausibleValueWarning, match=name):
        make()


@pytest.mark.parametrize("make", [
    lambda: HANDHELD.replace(eirp_dbw=90.0), lambda: HANDHELD.replace(eirp_dbw=-60.0),
    lambda: Link(noise_figure_db=30.0), lambda: ground_network().replace(detection_snr_db=7.0),
])
def test_the_edges_of_plausible_values_are_not_warned_of(make):
    with warnings.catch_warnings():
        warnings.simplefilter("error", gdopmap.ImplausibleValueWarning)
        make()


@pytest.mark.parametrize("make, name", [
    (lambda: DirectionFinder(method="music"), "method"),
    (lambda: DirectionFinder(), "method"),
    (lambda: Emitter(eirp_dbw=10.0, carrier_hz=1e8, bandwidth_hz=1e3), "duration_s"),
    (lambda: Link(noise_figure=3.0), "noise_figure"),
    (lambda: Link(gain_dbi="3 dB", noise_figure_db=3.0), "gain_dbi"),
    (lambda: Station(position=(0.0, 0.0, 0.0), link=HANDHELD), "link"),
    (lambda: Network(receivers={"a": Station(position=(0.0, 0.0, 0.0))}, measurements=[], emitter=Link()),
     "emitter"),
    (lambda: gdopmap.link_maps(gdopmap.TwoStationBearing(station1=(0.0, 0.0, 0.0), station2=(1.0, 0.0, 0.0),
                                                         sigma_bearing1_deg=1.0, sigma_bearing2_deg=1.0),
                               AREA, STEP), "network"),
])
def test_the_values_refuse_what_they_cannot_be(make, name):
    with pytest.raises(gdopmap.Refusal) as refused:
        make()
    assert refused.value.argument.name == name


def test_a_network_no_receiver_hears_says_how_close_it_came():
    net = ground_network()
    receivers = {n: r for n, r in net.parameters()["receivers"].items() if n in "ABC"}
    faint = net.replace(receivers=receivers, measurements=[m for m in net.measurements if "D" not in m],
                        emitter=HANDHELD.replace(eirp_dbw=-60.0), detection_snr_db=40.0)
    area = (47.1, 53.1, 7.1, 15.1)  # no node on a station, which hears itself
    with pytest.warns(gdopmap.UnusedMeasurementWarning) as warned:
        gdop_map = gdopmap.compute_map(faint, area, STEP)
    assert np.isinf(gdop_map.values).all()
    best = gdopmap.link_maps(faint, area, STEP)
    rho = best.snr_db + 10 * np.log10(HANDHELD.bandwidth_hz * HANDHELD.duration_s)
    nearest = str(rho.max(dim=("lat", "lon")).idxmax().values)
    text = " ".join(str(w.message) for w in warned)
    assert f"{nearest} " in text and f"{float(rho.sel(receiver=nearest).max()):.1f} dB" in text


LINKED_SCENARIO = """
title = "VHF direction finding"
[system]
kind = "network"
measurements = [["bearing", "A"], ["bearing", "B"], ["tdoa", "A", "B"]]
detection_snr_db = 12.0
[system.emitter]
eirp_dbw = 10.0
carrier_hz = 150e6
bandwidth_hz = 25e3
duration_s = 0.1
[system.receivers.A]
type = "station"
lon_deg = 9.0
lat_deg = 49.0
sigma_time_s = 2e-8
[system.receivers.A.link]
gain_dbi = 3.0
noise_figure_db = 6.0
[system.receivers.A.direction_finder]
method = "datasheet"
sigma_deg = 1.0
reference_snr_db = 20.0
[system.receivers.B]
type = "station"
lon_deg = 13.0
lat_deg = 49.5
[system.receivers.B.link]
system_temperature_k = 900.0
[system.receivers.B.direction_finder]
method = "interferometer"
aperture_m = 3.0
[area]
lat_min_deg = 47.0
lat_max_deg = 53.0
lon_min_deg = 7.0
lon_max_deg = 15.0
step_deg = 0.25
"""


def test_a_scenario_holds_the_link_tables():
    net = scenario.parse(LINKED_SCENARIO).system
    a = net.parameters()["receivers"]["A"]
    assert net.emitter == HANDHELD and net.detection_snr_db == 12.0
    assert a.link == Link(gain_dbi=3.0, noise_figure_db=6.0) and a.sigma_time_s == 2e-8
    assert a.direction_finder == DirectionFinder(method="datasheet", sigma_deg=1.0, reference_snr_db=20.0)


@pytest.mark.parametrize("old, new, table, key, words", [
    ("noise_figure_db = 6.0", "noise_figur_db = 6.0", "system.receivers.A.link", None,
     "did you mean 'noise_figure_db'"),
    ("bandwidth_hz = 25e3", "bandwith_hz = 25e3", "system.emitter", None, "did you mean 'bandwidth_hz'"),
    ('method = "datasheet"', 'method = "music"', "system.receivers.A.direction_finder", "method", "watson_watt"),
    ("aperture_m = 3.0", "aperture_m = -3.0", "system.receivers.B", "direction_finder.aperture_m", "positive"),
    ("system_temperature_k = 900.0", "system_temperature_k = 900.0\ng_over_t_dbk = 3.0", "system.receivers.B",
     "link", "exactly one"),
    ("duration_s = 0.1", "duration_s = 1e-5", "system", "emitter.duration_s", "at least 1"),
    ("detection_snr_db = 12.0", "detection_snr_db = 12.0\ncarrier_hz = 1e8", "system", "carrier_hz",
     "emitter's carrier"),
])
def test_a_linked_scenario_refusal_names_its_table_and_key(old, new, table, key, words):
    text = LINKED_SCENARIO.replace(old, new, 1)
    assert text != LINKED_SCENARIO
    with pytest.raises(scenario.ScenarioError) as refused:
        scenario.parse(text)
    assert (refused.value.table, refused.value.key) == (table, key)
    assert words in str(refused.value)


def _coarse_example(tmp_path, name):
    text = catalogue.example_text(name)
    path = tmp_path / f"{name}.toml"
    path.write_text(text[: text.index("step_deg = ", text.index("[area]"))] + "step_deg = 0.25\n")
    return path


@pytest.mark.parametrize("quantity, column", [("heard-by", "heard_by"), ("snr:R2", "snr_db_R2")])
def test_gdopmap_run_writes_a_link_quantity(tmp_path, capsys, quantity, column):
    xr = pytest.importorskip("xarray")
    from gdopmap import cli

    path = _coarse_example(tmp_path, "network_links_ground_tdoa")
    outputs = [tmp_path / f"map.{suffix}" for suffix in ("png", "nc", "csv")]
    assert cli.main(["run", str(path), "--quantity", quantity, *[x for o in outputs for x in ("-o", str(o))]]) == 0
    printed = capsys.readouterr().out
    chosen = scenario.load(path)
    expected = gdopmap.link_maps(chosen.system, chosen.area, chosen.step_deg)
    shares = [f"{n} {float(expected.heard.sel(receiver=n).mean()):.0%}" for n in ("R1", "R2", "R3", "R4", "R5")]
    assert f"heard over {', '.join(shares)} of the area" in printed
    assert "(unheard by R1 or R2)" in printed
    values = (expected.heard_by.values.astype(float) if quantity == "heard-by"
              else expected.snr_db.sel(receiver="R2").values)
    rows = np.loadtxt(tmp_path / "map.csv", delimiter=",", skiprows=1)
    np.testing.assert_array_equal(rows[:, 2].reshape(values.shape), values)
    with xr.open_dataset(tmp_path / "map.nc") as read:
        np.testing.assert_array_equal(read["heard"].values, expected.heard.values)
        np.testing.assert_array_equal(read["sigma"].values, expected.sigma.values)
    assert (tmp_path / "map.png").read_bytes()[:4] == b"\x89PNG"


@pytest.mark.parametrize("name, quantity, words", [
    ("network_links_ground_tdoa", "snr:R9", "no receiver 'R9' with a link"),
    ("network_df_four_stations", "heard-by", "has no [system.emitter]"),
    ("network_links_ground_tdoa", "snr:", "invalid choice"),
])
def test_gdopmap_run_refuses_a_link_quantity_it_cannot_show(tmp_path, capsys, name, quantity, words):
    from gdopmap import cli

    path = _coarse_example(tmp_path, name)
    assert cli.main(["run", str(path), "--quantity", quantity, "-o", str(tmp_path / "map.csv")]) == 2
    assert words in capsys.readouterr().err
    assert list(tmp_path.iterdir()) == [path]


def test_a_picture_draws_each_linked_receivers_detection_edge():
    chosen = scenario.parse(catalogue.example_text("network_links_ground_tdoa"))
    net = chosen.system
    lat, lon = gdopmap.grid_axes(chosen.area, 0.1)
    maps = gdopmap.link_maps(net, chosen.area, 0.1)
    edges = {h.label: h.margin for h in net.horizons(lat, lon, 0.0)}
    for name in ("R1", "R2", "R3", "R4", "R5"):
        margin = edges[f"{name} below 12 dB"]
        np.testing.assert_array_equal(margin >= 0.0, maps.heard.sel(receiver=name).values)


@pytest.mark.parametrize("name", [n for n in catalogue.example_names() if n.startswith("network_links_")])
def test_the_planner_describes_and_maps_a_linked_scenario(name):
    pytest.importorskip("starlette")
    from gdopmap.serve import session

    planner = session.Session(scenario_file(name))
    fields = [f["name"] for f in planner.description()["fields"]]
    assert any(f.endswith(".link") for f in fields) and "emitter" in fields
    values, _ = planner.values_m(planner.system())
    assert np.isfinite(values).any()


def scenario_file(name):
    from pathlib import Path

    return Path(gdopmap.__file__).parent / "scenarios" / f"{name}.toml"
