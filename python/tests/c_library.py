"""libgdop's C exports called through ctypes, to hold the package to them bit for bit."""

from __future__ import annotations

import ctypes
from pathlib import Path

import numpy as np


class GridDims(ctypes.Structure):
    _fields_ = [("latCount", ctypes.c_int32), ("lonCount", ctypes.c_int32)]


# (geometry pointers, scalars after the step) of each export.
EXPORT_SHAPES = {
    "GDOP_Matrix_2CX": (2, 2),
    "GDOP_Matrix_XD_CX": (4, 3),
    "GDOP_Matrix_XD_CX_NoRef": (3, 3),
    "GDOP_Matrix_3X_2DTO": (4, 2),
    "GDOP_Matrix_3X_2DTO_NoRef": (3, 2),
    "GDOP_Matrix_DTFO": (3, 6),
    "GDOP_Matrix_3X_2DFO": (4, 5),
    "GDOP_Matrix_2X1D": (4, 2),
    "GDOP_Matrix_2X1D_NoRef": (3, 2),
}


class CLibrary:
    """libgdop's C exports called through ctypes; maps copied out and released."""

    def __init__(self, path: Path):
        self.lib = ctypes.CDLL(str(path))
        double_p = ctypes.POINTER(ctypes.c_double)
        for name, (pointers, scalars) in EXPORT_SHAPES.items():
            function = getattr(self.lib, name)
            function.restype = double_p
            function.argtypes = ([double_p] * pointers + [double_p, ctypes.c_double] +
                                 [ctypes.c_double] * scalars + [ctypes.POINTER(GridDims)])
        self.lib.freeBuff.argtypes = [double_p]
        self.lib.freeBuff.restype = None

    def call(self, name: str, points: list, area: tuple, step: float, scalars: list):
        """The export's map as the C host gets it: (pointer, lat_count, lon_count)."""
        def doubles(values):
            return (ctypes.c_double * len(values))(*values)

        dims = GridDims()
        result = getattr(self.lib, name)(*[doubles(p) for p in points], doubles(area), step,
                                         *scalars, ctypes.byref(dims))
        assert result, f"{name} gave no map"
        return result, dims.latCount, dims.lonCount

    def release(self, pointer) -> None:
        self.lib.freeBuff(pointer)

    def map(self, name: str, points: list, area: tuple, step: float, scalars: list) -> np.ndarray:
        result, rows, cols = self.call(name, points, area, step, scalars)
        try:
            values = np.ctypeslib.as_array(result, shape=(max(rows * cols, 1),))[:rows * cols].copy()
        finally:
            self.release(result)
        return values.reshape(rows, cols)

    def system_map(self, system, area, step: float) -> np.ndarray:
        """The map of a gdopmap system computed by its C export."""
        points, scalars = C_ARGUMENTS[system.c_export](system)
        return self.map(system.c_export, points, area, step, scalars)


def _state(s):
    return s[0] + s[1]


# The C call of each export, written out by field name in the C parameter order.
C_ARGUMENTS = {
    "GDOP_Matrix_2CX": lambda s: ([s.station1, s.station2],
                                  [s.sigma_bearing1_deg, s.sigma_bearing2_deg]),
    "GDOP_Matrix_XD_CX": lambda s: ([s.satellite, s.ground_station, s.df_station, s.reference],
                                    [s.sigma_time_s, s.sigma_bearing_deg, s.sigma_sat_pos_m]),
    "GDOP_Matrix_XD_CX_NoRef": lambda s: ([s.satellite, s.ground_station, s.df_station],
                                          [s.sigma_time_s, s.sigma_bearing_deg, s.sigma_sat_pos_m]),
    "GDOP_Matrix_3X_2DTO": lambda s: ([s.sat1, s.sat2, s.sat3, s.reference],
                                      [s.sigma_time_s, s.sigma_sat_pos_m]),
    "GDOP_Matrix_3X_2DTO_NoRef": lambda s: ([s.sat1, s.sat2, s.sat3],
                                            [s.sigma_time_s, s.sigma_sat_pos_m]),
    "GDOP_Matrix_DTFO": lambda s: ([_state(s.sat1), _state(s.sat2), s.reference],
                                   [s.sigma_time_s, s.sigma_freq_hz, s.sigma_sat_pos_m,
                                    s.sigma_sat_vel_mps, s.emitter_carrier_hz,
                                    s.reference_carrier_hz]),
    "GDOP_Matrix_3X_2DFO": lambda s: ([_state(s.sat1), _state(s.sat2), _state(s.sat3), s.reference],
                                      [s.sigma_freq_hz, s.sigma_sat_pos_m, s.sigma_sat_vel_mps,
                                       s.emitter_carrier_hz, s.reference_carrier_hz]),
    "GDOP_Matrix_2X1D": lambda s: ([s.sat1, s.sat2, s.ground_station, s.reference],
                                   [s.sigma_time_s, s.sigma_sat_pos_m]),
    "GDOP_Matrix_2X1D_NoRef": lambda s: ([s.sat1, s.sat2, s.ground_station],
                                         [s.sigma_time_s, s.sigma_sat_pos_m]),
}
