"""libgdop's C exports called through ctypes, to hold the package to them bit for bit."""

from __future__ import annotations

import ctypes
from pathlib import Path

import numpy as np


class GridDims(ctypes.Structure):
    _fields_ = [("latCount", ctypes.c_int32), ("lonCount", ctypes.c_int32)]


class CLibrary:
    """libgdop's C exports called through ctypes; maps copied out and released."""

    def __init__(self, path: Path):
        self.lib = ctypes.CDLL(str(path))
        double_p = ctypes.POINTER(ctypes.c_double)
        # Every export takes its points, the area, the step, its scalars and the dimensions
        # to fill, in that order: C_ARGUMENTS gives the points and scalars of each.
        for name, (points, scalars) in C_ARGUMENTS.items():
            function = getattr(self.lib, name)
            function.restype = double_p
            function.argtypes = ([double_p] * len(points) + [double_p, ctypes.c_double] +
                                 [ctypes.c_double] * len(scalars) + [ctypes.POINTER(GridDims)])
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
        points, scalars = c_arguments(system)
        return self.map(system.c_export, points, area, step, scalars)


# The C call of each export by field name, in the C parameter order: the points (a
# satellite state as its six numbers), then the scalars after the step.
C_ARGUMENTS = {
    "GDOP_Matrix_2CX": (("station1", "station2"), ("sigma_bearing1_deg", "sigma_bearing2_deg")),
    "GDOP_Matrix_XD_CX": (("satellite", "ground_station", "df_station", "reference"),
                          ("sigma_time_s", "sigma_bearing_deg", "sigma_sat_pos_m")),
    "GDOP_Matrix_XD_CX_NoRef": (("satellite", "ground_station", "df_station"),
                                ("sigma_time_s", "sigma_bearing_deg", "sigma_sat_pos_m")),
    "GDOP_Matrix_3X_2DTO": (("sat1", "sat2", "sat3", "reference"), ("sigma_time_s", "sigma_sat_pos_m")),
    "GDOP_Matrix_3X_2DTO_NoRef": (("sat1", "sat2", "sat3"), ("sigma_time_s", "sigma_sat_pos_m")),
    "GDOP_Matrix_DTFO": (("sat1", "sat2", "reference"),
                         ("sigma_time_s", "sigma_freq_hz", "sigma_sat_pos_m", "sigma_sat_vel_mps",
                          "emitter_carrier_hz", "reference_carrier_hz")),
    "GDOP_Matrix_3X_2DFO": (("sat1", "sat2", "sat3", "reference"),
                            ("sigma_freq_hz", "sigma_sat_pos_m", "sigma_sat_vel_mps",
                             "emitter_carrier_hz", "reference_carrier_hz")),
    "GDOP_Matrix_2X1D": (("sat1", "sat2", "ground_station", "reference"),
                         ("sigma_time_s", "sigma_sat_pos_m")),
    "GDOP_Matrix_2X1D_NoRef": (("sat1", "sat2", "ground_station"), ("sigma_time_s", "sigma_sat_pos_m")),
}


def c_arguments(system) -> tuple[list, list]:
    """The points and scalars of the system's C call."""
    points, scalars = C_ARGUMENTS[system.c_export]

    def flat(value):  # a state (position, velocity) goes as one array of six numbers
        return value[0] + value[1] if isinstance(value[0], tuple) else value

    return ([flat(getattr(system, name)) for name in points],
            [getattr(system, name) for name in scalars])
