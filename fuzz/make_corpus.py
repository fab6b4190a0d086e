#!/usr/bin/env python3
"""Writes the fuzzer's seed corpus, fuzz/corpus/*.bin, from the documented examples.

Each seed is one call in the harness's encoding (see fuzz_exports.cpp): a byte choosing
the export, then every double as tag 0 and its 8 little-endian bytes, or as tag 1 and
the index of a special value. The files are checked in; run this after changing the
examples, the encoding or the export list:  python3 fuzz/make_corpus.py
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

# Indices into kSpecial of fuzz_exports.cpp for the values raw bytes cannot hold apart.
SPECIAL = {"nan": 0, "-nan": 1}


def number(x):
    if isinstance(x, str):
        return bytes([1 + 4 * SPECIAL[x]])
    return bytes([0]) + struct.pack("<d", x)


def call(export, *doubles):
    return bytes([export]) + b"".join(number(x) for x in doubles)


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


def write_seeds(out):
    seeds = dict(SEEDS_SATELLITES, **{"2cx": SEEDS_2CX})
    missing = set(EXPORT_INDEX) - set(seeds)
    if missing:
        sys.exit(f"no seeds for {', '.join(sorted(missing))}")
    for system, system_seeds in seeds.items():
        for name, doubles in system_seeds.items():
            (out / f"{system}_{name}.bin").write_bytes(call(EXPORT_INDEX[system], *doubles))


def main():
    corpus = pathlib.Path(__file__).resolve().parent / "corpus"
    if sys.argv[1:] == ["--check"]:
        with tempfile.TemporaryDirectory() as scratch:
            fresh = pathlib.Path(scratch)
            write_seeds(fresh)
            want = {p.name: p.read_bytes() for p in fresh.glob("*.bin")}
            have = {p.name: p.read_bytes() for p in corpus.glob("*.bin")}
        if want != have:
            stale = sorted(n for n in want.keys() | have.keys() if want.get(n) != have.get(n))
            sys.exit(f"fuzz/corpus differs from what make_corpus.py writes: {', '.join(stale)}")
        print(f"{len(have)} seeds, every export has some")
        return
    corpus.mkdir(exist_ok=True)
    for old in corpus.glob("*.bin"):
        old.unlink()
    write_seeds(corpus)


if __name__ == "__main__":
    main()
