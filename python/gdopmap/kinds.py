"""PROVISIONAL adapter until the package core lands."""
from __future__ import annotations
import math
from dataclasses import dataclass

@dataclass(frozen=True)
class Field:
    name: str
    kind: str   # station | satellite | state | figure
    unit: str
    optional: bool = False

_F = Field
_TABLE = {
    "TwoStationBearing": (_F("station1","station",""),_F("station2","station",""),_F("sigma_bearing1_deg","figure","deg"),_F("sigma_bearing2_deg","figure","deg")),
    "TdoaBearing": (_F("satellite","satellite","m"),_F("ground_station","station",""),_F("df_station","station",""),_F("reference","station","",True),_F("sigma_time_s","figure","s"),_F("sigma_bearing_deg","figure","deg"),_F("sigma_sat_pos_m","figure","m")),
    "ThreeSatelliteTdoa": (_F("sat1","satellite","m"),_F("sat2","satellite","m"),_F("sat3","satellite","m"),_F("reference","station","",True),_F("sigma_time_s","figure","s"),_F("sigma_sat_pos_m","figure","m")),
    "TdoaFdoa": (_F("sat1","state",""),_F("sat2","state",""),_F("reference","station",""),_F("sigma_time_s","figure","s"),_F("sigma_freq_hz","figure","Hz"),_F("sigma_sat_pos_m","figure","m"),_F("sigma_sat_vel_mps","figure","m/s"),_F("emitter_carrier_hz","figure","Hz"),_F("reference_carrier_hz","figure","Hz")),
    "ThreeSatelliteFdoa": (_F("sat1","state",""),_F("sat2","state",""),_F("sat3","state",""),_F("reference","station",""),_F("sigma_freq_hz","figure","Hz"),_F("sigma_sat_pos_m","figure","m"),_F("sigma_sat_vel_mps","figure","m/s"),_F("emitter_carrier_hz","figure","Hz"),_F("reference_carrier_hz","figure","Hz")),
    "SatelliteGroundTdoa": (_F("sat1","satellite","m"),_F("sat2","satellite","m"),_F("ground_station","station",""),_F("reference","station","",True),_F("sigma_time_s","figure","s"),_F("sigma_sat_pos_m","figure","m")),
}
def kinds(): return tuple(_TABLE)
def fields(kind): return _TABLE[kind]
@dataclass
class _Sys:
    kind: str
    args: dict
def make(kind, arguments): return _Sys(kind, arguments)
def geostationary(slot, incl, phase):
    r=42164172.0; w=7.2921159e-5
    i=math.radians(incl); p=math.radians(phase); l=math.radians(slot)
    lat=math.asin(math.sin(i)*math.sin(p))
    pos=(r*math.cos(lat)*math.cos(l), r*math.cos(lat)*math.sin(l), r*math.sin(lat))
    return pos,(0.0,0.0,r*w*math.sin(i)*math.cos(p))

@dataclass(frozen=True)
class Mark:
    """A point to mark on a map: a receiver, or the point below a satellite."""

    name: str
    kind: str  # station, ground_station, reference or sub_satellite
    lon_deg: float
    lat_deg: float
