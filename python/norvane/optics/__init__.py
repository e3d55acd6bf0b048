"""What the pixel shows: the optics of the director profiles.

jones           normal incidence, one wavelength, the Jones calculus
layers          the layer as homogeneous sublayers built from the director
stack           the display stack (Optics) and transmission()
curves          voltage-transmission curves
response        10-90 % response times of a switched signal
"""

from .curves import VTCurve, voltage_transmission
from .jones import effective_index, jones_transmission
from .layers import node_directors, sublayer_angles, sublayer_directors
from .response import Transition, response_times, transition_time
from .stack import Optics, transmission

__all__ = [
    "Optics", "Transition", "VTCurve", "effective_index", "jones_transmission",
    "node_directors", "response_times", "sublayer_angles", "sublayer_directors", "transition_time",
    "transmission", "voltage_transmission",
]
