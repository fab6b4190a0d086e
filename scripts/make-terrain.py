#!/usr/bin/env python3
"""Writes the synthetic DEM that the terrain example reads: a GeoTIFF of relief shaped
like a mountain range, heights on EGM96, the same for the same seed.

    .venv/bin/python scripts/make-terrain.py examples/terrain/hills.tif
    .venv/bin/python scripts/make-terrain.py utm.tif --crs EPSG:32636 --west 500000 --north 4600000 --cell 250
"""

from __future__ import annotations

import argparse
import sys

from gdopmap import synthetic_terrain


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("output", metavar="OUT.tif")
    parser.add_argument("--seed", type=int, default=1, help="the relief's seed (default 1)")
    parser.add_argument("--rows", type=int, default=300)
    parser.add_argument("--cols", type=int, default=300)
    parser.add_argument("--west", type=float, default=synthetic_terrain.WEST_LON_DEG,
                        help="the west edge in the CRS's units (default %(default)s deg)")
    parser.add_argument("--north", type=float, default=synthetic_terrain.NORTH_LAT_DEG,
                        help="the north edge in the CRS's units (default %(default)s deg)")
    parser.add_argument("--cell", type=float, default=synthetic_terrain.CELL_DEG,
                        help="a cell's side in the CRS's units (default %(default)s deg)")
    parser.add_argument("--crs", default="EPSG:4326", help="the raster's CRS (default %(default)s)")
    parser.add_argument("--voids", type=int, default=0, help="patches of no data (default none)")
    arguments = parser.parse_args(argv)
    path = synthetic_terrain.write_synthetic_dem(
        arguments.output, rows=arguments.rows, cols=arguments.cols, seed=arguments.seed,
        west=arguments.west, north=arguments.north, cell=arguments.cell, crs=arguments.crs,
        voids=arguments.voids)
    print(f"make-terrain: wrote {path} ({arguments.rows} x {arguments.cols} cells, seed {arguments.seed})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
