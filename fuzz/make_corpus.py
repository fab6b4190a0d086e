#!/usr/bin/env python3
"""Writes the fuzzer's seed corpus, fuzz/corpus/*.bin, from the documented examples.

Each seed is one call in the harness's encoding (see fuzz_exports.cpp): a byte choosing
the export, then every double as tag 0 and its 8 little-endian bytes, or as tag 1 and
the index of a special value. The files are checked in; run this after changing the
examples or the encoding:  python3 fuzz/make_corpus.py
"""
import math
import pathlib
import struct

# Export indices in the table of tests/c_exports.hpp.
GDOP_MATRIX_2CX = 0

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


def main():
    out = pathlib.Path(__file__).resolve().parent / "corpus"
    out.mkdir(exist_ok=True)
    for old in out.glob("*.bin"):
        old.unlink()
    for name, doubles in SEEDS_2CX.items():
        (out / f"2cx_{name}.bin").write_bytes(call(GDOP_MATRIX_2CX, *doubles))


if __name__ == "__main__":
    main()
