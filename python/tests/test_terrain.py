"""Terrain from Python: the raster's heights as the engine reads them, one station's line
of sight against GDAL's viewshed on a projected raster, a network's maps and words over
the ground, and the refusals by name."""

import gc
import pickle
import shutil
import subprocess
import weakref

import numpy as np
import pytest

import gdopmap
from gdopmap import Network, Station, Terrain
from gdopmap.visibility import dropped_text

# A one-arc-second raster of smooth hills near 41 N, 36 E: heights as a function of the
# position in metres east and north of its centre, so that a projected raster of the same
# ground can be made for GDAL.
CENTRE = (36.0, 41.0)
CELL = 1.0 / 3600.0
SIDE = 541  # 0.15 degrees


def ground_m(east_m, north_m):
    e, n = east_m / 1000.0, north_m / 1000.0
    return (300.0 + 180.0 * np.sin(e / 1.9) * np.cos(n / 2.3) + 90.0 * np.cos((e + 2.0 * n) / 1.3)
            + 260.0 * np.exp(-((e - 1.5) ** 2 + (n + 1.0) ** 2) / 2.0))


def local_m(lon, lat):
    """East and north of the centre on the sphere's tangent plane, metres."""
    r = 6371e3
    return (np.radians(lon - CENTRE[0]) * r * np.cos(np.radians(CENTRE[1])), np.radians(lat - CENTRE[1]) * r)


@pytest.fixture(scope="module")
def terrain():
    west, north = CENTRE[0] - 0.075, CENTRE[1] + 0.075
    lon = west + np.arange(SIDE) * CELL
    lat = north - np.arange(SIDE) * CELL
    heights = ground_m(*local_m(lon[None, :], lat[:, None]))
    heights[300:304, 100:110] = np.nan
    return Terrain.from_array(heights, west_lon_deg=west, north_lat_deg=north, cell_lon_deg=CELL,
                              cell_lat_deg=CELL, source="test hills")


AREA = (40.95, 41.05, 35.95, 36.05)
STEP = 0.004


def test_height_is_bilinear_between_elements(terrain):
    h = terrain.heights_m.astype(float)
    i, j, fx, fy = 40, 70, 0.25, 0.625
    lon = terrain.west_lon_deg + (j + fx) * CELL
    lat = terrain.north_lat_deg - (i + fy) * CELL
    top = h[i, j] + (h[i, j + 1] - h[i, j]) * fx
    bottom = h[i + 1, j] + (h[i + 1, j + 1] - h[i + 1, j]) * fx
    assert terrain.height(lon, lat) == pytest.approx(top + (bottom - top) * fy, abs=1e-6)
    # Arrays broadcast; off the raster and beside no data there is no ground.
    lons = terrain.west_lon_deg + np.array([[10.0, 105.0 + 0.5]]) * CELL
    lats = terrain.north_lat_deg - np.array([[10.0], [301.5]]) * CELL
    heights = terrain.height(lons, lats)
    assert heights.shape == (2, 2) and np.isfinite(heights[0]).all() and np.isnan(heights[1, 1])
    assert np.isnan(terrain.height(CENTRE[0] + 1.0, CENTRE[1]))
    assert terrain.on_ground(36.01, 41.01, 12.0) == (36.01, 41.01, pytest.approx(terrain.height(36.01, 41.01) + 12.0))


def test_is_a_value(terrain):
    again = pickle.loads(pickle.dumps(terrain))
    assert again == terrain and hash(again) == hash(terrain) and again.source == "test hills"
    with pytest.raises(AttributeError):
        terrain.source = "x"
    assert not terrain.heights_m.flags.writeable
    other = Terrain.from_array(np.where(np.isnan(terrain.heights_m), 0.0, terrain.heights_m),
                               west_lon_deg=terrain.west_lon_deg, north_lat_deg=terrain.north_lat_deg,
                               cell_lon_deg=CELL, cell_lat_deg=CELL)
    assert other != terrain


@pytest.mark.parametrize("changes, name", [
    ({"heights_m": np.zeros(5)}, "heights_m"),
    ({"heights_m": "hills"}, "heights_m"),
    ({"cell_lon_deg": 0.0}, "cell_lon_deg"),
    ({"cell_lat_deg": -CELL}, "cell_lat_deg"),
    ({"north_lat_deg": 90.5}, "north_lat_deg"),
    ({"west_lon_deg": float("nan")}, "west_lon_deg"),
])
def test_a_raster_is_refused_by_name(changes, name):
    given = {"heights_m": np.zeros((3, 3)), "west_lon_deg": 36.0, "north_lat_deg": 41.0, "cell_lon_deg": CELL,
             "cell_lat_deg": CELL, **changes}
    with pytest.raises(gdopmap.Refusal) as caught:
        Terrain.from_array(given.pop("heights_m"), **given)
    assert caught.value.argument.name == name and caught.value.argument.owner == "Terrain"


def station(terrain, lon, lat, agl=10.0, **figures):
    return Station(position=(lon, lat), height_agl_m=agl, sigma_bearing_deg=1.0, **figures)


@pytest.fixture(scope="module")
def network(terrain):
    receivers = {"Samsun": station(terrain, 35.98, 40.97, sigma_time_s=30e-9),
                 "Ridge": station(terrain, 36.02, 40.99, sigma_time_s=30e-9),
                 "North": station(terrain, 36.03, 41.04, sigma_time_s=30e-9)}
    measurements = [("bearing", "Samsun"), ("bearing", "Ridge"), ("bearing", "North"), ("tdoa", "Samsun", "North")]
    return Network(receivers=receivers, measurements=measurements, terrain=terrain, emitter_agl_m=2.0)


def used_words(network, gdop_map):
    """Which measurements each node of the map uses, bit k for measurement k."""
    grid = gdopmap._core.Grid.from_axes(gdop_map.lat_deg, gdop_map.lon_deg)
    return gdopmap._core.network_measurements_used(grid, 0, network._core_network(0.0))


def test_a_network_uses_a_bearing_where_its_station_sees_the_node(network, terrain):
    gdop_map = gdopmap.compute_map(network, AREA, STEP)
    used = gdop_map.measurements_used
    words = network._visibility(gdop_map.lat_deg, gdop_map.lon_deg, 0.0)
    shares = network.terrain_sight(gdop_map.lat_deg, gdop_map.lon_deg)
    for k, name in enumerate(("Samsun", "Ridge", "North")):
        mast = terrain.on_ground(*network.parameters()["receivers"][name].position, 10.0)
        sight = gdopmap.line_of_sight(mast, terrain, area=AREA, step_deg=STEP, emitter_agl_m=2.0)
        np.testing.assert_array_equal(sight.clear.values, (used_words(network, gdop_map) >> k) & 1 == 1)
        assert 0.05 < sight.clear.mean() < 0.95, name  # the ground both hides and shows nodes
        assert shares[name] == pytest.approx(float(sight.clear.mean()))
    assert used.min() < used.max()
    # The words a summary gives: who sees how much of the area.
    text = dropped_text(words.dropped)
    assert f"Samsun sees {100 * shares['Samsun']:.0f} % of the area over the terrain" in text


def test_line_of_sight_is_what_the_map_sees(terrain):
    mast = terrain.on_ground(36.0, 41.0, 15.0)
    sight = gdopmap.line_of_sight(mast, terrain, area=AREA, step_deg=STEP, emitter_height_m=450.0,
                                  carrier_hz=150e6)
    alone = Network(receivers={"df": Station(position=mast, sigma_bearing_deg=1.0)}, measurements=[("bearing", "df")],
                    carrier_hz=150e6, emitter_height_m=450.0, terrain=terrain)
    used = gdopmap.compute_map(alone, AREA, STEP).measurements_used
    assert sight.clear.dims == ("latitude", "longitude")
    np.testing.assert_array_equal(sight.clear.values, used == 1)
    assert sight.attrs["no_data_nodes"] > 0
    # The Fresnel zone asks for more room than the geometric ray.
    geometric = gdopmap.line_of_sight(mast, terrain, area=AREA, step_deg=STEP, emitter_height_m=450.0)
    assert (geometric.clearance_m >= sight.clearance_m).all()
    assert geometric.clear.sum() > sight.clear.sum()


@pytest.mark.parametrize("changes, receiver, name", [
    ({"emitter_height_m": 10.0}, "", "emitter_agl_m"),
    ({"terrain": None}, "", "emitter_agl_m"),
    ({"terrain": "hills.tif"}, "", "terrain"),
    ({"earth_radius_factor": 0.0}, "", "earth_radius_factor"),
    ({"fresnel_clearance": -0.1}, "", "fresnel_clearance"),
    ({"terrain_horizon_m": float("inf")}, "", "terrain_horizon_m"),
    ({"emitter_agl_m": None, "terrain": None}, "Samsun", "height_agl_m"),
    ({"receivers": {"Samsun": Station(position=(37.0, 41.0), height_agl_m=5.0, sigma_bearing_deg=1.0)}},
     "Samsun", "position"),
    ({"receivers": {"Samsun": Station(position=(36.1, 41.0, 400.0), sigma_bearing_deg=1.0)}}, "Samsun", "position"),
])
def test_a_network_over_terrain_is_refused_by_name(network, changes, receiver, name):
    given = {**network.parameters(), **changes}
    if "receivers" in changes:
        given["measurements"] = [("bearing", "Samsun")]
    with pytest.raises(gdopmap.Refusal) as caught:
        Network(**given)
    assert (caught.value.argument.name, caught.value.argument.receiver) == (name, receiver)


def test_a_mast_gives_its_height_once():
    with pytest.raises(gdopmap.Refusal) as caught:
        Station(position=(36.0, 41.0, 500.0), height_agl_m=10.0, sigma_bearing_deg=1.0)
    assert caught.value.argument.name == "height_agl_m"


def test_an_area_off_the_raster_is_refused(network, terrain):
    with pytest.raises(gdopmap.Refusal) as caught:
        gdopmap.compute_map(network, (40.9, 41.05, 35.95, 36.05), STEP)
    assert caught.value.argument.name == "terrain" and "beyond the raster" in caught.value.reason
    with pytest.raises(gdopmap.Refusal) as caught:
        gdopmap.line_of_sight((36.0, 41.0, 900.0), terrain, area=(40.9, 41.05, 35.95, 36.05), step_deg=STEP)
    assert caught.value.argument.name == "area"
    with pytest.raises(gdopmap.Refusal) as caught:
        gdopmap.line_of_sight((36.5, 41.0, 900.0), terrain, area=AREA, step_deg=STEP)
    assert caught.value.argument.name == "position"


def test_a_network_over_terrain_is_a_value(network):
    again = pickle.loads(pickle.dumps(network))
    assert again == network
    attrs = network.to_attrs()
    assert attrs["terrain"] == "test hills" and attrs["emitter_agl_m"] == 2.0 and attrs["Samsun_height_agl_m"] == 10.0
    assert "terrain" not in Network(receivers={"df": Station(position=(36.0, 41.0, 500.0), sigma_bearing_deg=1.0)},
                                    measurements=[("bearing", "df")]).to_attrs()


# GDAL's viewshed on the same ground in UTM: its -cc is 1/k, the observer's and target's
# heights are above the ground; it agrees with the sampled path away from grazing.
@pytest.mark.skipif(shutil.which("gdal_viewshed") is None, reason="gdal_viewshed (Debian's gdal-bin) not installed")
def test_line_of_sight_agrees_with_gdal_viewshed(terrain, tmp_path):
    rasterio = pytest.importorskip("rasterio")
    from rasterio.transform import Affine
    from rasterio.warp import transform

    utm = "EPSG:32637"
    (cx,), (cy,) = transform("EPSG:4326", utm, [CENTRE[0]], [CENTRE[1]])
    cell = 10.0
    half = 6500.0
    x0, y0 = np.floor(cx - half), np.floor(cy + half)
    n = int(2 * half / cell)
    xs = x0 + (np.arange(n) + 0.5) * cell
    ys = y0 - (np.arange(n) + 0.5) * cell
    X, Y = np.meshgrid(xs, ys)
    lon, lat = (np.asarray(v).reshape(X.shape) for v in transform(utm, "EPSG:4326", X.ravel(), Y.ravel()))
    dem = ground_m(*local_m(lon, lat)).astype(np.float32)
    source = tmp_path / "hills_utm.tif"
    with rasterio.open(source, "w", driver="GTiff", width=n, height=n, count=1, dtype="float32", crs=utm,
                       transform=Affine(cell, 0.0, x0, 0.0, -cell, y0)) as out:
        out.write(dem, 1)
    # The observer on a cell's centre, 20 m above that cell's ground, the target 2 m up.
    i, j = n // 2 - 150, n // 2 - 170
    ox, oy = xs[j], ys[i]
    (olon,), (olat,) = transform(utm, "EPSG:4326", [ox], [oy])
    observer = (olon, olat, float(dem[i, j]) + 20.0)
    seen = tmp_path / "seen.tif"
    subprocess.run(["gdal_viewshed", "-q", "-ox", str(float(ox)), "-oy", str(float(oy)), "-oz", "20", "-tz", "2", "-cc", "0.75",
                    str(source), str(seen)], check=True, capture_output=True)
    with rasterio.open(seen) as r:
        visible = r.read(1)
    sight = gdopmap.line_of_sight(observer, terrain, area=AREA, step_deg=0.002, emitter_agl_m=2.0,
                                  fresnel_clearance=0.0)
    nodes_lon, nodes_lat = np.meshgrid(sight.longitude.values, sight.latitude.values)
    nx, ny = transform("EPSG:4326", utm, nodes_lon.ravel(), nodes_lat.ravel())
    col = np.floor((np.asarray(nx) - x0) / cell).astype(int)
    row = np.floor((y0 - np.asarray(ny)) / cell).astype(int)
    gdal_clear = visible[row, col] == 255
    clearance = sight.clearance_m.values.ravel()
    away = np.abs(clearance) > 3.0
    assert away.sum() > 1500
    ours = clearance[away] >= 0.0
    assert 0.1 < ours.mean() < 0.9  # the ground both hides and shows nodes
    assert np.mean(ours == gdal_clear[away]) > 0.97, np.mean(ours == gdal_clear[away])


def test_a_network_over_terrain_sweeps_its_heights_above_the_ground(network):
    names = network.sweep_parameters()
    assert "emitter_agl_m" in names and "emitter_height_m" not in names
    assert "Samsun.height_agl_m" in names and "Samsun.height_m" not in names
    higher = network.vary("Samsun.height_agl_m", 40.0).vary("emitter_agl_m", 30.0).vary("Samsun.lat_deg", 40.975)
    assert higher.parameters()["receivers"]["Samsun"].height_agl_m == 40.0
    assert higher.parameters()["receivers"]["Samsun"].position == (35.98, 40.975)
    low = gdopmap.compute_map(network, AREA, STEP).measurements_used
    high = gdopmap.compute_map(higher, AREA, STEP).measurements_used
    assert high.sum() > low.sum()  # masts and emitter higher over the same hills see more


def test_the_engines_network_keeps_the_heights_it_reads_alive(terrain):
    core = gdopmap._core
    heights = np.array(terrain.heights_m)
    bound = core.Terrain(heights_m=heights, west_lon_deg=terrain.west_lon_deg, north_lat_deg=terrain.north_lat_deg,
                         cell_lon_deg=CELL, cell_lat_deg=CELL, earth_radius_factor=4 / 3, fresnel_clearance=0.6,
                         terrain_horizon_m=100e3)
    station = core.Station(position=terrain.on_ground(36.0, 41.0, 15.0), sigma_bearing_deg=1.0, sigma_time_s=None,
                           sigma_freq_hz=None, max_range_m=None)
    network = core.Network(receivers={"df": station}, measurements=[core.Measurement(kind="bearing", first="df")],
                           carrier_hz=None, reference=None, reference_carrier_hz=None, emitter_height_m=450.0,
                           elevation_mask_deg=0.0, terrain=bound)
    alive = weakref.ref(heights)
    del bound, heights
    gc.collect()
    assert alive() is not None  # the network reads them where they lie
    del network
    gc.collect()
    assert alive() is None


# The hills without their patch of no data, cut at a column east of lon 36.02 (between the
# grid's columns), and the same raster with the cut-off columns as no data: the same west
# edge and rows, so that paths take the same samples over both.
CUT = 371
EDGE_LON = CENTRE[0] - 0.075 + (CUT - 1) * CELL
WEST_STATION = Station(position=(35.97, 41.0, 700.0), sigma_bearing_deg=1.0)
EAST_STATION = Station(position=(36.04, 41.02, 700.0), sigma_bearing_deg=1.0)  # east of the cut


@pytest.fixture(scope="module")
def cut(terrain):
    whole = np.nan_to_num(terrain.heights_m, nan=300.0)
    padded = whole.copy()
    padded[:, CUT:] = np.nan
    edges = dict(west_lon_deg=terrain.west_lon_deg, north_lat_deg=terrain.north_lat_deg, cell_lon_deg=CELL,
                 cell_lat_deg=CELL)
    return Terrain.from_array(whole[:, :CUT], **edges), Terrain.from_array(padded, **edges)


def off_network(terrain, *stations, **options):
    receivers = dict(zip(("West", "East"), stations))
    return Network(receivers=receivers, measurements=[("bearing", name) for name in receivers],
                   emitter_height_m=450.0, terrain=terrain, **options)


def test_a_station_and_an_area_off_the_raster_are_refused_unless_allowed(cut):
    short, _ = cut
    with pytest.raises(gdopmap.Refusal) as caught:
        off_network(short, WEST_STATION, EAST_STATION)
    assert (caught.value.argument.name, caught.value.argument.receiver) == ("position", "East")
    with pytest.raises(gdopmap.Refusal) as caught:
        gdopmap.compute_map(off_network(short, WEST_STATION), AREA, STEP)
    assert caught.value.argument.name == "terrain" and "beyond the raster" in caught.value.reason
    # Allowed, a mast above the ground still needs ground under it.
    mast = Station(position=EAST_STATION.position[:2], height_agl_m=10.0, sigma_bearing_deg=1.0)
    with pytest.raises(gdopmap.Refusal) as caught:
        off_network(short, WEST_STATION, mast, allow_partial_terrain=True)
    assert (caught.value.argument.name, caught.value.argument.receiver) == ("position", "East")
    with pytest.raises(gdopmap.Refusal) as caught:
        off_network(short, WEST_STATION, allow_partial_terrain="yes")
    assert caught.value.argument.name == "allow_partial_terrain"


def test_off_the_raster_counts_as_clear_as_no_data_does(cut):
    short, padded = cut
    allowed = gdopmap.compute_map(off_network(short, WEST_STATION, EAST_STATION, allow_partial_terrain=True),
                                  AREA, STEP)
    over_no_data = gdopmap.compute_map(off_network(padded, WEST_STATION, EAST_STATION), AREA, STEP)
    np.testing.assert_array_equal(allowed.values, over_no_data.values)
    np.testing.assert_array_equal(allowed.measurements_used, over_no_data.measurements_used)
    assert allowed.measurements_used.min() < allowed.measurements_used.max()  # the hills still hide nodes
    assert allowed.summary.no_data_count == over_no_data.summary.no_data_count > 0
    assert off_network(short, WEST_STATION, allow_partial_terrain=True).to_attrs()["allow_partial_terrain"] == 1


def test_the_summary_counts_the_nodes_whose_paths_left_the_ground(cut, terrain):
    short, _ = cut
    # West of the cut a path from the west station stays over the raster; every node east
    # of it has a sample beyond the edge.
    west_only = gdopmap.compute_map(off_network(short, WEST_STATION, allow_partial_terrain=True), AREA, STEP)
    beyond = int(np.count_nonzero(west_only.lon_deg > EDGE_LON)) * west_only.lat_deg.size
    assert 0 < beyond < west_only.values.size
    assert west_only.summary.no_data_count == beyond
    assert f"{beyond:,} nodes' paths crossed no data or ground off the raster, counted clear" in str(west_only.summary)
    # One station's count is its line of sight's; a network over ground it never leaves says nothing.
    mast = terrain.on_ground(36.0, 41.0, 15.0)
    alone = Network(receivers={"df": Station(position=mast, sigma_bearing_deg=1.0)}, measurements=[("bearing", "df")],
                    emitter_height_m=450.0, terrain=terrain)
    sight = gdopmap.line_of_sight(mast, terrain, area=AREA, step_deg=STEP, emitter_height_m=450.0)
    assert gdopmap.compute_map(alone, AREA, STEP).summary.no_data_count == sight.attrs["no_data_nodes"] > 0
    whole = Network(receivers={"df": Station(position=mast, sigma_bearing_deg=1.0)}, measurements=[("bearing", "df")],
                    emitter_height_m=450.0, terrain=cut[0], allow_partial_terrain=True)
    inside = gdopmap.compute_map(whole, (40.96, 41.04, 35.96, 36.02), STEP).summary
    assert inside.no_data_count == 0 and "counted clear" not in str(inside)
