"""What the pixel shows: the optics of the director profiles.

stack           Optics, transmission(), spectrum(), berreman(), extended_jones()
jones           normal incidence, one wavelength, the Jones calculus
berreman        the 4 x 4 transfer of the layer between isotropic media; conventions
extended_jones  forward waves only, lossless interfaces
modes           closed-form eigenwaves of a uniaxial sublayer
polarisers      ideal polarisers projected onto oblique waves
layers          the layer as homogeneous sublayers built from the director
dispersion      Cauchy laws of the indices
colour          CIE XYZ, xy, CIELAB and Delta E*ab under D65
viewing         viewing-angle maps: contrast, grey-level inversion, colour shift
curves          voltage-transmission curves
response        10-90 % response times of a switched signal
columns         a 2D cell's columns through the above (the column approximation)
"""

from .berreman import StackResponse
from .columns import (VTCurve2D, column_transmission, pixel_response_times, pixel_spectrum,
                      pixel_transmission, pixel_viewing_maps, voltage_transmission_2d)
from .colour import chromaticity, delta_e, lab, visible_wavelengths, xyz
from .curves import HysteresisCurve, VTCurve, hysteresis_transmission, voltage_transmission
from .dispersion import Cauchy
from .jones import effective_index, jones_transmission
from .layers import node_directors, sublayer_angles, sublayer_directors
from .response import Transition, response_times, transition_time
from .stack import Optics, Spectrum, berreman, extended_jones, spectrum, transmission

__all__ = [
    "Cauchy", "HysteresisCurve", "Optics", "Spectrum", "StackResponse", "Transition", "VTCurve",
    "berreman", "hysteresis_transmission",
    "chromaticity", "delta_e", "effective_index", "extended_jones", "jones_transmission", "lab",
    "node_directors", "response_times", "spectrum", "sublayer_angles", "sublayer_directors",
    "transition_time", "transmission", "visible_wavelengths", "voltage_transmission", "xyz",
]
