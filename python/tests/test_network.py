"""Networks from Python: the bound against a plain NumPy computation of the model on random
networks of every kind and mix, fixed systems written as networks, the class contract
and the refusals."""

import pickle
import warnings
import re
from pathlib import Path

import numpy as np
import pytest

import gdopmap
from gdopmap import Network, Satellite, Station

C = 299792458.0
A = 6378137.4
E2 = 0.006694380069977785
DEG = 0.017453292519943334
AREA = (27.0, 33.0, 107.0, 113.0)
STEP = 0.75


def ecef(lon, lat, h):
    phi, lam = lat * DEG, lon * DEG
    n = A / np.sqrt(1 - E2 * np.sin(phi) ** 2)
    return np.array([(n + h) * np.cos(phi) * np.cos(lam), (n + h) * np.cos(phi) * np.sin(lam),
                     (n * (1 - E2) + h) * np.sin(phi)])


def axes(lon, lat):
    phi, lam = lat * DEG, lon * DEG
    e = np.array([-np.sin(lam), np.cos(lam), 0.0])
    n = np.array([-np.sin(phi) * np.cos(lam), -np.sin(phi) * np.sin(lam), np.cos(phi)])
    u = np.array([np.cos(phi) * np.cos(lam), np.cos(phi) * np.sin(lam), np.sin(phi)])
    return e, n, u


def dense_covariance(net: Network, lon, lat, mask_deg=0.0):
    """P = (G^T Q^-1 G)^-1 on east and north, written out from the model's statement; None
    where the used measurements leave it ill conditioned."""
    p = net.parameters()
    rx = p["receivers"]
    x = ecef(lon, lat, p["emitter_height_m"])
    e, n, u = axes(lon, lat)
    f = p["carrier_hz"] or 0.0
    fr = p["reference_carrier_hz"] or f
    ref = None if p["reference"] is None else ecef(*p["reference"])
    mask = np.sin(mask_deg * DEG)

    def where(r):
        if isinstance(r, Station):
            return ecef(*r.position), np.zeros(3)
        return np.array(r.state[0]), np.array(r.state[1])

    def sees(r):
        pos, _ = where(r)
        d = pos - x
        if isinstance(r, Satellite):
            return u @ d / np.linalg.norm(d) >= mask
        return r.max_range_m is None or np.linalg.norm(d) <= r.max_range_m

    def unit(pos, at):
        return (at - pos) / np.linalg.norm(at - pos)

    def rate_gradient(pos, vel, at):
        d = at - pos
        r = np.linalg.norm(d)
        w = d / r
        return -(vel - (w @ vel) * w) / r

    rows, meas = [], []
    for m in p["measurements"]:
        names = m[1:]
        if not all(sees(rx[k]) for k in names):
            continue
        sens = {}
        if m[0] == "bearing":
            st = rx[names[0]]
            pos, _ = where(st)
            se, sn, _ = axes(st.position[0], st.position[1])
            d = x - pos
            ee, nn = se @ d, sn @ d
            h = (nn * se - ee * sn) / (ee * ee + nn * nn)
        else:
            (pa, va), (pb, vb) = where(rx[names[0]]), where(rx[names[1]])
            assert m[0] in ("tdoa", "fdoa"), f"the dense computation has no rows of {m[0]}"
            if m[0] == "tdoa":
                h = (unit(pa, x) - unit(pb, x)) / C
                sens = {0: (-unit(pa, x) / C, np.zeros(3)), 1: (unit(pb, x) / C, np.zeros(3))}
                if ref is not None:
                    sens = {0: (sens[0][0] + unit(pa, ref) / C, np.zeros(3)),
                            1: (sens[1][0] - unit(pb, ref) / C, np.zeros(3))}
            else:
                h = f / C * (rate_gradient(pb, vb, x) - rate_gradient(pa, va, x))
                sens = {0: (f / C * rate_gradient(pa, va, x), f / C * unit(pa, x)),
                        1: (-f / C * rate_gradient(pb, vb, x), -f / C * unit(pb, x))}
                if ref is not None:
                    sens = {0: (sens[0][0] - fr / C * rate_gradient(pa, va, ref), sens[0][1] - fr / C * unit(pa, ref)),
                            1: (sens[1][0] + fr / C * rate_gradient(pb, vb, ref), sens[1][1] + fr / C * unit(pb, ref))}
        rows.append([h @ e, h @ n])
        meas.append((m, sens))
    k = len(rows)
    if k < 2:
        return None
    Q = np.zeros((k, k))
    for i, (mi, si) in enumerate(meas):
        for j, (mj, sj) in enumerate(meas):
            if mi[0] == "bearing" or mj[0] == "bearing":
                if i == j:
                    Q[i, j] = (rx[mi[1]].sigma_bearing_deg * DEG) ** 2
                continue
            for s, a in enumerate(mi[1:]):
                for t, b in enumerate(mj[1:]):
                    if a != b:
                        continue
                    r = rx[a]
                    if mi[0] == mj[0]:
                        sigma = {"tdoa": r.sigma_time_s, "fdoa": r.sigma_freq_hz}[mi[0]]
                        Q[i, j] += (2 if ref is not None else 1) * (1 if s == t else -1) * sigma ** 2
                    if isinstance(r, Satellite):
                        Q[i, j] += r.sigma_pos_m ** 2 * (si[s][0] @ sj[t][0]) + r.sigma_vel_mps ** 2 * (si[s][1] @ sj[t][1])
    G = np.array(rows)
    F = G.T @ np.linalg.solve(Q, G)
    if np.linalg.det(F) <= 1e-6 * F[0, 0] * F[1, 1]:
        return None
    return np.linalg.inv(F)


def expect_dense(net, mask_deg=0.0):
    maps = gdopmap.error_maps(net, area=AREA, step_deg=STEP, threads=1, elevation_mask_deg=mask_deg)
    compared = 0
    for i, lat in enumerate(maps.latitude.values):
        for j, lon in enumerate(maps.longitude.values):
            P = dense_covariance(net, lon, lat, mask_deg)
            if P is None:
                continue
            compared += 1
            assert maps.gdop_m.values[i, j] == pytest.approx(np.sqrt(np.trace(P)), rel=1e-9)
            w = np.linalg.eigvalsh(P)
            assert maps.semi_major_m.values[i, j] == pytest.approx(np.sqrt(w[1]), rel=1e-9)
            assert maps.sigma_up_m.values[i, j] == 0.0
    return compared


def random_network(rng):
    """A network and a mask to map it at."""
    receivers = {}
    for k in range(rng.integers(1, 5)):
        receivers[f"g{k}"] = Station(
            position=(106 + 8 * rng.random(), 26 + 8 * rng.random(), 100 * rng.random()),
            sigma_bearing_deg=0.2 + rng.random(), sigma_time_s=1e-8 + 1e-7 * rng.random(),
            sigma_freq_hz=0.01 + 0.1 * rng.random(),
            max_range_m=300e3 + 600e3 * rng.random() if rng.random() < 0.3 else None)
    for k in range(rng.integers(0, 4)):
        lon = 90 + 40 * rng.random()
        pos, vel = gdopmap.geostationary(lon)
        pos = (pos[0], pos[1], pos[2] + 3e5 * rng.standard_normal())
        vel = tuple(v + rng.standard_normal() for v in vel)
        receivers[f"s{k}"] = Satellite(state=(pos, vel), sigma_time_s=1e-8 + 1e-7 * rng.random(),
                                       sigma_freq_hz=0.01 + 0.05 * rng.random(),
                                       sigma_pos_m=1000 * rng.random(), sigma_vel_mps=0.1 * rng.random())
    names = list(receivers)
    # Every kind the library has: a kind it gains is drawn here, and the dense computation
    # above must know it.
    measurements = []
    for kind in gdopmap.MEASUREMENT_KINDS:
        if kind.receivers == 1:
            measurements += [(kind.name, n) for n in names
                             if (n.startswith("g") or kind.satellites_measure) and rng.random() < 0.6]
    for kind in gdopmap.MEASUREMENT_KINDS:
        for k in range(1, len(names) if kind.receivers == 2 else 0):
            if rng.random() < 0.7:
                measurements.append((kind.name, names[k], names[int(rng.integers(0, k))]))
    if not measurements:
        measurements = [("bearing", "g0")]
    reference = (110 + rng.random(), 30 + rng.random(), 0.0) if rng.random() < 0.5 else None
    # A mask high enough to hide the geostationary arc from part of the area, where no
    # reference has to be seen through it.
    mask = 30 + 20 * rng.random() if reference is None and rng.random() < 0.5 else 0.0
    return Network(receivers=receivers, measurements=measurements, carrier_hz=1e9 + 5e9 * rng.random(),
                   reference=reference, reference_carrier_hz=None if reference is None else 2e9,
                   emitter_height_m=500 * rng.random()), mask


def test_a_satellite_below_the_mask_drops_its_measurements_as_the_dense_computation_does():
    # A satellite at 50 E stands 14 to 21 degrees above the area: a mask of 17 degrees
    # hides it from the area's eastern part, where only the station's measurements fix.
    net = Network(receivers={**sats(110.0, 50.0, sigma_time_s=20e-9, sigma_pos_m=100.0),
                             "g": Station(position=(109.0, 29.0, 0.0), sigma_time_s=20e-9, sigma_bearing_deg=1.0)},
                  measurements=[("tdoa", "s0", "s1"), ("tdoa", "s0", "g"), ("bearing", "g")])
    assert expect_dense(net, 17.0) > 50
    masked = gdopmap.compute_map(net, AREA, STEP, elevation_mask_deg=17.0).values
    unmasked = gdopmap.compute_map(net, AREA, STEP).values
    worse = masked > unmasked * (1 + 1e-9)
    assert 0 < worse.sum() < worse.size and np.all(masked >= unmasked * (1 - 1e-12))


def test_the_bound_is_the_dense_computation_on_random_networks():
    rng = np.random.default_rng(20261225)
    compared = sum(expect_dense(*random_network(rng)) for _ in range(12))
    assert compared > 200


GEO = gdopmap.geostationary
MOVING = [((-14766141.4, 39493839.2, 25000.0), (1.2, 0.4, -2.9)),
          ((-24184274.7, 34538723.6, -18000.0), (-0.7, -1.1, 3.4)),
          ((-7683778.4, 41457958.2, 12000.0), (0.5, 0.9, -1.8))]
HALF = 1 / np.sqrt(2)  # a receiver's share of a difference's figure


def sats(*lons, **figures):
    return {f"s{k}": Satellite(state=GEO(lon), **figures) for k, lon in enumerate(lons)}


def moving(count, **figures):
    return {f"s{k}": Satellite(state=MOVING[k], **figures) for k in range(count)}


FIXED_AS_NETWORKS = [
    # Agree: the same model, up to rounding.
    ("two bearings", 1.0, 1.0,
     gdopmap.TwoStationBearing(station1=(108.0, 28.0, 0.0), station2=(112.0, 31.0, 0.0),
                               sigma_bearing1_deg=1.0, sigma_bearing2_deg=0.5),
     Network(receivers={"a": Station(position=(108.0, 28.0, 0.0), sigma_bearing_deg=1.0),
                        "b": Station(position=(112.0, 31.0, 0.0), sigma_bearing_deg=0.5)},
             measurements=[("bearing", "a"), ("bearing", "b")])),
    ("time difference and bearing, exact ephemeris", 1.0, 1.0,
     gdopmap.TdoaBearing(satellite=GEO(110.5)[0], ground_station=(107.5, 28.0, 50.0),
                         df_station=(112.0, 31.5, 120.0), reference=(110.0, 30.0, 0.0),
                         sigma_time_s=50e-9, sigma_bearing_deg=1.0, sigma_sat_pos_m=0.0),
     Network(receivers={"sat": Satellite(state=GEO(110.5), sigma_time_s=50e-9 * HALF),
                        "g": Station(position=(107.5, 28.0, 50.0), sigma_time_s=50e-9 * HALF),
                        "df": Station(position=(112.0, 31.5, 120.0), sigma_bearing_deg=1.0)},
             measurements=[("tdoa", "sat", "g"), ("bearing", "df")], reference=(110.0, 30.0, 0.0))),
    ("time and frequency difference, velocity errors", 1.0, 1.0,
     gdopmap.TdoaFdoa(sat1=MOVING[0], sat2=MOVING[1], reference=(110.3, 29.6, 40.0), sigma_time_s=50e-9,
                      sigma_freq_hz=0.01, sigma_sat_pos_m=0.0, sigma_sat_vel_mps=0.01,
                      emitter_carrier_hz=3.95e9, reference_carrier_hz=4.05e9),
     Network(receivers=moving(2, sigma_time_s=50e-9 * HALF, sigma_freq_hz=0.01 * HALF, sigma_pos_m=0.0,
                              sigma_vel_mps=0.01),
             measurements=[("tdoa", "s0", "s1"), ("fdoa", "s0", "s1")], carrier_hz=3.95e9,
             reference=(110.3, 29.6, 40.0), reference_carrier_hz=4.05e9)),
    # Differ by the fixed systems' conventions: the satellite's position error also in the
    # bearing's variance; the time difference's ephemeris sensitivity taken with the sign
    # opposite its row's; differences through a common receiver taken as independent.
    ("time and frequency difference, position errors", 1 - 3e-7, 1 + 3e-7,
     gdopmap.TdoaFdoa(sat1=MOVING[0], sat2=MOVING[1], reference=(110.3, 29.6, 40.0), sigma_time_s=50e-9,
                      sigma_freq_hz=0.01, sigma_sat_pos_m=200.0, sigma_sat_vel_mps=0.01,
                      emitter_carrier_hz=3.95e9, reference_carrier_hz=4.05e9),
     Network(receivers=moving(2, sigma_time_s=50e-9 * HALF, sigma_freq_hz=0.01 * HALF, sigma_pos_m=200.0,
                              sigma_vel_mps=0.01),
             measurements=[("tdoa", "s0", "s1"), ("fdoa", "s0", "s1")], carrier_hz=3.95e9,
             reference=(110.3, 29.6, 40.0), reference_carrier_hz=4.05e9)),
    ("time difference and bearing, satellite error", 0.99, 1.01,
     gdopmap.TdoaBearing(satellite=GEO(110.5)[0], ground_station=(107.5, 28.0, 50.0),
                         df_station=(112.0, 31.5, 120.0), reference=None,
                         sigma_time_s=50e-9, sigma_bearing_deg=1.0, sigma_sat_pos_m=200.0),
     Network(receivers={"sat": Satellite(state=GEO(110.5), sigma_time_s=50e-9 * HALF, sigma_pos_m=200.0),
                        "g": Station(position=(107.5, 28.0, 50.0), sigma_time_s=50e-9 * HALF),
                        "df": Station(position=(112.0, 31.5, 120.0), sigma_bearing_deg=1.0)},
             measurements=[("tdoa", "sat", "g"), ("bearing", "df")])),
    ("three-satellite time differences", 0.77, 0.78,
     gdopmap.ThreeSatelliteTdoa(sat1=GEO(100.0)[0], sat2=GEO(112.0)[0], sat3=GEO(124.0)[0], reference=None,
                                sigma_time_s=40e-9, sigma_sat_pos_m=0.0),
     Network(receivers=sats(100.0, 112.0, 124.0, sigma_time_s=40e-9),
             measurements=[("tdoa", "s0", "s1"), ("tdoa", "s0", "s2")])),
    ("three-satellite frequency differences", 0.89, 0.91,
     gdopmap.ThreeSatelliteFdoa(sat1=MOVING[0], sat2=MOVING[1], sat3=MOVING[2], reference=(110.3, 29.6, 40.0),
                                sigma_freq_hz=0.01, sigma_sat_pos_m=200.0, sigma_sat_vel_mps=0.01,
                                emitter_carrier_hz=3.95e9, reference_carrier_hz=4.05e9),
     Network(receivers=moving(3, sigma_freq_hz=0.01 * HALF, sigma_pos_m=200.0, sigma_vel_mps=0.01),
             measurements=[("fdoa", "s0", "s1"), ("fdoa", "s0", "s2")], carrier_hz=3.95e9,
             reference=(110.3, 29.6, 40.0), reference_carrier_hz=4.05e9)),
    ("satellites and a ground station", 0.85, 1.18,
     gdopmap.SatelliteGroundTdoa(sat1=GEO(100.0)[0], sat2=GEO(112.0)[0], ground_station=(107.5, 28.0, 300.0),
                                 reference=None, sigma_time_s=40e-9, sigma_sat_pos_m=0.0),
     Network(receivers={**sats(100.0, 112.0, sigma_time_s=40e-9 * HALF),
                        "g": Station(position=(107.5, 28.0, 300.0), sigma_time_s=40e-9 * HALF)},
             measurements=[("tdoa", "s0", "s1"), ("tdoa", "s0", "g")])),
]


@pytest.mark.parametrize("name, low, high, fixed, network", FIXED_AS_NETWORKS, ids=[c[0] for c in FIXED_AS_NETWORKS])
def test_the_fixed_systems_as_networks(name, low, high, fixed, network):
    a = gdopmap.compute_map(fixed, area=AREA, step_deg=0.1).values
    b = gdopmap.compute_map(network, area=AREA, step_deg=0.1).values
    # Compared where the bound is well conditioned: within 5 times the map's median.
    kept = np.isfinite(a) & np.isfinite(b) & (a < 5 * np.median(a[np.isfinite(a)]))
    assert kept.sum() > 0.6 * a.size
    ratio = b[kept] / a[kept]
    if low == high:
        assert np.max(np.abs(ratio - 1)) < 1e-9
    else:
        assert low < ratio.min() and ratio.max() < high


def test_error_maps_take_a_network_and_its_gdop_is_compute_maps():
    rng = np.random.default_rng(7)
    net, mask = random_network(rng)
    maps = gdopmap.error_maps(net, area=AREA, step_deg=STEP, elevation_mask_deg=mask)
    assert np.array_equal(maps.gdop_m.values, gdopmap.compute_map(net, area=AREA, step_deg=STEP,
                                                                  elevation_mask_deg=mask).values,
                          equal_nan=True)
    assert maps.attrs["system"] == "Network"


def test_a_network_is_an_immutable_value():
    net, _ = random_network(np.random.default_rng(3))
    again = pickle.loads(pickle.dumps(net))
    assert again == net and hash(again) == hash(net)
    assert net.replace(emitter_height_m=10.0) != net
    reordered = net.replace(receivers=dict(reversed(net.parameters()["receivers"].items())))
    assert reordered == net and hash(reordered) == hash(net)
    with pytest.raises(AttributeError):
        net.carrier_hz = 1.0
    with pytest.raises(TypeError):
        Network({"a": Station(position=(0, 0, 0))}, [])
    station = Station(position=(110.0, 30.0, 0.0), sigma_bearing_deg=1.0)
    assert pickle.loads(pickle.dumps(station)) == station
    assert {r.name for r in net.receivers()} >= set(net.parameters()["receivers"])


@pytest.mark.parametrize("change, message", [
    (dict(measurements=[("bearing", "a"), ("bearing", "nowhere")]), "no receiver 'nowhere'"),
    (dict(measurements=[("bearing", "a"), ("bearing", "s")]), "receiver 's' is a satellite"),
    (dict(measurements=[("tdoa", "a", "s")]), "receivers['a'] sigma_time_s: no time error given, which measurement 0 (tdoa a s) needs"),
    (dict(measurements=[("fdoa", "s", "t")]), "needs the emitter's carrier"),
    (dict(measurements=[("tdoa", "s", "t"), ("tdoa", "t", "u"), ("tdoa", "u", "s")]), "closes a loop"),
    (dict(measurements=[("range", "a")]), "measurements[0]"),
    (dict(measurements=[("tdoa", "s", "far")], reference=(110.0, 30.0, 0.0)), "'far' sees the reference at elevation -"),
    (dict(measurements=[("bearing", "a"), ("bearing", "a")]), "measurements[1]: repeats measurement 0 (bearing a)"),
    (dict(measurements=[("tdoa", "s", "t"), ("tdoa", "t", "s")]), "repeats measurement 0 (tdoa s t)"),
    (dict(elevation_mask_deg=5.0), "elevation_mask_deg: the elevation mask is the map's"),
    (dict(sigma_bearing_deg=1.0), "unknown argument"),
    (dict(receivers={}), "receivers: expected at least one receiver"),
    (dict(emitter_height_m=-7e6), "emitter_height_m: -7000000.0 m is outside -1e+06 m to 1e+07 m"),
])
def test_refusals_name_what_is_wrong(change, message):
    arguments = {"receivers": refusal_receivers(), "measurements": [("bearing", "a")], **change}
    with pytest.raises((ValueError, TypeError), match=re.escape(message)):
        Network(**arguments)


def refusal_receivers():
    pos = gdopmap.geostationary
    return {"a": Station(position=(110.0, 30.0, 0.0), sigma_bearing_deg=1.0),
            "s": Satellite(state=pos(100.0), sigma_time_s=1e-8, sigma_freq_hz=0.1),
            "t": Satellite(state=pos(110.0), sigma_time_s=1e-8, sigma_freq_hz=0.1),
            "u": Satellite(state=pos(120.0), sigma_time_s=1e-8),
            "far": Satellite(state=pos(-70.0), sigma_time_s=1e-8)}


# Every refusal of a network, the engine's as the class's, is a Refusal that carries its
# subject: the receiver and its key, or the network's key, and the measurement concerned.
@pytest.mark.parametrize("change, receiver, name, measurement", [
    (dict(measurements=[("tdoa", "a", "s")]), "a", "sigma_time_s", 0),
    (dict(measurements=[("bearing", "a"), ("tdoa", "s", "u"), ("fdoa", "s", "u")], carrier_hz=1e9),
     "u", "sigma_freq_hz", 2),
    (dict(measurements=[("bearing", "a"), ("bearing", "nowhere")]), "", "measurements", 1),
    (dict(measurements=[("bearing", "a"), ("bearing", "s")]), "", "measurements", 1),
    (dict(measurements=[("tdoa", "s", "t"), ("tdoa", "t", "u"), ("tdoa", "u", "s")]), "", "measurements", 2),
    (dict(measurements=[("fdoa", "s", "t")]), "", "carrier_hz", 0),
    (dict(measurements=[("tdoa", "s", "far")], reference=(110.0, 30.0, 0.0)), "", "reference", 0),
    (dict(measurements=[("range", "a")]), "", "measurements", 0),
    (dict(measurements=["bearing"]), "", "measurements", 0),
    (dict(measurements="bearing"), "", "measurements", None),
    (dict(receivers={"a": 5}), "a", "receivers", None),
    (dict(carrier_hz=2.0), "", "carrier_hz", None),
    (dict(reference=(110.0, 95.0, 0.0)), "", "reference", None),
])
def test_a_refusal_carries_the_receiver_the_key_and_the_measurement(change, receiver, name, measurement):
    with pytest.raises(gdopmap.Refusal) as refused:
        Network(**{"receivers": refusal_receivers(), "measurements": [("bearing", "a")], **change})
    where = refused.value.argument
    assert (where.owner, where.receiver, where.name, where.measurement) == ("Network", receiver, name, measurement)


@pytest.mark.parametrize("kind", gdopmap.MEASUREMENT_KINDS, ids=lambda kind: kind.name)
def test_each_figure_reaches_the_engine_as_its_own(kind):
    """Stations holding only the figure one kind takes make that kind, and each kind that
    takes another figure is refused by that figure's key: a figure handed over in
    another's place would show."""
    value = 1.0 if kind.figure_unit == "deg" else 1e-6

    def network(measured):
        stations = {name: Station(position=(110.0 + k, 30.0, 0.0), **{kind.figure: value})
                    for k, name in enumerate("ab")}
        return Network(receivers=stations, measurements=[(measured.name, *"ab"[:measured.receivers])],
                       carrier_hz=1e9)

    network(kind)
    for other in gdopmap.MEASUREMENT_KINDS:
        if other.figure != kind.figure:
            with pytest.raises(gdopmap.Refusal) as refused:
                network(other)
            assert (refused.value.argument.receiver, refused.value.argument.name) == ("a", other.figure)


def test_the_measurement_kinds_are_the_engines_and_documented():
    assert gdopmap.MEASUREMENT_KINDS is gdopmap._core.MEASUREMENT_KINDS
    text = (Path(__file__).parents[2] / "docs" / "systems.md").read_text(encoding="utf-8")
    measurements = text[text.index("**Measurements.**"):]
    measurements = measurements[:measurements.index("\n\n")]
    for kind in gdopmap.MEASUREMENT_KINDS:
        assert f'`("{kind.name}", ' in measurements, kind.name


@pytest.mark.parametrize("make, message", [
    (lambda: Station(position=(110.0, 30.0, 0.0), sigma_bearing_deg=-1.0), "sigma_bearing_deg"),
    (lambda: Station(position=(110.0, 95.0, 0.0)), "position"),
    (lambda: Station(position=(110.0, 30.0, 0.0), max_range_m=0.0), "max_range_m"),
    (lambda: Satellite(state=gdopmap.geostationary(100.0), sigma_pos_m=float("nan")), "sigma_pos_m"),
])
def test_receivers_refuse_bad_figures_by_name(make, message):
    with pytest.raises((ValueError, TypeError), match=message):
        make()


# Scenarios: the four examples, receivers by table, refusals by table and key, satellites
# from two-line elements over a span, and parameter studies.
from gdopmap import catalogue, scenario  # noqa: E402

EXAMPLES = [n for n in catalogue.example_names() if n.startswith("network_")]


def scenario_path(name):
    return Path(gdopmap.__file__).parent / "scenarios" / f"{name}.toml"

SAT_A = ("1 99001U 26001A   26357.50000000  .00000000  00000-0  00000-0 0  9996",
         "2 99001   1.0000  95.0000 0001000 270.0000  10.0000  1.00273791    18")
SAT_B = ("1 99002U 26001B   26357.50000000  .00000000  00000-0  00000-0 0  9997",
         "2 99002   0.3000 120.0000 0002000  90.0000 160.0000  1.00273791    17")

SPAN_SCENARIO = f"""
[system]
kind = "network"
measurements = [["tdoa", "a", "b"], ["tdoa", "a", "g"], ["bearing", "g"]]

[system.receivers.a]
type = "satellite"
tle = {list(SAT_A)!r}
sigma_time_s = 30e-9
sigma_pos_m = 500.0
[system.receivers.b]
type = "satellite"
tle = {list(SAT_B)!r}
sigma_time_s = 30e-9
[system.receivers.g]
type = "station"
lon_deg = 104.0
lat_deg = 18.0
sigma_time_s = 30e-9
sigma_bearing_deg = 1.0

[time]
start = 2026-12-24T00:00:00Z
stop = 2026-12-24T04:00:00Z
step_min = 120

[area]
lat_min_deg = 15.0
lat_max_deg = 25.0
lon_min_deg = 100.0
lon_max_deg = 112.5
step_deg = 0.5
"""


def test_the_network_examples_map():
    assert len(EXAMPLES) == 7
    for name in EXAMPLES:
        chosen = scenario.parse(catalogue.example_text(name), name)
        assert isinstance(chosen.system, Network)
        values = gdopmap.compute_map(chosen.system, chosen.area, chosen.step_deg).values
        assert np.isfinite(values).mean() > 0.5, name
    df = scenario.parse(catalogue.example_text("network_df"))
    assert df.system.parameters()["receivers"]["Samsun"] == Station(position=(36.33, 41.29, 60.0),
                                                                     sigma_bearing_deg=1.0)


def test_receivers_may_stand_at_the_top_level():
    text = catalogue.example_text("network_df").replace("[system.receivers.", "[receivers.")
    assert scenario.parse(text).system == scenario.parse(catalogue.example_text("network_df")).system


@pytest.mark.parametrize("old, new, message", [
    ('type = "station"\nlon_deg = 28.98', 'type = "ground"\nlon_deg = 28.98',
     "[system.receivers.Istanbul] type: expected \"station\" or \"satellite\""),
    ("sigma_bearing_deg = 1.0            # each", "sigma_bearing = 1.0  # each",
     "[system.receivers.Istanbul]: unknown key 'sigma_bearing'"),
    ('["bearing", "Batumi"]', '["bearing", "Trabzon"]', "no receiver 'Trabzon'"),
    ("sigma_bearing_deg = 2.0", "sigma_bearing_deg = -2.0", "[system.receivers.Batumi] "),
    ('kind = "network"', 'kind = "network"\ncarrier_hz = "6 GHz"', "[system] carrier_hz: expected a number"),
])
def test_scenario_refusals_name_the_table_and_key(old, new, message):
    text = catalogue.example_text("network_df")
    assert old in text
    with pytest.raises(scenario.ScenarioError, match=message.replace("[", r"\[").replace("]", r"\]")):
        scenario.parse(text.replace(old, new, 1))


# A refusal carries its table and key, which the planner shows it beside, apart from the
# message; the file's name joins them once known.
@pytest.mark.parametrize("edit, table, key", [
    (lambda t: t.replace("sigma_bearing_deg = 2.0", "sigma_bearing_deg = 0.0"),
     "system.receivers.Batumi", "sigma_bearing_deg"),
    (lambda t: t.replace("sigma_bearing_deg = 2.0", "sigma_bearing_deg = -2.0"),
     "system.receivers.Batumi", "sigma_bearing_deg"),
    (lambda t: t.replace('kind = "network"', 'kind = "network"\ncarrier_hz = "6 GHz"'), "system", "carrier_hz"),
    (lambda t: t.replace('["bearing", "Batumi"]', '["bearing", "Batumi"], ["bearing", "Batumi"]'),
     "system", "measurements[4]"),
    (lambda t: t.replace('["bearing", "Batumi"]', '["range", "Batumi"]'), "system", "measurements[3]"),
    (lambda t: t.replace('type = "station"', 'type = "ground"', 1), "system.receivers.Istanbul", "type"),
    (lambda t: t.replace("step_deg = 0.05", "step_deg = -0.05"), "area", "step_deg"),
    (lambda t: t.replace("step_deg = 0.05", "step_deg = 0.05\nelevation_mask_deg = 95.0"),
     "area", "elevation_mask_deg"),
    (lambda t: t + "\n[time]\nstart = 3\n", "time", "start"),
    (lambda t: t.replace("[area]", "[area", 1), None, None),
])
def test_a_scenario_refusal_carries_its_table_and_key(edit, table, key):
    with pytest.raises(scenario.ScenarioError) as refused:
        scenario.parse(edit(catalogue.example_text("network_df")), "df.toml")
    error = refused.value
    assert (error.table, error.key) == (table, key)
    assert str(error) == f"df.toml: {error.located}"
    again = pickle.loads(pickle.dumps(error))
    assert (again.table, again.key, again.reason, str(again)) == (table, key, error.reason, str(error))


def test_satellites_from_elements_move_over_the_span():
    chosen = scenario.parse(SPAN_SCENARIO)
    systems = chosen.systems()
    assert len(systems) == 3
    states = [s.parameters()["receivers"]["a"].state for s in systems]
    assert states[0] != states[1]
    assert systems[0] == chosen.system
    series = gdopmap.map_series(systems, chosen.area, chosen.step_deg, list(chosen.times))
    assert series.gdop.shape[0] == 3 and series.a_z_m.shape == (3,)
    assert np.array_equal(series.gdop.values[1],
                          gdopmap.compute_map(systems[1], chosen.area, chosen.step_deg).values, equal_nan=True)
    with pytest.raises(scenario.ScenarioError, match="needs a time"):
        scenario.parse(SPAN_SCENARIO[:SPAN_SCENARIO.index("[time]")] + SPAN_SCENARIO[SPAN_SCENARIO.index("[area]"):])


def test_a_parameter_study_varies_receivers_by_name():
    net = scenario.parse(catalogue.example_text("network_df")).system
    study = gdopmap.parameter_sweep(net, (40.0, 47.0, 27.0, 42.0), 0.5,
                                    {"Batumi.sigma_bearing_deg": [0.5, 4.0], "Samsun.lat_deg": [41.29, 42.0]})
    median = study.region_median_m.values
    assert median.shape == (2, 2) and median[0, 0] < median[1, 0]
    with pytest.raises(ValueError, match="Batumi.sigma_bearing_deg"):
        gdopmap.parameter_sweep(net, (40.0, 47.0, 27.0, 42.0), 0.5, {"Batumi.sigma": [1.0]})


def test_the_planner_edits_a_receiver_of_a_network():
    from gdopmap.serve.session import EditError, Session

    planner = Session(Path(scenario_path("network_df_four_stations")))
    assert "receivers.Istanbul" in {f["name"] for f in planner.description()["fields"]}
    planner.edit([{"field": "receivers.Istanbul", "key": "lon_deg", "value": 29.5}])
    assert planner.system().parameters()["receivers"]["Istanbul"].position[0] == 29.5
    with pytest.raises(EditError, match=r"\[system.receivers.Istanbul\] sigma_bearing_deg"):
        planner.edit([{"field": "receivers.Istanbul", "key": "sigma_bearing_deg", "value": -1.0}])
    # A refusal goes beside the field whose table it names, whichever change that was.
    for refused, fine in (("receivers.Batumi", "receivers.Samsun"), ("receivers.Samsun", "receivers.Batumi")):
        with pytest.raises(EditError) as edit:
            planner.edit([{"field": fine, "key": "lat_deg", "value": 41.5},
                          {"field": refused, "key": "sigma_bearing_deg", "value": 0.0}])
        assert edit.value.field == refused


@pytest.mark.parametrize("name", EXAMPLES)
def test_gdopmap_run_writes_every_output_of_a_network(tmp_path, name, capsys):
    xr = pytest.importorskip("xarray")
    from gdopmap import cli

    text = scenario_path(name).read_text()
    path = tmp_path / "scenario.toml"
    path.write_text(text[: text.index("step_deg = ", text.index("[area]"))] + "step_deg = 0.5\n")
    outputs = [tmp_path / f"map.{suffix}" for suffix in ("png", "nc", "tif", "csv")]
    assert cli.main(["run", str(path), *[x for o in outputs for x in ("-o", str(o))]]) == 0
    chosen = scenario.load(path)
    expected = gdopmap.compute_map(chosen.system, chosen.area, chosen.step_deg).values
    with xr.open_dataset(tmp_path / "map.nc") as read:
        assert np.array_equal(read["gdop"].values, expected, equal_nan=True)
        assert read["gdop"].attrs["system"] == "Network"
    assert (tmp_path / "map.png").read_bytes()[:4] == b"\x89PNG"
    assert capsys.readouterr().out.startswith("Network: ")


# One mask for every system: a network's satellites set below the map's own mask, from
# every front end, and its nodes say which measurements they use.

FOUR_SATELLITES = "network_four_satellite_tdoa"
HIGH_MASK = 45.0  # the geostationary satellites stand 40 to 50 degrees over the area


def test_the_maps_mask_drops_a_networks_satellites_from_every_front_end(tmp_path):
    from gdopmap import cli

    chosen = scenario.parse(catalogue.example_text(FOUR_SATELLITES))
    net, area = chosen.system, chosen.area
    low = gdopmap.compute_map(net, area, 0.5)
    high = gdopmap.compute_map(net, area, 0.5, elevation_mask_deg=HIGH_MASK)
    assert low.visible.all() and 0 < np.count_nonzero(~high.visible) < high.values.size
    worse = high.values > low.values * (1 + 1e-9)
    assert np.array_equal(worse, ~high.visible)  # only where a satellite set
    ds = gdopmap.error_maps(net, area, 0.5, elevation_mask_deg=HIGH_MASK)
    assert np.array_equal(ds["gdop_m"].values, high.values, equal_nan=True)
    assert np.array_equal(ds["measurements_used"].values, high.measurements_used)
    band = gdopmap.compute_band(net, area, 0.5, 3, 9, elevation_mask_deg=HIGH_MASK)
    assert np.array_equal(band, high.values[3:9], equal_nan=True)

    text = catalogue.example_text(FOUR_SATELLITES).replace("step_deg = 0.05", "step_deg = 0.5")
    masked = text.replace("step_deg = 0.5", f"step_deg = 0.5\nelevation_mask_deg = {HIGH_MASK}")
    in_system = text.replace('kind = "network"', f'kind = "network"\nelevation_mask_deg = {HIGH_MASK}')
    for source in (masked, in_system):
        assert scenario.parse(source).elevation_mask_deg == HIGH_MASK
    with pytest.raises(scenario.ScenarioError, match=r"\[system\] elevation_mask_deg = 45.0 and \[area\] "
                                                     r"elevation_mask_deg = 5.0 differ"):
        scenario.parse(in_system.replace("step_deg = 0.5", "step_deg = 0.5\nelevation_mask_deg = 5.0"))
    path = tmp_path / "four.toml"
    path.write_text(text)
    csv = {}
    for mask in ("0", str(HIGH_MASK)):
        out = tmp_path / f"map{mask}.csv"
        assert cli.main(["run", str(path), "--elevation-mask", mask, "-o", str(out)]) == 0
        csv[mask] = out.read_text()
    assert csv["0"] != csv[str(HIGH_MASK)]


def test_a_node_counts_the_measurements_its_receivers_see():
    chosen = scenario.parse(catalogue.example_text("network_ground_multilateration"))
    net = chosen.system
    m = gdopmap.compute_map(net, chosen.area, 0.25)
    receivers = net.parameters()["receivers"]
    lat, lon = np.meshgrid(m.lat_deg, m.lon_deg, indexing="ij")
    nodes = np.stack([ecef(x, y, net.emitter_height_m) for x, y in zip(lon.ravel(), lat.ravel())])
    distance = {n: np.linalg.norm(nodes - ecef(*r.position), axis=1).reshape(lat.shape)
                for n, r in receivers.items()}
    sees = {n: distance[n] <= receivers[n].max_range_m for n in receivers}
    expected = sum((sees[a] & sees[b]).astype(int) for _, a, b in net.measurements)
    clear = np.all([np.abs(d - receivers[n].max_range_m) > 10.0 for n, d in distance.items()], axis=0)
    assert np.array_equal(m.measurements_used[clear], expected[clear])
    assert np.array_equal(m.visible, m.measurements_used == len(net.measurements))
    assert m.counted.all()  # a node that drops a measurement still has its fix
    summary = m.summary
    assert summary.visible_count == m.values.size and summary.partial_count == np.count_nonzero(~m.visible)
    assert "tdoa(R1,R4) not used at" in str(summary) and "(beyond R1's 250 km or R4's 250 km)" in str(summary)


def test_a_measurement_no_node_uses_is_warned_of():
    near = Station(position=(110.0, 30.0, 0.0), sigma_bearing_deg=1.0, max_range_m=50e3)
    net = Network(receivers={"near": near, "a": Station(position=(100.0, 20.0, 0.0), sigma_bearing_deg=1.0),
                             "b": Station(position=(101.0, 21.0, 0.0), sigma_bearing_deg=1.0)},
                  measurements=[("bearing", "a"), ("bearing", "b"), ("bearing", "near")])
    with pytest.warns(gdopmap.UnusedMeasurementWarning,
                      match=r"bearing\(near\) is used at no node of the map \(beyond near's 50 km\)"):
        gdopmap.compute_map(net, (20.0, 22.0, 100.0, 102.0), 0.5)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        gdopmap.compute_map(net, (29.0, 31.0, 109.0, 111.0), 0.5)


def test_a_reference_must_be_seen_above_the_maps_mask_by_every_system():
    # The three satellites see Antalya at 46.1, 47.2 and 46.9 degrees.
    for name in ("three_satellite_tdoa", FOUR_SATELLITES):
        chosen = scenario.parse(catalogue.example_text(name))
        gdopmap.compute_map(chosen.system, chosen.area, 1.0, elevation_mask_deg=45.0)
        with pytest.raises(ValueError, match=r"(sat1|S1).* at elevation 46.1 deg, below the mask of 46.5 deg"):
            gdopmap.compute_map(chosen.system, chosen.area, 1.0, elevation_mask_deg=46.5)
        with pytest.raises(ValueError, match="below the mask of 46.5 deg"):
            gdopmap.error_maps(chosen.system, chosen.area, 1.0, elevation_mask_deg=46.5)


GROUND = dict(position=(110.0, 30.0, 0.0), sigma_time_s=20e-9)


@pytest.mark.parametrize("make, words", [
    (lambda: Station(position=(110.0, 30.0, 0.0), sigma_bearing_deg=0.0175), "below 0.05 deg"),
    (lambda: Station(position=(110.0, 30.0, 0.0), sigma_bearing_deg=500.0), "above 30 deg"),
    (lambda: Station(**GROUND, max_range_m=300.0), "300.0 m is under 1 km"),
    (lambda: Station(position=(110.0, 30.0, 1e7), sigma_bearing_deg=1.0), "height 10000000.0 m is outside"),
    (lambda: Network(receivers={"g": Station(**GROUND), "h": Station(**{**GROUND, "position": (111, 30, 0)})},
                     measurements=[("tdoa", "g", "h")], emitter_height_m=5e7 / 10), "height 5000000.0 m"),
    (lambda: Network(receivers={"g": Station(**GROUND), "h": Station(**{**GROUND, "position": (111, 30, 0)})},
                     measurements=[("tdoa", "g", "h")], emitter_height_m=-20000.0), "height -20000.0 m"),
])
def test_likely_unit_slips_are_warned_of(make, words):
    with pytest.warns(gdopmap.ImplausibleValueWarning, match=re.escape(words)):
        make()


@pytest.mark.parametrize("edit, message", [
    (lambda t: t.replace("sigma_bearing_deg = 1.0            # each", "sigma_bearing = 1.0  # each"),
     "[system.receivers.Istanbul]: unknown key 'sigma_bearing' (expected one of: type, lon_deg, lat_deg, "
     "height_m, height_agl_m, sigma_bearing_deg, sigma_time_s, sigma_freq_hz, max_range_m, link, direction_finder); did you mean 'sigma_bearing_deg'?"),
    (lambda t: t.replace("sigma_bearing_deg = 2.0", "sigma_bearing_deg = 0.0"),
     "[system.receivers.Batumi] sigma_bearing_deg: the bearing error must be within [1e-30, 1e+30] deg for "
     "measurement 3 (bearing Batumi), got 0"),
    (lambda t: t.replace('["bearing", "Batumi"]', '["bearing", "Batumi"], ["bearing", "Batumi"]'),
     "repeats measurement 3 (bearing Batumi)"),
    (lambda t: t.replace('kind = "network"', 'kind = "network"\ncarrier_hz = 2.0'),
     "[system] carrier_hz: 2.0 Hz is below 1 MHz"),
    (lambda t: t.replace("[system.receivers.Samsun]", "[receivers.Samsun]\ntype = \"station\"\nlon_deg = 1.0\n"
                         "lat_deg = 1.0\n\n[system.receivers.Samsun]"),
     "[system.receivers] and top level [receivers]: a network's receivers are given in one place"),
])
def test_a_network_scenario_names_the_table_and_key(edit, message):
    text = catalogue.example_text("network_df")
    changed = edit(text)
    assert changed != text
    with pytest.raises(scenario.ScenarioError, match=re.escape(message)):
        scenario.parse(changed)


def test_a_sweep_offers_only_what_some_measurement_uses():
    net = scenario.parse(catalogue.example_text("network_df")).system
    offered = gdopmap.sweep.network_parameters(net)
    assert "Istanbul.sigma_bearing_deg" in offered and "Istanbul.lat_deg" in offered
    assert not {"Istanbul.sigma_time_s", "carrier_hz", "reference.lon_deg"} & set(offered)
    for name in ("Istanbul.sigma_time_s", "reference.lon_deg", "carrier_hz"):
        with pytest.raises(ValueError, match=re.escape(f"{name}: not a parameter of this Network that a "
                                                       f"measurement uses (one of: emitter_height_m, ")):
            gdopmap.sweep.vary(net, name, 1.0)
