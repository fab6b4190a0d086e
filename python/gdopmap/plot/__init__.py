"""Pictures: GDOP and error maps with shorelines, receivers and error ellipses; a series'
summaries and animation; a parameter sweep.

Importing this package imports matplotlib; nothing in the computing library imports it.
"""

from .animation import write as write_animation
from .ellipses import Ellipses, ellipse_outline, metres_per_degree
from .maps import (DPI, FIGURE_WIDTH_IN, draw_surroundings, figure, figure_size_in,
                   picture_size_px, plot_error_maps, plot_map, save)
from .marks import Mark, marks, span_marks
from .relief import draw_relief, relief_image
from .scales import COLOUR_MAP, Scale, angle_scale, choose_scale
from .series import fraction_figure, timeline_figure
from .sweep import sweep_figure

__all__ = [
    "COLOUR_MAP", "DPI", "FIGURE_WIDTH_IN", "Ellipses", "Mark", "Scale", "angle_scale",
    "choose_scale", "draw_relief", "draw_surroundings", "ellipse_outline", "figure", "figure_size_in",
    "fraction_figure", "marks", "metres_per_degree", "picture_size_px", "span_marks",
    "plot_error_maps", "plot_map", "relief_image", "save", "sweep_figure", "timeline_figure",
    "write_animation",
]
