#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora, fuzz/corpus/<harness>/*.bin, from the documented
examples and the networks of the tests.

Each seed is one input in its harness's encoding (fuzz_exports.cpp: a byte choosing the
export, then its doubles; fuzz_network.cpp: receivers, measurements, options and a grid),
every double as tag 0 and its 8 little-endian bytes, or as tag 1 and the index of a
special value (fuzz_input.hpp). The files are checked in; run this after changing the
examples, the encodings or the export list:  python3 fuzz/make_corpus.py
With --check it writes nothing and fails unless the checked-in seeds are exactly what it
would write and every analysis function of the export list has a seed.
"""
import math
import pathlib
import struct
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent


def export_names():
    """The analysis functions of src/abi/export_names.txt, in the order of the exports
    table of tests/c_exports.hpp, whose index a seed's first byte is."""
    lines = (ROOT / "src" / "abi" / "export_names.txt").read_text().splitlines()
    names = [n for n in lines if n[:1].isalpha() or n[:1] == "_"]
    return [n for n in names if n != "freeBuff"]


# A seed's system: the export's name without GDOP_Matrix_, in lower case.
EXPORT_INDEX = {name.removeprefix("GDOP_Matrix_").lower(): k
                for k, name in enumerate(export_names())}

# Indices into kSpecial of fuzz_input.hpp for the values raw bytes cannot hold apart.
SPECIAL = {"nan": 0, "-nan": 1}


def number(x):
    if isinstance(x, str):
        return bytes([1 + 4 * SPECIAL[x]])
    return bytes([0]) + struct.pack("<d", x)


def numbers(doubles):
    return b"".join(number(x) for x in doubles)


def call(export, *doubles):
    return bytes([export]) + numbers(doubles)


INF = math.inf

# station 1 (lon, lat, h), station 2, area (lat min, lat max, lon min, lon max), step,
# the two bearing deviations (deg).
SEEDS_2CX = {
    "readme_example": [110, 30, 0, 111, 30, 0, 29, 32, 109, 112, 0.5, 1, 1],
    "stations_on_nodes": [110, 30.5, 0, 118.25, 35.25, 0, 30, 40, 110, 120, 0.5, 1, 1],
    "raised_stations": [110.3, 30.2, 0, 112.7, 31.1, 40, 29, 33, 108, 114, 0.25, 1, 0.5],
    "coincident_stations": [110.2, 30.1, 1500, 110.2, 30.1, 1500, 29.9, 30.3, 109, 112.003,
                            0.01, 0.3, 0.3],
    "step_point_one": [110, 30, 0, 111, 30, 0, 0, 0.7, 30, 40, 0.1, 1, 1],
    "single_node": [110, 30, 0, 111, 30, 0, 31, 31, 110.5, 110.5, 0.5, 1, 1],
    "inverted_less_than_two_steps": [110, 30, 0, 111, 30, 0, 10, 9.5, 100, 101, 1, 1, 1],
    "inverted_two_steps": [110, 30, 0, 111, 30, 0, 10, 8, 0, 1, 1, 1, 1],
    "negative_step_inverted_area": [110, 30, 0, 111, 30, 0, 33, 29, 114, 108, -0.25, 1, 1],
    "negative_step": [110, 30, 0, 111, 30, 0, 29, 33, 108, 114, -0.25, 1, 1],
    "step_zero": [110, 30, 0, 111, 30, 0, 29, 32, 109, 112, 0.0, 1, 1],
    "step_nan": [110, 30, 0, 111, 30, 0, 29, 32, 109, 112, "nan", 1, 1],
    "step_infinite": [110, 30, 0, 111, 30, 0, 29, 32, 109, 112, INF, 1, 1],
    "area_infinite": [110, 30, 0, 111, 30, 0, 29, INF, 109, 112, 0.5, 1, 1],
    "over_two_to_the_31_nodes": [110, 30, 0, 111, 30, 0, 0, 46340, 0, 46340, 1, 1, 1],
    "zero_deviations": [110, 30, 0, 111, 30, 0, 29, 32, 109, 112, 0.5, 0, 0],
    "negative_deviations": [110, 30, 0, 111, 30, 0, 29, 32, 109, 112, 0.5, -1, -2],
    "station_nan": [110, "nan", 0, 111, 30, 0, 29, 32, 109, 112, 0.5, 1, 1],
    "signed_zeros": [-0.0, -0.0, -0.0, 0.0, 0.0, 0.0, -0.0, 0.0, -0.0, 0.0, 0.5, -0.0, 0.0],
}


# The satellite systems as the exports table has them, over latitudes 29 to 33 and
# longitudes 108 to 114 every quarter degree, then with a few of their own hard cases.
GEO110 = [-14420937.3, 39621199.7, 0.0]
GEO98 = [-5868094.6, 41753662.9, 700000.0]
GEO125 = [-24184276.9, 34538726.8, -400000.0]
DRIFT110 = [-14766141.4, 39493839.2, 25000.0, 1.2, 0.4, -2.9]
DRIFT125 = [-24184274.7, 34538723.6, -18000.0, -0.7, -1.1, 3.4]
DRIFT100 = [-7683778.4, 41457958.2, 12000.0, 0.5, 0.9, -1.8]
GROUND, DF, REF = [109.1, 29.6, 30.0], [112.7, 31.1, 40.0], [110.9, 30.4, 20.0]
ON_NODE = [110.0, 30.0, 0.0]
AREA = [29, 33, 108, 114, 0.25]
SEEDS_SATELLITES = {
    "xd_cx": {"typical": GEO110 + GROUND + DF + REF + AREA + [50e-9, 1, 200],
              "stations_on_a_node": GEO110 + ON_NODE + ON_NODE + REF + AREA + [50e-9, 1, 200]},
    "xd_cx_noref": {"typical": GEO110 + GROUND + DF + AREA + [50e-9, 1, 200]},
    "3x_2dto": {"typical": GEO110 + GEO98 + GEO125 + REF + AREA + [50e-9, 300],
                "reference_on_a_node": GEO110 + GEO98 + GEO125 + ON_NODE + AREA + [50e-9, 300]},
    "3x_2dto_noref": {"typical": GEO110 + GEO98 + GEO125 + AREA + [50e-9, 300],
                      "satellites_together": GEO110 + GEO98 + GEO98 + AREA + [50e-9, 300]},
    "dtfo": {"typical": DRIFT110 + DRIFT125 + REF + AREA + [50e-9, 0.01, 200, 0.01, 3.95e9, 4.05e9],
             "at_rest": GEO110 + [0, 0, 0] + GEO125 + [0, 0, 0] + REF + AREA
                        + [50e-9, 0.01, 200, 0.01, 3.95e9, 4.05e9]},
    "3x_2dfo": {"typical": DRIFT110 + DRIFT125 + DRIFT100 + REF + AREA
                           + [0.01, 200, 0.01, 3.95e9, 4.05e9],
                "equal_carriers_reference_on_a_node": DRIFT110 + DRIFT125 + DRIFT100 + ON_NODE
                                                      + AREA + [0.01, 200, 0.01, 4e9, 4e9]},
    "2x1d": {"typical": GEO110 + GEO125 + GROUND + REF + AREA + [50e-9, 300]},
    "2x1d_noref": {"typical": GEO110 + GEO125 + GROUND + AREA + [50e-9, 300],
                   "ground_station_on_a_node": GEO110 + GEO125 + ON_NODE + AREA + [50e-9, 300]},
}


# The network harness's receiver names by their index in kNames of fuzz_network.cpp:
# seven ordinary ones, then one with a NUL inside and the empty one.
NAME = {n: k for k, n in enumerate("abcdefg")} | {"x\0y": 7, "": 8}
KIND = {"bearing": 0, "tdoa": 1, "fdoa": 2}


def station(name, lon, lat, height, bearing=None, time=None, freq=None, max_range=None):
    given = [bearing, time, freq, max_range]
    flags = sum(1 << (k + 1) for k, f in enumerate(given) if f is not None)
    return bytes([NAME[name], flags]) + numbers([lon, lat, height] + [f for f in given if f is not None])


def satellite(name, state, time=None, freq=None, pos=0.0, vel=0.0):
    flags = 1 | (4 if time is not None else 0) | (8 if freq is not None else 0)
    return bytes([NAME[name], flags]) + numbers(state + [f for f in (time, freq) if f is not None] + [pos, vel])


def measurement(kind, first, second=None):
    """The second name's index in the low 7 bits; a bearing has one only with the high bit."""
    if second is None:
        return bytes([KIND[kind], NAME[first], 0])
    return bytes([KIND[kind], NAME[first], NAME[second] + (128 if kind == "bearing" else 0)])


def network(receivers, measurements, carrier=None, reference=None, reference_carrier=None,
            height=0.0, mask=0.0, grid=(4, 12, 27.0, 1.3, 106.5, 0.6)):
    """grid: rows, columns, the first latitude, its step, the first longitude, its step."""
    flags = (carrier is not None) | (reference is not None) << 1 | (reference_carrier is not None) << 2
    options = [carrier] if carrier is not None else []
    options += list(reference or []) + ([reference_carrier] if reference_carrier is not None else [])
    rows, cols, *axes = grid
    return (bytes([len(receivers)]) + b"".join(receivers) + bytes([len(measurements)])
            + b"".join(measurements) + bytes([flags]) + numbers(options + [height, mask])
            + bytes([(rows - 1) + 4 * (cols - 1)]) + numbers(axes))


# The networks of tests/test_network.cpp, then their hard cases: receivers on nodes, a
# satellite below the mask, and one of each kind of refusal.
DF = [station("a", 108.0, 28.0, 50.0, bearing=1.0), station("b", 112.0, 28.5, 50.0, bearing=0.5),
      station("c", 110.5, 32.0, 50.0, bearing=2.0)]
BEARINGS = [measurement("bearing", n) for n in "abc"]
SATELLITES = [satellite("a", DRIFT110, time=20e-9, freq=0.01, pos=500.0, vel=0.05),
              satellite("b", DRIFT125, time=30e-9, freq=0.02, pos=800.0, vel=0.02),
              satellite("c", DRIFT100, time=25e-9, freq=0.015, pos=300.0, vel=0.01)]
DIFFERENCES = [measurement("tdoa", "a", "b"), measurement("tdoa", "a", "c"),
               measurement("fdoa", "a", "b"), measurement("fdoa", "c", "b")]
MIXED = [station("a", 109.0, 29.0, 50.0, bearing=1.5, time=40e-9, max_range=600e3),
         station("b", 111.5, 31.0, 50.0, time=30e-9), satellite("c", DRIFT110, time=60e-9, pos=200.0),
         station("d", 112.0, 28.0, 50.0, bearing=1.0, time=35e-9)]
MIXED_MEASUREMENTS = [measurement("bearing", "a"), measurement("tdoa", "c", "a"), measurement("tdoa", "b", "c"),
                      measurement("tdoa", "d", "b"), measurement("bearing", "d")]
# Every kind at once, as large as the harness reads: four stations and four satellites
# with every figure, a bearing at each station, time and frequency differences along two
# spanning trees of all eight, a reference on its own carrier and a mask; then the same
# receivers with 24 measurements (bearings repeat), the most a network takes.
EIGHT = [station("a", 108.0, 28.0, 50.0, bearing=1.0, time=40e-9, freq=0.02, max_range=700e3),
         station("b", 112.0, 28.5, 300.0, bearing=0.5, time=30e-9, freq=0.03),
         station("c", 110.5, 32.0, 1500.0, bearing=2.0, time=50e-9, freq=0.01, max_range=400e3),
         station("d", 109.2, 30.6, 0.0, bearing=0.3, time=20e-9, freq=0.05),
         satellite("e", DRIFT110, time=20e-9, freq=0.01, pos=500.0, vel=0.05),
         satellite("f", DRIFT125, time=30e-9, freq=0.02, pos=800.0, vel=0.02),
         satellite("g", DRIFT100, time=25e-9, freq=0.015, pos=300.0, vel=0.01),
         satellite("x\0y", GEO98 + [0.3, -0.2, 1.1], time=35e-9, freq=0.02, pos=1000.0, vel=0.03)]
EIGHT_NAMES = ["a", "b", "c", "d", "e", "f", "g", "x\0y"]
EIGHT_MEASUREMENTS = ([measurement("bearing", n) for n in "abcd"]
                      + [measurement("tdoa", n, "e") for n in EIGHT_NAMES if n != "e"]
                      + [measurement("fdoa", EIGHT_NAMES[k], EIGHT_NAMES[k - 1]) for k in range(1, 8)])
SEEDS_NETWORK = {
    "eight_receivers_every_kind": network(EIGHT, EIGHT_MEASUREMENTS, carrier=6e9, reference=[110.0, 30.0, 0.0],
                                          reference_carrier=5.9e9, height=200.0, mask=5.0),
    "most_measurements": network(EIGHT, EIGHT_MEASUREMENTS + [measurement("bearing", n) for n in "abcdab"],
                                 carrier=1.5e9, height=10.0),
    "df": network(DF, BEARINGS),
    "satellites": network(SATELLITES, DIFFERENCES, carrier=6e9, reference=[110.0, 30.0, 0.0],
                          reference_carrier=5.9e9),
    "mixed": network(MIXED, MIXED_MEASUREMENTS, height=300.0),
    "mixed_masked": network(MIXED, MIXED_MEASUREMENTS, mask=50.0),
    "stations_on_nodes": network(DF, BEARINGS, height=50.0, grid=(4, 12, 28.0, 2.0, 108.0, 0.5)),
    # b stands on the node (0 E, 0 N) of the grid, which a above 0 E sees.
    "satellite_on_a_node": network(
        [satellite("a", [42164e3, 0.0, 0.0, 0.0, 0.0, 0.0], time=20e-9),
         satellite("b", [6378137.4, 0.0, 0.0, 0.0, 0.0, 0.0], time=20e-9), station("c", 1.0, 1.0, 0.0, time=30e-9)],
        [measurement("tdoa", "a", "b"), measurement("tdoa", "c", "a")], grid=(2, 5, 0.0, 1.0, 0.0, 1.0)),
    "every_figure_at_the_bottom": network(
        [station("a", 108.0, 28.0, 1e8, bearing=1e-30, time=1e-30),
         station("b", 112.0, 28.5, -1e8, bearing=1e-30, time=1e-30)],
        [measurement("bearing", "a"), measurement("bearing", "b"), measurement("tdoa", "a", "b")], height=1e8),
    "loop": network(SATELLITES, [measurement("tdoa", "a", "b"), measurement("tdoa", "b", "c"),
                                 measurement("tdoa", "c", "a")]),
    "figure_beyond_the_range": network([station("a", 108.0, 28.0, 0.0, bearing=1e-300)] + DF[1:], BEARINGS),
    "name_with_a_nul": network([station("x\0y", 108.0, 28.0, 0.0, bearing=0.0)] + DF[1:],
                               [measurement("bearing", "x\0y")] + BEARINGS[1:]),
    "unknown_and_empty_names": network(DF, BEARINGS + [measurement("bearing", "g"), measurement("tdoa", "a", "")]),
    "bearing_with_a_second_receiver": network(DF, [measurement("bearing", "a", "b")]),
    "too_many_measurements": network(DF, BEARINGS * 8 + BEARINGS[:1]),
}


def write_seeds(out):
    seeds = dict(SEEDS_SATELLITES, **{"2cx": SEEDS_2CX})
    missing = set(EXPORT_INDEX) - set(seeds)
    if missing:
        sys.exit(f"no seeds for {', '.join(sorted(missing))}")
    for harness in ("exports", "network"):
        (out / harness).mkdir()
    for system, system_seeds in seeds.items():
        for name, doubles in system_seeds.items():
            (out / "exports" / f"{system}_{name}.bin").write_bytes(call(EXPORT_INDEX[system], *doubles))
    for name, seed in SEEDS_NETWORK.items():
        (out / "network" / f"{name}.bin").write_bytes(seed)


def seeds_in(corpus):
    return {str(p.relative_to(corpus)): p.read_bytes() for p in corpus.glob("*/*.bin")}


def main():
    corpus = pathlib.Path(__file__).resolve().parent / "corpus"
    if sys.argv[1:] == ["--check"]:
        with tempfile.TemporaryDirectory() as scratch:
            fresh = pathlib.Path(scratch)
            write_seeds(fresh)
            want, have = seeds_in(fresh), seeds_in(corpus)
        if want != have:
            stale = sorted(n for n in want.keys() | have.keys() if want.get(n) != have.get(n))
            sys.exit(f"fuzz/corpus differs from what make_corpus.py writes: {', '.join(stale)}")
        print(f"{len(have)} seeds, every export has some")
        return
    for old in corpus.glob("*/*.bin"):
        old.unlink()
    for harness in corpus.glob("*"):
        harness.rmdir()
    corpus.mkdir(exist_ok=True)
    write_seeds(corpus)


if __name__ == "__main__":
    main()
